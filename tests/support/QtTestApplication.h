#pragma once
// The one widget application of a Qt test program, made on first use. Header-only, because the
// shared test support library is Qt-free.
#include <QApplication>

#include <string>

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

}  // namespace tallimo::testing
