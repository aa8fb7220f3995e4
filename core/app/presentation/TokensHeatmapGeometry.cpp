/*
 * Fits a grid of week columns and seven weekday rows into an offered width and maps pointer
 * positions back to days. The constructor fixes one cell size, and the rectangles follow from it
 * through the pitch, cell plus gap. Squares, ring and hover outline are relative to the canvas,
 * while labels, month marks and the legend include its offset. Hit testing is static and takes the
 * cell size and gap, so these must be the ones the grid was drawn with.
 */
#include "core/app/presentation/TokensHeatmapGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/platform/Text.h"

namespace tallimo {

TokensHeatmapGeometry::TokensHeatmapGeometry(double offeredWidth, int weekCount, double labelWidth, double gap)
    : labelWidth_(labelWidth),
      gap_(gap),
      weekCount_(std::max(weekCount, 1)),
      cellSize_(cellSizeFor(offeredWidth, weekCount, labelWidth, gap)) {}

double TokensHeatmapGeometry::cellSizeFor(double offeredWidth, int weekCount, double labelWidth, double gap) {
    const double columns = std::max(weekCount, 1);
    // 53 weeks in 800 with a label of 28 and a gap of 3 leave 800 − 28 − 3 − 2 − 52 × 3 = 611, so
    // a cell is about 11.5. At the minimum cell the grid can be wider than the offer.
    const double fitted = (offeredWidth - labelWidth - gap - kRingOverhang - (columns - 1) * gap) / columns;
    // NaN (no width yet) ends at the smallest cell rather than spreading through the drawing.
    if (!(fitted > kMinimumCell)) return kMinimumCell;
    return std::min(fitted, kMaximumCell);
}

ChartRect TokensHeatmapGeometry::canvas() const {
    return {labelWidth_ + gap_, kMonthRowHeight + kRowSpacing, weekCount_ * cellSize_ + (weekCount_ - 1) * gap_,
            7 * cellSize_ + 6 * gap_};
}

ChartRect TokensHeatmapGeometry::square(int weekIndex, int weekday) const {
    return {pitch() * weekIndex, pitch() * weekday, cellSize_, cellSize_};
}

ChartRect TokensHeatmapGeometry::ring(int weekIndex, int weekday) const {
    const auto s = square(weekIndex, weekday);
    return {s.x - kRingOverhang, s.y - kRingOverhang, s.width + 2 * kRingOverhang, s.height + 2 * kRingOverhang};
}

ChartRect TokensHeatmapGeometry::hoverOutline(int weekIndex, int weekday) const {
    const auto s = square(weekIndex, weekday);
    return {s.x - 1, s.y - 1, s.width + 2, s.height + 2};
}

double TokensHeatmapGeometry::monthMarkX(int weekIndex) const { return labelWidth_ + gap_ + weekIndex * pitch(); }

ChartRect TokensHeatmapGeometry::weekdayLabel(int weekday) const {
    return {0, canvas().y + weekday * pitch(), labelWidth_, cellSize_};
}

double TokensHeatmapGeometry::legendTop() const { return canvas().bottom() + kRowSpacing; }

std::optional<std::size_t> TokensHeatmapGeometry::cellAt(const TokensHeatmap& heatmap, ChartPoint point,
                                                         double cellSize, double gap) {
    // Written as negations so that NaN coordinates are rejected too.
    if (!(point.x >= 0) || !(point.y >= 0)) return std::nullopt;
    const double pitch = cellSize + gap;
    if (!(pitch > 0)) return std::nullopt;
    // With cells of 12 and a gap of 3, the point (31, 46) lies in column 2, row 3, which is index
    // 2 × 7 + 3 = 17.
    const double columnValue = std::trunc(point.x / pitch);
    const double rowValue = std::trunc(point.y / pitch);
    if (rowValue > 6) return std::nullopt;
    // A point far beyond the grid must not overflow the index arithmetic.
    if (columnValue >= static_cast<double>(heatmap.cells.size())) return std::nullopt;
    const auto column = static_cast<std::size_t>(columnValue);
    const auto row = static_cast<std::size_t>(rowValue);
    const std::size_t index = column * 7 + row;
    if (index >= heatmap.cells.size()) return std::nullopt;
    const auto& cell = heatmap.cells[index];
    // The index assumes seven cells per week in weekday order, so the cell's own coordinates must
    // confirm it before it counts as hit.
    if (cell.weekIndex != static_cast<int>(column) || cell.weekday != static_cast<int>(row) || !cell.isSelectable) {
        return std::nullopt;
    }
    return index;
}

std::optional<std::size_t> TokensHeatmapGeometry::cellOf(const TokensHeatmap& heatmap,
                                                         const std::optional<std::string>& date) {
    if (!date) return std::nullopt;
    for (std::size_t i = 0; i < heatmap.cells.size(); ++i) {
        if (heatmap.cells[i].date == date) return i;
    }
    return std::nullopt;
}

std::vector<std::string> TokensHeatmapGeometry::weekdayColumn(const std::vector<std::string>& namesSundayFirst) {
    std::vector<std::string> rotated;
    // An empty list has no first name to skip, so it leaves the seven texts blank.
    if (!namesSundayFirst.empty()) {
        rotated.assign(namesSundayFirst.begin() + 1, namesSundayFirst.end());
        rotated.push_back(namesSundayFirst.front());
    }
    std::vector<std::string> column(7);
    for (std::size_t row = 0; row < 7; row += 2) {
        // Cutting by graphemes keeps a letter made of several bytes whole.
        if (row < rotated.size()) column[row] = prefixGraphemes(rotated[row], 2);
    }
    return column;
}

std::uint32_t TokensHeatmapGeometry::levelColor(int level, bool dark) {
    static constexpr std::array<std::array<std::uint32_t, 2>, 5> kLevels = {
        {{0xE6E8EB, 0x2C3036}, {0x9EC1E0, 0x1E3D5C}, {0x5B93C9, 0x245A86}, {0x2F6EAE, 0x3B82C4}, {0x1A4F86, 0x7EB6E8}}};
    return kLevels[static_cast<std::size_t>(std::clamp(level, 0, 4))][dark ? 1 : 0];
}

}  // namespace tallimo
