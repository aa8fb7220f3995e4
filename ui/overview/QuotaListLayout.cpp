#include "ui/overview/QuotaListLayout.h"

#include <QEvent>
#include <QLayoutItem>
#include <QResizeEvent>

#include <utility>

namespace tallimo {

QuotaColumnLayout::~QuotaColumnLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void QuotaColumnLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

void QuotaColumnLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    items_.insert(items_.begin() + std::clamp(index, 0, count()), new QWidgetItemV2(widget));
    invalidate();
}

void QuotaColumnLayout::addStretch() { addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding)); }

QLayoutItem* QuotaColumnLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* QuotaColumnLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

void QuotaColumnLayout::invalidate() {
    measuredWidth_ = -1;
    QLayout::invalidate();
}

int QuotaColumnLayout::heightForWidth(int width) const {
    if (width == measuredWidth_) return measuredHeight_;
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int height = margins.top() + margins.bottom();
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        if (any) height += std::max(0, spacing());
        height += extent(*item, inner);
        any = true;
    }
    measuredWidth_ = width;
    measuredHeight_ = height;
    return height;
}

void QuotaColumnLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    ++passes;
    place(false, nullptr);
}

void QuotaColumnLayout::placeNear() {
    if (stale_ && isEnabled() && geometry().isValid()) place(false, nullptr);
}

bool QuotaColumnLayout::placeStale(const QElapsedTimer* slice) {
    if (!stale_ || !isEnabled() || !geometry().isValid()) return stale_;
    // All at once, measured afresh as a pass of the layout is: a card changed since may not have
    // said so yet. A slice takes the measures the last pass left, and moves some cards whatever
    // the measuring took, so a sweep always gets on.
    if (!slice)
        for (QLayoutItem* item : items_) item->invalidate();
    place(true, slice);
    return stale_;
}

int QuotaColumnLayout::extent(QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

void QuotaColumnLayout::place(bool everything, const QElapsedTimer* slice) {
    const QRect inner = geometry().marginsRemoved(contentsMargins());
    const QRect near = everything || !near_ ? QRect() : near_();
    bool stale = false;
    int moved = 0;
    int y = inner.top();
    bool any = false;
    for (std::size_t index = 0; index < items_.size(); ++index) {
        QLayoutItem* item = items_[index];
        if (item->isEmpty()) continue;
        if (any) y += std::max(0, spacing());
        const QRect target(inner.left(), y, inner.width(), extent(*item, inner.width()));
        y = target.bottom() + 1;
        any = true;
        const QRect now = item->geometry();
        if (now == target) continue;
        if (near.isValid() && !near.intersects(target) && !near.intersects(now)) {
            stale = true;
            continue;
        }
        if (slice && moved >= kLeastMoves && slice->elapsed() >= kSliceMs) {
            stale = true;
            continue;
        }
        item->setGeometry(target);
        ++moved;
        // The first part is the summary.
        if (index > 0 && item->widget()) ++placed;
    }
    stale_ = stale;
    if (stale_ && onStale_) onStale_();
}

QuotaCentredColumn::QuotaCentredColumn(QWidget* column, QuotaColumnLayout* layout) : column_(column), layout_(layout) {
    column_->setParent(this);
    column_->installEventFilter(this);
}

void QuotaCentredColumn::place() {
    // Measured first, then sized, then laid out: a column laid out to measure it, at its old
    // height, was laid out again at once at its new one, every card placed twice.
    const int w = columnWidth(width());
    column_->setGeometry((width() - w) / 2, kTop, w, std::max(measuredHeight(w), height() - 2 * kTop));
    // A new size has laid the column out; one that kept its size is laid out here if it changed.
    if (!growing_) layout_->activate();
}

void QuotaCentredColumn::beginGrowing() {
    if (growing_) return;
    layout_->setEnabled(true);
    place();
    // The parts below are put after the last as it stands: every part in its place first.
    layout_->placeStale();
    const QMargins margins = layout_->contentsMargins();
    grownWidth_ = columnWidth(width());
    bottom_ = margins.top();
    anyAbove_ = false;
    // The bottom of the last shown part (the summary hides until there are figures).
    for (int index = layout_->count() - 1; index >= 0; --index) {
        const QWidget* part = layout_->itemAt(index)->widget();
        if (part && !part->isHidden()) {
            bottom_ = part->geometry().bottom() + 1;
            anyAbove_ = true;
            break;
        }
    }
    layout_->setEnabled(false);
    growing_ = true;
}

void QuotaCentredColumn::placeAppended(int index) {
    QLayoutItem* item = layout_->itemAt(index);
    const QMargins margins = layout_->contentsMargins();
    const int w = grownWidth_ - margins.left() - margins.right();
    const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
    const int y = anyAbove_ ? bottom_ + std::max(0, layout_->spacing()) : bottom_;
    item->widget()->setGeometry(margins.left(), y, w, h);
    bottom_ = y + h;
    anyAbove_ = true;
    ++layout_->placed;
}

void QuotaCentredColumn::stopGrowing() {
    growing_ = false;
    layout_->setEnabled(true);
}

void QuotaCentredColumn::resizeEvent(QResizeEvent*) {
    if (growing_ && columnWidth(width()) != grownWidth_) stopGrowing();
    place();
}

bool QuotaCentredColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest && !held_) {
        updateGeometry();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

int QuotaCentredColumn::columnHeight(int width) const {
    const int w = columnWidth(width);
    if (!(growing_ && w == grownWidth_)) layout_->activate();
    return measuredHeight(w);
}

int QuotaCentredColumn::measuredHeight(int w) const {
    if (growing_ && w == grownWidth_) return bottom_ + layout_->contentsMargins().bottom();
    return layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(w) : column_->minimumSizeHint().height();
}

}  // namespace tallimo
