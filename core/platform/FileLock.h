#pragma once
// An exclusive advisory lock on a file, shared between processes (flock) and, first, between the
// threads of this process (one mutex per path), so two threads never deadlock on one file.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tallimo {

class FileLock {
public:
    /// Opens `path` (O_RDWR|O_CREAT|O_CLOEXEC, mode 0600) and waits for the exclusive lock.
    /// Throws CancelledError when `stop` is requested while waiting; on a BackgroundWriter's thread,
    /// a lock taken without a stop of its own ends so when a quit gives up on the wait (the wait is
    /// a StoppableWait there). When the file cannot be
    /// opened or locked, the lock is "not held" (see held()) and the caller decides.
    FileLock(const std::filesystem::path& path, std::stop_token stop = {});
    /// Releases the lock and closes the file; the file itself stays.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// True when the cross-process lock is held.
    bool held() const;
    /// The errno of the failed open or flock when the lock is not held; 0 when it is held.
    int errorNumber() const;

    /// Threads of this process waiting right now for a lock that a thread of this process or another
    /// process holds. Tests wait for a waiter with it instead of sleeping.
    static int waiting();

    /// The name of the program (its command, as the kernel lists it) that holds a lock on `path`,
    /// from the kernel's list of locks; nothing when none of another process is listed or it cannot
    /// be read. Reads /proc only: it never waits on a disk.
    static std::optional<std::string> holderName(const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tallimo
