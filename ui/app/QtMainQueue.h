#pragma once
// The application's main queue: work posted from any thread runs in the Qt event loop of the
// thread that made the queue (the GUI thread).
#include <QObject>

#include <functional>
#include <memory>

#include "core/platform/MainQueue.h"

namespace tallimo {

class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    /// Queues `work` for the event loop; work still queued when the queue goes away is dropped.
    void post(std::function<void()> work) override;
    /// Waits on the queue's one timer of the system's boot clock, watched by the event loop itself,
    /// and runs `work` there when due. From any other thread than the queue's, returns null (the
    /// caller waits itself). A wait with leeway runs with whichever wait wakes the loop within it.
    std::unique_ptr<MainQueueWait> postAfter(double seconds, std::function<void()> work, double leeway = 0) override;

    class Waits;

private:
    // Queued calls die with their context object, so nothing runs after the queue is gone.
    QObject context_;
    std::shared_ptr<Waits> waits_;
};

}  // namespace tallimo
