#include "ui/onboarding/StepSequence.h"

#include <cmath>

namespace tallimo {

StepSequence::StepSequence(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &StepSequence::runNextStep);
}

void StepSequence::start(std::vector<Step> steps) {
    cancel();
    ++generation_;
    steps_ = std::move(steps);
    next_ = 0;
    scheduleNext();
}

void StepSequence::cancel() {
    timer_.stop();
    ++generation_;
    steps_.clear();
    next_ = 0;
}

void StepSequence::runNextStep() {
    timer_.stop();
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

void StepSequence::scheduleNext() {
    if (!isRunning()) return;
    timer_.start(static_cast<int>(std::lround(steps_[next_].delaySeconds * 1000)));
}

}  // namespace tallimo
