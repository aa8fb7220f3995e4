#pragma once
// The one clock tick that every countdown and every "updated … ago" text follows: `tick` fires once
// each time the injected clock has entered a new minute (within about half a minute, when it rides
// on another wake-up), so all such texts change together and no view runs a timer of its own.
#include <QObject>
#include <QTimer>

#include <memory>

#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"

namespace tallimo {

class MinuteTick : public QObject {
    Q_OBJECT
public:
    /// With `runsTimer` false nothing happens until poll() is called (tests drive it by hand).
    /// With a main queue that can wait, the tick waits there, on the clock that counts time asleep
    /// (after a suspend the texts turn at once), and may come up to kLeewaySeconds late to share
    /// the wake-up of another wait; otherwise on a Qt timer.
    explicit MinuteTick(const Clock& clock, bool runsTimer = true, MainQueue* queue = nullptr,
                        QObject* parent = nullptr);

    Date now() const { return clock_.now(); }
    const Clock& clock() const { return clock_; }
    /// Emits `tick` when the clock has entered another minute since the last tick (or since construction).
    void poll();
    /// Seconds from `now` to a little after the next minute boundary (on one: the next one).
    static double secondsToNextMinute(Date now);
    /// The same, in whole milliseconds for a Qt timer.
    static int millisecondsToNextMinute(Date now);
    /// A little over the refresh loop's 30-second tick, so an idle app wakes for both together.
    static constexpr double kLeewaySeconds = 31;

Q_SIGNALS:
    void tick(double now);

private:
    void schedule();
    const Clock& clock_;
    MainQueue* queue_;
    std::unique_ptr<MainQueueWait> wait_;
    QTimer timer_;
    bool runsTimer_;
    long long minute_;
};

}  // namespace tallimo
