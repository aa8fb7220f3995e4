#include "core/platform/WidgetCenter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long long> requestCounter{0};

// Names become file names, so anything that is not one plain path component is refused.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.front() != '.';
}

// Rewrites <container>/<folder>/<name> atomically with content that differs from every earlier
// request, so a watcher sees a rename onto the name each time. Temporary files start with "." and
// end with ".tmp" (AtomicFile) so watchers can skip them. Every failure is silent: a lost reload request only
// delays a widget until its next scheduled refresh.
void touchRequest(const char* folder, const std::string& name) {
    if (!isPlainFileName(name)) return;
    const auto container = Container::appGroupFolder();
    if (!container) return;
    const fs::path directory = *container / folder;
    if (!Container::createFolders(directory, 0700)) return;

    const unsigned long long sequence = ++requestCounter;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    char content[96];
    const int length = std::snprintf(content, sizeof content, "%lld %ld %llu\n", static_cast<long long>(nanoseconds),
                                     static_cast<long>(::getpid()), sequence);
    try {
        AtomicFile::write(directory / name, std::string_view(content, static_cast<std::size_t>(std::max(length, 0))),
                          0600);
    } catch (const std::system_error&) {
    }
}

}  // namespace

void WidgetCenter::reloadTimelines(const std::string& kind) { touchRequest("widget-reload", kind); }

void WidgetCenter::reloadAllTimelines() { touchRequest("widget-reload", "all"); }

void WidgetCenter::postNotification(const std::string& name) { touchRequest("notify", name); }

}  // namespace tallimo
