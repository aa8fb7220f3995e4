#include "core/platform/BackgroundWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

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

struct BackgroundWriter::Job {
    std::function<void()> work;
    UserChanges::Carried carried;
    std::shared_ptr<Line::State> line;
};

struct BackgroundWriter::Line::State {
    // A job of the line is set aside: the later ones wait behind it, on its thread, in order.
    bool aside = false;
    std::deque<Job> backlog;
};

// One job as it runs on a thread of the writer. Guarded by the writer's mutex.
struct BackgroundWriter::Running {
    std::uint64_t number = 0;
    std::chrono::steady_clock::time_point started;
    pid_t thread = 0;
    int waits = 0;  // StoppableWaits open
    std::chrono::steady_clock::time_point waitingSince;
    Wait wait;  // what the outermost of them waits for
    // Requested when a quit gives up on the job's wait; every wait of the job after that ends at once.
    std::stop_source stop;
    bool stopped = false;
    bool aside = false;
    UserChanges::Carried carried;
    std::shared_ptr<Line::State> line;
};

thread_local BackgroundWriter::Running* BackgroundWriter::runningJob_ = nullptr;

BackgroundWriter::Line::Line() : state_(std::make_shared<State>()) {}

BackgroundWriter::StoppableWait::StoppableWait() : StoppableWait(Wait{}) {}

BackgroundWriter::StoppableWait::StoppableWait(Wait wait) : writer_(runningWriter), job_(runningJob_) {
    if (!writer_ || !job_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        if (job_->waits++ == 0) {
            job_->waitingSince = std::chrono::steady_clock::now();
            job_->wait = std::move(wait);
        }
        // Once the quit's patience has run out, a wait is stopped as it begins.
        if (writer_->quitPatienceEnds_ && std::chrono::steady_clock::now() >= *writer_->quitPatienceEnds_)
            writer_->stopForQuit(*job_);
        ++writer_->progressCount_;
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::StoppableWait::~StoppableWait() {
    if (!writer_ || !job_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        --job_->waits;
        ++writer_->progressCount_;
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::BackgroundWriter() {
    threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

BackgroundWriter::~BackgroundWriter() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    drain();
    for (auto& thread : threads_) thread.request_stop();
    for (auto& thread : threads_) thread.join();
}

void BackgroundWriter::post(std::function<void()> job) {
    enqueue(Job{std::move(job), UserChanges::current(), nullptr});
}

void BackgroundWriter::post(std::function<void()> job, const Line& line) {
    enqueue(Job{std::move(job), UserChanges::current(), line.state_});
}

void BackgroundWriter::post(std::function<void()> job, const Line& line, UserChanges::Carried carried) {
    enqueue(Job{std::move(job), std::move(carried), line.state_});
}

void BackgroundWriter::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (job.line && job.line->aside) {
            job.line->backlog.push_back(std::move(job));
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool BackgroundWriter::isCurrentThread() const { return runningWriter == this; }

bool BackgroundWriter::idleLocked() const { return jobs_.empty() && !current_ && aside_.empty(); }

std::size_t BackgroundWriter::queuedLocked() const {
    std::size_t count = jobs_.size() + (current_ ? 1 : 0) + aside_.size();
    for (const auto& running : aside_) count += running->line ? running->line->backlog.size() : 0;
    return count;
}

void BackgroundWriter::drain() {
    if (isCurrentThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return idleLocked(); });
}

bool BackgroundWriter::drainUntil(std::chrono::steady_clock::time_point deadline) {
    if (isCurrentThread()) return true;
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return idleLocked(); });
}

std::size_t BackgroundWriter::queued() const {
    std::lock_guard lock(mutex_);
    return queuedLocked();
}

std::optional<BackgroundWriter::Wait> BackgroundWriter::stoppableWait() const {
    std::lock_guard lock(mutex_);
    const Running* longest = nullptr;
    const auto consider = [&](const Running* running) {
        if (running && running->waits > 0 && (!longest || running->waitingSince < longest->waitingSince))
            longest = running;
    };
    consider(current_.get());
    for (const auto& running : aside_) consider(running.get());
    if (!longest) return std::nullopt;
    return longest->wait;
}

UserChanges::Carried BackgroundWriter::carriedByWaits() const {
    std::lock_guard lock(mutex_);
    UserChanges::Carried carried;
    if (current_ && current_->waits > 0) UserChanges::merge(carried, current_->carried);
    for (const auto& running : aside_) {
        UserChanges::merge(carried, running->carried);
        if (!running->line) continue;
        for (const auto& job : running->line->backlog) UserChanges::merge(carried, job.carried);
    }
    return carried;
}

void BackgroundWriter::stopForQuit(Running& running) {
    if (running.stopped || running.waits == 0) return;
    running.stopped = true;
    running.stop.request_stop();
    stoppedAtQuit_.push_back(running.wait);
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
    // The patience is the quit's, not each wait's: counted from the quit's start, and once it has
    // run out every wait still waiting, and every one met later, is stopped at once.
    const auto patienceEnds = begun + patience;
    quitPatienceEnds_ = patienceEnds;
    stoppedAtQuit_.clear();
    Sample sample;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= patienceEnds) {
            if (current_) stopForQuit(*current_);
            for (const auto& running : aside_) stopForQuit(*running);
        }
        if (idleLocked()) {
            result.finished = true;
            break;
        }
        const Running* waiting = nullptr;
        if (current_ && current_->waits > 0) waiting = current_.get();
        for (const auto& running : aside_) {
            if (!waiting && running->waits > 0) waiting = running.get();
        }
        if (now >= deadline) {
            result.left = queuedLocked();
            if (waiting) {
                result.reason = QuitDrain::Reason::waitNotEnded;
                result.wait = waiting->wait;
            } else {
                result.reason = QuitDrain::Reason::deadline;
            }
            break;
        }
        const auto seen = progressCount_;
        const auto changed = [this, seen] { return progressCount_ != seen; };
        if (waiting && now < patienceEnds) {
            progress_.wait_until(lock, std::min(patienceEnds, deadline), changed);
            continue;
        }
        if (!current_ || current_->waits > 0) {
            // Set-aside jobs, or a stopped wait that has yet to end: waited for until the deadline.
            progress_.wait_until(lock, deadline, changed);
            continue;
        }
        // A job that works on, however slowly, is waited for; one held in a single file-system call
        // that has not moved for the patience waits on a disk that does not answer, and nothing
        // behind it can run.
        lock.unlock();
        const auto stall = stalledSince(sample, patience);
        lock.lock();
        if (stall && current_ && sample.job == current_->number) {
            result.left = queuedLocked();
            result.reason = QuitDrain::Reason::diskNotAnswering;
            result.file = stall->file;
            break;
        }
        progress_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kStallLookEvery), changed);
    }
    result.stopped = std::move(stoppedAtQuit_);
    result.waitsStopped = static_cast<int>(result.stopped.size());
    stoppedAtQuit_.clear();
    quitPatienceEnds_.reset();
    return result;
}

std::optional<BackgroundWriter::Stall> BackgroundWriter::stalledSince(Sample& since,
                                                                      std::chrono::milliseconds patience) const {
    Sample now;
    now.taken = std::chrono::steady_clock::now();
    pid_t thread = 0;
    {
        std::lock_guard lock(mutex_);
        if (!current_) {
            since = now;
            return std::nullopt;
        }
        now.job = current_->number;
        thread = current_->thread;
    }
    const std::string task = "/proc/self/task/" + std::to_string(thread);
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
        ++progressCount_;
    }
    progress_.notify_all();
    startWatching();
}

void BackgroundWriter::setAsideWaitsAfter(std::chrono::milliseconds after) {
    {
        std::lock_guard lock(mutex_);
        asideAfter_ = after;
        ++progressCount_;
    }
    progress_.notify_all();
    startWatching();
}

void BackgroundWriter::startWatching() {
    std::lock_guard lock(mutex_);
    if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void BackgroundWriter::watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    Sample sample;
    std::optional<std::uint64_t> reported;  // the job whose stall was reported
    std::optional<Wait> reportedWait;       // the long wait reported
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        auto wakeAt = std::chrono::steady_clock::time_point::max();
        if (asideAfter_ > std::chrono::milliseconds(0)) {
            // A job of a Line that has waited long is set aside, unless a quit is deciding about it.
            if (current_ && current_->line && current_->waits > 0 && !quitPatienceEnds_ &&
                now - current_->waitingSince >= asideAfter_)
                setAside();
            const Running* longest = nullptr;
            const auto consider = [&](const Running* running) {
                if (!running || running->waits == 0) return;
                if (now - running->waitingSince < asideAfter_) {
                    wakeAt = std::min(wakeAt, running->waitingSince + asideAfter_);
                } else if (!longest || running->waitingSince < longest->waitingSince) {
                    longest = running;
                }
            };
            consider(current_.get());
            for (const auto& running : aside_) consider(running.get());
            const auto wait = longest ? std::optional<Wait>(longest->wait) : std::nullopt;
            if (wait != reportedWait) {
                reportedWait = wait;
                lock.unlock();
                waitChanged.emit(wait);
                lock.lock();
                continue;
            }
        }
        if (stallAfter_ > std::chrono::milliseconds(0)) {
            if (reported && (!current_ || current_->number != *reported)) {
                reported.reset();
                lock.unlock();
                stallChanged.emit(std::nullopt);
                lock.lock();
                continue;
            }
            if (current_ && !reported) {
                // Looked at once the job has run a moment, then reported once nothing moved for
                // stallAfter_.
                const auto lookFrom = current_->started + kStallLookEvery;
                if (now < lookFrom) {
                    wakeAt = std::min(wakeAt, lookFrom);
                } else {
                    const auto job = current_->number;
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
                    wakeAt = std::min(wakeAt, std::chrono::steady_clock::now() + kStallLookEvery);
                }
            }
        }
        const auto seen = progressCount_;
        const auto changed = [this, seen] { return progressCount_ != seen; };
        if (wakeAt == std::chrono::steady_clock::time_point::max()) {
            progress_.wait(lock, stop, changed);
        } else {
            progress_.wait_until(lock, stop, wakeAt, changed);
        }
    }
}

void BackgroundWriter::setAside() {
    // Joined now: the threads set aside before that have ended.
    for (const auto id : ended_) {
        const auto found = std::find_if(threads_.begin(), threads_.end(),
                                        [id](const std::jthread& thread) { return thread.get_id() == id; });
        if (found == threads_.end()) continue;
        found->join();
        threads_.erase(found);
    }
    ended_.clear();
    try {
        // The queue goes on on a thread of its own; it takes the lock once this returns.
        threads_.emplace_back([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error& error) {
        Logger("BackgroundWriter").error("A wait could not be set aside: {}", Public(std::string(error.what())));
        return;
    }
    auto running = std::move(current_);
    running->aside = true;
    auto& line = *running->line;
    line.aside = true;
    // The jobs of its Line wait behind it, in their order.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->line == running->line) {
            line.backlog.push_back(std::move(*it));
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    aside_.push_back(std::move(running));
    ++progressCount_;
    progress_.notify_all();
    wake_.notify_all();
    Logger("BackgroundWriter")
        .notice("A write waiting long for {} was set aside; the writes behind it go on",
                Public(describe(aside_.back()->wait)));
}

std::string BackgroundWriter::describe(const Wait& wait) {
    switch (wait.kind) {
        case Wait::Kind::keyring:
            return "the keyring";
        case Wait::Kind::fileLock:
            return "another program's lock on " + (wait.file.empty() ? std::string("a file") : wait.file);
        case Wait::Kind::database:
            break;
    }
    return "another program's write to Tallimo's data";
}

std::stop_token BackgroundWriter::stopToken() {
    return runningJob_ ? runningJob_->stop.get_token() : std::stop_token();
}

BackgroundWriter& BackgroundWriter::shared() {
    static BackgroundWriter instance;
    return instance;
}

void BackgroundWriter::execute(Job& job, Running& running) {
    runningJob_ = &running;
    {
        const UserChanges::Carrying carrying(job.carried);
        try {
            job.work();
        } catch (const std::exception& error) {
            Logger("BackgroundWriter").error("A background write failed: {}", Public(std::string(error.what())));
        } catch (...) {
            Logger("BackgroundWriter").error("A background write failed");
        }
        job.work = nullptr;  // whatever it holds goes before the writer reports idle
    }
    runningJob_ = nullptr;
    job.carried.clear();
}

void BackgroundWriter::run(std::stop_token stop) {
    runningWriter = this;
    const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopped, and drained before that
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        auto running = std::make_shared<Running>();
        running->number = ++jobNumber_;
        running->started = std::chrono::steady_clock::now();
        running->thread = thread;
        running->carried = job.carried;
        running->line = job.line;
        current_ = running;
        ++progressCount_;
        lock.unlock();
        progress_.notify_all();
        execute(job, *running);
        lock.lock();
        if (running->aside) {
            // Set aside meanwhile: another thread runs the queue now, and this one serves the Line.
            return serveAside(lock, std::move(running));
        }
        current_.reset();
        running.reset();
        ++progressCount_;
        progress_.notify_all();
        if (idleLocked()) idle_.notify_all();
    }
}

void BackgroundWriter::serveAside(std::unique_lock<std::mutex>& lock, std::shared_ptr<Running> running) {
    const auto line = running->line;
    const auto thread = running->thread;
    for (;;) {
        std::erase(aside_, running);
        running.reset();
        if (line->backlog.empty()) break;
        auto job = std::move(line->backlog.front());
        line->backlog.pop_front();
        running = std::make_shared<Running>();
        running->number = ++jobNumber_;
        running->started = std::chrono::steady_clock::now();
        running->thread = thread;
        running->carried = job.carried;
        running->line = line;
        running->aside = true;
        aside_.push_back(running);
        ++progressCount_;
        lock.unlock();
        progress_.notify_all();
        execute(job, *running);
        lock.lock();
    }
    line->aside = false;
    ended_.push_back(std::this_thread::get_id());
    ++progressCount_;
    progress_.notify_all();
    if (idleLocked()) idle_.notify_all();
}

}  // namespace tallimo
