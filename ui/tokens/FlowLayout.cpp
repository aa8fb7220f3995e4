/*
 * Wraps items into lines, with the rule written twice: flowHeight measures a list of sizes, and
 * place positions the real items. Qt asks for the height at a width and later sets the geometry,
 * so both must skip empty items and break lines at the same points, or items would land outside
 * the reserved height.
 */
#include "ui/tokens/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tallimo {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::flowHeight(const QList<QSize>& sizes, int width, int spacing) {
    int x = 0, y = 0, lineHeight = 0;
    for (const auto& size : sizes) {
        // With width 100, spacing 10 and three 40 by 20 items, the third would start at 100 and
        // end at 140, so it wraps and the height is 50. Requiring x above 0 keeps an oversized
        // first item from leaving a blank line.
        if (x > 0 && x + size.width() > width) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = std::max(size.height(), 0);
        } else {
            lineHeight = std::max(lineHeight, size.height());
        }
        x += size.width() + spacing;
    }
    return y + lineHeight;
}

int FlowLayout::heightForWidth(int width) const {
    QList<QSize> sizes;
    for (auto* item : items_) {
        if (!item->isEmpty()) sizes.append(item->sizeHint());
    }
    return flowHeight(sizes, width, gap_);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (auto* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), lineHeight = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // QRect::right() is x plus width minus 1, so adding 1 matches the width test in
        // flowHeight.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += gap_ + lineHeight;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), size));
        lineHeight = std::max(lineHeight, size.height());
        x += gap_ + size.width();
    }
    return y + lineHeight - rect.y();
}

}  // namespace tallimo
