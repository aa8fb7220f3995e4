#include "corvaneMac/components/MinuteTick.h"

#include <QPointer>

#include <cmath>

namespace tallimo {
namespace {
long long minuteOf(Date date) { return static_cast<long long>(std::floor(date.secondsSinceReferenceDate / 60)); }
}  // namespace

MinuteTick::MinuteTick(const Clock& clock, bool runsTimer, MainQueue* queue, QObject* parent)
    : QObject(parent), clock_(clock), queue_(queue), runsTimer_(runsTimer), minute_(minuteOf(clock.now())) {
    timer_.setSingleShot(true);
    // Precise: a coarse timer may fire up to 5 % early, still in the old minute, and wake the app
    // again to wait for the rest.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        poll();
        schedule();
    });
    schedule();
}

int MinuteTick::millisecondsToNextMinute(Date now) {
    return static_cast<int>(std::lround(secondsToNextBoundary(now, 60) * 1000));
}

void MinuteTick::poll() {
    const Date now = clock_.now();
    const long long minute = minuteOf(now);
    if (minute == minute_) return;
    minute_ = minute;
    Q_EMIT tick(now.secondsSinceReferenceDate);
}

void MinuteTick::schedule() {
    if (!runsTimer_) return;
    if (queue_) {
        // The queue posts the work, which may run after this tick is gone.
        wait_ = queue_->postAfter(secondsToNextBoundary(clock_.now(), 60), [self = QPointer<MinuteTick>(this)] {
            if (!self) return;
            self->poll();
            self->schedule();
        });
        if (wait_) return;
    }
    timer_.start(millisecondsToNextMinute(clock_.now()));
}

}  // namespace tallimo
