#pragma once
// The receipt while it is being torn off at the printer slot: how far it is torn from each edge,
// how the hanging sheet is turned about the part that still holds, how it swings back to rest, and
// the jagged torn edge. A plain value owned by the printing overlay; all units are overlay points
// (y down, the tear line at y = 0), radians and seconds.
#include <array>

#include "core/app/presentation/ReceiptPaperShapes.h"

namespace tallimo {

struct ReceiptTearContour {
    static constexpr int kSamples = 257;
    /// Sample i lies at x = W × i / 256; its value is how far the torn edge runs below the tear
    /// line, as a part of the paper width. Never decreases.
    std::array<double, kSamples> depths{};

    /// Deepens the edge torn from the left (side < 0) or right (side > 0) up to `progress`.
    void deepen(double progress, double side);
    bool operator==(const ReceiptTearContour&) const = default;
};

/// One event of the drag gesture: where it began, where it is, how far it moved and when (seconds).
struct ReceiptDrag {
    ReceiptPoint start;
    ReceiptPoint location;
    ReceiptPoint translation;
    double time = 0;
};

struct ReceiptTearModel {
    double leftTear = 0;
    double rightTear = 0;
    double angle = 0;
    bool isDragging = false;
    bool isSettling = false;
    ReceiptTearContour contour;
    double tearStart = 0;
    double tearSide = 1;
    double restingAngle = 0;
    double angularVelocity = 0;
    ReceiptPoint grabPoint;
    double lastDragTime = 0;

    /// `now` is when the model is made (the last drag time it starts with).
    static ReceiptTearModel make(double now) {
        ReceiptTearModel model;
        model.lastDragTime = now;
        return model;
    }

    double progress() const { return leftTear + rightTear; }
    /// −1 … +1: which side the tear has come from; 0 untorn.
    double side() const;
    /// x of the middle of the part of the tear line that still holds.
    double pivotX(double overlayWidth, double paperWidth) const;
    /// `point` turned by `angle` about (pivotX, 0).
    static ReceiptPoint turn(ReceiptPoint point, double pivotX, double angle);

    /// Runs one drag change; returns the tearing speed (progress per second).
    double dragUpdate(const ReceiptDrag& drag, double paperWidth, double paperHeight, double overlayWidth,
                      double overlayHeight);
    /// The drag ended at `time`.
    void release(double time, bool reduceMotion, bool isDetached);
    /// One display frame of the swing back to rest.
    void settleStep(double dt);
    /// The sheet is off: the tear completes on the right.
    void completeTearOff();
    /// Reduce motion: the sheet hangs still at once.
    void rest();

    bool operator==(const ReceiptTearModel&) const = default;
};

}  // namespace tallimo
