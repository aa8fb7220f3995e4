#pragma once
// A small filled circle that marks which ring a legend line belongs to.
#include <QColor>
#include <QWidget>

namespace tallimo {

class WidgetDot : public QWidget {
public:
    WidgetDot(double diameter, QColor color, QWidget* parent = nullptr);
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double diameter_;
    QColor color_;
};

}  // namespace tallimo
