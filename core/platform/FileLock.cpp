#include "core/platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/Error.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

// How long a waiter sleeps between tries of a non-blocking flock; short, so the wait ends soon after
// the other process lets go, and a stop request is seen at once through the condition variable.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::atomic<int> waitingThreads{0};

// Counts its thread as waiting from the first time it has to wait until it stops waiting.
class Waiting {
public:
    Waiting() = default;
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        if (counted_) --waitingThreads;
    }
    void begin() {
        if (!counted_) ++waitingThreads;
        counted_ = true;
    }

private:
    bool counted_ = false;
};

// One in-process lock per canonical path, so the threads of this process queue up here and never
// contend for the flock among themselves.
class PathLocks {
public:
    static PathLocks& shared() {
        static PathLocks* locks = new PathLocks;  // never destroyed: locks may outlive static teardown
        return *locks;
    }

    // Waits until `key` is free and takes it; throws CancelledError when `stop` is requested first.
    void acquire(const std::string& key, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        Entry& entry = entries_[key];
        ++entry.users;
        Waiting waiting;
        std::optional<BackgroundWriter::StoppableWait> stoppable;  // a quit may give up on this wait
        if (entry.taken) {
            waiting.begin();
            stoppable.emplace(BackgroundWriter::Wait{BackgroundWriter::Wait::Kind::fileLock, key});
        }
        const bool free = released_.wait(lock, stop, [&entry] { return !entry.taken; });
        if (!free) {
            release(lock, key, false);
            throw CancelledError();
        }
        entry.taken = true;
    }

    void release(const std::string& key) {
        std::unique_lock lock(mutex_);
        release(lock, key, true);
    }

private:
    struct Entry {
        bool taken = false;
        int users = 0;  // holder and waiters; the entry goes when nobody needs it
    };

    void release(std::unique_lock<std::mutex>&, const std::string& key, bool wasTaken) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        if (wasTaken) it->second.taken = false;
        if (--it->second.users == 0) entries_.erase(it);
        released_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any released_;
    std::map<std::string, Entry> entries_;
};

// The key under which threads meet: the canonical path when it can be resolved (the file may not
// exist yet, so only its folder needs to), else the absolute, normalised path.
std::string canonicalKey(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = fs::absolute(path, error).lexically_normal();
        if (error) resolved = path.lexically_normal();
    }
    return resolved.string();
}

}  // namespace

struct FileLock::State {
    std::string key;
    int fd = -1;
    bool held = false;
    int errorNumber = 0;
};

FileLock::FileLock(const fs::path& path, std::stop_token stop) : state_(std::make_unique<State>()) {
    // On the writer, a wait with no stop of its own ends when a quit gives up on it.
    if (!stop.stop_possible()) stop = BackgroundWriter::stopToken();
    throwIfStopRequested(stop);
    state_->key = canonicalKey(path);
    PathLocks::shared().acquire(state_->key, stop);

    // From here on the in-process lock is ours; give it back on every way out but success.
    try {
        state_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (state_->fd < 0) {
            state_->errorNumber = errno;
            return;  // not held; the in-process lock still serialises this process's threads
        }
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        Waiting waiting;
        std::optional<BackgroundWriter::StoppableWait> stoppable;
        for (;;) {
            if (::flock(state_->fd, LOCK_EX | LOCK_NB) == 0) {
                state_->held = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                state_->errorNumber = errno;
                ::close(state_->fd);
                state_->fd = -1;
                return;
            }
            waiting.begin();
            // Named by its path: what the user is told holds the write, and what the log says.
            if (!stoppable)
                stoppable.emplace(BackgroundWriter::Wait{BackgroundWriter::Wait::Kind::fileLock, path.string()});
            wake.wait_for(lock, stop, kPollInterval, [] { return false; });
            throwIfStopRequested(stop);
        }
    } catch (...) {
        if (state_->fd >= 0) ::close(state_->fd);
        PathLocks::shared().release(state_->key);
        throw;
    }
}

FileLock::~FileLock() {
    if (state_->held) ::flock(state_->fd, LOCK_UN);
    if (state_->fd >= 0) ::close(state_->fd);
    PathLocks::shared().release(state_->key);
}

bool FileLock::held() const { return state_->held; }

int FileLock::errorNumber() const { return state_->errorNumber; }

int FileLock::waiting() { return waitingThreads; }

std::optional<std::string> FileLock::holderName(const fs::path& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4321 fd:01:1048577 0 EOF"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> device) || pid <= 0 || pid == ::getpid()) continue;
        unsigned long major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%lx:%lx:%llu", &major, &minor, &inode) != 3) continue;
        if (inode != file.st_ino || major != ::major(file.st_dev) || minor != ::minor(file.st_dev)) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) return name;
    }
    return std::nullopt;
}

}  // namespace tallimo
