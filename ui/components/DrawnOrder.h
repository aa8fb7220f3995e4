#pragma once
// Keeps the keyboard and the screen reader in step with a list whose items are drawn in an order that
// changes (sorted again, an item added or made again mid-list, one removed). Qt puts a widget made
// later at the end of its window's Tab order and last among its siblings, which is the order the
// screen reader lists them in, wherever a layout draws it: a list that reorders or inserts would be
// tabbed and read in the order its items were made. After each change the list hands its items, as
// drawn, to follow(): Tab then goes through each item's stops in turn, starting where the list's own
// widgets joined the Tab order, and the items are their parent's children in that order.
#include <QPointer>

#include <cstddef>
#include <functional>
#include <vector>

class QWidget;

namespace tallimo {

class DrawnOrder {
public:
    /// The item at a position of the list, as drawn.
    using ItemAt = std::function<QWidget*(std::size_t)>;
    /// An item's Tab stops, in the order Tab takes them.
    using StopsOf = std::function<std::vector<QWidget*>(QWidget*)>;

    /// `parent` holds the items. The list's place in the Tab order is where `parent`'s widgets stand
    /// in it when this is made (before any item is made): a hidden child of `parent` marks it.
    explicit DrawnOrder(QWidget* parent);

    /// Puts the `count` items in their drawn order, those from `from` on (the ones before are in
    /// order and keep their places). `stopsOf` gives an item's stops; by default the item and its
    /// descendants that take the focus by Tab, in the order they were made.
    void follow(std::size_t count, const ItemAt& itemAt, std::size_t from = 0, const StopsOf& stopsOf = {}) const;
    void follow(const std::vector<QWidget*>& items, std::size_t from = 0, const StopsOf& stopsOf = {}) const;

    /// The default stops of `item`.
    static std::vector<QWidget*> tabStops(QWidget* item);

    /// Called by an item before it makes any part. Qt moves a stop in the Tab order only after
    /// walking back from it over every widget that takes no focus; the stops moved out of a long
    /// list leave its other parts behind in one run, which each later move walked through again
    /// (a list of thousands took seconds to fill). A hidden mark at each item's start that takes
    /// the focus only by a click it never gets ends that walk within the item.
    static void markItem(QWidget* item);

private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> anchor_;
};

}  // namespace tallimo
