/*
 * Checks the arithmetic that sizes and places a panel on a screen whose y axis points down. The
 * available height limits the panel, the scrolling list gets what the toolbar and margins leave of
 * it, and the panel height adds the parts up again. A position is either chosen beside an anchor
 * or corrected once the panel has left the area.
 */
#include "core/app/presentation/PanelGeometry.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(PanelGeometryTest, TheAvailableHeightLeavesTheMarginAndTheWindowFrame) {
    struct Case {
        double area, frame, content, expected;
    };
    // The frame's share is frame less content, and a margin of 12 is always taken: 800 - 28 - 12 =
    // 760. In the last case 20 - 50 - 12 is negative and becomes 0.
    for (const auto& c : {Case{800, 128, 100, 760}, Case{800, 100, 100, 788},
                          // A frame smaller than its content counts as no frame; nothing goes negative.
                          Case{800, 90, 100, 788}, Case{20, 100, 50, 0}}) {
        EXPECT_DOUBLE_EQ(PanelGeometry::availableHeight(c.area, c.frame, c.content), c.expected) << c.area;
    }
}

TEST(PanelGeometryTest, TheListScrollsOnlyWhenTheScreenIsTooShort) {
    struct Case {
        double content, maximum, toolbar, expected;
    };
    // The 24 is the margin of 12 above and below that panelHeight adds again. Content of 220 fits
    // into 724 and keeps its height, 900 is cut to 724, and 50 - 40 - 24 is raised to 0.
    for (const auto& c :
         {Case{220, 788, 40, 220}, Case{900, 788, 40, 788 - 40 - 24}, Case{900, 50, 40, 0}, Case{0, 788, 40, 0}}) {
        EXPECT_DOUBLE_EQ(PanelGeometry::scrollAreaHeight(c.content, c.maximum, c.toolbar), c.expected) << c.content;
    }
    EXPECT_DOUBLE_EQ(PanelGeometry::panelHeight(40, 220), 12 + 40 + 220 + 12);
}

TEST(PanelGeometryTest, ThePanelIsMovedBackInsideTheAvailableArea) {
    const PanelRect area{0, 30, 1280, 770};  // a top bar of 30, bottom at 800
    struct Case {
        double top, height;
        std::optional<double> expected;
    };
    // The panel keeps 6 from the top and bottom, so its top may not go above 30 + 6 = 36. No value
    // means that the window stays put. A height of 760 exceeds 770 - 12 = 758, so no position
    // could satisfy both edges.
    for (const auto& c : {
             Case{500, 400, 800 - 6 - 400.0},  // bottom below the area: moved up
             Case{10, 300, 36},                // top above the area: moved down
             Case{36.4, 300, std::nullopt},    // within the threshold: left alone
             Case{100, 300, std::nullopt},     // inside: left alone
             Case{0, 760, std::nullopt},       // taller than the area less 12: never moved
         }) {
        EXPECT_EQ(PanelGeometry::clampedTop({100, c.top, 380, c.height}, area), c.expected) << c.top;
    }
}

TEST(PanelGeometryTest, ThePanelOpensBesideItsAnchorAndStaysOnTheScreen) {
    const PanelRect area{0, 0, 1280, 800};
    struct Case {
        const char* what;
        PanelRect anchor;
        double height;
        PanelPoint expected;
    };
    // In the last case 400 are free above and 399 below, so the side above wins although 700 fits
    // neither; 400 - 700 = -300 is then brought back to 6.
    for (const auto& c : {
             Case{"tray at the bottom right: above the icon, pulled in from the edge",
                  {1250, 778, 22, 22},
                  300,
                  {1280 - 380, 778 - 300}},
             Case{"tray at the top left: below the icon", {10, 0, 22, 22}, 300, {10, 22}},
             Case{"pointer in the middle: below it", {600, 300, 1, 1}, 300, {600, 301}},
             Case{"no room on either side: the roomier side, kept inside", {600, 400, 1, 1}, 700, {600, 6}},
         }) {
        EXPECT_EQ(PanelGeometry::placement(380, c.height, c.anchor, area), c.expected) << c.what;
    }
}

TEST(PanelGeometryTest, ThePanelMayTakeTheRoomOnTheLargerSideOfItsAnchor) {
    const PanelRect area{0, 0, 1280, 800};
    struct Case {
        const char* what;
        PanelRect anchor;
        double expected;
    };
    // The larger side counts, less 12. An anchor at 300 has 300 above and 499 below, which gives
    // 487.
    for (const auto& c : {
             Case{"tray at the bottom", {1250, 778, 22, 22}, 778 - 12},
             Case{"tray at the top", {10, 0, 22, 22}, 800 - 22 - 12},
             Case{"pointer a bit above the middle", {600, 300, 1, 1}, 800 - 301 - 12},
             Case{"icon in a panel outside the area", {10, 800, 22, 22}, 800 - 12},
         }) {
        EXPECT_DOUBLE_EQ(PanelGeometry::roomBeside(c.anchor, area), c.expected) << c.what;
    }
}

TEST(PanelGeometryTest, OpeningRefreshesOnlyStaleUsage) {
    // The limit is inclusive: usage that is 60 seconds old is refreshed, 59 is not, and usage
    // never fetched always is.
    const Date now{10'000};
    EXPECT_TRUE(PanelGeometry::shouldRefreshOnOpen(std::nullopt, now));
    EXPECT_FALSE(PanelGeometry::shouldRefreshOnOpen(Date{now.secondsSinceReferenceDate - 59}, now));
    EXPECT_TRUE(PanelGeometry::shouldRefreshOnOpen(Date{now.secondsSinceReferenceDate - 60}, now));
}

}  // namespace
}  // namespace tallimo
