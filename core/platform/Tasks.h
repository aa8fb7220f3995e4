#pragma once
// Structured concurrency on worker threads: children are always joined, and cancellation travels
// through std::stop_token. The threads of jobs whose owner does not join them (WorkerJobs) are
// counted in WorkerThreads, so that quitting can stop them and wait for them a bounded time.
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallimo {

/// Runs every job on its own thread with a token that stops when `parent` stops, waits for all of
/// them, and rethrows the first exception (the others are dropped). Jobs are expected to watch the token.
void runConcurrently(const std::vector<std::function<void(std::stop_token)>>& jobs, std::stop_token parent = {});

/// Every worker thread of the process that its owner may leave running: a job of a view that sits in
/// a keyring or D-Bus call when the view goes. Each thread owns what its job uses; this registry
/// (one per process, never destroyed, so a thread that outlives everything still finds it) knows
/// which threads run, stops them all and waits for them with a limit when the application quits.
class WorkerThreads {
    struct Entry;

public:
    /// One thread started here.
    class Handle {
    public:
        void requestStop() const;
        /// Waits until the thread has ended, its job and everything the job held gone.
        void wait() const;
        bool finished() const;

    private:
        friend class WorkerThreads;
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    static WorkerThreads& shared();

    /// Runs `body` on a new thread with a stop token of its own. `body` should catch what it throws
    /// (what escapes is logged). Throws std::system_error when no thread can start.
    Handle start(std::function<void(std::stop_token)> body);
    /// Asks every running thread to stop.
    void requestStopAll();
    /// Waits until no thread runs or `deadline` has passed; true when none runs.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    std::size_t running() const;

private:
    WorkerThreads() = default;
    void finish(const std::shared_ptr<Entry>& entry);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::set<std::shared_ptr<Entry>> running_;
};

/// At quit, before the application's objects go: lets the background writer run what is queued
/// (keyring and preference writes), then stops every WorkerThreads thread and waits for them, all
/// within `limit`. True when nothing runs any more; false when something is still stuck (say, in a
/// keyring waiting for its unlock prompt): the caller should then end the process without tearing
/// down what those threads may still reach.
bool finishWorkersAtQuit(std::chrono::milliseconds limit);

/// A job started on a worker thread whose result is taken once with get(). Destroying it requests
/// stop and joins, so use it only on worker threads (its jobs may reach the caller's locals).
template <class T>
class Task {
public:
    /// An empty task (valid() is false).
    Task() = default;

    /// Starts `job` on a new thread. `job` takes a std::stop_token (or nothing) and returns T.
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Task>) explicit Task(F&& job) {
        std::promise<T> promise;
        result_ = promise.get_future();
        thread_ =
            std::jthread([job = std::forward<F>(job), promise = std::move(promise)](std::stop_token stop) mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        call(job, stop);
                        promise.set_value();
                    } else {
                        promise.set_value(call(job, stop));
                    }
                } catch (...) {
                    promise.set_exception(std::current_exception());
                }
            });
    }

    /// Takes over `other`'s job; `other` becomes empty.
    Task(Task&&) noexcept = default;
    /// Stops and joins the job held before, then takes over `other`'s job.
    Task& operator=(Task&&) noexcept = default;
    ~Task() = default;  // std::jthread requests stop and joins

    /// True until get() has taken the result.
    bool valid() const { return result_.valid(); }
    /// Waits for the job and returns its result or rethrows its exception. Call at most once.
    T get() {
        if (!result_.valid()) throw std::logic_error("Task::get() without a result");
        return result_.get();
    }
    /// Asks the job to stop; its result (often CancelledError) still comes from get().
    void cancel() { thread_.request_stop(); }

private:
    template <class F>
    static decltype(auto) call(F& job, std::stop_token stop) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            return job(std::move(stop));
        } else {
            return job();
        }
    }

    // Declared before the thread so the thread is joined first when the task goes away.
    std::future<T> result_;
    std::jthread thread_;
};

}  // namespace tallimo
