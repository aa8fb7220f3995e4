#pragma once
// The receipt's background work (the surface check, the picture, the texture's levels) runs on a pool
// of its own. The pool is waited for as the application quits, and when the process ends: a worker
// still painting while Qt's fonts and platform are torn down would crash the exit.
#include <QCoreApplication>
#include <QPointer>

#include <functional>
#include <utility>

namespace tallimo::ReceiptWorkers {

void run(std::function<void()> work);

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

/// Blocks until every started job has ended, for tests that must know a worker is done.
void waitForDoneForTesting();

}  // namespace tallimo::ReceiptWorkers
