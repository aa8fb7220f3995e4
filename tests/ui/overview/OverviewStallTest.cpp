// How late the GUI thread runs while 200 connections refresh under an open overview: the real
// catalog and model, their results handed back through the Qt event loop as the application's main
// queue does, and a timer that measures how late each of its ticks comes.
#include <QApplication>
#include <QElapsedTimer>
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

// Ticks every few milliseconds and keeps how late the latest tick came after the one before.
class LagProbe {
public:
    static constexpr int kInterval = 4;
    LagProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kInterval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            const qint64 late = now - last_ - kInterval;
            last_ = now;
            longest_ = std::max(longest_, late);
            if (late > 50) ++over50_;
        });
        clock_.start();
        timer_.start();
    }
    qint64 longest() const { return longest_; }
    int over50() const { return over50_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    int over50_ = 0;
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
    // The first pass, then every connection's refresh again with a new figure, probed.
    ASSERT_TRUE(testing::processEventsUntil(refreshed, 60000));
    QApplication::processEvents();
    used = 40;
    std::unique_ptr<LagProbe> probe;
    bool done = false;
    QTimer::singleShot(20, [&] {
        probe = std::make_unique<LagProbe>();
        model->catalog().refreshAll(false, [&] { done = true; });
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return done && refreshed(); }, 60000));
    // What the views do for the last answers comes in the turns after it.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 longest = probe->longest();
    std::printf("[ stall    ] 200 connections refreshed: longest GUI-thread delay %lld ms, %d over 50 ms\n",
                static_cast<long long>(longest), probe->over50());
    // Sanitized and on a shared machine (about 0.25 s on 8 busy cores): a bound that views rebuilt
    // per change (14 s here) break, and a slow CI machine does not.
    EXPECT_LT(longest, 2000);

    page.reset();
    host.reset();
    model.reset();
}

}  // namespace
}  // namespace tallimo
