#include "core/platform/Tasks.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/QuitLimit.h"

namespace tallimo {

struct WorkerThreads::Entry {
    std::stop_source stop;
    bool finished = false;  // guarded by the registry's mutex
};

void WorkerThreads::Handle::requestStop() const {
    if (entry_) entry_->stop.request_stop();
}

void WorkerThreads::Handle::wait() const {
    if (!entry_) return;
    auto& registry = shared();
    std::unique_lock lock(registry.mutex_);
    registry.ended_.wait(lock, [&] { return entry_->finished; });
}

bool WorkerThreads::Handle::finished() const {
    if (!entry_) return true;
    std::lock_guard lock(shared().mutex_);
    return entry_->finished;
}

namespace {

// The malloc arenas the whole process may use, the main thread's among them.
constexpr int kPoolMallocArenas = 2;

}  // namespace

WorkerThreads& WorkerThreads::shared() {
    // Never destroyed: a thread still stuck when the process ends must not find it gone.
    static auto* registry = [] {
        // Before the pool's first thread: glibc would otherwise give each of the 16 threads an
        // arena of its own, and what a large one-off job (a profile's decode, a sync) freed in
        // one stays in that arena for good. A few shared arenas are reused by the next job.
        limitMallocArenas(kPoolMallocArenas);
        return new WorkerThreads;
    }();
    return *registry;
}

WorkerThreads::Handle WorkerThreads::start(std::function<void(std::stop_token)> body) {
    auto entry = std::make_shared<Entry>();
    std::unique_lock lock(mutex_);
    if (pid_ != ::getpid()) {
        // A forked child has none of its parent's threads, nor a use for its parent's jobs.
        pid_ = ::getpid();
        threads_ = 0;
        idle_ = 0;
        queue_.clear();
        running_.clear();
    }
    running_.insert(entry);
    queue_.emplace_back(entry, std::move(body));
    if (queue_.size() > idle_ && threads_ < kPoolSize) {
        try {
            std::thread([this] { serve(); }).detach();
            ++threads_;
        } catch (...) {
            // With threads in the pool the job waits for one of them; without, it cannot run.
            if (threads_ == 0) {
                queue_.pop_back();
                running_.erase(entry);
                throw;
            }
        }
    }
    lock.unlock();
    queuedWork_.notify_one();
    return Handle(std::move(entry));
}

void WorkerThreads::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queuedWork_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        auto [entry, body] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            body(entry->stop.get_token());
        } catch (const std::exception& error) {
            Logger("WorkerThreads").error("A worker job failed: {}", Public(std::string(error.what())));
        } catch (...) {
            Logger("WorkerThreads").error("A worker job failed");
        }
        body = nullptr;  // what the job holds goes before it counts as ended
        finish(entry);
        entry.reset();
        lock.lock();
    }
}

void WorkerThreads::finish(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        entry->finished = true;
        running_.erase(entry);
    }
    ended_.notify_all();
}

void WorkerThreads::requestStopAll() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : running_) entry->stop.request_stop();
}

bool WorkerThreads::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return running_.empty(); });
}

std::size_t WorkerThreads::running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

std::size_t WorkerThreads::poolThreads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

namespace {

std::mutex atQuitMutex;
std::vector<const std::function<void()>*>& atQuitWork() {
    static auto* work = new std::vector<const std::function<void()>*>;  // never destroyed: owners may outlive main()
    return *work;
}

}  // namespace

AtQuit::AtQuit(std::function<void()> work) : work_(std::move(work)) {
    std::lock_guard lock(atQuitMutex);
    atQuitWork().push_back(&work_);
}

AtQuit::~AtQuit() {
    std::lock_guard lock(atQuitMutex);
    std::erase(atQuitWork(), &work_);
}

bool finishWorkersAtQuit(std::chrono::milliseconds limit) {
    const auto begun = std::chrono::steady_clock::now();
    const auto deadline = begun + limit;
    // What owners held back goes to the writer first, so the drain below stores it.
    std::vector<const std::function<void()>*> held;
    {
        std::lock_guard lock(atQuitMutex);
        held = atQuitWork();
    }
    for (const auto* work : held) {
        try {
            (*work)();
        } catch (const std::exception& error) {
            Logger("WorkerThreads").error("Work held back for the quit failed: {}", Public(std::string(error.what())));
        }
    }
    // What the disk refused so far is tried once more: it may have room again.
    PreferencesSuite::retryOwedEverywhere();
    auto& threads = WorkerThreads::shared();
    // Lookups and other jobs are asked to stop first: none of them is worth keeping the user waiting.
    threads.requestStopAll();
    // Queued writes are the user's data: each reaches the disk until the limit. Only a wait that
    // made no progress for the patience is given up (and the writes behind it go on), or a disk that
    // does not answer at all, which nothing behind it can pass.
    auto& writer = BackgroundWriter::shared();
    const auto drain = writer.drainAtQuit(begun, deadline, kQuitPatience);
    const auto owed = PreferencesSuite::owedEverywhere();
    const auto& log = Logger("WorkerThreads");
    // Each cause once, with the writes it held: the keyring, another program's lock on a named
    // file, another program's write to our data.
    std::vector<std::pair<std::string, int>> causes;
    for (const auto& wait : drain.stopped) {
        const auto text = BackgroundWriter::describe(wait);
        const auto found =
            std::find_if(causes.begin(), causes.end(), [&](const auto& each) { return each.first == text; });
        if (found == causes.end()) {
            causes.emplace_back(text, 1);
        } else {
            ++found->second;
        }
    }
    for (const auto& [cause, writes] : causes)
        log.error("Quitting gave up on {} writes waiting for {}", Public(writes), Public(cause));
    if (!drain.finished) {
        switch (drain.reason) {
            case BackgroundWriter::QuitDrain::Reason::diskNotAnswering:
                log.error("Quitting without {} queued writes: the disk holding {} does not answer", Public(drain.left),
                          Public(drain.file.empty() ? std::string("Tallimo's data") : drain.file));
                break;
            case BackgroundWriter::QuitDrain::Reason::waitNotEnded:
                log.error("Quitting without {} queued writes: {} did not let go when asked", Public(drain.left),
                          Public(drain.wait ? BackgroundWriter::describe(*drain.wait) : std::string("a wait")));
                break;
            case BackgroundWriter::QuitDrain::Reason::none:
            case BackgroundWriter::QuitDrain::Reason::deadline:
                log.error("Quitting without {} queued writes: the disk did not take them within the quit's limit",
                          Public(drain.left));
                break;
        }
    }
    if (owed)
        log.error("Quitting without {} changes the disk refused: {}", Public(owed->changes),
                  Public(owed->failure.detail));
    const bool ended = threads.waitUntil(deadline);
    if (!ended) log.error("Quitting with jobs still running: {}", Public(threads.running()));
    return drain.finished && ended;
}

namespace {

// The threads behind Task: kept, once started, for the next child job, up to a few idle ones.
class SpareThreads {
public:
    static SpareThreads& shared() {
        static auto* threads = new SpareThreads;  // never destroyed: its threads may outlive main()
        return *threads;
    }

    void run(std::function<void()> work) {
        std::unique_lock lock(mutex_);
        if (pid_ != ::getpid()) {
            pid_ = ::getpid();
            idle_ = 0;
            queue_.clear();
        }
        if (queue_.size() < idle_) {
            queue_.push_back(std::move(work));
            lock.unlock();
            queued_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this, work = std::move(work)]() mutable {
            work();
            work = nullptr;
            serve();
        }).detach();
    }

private:
    static constexpr std::size_t kKeptIdle = 8;

    void serve() {
        std::unique_lock lock(mutex_);
        while (idle_ < kKeptIdle) {
            ++idle_;
            queued_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    int pid_ = 0;
};

}  // namespace

void runOnSpareThread(std::function<void()> work) { SpareThreads::shared().run(std::move(work)); }

void runConcurrently(const std::vector<std::function<void(std::stop_token)>>& jobs, std::stop_token parent) {
    if (jobs.empty()) return;

    std::stop_source children;
    std::stop_callback forward(parent, [&children] { children.request_stop(); });

    std::mutex mutex;
    std::exception_ptr first;
    auto record = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!first) first = std::move(error);
    };

    {
        std::vector<std::jthread> threads;
        threads.reserve(jobs.size());
        try {
            for (const auto& job : jobs) {
                threads.emplace_back([&job, &record, token = children.get_token()] {
                    try {
                        job(token);
                    } catch (...) {
                        record(std::current_exception());
                    }
                });
            }
        } catch (...) {
            // A thread could not start: stop the ones that did, join them, and report the failure.
            children.request_stop();
            record(std::current_exception());
        }
        // Leaving this scope joins every child before `children` and `record` go away.
    }

    if (first) std::rethrow_exception(first);
}

}  // namespace tallimo
