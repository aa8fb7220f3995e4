#pragma once
// Ends Qt's D-Bus thread before the program exits. Qt stops that thread only while static objects
// are destroyed at exit, right before LeakSanitizer looks for leaks; on a busy machine the thread
// is then still on its way out, the checker cannot stop it to read its memory, and the thread's own
// data (still held only there) is reported as leaked. Ended here, while the program is otherwise
// done, the thread is gone well before the check. Header-only, because the shared test support
// library is Qt-free.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/HangGuard.h"

namespace tallimo::testing {

/// The ids of the threads Qt runs D-Bus on (Qt names each thread after its class, cut to 15 letters).
inline QStringList qtBusThreadIds() {
    QStringList ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(id + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QDBusConnection") ids << id;
    }
    return ids;
}

/// Stops Qt's D-Bus thread, if it runs, and returns once the thread has left the process. Nothing
/// may use Qt's D-Bus afterwards. The thread is found through a connection to the session bus (its
/// bus object lives there); without a session bus it is left to stop at exit as before.
inline void endQtBusThread() {
    const QStringList ids = qtBusThreadIds();
    if (ids.isEmpty()) return;
    QDBusConnectionInterface* busObject = QDBusConnection::sessionBus().interface();
    QThread* thread = busObject ? busObject->thread() : nullptr;
    if (!thread || thread == QThread::currentThread() ||
        (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread()))
        return;
    thread->quit();
    if (!thread->wait(QDeadlineTimer(std::chrono::milliseconds(kHangGuard).count()))) {
        std::fprintf(stderr, "hang guard: Qt's D-Bus thread had not ended a minute after it was asked to\n");
        return;
    }
    // wait() returns when the thread's function ends, before its thread-local data is released.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto stillThere = [&ids] {
        for (const QString& id : ids)
            if (QFile::exists(QStringLiteral("/proc/self/task/") + id)) return true;
        return false;
    };
    while (stillThere() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace tallimo::testing
