#include "platform/WidgetCenter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/Container.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long long> requestCounter{0};

// Names become file names, so anything that is not one plain path component is refused.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.front() != '.';
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Rewrites <container>/<folder>/<name> atomically with content that differs from every earlier
// request, so a watcher sees a rename onto the name each time. Temporary files start with "." and
// end with ".tmp" so watchers can skip them. Every failure is silent: a lost reload request only
// delays a widget until its next scheduled refresh.
void touchRequest(const char* folder, const std::string& name) {
    if (!isPlainFileName(name)) return;
    const auto container = Container::appGroupFolder();
    if (!container) return;
    const fs::path directory = *container / folder;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return;

    const unsigned long long sequence = ++requestCounter;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    char content[96];
    const int length = std::snprintf(content, sizeof content, "%lld %ld %llu\n", static_cast<long long>(nanoseconds),
                                     static_cast<long>(::getpid()), sequence);
    const fs::path target = directory / name;
    const fs::path temporary =
        directory / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(sequence) + ".tmp");

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = length > 0 && writeAll(fd, std::string_view(content, static_cast<std::size_t>(length))) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // Make the rename itself durable.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
}

}  // namespace

void WidgetCenter::reloadTimelines(const std::string& kind) { touchRequest("widget-reload", kind); }

void WidgetCenter::reloadAllTimelines() { touchRequest("widget-reload", "all"); }

void WidgetCenter::postNotification(const std::string& name) { touchRequest("notify", name); }

}  // namespace tallimo
