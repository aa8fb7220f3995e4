/*
 * Turns the speed of a tear into a smoothly changing volume and playback rate. update(), release()
 * and finish() only set the target; step(), called as time passes, eases towards it and returns
 * false once the sound has faded out.
 */
#include "core/app/presentation/ReceiptTearEnvelope.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

// True only on the change from idle to running, so repeated calls do not reset the volume.
bool ReceiptTearEnvelope::start(double now) {
    if (running) return false;
    running = true;
    previous = now;
    volume = 0;
    return true;
}

bool ReceiptTearEnvelope::update(double speed, double now) {
    if (!std::isfinite(speed) || finishingUntil > 0) return false;
    targetSpeed = std::clamp(speed, 0.0, kMaxSpeed);
    lastAdvance = now;
    return targetSpeed > 0 && start(now);
}

bool ReceiptTearEnvelope::finish(double now) {
    targetSpeed = std::max(smoothedSpeed, 0.8);
    finishingUntil = now + kFinishSeconds;
    return start(now);
}

void ReceiptTearEnvelope::release() {
    if (finishingUntil == 0) targetSpeed = 0;
}

bool ReceiptTearEnvelope::step(double now) {
    if (!running) return false;
    const double dt = now - previous;
    previous = now;
    double target = targetSpeed;
    // A finish holds its target until its time is up; otherwise the target drops once updates stop
    // coming.
    if (now >= finishingUntil && (finishingUntil > 0 || now - lastAdvance > kSilenceAfter)) {
        targetSpeed = 0;
        target = 0;
    }
    // Limits the effect of a long gap between steps and ignores a clock that runs backwards.
    const double h = std::clamp(dt, 0.0, 0.1);
    smoothedSpeed += (target - smoothedSpeed) * (1 - std::exp(-h / 0.045));
    // Full intensity comes at a smoothed speed of 2, for a target volume of 0.5 and a rate of
    // 1.45.
    const double intensity = std::min(std::sqrt(std::max(smoothedSpeed, 0.0) * 0.5), 1.0);
    const double volumeTarget = target > 0 ? 0.12 + 0.38 * intensity : 0;
    const double tau = volume < volumeTarget ? 0.025 : 0.055;
    volume += (volumeTarget - volume) * (1 - std::exp(-h / tau));
    rate = 0.8 + 0.65 * intensity;
    if (targetSpeed == 0 && volume < 0.001) {
        finishingUntil = 0;
        smoothedSpeed = 0;
        volume = 0;
        running = false;
        return false;
    }
    return true;
}

}  // namespace tallimo
