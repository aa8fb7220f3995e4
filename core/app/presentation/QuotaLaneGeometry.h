#pragma once
// Where the parts of a quota line go: the track, the fill and the pace marker. Pure arithmetic in
// device-independent pixels, so the painter only draws what this says and tests can check it.
#include <optional>

namespace tallimo {

struct QuotaLaneRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const QuotaLaneRect&) const = default;
};

struct QuotaLaneGeometry {
    /// Thickness of track and fill of a prominent and of an ordinary lane.
    static constexpr double kProminentLineHeight = 6;
    static constexpr double kOrdinaryLineHeight = 4;
    /// The line is this much taller than its track, so the pace marker can stand out of it.
    static constexpr double kMarkerOverhang = 10;
    static constexpr double kMarkerOuterWidth = 5;
    static constexpr double kMarkerInnerWidth = 2;

    /// The height the line takes for a track `lineHeight` thick.
    static double totalHeight(double lineHeight) { return lineHeight + kMarkerOverhang; }

    QuotaLaneRect track;
    /// Absent when nothing is used up (progress 0 or less): no fill at all, not even a dot.
    std::optional<QuotaLaneRect> fill;
    /// The halo in the card's colour and the tick inside it; absent without a pace.
    std::optional<QuotaLaneRect> markerOuter;
    std::optional<QuotaLaneRect> markerInner;

    /// The parts for a line `width` wide with a track `lineHeight` thick. `progress` is the fill
    /// fraction (taken as 0…1), `pace` the marker's place as a fraction of the width. A fill is never
    /// narrower than it is tall, so a tiny share still shows as a dot; the marker stays inside.
    static QuotaLaneGeometry make(double width, double lineHeight, double progress, std::optional<double> pace);
};

}  // namespace tallimo
