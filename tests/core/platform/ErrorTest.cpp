#include "core/platform/Error.h"

#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace tallimo {
namespace {

class LongError final : public Error {
public:
    // Long enough to live on the heap, where a text rewritten under a reader shows.
    std::string message() const override { return std::string(200, 'x') + " failed"; }
};

// One failure handed to several waiters (a fetch that widgets share): each reads the error's text
// while the others do.
TEST(ErrorTest, ThreadsReadingOneSharedErrorSeeItsWholeText) {
    const auto shared = std::make_exception_ptr(LongError());
    const std::string expected = LongError().message();
    constexpr int kThreads = 4;
    constexpr int kReads = 2000;
    std::latch start(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    {
        std::vector<std::jthread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kReads; ++i) {
                    try {
                        std::rethrow_exception(shared);
                    } catch (const std::exception& error) {
                        if (std::string(error.what()) != expected) ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
}  // namespace tallimo
