#include "corvaneMac/components/MinuteTick.h"

#include <cmath>

namespace tallimo {
namespace {
long long minuteOf(Date date) { return static_cast<long long>(std::floor(date.secondsSinceReferenceDate / 60)); }
}  // namespace

MinuteTick::MinuteTick(const Clock& clock, bool runsTimer, QObject* parent)
    : QObject(parent), clock_(clock), runsTimer_(runsTimer), minute_(minuteOf(clock.now())) {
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
    const double intoMinute = now.secondsSinceReferenceDate - std::floor(now.secondsSinceReferenceDate / 60) * 60;
    // A little late rather than early, so the texts already read the new minute.
    return static_cast<int>(std::ceil((60 - intoMinute) * 1000)) + 50;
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
    timer_.start(millisecondsToNextMinute(clock_.now()));
}

}  // namespace tallimo
