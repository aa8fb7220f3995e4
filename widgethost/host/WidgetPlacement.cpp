#include "widgethost/host/WidgetPlacement.h"

#include <QRegion>

#include <algorithm>
#include <limits>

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
    std::optional<QPoint> best;
    long long bestDistance = std::numeric_limits<long long>::max();
    const QPoint farthest = clampedInto(area, area.bottomRight(), size);
    for (int y = area.top(); y <= farthest.y(); y += kPlacementStep) {
        for (int x = area.left(); x <= farthest.x(); x += kPlacementStep) {
            const QPoint point(x, y);
            if (coversOrIsCovered(QRect(point, size), taken)) continue;
            const QPoint delta = point - wanted;
            const long long distance = 1LL * delta.x() * delta.x() + 1LL * delta.y() * delta.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = point;
            }
        }
    }
    return best.value_or(wanted);
}

QPoint widgetPositionOnScreens(QPoint stored, QSize size, const std::vector<QRect>& areas) {
    const QRect widget(stored, size);
    QRegion screens;
    for (const QRect& area : areas) screens += area;
    if (areas.empty() || QRegion(widget).subtracted(screens).isEmpty()) return stored;

    // The area it shares most with, else the one nearest to it.
    const QRect* target = nullptr;
    long long most = 0;
    for (const QRect& area : areas) {
        const QRect common = area & widget;
        const long long shared = 1LL * common.width() * common.height();
        if (!common.isEmpty() && shared > most) {
            most = shared;
            target = &area;
        }
    }
    if (!target) {
        long long nearest = std::numeric_limits<long long>::max();
        for (const QRect& area : areas) {
            const long long dx = std::max({area.left() - widget.right(), widget.left() - area.right(), 0});
            const long long dy = std::max({area.top() - widget.bottom(), widget.top() - area.bottom(), 0});
            if (dx * dx + dy * dy < nearest) {
                nearest = dx * dx + dy * dy;
                target = &area;
            }
        }
    }
    const QRect inner =
        target->adjusted(kWidgetPlacementGap, kWidgetPlacementGap, -kWidgetPlacementGap, -kWidgetPlacementGap);
    const bool roomy = inner.width() >= size.width() && inner.height() >= size.height();
    return clampedInto(roomy ? inner : *target, stored, size);
}

}  // namespace tallimo
