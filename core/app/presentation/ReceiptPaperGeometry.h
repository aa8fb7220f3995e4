#pragma once
// Where the printed paper lies in the overlay once the tear has turned it and the length that does
// not fit has pooled and curled at the bottom; the outline built from both is the shape in which the
// paper takes the pointer. The surface draws the paper by the same mapping.
#include <array>
#include <vector>

#include "core/app/presentation/ReceiptPaperShapes.h"
#include "core/app/presentation/ReceiptTearModel.h"

namespace tallimo {

struct ReceiptPaperGeometry {
    double paperWidth = 0;     // W
    double paperHeight = 0;    // H
    double overlayWidth = 0;   // CW
    double overlayHeight = 0;  // CH
    double progress = 0;       // p
    double side = 0;           // s
    double angle = 0;          // a

    static ReceiptPaperGeometry of(const ReceiptTearModel& model, double paperWidth, double paperHeight,
                                   double overlayWidth, double overlayHeight);

    double margin() const { return (overlayWidth - paperWidth) / 2; }
    /// The height the paper hangs before it reaches the bottom: max(CH − 64, 1).
    double hangHeight() const;
    /// A point of the flat paper (x from its left edge, y from the tear line) turned with the sheet.
    ReceiptPoint tearDisplacement(double x, double y) const;
    /// A displaced point (x relative to the paper's left edge) after the curl at the bottom, `reach`
    /// being the displaced y of its column's bottom.
    ReceiptPoint drape(double x, double y, double reach) const;
    /// Where the flat paper's point (x, y) is drawn in the overlay.
    ReceiptPoint paperPoint(double x, double y) const;
    /// How far down the undivided upper band of the hit shape reaches.
    double bandBottom() const;

    /// The hit shape as closed polygons, filled together with the non-zero rule: the upper band
    /// (top edge along the torn contour, then the sides) and, for the paper below it, a grid of
    /// triangles of equal orientation.
    std::vector<std::vector<ReceiptPoint>> hitShape(
        const std::array<double, ReceiptTearContour::kSamples>& depths) const;
};

}  // namespace tallimo
