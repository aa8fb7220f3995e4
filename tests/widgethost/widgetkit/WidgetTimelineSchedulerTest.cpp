#include "widgethost/widgetkit/WidgetTimelineScheduler.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

const Date t0{800000000};

struct TestEntry : WidgetEntry {
    int number;
    TestEntry(Date date, int n) : WidgetEntry(date), number(n) {}
};

WidgetEntryPointer entry(double offset, int number) { return std::make_shared<TestEntry>(t0.adding(offset), number); }

int numberOf(const WidgetEntryPointer& pointer) {
    return pointer ? static_cast<const TestEntry&>(*pointer).number : -1;
}

TEST(WidgetTimelineScheduler, showsThePlaceholderUntilTheFirstTimelineAndAsksAtOnce) {
    WidgetTimelineScheduler scheduler(15);
    EXPECT_TRUE(scheduler.isRequestDue(t0));
    EXPECT_EQ(scheduler.currentEntry(t0), nullptr);
    scheduler.requestStarted(t0);
    EXPECT_FALSE(scheduler.isRequestDue(t0.adding(3600))) << "one request in flight at a time";
    EXPECT_EQ(scheduler.currentEntry(t0), nullptr);
    scheduler.timelineArrived({{entry(0, 1)}, TimelineReloadPolicy::never()}, t0.adding(1));
    EXPECT_EQ(numberOf(scheduler.currentEntry(t0.adding(1))), 1);
}

TEST(WidgetTimelineScheduler, currentEntryIsTheLastDatedAtOrBeforeNow) {
    WidgetTimelineScheduler scheduler(15);
    scheduler.requestStarted(t0);
    // Out of order on purpose: the host sorts.
    scheduler.timelineArrived({{entry(120, 3), entry(0, 1), entry(60, 2)}, TimelineReloadPolicy::never()}, t0);
    struct Case {
        double at;
        int expected;
    } cases[] = {{-30, 1}, {0, 1}, {59.9, 1}, {60, 2}, {119, 2}, {120, 3}, {100000, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(numberOf(scheduler.currentEntry(t0.adding(c.at))), c.expected) << "at +" << c.at;
    }
    EXPECT_EQ(scheduler.nextEvent(t0.adding(10)), t0.adding(60));
    EXPECT_EQ(scheduler.nextEvent(t0.adding(60)), t0.adding(120));
    EXPECT_EQ(scheduler.nextEvent(t0.adding(120)), std::nullopt);
}

TEST(WidgetTimelineScheduler, plansTheNextRequestFromThePolicyButNeverBeforeTheFloor) {
    struct Case {
        const char* name;
        TimelineReloadPolicy policy;
        std::vector<double> entryOffsets;
        std::optional<double> expectedNextRequest;
    } cases[] = {
        {"after a later date", TimelineReloadPolicy::after(t0.adding(300)), {0}, 300},
        {"after a date inside the floor", TimelineReloadPolicy::after(t0.adding(2)), {0}, 15},
        {"after a date in the past", TimelineReloadPolicy::after(t0.adding(-500)), {0}, 15},
        {"at the end", TimelineReloadPolicy::atEnd(), {0, 60, 900}, 900},
        {"at the end of an empty timeline", TimelineReloadPolicy::atEnd(), {}, 15},
        {"never", TimelineReloadPolicy::never(), {0}, std::nullopt},
    };
    for (const auto& c : cases) {
        WidgetTimelineScheduler scheduler(15);
        scheduler.requestStarted(t0);
        WidgetTimeline timeline;
        for (double offset : c.entryOffsets) timeline.entries.push_back(entry(offset, 0));
        timeline.policy = c.policy;
        scheduler.timelineArrived(timeline, t0.adding(1));
        if (c.expectedNextRequest) {
            EXPECT_EQ(scheduler.nextRequestDate(), t0.adding(*c.expectedNextRequest)) << c.name;
            EXPECT_FALSE(scheduler.isRequestDue(t0.adding(*c.expectedNextRequest - 0.5))) << c.name;
            EXPECT_TRUE(scheduler.isRequestDue(t0.adding(*c.expectedNextRequest))) << c.name;
        } else {
            EXPECT_EQ(scheduler.nextRequestDate(), std::nullopt) << c.name;
            EXPECT_FALSE(scheduler.isRequestDue(t0.adding(86400))) << c.name;
        }
    }
}

// The app's reloads wait for the reload floor only: a burst is one request, and a connection the
// user removed a few seconds after the last request leaves the widget within moments (it listed the
// removed connection for the 15 s of the widget's own floor).
TEST(WidgetTimelineScheduler, aReloadRequestMarksDirtyAndIsHonouredAfterTheReloadFloor) {
    static_assert(kMinimumReloadRequestInterval < kMinimumTimelineRequestInterval);
    const double floor = kMinimumReloadRequestInterval;
    WidgetTimelineScheduler scheduler(15);
    scheduler.requestStarted(t0);
    scheduler.timelineArrived({{entry(0, 1)}, TimelineReloadPolicy::after(t0.adding(3600))}, t0.adding(1));
    scheduler.markDirty();
    EXPECT_TRUE(scheduler.isDirty());
    EXPECT_FALSE(scheduler.isRequestDue(t0.adding(floor / 2))) << "the floor holds back a burst of reloads";
    EXPECT_EQ(scheduler.nextEvent(t0.adding(floor / 2)), t0.adding(floor));
    EXPECT_TRUE(scheduler.isRequestDue(t0.adding(floor)));
    scheduler.requestStarted(t0.adding(10));
    EXPECT_FALSE(scheduler.isDirty());

    // A reload that arrives while a request runs is kept for the next one.
    scheduler.markDirty();
    scheduler.timelineArrived({{entry(11, 2)}, TimelineReloadPolicy::never()}, t0.adding(11));
    EXPECT_TRUE(scheduler.isDirty());
    EXPECT_FALSE(scheduler.isRequestDue(t0.adding(10 + floor / 2)));
    EXPECT_TRUE(scheduler.isRequestDue(t0.adding(10 + floor)));
    EXPECT_EQ(numberOf(scheduler.currentEntry(t0.adding(10 + floor))), 2);

    // A host whose floor is lower still (tests) keeps its own.
    WidgetTimelineScheduler quick(0);
    quick.requestStarted(t0);
    quick.markDirty();
    quick.timelineArrived({{entry(0, 1)}, TimelineReloadPolicy::never()}, t0);
    EXPECT_TRUE(quick.isRequestDue(t0));
}

TEST(WidgetTimelineScheduler, aClockSetBackOrSuspendDoesNotStrandTheWidget) {
    WidgetTimelineScheduler scheduler(15);
    scheduler.requestStarted(t0);
    scheduler.timelineArrived({{entry(0, 1)}, TimelineReloadPolicy::after(t0.adding(300))}, t0);
    // Set back by a day: the planned date would be a day away; ask now instead.
    EXPECT_TRUE(scheduler.isRequestDue(t0.adding(-86400)));
    // Woken from a long suspend: the first look after it finds the request overdue.
    EXPECT_TRUE(scheduler.isRequestDue(t0.adding(7 * 86400)));
}

TEST(WidgetTimelineScheduler, aFailedRequestKeepsWhatIsShownAndRetriesAfterTheFloor) {
    WidgetTimelineScheduler scheduler(15);
    scheduler.requestStarted(t0);
    scheduler.timelineArrived({{entry(0, 1)}, TimelineReloadPolicy::after(t0.adding(300))}, t0);
    scheduler.requestStarted(t0.adding(300));
    scheduler.requestFailed(t0.adding(301));
    EXPECT_EQ(numberOf(scheduler.currentEntry(t0.adding(301))), 1);
    EXPECT_FALSE(scheduler.isRequestDue(t0.adding(314)));
    EXPECT_TRUE(scheduler.isRequestDue(t0.adding(315)));

    // An empty timeline does not blank the widget either.
    scheduler.requestStarted(t0.adding(315));
    scheduler.timelineArrived({{}, TimelineReloadPolicy::atEnd()}, t0.adding(316));
    EXPECT_EQ(numberOf(scheduler.currentEntry(t0.adding(316))), 1);
}

// A request slower than the floor answers after the date it planned, or after a reload asked for
// meanwhile: that request is due at once, so the next event is now rather than a later look.
TEST(WidgetTimelineScheduler, aRequestDatePassedWhileARequestRanIsTheNextEventAtOnce) {
    struct Case {
        const char* name;
        TimelineReloadPolicy policy;
        bool reloadAskedMeanwhile;
    } cases[] = {
        {"planned date passed", TimelineReloadPolicy::after(t0.adding(18)), false},
        {"reload asked for meanwhile", TimelineReloadPolicy::never(), true},
    };
    for (const auto& c : cases) {
        WidgetTimelineScheduler scheduler(15);
        scheduler.requestStarted(t0);
        if (c.reloadAskedMeanwhile) scheduler.markDirty();
        EXPECT_EQ(scheduler.nextEvent(t0.adding(20)), std::nullopt) << c.name << ": nothing while it runs";
        scheduler.timelineArrived({{entry(0, 1)}, c.policy}, t0.adding(20));
        EXPECT_EQ(scheduler.nextEvent(t0.adding(20)), t0.adding(20)) << c.name;
        EXPECT_TRUE(scheduler.isRequestDue(t0.adding(20))) << c.name;
        scheduler.requestStarted(t0.adding(20.001));
        EXPECT_EQ(scheduler.nextEvent(t0.adding(20.001)), std::nullopt) << c.name << ": asked once";
    }
}

}  // namespace
}  // namespace tallimo
