#include "core/platform/Tasks.h"

#include <mutex>

namespace tallimo {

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
