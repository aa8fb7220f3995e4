#pragma once
// The blocking jobs of one main-thread object. Each job runs on its own worker thread with a stop
// token; its result comes back through the main queue, and is dropped when the owner has gone by
// then. Destroying the set stops every job and joins it, so a job never outlives what it reaches.
// Declare it last among the owner's members.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/platform/MainQueue.h"

namespace tallimo {

class WorkerJobs {
public:
    explicit WorkerJobs(MainQueue& queue) : queue_(queue) {}
    ~WorkerJobs() { stopAll(); }
    WorkerJobs(const WorkerJobs&) = delete;
    WorkerJobs& operator=(const WorkerJobs&) = delete;

    using JobID = std::uint64_t;

    /// Posts to the main queue from any thread (a job's progress), dropping the work when the set
    /// has been stopped or destroyed by the time it runs. Made on the main thread by poster().
    class Poster {
    public:
        void post(std::function<void()> work) const {
            queue_->post([alive = alive_, work = std::move(work)] {
                if (alive.lock()) work();
            });
        }

    private:
        friend class WorkerJobs;
        Poster(MainQueue& queue, std::weak_ptr<int> alive) : queue_(&queue), alive_(std::move(alive)) {}
        MainQueue* queue_;
        std::weak_ptr<int> alive_;
    };

    /// Runs `job(stop)` on a worker thread, then `done(result)` on the main queue. `job` must catch
    /// what it throws (its result says how it ended). Call on the main thread. The number it returns
    /// names the job for requestStop().
    template <class Job, class Done>
    JobID run(Job job, Done done) {
        using Result = std::invoke_result_t<Job&, std::stop_token>;
        const JobID id = ++nextId_;
        auto finish = [this, alive = std::weak_ptr<int>(alive_), id, done = std::move(done)](Result result) mutable {
            if (!alive.lock()) return;
            // The worker has posted its last act; joining it here is short.
            threads_.erase(id);
            done(std::move(result));
        };
        threads_.emplace(id, std::jthread([job = std::move(job), finish = std::move(finish),
                                           &queue = queue_](std::stop_token stop) mutable {
                             auto result = job(stop);
                             queue.post([finish = std::move(finish), result = std::move(result)]() mutable {
                                 finish(std::move(result));
                             });
                         }));
        return id;
    }

    /// Asks one job to stop without waiting for it; its result still comes back. Nothing for a job
    /// whose result has been delivered.
    void requestStop(JobID id) {
        if (const auto found = threads_.find(id); found != threads_.end()) found->second.request_stop();
    }

    /// What a job uses to post to the main queue while it runs; call on the main thread.
    Poster poster() const { return Poster(queue_, alive_); }

    /// Runs `work` later on the main queue, unless this set (and so its owner) has gone by then.
    /// Call on the main thread; jobs use a poster().
    void post(std::function<void()> work) {
        queue_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
            if (alive.lock()) work();
        });
    }

    /// A function that posts `work` like post() does; for callbacks handed to other objects.
    std::function<void()> guarded(std::function<void()> work) {
        return [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
            if (alive.lock()) work();
        };
    }

    /// Jobs whose result has not been delivered yet.
    std::size_t running() const { return threads_.size(); }

    /// Stops every job, waits for it and drops every result not yet delivered.
    void stopAll() {
        alive_.reset();
        for (auto& [id, thread] : threads_) thread.request_stop();
        threads_.clear();  // joins
        alive_ = std::make_shared<int>(0);
    }

private:
    MainQueue& queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<JobID, std::jthread> threads_;
    JobID nextId_ = 0;
};

}  // namespace tallimo
