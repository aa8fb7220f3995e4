// The app's main queue waits for system-clock timers in the event loop itself: an idle app keeps no
// thread asleep per timer, and the timer's rules (replace, cancel, restart from its own action)
// hold as they do on a thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "corvaneMac/app/QtMainQueue.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(QtMainQueueTest, SystemClockTimersWaitInTheEventLoop) {
    testing::ensureQtApplication("test_corvaneMac_app");
    QtMainQueue queue;
    Timer timer(SystemClock::shared(), queue);
    std::vector<int> fired;
    const auto threadsBefore = threadCount();

    timer.start(10, [&] { fired.push_back(1); });
    timer.start(0.02, [&] { fired.push_back(2); });  // replaces the first wait
    EXPECT_TRUE(timer.isPending());
    EXPECT_LE(threadCount(), threadsBefore) << "no thread waits for the timer";
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<int>{2});
    EXPECT_FALSE(timer.isPending());

    // Cancelled, it never runs.
    timer.start(0.01, [&] { fired.push_back(3); });
    timer.cancel();
    testing::processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(fired, std::vector<int>{2});

    // An action may start its own timer again, as the refresh loop does.
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 3) timer.start(0.005, again);
    };
    timer.start(0.005, again);
    ASSERT_TRUE(testing::processEventsUntil([&] { return runs == 3; }));
    EXPECT_FALSE(timer.isPending());
}

TEST(QtMainQueueTest, AWaitAskedForFromAnotherThreadIsLeftToTheCaller) {
    testing::ensureQtApplication("test_corvaneMac_app");
    QtMainQueue queue;
    std::unique_ptr<MainQueueWait> wait;
    std::thread([&] { wait = queue.postAfter(0.01, [] {}); }).join();
    EXPECT_EQ(wait, nullptr);
    // A timer started on a worker (against the rule, but it must not break) still fires.
    Timer timer(SystemClock::shared(), queue);
    bool fired = false;
    std::thread([&] { timer.start(0.01, [&] { fired = true; }); }).join();
    EXPECT_TRUE(testing::processEventsUntil([&] { return fired; }));
}

}  // namespace
}  // namespace tallimo
