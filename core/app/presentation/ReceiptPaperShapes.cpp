/*
 * Computes the point lists for a receipt's paper from its width and height alone. edge() takes its
 * teeth from toothCount(); the speckle and the dashes are worked out independently.
 */
#include "core/app/presentation/ReceiptPaperShapes.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

int ReceiptPaperShapes::toothCount(double width) {
    if (!std::isfinite(width) || width <= 0) return 0;
    return static_cast<int>(width * 0.125);
}

std::vector<ReceiptPoint> ReceiptPaperShapes::edge(double width, double height) {
    std::vector<ReceiptPoint> points{{0, 0}, {width, 0}, {width, height - 4}};
    // Below a width of 8 there are no teeth; the loop is skipped and n never divides. Width 300
    // gives 37 teeth of about 8.1 each, so they fill the whole edge.
    const int n = toothCount(width);
    for (int i = n - 1; i >= 0; --i) {
        const double x = width * i / n;
        points.push_back({x + 4, height});
        points.push_back({x, height - 4});
    }
    return points;
}

std::vector<ReceiptPoint> ReceiptPaperShapes::textureDots(double width, double height) {
    std::vector<ReceiptPoint> dots;
    dots.reserve(kTextureDots);
    for (int i = 0; i < kTextureDots; ++i) {
        // Stepping by a multiple modulo a prime scatters the dots without a random source. Dot 10
        // gets 273 and 408.
        const int a = (127 * i) % 997;
        const int b = (239 * i) % 991;
        dots.push_back({width * a / 997.0, height * b / 991.0});
    }
    return dots;
}

std::vector<ReceiptSpan> ReceiptPaperShapes::ruleDashes(double width) {
    const double row = kRuleDashes * kRuleDash + (kRuleDashes - 1) * kRuleGap;
    const double origin = (width - row) / 2;
    std::vector<ReceiptSpan> spans;
    for (int i = 0; i < kRuleDashes; ++i) {
        // The full row is 356 long. At width 300 it starts at -28: the first three dashes fall
        // outside and are dropped, the fourth is cut to 0 to 4.
        const double start = std::max(origin + i * (kRuleDash + kRuleGap), 0.0);
        const double end = std::min(origin + i * (kRuleDash + kRuleGap) + kRuleDash, width);
        if (end > start) spans.push_back({start, end});
    }
    return spans;
}

}  // namespace tallimo
