/*
 * Runs the folder sync popover and its controller against an in-memory cloud database, a fake
 * clock and a main queue drained by hand, then reads the result from the popover's child widgets,
 * found by object name. make() builds the environment, the preferences, the controller and last
 * the popover on top of them. A typical test sets the picked folder or plants a failure in the
 * database, switches sync on or asks for another sync, and drains the queue until the controller
 * is no longer busy. The widgets are judged after that, once the popover has been reloaded or Qt's
 * events have run.
 */
#include "ui/overview/FolderSyncPopover.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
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
    // The popover goes before the controller it was built on. The queue is drained last, while the
    // fixture's members still exist, because work already posted may refer to them.
    ~SyncPopover() override {
        popover.reset();
        sync.reset();
        queue.drain();
    }

    // May be called again within a test only after the popover and the controller are reset: the
    // host is replaced first, and an old popover would still be standing on the previous one's
    // environment.
    void make(bool demo = false, std::string locale = "en_US") {
        ViewEnvironmentHost::Options options;
        options.clock = &clock;
        options.runsMinuteTimer = false;
        options.locale = std::move(locale);
        // A fixed zone, so that expected times such as 15:05 hold on a machine set to any zone.
        options.timeZone = "UTC";
        host = std::make_unique<ViewEnvironmentHost>(std::move(options));
        defaults = PreferencesSuite::open((env.root() / "shared.sqlite").string());
        CloudConnectionSyncController::Options syncOptions;
        syncOptions.defaults = defaults;
        syncOptions.pollSeconds = 0;
        syncOptions.reloadAllTimelines = [] {};
        // Whatever it is asked for, the controller gets the fixture's one database, so records put
        // and failures planted through `db` are what the sync meets.
        syncOptions.makeDatabase = [db = db](const std::string&, const std::string&) -> std::shared_ptr<CloudDatabase> {
            return db;
        };
        syncOptions.credentials.accountIdentity = [](const AccountConnectionRecord&) {
            return std::optional<std::string>();
        };
        // Read at each call, not when the controller is made, so a test can change the answer at
        // any time.
        syncOptions.credentials.hasUsableCredentials = [this](const AccountConnectionRecord&) {
            return credentialsHere.load();
        };
        syncOptions.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string&) { return r; };
        sync = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(syncOptions));
        popover = std::make_unique<FolderSyncPopover>(host->environment(), *sync, demo,
                                                      [this](QWidget*, const QString&) { return picked; });
    }
    // Null when no child has this type and name. The failure label exists only once there is a
    // failure to show, so tests check that one before using it.
    template <class W>
    W* child(const char* name) {
        return popover->findChild<W*>(name);
    }
    // Looks at the container around the "syncNow" button. isVisibleTo() tells whether it would
    // show if the popover did, so this also works in tests that never show the popover.
    bool detailsShown() { return child<QPushButton>("syncNow")->parentWidget()->isVisibleTo(popover.get()); }
    // Sync switched on finds a connection from another computer whose sign-in details are not here.
    void syncAConnectionWithoutCredentialsHere() {
        credentialsHere = false;
        make();
        SyncedConnection remote;
        remote.connection.id = Uuid::random();
        remote.connection.providerRaw = "claude";
        remote.connection.name = "From the other computer";
        remote.writer = "00000000-0000-4000-8000-000000000000";
        // Stored before sync is switched on, so the first sync already finds it.
        db->putRecord(CloudConnectionSyncController::kZoneName, remote.connection.id.uuidString(), remote.encoded());
        picked = QString::fromStdString((env.root() / "Sync").string());
        popover->setSyncOn(true);
        // A fatal failure here only leaves this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(queue.drainUntil([&] { return sync->waitingForCredentials() == 1 && !sync->isBusy(); }));
    }

    // Members are destroyed in reverse order, so the directory, the queue, the clock and the
    // database declared here outlive what is built on them below.
    testing::TestEnvironment env;
    testing::ManualMainQueue queue;
    testing::FakeClock clock;
    std::shared_ptr<testing::InMemoryCloudDatabase> db = std::make_shared<testing::InMemoryCloudDatabase>();
    std::shared_ptr<PreferencesSuite> defaults;
    std::unique_ptr<ViewEnvironmentHost> host;
    std::unique_ptr<CloudConnectionSyncController> sync;
    std::unique_ptr<FolderSyncPopover> popover;
    QString picked;
    std::atomic<bool> credentialsHere = true;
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
    // The folder is set within the call itself, while enabling needs the queue and is waited for
    // next.
    EXPECT_EQ(sync->syncFolder(), picked.toStdString());
    // The queue must be empty too, so that no work still posted changes the state after the
    // popover is reloaded.
    ASSERT_TRUE(queue.drainUntil([&] { return sync->enabled() && !sync->isBusy() && queue.pending() == 0; }));
    popover->reload();
    EXPECT_TRUE(child<QAbstractButton>("syncToggle")->isChecked());
    EXPECT_TRUE(detailsShown());
    EXPECT_TRUE(child<QPushButton>("syncNow")->isVisibleTo(popover.get()));

    // Off again: back to local, the folder stays chosen.
    popover->setSyncOn(false);
    // Nothing is drained here: switching off has to take effect within the call.
    EXPECT_FALSE(sync->enabled());
    EXPECT_FALSE(detailsShown());
    EXPECT_EQ(sync->syncFolder(), picked.toStdString());
}

TEST_F(SyncPopover, AFailedEnablingKeepsTheSwitchOnAndShowsTheMessage) {
    make();
    // Called on the controller itself, because the popover's switch would first ask for a folder.
    // The switch then shows what was requested, not whether enabling worked.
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

// A folder path longer than the popover is cut in its middle with an ellipsis, so its beginning and
// the folder's own name both show; the whole path is the tooltip and what the screen reader says.
// A short one shows whole.
TEST_F(SyncPopover, ALongFolderPathIsCutInItsMiddleAndShownWholeAsTooltip) {
    make();
    popover->show();
    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {
        {"short", "/srv/Sync"},
        {"long", "/home/someone-with-a-long-name/Documents/Shared between computers/Synchronised/Tallimo Sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sync->chooseSyncFolder(c.folder);
        popover->reload();
        // The label gets its real width only when the layout has run, and its text is cut to that
        // width.
        QApplication::processEvents();
        auto* label = child<QLabel>("syncFolder");
        const QString whole = QString::fromStdString(c.folder);
        EXPECT_EQ(label->toolTip(), whole);
        EXPECT_EQ(label->accessibleDescription(), whole);
        const QString shown = label->text();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        // Inside the popover, beside the button that changes it.
        EXPECT_LE(label->mapTo(popover.get(), QPoint(label->width(), 0)).x(), popover->width());
        // Measured rather than taken from the case's name, since the width depends on the
        // machine's font: a path that fits must not be cut.
        if (label->fontMetrics().horizontalAdvance(whole) <= label->contentsRect().width()) {
            EXPECT_EQ(shown, whole);
            continue;
        }
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        const auto parts = shown.split(QChar(0x2026));
        // Neither path contains an ellipsis of its own, so one cut gives exactly two parts, for
        // example "/home/some" and "Tallimo Sync". Fatal, because both parts are indexed below.
        ASSERT_EQ(parts.size(), 2);
        // Checked on its own, since every string starts with an empty one and the next line would
        // pass without any beginning shown.
        EXPECT_FALSE(parts[0].isEmpty());
        EXPECT_TRUE(whole.startsWith(parts[0]));
        EXPECT_TRUE(whole.endsWith(parts[1]));
        EXPECT_TRUE(parts[1].endsWith(QStringLiteral("Tallimo Sync")));
    }
}

// A failure naming a file deep in the folder wraps after its slashes instead of running past the
// popover's edge.
TEST_F(SyncPopover, AFailureNamingAFileWrapsInsideThePopover) {
    make();
    picked = QString::fromStdString((env.root() / "Sync").string());
    CloudError error(CloudErrorCode::permissionFailure);
    error.place = "Connections/3F2504E0-4F89-11D3-9A0C-0305E82C3301/7C9E6679-7425-40DE-944B-E07FC1F90AE7.json";
    // Planted before sync is switched on, so the very first fetch fails.
    db->failNext(testing::InMemoryCloudDatabase::Operation::fetch, error);
    popover->setSyncOn(true);
    ASSERT_TRUE(queue.drainUntil([&] { return sync->errorMessage() && !sync->isBusy(); }));
    popover->reload();
    auto* failure = child<QLabel>("syncFailure");
    ASSERT_NE(failure, nullptr);
    // The exact message is compared with what a screen reader says, not with the label's text,
    // which has to allow breaks after the slashes.
    EXPECT_EQ(failure->accessibleName().toStdString(), *sync->errorMessage());
    EXPECT_TRUE(failure->accessibleName().contains(QString::fromStdString(error.place)));
    // The longest run of text that cannot break fits the popover's column.
    EXPECT_LE(failure->minimumSizeHint().width(), popover->contentsRect().width() - 40);
}

// The popover is open while a long failure arrives below the explanation of the missing sign-in
// details: every paragraph gets the height its wrapped lines need at the popover's width, so none
// runs into the next, and all of them fit inside the popover.
TEST_F(SyncPopover, ParagraphsOfALongFailureNeverOverlap) {
    ASSERT_NO_FATAL_FAILURE(syncAConnectionWithoutCredentialsHere());
    popover->show();

    CloudError failure(CloudErrorCode::partialFailure);
    for (const auto code : {CloudErrorCode::permissionFailure, CloudErrorCode::quotaExceeded,
                            CloudErrorCode::serverRejectedRequest, CloudErrorCode::limitExceeded}) {
        failure.itemErrors.emplace(Uuid::random().uuidString(), std::make_shared<CloudError>(code));
    }
    // Planted only now, after the first sync went through, so the missing sign-in details are
    // already explained when this failure arrives.
    db->failNext(testing::InMemoryCloudDatabase::Operation::fetch, failure);
    sync->syncNow();
    ASSERT_TRUE(queue.drainUntil([&] { return sync->errorMessage() && !sync->isBusy(); }));
    // Until the paragraphs added meanwhile show and the popover has taken the height it asks for.
    EXPECT_TRUE(testing::processEventsUntil([&] {
        auto* message = child<QLabel>("syncFailure");
        return message && message->isVisible() && popover->height() == popover->heightForWidth(popover->width());
    }));

    ASSERT_NE(child<QLabel>("syncFailure"), nullptr);
    const QRect inside = popover->contentsRect();
    std::vector<std::pair<QWidget*, QRect>> shown;
    // Only leaves are compared, because a container always overlaps the children inside it.
    for (auto* widget : popover->findChildren<QWidget*>()) {
        // The leaves: labels, buttons, the switch, the divider.
        if (!widget->isVisibleTo(popover.get()) || !widget->findChildren<QWidget*>().isEmpty()) continue;
        // In the popover's coordinates, so that widgets with different parents can be compared.
        const QRect place(widget->mapTo(popover.get(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(inside.contains(place)) << widget->metaObject()->className() << " leaves the popover";
        // A wrapping label can be too short for its lines without touching its neighbour, which
        // the overlap check below would miss.
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().left(40).toStdString() << " is cut short";
        }
        shown.emplace_back(widget, place);
    }
    const auto name = [](QWidget* widget) {
        const auto* label = qobject_cast<QLabel*>(widget);
        return std::string(widget->metaObject()->className()) +
               (label ? " \"" + label->text().left(30).toStdString() + "\"" : std::string());
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Starts after i, so each pair is tested once and no widget against itself: three widgets
        // give (0,1), (0,2) and (1,2). Widgets that merely touch pass: one covering rows 0 to 19
        // does not intersect one starting at row 20.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                << name(shown[i].first) << " overlaps " << name(shown[j].first);
        }
    }
}

// Connections whose sign-in details have not arrived are explained as synced only while the sync
// went through: beside a failure the popover never says the list has synced.
TEST_F(SyncPopover, AFailureIsNeverCalledSynced) {
    ASSERT_NO_FATAL_FAILURE(syncAConnectionWithoutCredentialsHere());
    popover->reload();
    // Counts visible labels only, as a hidden one may still hold the words.
    const auto says = [&](const char* words) {
        for (auto* label : popover->findChildren<QLabel*>())
            if (label->isVisibleTo(popover.get()) && label->text().contains(words)) return true;
        return false;
    };
    // Shows that the words do appear after a good sync; otherwise their absence below would prove
    // nothing.
    EXPECT_TRUE(says("has synced"));

    db->failNext(testing::InMemoryCloudDatabase::Operation::fetch, CloudError(CloudErrorCode::quotaExceeded));
    sync->syncNow();
    ASSERT_TRUE(queue.drainUntil([&] { return sync->errorMessage() && !sync->isBusy(); }));
    // The connection still waits after the failure, so its explanation is still due, only in other
    // words.
    ASSERT_EQ(sync->waitingForCredentials(), 1);
    // No reload here: the popover has to pick up the failure by itself as events run.
    EXPECT_TRUE(testing::processEventsUntil([&] { return popover->findChild<QLabel*>("syncFailure") != nullptr; }));
    EXPECT_FALSE(says("has synced"));
    EXPECT_TRUE(says("sign in to these accounts on this computer"));
}

// The last sync's date follows the locale's order and hour cycle.
TEST_F(SyncPopover, TheLastSyncReadsInTheLocalesOrder) {
    // The English text has a narrow no-break space before "PM"; the comparison is exact, so an
    // ordinary space would not match.
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {{"en_US", "Dec 12, 3:05\u202FPM"}, {"de_DE", "12. Dez., 15:05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Taken down in the destructor's order before make() runs again; in the first round there
        // is nothing to release yet.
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
    // Goes straight past the disabled switch: even so, no request may reach the controller.
    popover->setSyncOn(true);
    EXPECT_FALSE(sync->syncRequested());
    EXPECT_TRUE(popover->findChild<FolderSyncStateLabel*>()->text() == "Paused");
}

}  // namespace
}  // namespace tallimo
