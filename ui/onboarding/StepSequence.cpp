#include "ui/onboarding/StepSequence.h"

#include <cmath>

namespace tallimo {

StepSequence::StepSequence(QObject* parent) : QObject(parent) {
    soon_.setSingleShot(true);
    connect(&soon_, &QTimer::timeout, this, &StepSequence::runNextStep);
    connect(&pause_, &QAbstractAnimation::finished, this, &StepSequence::runNextStep);
}

void StepSequence::start(std::vector<Step> steps) {
    cancel();
    ++generation_;
    steps_ = std::move(steps);
    next_ = 0;
    scheduleNext();
}

void StepSequence::cancel() {
    stopWaiting();
    ++generation_;
    steps_.clear();
    next_ = 0;
}

void StepSequence::runNextStep() {
    stopWaiting();
    if (!isRunning()) return;
    // The action may start a new sequence; only continue this one when it did not.
    auto action = steps_[next_].action;
    const auto generation = generation_;
    ++next_;
    if (action) action();
    if (generation_ == generation) scheduleNext();
}

void StepSequence::finish() {
    while (isRunning()) runNextStep();
}

void StepSequence::stopWaiting() {
    soon_.stop();
    // Stopping emits no finished(), so a step never runs from here.
    pause_.stop();
}

void StepSequence::scheduleNext() {
    if (!isRunning()) return;
    const auto ms = static_cast<int>(std::lround(steps_[next_].delaySeconds * 1000));
    if (ms <= 0) return soon_.start(0);
    pause_.setDuration(ms);
    pause_.start();
}

}  // namespace tallimo
