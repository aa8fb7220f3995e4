#pragma once
// The one widget application of a Qt test program, made on first use. Header-only, because the
// shared test support library is Qt-free.
#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/HangGuard.h"
#include "tests/support/QtPrinters.h"

namespace tallimo::testing {

inline void ensureQtApplication(const char* programName) {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    // Never destroyed: tearing Qt down among the other static objects at exit crashes.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

inline constexpr int kHangGuardMs = static_cast<int>(kHangGuardSeconds * 1000);

/// Turns the event loop until `done` holds; false when `timeoutMs` passed first. The hang guard,
/// the bound unless a test that watches for nothing happening names a short one, fails the test
/// when it runs out.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = kHangGuardMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            if (timeoutMs >= kHangGuardMs)
                ADD_FAILURE() << "hang guard: turned the event loop " << timeoutMs / 1000
                              << " s for an event that never came";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tallimo::testing
