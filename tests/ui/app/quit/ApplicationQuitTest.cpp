// The quit of main() in each state where something may not answer: the sheet's sign-in, the keyring
// behind a reconnect or the start-up migration, the sync engine inside a share write (with a small
// and a large library), a receipt printing. Each case blocks a fake until the test releases it;
// the quit must return while it still blocks, turn other starts away, and leave nothing half-stored.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Tasks.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/support/LatchedKeychain.h"
#include "tests/ui/window/WindowTestWorld.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/SingleInstance.h"
#include "ui/receipt/ReceiptWorkers.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/SignInPanel.h"

extern char** environ;

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::LatchedKeychain;
using testing::makeConnection;
using testing::SyncDevice;

// A call that sits until released, and says whether it still does.
struct Blocker {
    std::latch entered{1};
    std::latch released{1};
    std::atomic<bool> inside = false;
    void sit() {
        inside = true;
        entered.count_down();
        released.wait();
        inside = false;
    }
};

// The sync folder as a share whose sends hang once armed (a network share that stopped answering);
// released, the hung send fails, as it would had the process ended under it.
class HangingShare final : public CloudDatabase {
public:
    HangingShare(std::shared_ptr<CloudDatabase> inner, Blocker& blocker, const std::atomic<bool>& armed)
        : inner_(std::move(inner)), blocker_(blocker), armed_(armed) {}
    CloudAccount account(std::stop_token stop) override { return inner_->account(stop); }
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override {
        return inner_->fetchChanges(zone, token, stop);
    }
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override {
        if (armed_) {
            blocker_.sit();
            throw CloudError(CloudErrorCode::networkFailure);
        }
        return inner_->send(zone, request, stop);
    }
    std::uint64_t addChangeObserver(ChangeObserver observer) override {
        return inner_->addChangeObserver(std::move(observer));
    }
    void removeChangeObserver(std::uint64_t id) override { inner_->removeChangeObserver(id); }

private:
    std::shared_ptr<CloudDatabase> inner_;
    Blocker& blocker_;
    const std::atomic<bool>& armed_;
};

class ApplicationQuitTest : public testing::WindowTestWorld {
protected:
    void closeViews() override { sheet.reset(); }

    // What main() does once the event loop has returned; true when everything ended.
    bool quit() {
        SingleInstance instance(QString::fromStdString((testEnvironment.root() / "instance").string()));
        EXPECT_TRUE(instance.listen());
        const bool ended = finishApplicationAtQuit(instance);
        EXPECT_FALSE(fs::exists(testEnvironment.root() / "instance")) << "other starts are still taken";
        return ended;
    }

    AccountConnectionRecord storedDeepSeek(const std::string& key) {
        const auto record = addConnection("deepseek", "DeepSeek");
        ConnectionSecrets::saveCredential(DeepSeekCredentials{key}, record.oauthCredentialKey());
        BackgroundWriter::shared().drain();
        return record;
    }
    static std::optional<std::string> storedKey(const AccountConnectionRecord& record) {
        const auto stored = ConnectionSecrets::loadDeepSeekCredentials(record.oauthCredentialKey());
        return stored ? std::optional(stored->apiKey) : std::nullopt;
    }

    // Runs `start` on `device` and waits until its sync has settled.
    bool settled(SyncDevice& device, const std::function<void(std::function<void()>)>& start) {
        bool done = false;
        start([&] { done = true; });
        return queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return done && !device.sync->isBusy() && queue.pending() == 0;
            },
            240);
    }

    // A synced library of `size` connections, half of it from another computer (a computer's folder
    // holds at most 1,000), over a share whose next send hangs; a rename of one of this computer's
    // goes out and hangs in it. Then the quit, and the next start over a share that answers.
    void quitInsideAShareWrite(int size) {
        const fs::path place = testEnvironment.root() / ("library-" + std::to_string(size));
        const fs::path share = place / "share";
        fs::create_directories(share);
        Blocker blocker;
        std::atomic<bool> armed = false;
        const auto hanging = [&](const std::string& folder, const std::string& writer) {
            return std::make_shared<HangingShare>(std::make_shared<FolderCloudDatabase>(folder, writer), blocker,
                                                  armed);
        };
        const auto answering = [](const std::string& folder, const std::string& writer) {
            return std::make_shared<FolderCloudDatabase>(folder, writer);
        };
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < size; ++i) {
            library.push_back(makeConnection("Connection " + std::to_string(i), i));
            library.back().accountIdentity = "user-" + std::to_string(i);
        }
        const auto half = library.begin() + size / 2;
        SyncDevice other(place / "other.sqlite", queue, clock, answering, share.string());
        other.setLocalLibrary({library.begin(), half});
        ASSERT_TRUE(settled(other, [&](auto done) { other.sync->enable(true, done); }));

        const fs::path file = place / "device.sqlite";
        Uuid renamed;
        {
            SyncDevice device(file, queue, clock, hanging, share.string());
            device.setLocalLibrary({half, library.end()});
            ASSERT_TRUE(settled(device, [&](auto done) { device.sync->enable(true, done); }));
            ASSERT_EQ(device.sync->pendingCount(), 0);
            auto records = device.activeLibrary();
            ASSERT_EQ(records.size(), library.size());
            renamed = library.back().id;
            for (auto& record : records) {
                if (record.id == renamed) record.name = "Renamed before the quit";
            }
            armed = true;
            device.userSaves(records);
            ASSERT_TRUE(queue.drainUntil([&] { return blocker.inside.load(); }, 60)) << "the send never started";

            EXPECT_FALSE(quit());
            EXPECT_TRUE(blocker.inside) << "the quit returned only once the share answered";
            // The process would end here; the hung write fails once released.
            blocker.released.count_down();
        }
        ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        queue.drain();

        // The next start finds the rename still pending and sends it; the other computer sees it.
        SyncDevice next(file, queue, clock, answering, share.string());
        EXPECT_GE(next.sync->document().pendingCount(), 1u);
        ASSERT_TRUE(settled(next, [&](auto done) { next.sync->syncNow(done); }));
        EXPECT_EQ(next.sync->pendingCount(), 0);
        EXPECT_FALSE(next.sync->errorMessage()) << *next.sync->errorMessage();
        ASSERT_TRUE(settled(other, [&](auto done) { other.sync->syncNow(done); }));
        std::string name;
        for (const auto& record : other.activeLibrary()) {
            if (record.id == renamed) name = record.name;
        }
        EXPECT_EQ(name, "Renamed before the quit");
    }

    std::unique_ptr<ConnectAccountView> sheet;
};

TEST_F(ApplicationQuitTest, TheQuitEndsWithinItsLimitInEveryStateAndLeavesNothingHalfStored) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        // First: once the app has quit the receipt's pool starts nothing more.
        {"a receipt printing",
         [&] {
             Blocker blocker;
             ReceiptWorkers::run([&] { blocker.sit(); });
             blocker.entered.wait();
             EXPECT_FALSE(quit());
             EXPECT_TRUE(blocker.inside) << "the quit returned only once the receipt was printed";
             blocker.released.count_down();
             ReceiptWorkers::waitForDoneForTesting();
         }},
        {"a sign-in running in the sheet",
         [&] {
             // The key check hangs until it is cancelled; the sheet's close button does not end it.
             loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true});
             model->setConnectingProvider(UsageProvider::deepseek);
             ConnectAccountView::Options options;
             sheet = std::make_unique<ConnectAccountView>(environment(), loginEnvironment(), std::move(options));
             sheet->show();
             settle();
             QLineEdit* field = nullptr;
             for (auto* each : sheet->panel()->findChildren<QLineEdit*>()) {
                 if (each->isVisibleTo(sheet.get()) && each->echoMode() == QLineEdit::Password) field = each;
             }
             ASSERT_NE(field, nullptr);
             field->setText("sk-typed");
             sheet->primaryAction();
             settle();
             ASSERT_TRUE(sheet->login().isConnecting());
             sheet->close();
             ASSERT_TRUE(sheet->isVisible());

             // The application's Quit: the event loop ends (a refused window would keep it running
             // until the fallback exit).
             QTimer::singleShot(0, qApp, &QCoreApplication::quit);
             QTimer fallback;
             fallback.setSingleShot(true);
             QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
             fallback.start(30000);
             EXPECT_EQ(QApplication::exec(), 0) << "the quit was refused";
             EXPECT_FALSE(sheet->isVisible());
             EXPECT_FALSE(sheet->login().isConnecting());
             EXPECT_TRUE(quit());
             settle();
             EXPECT_TRUE(catalog().connections().empty());
             EXPECT_TRUE(testEnvironment.keychain().values().empty());
         }},
        {"a reconnect behind a keyring that never answers",
         [&] {
             const auto record = storedDeepSeek("sk-old");
             auto keychain = std::make_shared<LatchedKeychain>(testEnvironment.keychain());
             useKeychainBackend(keychain);
             catalog().reconnectConnection(
                 record.id, UsageProvider::deepseek, std::nullopt, [](const AccountConnectionRecord& renewed) {
                     ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-new"}, renewed.oauthCredentialKey());
                 });
             ASSERT_TRUE(queue.drainUntil([&] { return keychain->waitingCalls() >= 1; }, 60));
             // The keyring's wait is given up on, and nothing is left behind it.
             EXPECT_TRUE(quit());
             EXPECT_EQ(keychain->waitingCalls(), 0) << "the keyring's call was not stopped";
             // Nothing of the new sign-in is stored: the old credential and record stand.
             useKeychainBackend(std::shared_ptr<KeychainBackend>(&testEnvironment.keychain(), [](auto*) {}));
             EXPECT_EQ(storedKey(record), "sk-old");
             ASSERT_EQ(catalog().connections().size(), 1u);
             EXPECT_EQ(catalog().connections()[0].accountIdentity, record.accountIdentity);
             keychain->open();
         }},
        {"the start-up migration behind a keyring that never answers",
         [&] {
             const auto suite = PreferencesSuite::shared();
             suite->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
             BackgroundWriter::shared().drain();
             auto keychain = std::make_shared<LatchedKeychain>(testEnvironment.keychain());
             useKeychainBackend(keychain);
             ConnectionCatalog::Options options;
             options.fetch = catalogFetch();
             options.reloadTimelines = [](const std::string&) {};
             auto starting = std::make_unique<ConnectionCatalog>(queue, std::move(options));
             ASSERT_TRUE(queue.drainUntil([&] { return keychain->waitingCalls() >= 1; }, 60));
             EXPECT_TRUE(quit());
             EXPECT_EQ(keychain->waitingCalls(), 0) << "the keyring's call was not stopped";
             // A keyring that gave no answer is no "nothing to migrate": the next start looks again.
             EXPECT_FALSE(suite->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false));
             keychain->open();
             ASSERT_TRUE(finishWorkersAtQuit(std::chrono::seconds(60)));
             starting.reset();
         }},
        {"the sync engine inside a share write", [&] { quitInsideAShareWrite(3); }},
        {"a synced library of 1,200 connections", [&] { quitInsideAShareWrite(1200); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        useKeychainBackend(std::shared_ptr<KeychainBackend>(&testEnvironment.keychain(), [](auto*) {}));
        sheet.reset();
        ASSERT_TRUE(finishWorkersAtQuit(std::chrono::seconds(60)));
        queue.drain();
    }
}

}  // namespace
}  // namespace tallimo
