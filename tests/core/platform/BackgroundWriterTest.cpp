#include "core/platform/BackgroundWriter.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tallimo {
namespace {

TEST(BackgroundWriterTest, RunsJobsInPostedOrderOffTheCallingThreadAndSurvivesAFailingJob) {
    BackgroundWriter writer;
    std::vector<int> order;  // only touched by the writer until drain() returns
    std::thread::id ranOn;
    for (int i = 0; i < 50; ++i) {
        writer.post([&, i] {
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        });
        if (i == 10) writer.post([] { throw std::runtime_error("disk full"); });
    }
    writer.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(BackgroundWriterTest, DrainWaitsForTheJobUnderWayAndDestructionRunsWhatIsQueued) {
    std::promise<void> release;
    auto released = release.get_future().share();
    bool firstDone = false;
    int laterRuns = 0;
    {
        BackgroundWriter writer;
        writer.post([&] {
            released.wait();
            firstDone = true;
        });
        for (int i = 0; i < 3; ++i) writer.post([&] { ++laterRuns; });
        auto drained = std::async(std::launch::async, [&] { writer.drain(); });
        EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        release.set_value();
        drained.get();
        EXPECT_TRUE(firstDone);
        EXPECT_EQ(laterRuns, 3);
        writer.post([&] { ++laterRuns; });
    }  // the last job still runs
    EXPECT_EQ(laterRuns, 4);
}

TEST(BackgroundWriterTest, DrainFromAJobReturnsAtOnce) {
    BackgroundWriter writer;
    bool ran = false;
    writer.post([&] {
        writer.drain();
        ran = true;
    });
    writer.drain();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tallimo
