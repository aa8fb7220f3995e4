#pragma once
// The one clock tick that every countdown and every "updated … ago" text follows: `tick` fires once
// each time the injected clock enters a new minute, so all such texts change together and no view
// runs a timer of its own.
#include <QObject>
#include <QTimer>

#include "platform/Clock.h"

namespace tallimo {

class MinuteTick : public QObject {
    Q_OBJECT
public:
    /// With `runsTimer` false nothing happens until poll() is called (tests drive it by hand).
    explicit MinuteTick(const Clock& clock, bool runsTimer = true, QObject* parent = nullptr);

    Date now() const { return clock_.now(); }
    const Clock& clock() const { return clock_; }
    /// Emits `tick` when the clock has entered another minute since the last tick (or since construction).
    void poll();
    /// Milliseconds from `now` to a little after the next minute boundary.
    static int millisecondsToNextMinute(Date now);

Q_SIGNALS:
    void tick(double now);

private:
    void schedule();
    const Clock& clock_;
    QTimer timer_;
    bool runsTimer_;
    long long minute_;
};

}  // namespace tallimo
