/*
 * Paints one named symbol into a fixed square, asking SymbolIcon for a pixmap at the current
 * device ratio on every paint.
 */
#include "widget/views/WidgetSymbol.h"

#include <QPainter>

#include "ui/components/SymbolIcon.h"

namespace tallimo {

WidgetSymbol::WidgetSymbol(std::string symbol, int size, QColor color, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    SymbolIcon::ensureThemes();
}

void WidgetSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QPixmap pixmap = SymbolIcon::pixmap(symbol_, size_, color_, ratio);
    // The target is in logical units, so a pixmap of any ratio fills the same square; a null one
    // leaves it blank.
    if (!pixmap.isNull()) painter.drawPixmap(QRect(0, 0, size_, size_), pixmap);
}

}  // namespace tallimo
