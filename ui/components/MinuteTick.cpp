#include "ui/components/MinuteTick.h"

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

double MinuteTick::secondsToNextMinute(Date now) {
    const double intoMinute = now.secondsSinceReferenceDate - std::floor(now.secondsSinceReferenceDate / 60) * 60;
    // A little late rather than early, so the texts already read the new minute.
    return 60 - intoMinute + 0.05;
}

int MinuteTick::millisecondsToNextMinute(Date now) {
    return static_cast<int>(std::ceil(secondsToNextMinute(now) * 1000 - 1e-6));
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
        // A queue may post the work rather than run it, so it can run after this tick is gone.
        wait_ = queue_->postAfter(
            secondsToNextMinute(clock_.now()),
            [self = QPointer<MinuteTick>(this)] {
                if (!self) return;
                self->poll();
                self->schedule();
            },
            kLeewaySeconds);
        if (wait_) return;
    }
    timer_.start(millisecondsToNextMinute(clock_.now()));
}

}  // namespace tallimo
