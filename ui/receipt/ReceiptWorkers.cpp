#include "ui/receipt/ReceiptWorkers.h"

#include <QPointer>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace tallimo::ReceiptWorkers {

namespace {

// Made on first use, after Qt's own globals, so it is gone (and waited for) before them. The app
// waits for it at quit with a limit (finishAtQuit); by then nothing runs and this wait is empty.
QThreadPool& pool() {
    static QThreadPool workers;
    static const bool expires = [] {
        // The work is rare: a thread ends with its task.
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

bool finishAtQuit(std::chrono::steady_clock::time_point deadline) {
    closed = true;
    // A saved picture still being encoded is the user's: what was started may end, not be dropped.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return pool().waitForDone(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000)));
}

void waitForDoneForTesting() { pool().waitForDone(); }

}  // namespace tallimo::ReceiptWorkers
