#pragma once
// A small filled circle in one colour: the key of a legend entry (a token kind, a chart series).
#include <QColor>
#include <QWidget>

namespace tallimo {

class ColorDot final : public QWidget {
public:
    ColorDot(QColor color, int diameter, QWidget* parent = nullptr);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

}  // namespace tallimo
