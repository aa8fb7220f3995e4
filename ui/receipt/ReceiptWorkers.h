#pragma once
// The receipt's background work (the picture, the sounds' loading, a saved image's encoding) runs on
// a pool of its own. The app waits for it a bounded time as it quits (finishAtQuit): a worker still
// painting while Qt's fonts and platform are torn down would crash the exit, so one stuck past the
// limit makes the app end without tearing anything down.
#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <functional>
#include <utility>

namespace tallimo::ReceiptWorkers {

void run(std::function<void()> work);

/// Lowers the calling thread below the GUI thread's priority, with every thread it starts from
/// then on: on a machine of few cores the picture's painting would otherwise take the CPU the window
/// needs to answer. The pool's jobs run so.
void yieldToWindow();

/// Runs `work` on the pool and hands what it returns to `then` on the GUI thread, on a later turn of
/// the event loop and only while `owner` lives. The worker never touches `owner`; what `work`
/// returns is released on the GUI thread.
template <class Work, class Then>
void run(QObject* owner, Work work, Then then) {
    run([owner = QPointer<QObject>(owner), work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        // The application is gone only at exit, and then nobody waits any more.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, then = std::move(then), result = std::move(result)]() mutable {
                if (owner) then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

/// At quit, while the application still exists: starts no job from here on and waits, until
/// `deadline` at most, for all to end. True when none runs any more.
bool finishAtQuit(std::chrono::steady_clock::time_point deadline);

/// Blocks until every started job has ended, for tests that must know a worker is done.
void waitForDoneForTesting();

}  // namespace tallimo::ReceiptWorkers
