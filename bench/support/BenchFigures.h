#pragma once
// What the plain benchmark programs share: a main queue the benchmark thread drains, thread CPU time
// and the median of repeated figures.
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/MainQueue.h"

namespace tallimo::bench {

// The main thread of the benchmark: posted work runs in order while the benchmark drains it.
class BlockingMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        posted_.notify_one();
    }
    void runUntil(const bool& done) {
        while (!done) {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return !work_.empty(); });
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
};

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/// The plain benchmarks' command line: [--rounds N] [--brief] (--brief: one round, no goal checked).
struct RoundsArguments {
    int rounds = 1;
    bool brief = false;
    bool understood = true;
};
inline RoundsArguments roundsArguments(int argc, char** argv, int defaultRounds) {
    RoundsArguments parsed;
    parsed.rounds = defaultRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--brief") {
            parsed.brief = true;
        } else if (argument == "--rounds" && i + 1 < argc) {
            parsed.rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--brief]\n", argv[0]);
            parsed.understood = false;
        }
    }
    if (parsed.brief) parsed.rounds = 1;
    return parsed;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace tallimo::bench
