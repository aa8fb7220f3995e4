// What another program (or another object on the same file) stores: a thread per suite watches the
// file's folder and loads again what was committed since the last load, announcing each key whose
// value changed for readers.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/platform/PreferencesEncoding.h"
#include "core/platform/PreferencesImpl.h"

namespace tallimo {

namespace {

// Rows a reload decoded, in this process: what another connection's commit cost (tests watch it).
std::atomic<std::uint64_t> rowsReloaded{0};

}  // namespace

std::uint64_t PreferencesSuite::rowsReloadedForTesting() { return rowsReloaded.load(); }

bool PreferencesSuite::Impl::lentAs(const std::string& key, const PreferenceValue& row) const {
    const auto source = stored.lent.find(key);
    if (source == stored.lent.end()) return false;
    const auto bytes = preferences_detail::encodedValue(*source->second);
    return bytes && *bytes == row;
}

void PreferencesSuite::Impl::noteOwnCommit() {
    if (!connection.stamped() || connection.dataVersion() != loadedVersion) return;
    if (const auto stamp = connection.stamp(); stamp >= 0) loadedStamp = stamp;
}

void PreferencesSuite::watchForOtherWriters() {
    using preferences_detail::preferencesLog;
    const std::filesystem::path path(impl_->file);
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int watchFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int watchError = watchFd < 0 ? errno : 0;
    if (watchFd >= 0 &&
        ::inotify_add_watch(watchFd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
        watchError = errno;
        ::close(watchFd);
        watchFd = -1;
    }
    // Without events (the user's inotify instances used up), the thread looks now and then.
    if (watchFd < 0) {
        preferencesLog().error("Watching the preferences folder failed: {}; looking now and then instead",
                               Public(std::strerror(watchError)));
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        preferencesLog().error("Watching the preferences folder failed: {}", Public(std::strerror(errno)));
        if (watchFd >= 0) ::close(watchFd);
        return;
    }
    auto watch = std::make_shared<preferences_detail::SuiteWatch>();
    watch->suite = this;
    watch->owner = weak_from_this();
    watch->stop = stop;
    impl_->watch = watch;
    // Detached: nothing ever waits for it, not even when a hung disk holds it inside SQLite.
    std::thread([watch, watchFd, name = path.filename().string()] {
        alignas(inotify_event) char buffer[4096];
        pollfd fds[2] = {{watch->stop, POLLIN, 0}, {watchFd, POLLIN, 0}};
        const nfds_t watched = watchFd >= 0 ? 2 : 1;
        // A commit writes the log before it updates the log's index, which no event announces:
        // after events, one more look once the folder has been quiet for a moment.
        constexpr int kSettleMilliseconds = 250;
        // Without events, a look now and then: a read of the file's version, a reload only when it moved.
        constexpr int kLookEveryMilliseconds = 30000;
        bool settling = false;
        for (;;) {
            const int ready = ::poll(fds, watched,
                                     watchFd < 0 ? kLookEveryMilliseconds
                                     : settling  ? kSettleMilliseconds
                                                 : -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready < 0) continue;
            if (fds[0].revents) break;
            bool ours = ready == 0;  // the quiet moment after events, or the time to look
            settling = false;
            while (watchFd >= 0) {
                const auto got = ::read(watchFd, buffer, sizeof buffer);
                if (got <= 0) break;
                for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && std::string_view(event->name).starts_with(name)) {
                        ours = true;
                        settling = true;
                    }
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (!ours) continue;
            std::optional<std::vector<std::string>> changedKeys;
            {
                std::lock_guard lock(watch->mutex);
                if (!watch->suite) break;
                changedKeys = watch->suite->reloadIfChanged();
            }
            // The writer held the connection: another look once it is likely done.
            if (!changedKeys) settling = true;
            if (!changedKeys || changedKeys->empty()) continue;
            // Announced unlocked: a listener may let the suite go.
            const auto suite = watch->owner.lock();
            if (!suite) break;
            for (const auto& key : *changedKeys) suite->changed.emit(key);
        }
        std::lock_guard lock(watch->mutex);
        if (watchFd >= 0) ::close(watchFd);
        ::close(watch->stop);
        watch->stop = -1;
    }).detach();
}

std::optional<std::vector<std::string>> PreferencesSuite::reloadIfChanged() {
    std::vector<std::string> changedKeys;
    {
        // Never behind the writer, which may wait for the database lock for seconds.
        std::unique_lock lock(impl_->mutex, std::try_to_lock);
        if (!lock) return std::nullopt;
        auto& connection = impl_->connection;
        auto& stored = impl_->stored;
        const auto version = connection.dataVersion();
        // Nothing committed since the last load (another program only read the file): nothing to do,
        // and nothing to look at again.
        if (version < 0 || version == impl_->loadedVersion) return changedKeys;
        std::uint64_t rowsRead = 0;
        auto changes = connection.stamped()
                           ? connection.changesSince(impl_->loadedStamp, impl_->ignored, impl_->onDemand, rowsRead)
                           : std::nullopt;
        rowsReloaded += rowsRead;
        if (changes && changes->stamp >= impl_->loadedStamp) {
            // Only the rows written since the last load: a commit costs what it changed.
            impl_->loadedVersion = version;
            impl_->loadedStamp = changes->stamp;
            std::erase_if(changes->written, [&](const auto& row) { return impl_->lentAs(row.first, *row.second); });
            std::lock_guard storedLock(stored.mutex);
            for (auto& [key, value] : changes->written) {
                const bool wasLent = stored.lent.erase(key) > 0;
                auto& kept = stored.values[key];
                if (wasLent || !kept || !(*kept == *value)) changedKeys.push_back(key);
                kept = std::move(value);
            }
            // A value read on demand is not read to see whether it changed: written is changed.
            for (const auto& key : changes->writtenOnDemand) {
                stored.keep(key, {nullptr, nullptr, true});
                changedKeys.push_back(key);
            }
            for (const auto& key : changes->removed) {
                if (stored.values.erase(key) + stored.lent.erase(key) + stored.onDemand.erase(key) > 0)
                    changedKeys.push_back(key);
            }
        } else {
            // A file without stamps (or one replaced meanwhile): read whole.
            std::vector<std::string> onDemandKeys;
            auto rows = connection.readAll(impl_->ignored, impl_->onDemand, &onDemandKeys);
            if (rows) rowsReloaded += rows->size();
            connection.releaseLargeCaches();
            if (!rows) return changedKeys;
            impl_->loadedVersion = version;
            if (connection.stamped()) impl_->loadedStamp = std::max<std::int64_t>(0, connection.stamp());
            std::map<std::string, preferences_detail::StoredCopy::Source> stillLent;
            for (const auto& [key, source] : stored.lent) {
                const auto row = rows->find(key);
                if (row == rows->end() || !impl_->lentAs(key, *row->second)) continue;
                stillLent.emplace(key, source);
                rows->erase(row);
            }
            std::lock_guard storedLock(stored.mutex);
            for (const auto& [key, value] : *rows) {
                const auto found = stored.values.find(key);
                if (found == stored.values.end() || !(*found->second == *value)) changedKeys.push_back(key);
            }
            for (const auto& [key, value] : stored.values) {
                if (!rows->contains(key)) changedKeys.push_back(key);
            }
            // Values read on demand: each may have changed (each is announced and stands anew).
            std::map<std::string, std::shared_ptr<const void>> onDemand;
            for (auto& key : onDemandKeys) {
                changedKeys.push_back(key);
                onDemand.emplace(std::move(key), std::make_shared<const int>(0));
            }
            for (const auto& [key, source] : stored.lent) {
                if (!stillLent.contains(key) && !rows->contains(key) && !onDemand.contains(key))
                    changedKeys.push_back(key);
            }
            for (const auto& [key, identity] : stored.onDemand) {
                if (!onDemand.contains(key)) changedKeys.push_back(key);
            }
            stored.values = std::move(*rows);
            stored.lent = std::move(stillLent);
            stored.onDemand = std::move(onDemand);
        }
        connection.releaseLargeCaches();
    }
    // A key this object has published shows the published value still: nothing changed for readers.
    std::erase_if(changedKeys, [&](const std::string& key) { return impl_->queue->publishes(key); });
    return changedKeys;
}

}  // namespace tallimo
