#pragma once
// A system symbol in one colour, square, as the widget views place it beside their texts.
#include <QColor>
#include <QWidget>

#include <string>

namespace tallimo {

class WidgetSymbol : public QWidget {
public:
    WidgetSymbol(std::string symbol, int size, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    int size_;
    QColor color_;
};

}  // namespace tallimo
