#include "ui/components/DrawnOrder.h"

#include <QWidget>

#include <algorithm>
#include <unordered_map>

namespace tallimo {

namespace {

// A Tab stop nobody reaches: hidden, and taking the focus only by a click it never gets.
QWidget* hiddenMark(QWidget* parent, const QString& name) {
    auto* mark = new QWidget(parent);
    mark->setObjectName(name);
    mark->setFocusPolicy(Qt::ClickFocus);
    mark->hide();
    return mark;
}

}  // namespace

DrawnOrder::DrawnOrder(QWidget* parent) : parent_(parent) {
    // Qt moves a widget in the Tab order only after another that takes the focus, so the list
    // starts after this one.
    anchor_ = hiddenMark(parent, QStringLiteral("drawnOrderStart"));
}

void DrawnOrder::markItem(QWidget* item) { hiddenMark(item, QStringLiteral("drawnOrderItemStart")); }

std::vector<QWidget*> DrawnOrder::tabStops(QWidget* item) {
    std::vector<QWidget*> stops;
    if (!item) return stops;
    if (item->focusPolicy() & Qt::TabFocus) stops.push_back(item);
    for (QWidget* child : item->findChildren<QWidget*>()) {
        if (child->focusPolicy() & Qt::TabFocus) stops.push_back(child);
    }
    return stops;
}

void DrawnOrder::follow(const std::vector<QWidget*>& items, std::size_t from, const StopsOf& stopsOf) const {
    follow(
        items.size(), [&items](std::size_t i) { return items[i]; }, from, stopsOf);
}

void DrawnOrder::follow(std::size_t count, const ItemAt& itemAt, std::size_t from, const StopsOf& stopsOf) const {
    if (!parent_ || !anchor_ || from >= count) return;
    const auto stops = [&stopsOf](QWidget* item) { return stopsOf ? stopsOf(item) : tabStops(item); };

    // Tab: each stop right after the one before it, from the last stop of the items in order.
    QWidget* previous = anchor_;
    for (std::size_t i = from; i-- > 0;) {
        const auto before = stops(itemAt(i));
        if (!before.empty()) {
            previous = before.back();
            break;
        }
    }
    for (std::size_t i = from; i < count; ++i) {
        for (QWidget* stop : stops(itemAt(i))) {
            if (stop->focusPolicy() == Qt::NoFocus) continue;
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }

    // The screen reader: the items as the parent's children in the order drawn. Most changes leave
    // the children in order (the items appended were made last); otherwise only the items off the
    // longest run already in order move, each just before the item drawn after it.
    const QObjectList& children = parent_->children();
    const std::size_t check = from > 0 ? from - 1 : 0;
    {
        // In order when the items from `check` on come up one after another among the children.
        std::vector<const QObject*> tail;
        tail.reserve(count - check);
        for (std::size_t i = check; i < count; ++i) tail.push_back(itemAt(i));
        std::size_t next = 0;
        for (const QObject* child : children) {
            if (next < tail.size() && child == tail[next]) ++next;
        }
        if (next == tail.size()) return;
    }
    std::unordered_map<const QObject*, int> position;
    position.reserve(static_cast<std::size_t>(children.size()));
    for (int i = 0; i < children.size(); ++i) position.emplace(children[i], i);
    std::vector<int> positions;
    positions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto found = position.find(itemAt(i));
        // An item of another parent cannot be ordered among these.
        if (found == position.end()) return;
        positions.push_back(found->second);
    }

    // The longest increasing run of positions (patience sorting), marked item by item.
    std::vector<std::size_t> tails;  // indices into positions, the smallest tail of each length
    std::vector<std::size_t> before(count, count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), positions[i],
                                         [&positions](std::size_t tail, int value) { return positions[tail] < value; });
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(count, false);
    for (std::size_t i = tails.empty() ? count : tails.back(); i < count; i = before[i]) kept[i] = true;
    for (std::size_t i = count; i-- > 0;) {
        if (kept[i]) continue;
        if (i + 1 < count)
            itemAt(i)->stackUnder(itemAt(i + 1));
        else
            itemAt(i)->raise();
    }
}

}  // namespace tallimo
