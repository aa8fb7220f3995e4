/*
 * Maps points of the flat paper to their place in the overlay in two stages. tearDisplacement()
 * turns the sheet about the strip that still holds, then drape() curls whatever hangs too low;
 * paperPoint() chains the two. hitShape() sends the paper's outline and a grid of its lower part
 * through that same mapping. of() copies the tear model's state, so a geometry describes one
 * moment and must be made anew when the model changes.
 */
#include "core/app/presentation/ReceiptPaperGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallimo {

namespace {

double smoothstep(double t) { return t * t * (3 - 2 * t); }

}  // namespace

ReceiptPaperGeometry ReceiptPaperGeometry::of(const ReceiptTearModel& model, double paperWidth, double paperHeight,
                                              double overlayWidth, double overlayHeight) {
    return {paperWidth, paperHeight, overlayWidth, overlayHeight, model.progress(), model.side(), model.angle};
}

// The floor of 1 keeps the height positive in a very low overlay; drape() needs that for its
// division by hc - start.
double ReceiptPaperGeometry::hangHeight() const { return std::max(overlayHeight - 64, 1.0); }

// `left` and `right` are the torn fractions of the width: side 1 tears all from the right, -1 all
// from the left, 0 half from each. The pivot is the middle of the strip still held. With width
// 400, progress 0.5 and side 1, the strip is 0 to 200 and the pivot lies 100 from the paper's left
// edge.
ReceiptPoint ReceiptPaperGeometry::tearDisplacement(double x, double y) const {
    const double left = progress * (1 - side) / 2;
    const double right = progress * (1 + side) / 2;
    const double px = margin() + paperWidth * (1 - (right - left)) / 2;
    const double bigX = x + margin();
    const auto q = ReceiptTearModel::turn({bigX, y}, px, angle);
    const double out = std::max(paperWidth * left - x, x - paperWidth * (1 - right));
    const double wx = std::clamp(out / std::max(0.15 * paperWidth, 1.0), 0.0, 1.0);
    const double wy = std::clamp(y / std::clamp(0.18 * paperHeight, 1.0, 90.0), 0.0, 1.0);
    // The blend is 0 only at the tear line within the held strip, so the paper stays attached
    // there. It reaches 1 far enough sideways or downwards; at height 400, that is 72 below the
    // line.
    const double blend = 1 - (1 - smoothstep(wx)) * (1 - smoothstep(wy));
    return {bigX + (q.x - bigX) * blend, y + (q.y - y) * blend};
}

ReceiptPoint ReceiptPaperGeometry::drape(double x, double y, double reach) const {
    const double hc = hangHeight();
    const double excess = std::max(reach - hc, 0.0);
    const double k = 1 - std::exp(-excess / 80);
    // A quarter circle of radius r takes up r * (pi/2 - 1) more paper than its height, so this
    // radius absorbs the excess exactly: 20 too many gives about 35. Past the caps the paper curls
    // on beyond the quarter turn.
    const double r = std::min({excess / (std::numbers::pi / 2 - 1), 0.24 * hc, 92.0});
    // Paper that fits is only shifted by the margin. Leaving here also keeps a zero radius out of
    // the division below.
    if (r < 0.001) return {x + margin(), y};
    const double u = std::clamp(x / paperWidth - 0.5, -0.5, 0.5);
    const double rho = r * (1 + 0.65 * u * k);
    const double y0 = hc - rho;
    const double theta = std::max(y - y0, 0.0) / rho;
    const double start = std::max(hc - r - 180, 0.0);
    const double w = std::clamp((y - start) / (hc - start), 0.0, 1.0);
    // The factors below add up to at most 1, so the sideways drift never exceeds m and stays 16
    // short of the margin. A margin of 16 or less allows no drift.
    const double m = std::clamp(margin() - 16, 0.0, 110.0);
    const double dx =
        m * k * ((1 - std::exp(-theta * theta)) * (0.25 + 0.2 * std::sin(0.85 * theta)) + 0.55 * smoothstep(w));
    // Below y0 the length becomes an angle on the curl, and the sine keeps the result at or above
    // the hang height.
    const double yy = y > y0 ? y0 + rho * std::sin(theta) : y;
    return {x + margin() + dx, yy};
}

ReceiptPoint ReceiptPaperGeometry::paperPoint(double x, double y) const {
    const auto d = tearDisplacement(x, y);
    // The reach is that of the column's own bottom, so the points of one column share one curl.
    // drape() adds the margin again, hence the subtraction.
    return drape(d.x - margin(), d.y, tearDisplacement(x, paperHeight).y);
}

// 1.325 is the largest radius factor in drape(), 1 + 0.65 * 0.5. The sine term allows for the drop
// of a turned sheet. At hang height 600 and angle 0 the band ends near 478.
double ReceiptPaperGeometry::bandBottom() const {
    const double hc = hangHeight();
    return std::max(hc - 1.325 * std::min(0.24 * hc, 92.0) - paperWidth * std::abs(std::sin(angle)), 0.0);
}

std::vector<std::vector<ReceiptPoint>> ReceiptPaperGeometry::hitShape(
    const std::array<double, ReceiptTearContour::kSamples>& depths) const {
    std::vector<std::vector<ReceiptPoint>> shape;
    const double band0 = bandBottom();
    const double band = std::min(band0, paperHeight);
    std::vector<ReceiptPoint> upper;
    const int n = static_cast<int>(depths.size());
    // Depths are fractions of the paper's width, and the samples run from the left edge to the
    // right.
    for (int i = 0; i < n; ++i)
        upper.push_back(paperPoint(paperWidth * i / (n - 1), paperWidth * depths[static_cast<std::size_t>(i)]));
    for (int i = 1; i <= 32; ++i) upper.push_back(paperPoint(paperWidth, band * i / 32));
    upper.push_back(paperPoint(0, band));
    for (int i = 31; i >= 0; --i) upper.push_back(paperPoint(0, band * i / 32));
    shape.push_back(std::move(upper));
    if (band0 < paperHeight) {
        const double rest = paperHeight - band0;
        // Rows are at most 6 high until the cap of 768 is reached: 100 left over gives 17 rows.
        const int rows = std::clamp(static_cast<int>(std::ceil(rest / 6)), 1, 768);
        auto triangle = [&](ReceiptPoint a, ReceiptPoint b, ReceiptPoint c) {
            // The curl can fold a cell over and reverse its winding. Swapping two corners restores
            // it, so overlapping layers do not cancel under the non-zero rule.
            const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            shape.push_back(cross >= 0 ? std::vector<ReceiptPoint>{a, b, c} : std::vector<ReceiptPoint>{a, c, b});
        };
        for (int j = 0; j < rows; ++j) {
            const double top = band + rest * j / rows;
            const double bottom = band + rest * (j + 1) / rows;
            for (int c = 0; c < 8; ++c) {
                const double left = paperWidth * c / 8;
                const double right = paperWidth * (c + 1) / 8;
                const auto a = paperPoint(left, top);
                const auto b = paperPoint(right, top);
                const auto cc = paperPoint(right, bottom);
                const auto d = paperPoint(left, bottom);
                triangle(a, b, cc);
                triangle(a, cc, d);
            }
        }
    }
    return shape;
}

}  // namespace tallimo
