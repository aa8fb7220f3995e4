#pragma once
// Structured concurrency on worker threads: children are always joined, and cancellation travels
// through std::stop_token.
#include <concepts>
#include <exception>
#include <functional>
#include <future>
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

/// A job started on a worker thread whose result is taken once with get(). Destroying it requests
/// stop and joins.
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
