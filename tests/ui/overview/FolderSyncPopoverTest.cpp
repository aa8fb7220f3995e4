#include "ui/overview/FolderSyncPopover.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "tests/support/FakeClock.h"
#include "tests/support/InMemoryCloudDatabase.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

class SyncPopover : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("sync-popover-test"); }
    ~SyncPopover() override {
        popover.reset();
        sync.reset();
        queue.drain();
    }

    void make(bool demo = false, std::string locale = "en_US") {
        ViewEnvironmentHost::Options options;
        options.clock = &clock;
        options.runsMinuteTimer = false;
        options.locale = std::move(locale);
        options.timeZone = "UTC";
        host = std::make_unique<ViewEnvironmentHost>(std::move(options));
        defaults = PreferencesSuite::open((env.root() / "shared.sqlite").string());
        CloudConnectionSyncController::Options syncOptions;
        syncOptions.defaults = defaults;
        syncOptions.pollSeconds = 0;
        syncOptions.reloadAllTimelines = [] {};
        syncOptions.makeDatabase = [db = db](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> {
            return db;
        };
        syncOptions.credentials.accountIdentity = [](const AccountConnectionRecord&) {
            return std::optional<std::string>();
        };
        syncOptions.credentials.hasUsableCredentials = [](const AccountConnectionRecord&) { return true; };
        syncOptions.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string&) { return r; };
        sync = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
        popover = std::make_unique<FolderSyncPopover>(host->environment(), *sync, demo,
                                                      [this](QWidget*, const QString&) { return picked; });
    }
    template <class W>
    W* child(const char* name) {
        return popover->findChild<W*>(name);
    }
    bool detailsShown() { return child<QPushButton>("syncNow")->parentWidget()->isVisibleTo(popover.get()); }

    testing::TestEnvironment env;
    testing::ManualMainQueue queue;
    testing::FakeClock clock;
    std::shared_ptr<testing::InMemoryCloudDatabase> db = std::make_shared<testing::InMemoryCloudDatabase>();
    std::shared_ptr<PreferencesSuite> defaults;
    std::unique_ptr<ViewEnvironmentHost> host;
    std::unique_ptr<CloudConnectionSyncController> sync;
    std::unique_ptr<FolderSyncPopover> popover;
    QString picked;
};

TEST_F(SyncPopover, OffShowsOnlyTheHeaderFolderAndFootnote) {
    make();
    EXPECT_FALSE(child<QAbstractButton>("syncToggle")->isChecked());
    EXPECT_FALSE(detailsShown());
    EXPECT_EQ(child<QLabel>("syncFolder")->text(), "No sync folder chosen");
    EXPECT_EQ(sync->statusTitle(), "Off");
    EXPECT_EQ(sync->statusSymbolName(), "icloud.slash");
}

TEST_F(SyncPopover, SwitchingOnWithoutAFolderAsksForOneAndEnablesSync) {
    make();
    picked = QString::fromStdString((env.root() / "Sync").string());
    popover->setSyncOn(true);
    EXPECT_EQ(sync->syncFolder(), picked.toStdString());
    ASSERT_TRUE(queue.drainUntil([&] { return sync->enabled() && !sync->isBusy() && queue.pending() == 0; }));
    popover->reload();
    EXPECT_TRUE(child<QAbstractButton>("syncToggle")->isChecked());
    EXPECT_TRUE(detailsShown());
    EXPECT_TRUE(child<QPushButton>("syncNow")->isVisibleTo(popover.get()));

    // Off again: back to local, the folder stays chosen.
    popover->setSyncOn(false);
    EXPECT_FALSE(sync->enabled());
    EXPECT_FALSE(detailsShown());
    EXPECT_EQ(sync->syncFolder(), picked.toStdString());
}

TEST_F(SyncPopover, AFailedEnablingKeepsTheSwitchOnAndShowsTheMessage) {
    make();
    sync->enable(true);  // no folder chosen: fails at once
    popover->reload();
    EXPECT_TRUE(child<QAbstractButton>("syncToggle")->isChecked());
    EXPECT_TRUE(detailsShown());
    EXPECT_EQ(sync->statusTitle(), "Sync incomplete");
    EXPECT_EQ(sync->statusSymbolName(), "exclamationmark.icloud");
    bool shown = false;
    for (auto* label : popover->findChildren<QLabel*>())
        shown |= label->text() == "Choose a sync folder, then try again.";
    EXPECT_TRUE(shown);
}

// A failure naming a file deep in the folder wraps after its slashes instead of running past the
// popover's edge.
TEST_F(SyncPopover, AFailureNamingAFileWrapsInsideThePopover) {
    make();
    picked = QString::fromStdString((env.root() / "Sync").string());
    CloudError error(CloudErrorCode::permissionFailure);
    error.place = "Connections/3F2504E0-4F89-11D3-9A0C-0305E82C3301/7C9E6679-7425-40DE-944B-E07FC1F90AE7.json";
    db->failNext(testing::InMemoryCloudDatabase::Operation::fetch, error);
    popover->setSyncOn(true);
    ASSERT_TRUE(queue.drainUntil([&] { return sync->errorMessage() && !sync->isBusy(); }));
    popover->reload();
    auto* failure = child<QLabel>("syncFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->accessibleName().toStdString(), *sync->errorMessage());
    EXPECT_TRUE(failure->accessibleName().contains(QString::fromStdString(error.place)));
    // The longest run of text that cannot break fits the popover's column.
    EXPECT_LE(failure->minimumSizeHint().width(), popover->contentsRect().width() - 40);
}

// The last sync's date follows the locale's order and hour cycle.
TEST_F(SyncPopover, TheLastSyncReadsInTheLocalesOrder) {
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {{"en_US", "Dec 12, 3:05\u202FPM"}, {"de_DE", "12. Dez., 15:05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        popover.reset();
        sync.reset();
        queue.drain();
        clock.set(Date::fromUnix(1765551900));  // 2025-12-12 15:05 UTC
        make(false, c.locale);
        picked = QString::fromStdString((env.root() / c.locale).string());
        popover->setSyncOn(true);
        ASSERT_TRUE(queue.drainUntil([&] { return sync->lastSynced() && !sync->isBusy(); }));
        popover->reload();
        bool shown = false;
        for (auto* label : popover->findChildren<QLabel*>()) shown |= label->text() == QString::fromUtf8(c.expected);
        EXPECT_TRUE(shown) << "no label reads " << c.expected;
    }
}

TEST_F(SyncPopover, DemoModeDisablesTheControlsAndSaysPaused) {
    make(true);
    EXPECT_FALSE(child<QAbstractButton>("syncToggle")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("chooseSyncFolder")->isEnabled());
    popover->setSyncOn(true);
    EXPECT_FALSE(sync->syncRequested());
    EXPECT_TRUE(popover->findChild<FolderSyncStateLabel*>()->text() == "Paused");
}

}  // namespace
}  // namespace tallimo
