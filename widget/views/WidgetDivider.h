#pragma once
// The thin separator line between a widget's bands and blocks.
#include <QColor>
#include <QWidget>

namespace tallimo {

class WidgetDivider : public QWidget {
public:
    explicit WidgetDivider(QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

}  // namespace tallimo
