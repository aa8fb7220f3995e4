#include "widget/timeline/LegacyProviderLoad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

constexpr Date kNow{700000000};

struct Refused : std::runtime_error {
    Refused() : std::runtime_error("unauthorized") {}
};

class LegacySource : public WidgetUsageSource {
public:
    std::set<UsageProvider> withToken;
    std::function<WidgetUsageFetchResult(UsageProvider)> answer = [](UsageProvider) {
        UsageSnapshot fresh;
        fresh.usedPercent = 42;
        fresh.updatedAt = kNow;
        return WidgetUsageFetchResult{fresh, std::nullopt};
    };
    std::atomic<int> fetches{0};
    /// Called on each look at a token, which a load makes after reading the stored reading.
    std::function<void()> lookedAtToken;

    bool hasCredentials(const AccountConnectionRecord&) override { return false; }
    std::string legacyAccessToken(UsageProvider provider) override {
        if (lookedAtToken) lookedAtToken();
        return withToken.contains(provider) ? " token\n" : " \n";
    }
    WidgetUsageFetchResult fetchLegacy(UsageProvider provider, const UsageSnapshot&, std::stop_token) override {
        ++fetches;
        return answer(provider);
    }
    WidgetUsageFetchResult fetch(const AccountConnectionRecord&, const UsageSnapshot&, std::stop_token) override {
        throw std::logic_error("connections are not this road's");
    }
};

class LegacyProviderLoadTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    std::shared_ptr<PreferencesSuite> suite = PreferencesSuite::open((environment.root() / "group.sqlite").string());
    LegacySource source;
    LegacyProviderLoad legacy{[this] { return suite; }, source};
    UsageTimelineSettings settings;

    void storeCodex(std::optional<Date> updatedAt) {
        UsageSnapshot stored;
        stored.usedPercent = 10;
        stored.updatedAt = updatedAt;
        storeProviderUsageSnapshot(suite.get(), stored, UsageProvider::codex);
    }
    std::optional<double> lastAttempt(UsageProvider provider) const {
        return suite->real(legacyKeyPrefix(provider) + "lastFetchAttemptAt");
    }
    std::optional<std::string> lastError(UsageProvider provider) const {
        return suite->string(legacyKeyPrefix(provider) + "lastFetchError");
    }
};

// Two widgets without a connection both show Codex: one fetch answers both, whether the second
// widget asks while it runs or after it ended.
TEST_F(LegacyProviderLoadTest, WidgetsLoadingTogetherShareOneFetch) {
    storeCodex(kNow.adding(-3600));
    source.withToken = {UsageProvider::codex};
    std::mutex mutex;
    std::condition_variable looked;
    int lookedAt = 0;
    source.lookedAtToken = [&] {
        std::lock_guard lock(mutex);
        ++lookedAt;
        looked.notify_all();
    };
    const auto answer = source.answer;
    source.answer = [&](UsageProvider provider) {
        std::unique_lock lock(mutex);
        // Bounded: a widget that never looked fails the test below rather than hanging it.
        looked.wait_for(lock, testing::kHangGuard, [&] { return lookedAt == 2; });
        return answer(provider);
    };
    std::vector<std::future<std::vector<ProviderTimelineLoad>>> widgets;
    for (int widget = 0; widget < 2; ++widget) {
        widgets.push_back(std::async(
            std::launch::async, [this] { return legacy.loadProviders({UsageProvider::codex}, kNow, settings, {}); }));
    }
    for (auto& widget : widgets) EXPECT_EQ(widget.get().at(0).item.snapshot.usedPercent, 42);
    EXPECT_EQ(source.fetches, 1);
}

TEST_F(LegacyProviderLoadTest, WithoutATokenTheStoredSnapshotIsShownAndNothingIsFetchedOrNoted) {
    storeCodex(kNow.adding(-3600));
    const auto load = legacy.loadProvider(UsageProvider::codex, kNow, settings, {});
    EXPECT_FALSE(load.item.hasToken);
    EXPECT_EQ(load.item.snapshot.usedPercent, 10);
    EXPECT_EQ(load.item.name, displayName(UsageProvider::codex));
    EXPECT_EQ(load.item.appURL, appURL(UsageProvider::codex));
    EXPECT_EQ(load.status, WidgetSyncLogStatus::success);
    EXPECT_EQ(load.path, WidgetSyncLogPath::credentials);
    EXPECT_EQ(load.refreshDelay, 300);
    EXPECT_EQ(source.fetches, 0);
    EXPECT_FALSE(lastAttempt(UsageProvider::codex));
}

TEST_F(LegacyProviderLoadTest, AStoredSnapshotYoungerThanTheFreshnessIsShownWithoutAFetch) {
    source.withToken = {UsageProvider::codex};
    struct Case {
        std::string name;
        std::optional<Date> updatedAt;
        bool fetched;
    };
    const std::vector<Case> cases = {
        {"389 s old", kNow.adding(-389), false},
        {"390 s old", kNow.adding(-390), true},
        {"10 s in the future", kNow.adding(10), false},
        {"undated", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeCodex(c.updatedAt);
        source.fetches = 0;
        const auto load = legacy.loadProvider(UsageProvider::codex, kNow, settings, {});
        EXPECT_EQ(source.fetches, c.fetched ? 1 : 0);
        EXPECT_TRUE(load.item.hasToken);
        EXPECT_EQ(load.path, c.fetched ? WidgetSyncLogPath::network : WidgetSyncLogPath::cache);
        EXPECT_EQ(load.status, c.fetched ? WidgetSyncLogStatus::success : WidgetSyncLogStatus::cached);
        EXPECT_EQ(load.item.snapshot.usedPercent, c.fetched ? 42 : 10);
    }
}

TEST_F(LegacyProviderLoadTest, AFetchIsNotedOnceWithItsOutcomeAndACooldownStretchesTheNextRequest) {
    source.withToken = {UsageProvider::codex};
    struct Case {
        std::string name;
        std::function<WidgetUsageFetchResult(UsageProvider)> answer;
        WidgetSyncLogStatus status;
        double delay;
        bool noted;  // an error is noted
    };
    auto cooldown = [](double seconds) {
        return [seconds](UsageProvider) -> WidgetUsageFetchResult {
            throw UsageRequestCooldownError(kNow.adding(seconds));
        };
    };
    const std::vector<Case> cases = {
        {"success", source.answer, WidgetSyncLogStatus::success, 300, false},
        {"warning",
         [](UsageProvider) {
             return WidgetUsageFetchResult{UsageSnapshot::empty(), "Reset-credit request failed.\n"};
         },
         WidgetSyncLogStatus::warning, 300, false},
        {"refused", [](UsageProvider) -> WidgetUsageFetchResult { throw Refused(); }, WidgetSyncLogStatus::failure, 300,
         true},
        {"cooldown of 900 s", cooldown(900), WidgetSyncLogStatus::failure, 900, true},
        {"cooldown of 60 s", cooldown(60), WidgetSyncLogStatus::failure, 300, true},
        {"cooldown already over", cooldown(-5), WidgetSyncLogStatus::failure, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeCodex(kNow.adding(-3600));
        source.answer = c.answer;
        const auto load = legacy.loadProvider(UsageProvider::codex, kNow, settings, {});
        EXPECT_EQ(load.status, c.status);
        EXPECT_EQ(load.path, WidgetSyncLogPath::network);
        EXPECT_EQ(load.refreshDelay, c.delay);
        EXPECT_EQ(lastAttempt(UsageProvider::codex), kNow.unixSeconds());
        EXPECT_EQ(lastError(UsageProvider::codex).has_value(), c.noted);
        EXPECT_EQ(load.errorDetails.has_value(), c.status != WidgetSyncLogStatus::success);
        // A failure keeps showing the stored reading.
        if (c.noted) {
            EXPECT_EQ(load.item.snapshot.usedPercent, 10);
        }
    }
}

TEST_F(LegacyProviderLoadTest, AGroupAnswersInTheOrderGivenWithNewItemIdsEachTime) {
    source.withToken = {UsageProvider::claude};
    const std::vector<UsageProvider> providers = {UsageProvider::glm, UsageProvider::claude, UsageProvider::codex};
    const auto first = legacy.loadProviders(providers, kNow, settings, {});
    const auto second = legacy.loadProviders(providers, kNow, settings, {});
    ASSERT_EQ(first.size(), 3u);
    for (std::size_t i = 0; i < providers.size(); ++i) {
        EXPECT_EQ(first[i].item.provider, providers[i]);
        EXPECT_NE(first[i].item.id, second[i].item.id);
    }
    EXPECT_FALSE(first[0].item.hasToken);  // services without single-account credentials
    EXPECT_EQ(first[1].path, WidgetSyncLogPath::network);
    EXPECT_EQ(source.fetches, 2);
}

}  // namespace
}  // namespace tallimo
