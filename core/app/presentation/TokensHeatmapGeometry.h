#pragma once
// Where the contributions heatmap draws: the cell size that fits the offered width, each day's
// square, the selection ring and hover outline around it, the month names over their columns, the
// weekday names down the side and the legend row, and which day a pointer position hits. Also the
// five colour steps of the activity levels. Device-independent pixels, y growing downwards; grid
// coordinates start at the top-left of the whole grid, canvas coordinates at the first square.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/TrendChartGeometry.h"
#include "core/app/tokens/TokensHeatmap.h"

namespace tallimo {

class TokensHeatmapGeometry {
public:
    static constexpr double kLabelWidth = 28;
    static constexpr double kGap = 3;
    static constexpr double kHeight = 140;
    static constexpr double kMonthRowHeight = 14;
    static constexpr double kRowSpacing = 4;
    static constexpr double kMinimumCell = 4;
    static constexpr double kMaximumCell = 12;
    static constexpr double kCornerRadius = 3;
    static constexpr double kRingCornerRadius = 4;
    static constexpr double kRingLineWidth = 1.5;
    static constexpr double kHoverCornerRadius = 3.5;
    /// How far the selection ring reaches past its square.
    static constexpr double kRingOverhang = 2;

    /// The grid of `weekCount` columns in `offeredWidth`.
    TokensHeatmapGeometry(double offeredWidth, int weekCount, double labelWidth = kLabelWidth, double gap = kGap);

    /// (width − label column and its gap − gaps between columns − the ring's overhang) shared by the
    /// columns, kept between 4 and 12, so an unclamped grid and the ring around its last column end
    /// exactly at the offered width (a widget is cut at its edge; a last column running past it
    /// would lose its squares' right sides and the ring).
    static double cellSizeFor(double offeredWidth, int weekCount, double labelWidth, double gap);

    double cellSize() const { return cellSize_; }
    double pitch() const { return cellSize_ + gap_; }
    /// The squares' area in grid coordinates, after the label column and under the month row.
    ChartRect canvas() const;
    /// A day's square in canvas coordinates.
    ChartRect square(int weekIndex, int weekday) const;
    /// The selection ring: the square with 2 points to spare on every side.
    ChartRect ring(int weekIndex, int weekday) const;
    /// The hover outline: the square grown by 1 point.
    ChartRect hoverOutline(int weekIndex, int weekday) const;
    /// Where a month name starts, in grid coordinates: the left edge of its column.
    double monthMarkX(int weekIndex) const;
    /// The weekday name of a row, in grid coordinates.
    ChartRect weekdayLabel(int weekday) const;
    /// The top of the legend row, in grid coordinates.
    double legendTop() const;

    /// The in-range cell under a canvas point: the gap right of and below a square belongs to it.
    static std::optional<std::size_t> cellAt(const TokensHeatmap& heatmap, ChartPoint point, double cellSize,
                                             double gap = kGap);
    /// The first cell of `date`; nothing for no date or a day not in the grid.
    static std::optional<std::size_t> cellOf(const TokensHeatmap& heatmap, const std::optional<std::string>& date);
    /// The seven texts of the weekday column from names given Sunday first: rows run Monday to
    /// Sunday, Monday, Wednesday, Friday and Sunday show their first two characters, the rest and any
    /// row without a name stay blank.
    static std::vector<std::string> weekdayColumn(const std::vector<std::string>& namesSundayFirst);
    /// The colour of an activity level (clamped to 0 … 4) as 0xRRGGBB: pale grey to dark blue in
    /// the light appearance, dark slate to light blue in the dark one.
    static std::uint32_t levelColor(int level, bool dark);

private:
    double labelWidth_;
    double gap_;
    int weekCount_;
    double cellSize_;
};

}  // namespace tallimo
