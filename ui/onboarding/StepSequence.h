#pragma once
// A short timed sequence of steps on the GUI thread: each step waits its delay after the one before,
// then runs. Starting again (or cancelling) drops whatever was pending, so a step of a replaced run
// never lands. Tests step through it with runNextStep() instead of waiting.
// A delay runs on Qt's animation clock, as the steps' own motion does: a test that holds that clock
// holds the steps too, however long a loaded machine takes to show the view.
#include <QObject>
#include <QPauseAnimation>
#include <QTimer>

#include <functional>
#include <vector>

namespace tallimo {

class StepSequence final : public QObject {
    Q_OBJECT
public:
    struct Step {
        double delaySeconds = 0;
        std::function<void()> action;
    };

    explicit StepSequence(QObject* parent = nullptr);

    /// Replaces any running sequence with `steps` and starts waiting for the first.
    void start(std::vector<Step> steps);
    void cancel();
    bool isRunning() const { return next_ < steps_.size(); }
    /// Runs the pending step now (no-op when none), then waits for the following one.
    void runNextStep();
    /// Runs every pending step now, in order.
    void finish();

private:
    void scheduleNext();
    void stopWaiting();

    QPauseAnimation pause_;
    QTimer soon_;  // a step without delay: next turn of the event loop, not inside start()
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    unsigned generation_ = 0;
};

}  // namespace tallimo
