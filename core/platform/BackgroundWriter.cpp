#include "core/platform/BackgroundWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

// The writer whose thread this is, if any.
thread_local BackgroundWriter* runningWriter = nullptr;

// How often a job that has run long is looked at again while it runs.
constexpr std::chrono::milliseconds kStallLookEvery{250};

std::string readSmallFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The calls that wait on a file system; the first argument of those in the first row is a
// descriptor.
constexpr std::array kDescriptorCalls = {
    SYS_read,  SYS_write,     SYS_pread64,    SYS_pwrite64,        SYS_readv,  SYS_writev,
    SYS_fsync, SYS_fdatasync, SYS_ftruncate,  SYS_fallocate,       SYS_fstat,  SYS_fcntl,
    SYS_close, SYS_lseek,     SYS_getdents64, SYS_sync_file_range, SYS_syncfs, SYS_fchmod};
constexpr std::array kPathCalls = {SYS_openat, SYS_open,     SYS_renameat, SYS_renameat2, SYS_rename,
                                   SYS_unlink, SYS_unlinkat, SYS_mkdir,    SYS_mkdirat,   SYS_newfstatat,
                                   SYS_stat,   SYS_lstat,    SYS_statx,    SYS_access,    SYS_faccessat,
                                   SYS_chmod,  SYS_fchmodat, SYS_link,     SYS_linkat,    SYS_sync};

}  // namespace

// What the kernel says of the writer's thread at one moment.
struct BackgroundWriter::Sample {
    std::chrono::steady_clock::time_point taken;
    bool inFileCall = false;
    long switches = -1;  // context switches so far: unchanged, the thread has not run since
    std::uint64_t job = 0;
    std::string file;
};

BackgroundWriter::StoppableWait::StoppableWait() : writer_(runningWriter) {
    if (!writer_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        if (writer_->stoppableWaits_++ == 0) writer_->waitingSince_ = std::chrono::steady_clock::now();
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::StoppableWait::~StoppableWait() {
    if (!writer_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        --writer_->stoppableWaits_;
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::BackgroundWriter() : thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundWriter::~BackgroundWriter() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    drain();
    thread_.request_stop();
    thread_.join();
}

void BackgroundWriter::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundWriter::drain() {
    if (isCurrentThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool BackgroundWriter::drainUntil(std::chrono::steady_clock::time_point deadline) {
    if (isCurrentThread()) return true;
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return jobs_.empty() && !busy_; });
}

std::size_t BackgroundWriter::queued() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (busy_ ? 1 : 0);
}

bool BackgroundWriter::inStoppableWait() const {
    std::lock_guard lock(mutex_);
    return busy_ && stoppableWaits_ > 0;
}

BackgroundWriter::QuitDrain BackgroundWriter::drainAtQuit(std::chrono::steady_clock::time_point begun,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          std::chrono::milliseconds patience) {
    QuitDrain result;
    if (isCurrentThread()) {
        result.finished = true;
        return result;
    }
    std::unique_lock lock(mutex_);
    Sample sample;
    std::uint64_t stoppedJob = 0;  // the job whose wait was asked to stop
    for (;;) {
        if (jobs_.empty() && !busy_) {
            result.finished = true;
            return result;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.left = jobs_.size() + (busy_ ? 1 : 0);
            result.reason = QuitDrain::Reason::deadline;
            return result;
        }
        if (busy_ && stoppableWaits_ > 0 && stoppedJob != jobNumber_) {
            // A wait that may never end: once it has lasted the patience, it is stopped and the jobs
            // behind it go on.
            const auto givingUp = std::max(waitingSince_, begun) + patience;
            if (now >= givingUp) {
                quit_.request_stop();
                stoppedJob = jobNumber_;
                ++result.waitsStopped;
                continue;
            }
            progress_.wait_until(lock, std::min(givingUp, deadline));
            continue;
        }
        if (!busy_) {
            progress_.wait_until(lock, deadline);
            continue;
        }
        // A job that works on, however slowly, is waited for; one held in a single file-system call
        // that has not moved for the patience waits on a disk that does not answer, and nothing
        // behind it can run.
        lock.unlock();
        const auto stall = stalledSince(sample, patience);
        lock.lock();
        if (stall && busy_ && sample.job == jobNumber_) {
            result.left = jobs_.size() + 1;
            result.reason = QuitDrain::Reason::diskNotAnswering;
            result.file = stall->file;
            return result;
        }
        progress_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kStallLookEvery));
    }
}

std::optional<BackgroundWriter::Stall> BackgroundWriter::stalledSince(Sample& since,
                                                                      std::chrono::milliseconds patience) const {
    Sample now;
    now.taken = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (!busy_) {
            since = now;
            return std::nullopt;
        }
        now.job = jobNumber_;
    }
    const std::string task = "/proc/self/task/" + std::to_string(threadId_);
    // "<number> <arguments in hex> ...", "running", or "-1 ..." when blocked outside a call.
    std::istringstream call(readSmallFile(task + "/syscall"));
    long number = -1;
    std::string firstArgument;
    call >> number >> firstArgument;
    const auto stat = readSmallFile(task + "/stat");
    const auto state = stat.rfind(") ");
    // An uninterruptible sleep is the kernel's wait on a disk, also outside a call (a page of a
    // mapped file).
    const bool uninterruptible = state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'D';
    bool onFile = std::find(kPathCalls.begin(), kPathCalls.end(), number) != kPathCalls.end();
    if (std::find(kDescriptorCalls.begin(), kDescriptorCalls.end(), number) != kDescriptorCalls.end()) {
        // Only a descriptor of a file counts: a socket or a pipe ("socket:[…]") waits on its peer.
        const long descriptor = std::strtol(firstArgument.c_str(), nullptr, 16);
        std::array<char, 4096> target{};
        const auto length =
            ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), target.data(), target.size() - 1);
        if (length > 0 && target[0] == '/') {
            now.file.assign(target.data(), static_cast<std::size_t>(length));
            onFile = true;
        }
    }
    now.inFileCall = onFile || uninterruptible;
    std::istringstream status(readSmallFile(task + "/status"));
    long switches = 0;
    bool counted = false;
    for (std::string line; std::getline(status, line);) {
        for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(field, 0) == 0) {
                switches += std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
                counted = true;
            }
        }
    }
    now.switches = counted ? switches : -1;
    // The same call of the same job, and the thread has not run since: nothing moved.
    const bool same = since.inFileCall && now.inFileCall && now.job == since.job && now.switches >= 0 &&
                      now.switches == since.switches;
    if (!same) {
        since = now;
        return std::nullopt;
    }
    if (now.taken - since.taken < patience) return std::nullopt;
    return Stall{now.file};
}

void BackgroundWriter::watchForStalls(std::chrono::milliseconds after) {
    {
        std::lock_guard lock(mutex_);
        stallAfter_ = after;
    }
    progress_.notify_all();
    if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void BackgroundWriter::watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    Sample sample;
    std::optional<std::uint64_t> reported;  // the job whose stall was reported
    while (!stop.stop_requested()) {
        if (reported && (!busy_ || jobNumber_ != *reported)) {
            reported.reset();
            lock.unlock();
            stallChanged.emit(std::nullopt);
            lock.lock();
            continue;
        }
        if (!busy_) {
            progress_.wait(lock, stop, [this] { return busy_; });
            continue;
        }
        const auto job = jobNumber_;
        // Looked at once the job has run a moment, then reported once nothing moved for stallAfter_.
        const auto lookFrom = jobStarted_ + kStallLookEvery;
        const auto ended = [this, job] { return !busy_ || jobNumber_ != job; };
        if (reported) {
            progress_.wait(lock, stop, ended);
            continue;
        }
        if (std::chrono::steady_clock::now() < lookFrom) {
            progress_.wait_until(lock, stop, lookFrom, ended);
            continue;
        }
        const auto patience = stallAfter_;
        lock.unlock();
        const auto stall = stalledSince(sample, patience);
        if (stall && sample.job == job) {
            stallChanged.emit(stall);
            lock.lock();
            reported = job;
            continue;
        }
        lock.lock();
        progress_.wait_for(lock, stop, kStallLookEvery, ended);
    }
}

std::stop_token BackgroundWriter::stopToken() {
    return runningWriter ? runningWriter->quit_.get_token() : std::stop_token();
}

BackgroundWriter& BackgroundWriter::shared() {
    static BackgroundWriter instance;
    return instance;
}

void BackgroundWriter::run(std::stop_token stop) {
    runningWriter = this;
    std::unique_lock lock(mutex_);
    threadId_ = static_cast<pid_t>(::syscall(SYS_gettid));
    for (;;) {
        wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopped, and drained before that
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        ++jobNumber_;
        jobStarted_ = std::chrono::steady_clock::now();
        lock.unlock();
        progress_.notify_all();
        try {
            job();
        } catch (const std::exception& error) {
            Logger("BackgroundWriter").error("A background write failed: {}", Public(std::string(error.what())));
        } catch (...) {
            Logger("BackgroundWriter").error("A background write failed");
        }
        job = nullptr;  // whatever it holds goes before the writer reports idle
        lock.lock();
        // A quit gives up on the job it found stuck, not on the writes behind it: they start with a
        // stop nobody has asked for.
        if (quit_.stop_requested()) quit_ = std::stop_source();
        busy_ = false;
        progress_.notify_all();
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace tallimo
