/*
 * Turns files written into two folders into reload requests, by two routes with the same naming
 * rules: readEvents reports what inotify sees while the watch exists, and requestsSince lists what
 * the folders already hold. The descriptor made by open goes either to close or to one watcher,
 * whose socket notifier calls readEvents when there is something to read.
 */
#include "widgethost/host/WidgetReloadWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "core/platform/Container.h"
#include "core/platform/Logger.h"

namespace tallimo {

WidgetReloadWatcher::Watch WidgetReloadWatcher::open(const std::filesystem::path& container) {
    const auto reload = container / "widget-reload";
    const auto notify = container / "notify";
    std::error_code error;
    for (const auto& folder : {reload, notify}) {
        Container::createFolders(folder, 0700);
        // Sets the mode on a folder that already existed too; a refusal lands in the error code
        // and does not stop the watch.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    Watch watch;
    // Non-blocking because readEvents reads until nothing is left: its last read would otherwise
    // hang the GUI thread.
    watch.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        Logger("WidgetHost").error("Cannot watch for widget reload requests");
        return watch;
    }
    // Reports a file once its writer has closed it or it is renamed into place, not at its
    // creation.
    constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO;
    watch.reloadWatch = ::inotify_add_watch(watch.fd, reload.c_str(), events);
    watch.notifyWatch = ::inotify_add_watch(watch.fd, notify.c_str(), events);
    return watch;
}

void WidgetReloadWatcher::close(Watch& watch) {
    if (watch.fd >= 0) ::close(watch.fd);
    watch = Watch{};
}

std::vector<QString> WidgetReloadWatcher::requestsSince(const std::filesystem::path& container, std::int64_t since) {
    std::vector<QString> kinds;
    for (const bool reloads : {true, false}) {
        std::error_code error;
        for (const auto& file :
             std::filesystem::directory_iterator(container / (reloads ? "widget-reload" : "notify"), error)) {
            const std::string name = file.path().filename().string();
            if (name.starts_with('.')) continue;
            struct stat status {};
            if (::stat(file.path().c_str(), &status) != 0) continue;
            // Whole seconds and the rest joined in nanoseconds: 12 s and 500 ns give 12000000500.
            // A file written exactly at `since` is kept.
            const std::int64_t written = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
            if (written < since) continue;
            kinds.push_back(reloads && name != "all" ? QString::fromStdString(name) : QString());
        }
    }
    return kinds;
}

WidgetReloadWatcher::WidgetReloadWatcher(Watch watch, QObject* parent) : QObject(parent), watch_(watch) {
    // Without a descriptor the watcher stays idle: it has no notifier and never signals.
    if (watch_.fd < 0) return;
    notifier_ = new QSocketNotifier(watch_.fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

WidgetReloadWatcher::~WidgetReloadWatcher() {
    delete notifier_;  // before its descriptor closes
    close(watch_);
}

void WidgetReloadWatcher::readEvents() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(watch_.fd, buffer, sizeof buffer);
        if (length <= 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in length, as `len` counts the name with its padding. Stepping on before
            // the checks below lets them skip an event without reading it again.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) continue;
            const QString name = QString::fromUtf8(event->name);
            // Temporaries of atomic writes start with a dot; their rename is the event that counts.
            if (name.startsWith(QLatin1Char('.'))) continue;
            // The folder is tested first, so a notice under whatever name reloads every widget.
            if (event->wd == watch_.notifyWatch || name == QLatin1String("all")) {
                Q_EMIT reloadRequested(QString());
            } else if (event->wd == watch_.reloadWatch) {
                Q_EMIT reloadRequested(name);
            }
        }
    }
}

}  // namespace tallimo
