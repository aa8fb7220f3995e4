#include "core/platform/Tasks.h"

#include <mutex>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Logger.h"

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

WorkerThreads& WorkerThreads::shared() {
    // Never destroyed: a thread still stuck when the process ends must not find it gone.
    static auto* registry = new WorkerThreads;
    return *registry;
}

WorkerThreads::Handle WorkerThreads::start(std::function<void(std::stop_token)> body) {
    auto entry = std::make_shared<Entry>();
    {
        std::lock_guard lock(mutex_);
        running_.insert(entry);
    }
    try {
        std::thread([this, entry, body = std::move(body)]() mutable {
            try {
                body(entry->stop.get_token());
            } catch (const std::exception& error) {
                Logger("WorkerThreads").error("A worker job failed: {}", Public(std::string(error.what())));
            } catch (...) {
                Logger("WorkerThreads").error("A worker job failed");
            }
            body = nullptr;  // what the job holds goes before its thread counts as ended
            finish(entry);
        }).detach();
    } catch (...) {
        finish(entry);
        throw;
    }
    return Handle(std::move(entry));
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

bool finishWorkersAtQuit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Queued writes are the user's data: they get the time first, and are not asked to stop.
    const bool written = BackgroundWriter::shared().drainUntil(deadline);
    auto& threads = WorkerThreads::shared();
    threads.requestStopAll();
    const bool ended = threads.waitUntil(deadline);
    if (!written || !ended) {
        Logger("WorkerThreads")
            .error("Quitting with work still running: writes {}, jobs {}", Public(written ? "done" : "pending"),
                   Public(threads.running()));
    }
    return written && ended;
}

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
