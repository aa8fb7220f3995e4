// The app's main queue waits for system-clock timers in the event loop itself: an idle app keeps no
// thread asleep per timer, and the timer's rules (replace, cancel, restart from its own action)
// hold as they do on a thread.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Timer.h"
#include "tests/support/QtTestApplication.h"
#include "ui/app/QtMainQueue.h"

namespace tallimo {
namespace {

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(QtMainQueueTest, SystemClockTimersWaitInTheEventLoop) {
    testing::ensureQtApplication("test_ui_app");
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

// All waits share one timer: they end in the order of their deadlines, a cancelled one never ends,
// and a wait that outlives the queue is simply gone with it.
TEST(QtMainQueueTest, WaitsEndInDeadlineOrderOnOneTimer) {
    testing::ensureQtApplication("test_ui_app");
    auto queue = std::make_unique<QtMainQueue>();
    std::vector<int> order;
    auto third = queue->postAfter(0.06, [&] { order.push_back(3); });
    auto first = queue->postAfter(0.02, [&] { order.push_back(1); });
    auto cancelled = queue->postAfter(0.03, [&] { order.push_back(0); });
    auto second = queue->postAfter(0.04, [&] { order.push_back(2); });
    ASSERT_TRUE(first && second && third && cancelled);
    cancelled.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    auto orphan = queue->postAfter(0.01, [&] { order.push_back(4); });
    queue.reset();
    testing::processEventsUntil([] { return false; }, 50);
    orphan.reset();
    EXPECT_EQ(order.size(), 3u);
}

// A wait with leeway sleeps on to the next wait due within it and ends with it, in one wake-up;
// with no wait in its leeway it ends when the leeway runs out, not before.
TEST(QtMainQueueTest, AWaitWithLeewayEndsWithTheNextWaitDueWithinIt) {
    testing::ensureQtApplication("test_ui_app");
    QtMainQueue queue;
    const auto since = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    std::vector<std::pair<int, double>> ended;  // which wait, and when
    // Posted by the first to end, so it runs on the loop's next turn: after both, if one wake-up ran them.
    std::optional<std::size_t> endedByNextTurn;
    auto tolerant = queue.postAfter(
        0.02,
        [&] {
            ended.emplace_back(1, elapsed());
            queue.post([&] { endedByNextTurn = ended.size(); });
        },
        10);
    auto strict = queue.postAfter(0.15, [&] { ended.emplace_back(2, elapsed()); });
    ASSERT_TRUE(tolerant && strict);
    ASSERT_TRUE(testing::processEventsUntil([&] { return ended.size() == 2 && endedByNextTurn; }));
    EXPECT_EQ(ended[0].first, 1);
    EXPECT_EQ(ended[1].first, 2);
    // Lower bounds only: a busy machine makes a timer late, never early.
    EXPECT_GE(ended[0].second, 0.15) << "the tolerant wait rode on the strict one's wake-up";
    EXPECT_EQ(endedByNextTurn, 2u) << "both ended in one wake-up";

    // Alone, it ends when its leeway runs out, not at its deadline.
    ended.clear();
    const auto start = elapsed();
    auto alone = queue.postAfter(
        0.02, [&] { ended.emplace_back(3, elapsed()); }, 0.1);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !ended.empty(); }));
    EXPECT_GE(ended[0].second - start, 0.12);
}

// A wait's work that opens a nested event loop (a dialog does) must not hold up the other waits.
TEST(QtMainQueueTest, WaitsStillEndInsideANestedEventLoopOfAWaitsWork) {
    testing::ensureQtApplication("test_ui_app");
    QtMainQueue queue;
    bool innerRan = false;
    std::unique_ptr<MainQueueWait> inner;
    auto outer = queue.postAfter(0.01, [&] {
        QEventLoop nested;
        inner = queue.postAfter(0.01, [&] {
            innerRan = true;
            nested.quit();
        });
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        nested.exec();
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return innerRan; }));
}

TEST(QtMainQueueTest, AWaitAskedForFromAnotherThreadIsLeftToTheCaller) {
    testing::ensureQtApplication("test_ui_app");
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
