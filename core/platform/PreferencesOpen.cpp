// Opening a suite's file: made private, set up, checked whole; a damaged file is moved aside with
// its log and a fresh suite starts in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "core/platform/PreferencesImpl.h"

namespace tallimo {

namespace {

// The system's error of the latest failure of an open on this thread.
thread_local int lastSystemError = 0;

bool isDamage(int status) {
    const int primary = status & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::optional<ino_t> inodeOf(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

// "<file>.damaged-<UTC date and time>", with "-2", "-3"... when that name is taken.
std::string asideName(const std::string& file) {
    const auto seconds = static_cast<std::time_t>(SystemClock::shared().now().unixSeconds());
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const std::string base = file + ".damaged-" + stamp;
    std::string name = base;
    for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Moves the database and its -wal/-shm files aside together, so the set can still be examined.
std::optional<std::string> moveAside(const std::string& file) {
    const std::string aside = asideName(file);
    if (::rename(file.c_str(), aside.c_str()) != 0) return std::nullopt;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = file + suffix;
        const std::string to = aside + suffix;
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
    }
    return aside;
}

}  // namespace

PreferencesProblem& preferences_detail::lastOpenProblem() {
    thread_local PreferencesProblem problem;
    return problem;
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::open(const std::string& file, KeyFilter ignored,
                                                         KeyFilter onDemand) {
    // The one place that reads the file on any thread (see markGuiThread).
    const preferences_detail::OpeningFile opening;
    int failure = SQLITE_OK;
    auto& problem = preferences_detail::lastOpenProblem();
    problem = PreferencesProblem{file, std::nullopt, std::nullopt};
    const auto before = inodeOf(file);
    std::unique_ptr<Impl> failed;
    const auto why = [&] {
        return lastSystemError != 0 ? std::string(std::strerror(lastSystemError))
                                    : std::string(sqlite3_errstr(failure));
    };
    if (auto suite = openOnce(file, failure, failed, ignored, onDemand)) return suite;
    if (!isDamage(failure)) {
        problem.failure = why();
        return nullptr;
    }
    // A damaged file would turn off every later save: keep it for inspection and start afresh.
    // When the inode changed, another process has already done so.
    // The failed connection stays open until the files are aside: closing it would make SQLite
    // fold its log into the damaged file or delete it.
    if (before && inodeOf(file) == before) {
        const auto aside = moveAside(file);
        failed.reset();
        if (!aside) {
            preferences_detail::preferencesLog().error(
                "The preferences database {} is damaged and could not be moved aside",
                Public(std::filesystem::path(file).filename().string()));
            problem.failure = why();
            return nullptr;
        }
        problem.damagedCopy = *aside;
        preferences_detail::preferencesLog().error(
            "The preferences database {} was damaged; kept it as {} and started a fresh one",
            Public(std::filesystem::path(file).filename().string()),
            Public(std::filesystem::path(*aside).filename().string()));
    }
    failed.reset();
    auto fresh = openOnce(file, failure, failed, ignored, onDemand);
    if (!fresh) problem.failure = why();
    return fresh;
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::openOnce(const std::string& file, int& failure,
                                                             std::unique_ptr<Impl>& failed, KeyFilter ignored,
                                                             KeyFilter onDemand) {
    failure = SQLITE_OK;
    lastSystemError = 0;
    // Created up front so the file (and SQLite's -wal/-shm files, which copy its mode) is private.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        lastSystemError = errno;
        failure = SQLITE_CANTOPEN;
        return nullptr;
    }
    ::close(fd);

    auto impl = std::make_unique<Impl>();
    impl->file = file;
    auto& connection = impl->connection;
    if (const int status = connection.open(file); status != SQLITE_OK) {
        failure = status;
        return nullptr;
    }
    if (!connection.setUp()) {
        failure = connection.lastFailure();
        failed = std::move(impl);
        return nullptr;
    }
    if (const int status = connection.checkIntegrity(); status != SQLITE_OK) {
        failure = status;
        failed = std::move(impl);
        return nullptr;
    }
    impl->ignored = std::move(ignored);
    impl->onDemand = std::move(onDemand);
    if (!connection.prepare(connection.ensureStamps())) {
        failure = connection.errorCode();
        return nullptr;
    }
    // The version and the counter first: a commit of the other program after them makes the
    // watcher load what it wrote.
    impl->loadedVersion = connection.dataVersion();
    if (connection.stamped()) impl->loadedStamp = std::max<std::int64_t>(0, connection.stamp());
    std::vector<std::string> onDemandKeys;
    auto rows = connection.readAll(impl->ignored, impl->onDemand, &onDemandKeys);
    if (!rows) {
        failure = connection.errorCode();
        return nullptr;
    }
    impl->stored.values = std::move(*rows);
    for (auto& key : onDemandKeys) impl->stored.onDemand.emplace(std::move(key), std::make_shared<const int>(0));
    connection.releaseLargeCaches();
    auto suite = std::shared_ptr<PreferencesSuite>(new PreferencesSuite(std::move(impl)));
    suite->watchForOtherWriters();
    return suite;
}

}  // namespace tallimo
