// Gallery pages of the connection sync popover: off, off with a folder path too long for it (cut in
// its middle), failed (no folder chosen) and synced with an account whose sign-in details are not on
// this computer yet.
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/InMemoryCloudDatabase.h"
#include "tests/support/ManualMainQueue.h"
#include "ui/overview/FolderSyncPopover.h"

namespace tallimo::gallery {
namespace {

// Shows the sync widgets over a working controller that runs on an in-memory database, a
// hand-drained queue and preferences in a temporary folder. A page builder makes a SyncWorld for
// the state it wants; the world stores preferences first, then makes the controller, then switches
// sync on where the state calls for it. The widgets are built on that controller, so the page's
// destroyed connection shares ownership of the world and lets it go with the page. The constants
// at the end tie page names and sizes to the builders.
enum class SyncState { off, offWithLongFolder, failed, waitingForSignIn };

// The field order matters: defaults opens its file inside folder, and fields are destroyed in
// reverse, so the controller goes first, while its queue still exists, and the temporary folder
// goes last.
struct SyncWorld {
    QTemporaryDir folder;
    testing::ManualMainQueue queue;
    std::shared_ptr<testing::InMemoryCloudDatabase> database = std::make_shared<testing::InMemoryCloudDatabase>();
    std::shared_ptr<PreferencesSuite> defaults = PreferencesSuite::open(folder.filePath("shared.sqlite").toStdString());
    std::unique_ptr<CloudConnectionSyncController> sync;

    SyncWorld(const Clock& clock, SyncState state) {
        CloudConnectionSyncController::Options options;
        options.defaults = defaults;
        options.pollSeconds = 0;
        options.reloadAllTimelines = [] {};
        // The capture copies the shared pointer, so the same database comes back whatever the two
        // arguments are, and the factory needs no reference to this world.
        options.makeDatabase = [db = database](const std::string&,
                                               const std::string&) -> std::shared_ptr<CloudDatabase> { return db; };
        options.credentials.accountIdentity = [](const AccountConnectionRecord&) {
            return std::optional<std::string>();
        };
        // Of the two records stored below, claude passes and codex does not, so "Work laptop" is
        // the account left waiting for its sign-in.
        options.credentials.hasUsableCredentials = [](const AccountConnectionRecord& r) {
            return r.providerRaw != "codex";  // the work laptop's
        };
        options.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string& account) {
            auto copy = r;
            copy.cloudAccount = account;
            return copy;
        };
        // The chosen folder is read once, as the controller is made.
        if (state == SyncState::offWithLongFolder) {
            // Neither enable call below covers this state, so sync stays off with a folder already
            // chosen.
            defaults->setString(CloudConnectionSyncController::kSyncFolderKey,
                                "/home/samantha/Documents/Shared between computers/Synchronised settings/tallimo");
        }
        if (state == SyncState::waitingForSignIn) {
            defaults->setString(CloudConnectionSyncController::kSyncFolderKey, "/home/sam/Sync/tallimo");
            std::vector<AccountConnectionRecord> local;
            // std::pair deduces const char* from the literals, so both pairs have one type
            // although the texts differ in length; the initializer list needs that.
            for (const auto& [name, provider] : {std::pair{"Personal", "claude"}, std::pair{"Work laptop", "codex"}}) {
                AccountConnectionRecord r;
                r.id = Uuid::random();
                r.name = name;
                r.providerRaw = provider;
                r.createdAt = Date{700000000};
                local.push_back(r);
            }
            defaults->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary(local));
        }
        sync = std::make_unique<CloudConnectionSyncController>(queue, const_cast<Clock&>(clock), std::move(options));
        // No folder was stored for this state, so switching on is what brings the failure.
        if (state == SyncState::failed) sync->enable(true);
        if (state == SyncState::waitingForSignIn) {
            bool done = false;
            sync->enable(true, [&] { done = true; });
            // The callback alone does not end the wait: the controller must also be idle and the
            // queue empty. The writer is drained first in each test, so that work it posts to the
            // queue is still counted by pending().
            queue.drainUntil([&] {
                BackgroundWriter::shared().drain();  // the keyring checks of the status
                return done && !sync->isBusy() && queue.pending() == 0;
            });
        }
    }
};

QWidget* popoverPage(const ViewEnvironment& env, SyncState state) {
    auto world = std::make_shared<SyncWorld>(*env.clock, state);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FolderSyncPopover(env, *world->sync, false));
    layout->addStretch();
    // The controller outlives the popover: children go before `destroyed`.
    QObject::connect(page, &QObject::destroyed, [world] {});
    return page;
}

QWidget* stateLabelPage(const ViewEnvironment& env) {
    auto world = std::make_shared<SyncWorld>(*env.clock, SyncState::waitingForSignIn);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new FolderSyncStateLabel(env, *world->sync, false));
    layout->addWidget(new FolderSyncStateLabel(env, *world->sync, true));
    // The empty lambda is there for its capture, which keeps the world alive as long as the
    // connection.
    QObject::connect(page, &QObject::destroyed, [world] {});
    return page;
}

// stateLabelPage already has a builder's signature and is passed as it is; the popover pages need
// a lambda to choose their state.
const GalleryRegistration stateLabel{"sync-state-label", QSize(260, 0), stateLabelPage};
const GalleryRegistration offPage{"sync-popover-off", QSize(320, 0),
                                  [](const ViewEnvironment& env) { return popoverPage(env, SyncState::off); }};
const GalleryRegistration longFolderPage{"sync-popover-long-folder", QSize(320, 0), [](const ViewEnvironment& env) {
                                             return popoverPage(env, SyncState::offWithLongFolder);
                                         }};
const GalleryRegistration failedPage{"sync-popover-failed", QSize(320, 0),
                                     [](const ViewEnvironment& env) { return popoverPage(env, SyncState::failed); }};
const GalleryRegistration waitingPage{"sync-popover-waiting", QSize(320, 0), [](const ViewEnvironment& env) {
                                          return popoverPage(env, SyncState::waitingForSignIn);
                                      }};

}  // namespace
}  // namespace tallimo::gallery
