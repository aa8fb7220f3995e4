#include "widgethost/host/WidgetReloadWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "core/platform/Logger.h"

namespace tallimo {

WidgetReloadWatcher::WidgetReloadWatcher(const std::filesystem::path& container, QObject* parent) : QObject(parent) {
    const auto reload = container / "widget-reload";
    const auto notify = container / "notify";
    std::error_code error;
    for (const auto& folder : {reload, notify}) {
        std::filesystem::create_directories(folder, error);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        Logger("WidgetHost").error("Cannot watch for widget reload requests");
        return;
    }
    constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO;
    reloadWatch_ = ::inotify_add_watch(fd_, reload.c_str(), events);
    notifyWatch_ = ::inotify_add_watch(fd_, notify.c_str(), events);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

WidgetReloadWatcher::~WidgetReloadWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

void WidgetReloadWatcher::readEvents() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) continue;
            const QString name = QString::fromUtf8(event->name);
            // Temporaries of atomic writes start with a dot; their rename is the event that counts.
            if (name.startsWith(QLatin1Char('.'))) continue;
            if (event->wd == notifyWatch_ || name == QLatin1String("all")) {
                Q_EMIT reloadRequested(QString());
            } else if (event->wd == reloadWatch_) {
                Q_EMIT reloadRequested(name);
            }
        }
    }
}

}  // namespace tallimo
