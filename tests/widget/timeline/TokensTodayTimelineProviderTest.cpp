/*
 * Checks which entry the tokens-today widget shows for the user name stored in the shared
 * preferences, and when its timeline asks to be reloaded. A test stores a name, then loads an
 * entry or a timeline from a provider built over a fake clock, a fake URL loader and a cache
 * folder. A load goes from the stored name to a request and, when that fails, to the cached
 * profile file; demonstration mode and unusable names end it before the request.
 */
#include "widget/timeline/TokensTodayTimelineProvider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfileStore.h"
#include "core/platform/Preferences.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using Content = TokensTodayEntry::Content;

// 2023-03-14 10:00:00 UTC.
constexpr double kTenOClockUnix = 1678788000;

class TokensTodayTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    testing::FakeClock clock{Date::fromUnix(kTenOClockUnix)};
    std::shared_ptr<testing::FakeUrlLoader> service = std::make_shared<testing::FakeUrlLoader>();
    std::shared_ptr<PreferencesSuite> suite = PreferencesSuite::open((environment.root() / "group.sqlite").string());
    fs::path cache = environment.root() / "TokensProfile";
    // The functions and the clock address refer back to this fixture, so the members they use are
    // declared above the provider: they are built before it and destroyed after it.
    TokensTodayTimelineProvider provider{{
        .sharedSuite = [this] { return suite; },
        .session = service,
        .clock = &clock,
        .cacheDirectory = [this] { return std::optional<fs::path>(cache); },
        .timeZone = [] { return std::string("UTC"); },
    }};

    void link(const std::string& stored) { suite->setString(kTokensProfileUsernameKey, stored); }
};

TEST_F(TokensTodayTest, DemonstrationUnlinkedAndUnparsableNamesNeedNoRequest) {
    EXPECT_EQ(provider.loadEntry({}).content, Content::unlinked);
    link("not a user name!");
    EXPECT_EQ(provider.loadEntry({}).content, Content::unlinked);
    suite->setBoolean("demonstrationModeEnabled", true);
    const auto demo = provider.loadEntry({});
    EXPECT_EQ(demo.content, Content::profile);
    ASSERT_TRUE(demo.profile);
    EXPECT_FALSE(demo.profile->isBanned);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(TokensTodayTest, AFetchedProfileIsShownAndCachedUnderTheLowerCaseName) {
    // The blanks and the @ are dropped from the stored name. The request keeps the capital, since
    // only the address for Coder1 has a route, while the cache file becomes coder1.json.
    link(" @Coder1 ");
    service->route(*TokensProfile::apiURL("Coder1", TokensProfilePeriod::all),
                   testing::FakeUrlLoader::json(200, R"({"user":{"username":"Coder1"},"stats":{"totalTokens":"42"}})"));
    const auto entry = provider.loadEntry({});
    ASSERT_EQ(entry.content, Content::profile);
    EXPECT_EQ(entry.profile->stats.totalTokens, 42);
    EXPECT_TRUE(fs::exists(cache / "coder1.json"));
}

TEST_F(TokensTodayTest, AFailedFetchFallsBackToTheProfileTheApplicationCached) {
    link("coder1");
    // No route is set in this test, so only the cache can supply a profile.
    EXPECT_EQ(provider.loadEntry({}).content, Content::unavailable) << "no cache yet";

    // What the application's profile store writes after its own fetch.
    const TokensProfile written = TokensProfile::demo(TokensProfilePeriod::all, clock.now());
    TokensProfile::writeCache(written, "coder1", cache);
    const auto entry = provider.loadEntry({});
    ASSERT_EQ(entry.content, Content::profile);
    EXPECT_EQ(*entry.profile, written);

    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the next load reads it.
    std::ofstream(cache / "coder1.json") << "{ not a profile";
    EXPECT_EQ(provider.loadEntry({}).content, Content::unavailable);
}

TEST_F(TokensTodayTest, ATimelineReloadsAfterHalfAnHourAndTurnsTheDayAtMidnight) {
    struct Case {
        std::string name;
        double secondsAfterTen;
        std::size_t entries;
    };
    // A second entry appears only when midnight falls before the reload. From 23:45 the reload is
    // at 00:15, so midnight is inside; from 23:30 the reload is at midnight itself and one entry
    // is enough.
    const std::vector<Case> cases = {
        {"10:00", 0, 1},
        {"23:45", 13 * 3600 + 45 * 60, 2},
        {"exactly 23:30", 13 * 3600 + 30 * 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(Date::fromUnix(kTenOClockUnix + c.secondsAfterTen));
        const auto timeline = provider.loadTimeline({});
        ASSERT_EQ(timeline.entries.size(), c.entries);
        EXPECT_EQ(timeline.entries[0].date, clock.now());
        EXPECT_EQ(timeline.reloadAfter, clock.now().adding(1800));
        if (c.entries == 2) {
            EXPECT_EQ(timeline.entries[1].date, Date::fromUnix(kTenOClockUnix + 14 * 3600));
            EXPECT_EQ(timeline.entries[1].content, timeline.entries[0].content);
        }
    }
}

}  // namespace
}  // namespace tallimo
