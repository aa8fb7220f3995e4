#pragma once
// The blocking jobs of one main-thread object. Each job runs on a thread of the WorkerThreads pool
// (counted there) with a stop token; its result comes back through the main queue, and is dropped
// when the owner has gone by then. Destroying the set stops every job; what happens next is the
// owner's choice (Ending):
//   join    waits for every job, so a job may reach the owner's members. For owners that live as
//           long as the application and go at quit, after finishWorkersAtQuit() has stopped their
//           jobs.
//   detach  waits for nothing: the job finishes on its own thread, and its result and posts are
//           dropped there, untouched by the main queue. For owners destroyed while the application
//           runs (views, dialogs), whose jobs may sit in a keyring or D-Bus call. Such a job must own
//           what it uses (values, shared pointers, objects that live as long as the application);
//           the owner's `this` belongs only in the `done` callback, which runs on the main thread.
// Declare the set last among the owner's members.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform/MainQueue.h"
#include "core/platform/Tasks.h"

namespace tallimo {

class WorkerJobs {
    // The way from the workers to the main queue, closed when the set stops: a worker posts only
    // while it is open, under its lock, so nothing reaches the queue (or the owner) after that.
    class Channel {
    public:
        explicit Channel(MainQueue& queue) : queue_(&queue) {}
        void post(std::function<void()> work) {
            std::lock_guard lock(mutex_);
            if (queue_) queue_->post(std::move(work));
        }
        bool isOpen() const {
            std::lock_guard lock(mutex_);
            return queue_ != nullptr;
        }
        void close() {
            std::lock_guard lock(mutex_);
            queue_ = nullptr;
        }

    private:
        mutable std::mutex mutex_;
        MainQueue* queue_;
    };

public:
    enum class Ending { join, detach };

    explicit WorkerJobs(MainQueue& queue, Ending ending = Ending::join) : queue_(queue), ending_(ending) {}
    ~WorkerJobs() { stopAll(); }
    WorkerJobs(const WorkerJobs&) = delete;
    WorkerJobs& operator=(const WorkerJobs&) = delete;

    using JobID = std::uint64_t;

    /// Posts to the main queue from any thread (a job's progress), dropping the work when the set
    /// has been stopped or destroyed by then. Made on the main thread by poster().
    class Poster {
    public:
        void post(std::function<void()> work) const {
            channel_->post([channel = channel_, work = std::move(work)] {
                if (channel->isOpen()) work();
            });
        }

    private:
        friend class WorkerJobs;
        explicit Poster(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
        std::shared_ptr<Channel> channel_;
    };

    /// Runs `job(stop)` on a worker thread, then `done(result)` on the main queue. `job` must catch
    /// what it throws (its result says how it ended). Call on the main thread. The number it returns
    /// names the job for requestStop().
    template <class Job, class Done>
    JobID run(Job job, Done done) {
        using Result = std::invoke_result_t<Job&, std::stop_token>;
        const JobID id = ++nextId_;
        // `done` stays with the set, on the main thread; the worker holds only its job and the channel.
        auto callback = std::make_shared<std::function<void(Result)>>(std::move(done));
        auto thread = WorkerThreads::shared().start(
            [job = std::move(job), channel = channel_, owner = this, id](std::stop_token stop) mutable {
                auto result = job(stop);
                channel->post([channel, owner, id, result = std::move(result)]() mutable {
                    if (channel->isOpen()) owner->deliver<Result>(id, std::move(result));
                });
            });
        jobs_.emplace(id, Entry{std::move(thread), std::move(callback)});
        return id;
    }

    /// Asks one job to stop without waiting for it; its result still comes back. Nothing for a job
    /// whose result has been delivered.
    void requestStop(JobID id) {
        if (const auto found = jobs_.find(id); found != jobs_.end()) found->second.thread.requestStop();
    }

    /// What a job uses to post to the main queue while it runs; call on the main thread.
    Poster poster() const { return Poster(channel_); }

    /// Runs `work` later on the main queue, unless this set (and so its owner) has stopped by then.
    /// Call on the main thread; jobs use a poster().
    void post(std::function<void()> work) { poster().post(std::move(work)); }

    /// A function that runs `work` while this set has not stopped; for callbacks handed to other
    /// objects, called on the main thread.
    std::function<void()> guarded(std::function<void()> work) {
        return [channel = channel_, work = std::move(work)] {
            if (channel->isOpen()) work();
        };
    }

    /// Jobs whose result has not been delivered yet.
    std::size_t running() const { return jobs_.size(); }

    /// Stops every job and drops every result and post not yet delivered; waits for the jobs only
    /// when the set joins. The set takes new jobs afterwards.
    void stopAll() {
        channel_->close();
        for (auto& [id, entry] : jobs_) entry.thread.requestStop();
        if (ending_ == Ending::join) {
            for (auto& [id, entry] : jobs_) entry.thread.wait();
            for (const auto& thread : delivered_) thread.wait();
        }
        jobs_.clear();
        delivered_.clear();
        channel_ = std::make_shared<Channel>(queue_);
    }

private:
    struct Entry {
        WorkerThreads::Handle thread;
        std::shared_ptr<void> done;  // a std::function<void(Result)>
    };

    template <class Result>
    void deliver(JobID id, Result result) {
        const auto found = jobs_.find(id);
        if (found == jobs_.end()) return;
        const auto done = std::static_pointer_cast<std::function<void(Result)>>(std::move(found->second.done));
        // A joining set still waits for the rest of the thread (its job's captures going).
        if (ending_ == Ending::join) {
            std::erase_if(delivered_, [](const WorkerThreads::Handle& thread) { return thread.finished(); });
            delivered_.push_back(std::move(found->second.thread));
        }
        jobs_.erase(found);
        (*done)(std::move(result));
    }

    MainQueue& queue_;
    Ending ending_;
    std::shared_ptr<Channel> channel_ = std::make_shared<Channel>(queue_);
    std::map<JobID, Entry> jobs_;
    std::vector<WorkerThreads::Handle> delivered_;
    JobID nextId_ = 0;
};

}  // namespace tallimo
