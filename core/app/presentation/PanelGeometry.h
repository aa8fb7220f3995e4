#pragma once
// Sizes and placement of the tray panel: how tall its scrolling list may be on its screen, where
// it opens beside the tray icon (or the pointer when the tray tells no place), how it is kept inside
// the screen's available area, and when opening it refreshes stale usage. Plain numbers in
// device-independent pixels, y growing downwards.
#include <optional>

#include "core/platform/Date.h"

namespace tallimo {

struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    bool operator==(const PanelRect&) const = default;
};

struct PanelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPoint&) const = default;
};

struct PanelGeometry {
    static constexpr double kWidth = 380;
    /// Padding above and below the panel's content.
    static constexpr double kVerticalPadding = 12;
    /// Kept free of the screen's available height.
    static constexpr double kScreenMargin = 12;
    /// The panel stays this far inside the top and bottom of the available area.
    static constexpr double kEdgeInset = 6;
    /// Corrections this small are not worth a move.
    static constexpr double kMoveThreshold = 0.5;
    /// Opening the panel refreshes when the last refresh is at least this old.
    static constexpr double kStaleRefreshSeconds = 60;

    /// The height the panel's window may take on a screen: the available height less the margin and
    /// the window's own frame (frame height minus content height), never negative.
    static double availableHeight(double availableAreaHeight, double frameHeight, double contentHeight);
    /// The scrolling list's height: the content's, but no more than the panel's limit leaves after
    /// the toolbar and the padding; never negative.
    static double scrollAreaHeight(double contentHeight, double maximumPanelHeight, double toolbarHeight);
    /// The whole panel's height for a scrolling list of `scrollHeight`.
    static double panelHeight(double toolbarHeight, double scrollHeight);

    /// The height a panel opened beside `anchor` may take: the larger of the room above and below
    /// it inside `area`, less the margin. Trays sit at a screen edge, so this keeps the panel off the
    /// icon it belongs to.
    static double roomBeside(const PanelRect& anchor, const PanelRect& area);
    /// The vertical position that keeps `frame` inside `area` (insets included), or none when it
    /// is already there (within the threshold) or too tall to fit at all.
    static std::optional<double> clampedTop(const PanelRect& frame, const PanelRect& area);
    /// Where a panel of `size` opens: below the anchor (the tray icon, or a 1×1 rectangle at the
    /// pointer) when it fits there, else above it, else on the side with more room; its left edge at
    /// the anchor's, moved left as far as the area's right edge requires; then kept inside the area.
    static PanelPoint placement(double width, double height, const PanelRect& anchor, const PanelRect& area);

    /// Whether opening the panel should ask for a refresh.
    static bool shouldRefreshOnOpen(std::optional<Date> lastRefresh, Date now);
};

}  // namespace tallimo
