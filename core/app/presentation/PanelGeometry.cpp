/*
 * Computes the tray panel's sizes and position from plain numbers, without state. The height limit
 * goes into scrollAreaHeight, whose result panelHeight turns back into a full height, so both must
 * count the same toolbar and padding. Placement picks a side of the anchor and then lets
 * clampedTop correct it.
 */
#include "core/app/presentation/PanelGeometry.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

double PanelGeometry::availableHeight(double availableAreaHeight, double frameHeight, double contentHeight) {
    const double chrome = std::max(0.0, frameHeight - contentHeight);
    return std::max(0.0, availableAreaHeight - kScreenMargin - chrome);
}

// With a limit of 600, a toolbar of 40 and content of 900, the list gets 600 - 40 - 24 = 536, and
// panelHeight adds up to 600 again.
double PanelGeometry::scrollAreaHeight(double contentHeight, double maximumPanelHeight, double toolbarHeight) {
    return std::min(contentHeight, std::max(0.0, maximumPanelHeight - toolbarHeight - 2 * kVerticalPadding));
}

double PanelGeometry::panelHeight(double toolbarHeight, double scrollHeight) {
    return kVerticalPadding + toolbarHeight + scrollHeight + kVerticalPadding;
}

double PanelGeometry::roomBeside(const PanelRect& anchor, const PanelRect& area) {
    // An anchor may lie outside the area, as an icon in a taskbar does, so its edges are limited
    // to the area before measuring.
    const double below = area.bottom() - std::max(anchor.bottom(), area.y);
    const double above = std::min(anchor.y, area.bottom()) - area.y;
    return std::max(0.0, std::max(below, above) - kScreenMargin);
}

std::optional<double> PanelGeometry::clampedTop(const PanelRect& frame, const PanelRect& area) {
    const double highest = area.y + kEdgeInset;
    const double lowest = area.bottom() - kEdgeInset - frame.height;
    // This must come before std::clamp, whose behaviour is undefined when the lower bound exceeds
    // the upper one.
    if (highest > lowest) return std::nullopt;
    const double target = std::clamp(frame.y, highest, lowest);
    if (std::abs(target - frame.y) <= kMoveThreshold) return std::nullopt;
    return target;
}

PanelPoint PanelGeometry::placement(double width, double height, const PanelRect& anchor, const PanelRect& area) {
    PanelPoint point;
    // The outer max lets the area's left edge win when the panel is wider than the area.
    point.x = std::max(area.x, std::min(anchor.x, area.right() - width));
    const double roomBelow = area.bottom() - kEdgeInset - anchor.bottom();
    const double roomAbove = anchor.y - (area.y + kEdgeInset);
    if (height <= roomBelow) {
        point.y = anchor.bottom();
    } else if (height <= roomAbove) {
        point.y = anchor.y - height;
    } else {
        point.y = roomBelow >= roomAbove ? anchor.bottom() : anchor.y - height;
    }
    // For an area from 0 to 1040, an anchor at 1040 and a height of 600, the panel goes above at
    // 440 and is then moved to 434 to keep the inset. No result means the chosen position stands.
    if (const auto top = clampedTop({point.x, point.y, width, height}, area)) point.y = *top;
    return point;
}

bool PanelGeometry::shouldRefreshOnOpen(std::optional<Date> lastRefresh, Date now) {
    return !lastRefresh || now.secondsSince(*lastRefresh) >= kStaleRefreshSeconds;
}

}  // namespace tallimo
