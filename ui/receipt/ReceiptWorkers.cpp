#include "ui/receipt/ReceiptWorkers.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace tallimo::ReceiptWorkers {

namespace {

// Made on first use, after Qt's own globals, so it is gone (and waited for) before them.
QThreadPool& pool() {
    static QThreadPool workers;
    static const bool waitsAtQuit = [] {
        // The work is rare: a thread ends with its task, and with it what OpenGL kept for it.
        workers.setExpiryTimeout(0);
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, &workers, [] { workers.waitForDone(); });
        }
        return true;
    }();
    (void)waitsAtQuit;
    return workers;
}

}  // namespace

void run(std::function<void()> work) { pool().start(std::move(work)); }

void waitForDoneForTesting() { pool().waitForDone(); }

}  // namespace tallimo::ReceiptWorkers
