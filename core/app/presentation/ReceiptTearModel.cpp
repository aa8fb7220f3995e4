/*
 * Turns drag events into two tear lengths, a sheet angle and a jagged edge profile. The first
 * dragUpdate of a drag fixes the grabbed point and the side that tears; later ones lengthen that
 * side and turn the sheet after the hand within a limit. release then hands over to settleStep,
 * which swings the sheet until rest() pins it at the resting angle dragUpdate last computed.
 */
#include "core/app/presentation/ReceiptTearModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallimo {

void ReceiptTearContour::deepen(double progress, double side) {
    if (!(progress > 0)) return;
    constexpr int n = kSamples;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / (n - 1);
        const double reach = side > 0 ? progress - (1 - t) : progress - t;
        if (reach <= 0) continue;
        const double base = 0.012 + 0.032 * std::sin(std::numbers::pi * t);
        const double u = 380 * t;
        const double jag = ((7 * i) % 5) * 0.28;
        const double wave = 1.4 * std::sin(0.19 * u) + 0.65 * std::sin(0.73 * u);
        double depth = std::max(base + (jag + wave) / 380, 0.002);
        // Depth fades in by a smoothstep over the 6% of the width behind the tear's tip, so the
        // edge starts without a step: a reach of 0.03 gives r = 0.5 and half the depth.
        const double r = std::clamp(reach / 0.06, 0.0, 1.0);
        depth *= r * r * (3 - 2 * r);
        depths[static_cast<std::size_t>(i)] = std::max(depths[static_cast<std::size_t>(i)], depth);
    }
}

double ReceiptTearModel::side() const {
    const double p = progress();
    return p > 0 ? (rightTear - leftTear) / p : 0;
}

double ReceiptTearModel::pivotX(double overlayWidth, double paperWidth) const {
    const double margin = (overlayWidth - paperWidth) / 2;
    return margin + paperWidth * (1 - (rightTear - leftTear)) / 2;
}

ReceiptPoint ReceiptTearModel::turn(ReceiptPoint point, double px, double a) {
    const double c = std::cos(a);
    const double s = std::sin(a);
    return {px + c * (point.x - px) - s * point.y, s * (point.x - px) + c * point.y};
}

double ReceiptTearModel::dragUpdate(const ReceiptDrag& drag, double paperWidth, double paperHeight, double overlayWidth,
                                    double overlayHeight) {
    if (!isDragging) {
        isSettling = false;
        const double px = pivotX(overlayWidth, paperWidth);
        // Undoes the current tilt about the pivot, so a sheet caught in mid-swing keeps its angle
        // under the hand instead of jumping.
        grabPoint = turn(drag.start, px, -angle);
        lastDragTime = drag.time;
        angularVelocity = 0;
        if (grabPoint.x < overlayWidth / 2) {
            tearSide = -1;
            tearStart = leftTear;
        } else {
            tearSide = 1;
            tearStart = rightTear;
        }
        isDragging = true;
    }
    const double l0 = leftTear;
    const double r0 = rightTear;
    const double dt = drag.time - lastDragTime;
    const double pull = std::hypot(drag.translation.x, drag.translation.y);
    // The first 20 points of pull tear nothing; a pull of 260 then adds 0.5.
    const double amount = std::max(pull - 20, 0.0) / 480;
    const double target = tearStart + amount;
    if (tearSide < 0) {
        // The tear never heals when the hand moves back, and it stops where the other side's tear
        // begins.
        leftTear = std::max(l0, std::min(target, 1 - r0));
    } else {
        rightTear = std::max(r0, std::min(target, 1 - l0));
    }
    const double p = progress();
    const double px = pivotX(overlayWidth, paperWidth);
    double raw = std::atan2(drag.location.y, drag.location.x - px) - std::atan2(grabPoint.y, grabPoint.x - px);
    // Wraps the difference into -π to π, so crossing the atan2 seam does not read as nearly a full
    // turn.
    raw = std::atan2(std::sin(raw), std::cos(raw));
    const double limit = 0.08 + 0.55 * p;
    const double next = std::clamp(raw, -limit, limit);
    if (dt > 0.001) angularVelocity = std::clamp((next - angle) / dt, -3.0, 3.0);
    angle = next;
    contour.deepen(leftTear, -1);
    contour.deepen(rightTear, 1);
    lastDragTime = drag.time;
    const double visible = std::min(std::max(overlayHeight - 64, 1.0), paperHeight);
    // Turned by this angle, the centre of the visible sheet hangs straight below the pivot.
    restingAngle = std::atan2(overlayWidth / 2 - px, visible / 2);
    return (p - (l0 + r0)) / std::max(dt, 1.0 / 240);
}

void ReceiptTearModel::release(double time, bool reduceMotion, bool isDetached) {
    isDragging = false;
    // A hand held still for more than 0.08 s before letting go passes on no swing.
    if (time - lastDragTime > 0.08) angularVelocity = 0;
    if (reduceMotion) {
        rest();
    } else if (!isDetached) {
        isSettling = true;
    }
}

void ReceiptTearModel::settleStep(double dt) {
    dt = dt >= 0 ? std::min(dt, 1.0 / 30) : 0;
    // Steps last at most 1/120 s, so a slow frame does not coarsen the integration: 0.02 s becomes
    // 3 steps.
    const int n = std::max(static_cast<int>(std::ceil(120 * dt)), 1);
    const double h = dt / n;
    for (int i = 0; i < n; ++i) {
        angularVelocity += h * (-22 * std::sin(angle - restingAngle) - 12 * angularVelocity);
        angle += h * angularVelocity;
    }
    if (std::abs(angle - restingAngle) < 0.001 && std::abs(angularVelocity) < 0.005) rest();
}

void ReceiptTearModel::completeTearOff() {
    isSettling = false;
    rightTear = 1 - leftTear;
}

void ReceiptTearModel::rest() {
    isSettling = false;
    angle = restingAngle;
    angularVelocity = 0;
}

}  // namespace tallimo
