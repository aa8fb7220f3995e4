/*
 * Computes the rectangles of a quota line from its width, thickness, fill fraction and optional
 * pace. Track and fill are centred vertically, while the marker takes the full height.
 */
#include "core/app/presentation/QuotaLaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

QuotaLaneGeometry QuotaLaneGeometry::make(double width, double lineHeight, double progress,
                                          std::optional<double> pace) {
    const double w = std::max(0.0, width);
    const double h = lineHeight;
    const double total = totalHeight(h);
    QuotaLaneGeometry geometry;
    geometry.track = {0, (total - h) / 2, w, h};
    if (std::isfinite(progress) && progress > 0) {
        // With a width of 100 and a height of 6, progress 0.01 gives 1, which is raised to 6; the
        // outer minimum keeps that within a narrow track.
        const double fillWidth = std::min(w, std::max(w * std::min(progress, 1.0), h));
        geometry.fill = QuotaLaneRect{0, (total - h) / 2, fillWidth, h};
    }
    if (pace && std::isfinite(*pace)) {
        // At width 100, pace 1 gives 97.5, pulled back to 95.
        const double x = std::min(w - kMarkerOuterWidth, std::max(0.0, w * *pace - kMarkerOuterWidth / 2));
        geometry.markerOuter = QuotaLaneRect{x, 0, kMarkerOuterWidth, total};
        geometry.markerInner =
            QuotaLaneRect{x + (kMarkerOuterWidth - kMarkerInnerWidth) / 2, 1, kMarkerInnerWidth, total - 2};
    }
    return geometry;
}

}  // namespace tallimo
