/*
 * Checks the height a flow of items needs at a given width, computed from plain sizes without
 * building any widgets.
 */
#include "ui/tokens/FlowLayout.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(FlowLayoutTest, ItemsWrapAtTheWidthAndLinesAreAsTallAsTheirTallestItem) {
    struct Case {
        const char* label;
        QList<QSize> sizes;
        int width;
        int expected;
    };
    for (const auto& c : std::vector<Case>{
             {"no items", {}, 200, 0},
             {"one line", {{50, 10}, {50, 20}}, 200, 20},
             {"wraps below the tallest item", {{80, 10}, {80, 30}, {80, 12}}, 200, 30 + 8 + 12},
             {"an item wider than the line stands alone", {{300, 10}, {20, 10}}, 200, 10 + 8 + 10},
             {"no width: one item per line", {{10, 10}, {10, 10}}, 0, 10 + 8 + 10},
         }) {
        EXPECT_EQ(FlowLayout::flowHeight(c.sizes, c.width, 8), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace tallimo
