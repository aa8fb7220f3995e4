#include "widgethost/host/WidgetPlacement.h"

#include <QRegion>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace tallimo {

namespace {

// The grid new places are tried on.
constexpr int kPlacementStep = 8;

QPoint clampedInto(const QRect& area, QPoint point, QSize size) {
    const int right = std::max(area.left(), area.left() + area.width() - size.width());
    const int bottom = std::max(area.top(), area.top() + area.height() - size.height());
    return {std::clamp(point.x(), area.left(), right), std::clamp(point.y(), area.top(), bottom)};
}

bool coversOrIsCovered(const QRect& candidate, const std::vector<QRect>& taken) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const QRect& other) { return candidate.contains(other) || other.contains(candidate); });
}

long long squaredDistance(QPoint from, QPoint to) {
    const QPoint delta = to - from;
    return 1LL * delta.x() * delta.x() + 1LL * delta.y() * delta.y();
}

// The place nearest to `wanted` in `area` where a widget of `size` overlaps others but covers none
// of `taken` whole and is covered whole by none; nothing when there is none.
std::optional<QPoint> nearestPlaceCoveringNone(const QRect& area, const std::vector<QRect>& taken, QPoint wanted,
                                               QSize size) {
    if (area.contains(QRect(wanted, size)) && !coversOrIsCovered(QRect(wanted, size), taken)) return wanted;
    std::optional<QPoint> best;
    long long bestDistance = std::numeric_limits<long long>::max();
    const QPoint farthest = clampedInto(area, area.bottomRight(), size);
    for (int y = area.top(); y <= farthest.y(); y += kPlacementStep) {
        for (int x = area.left(); x <= farthest.x(); x += kPlacementStep) {
            const QPoint point(x, y);
            if (coversOrIsCovered(QRect(point, size), taken)) continue;
            const long long distance = squaredDistance(point, wanted);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = point;
            }
        }
    }
    return best;
}

// The place nearest to `wanted` where a widget of `size` lies in `area` and `gap` away from its
// edges and from every rectangle of `taken`; nothing when there is no such room.
std::optional<QPoint> nearestFreePlace(const QRect& area, const std::vector<QRect>& taken, QPoint wanted, QSize size,
                                       int gap) {
    const QRect inner = area.adjusted(gap, gap, -gap, -gap);
    if (inner.width() < size.width() || inner.height() < size.height()) return std::nullopt;
    const int left = inner.left(), right = inner.left() + inner.width() - size.width();
    const int top = inner.top(), bottom = inner.top() + inner.height() - size.height();
    std::vector<QRect> spaced;
    for (const QRect& other : taken) spaced.push_back(other.adjusted(-gap, -gap, gap, gap));
    // Along each side the nearest free place lies where the widget wants to be, or against an edge
    // of the area or of another widget: those are all the places worth trying.
    std::vector<int> xs{std::clamp(wanted.x(), left, right), left, right};
    std::vector<int> ys{std::clamp(wanted.y(), top, bottom), top, bottom};
    for (const QRect& other : spaced) {
        xs.insert(xs.end(), {other.left() - size.width(), other.right() + 1});
        ys.insert(ys.end(), {other.top() - size.height(), other.bottom() + 1});
    }
    std::optional<QPoint> best;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const int y : ys) {
        if (y < top || y > bottom) continue;
        for (const int x : xs) {
            if (x < left || x > right) continue;
            const QRect candidate(QPoint(x, y), size);
            if (std::any_of(spaced.begin(), spaced.end(), [&](const QRect& r) { return r.intersects(candidate); }))
                continue;
            const long long distance = squaredDistance(candidate.topLeft(), wanted);
            // Ties go to the higher place, then the one further left: the same answer whatever the order.
            if (!best || distance < bestDistance ||
                (distance == bestDistance && std::pair(y, x) < std::pair(best->y(), best->x()))) {
                bestDistance = distance;
                best = candidate.topLeft();
            }
        }
    }
    return best;
}

// The area `widget` shares most with, else the one nearest to it (`areas` is not empty).
std::size_t areaFor(const QRect& widget, const std::vector<QRect>& areas) {
    std::optional<std::size_t> target;
    long long most = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const QRect common = areas[i] & widget;
        const long long shared = 1LL * common.width() * common.height();
        if (!common.isEmpty() && shared > most) {
            most = shared;
            target = i;
        }
    }
    if (target) return *target;
    long long nearest = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const QRect& area = areas[i];
        const long long dx = std::max({area.left() - widget.right(), widget.left() - area.right(), 0});
        const long long dy = std::max({area.top() - widget.bottom(), widget.top() - area.bottom(), 0});
        if (dx * dx + dy * dy < nearest) {
            nearest = dx * dx + dy * dy;
            target = i;
        }
    }
    return *target;
}

bool wholeOn(const QRegion& screens, const QRect& widget) { return QRegion(widget).subtracted(screens).isEmpty(); }

}  // namespace

QPoint widgetPlacement(const QRect& area, const std::vector<QRect>& taken, std::optional<QRect> last, QSize size) {
    const QRect inner =
        area.adjusted(kWidgetPlacementGap, kWidgetPlacementGap, -kWidgetPlacementGap, -kWidgetPlacementGap);
    std::vector<QRect> spaced;
    spaced.reserve(taken.size());
    for (const QRect& other : taken) {
        spaced.push_back(
            other.adjusted(-kWidgetPlacementGap, -kWidgetPlacementGap, kWidgetPlacementGap, kWidgetPlacementGap));
    }
    for (int y = inner.top(); y + size.height() - 1 <= inner.bottom(); y += kPlacementStep) {
        for (int x = inner.left(); x + size.width() - 1 <= inner.right(); x += kPlacementStep) {
            const QRect candidate(QPoint(x, y), size);
            if (std::none_of(spaced.begin(), spaced.end(), [&](const QRect& r) { return r.intersects(candidate); })) {
                return candidate.topLeft();
            }
        }
    }

    // No free room: overlap, but never hide a widget entirely (nor be hidden by one).
    const QPoint wanted = clampedInto(
        area, last ? last->topLeft() + QPoint(kWidgetCascadeOffset, kWidgetCascadeOffset) : inner.topLeft(), size);
    if (!coversOrIsCovered(QRect(wanted, size), taken)) return wanted;
    return nearestPlaceCoveringNone(area, taken, wanted, size).value_or(wanted);
}

QPoint widgetPositionOnScreens(QPoint stored, QSize size, const std::vector<QRect>& areas) {
    const QRect widget(stored, size);
    QRegion screens;
    for (const QRect& area : areas) screens += area;
    if (areas.empty() || wholeOn(screens, widget)) return stored;
    const QRect& target = areas[areaFor(widget, areas)];
    const QRect inner =
        target.adjusted(kWidgetPlacementGap, kWidgetPlacementGap, -kWidgetPlacementGap, -kWidgetPlacementGap);
    const bool roomy = inner.width() >= size.width() && inner.height() >= size.height();
    return clampedInto(roomy ? inner : target, stored, size);
}

std::vector<QPoint> widgetPositionsOnScreens(const std::vector<QRect>& stored, const std::vector<QRect>& areas) {
    std::vector<QPoint> positions;
    for (const QRect& widget : stored) positions.push_back(widget.topLeft());
    if (areas.empty()) return positions;
    QRegion screens;
    for (const QRect& area : areas) screens += area;
    // Those that show whole and uncovered where they were stored stay there, the earlier placed first.
    std::vector<QRect> taken;
    std::vector<bool> kept(stored.size(), false);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const QRect& widget = stored[i];
        if (!wholeOn(screens, widget)) continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const QRect& other) { return other.intersects(widget); }))
            continue;
        kept[i] = true;
        taken.push_back(widget);
    }
    // The others, in placing order, into the free room nearest to where each alone would show.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (kept[i]) continue;
        const QSize size = stored[i].size();
        const QPoint wanted = widgetPositionOnScreens(stored[i].topLeft(), size, areas);
        const std::size_t own = areaFor(QRect(wanted, size), areas);
        std::vector<std::size_t> order{own};
        for (std::size_t a = 0; a < areas.size(); ++a) {
            if (a != own) order.push_back(a);
        }
        // Other screens nearest first.
        std::stable_sort(order.begin() + 1, order.end(), [&](std::size_t one, std::size_t other) {
            return squaredDistance(clampedInto(areas[one], wanted, size), wanted) <
                   squaredDistance(clampedInto(areas[other], wanted, size), wanted);
        });
        std::optional<QPoint> place;
        for (std::size_t a = 0; a < order.size() && !place; ++a) {
            for (const int gap : {kWidgetPlacementGap, 0}) {
                if (!place) place = nearestFreePlace(areas[order[a]], taken, wanted, size, gap);
            }
        }
        if (!place) place = nearestPlaceCoveringNone(areas[own], taken, wanted, size);
        positions[i] = place.value_or(wanted);
        taken.emplace_back(positions[i], size);
    }
    return positions;
}

}  // namespace tallimo
