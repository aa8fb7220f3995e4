#pragma once
// For the benchmarks that put the real app's data on a small disk and fill it while the app runs:
// filling the disk, emptying a preferences file's write-ahead log first (so that a store after it
// needs new room rather than the log's old pages), and waiting for the app to settle.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/support/RealAppSandbox.h"

namespace tallimo::bench {

/// Fills the file system of `file` to its last byte with it; whether nothing is left free.
inline bool fillFileSystem(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(1 << 20, 'x');
    for (std::size_t size = block.size(); size >= 1; size /= 2) {
        while (::write(fd, block.data(), size) > 0) {
        }
    }
    ::close(fd);
    std::error_code error;
    return std::filesystem::space(file.parent_path(), error).available == 0 && !error;
}

/// Moves the tail of the write-ahead log of the SQLite file `file` into the file and empties it, as
/// the last connection's close does: a store after it needs new room on the disk.
inline bool emptyWriteAheadLog(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    bool emptied = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        emptied = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return emptied;
}

/// Waits until `pid` (a child of this process) has been quiet (under 5 % of a core) for
/// `quietSeconds` in a row; false at the deadline or when it ended.
inline bool waitQuiet(pid_t pid, double quietSeconds, std::chrono::steady_clock::time_point deadline) {
    using Steady = std::chrono::steady_clock;
    const auto running = [pid] {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    };
    double last = processCpuSeconds(pid);
    auto quietSince = Steady::now();
    while (Steady::now() < deadline && running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const double now = processCpuSeconds(pid);
        if (now - last > 0.0125) quietSince = Steady::now();
        last = now;
        if (std::chrono::duration<double>(Steady::now() - quietSince).count() >= quietSeconds) return true;
    }
    return false;
}

}  // namespace tallimo::bench
