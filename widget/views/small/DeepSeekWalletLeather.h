#pragma once
// The DeepSeek wallet's materials: a grained leather surface (a gradient, a fixed procedural
// grain tiled over it, a vignette) and the outline of the pocket's front with its raised tab.
// The grain comes from a fixed-seed generator, so every render is the same.
#include <QPainter>
#include <QPainterPath>

#include <cstdint>

namespace tallimo {

class DeepSeekWalletLeather {
public:
    DeepSeekWalletLeather() = delete;

    /// Side of one grain tile, in grain units.
    static constexpr double kTile = 500;

    /// The grain of one tile: 64 rows of 84 closed marks, built once per process.
    static const QPainterPath& grainPath();
    /// The generator's next value in 0…1 (advances `state`).
    static double nextGrainValue(std::uint64_t& state);
    /// Grain scale of a frame: min(w, h) / 500.
    static double grainScale(const QSizeF& size);
    /// Tile origins (grain units) that cover a frame of `size`.
    static std::vector<QPointF> tileOrigins(const QSizeF& size);

    static void paint(QPainter& painter, const QRectF& rect, bool dark);
    /// The pocket's front in `rect`: the lower part from 54.72 % of the height down, its middle
    /// raised to 48.96 %.
    static QPainterPath pocket(const QRectF& rect);
};

}  // namespace tallimo
