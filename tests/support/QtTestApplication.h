#pragma once
// The one widget application of a Qt test program, made on first use. Header-only, because the
// shared test support library is Qt-free.
#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>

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

/// Turns the event loop until `done` holds; false when `timeoutMs` passed first.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tallimo::testing
