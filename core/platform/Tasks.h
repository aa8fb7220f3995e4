#pragma once
// Structured concurrency on worker threads: children are always joined, and cancellation travels
// through std::stop_token. The threads of jobs whose owner does not join them (WorkerJobs) are
// counted in WorkerThreads, so that quitting can stop them and wait for them a bounded time.
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

/// Every job of the process that its owner may leave running: a job of a view that sits in a
/// keyring or D-Bus call when the view goes. Each job owns what it uses; this registry (one per
/// process, never destroyed, so a job that outlives everything still finds it) knows which jobs run,
/// stops them all and waits for them with a limit when the application quits.
///
/// The jobs run on a fixed pool of long-lived threads, started as they are first needed; jobs beyond
/// the pool wait their turn in order. A thread per job would leave glibc a malloc arena per thread
/// that ever ran, and every refresh would start a dozen threads.
class WorkerThreads {
    struct Entry;

public:
    /// Threads in the pool: enough for every connection of a usual library to refresh side by side.
    static constexpr std::size_t kPoolSize = 16;

    /// One job started here.
    class Handle {
    public:
        void requestStop() const;
        /// Waits until the job has ended, everything it held gone.
        void wait() const;
        bool finished() const;

    private:
        friend class WorkerThreads;
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    static WorkerThreads& shared();

    /// Runs `body` on a pool thread with a stop token of its own, as soon as one is free. `body`
    /// should catch what it throws (what escapes is logged). Throws std::system_error when the pool
    /// has no thread and none can start.
    Handle start(std::function<void(std::stop_token)> body);
    /// Asks every job, running or waiting, to stop.
    void requestStopAll();
    /// Waits until no job runs or waits, or `deadline` has passed; true when none does.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    /// Jobs running or waiting for a thread.
    std::size_t running() const;
    /// Threads the pool has started (never more than kPoolSize).
    std::size_t poolThreads() const;

private:
    WorkerThreads() = default;
    void finish(const std::shared_ptr<Entry>& entry);
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::condition_variable queuedWork_;
    std::set<std::shared_ptr<Entry>> running_;
    std::deque<std::pair<std::shared_ptr<Entry>, std::function<void(std::stop_token)>>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    int pid_ = 0;  // the process the threads belong to: a forked child starts a pool of its own
};

/// Work an owner holds back and that must still reach the writer when the application quits, within
/// the quit's limit rather than after it (what a refused store of the user's data still owes):
/// finishWorkersAtQuit() runs it first, on the thread that quits, which is the one the owner lives
/// on. Registered while the object lives; made and destroyed on that thread.
class AtQuit {
public:
    explicit AtQuit(std::function<void()> work);
    ~AtQuit();
    AtQuit(const AtQuit&) = delete;
    AtQuit& operator=(const AtQuit&) = delete;

private:
    std::function<void()> work_;
};

/// At quit, before the application's objects go: runs the AtQuit work, tries once more what the
/// preference suites owe, asks every WorkerThreads job to stop (lookups, refreshes), lets the
/// background writer store what is queued until `limit` has passed since the call (giving up only
/// on the waits that may never end once kQuitPatience has passed since the call, and going on with
/// the writes behind them; see BackgroundWriter::drainAtQuit), then waits for the jobs until the same
/// limit. Logs what it leaves unstored and why, naming what each stopped wait waited for. True when everything has
/// ended; false when a job is still running or the writer still has work (a disk that does not answer holds its
/// thread): the caller should then end the process without tearing down what those threads may still reach.
bool finishWorkersAtQuit(std::chrono::milliseconds limit);

/// Runs `work` on a thread kept for child jobs (Task): an idle one when there is one, else a new
/// one, which afterwards stays for the next (a few at most). Never waits for a thread to free up, so a
/// job may wait for the children it starts. Throws std::system_error when no thread can start.
void runOnSpareThread(std::function<void()> work);

/// A job started on a worker thread whose result is taken once with get(). Destroying it requests
/// stop and waits for the job to end, so use it only on worker threads (its jobs may reach the
/// caller's locals).
template <class T>
class Task {
public:
    /// An empty task (valid() is false).
    Task() = default;

    /// Starts `job` on a spare thread. `job` takes a std::stop_token (or nothing) and returns T.
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Task>) explicit Task(F&& job) : state_(std::make_shared<State>()) {
        std::promise<T> promise;
        result_ = promise.get_future();
        auto body = [state = state_, held = std::optional<std::decay_t<F>>(std::forward<F>(job)),
                     promise = std::move(promise)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    call(*held, state->stop.get_token());
                    held.reset();
                    promise.set_value();
                } else {
                    auto value = call(*held, state->stop.get_token());
                    held.reset();
                    promise.set_value(std::move(value));
                }
            } catch (...) {
                held.reset();
                promise.set_exception(std::current_exception());
            }
            state->markEnded();
        };
        // std::function copies what it holds; the job and its promise may only move.
        runOnSpareThread([body = std::make_shared<decltype(body)>(std::move(body))] { (*body)(); });
    }

    /// Takes over `other`'s job; `other` becomes empty.
    Task(Task&&) noexcept = default;
    /// Stops and waits for the job held before, then takes over `other`'s job.
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            stopAndWait();
            result_ = std::move(other.result_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { stopAndWait(); }

    /// True until get() has taken the result.
    bool valid() const { return result_.valid(); }
    /// Waits for the job and returns its result or rethrows its exception. Call at most once.
    T get() {
        if (!result_.valid()) throw std::logic_error("Task::get() without a result");
        return result_.get();
    }
    /// Asks the job to stop; its result (often CancelledError) still comes from get().
    void cancel() {
        if (state_) state_->stop.request_stop();
    }

private:
    struct State {
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable ended;
        bool hasEnded = false;

        void markEnded() {
            std::lock_guard lock(mutex);
            hasEnded = true;
            ended.notify_all();
        }
    };

    template <class F>
    static decltype(auto) call(F& job, std::stop_token stop) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            return job(std::move(stop));
        } else {
            return job();
        }
    }

    void stopAndWait() {
        if (!state_) return;
        state_->stop.request_stop();
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [this] { return state_->hasEnded; });
        lock.unlock();
        state_.reset();
    }

    std::future<T> result_;
    std::shared_ptr<State> state_;
};

}  // namespace tallimo
