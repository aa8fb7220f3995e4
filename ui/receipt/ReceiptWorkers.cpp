#include "ui/receipt/ReceiptWorkers.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tallimo::ReceiptWorkers {

namespace {

// Made on first use, after Qt's own globals, so it is gone (and waited for) before them. The app
// waits for it at quit with a limit (finishAtQuit); by then nothing runs and this wait is empty.
QThreadPool& pool() {
    static QThreadPool workers;
    static const bool expires = [] {
        // The work is rare: a thread ends with its task, and with it what OpenGL kept for it.
        workers.setExpiryTimeout(0);
        return true;
    }();
    (void)expires;
    return workers;
}

std::atomic<bool> closed{false};

// Nice 5: a third of the GUI thread's share of a core when both want one, without starving the
// paper on a machine busy with other programs.
constexpr int kBelowWindow = 5;

struct OwnThread {
    QPointer<QThread> thread;
    std::function<void()> stop;
};
// GUI thread only.
std::vector<OwnThread>& ownThreads() {
    static std::vector<OwnThread> threads;
    return threads;
}

}  // namespace

void run(std::function<void()> work) {
    if (closed) return;
    pool().start([work = std::move(work)] {
        yieldToWindow();
        work();
    });
}

void yieldToWindow() {
    // Linux keeps a nice value per thread; threads made later start with their maker's.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBelowWindow);
}

void runThread(std::function<void()> work, std::function<void()> stop) {
    if (closed) return;
    // A thread still running at exit is left alone, never destroyed under it.
    QThread* thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    ownThreads().push_back({thread, std::move(stop)});
    thread->start();
}

bool finishAtQuit(std::chrono::steady_clock::time_point deadline) {
    closed = true;
    for (auto& own : ownThreads()) {
        if (own.thread && own.stop) own.stop();
    }
    // A saved picture still being encoded is the user's: what was started may end, not be dropped.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool ended =
        pool().waitForDone(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000)));
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const QDeadlineTimer until(std::max<qint64>(rest.count(), 0));
    for (auto& own : ownThreads()) {
        if (own.thread && !own.thread->wait(until)) ended = false;
    }
    return ended;
}

void waitForDoneForTesting() { pool().waitForDone(); }

}  // namespace tallimo::ReceiptWorkers
