#pragma once
// The geometry of till paper: the outline with its toothed bottom edge, the fixed speckle of the
// paper's texture and the dashes of the rule between the receipt's blocks. Pure and deterministic,
// so every receipt of one size looks the same in every render.
#include <vector>

namespace tallimo {

struct ReceiptPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ReceiptPoint&) const = default;
};

struct ReceiptSpan {
    double start = 0;
    double end = 0;
    bool operator==(const ReceiptSpan&) const = default;
};

class ReceiptPaperShapes {
public:
    ReceiptPaperShapes() = delete;
    static constexpr int kTextureDots = 2400;
    static constexpr double kTextureDotSize = 0.7;
    static constexpr double kTextureOpacity = 0.045;
    static constexpr int kRuleDashes = 40;
    static constexpr double kRuleDash = 5;
    static constexpr double kRuleGap = 4;

    /// Teeth along the bottom of a paper `width` wide: one per 8 points, truncated.
    static int toothCount(double width);
    /// The closed outline of a paper `width` by `height` (top-left at the origin): the top and the
    /// sides straight, then the teeth from right to left (tips 4 points below h − 4), back to (0, 0).
    static std::vector<ReceiptPoint> edge(double width, double height);
    /// The top-left corners of the texture's dots in a `width` by `height` paper.
    static std::vector<ReceiptPoint> textureDots(double width, double height);
    /// The visible dashes of a rule `width` wide: a centred row of 40 dashes, cut at both ends.
    static std::vector<ReceiptSpan> ruleDashes(double width);
};

}  // namespace tallimo
