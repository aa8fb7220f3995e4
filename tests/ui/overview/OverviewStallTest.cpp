// What the open overview does while 200 connections refresh under it: the real catalog and model,
// their results handed back through the Qt event loop as the application's main queue does. Each
// card is given its account again only when that account changed, never once per change of any
// account (the GUI thread's longest stall is bench_SyncedLibraryBench's to measure).
#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/app/catalog/AppModel.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaList.h"

namespace tallimo {
namespace {

const Date kStallNow = Date::fromUnix(1767607200);

// Posted work runs in the event loop of the thread that made the queue, between the view's events.
class EventLoopQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    }

private:
    QObject context_;
};

TEST(OverviewStallTest, TwoHundredConnectionsRefreshWithoutFreezingTheOpenOverview) {
    testing::ensureQtApplication("test_ui_overview");
    testing::TestEnvironment environment;
    testing::FakeClock clock(kStallNow);
    EventLoopQueue queue;
    std::atomic<int> used{12};

    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 200; ++i) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = i % 2 ? "claude" : "codex";
        record.name = "Account " + std::to_string(i);
        record.createdAt = kStallNow;
        library.push_back(std::move(record));
    }
    ConnectionCatalog::Options options;
    options.fetch = [&](const AccountConnectionRecord&, std::stop_token) {
        ConnectionUsageSnapshot snapshot;
        snapshot.weeklyUsedPercent = used.load();
        snapshot.sessionUsedPercent = 3;
        snapshot.resetAt = kStallNow.adding(3 * 86400);
        snapshot.lastUpdated = kStallNow;
        return snapshot;
    };
    options.reloadTimelines = [](const std::string&) {};
    options.now = [&] { return clock.now(); };
    auto catalog = std::make_unique<ConnectionCatalog>(queue, std::move(options));
    catalog->setLibraryConnections(library);
    auto tokens = std::make_unique<TokensProfileStore>(
        PreferencesSuite::standard(), std::nullopt, nullptr, queue,
        [](const std::string&, TokensProfilePeriod, std::stop_token) -> TokensProfile {
            throw TokensProfileError(TokensProfileError::Case::notFound);
        },
        [](const std::string&) {});
    auto model = std::make_unique<AppModel>(AppModel::Dependencies{queue, clock, std::move(catalog), std::move(tokens),
                                                                   TokensProfileStore::makeDemo(nullptr, queue, clock),
                                                                   PreferencesSuite::standard(), std::nullopt});
    auto hostOptions = testing::testViewEnvironmentOptions(clock);
    hostOptions.useModel(*model);
    hostOptions.fixedDisplay = UsageDisplayPreference::remaining;
    auto host = std::make_unique<ViewEnvironmentHost>(std::move(hostOptions));
    auto page = std::make_unique<OverviewView>(host->environment());
    page->resize(900, 640);
    page->show();

    const auto refreshed = [&] {
        const auto& snapshots = model->catalog().snapshots();
        return model->catalog().refreshingIDs().empty() && snapshots.size() == library.size() &&
               std::all_of(snapshots.begin(), snapshots.end(),
                           [&](const auto& entry) { return entry.second.weeklyUsedPercent == used.load(); });
    };
    // The first pass, with every card made; then every connection's refresh again with a new figure.
    auto& list = *page->list();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return refreshed() && list.cards().size() == library.size(); }, 60000));
    QApplication::processEvents();
    const std::size_t before = list.cardUpdates();
    used = 40;
    bool done = false;
    model->catalog().refreshAll(false, [&] { done = true; });
    // Every card shows its new figure once the views have followed the last answers.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return done && refreshed() && list.cardUpdates() - before >= library.size(); }, 60000));
    QApplication::processEvents();
    const std::size_t updates = list.cardUpdates() - before;
    std::printf("[ updates  ] 200 connections refreshed: %zu card updates\n", updates);
    // A card follows its own refresh's start and answer; views rebuilt per change would give every
    // card each of the 200 answers.
    EXPECT_LE(updates, 3 * library.size());

    page.reset();
    host.reset();
    model.reset();
}

}  // namespace
}  // namespace tallimo
