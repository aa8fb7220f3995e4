#include "core/app/catalog/ConnectionCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Container.h"
#include "core/platform/Error.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FileKeychain.h"
#include "tests/support/InMemoryKeychain.h"
#include "tests/support/LatchedKeychain.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteLockHolder.h"

namespace tallimo {
namespace {

using testing::LatchedKeychain;
using testing::ManualMainQueue;
using testing::TestEnvironment;
using testing::WriteLockHolder;

// Stands in for the per-service fetch: answers with a snapshot carrying the call's number, or with
// the error a test chose; a test can hold calls until it opens the gate.
class FakeFetch {
public:
    ConnectionUsageSnapshot operator()(const AccountConnectionRecord& record, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        const int call = ++calls_;
        callers_.push_back(record);
        // Read as the call starts, as a real fetch reads the credential before it sends anything.
        const bool refused = refuses && refuses(record);
        started_.notify_all();
        std::stop_callback wake(stop, [this] { started_.notify_all(); });
        started_.wait(lock, [&] { return open_ || stop.stop_requested(); });
        if (stop.stop_requested()) throw CancelledError();
        if (refused) throw UsageServiceError::unauthorized();
        if (error_) std::rethrow_exception(error_);
        ConnectionUsageSnapshot snapshot;
        snapshot.usedPercent = 10.0 * call;
        snapshot.weeklyUsedPercent = 10.0 * call;
        snapshot.lastUpdated = Date{1000.0 * call};
        return snapshot;
    }

    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        started_.notify_all();
    }
    void failWith(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    bool waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        return started_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> callerNames() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& record : callers_) names.push_back(record.name);
        return names;
    }

    // The service's own judgement of the credential a call found stored; set before any call.
    std::function<bool(const AccountConnectionRecord&)> refuses;

private:
    mutable std::mutex mutex_;
    std::condition_variable started_;
    int calls_ = 0;
    bool open_ = true;
    std::exception_ptr error_;
    std::vector<AccountConnectionRecord> callers_;
};

class RecordingSync final : public ConnectionSyncController {
public:
    void libraryDidChange(const std::vector<AccountConnectionRecord>& records) override {
        changes.push_back(records);
        if (replace) replace(records);
    }
    void libraryDidGrow(const std::vector<AccountConnectionRecord>& records) override { growths.push_back(records); }
    std::vector<std::vector<AccountConnectionRecord>> growths;
    // Stands in for a controller that stores a library of its own choosing and announces it.
    std::function<void(const std::vector<AccountConnectionRecord>&)> replace;
    void pauseForDemoMode() override { ++pauses; }
    void refreshStatus() override { ++statusRefreshes; }
    void credentialsMissing(const AccountConnectionRecord& connection) override { missing.push_back(connection.id); }
    std::vector<Uuid> missing;
    void syncNow(std::function<void()> done = {}) override {
        ++syncs;
        if (done) done();
    }
    std::vector<std::vector<AccountConnectionRecord>> changes;
    int pauses = 0;
    int statusRefreshes = 0;
    int syncs = 0;
};

AccountConnectionRecord record(const std::string& idText, const std::string& raw, const std::string& name,
                               std::optional<std::string> cloudAccount = std::nullopt) {
    AccountConnectionRecord r;
    r.id = *Uuid::parse(idText);
    r.providerRaw = raw;
    r.name = name;
    r.createdAt = Date{700000000};
    r.cloudAccount = std::move(cloudAccount);
    return r;
}

const std::string kA = "11111111-1111-4111-8111-111111111111";
const std::string kB = "22222222-2222-4222-8222-222222222222";
const std::string kC = "33333333-3333-4333-8333-333333333333";

class ConnectionCatalogTest : public ::testing::Test {
protected:
    // A catalog leaves its queued writes to the writer; the reload requests among them reach this
    // fixture, so they land before it goes.
    void TearDown() override { BackgroundWriter::shared().drain(); }
    void storeLibrary(const std::vector<AccountConnectionRecord>& records) { testing::storeLibrary(records); }
    void setActiveCloudAccount(const std::optional<std::string>& account) {
        auto shared = PreferencesSuite::shared();
        if (account) {
            shared->setString(kActiveCloudAccountKey, *account);
        } else {
            shared->remove(kActiveCloudAccountKey);
        }
    }
    std::unique_ptr<ConnectionCatalog> makeCatalog() {
        auto sync = std::make_unique<RecordingSync>();
        sync_ = sync.get();
        ConnectionCatalog::Options options;
        options.fetch = [this](const AccountConnectionRecord& r, std::stop_token stop) { return fetch_(r, stop); };
        options.cloudSync = std::move(sync);
        options.reloadTimelines = [this](const std::string& kind) {
            reloads_.push_back(kind);
            if (whenReloaded_) whenReloaded_();
        };
        options.now = [] { return Date{800000000}; };
        return std::make_unique<ConnectionCatalog>(queue_, std::move(options));
    }
    // Adds through the catalog and waits for its answer.
    template <class Save>
    std::optional<Uuid> add(ConnectionCatalog& catalog, UsageProvider provider,
                            std::optional<ConnectionUsageSnapshot> snapshot, const Save& save) {
        std::optional<std::optional<Uuid>> answer;
        catalog.saveConnection(provider, std::move(snapshot), save, [&](std::optional<Uuid> id) { answer = id; });
        EXPECT_TRUE(queue_.drainUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::nullopt);
    }
    // Waits for every running refresh and every credential check (on workers) to hand its
    // outcome back, and for what those start.
    void settle(ConnectionCatalog& catalog) {
        do {
            BackgroundWriter::shared().drain();
            ASSERT_TRUE(queue_.drainUntil(
                [&] { return catalog.refreshingIDs().empty() && WorkerThreads::shared().running() == 0; }));
            BackgroundWriter::shared().drain();
        } while (queue_.drain() > 0);
    }
    static void saveKey(const AccountConnectionRecord& r, const std::string& key = "sk-test") {
        ConnectionSecrets::saveCredential(DeepSeekCredentials{key}, r.oauthCredentialKey());
    }
    // Three connections of the active cloud account "acct" with credentials, stored as the library.
    std::vector<AccountConnectionRecord> storeCloudConnections(const std::string& first, const std::string& second,
                                                               const std::string& third) {
        setActiveCloudAccount("acct");
        const std::vector<AccountConnectionRecord> records = {record(kA, "deepseek", first, "acct"),
                                                              record(kB, "deepseek", second, "acct"),
                                                              record(kC, "deepseek", third, "acct")};
        for (const auto& r : records) saveKey(r);
        storeLibrary(records);
        return records;
    }
    // Widget keys and reload requests land on the background writer; these wait for it first.
    std::optional<double> exported(const AccountConnectionRecord& r, const std::string& name) {
        BackgroundWriter::shared().drain();
        return PreferencesSuite::shared()->real(r.credentialKeyPrefix() + name);
    }
    const std::vector<std::string>& reloads() {
        BackgroundWriter::shared().drain();
        return reloads_;
    }

    TestEnvironment environment_;
    ManualMainQueue queue_;
    FakeFetch fetch_;
    RecordingSync* sync_ = nullptr;
    std::vector<std::string> reloads_;
    // Runs on the writer with each reload request.
    std::function<void()> whenReloaded_;
};

TEST_F(ConnectionCatalogTest, LoadsTheLibraryAndShowsOnlyKnownServices) {
    auto unknown = record(kB, "someday", "Later");
    storeLibrary({record(kA, "claude", "Claude"), unknown, record(kC, "glm", "GLM")});
    auto catalog = makeCatalog();

    EXPECT_EQ(catalog->libraryConnections().size(), 3u);
    ASSERT_EQ(catalog->connections().size(), 2u);
    EXPECT_EQ(catalog->connections()[1].providerRaw, "glm");
    EXPECT_TRUE(catalog->snapshots().empty());
    EXPECT_EQ(fetch_.calls(), 0) << "construction refreshes nothing";

    // The unknown record is never refreshed and survives the next persist.
    catalog->refreshAll(false);
    settle(*catalog);
    EXPECT_EQ(fetch_.calls(), 2);
    catalog->renameConnection(*Uuid::parse(kA), "Work");
    const auto stored = AccountConnectionRecord::loadLibrary(kLocalLibraryKey);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1], unknown);
}

// The legacy migration's connections are taken into the library the catalog read, never over it,
// and stored with the migration's flag.
TEST_F(ConnectionCatalogTest, TheLegacyMigrationAddsToTheLibraryItReadWithTheFlag) {
    // A single-account Codex token from before connections existed.
    saveLegacyChatGPTAccessToken("legacy-token");
    auto legacyCodex = record(kB, "codex", "Codex");
    legacyCodex.usesLegacyCredentials = true;
    const struct {
        const char* name;
        std::optional<std::string> stored;
        // The services of the library once the migration has settled, or nothing when the stored
        // bytes stay as they are and the flag is not stored.
        std::optional<std::vector<std::string>> services;
    } cases[] = {
        {"no library", std::nullopt, std::vector<std::string>{"codex"}},
        {"a library of another service", *AccountConnectionRecord::encodeLibrary({record(kA, "glm", "GLM")}),
         std::vector<std::string>{"glm", "codex"}},
        // An earlier version stored the migrated library but not the flag: not taken in twice.
        {"a library that holds the legacy connection", *AccountConnectionRecord::encodeLibrary({legacyCodex}),
         std::vector<std::string>{"codex"}},
        // Unreadable is not empty: left as it is, and tried again at the next start.
        {"bytes that do not decode", "[{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesSuite::shared()->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
        if (c.stored)
            PreferencesSuite::shared()->setData(kLocalLibraryKey, *c.stored);
        else
            PreferencesSuite::shared()->remove(kLocalLibraryKey);
        auto catalog = makeCatalog();
        settle(*catalog);
        const auto flag = PreferencesSuite::shared()->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey);
        if (!c.services) {
            EXPECT_TRUE(catalog->connections().empty());
            EXPECT_EQ(PreferencesSuite::shared()->data(kLocalLibraryKey), c.stored);
            EXPECT_FALSE(flag.value_or(false));
            continue;
        }
        std::vector<std::string> services;
        for (const auto& r : catalog->connections()) services.push_back(r.providerRaw);
        EXPECT_EQ(services, *c.services);
        EXPECT_TRUE(catalog->connections().back().usesLegacyCredentials);
        EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey), catalog->libraryConnections());
        EXPECT_EQ(flag, true);
    }
}

// The widget host migrates too, under the same lock, through a connection of its own to the file:
// after the application's migration found the legacy item (the application's library then wins), or
// after the application read the library but before its migration ran (the application takes in
// the widget host's connection). Either way the library holds one connection for the item.
TEST_F(ConnectionCatalogTest, TheWidgetHostMigratingMeanwhileLeavesOneConnectionPerLegacyItem) {
    saveLegacyChatGPTAccessToken("legacy-token");
    // As the application runs it: the migration on the writer then reads the file itself.
    PreferencesSuite::shared()->writeBehind(BackgroundWriter::shared());
    const auto file = *Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite";
    auto widgetHosts = record(kB, "codex", "Codex");
    widgetHosts.usesLegacyCredentials = true;
    // What the widget host's migration stores where no library is: its records, and the flag.
    const auto widgetHostMigrates = [&] {
        const auto other = PreferencesSuite::open(file.string());
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->transaction([&](PreferencesSuite& inside) {
            inside.setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({widgetHosts}));
            inside.setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
        }));
    };
    for (const bool applicationFirst : {true, false}) {
        SCOPED_TRACE(applicationFirst ? "the application's migration first" : "the widget host's first");
        PreferencesSuite::shared()->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
        PreferencesSuite::shared()->remove(kLocalLibraryKey);
        // Stored before the widget host writes.
        BackgroundWriter::shared().drain();
        std::unique_ptr<ConnectionCatalog> catalog;
        if (applicationFirst) {
            catalog = makeCatalog();
            BackgroundWriter::shared().drain();  // found; taken in on the main queue
            widgetHostMigrates();
        } else {
            // The writer is held while the catalog reads the library, and the widget host stores.
            std::promise<void> gate;
            BackgroundWriter::shared().post([future = gate.get_future().share()] { future.wait(); });
            catalog = makeCatalog();
            widgetHostMigrates();
            gate.set_value();
        }
        settle(*catalog);
        ASSERT_EQ(catalog->connections().size(), 1u);
        EXPECT_EQ(catalog->connections()[0].providerRaw, "codex");
        // Found first by the application, the item is its record, or the widget host's when the
        // catalog heard of the library the widget host stored before it took its own in: either way
        // one connection, and nothing written over the other program's library unread.
        if (!applicationFirst) EXPECT_TRUE(catalog->connections()[0].id == widgetHosts.id);
        const auto disk = PreferencesSuite::open(file.string());
        ASSERT_TRUE(disk);
        EXPECT_EQ(AccountConnectionRecord::readLibrary(*disk, kLocalLibraryKey), catalog->libraryConnections());
        EXPECT_EQ(disk->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey), true);
    }
}

// A keyring whose unlock prompt the user dismissed: every read gives no answer.
class DismissedPrompt final : public KeychainBackend {
public:
    std::optional<Bytes> copyMatching(const KeychainQuery&) override { return std::nullopt; }
    KeychainLookup lookUp(const KeychainQuery&) override { return {false, std::nullopt}; }
    KeychainStatus update(const KeychainQuery&, const Bytes&) override { return KeychainStatus::interactionNotAllowed; }
    KeychainStatus add(const KeychainQuery&, const Bytes&, bool) override {
        return KeychainStatus::interactionNotAllowed;
    }
    KeychainStatus remove(const KeychainQuery&) override { return KeychainStatus::interactionNotAllowed; }
};

// A start whose keyring prompt is dismissed is no start without single-account credentials: it
// stores no flag and adds nothing, and the next start, the keyring unlocked, migrates the
// connection, once.
TEST_F(ConnectionCatalogTest, AKeyringPromptDismissedAtTheFirstStartDecidesNothingAndTheNextMigratesOnce) {
    saveLegacyChatGPTAccessToken("legacy-token");
    const auto flag = [] {
        return PreferencesSuite::shared()->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false);
    };
    const auto codexConnections = [](const ConnectionCatalog& catalog) {
        const auto connections = catalog.connections();
        return std::count_if(connections.begin(), connections.end(),
                             [](const AccountConnectionRecord& r) { return r.providerRaw == "codex"; });
    };
    useKeychainBackend(std::make_shared<DismissedPrompt>());
    {
        auto catalog = makeCatalog();
        settle(*catalog);
        EXPECT_FALSE(flag()) << "a dismissed prompt was taken for no legacy credential";
        EXPECT_EQ(codexConnections(*catalog), 0);
    }
    useKeychainBackend(std::shared_ptr<KeychainBackend>(&environment_.keychain(), [](auto*) {}));
    for (int start = 0; start < 2; ++start) {
        auto catalog = makeCatalog();
        settle(*catalog);
        EXPECT_TRUE(flag());
        EXPECT_EQ(codexConnections(*catalog), 1) << "start " << start;
    }
}

// Set in the environment of the copy of this program that plays the start killed mid-migration:
// the root of the parent's files.
constexpr const char* kKilledStartRoot = "TALLIMO_TEST_KILLED_START_ROOT";

std::unique_ptr<ConnectionCatalog> quietCatalog(ManualMainQueue& queue) {
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.reloadTimelines = [](const std::string&) {};
    return std::make_unique<ConnectionCatalog>(queue, std::move(options));
}

// The copy: starts over the parent's files with the same single-account token, lets the migration
// find it and the library with it go to the writer, which stores nothing more, says so on
// descriptor 3 and waits to be killed.
[[noreturn]] void startAndWaitToBeKilled(const char* root) {
    Container::overrideRootForTesting(root);
    PreferencesSuite::resetForTesting();
    useKeychainBackend(std::make_shared<InMemoryKeychain>());
    saveLegacyChatGPTAccessToken("legacy-token");
    // As the application does: every write goes behind on the writer.
    PreferencesSuite::shared()->writeBehind(BackgroundWriter::shared());
    ManualMainQueue queue;
    auto catalog = quietCatalog(queue);
    BackgroundWriter::shared().drain();
    auto never = std::make_shared<std::promise<void>>();
    BackgroundWriter::shared().post([future = never->get_future().share()] { future.wait(); });
    queue.drain();
    const char found = catalog->connections().size() == 2 ? 'y' : 'n';
    if (::write(3, &found, 1) != 1) std::_Exit(2);
    testing::readByte(4, testing::kProgramHangGuard);
    std::_Exit(1);
}

// A start killed once the migration found the legacy connection, while the library holding it (with
// the flag) waits on the writer: neither is on disk, so the next start migrates again, and the
// connection appears once.
TEST(LegacyMigrationKilled, TheNextStartMigratesAgainAndShowsTheConnectionOnce) {
    if (const char* root = std::getenv(kKilledStartRoot)) startAndWaitToBeKilled(root);
    TestEnvironment env;
    saveLegacyChatGPTAccessToken("legacy-token");
    testing::storeLibrary({record(kA, "glm", "GLM")});
    int found[2];
    int hold[2];
    ASSERT_EQ(::pipe2(found, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t copy =
        testing::startThisProgram("LegacyMigrationKilled.*", {},
                                  {std::string(kKilledStartRoot) + "=" + env.root().string()}, {found[1], hold[0]});
    ::close(found[1]);
    ::close(hold[0]);
    ASSERT_GT(copy, 0);
    const auto said = testing::readByte(found[0], testing::kProgramHangGuard);
    ::kill(copy, SIGKILL);
    testing::waitForProcess(copy, testing::kProgramHangGuard);
    ::close(found[0]);
    ::close(hold[1]);
    ASSERT_EQ(said, 'y') << "the copy took the legacy connection into its library";

    const auto disk =
        PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
    ASSERT_TRUE(disk);
    EXPECT_FALSE(disk->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey));
    const auto before = AccountConnectionRecord::readLibrary(*disk, kLocalLibraryKey);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), 1u);

    PreferencesSuite::resetForTesting();
    ManualMainQueue queue;
    auto catalog = quietCatalog(queue);
    do {
        BackgroundWriter::shared().drain();
    } while (queue.drain() > 0);
    std::vector<std::string> services;
    for (const auto& r : catalog->connections()) services.push_back(r.providerRaw);
    EXPECT_EQ(services, (std::vector<std::string>{"glm", "codex"}));
    EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey), catalog->libraryConnections());
    EXPECT_EQ(PreferencesSuite::shared()->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey), true);
    catalog.reset();
    queue.drain();
    BackgroundWriter::shared().drain();
}

// Set in the environment of the copy that plays a removal cut short: the root of the parent's files
// and whether the connection removed is the synced copy.
constexpr const char* kRemovalRoot = "TALLIMO_TEST_REMOVAL_ROOT";
constexpr const char* kRemovalSynced = "TALLIMO_TEST_REMOVAL_SYNCED";

// The parent's keyring, shared through files; a deletion there is said on descriptor 3 once done,
// then the call waits for ever (a keyring that stopped answering after it).
class StopAfterDeletion final : public KeychainBackend {
public:
    explicit StopAfterDeletion(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override { return inner_->copyMatching(query); }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        return inner_->update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessible) override {
        return inner_->add(query, bytes, accessible);
    }
    KeychainStatus remove(const KeychainQuery& query) override {
        inner_->remove(query);
        if (::write(3, "d", 1) != 1) std::_Exit(2);
        testing::readByte(4, testing::kProgramHangGuard);
        std::_Exit(1);
    }

private:
    std::shared_ptr<KeychainBackend> inner_;
};

// The copy: the application's catalog over the parent's files, every write behind on the writer;
// it removes the connection, and whichever of its two steps lands first (the library without the
// record, or the credential's deletion) is said on descriptor 3, and the copy waits to be killed
// right there.
[[noreturn]] void removeAndWaitToBeKilled(const char* root, bool synced) {
    Container::overrideRootForTesting(root);
    PreferencesSuite::resetForTesting();
    useKeychainBackend(std::make_shared<StopAfterDeletion>(
        std::make_shared<testing::FileKeychain>(std::filesystem::path(root) / "keyring")));
    const auto suite = PreferencesSuite::shared();
    suite->writeBehind(BackgroundWriter::shared());
    ManualMainQueue queue;
    auto catalog = quietCatalog(queue);
    do {
        BackgroundWriter::shared().drain();
    } while (queue.drain() > 0);
    const std::string libraryKey = AccountConnectionRecord::libraryDefaultsKey();
    const auto watching = suite->changed.connectScoped([&](const std::string& key) {
        if (key != libraryKey || !BackgroundWriter::shared().isCurrentThread()) return;
        if (::write(3, "l", 1) != 1) std::_Exit(2);
        testing::readByte(4, testing::kProgramHangGuard);
        std::_Exit(1);
    });
    const auto removed = record(kA, "deepseek", "Mine", synced ? std::optional<std::string>("acct") : std::nullopt);
    catalog->removeConnection(removed.id);
    queue.drain();
    testing::readByte(4, testing::kProgramHangGuard);
    std::_Exit(1);
}

// A removal cut short between its two steps, in the order the app makes them, by a kill: the next
// start finds the connection with its credential, or neither. A synced copy removed so (its
// library being the active one), whose local connection of the same id stays: its own credential
// goes at the next start, and the local connection keeps its credential.
TEST(RemovalKilled, TheNextStartFindsTheConnectionWithItsCredentialOrNeither) {
    if (const char* root = std::getenv(kRemovalRoot)) removeAndWaitToBeKilled(root, std::getenv(kRemovalSynced));
    for (const bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "the synced copy" : "a local connection");
        TestEnvironment env;
        auto keyring = std::make_shared<testing::FileKeychain>(env.root() / "keyring");
        useKeychainBackend(keyring);
        const auto local = record(kA, "deepseek", "Mine");
        const auto cloud = record(kA, "deepseek", "Mine", "acct");
        ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-local"}, local.oauthCredentialKey());
        const auto shared = PreferencesSuite::shared();
        shared->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({local}));
        if (synced) {
            // The synced library of "acct" is the active one, its copy with a credential of its own.
            shared->setString(kActiveCloudAccountKey, "acct");
            ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-cloud"}, cloud.oauthCredentialKey());
            shared->setData("icloud.acct.connections", *AccountConnectionRecord::encodeLibrary({cloud}));
        }
        const auto removed = synced ? cloud : local;

        int said[2];
        int hold[2];
        ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        std::vector<std::string> variables{std::string(kRemovalRoot) + "=" + env.root().string()};
        if (synced) variables.push_back(std::string(kRemovalSynced) + "=1");
        const pid_t copy = testing::startThisProgram("RemovalKilled.*", {}, variables, {said[1], hold[0]});
        ::close(said[1]);
        ::close(hold[0]);
        ASSERT_GT(copy, 0);
        const auto first = testing::readByte(said[0], testing::kProgramHangGuard);
        ::kill(copy, SIGKILL);
        testing::waitForProcess(copy, testing::kProgramHangGuard);
        ::close(said[0]);
        ::close(hold[1]);
        EXPECT_EQ(first, 'l') << "the credential went before the library without the record";

        // The next start settles what the removal noted.
        PreferencesSuite::resetForTesting();
        {
            ManualMainQueue queue;
            auto catalog = quietCatalog(queue);
            do {
                BackgroundWriter::shared().drain();
            } while (queue.drain() > 0);
            EXPECT_FALSE(catalog->connection(removed.id)) << "the removed connection is back";
            catalog.reset();
            queue.drain();
            BackgroundWriter::shared().drain();
        }
        EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials(removed.oauthCredentialKey()))
            << "the removed connection's credential stays without it";
        if (synced) {
            const auto localLibrary = AccountConnectionRecord::loadLibrary(kLocalLibraryKey);
            ASSERT_EQ(localLibrary.size(), 1u);
            EXPECT_EQ(localLibrary[0].id, local.id) << "the local connection is untouched";
            EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(local.oauthCredentialKey()))
                << "the local connection's credential went with the synced copy's";
        }
        useKeychainBackend(std::make_shared<InMemoryKeychain>());
    }
}

TEST_F(ConnectionCatalogTest, AnUnreadableLibraryIsNeitherSavedNorReportedAsARemovalOfEverything) {
    setActiveCloudAccount("acct");
    const std::string key = AccountConnectionRecord::libraryDefaultsKey();
    PreferencesSuite::shared()->setData(key, "[{\"id\":");
    auto catalog = makeCatalog();
    EXPECT_TRUE(catalog->connections().empty());
    EXPECT_TRUE(catalog->libraryUnreadable());
    // Loading and a synced-change reload store nothing.
    catalog->handleSyncedLibraryChange();
    EXPECT_EQ(PreferencesSuite::shared()->data(key), "[{\"id\":");
    EXPECT_TRUE(sync_->changes.empty());

    // The user's first change is stored, and sync hears of it as an addition only.
    const auto added = add(*catalog, UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"sk-1"});
    ASSERT_TRUE(added);
    EXPECT_TRUE(sync_->changes.empty());
    ASSERT_EQ(sync_->growths.size(), 1u);
    EXPECT_EQ(sync_->growths[0].size(), 1u);
    EXPECT_FALSE(catalog->libraryUnreadable());
    // Later changes are whole libraries again.
    catalog->renameConnection(*added, "Renamed");
    EXPECT_EQ(sync_->changes.size(), 1u);
    settle(*catalog);
}

TEST_F(ConnectionCatalogTest, CloudConnectionsWithoutCredentialsWait) {
    setActiveCloudAccount("acct");
    const auto ready = record(kA, "deepseek", "DeepSeek", "acct");
    const auto waiting = record(kB, "deepseek", "DeepSeek 2", "acct");
    saveKey(ready);
    storeLibrary({ready, waiting});
    auto catalog = makeCatalog();
    settle(*catalog);
    EXPECT_EQ(catalog->waitingCredentialKeys(),
              std::set<std::string>{"icloud.acct.connection." + Uuid::parse(kB)->lowercaseString() + ".oauth"});

    catalog->refreshAll(false);
    settle(*catalog);
    EXPECT_EQ(fetch_.calls(), 1) << "no request for the waiting connection";
    const auto& snapshot = catalog->snapshots().at(waiting.id);
    EXPECT_FALSE(snapshot.isLoading);
    EXPECT_EQ(snapshot.errorMessage,
              "Waiting for this account’s login credentials on this computer. Credentials "
              "are not synced between devices.");
    // Sync hears of the one connection, without a status lookup of the whole library.
    EXPECT_EQ(sync_->missing, std::vector<Uuid>{waiting.id});
    EXPECT_EQ(sync_->statusRefreshes, 0);
    EXPECT_TRUE(catalog->refreshingIDs().empty());
}

TEST_F(ConnectionCatalogTest, AddingStoresTheCredentialBeforeTheRecordAndRefreshes) {
    auto catalog = makeCatalog();
    // The refreshes the adds start wait until the test has seen them loading: on a loaded machine a
    // free-running one could hand its result back while the add's answer is being drained.
    fetch_.hold();
    // The save runs off the main thread: it sees the stored library, which has no record yet.
    std::vector<std::size_t> libraryWhileSaving;
    std::thread::id savedOn;
    const auto first = add(*catalog, UsageProvider::claude, std::nullopt, [&](const AccountConnectionRecord& r) {
        libraryWhileSaving.push_back(AccountConnectionRecord::loadLibrary(kLocalLibraryKey).size());
        savedOn = std::this_thread::get_id();
        saveKey(r);
    });
    ASSERT_TRUE(first) << catalog->actionErrorMessage().value_or("-");
    EXPECT_EQ(libraryWhileSaving, std::vector<std::size_t>{0});
    EXPECT_NE(savedOn, std::this_thread::get_id());
    EXPECT_TRUE(catalog->snapshots().at(*first).isLoading);
    EXPECT_EQ(reloads(), std::vector<std::string>{"weeklyUsage"});
    EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey).size(), 1u);
    ASSERT_EQ(sync_->changes.size(), 1u);

    const auto second = add(*catalog, UsageProvider::claude, std::nullopt, DeepSeekCredentials{"sk-2"});
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(catalog->connections()[0].name, "Claude");
    EXPECT_EQ(catalog->connections()[1].name, "Claude 2");
    EXPECT_EQ(ConnectionSecrets::loadDeepSeekCredentials(catalog->connections()[1].oauthCredentialKey())->apiKey,
              "sk-2");

    fetch_.release();
    settle(*catalog);
    EXPECT_EQ(fetch_.calls(), 2);
    EXPECT_FALSE(catalog->snapshots().at(*first).isLoading);
    EXPECT_TRUE(catalog->snapshots().at(*first).usedPercent);
    EXPECT_TRUE(exported(catalog->connections()[0], "weeklyUsedPercent")) << "a refreshed snapshot is exported";
}

TEST_F(ConnectionCatalogTest, AddingAnAccountTheSyncedLibraryAlreadyHoldsAnswersTheKeptConnection) {
    auto catalog = makeCatalog();
    const MuseCodeCredentials credentials{"mck:token", "Me@Example.com", "user-7"};
    const auto first = add(*catalog, UsageProvider::musecode, std::nullopt, credentials);
    ASSERT_TRUE(first);
    // From now on the controller keeps the first connection of an account and drops later ones.
    sync_->replace = [&](const std::vector<AccountConnectionRecord>& records) {
        std::vector<AccountConnectionRecord> kept;
        for (const auto& r : records) {
            const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const AccountConnectionRecord& k) {
                return k.providerRaw == r.providerRaw && k.accountIdentity && k.accountIdentity == r.accountIdentity;
            });
            if (!duplicate) kept.push_back(r);
        }
        if (kept.size() == records.size()) return;
        testing::storeLibrary(kept);
        sync_->onConnectionsChanged();
    };
    const auto second = add(*catalog, UsageProvider::musecode, std::nullopt, credentials);
    EXPECT_EQ(second, first) << "never the id of the record the library dropped";
    ASSERT_EQ(catalog->connections().size(), 1u);

    // Another account of the same service is a connection of its own.
    const auto other = add(*catalog, UsageProvider::musecode, std::nullopt,
                           MuseCodeCredentials{"mck:other", "you@example.com", "user-8"});
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(catalog->connections().size(), 2u);
    queue_.drain();
}

TEST_F(ConnectionCatalogTest, AddingWithAFirstSnapshotExportsItWithoutAFetch) {
    auto catalog = makeCatalog();
    ConnectionUsageSnapshot first;
    first.usedPercent = 37;
    const auto id = add(*catalog, UsageProvider::musecode, first, DeepSeekCredentials{"x"});
    ASSERT_TRUE(id);
    queue_.drain();
    EXPECT_EQ(fetch_.calls(), 0);
    EXPECT_EQ(catalog->snapshots().at(*id), first);
    EXPECT_EQ(exported(*catalog->connection(*id), "weeklyUsedPercent"), 37.0);
}

TEST_F(ConnectionCatalogTest, AFailedSaveChangesNothingAndTheNextAddClearsTheMessage) {
    auto catalog = makeCatalog();
    environment_.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(add(*catalog, UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"x"}));
    ASSERT_TRUE(catalog->actionErrorMessage());
    EXPECT_FALSE(catalog->actionErrorMessage()->empty());
    EXPECT_TRUE(catalog->connections().empty());
    EXPECT_TRUE(catalog->snapshots().empty());
    EXPECT_TRUE(reloads().empty());
    EXPECT_TRUE(sync_->changes.empty());
    const auto lines = TestEnvironment::logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("ConnectionCatalog: Failed to save connection: ");
    }));

    environment_.keychain().failWritesWith(KeychainStatus::success);
    EXPECT_TRUE(add(*catalog, UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"x"}));
    EXPECT_FALSE(catalog->actionErrorMessage());
}

TEST_F(ConnectionCatalogTest, AddingWhileCloudSyncIsOnUsesTheActiveAccount) {
    setActiveCloudAccount("acct");
    auto catalog = makeCatalog();
    const auto id = add(*catalog, UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"x"});
    ASSERT_TRUE(id);
    const auto added = *catalog->connection(*id);
    EXPECT_EQ(added.cloudAccount, "acct");
    EXPECT_TRUE(added.oauthCredentialKey().starts_with("icloud.acct."));
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(added.oauthCredentialKey()));
    EXPECT_EQ(AccountConnectionRecord::loadLibrary("icloud.acct.connections").size(), 1u);
}

// What a Codex sign-in to `account` stores.
CodexCredentials codexSignIn(const std::string& account) {
    CodexCredentials credentials;
    credentials.accessToken = "access-" + account;
    credentials.refreshToken = "refresh-" + account;
    credentials.expiresAt = Date{900000000};
    credentials.accountID = account;
    return credentials;
}

// The user's way out of a refused credential: signing the connection in again keeps the connection
// (id, name, place, cloud library) and replaces its credential wherever the old one was kept.
TEST_F(ConnectionCatalogTest, AReconnectKeepsTheConnectionAndLeavesNothingOfTheOldCredential) {
    struct Case {
        const char* kind;
        std::optional<std::string> cloudAccount;
        bool singleAccountItems;
    };
    const Case cases[] = {
        {"on this computer", std::nullopt, false},
        {"in a synced library", "acct", false},
        {"migrated from single-account items", std::nullopt, true},
    };
    fetch_.refuses = [](const AccountConnectionRecord& r) {
        return r.providerRaw == "codex" && ConnectionSecrets::codexAccessToken(r) != "access-renewed";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        setActiveCloudAccount(c.cloudAccount);
        const auto first = record(kA, "claude", "Personal", c.cloudAccount);
        auto target = record(kB, "codex", "Work", c.cloudAccount);
        target.usesLegacyCredentials = c.singleAccountItems;
        target.accountIdentity = "old";
        const auto last = record(kC, "claude", "Team", c.cloudAccount);
        storeLibrary({first, target, last});
        if (c.singleAccountItems) {
            CodexCredentialProvider::saveLegacyCodexCredentials(codexSignIn("old"));
            saveLegacyChatGPTAccessToken("old-bare-token");
        } else {
            ConnectionSecrets::saveCredential(codexSignIn("old"), target.oauthCredentialKey());
            writeKeychainItem("old-bare-token", kKeychainService, target.tokenCredentialKey(), kKeychainAccessGroup);
        }
        auto catalog = makeCatalog();
        catalog->refresh(target.id);
        settle(*catalog);
        ASSERT_EQ(catalog->snapshots().at(target.id).errorMessage, UsageServiceError::unauthorized().message());

        // A refresh with the old credential is still under way when the new one is stored.
        fetch_.hold();
        const int callsBefore = fetch_.calls();
        catalog->refresh(target.id);
        ASSERT_TRUE(fetch_.waitForCalls(callsBefore + 1));
        std::optional<std::optional<Uuid>> answer;
        catalog->reconnectConnection(
            target.id, UsageProvider::codex, std::nullopt,
            [](const AccountConnectionRecord& r) {
                ConnectionSecrets::saveCredential(codexSignIn("renewed"), r.oauthCredentialKey());
            },
            [&](std::optional<Uuid> id) { answer = id; });
        ASSERT_TRUE(queue_.drainUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, target.id);
        EXPECT_FALSE(catalog->snapshots().at(target.id).errorMessage) << "the card's error clears at once";
        ASSERT_TRUE(fetch_.waitForCalls(callsBefore + 2)) << "the new credential's refresh waits for no other";
        fetch_.release();
        settle(*catalog);

        auto renewed = target;
        renewed.usesLegacyCredentials = false;
        renewed.accountIdentity = "renewed";
        EXPECT_EQ(catalog->connections(), (std::vector<AccountConnectionRecord>{first, renewed, last}));
        EXPECT_EQ(AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey()),
                  catalog->libraryConnections());
        ASSERT_FALSE(sync_->changes.empty());
        EXPECT_EQ(sync_->changes.back(), catalog->libraryConnections());

        BackgroundWriter::shared().drain();
        EXPECT_EQ(ConnectionSecrets::loadCodexCredentials(target.oauthCredentialKey()), codexSignIn("renewed"));
        EXPECT_FALSE(readKeychainItem(kKeychainService, target.tokenCredentialKey(), kKeychainAccessGroup));
        EXPECT_FALSE(CodexCredentialProvider::legacyCredentials());
        EXPECT_FALSE(legacyChatGPTAccessToken());

        const auto& shown = catalog->snapshots().at(target.id);
        EXPECT_FALSE(shown.errorMessage) << "the refused refresh under way was dropped";
        EXPECT_FALSE(shown.isLoading);
        ASSERT_TRUE(shown.weeklyUsedPercent);
        EXPECT_EQ(exported(renewed, "weeklyUsedPercent"), shown.weeklyUsedPercent);
        EXPECT_TRUE(catalog->refreshingIDs().empty());
        catalog.reset();
        BackgroundWriter::shared().drain();
    }
}

// A reconnect never leaves a credential without its connection, and never loses the sign-in.
TEST_F(ConnectionCatalogTest, AReconnectOfAConnectionThatWentAway) {
    setActiveCloudAccount("acct");
    const auto target = record(kA, "deepseek", "Work", "acct");
    saveKey(target, "sk-old");
    storeLibrary({target});
    auto catalog = makeCatalog();
    settle(*catalog);
    std::optional<std::optional<Uuid>> answer;
    const auto reconnect = [&] {
        answer.reset();
        catalog->reconnectConnection(
            target.id, UsageProvider::deepseek, std::nullopt,
            [](const AccountConnectionRecord& r) { saveKey(r, "sk-new"); },
            [&](std::optional<Uuid> id) { answer = id; });
    };

    // Another computer removes it while the new credential is being stored.
    reconnect();
    storeLibrary({});
    sync_->onConnectionsChanged();
    ASSERT_TRUE(queue_.drainUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    settle(*catalog);
    EXPECT_TRUE(catalog->connections().empty());
    EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials(target.oauthCredentialKey())) << "nothing is left behind";

    // Tried again, the sign-in becomes a connection of its own.
    reconnect();
    ASSERT_TRUE(queue_.drainUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_NE(**answer, target.id);
    ASSERT_EQ(catalog->connections().size(), 1u);
    EXPECT_EQ(catalog->connections()[0].name, "DeepSeek");
    EXPECT_EQ(ConnectionSecrets::loadDeepSeekCredentials(catalog->connections()[0].oauthCredentialKey())->apiKey,
              "sk-new");
    settle(*catalog);
}

TEST_F(ConnectionCatalogTest, RenameTrimsAndIgnoresBlankNames) {
    storeLibrary({record(kA, "glm", "GLM")});
    auto catalog = makeCatalog();
    const auto id = *Uuid::parse(kA);

    struct Case {
        std::string input;
        std::string expected;
        bool stored;
    };
    for (const auto& c :
         std::vector<Case>{{"  Team \n", "Team", true}, {" \n\t ", "Team", false}, {"", "Team", false}}) {
        const auto reloadsBefore = reloads().size();
        catalog->renameConnection(id, c.input);
        EXPECT_EQ(catalog->connections()[0].name, c.expected) << c.input;
        EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey)[0].name, c.expected) << c.input;
        EXPECT_EQ(reloads().size(), reloadsBefore + (c.stored ? 1 : 0)) << c.input;
    }
    catalog->renameConnection(*Uuid::parse(kB), "Nobody");
    EXPECT_EQ(catalog->connections().size(), 1u);
}

// Another program (a second connection to the file) stores the library: the catalog takes it up
// before its next change, which then keeps what that program stored rather than writing its own
// older copy over it.
TEST_F(ConnectionCatalogTest, AChangeAfterAnotherProgramStoredTheLibraryKeepsWhatThatProgramStored) {
    storeLibrary({record(kA, "glm", "GLM")});
    BackgroundWriter::shared().drain();
    auto catalog = makeCatalog();
    ASSERT_EQ(catalog->connections().size(), 1u);

    const auto file = (*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string();
    const auto other = PreferencesSuite::open(file);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary(
                                                     {record(kA, "glm", "GLM"), record(kB, "deepseek", "Theirs")})));
    ASSERT_TRUE(queue_.drainUntil([&] { return catalog->connections().size() == 2u; }))
        << "the library the other program stored was not taken up";

    catalog->renameConnection(*Uuid::parse(kA), "Mine");
    BackgroundWriter::shared().drain();
    const auto stored = AccountConnectionRecord::readLibrary(*PreferencesSuite::open(file), kLocalLibraryKey);
    ASSERT_TRUE(stored);
    std::vector<std::string> names;
    for (const auto& r : *stored) names.push_back(r.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Mine", "Theirs"}));
}

// The host looks once per refresh, at a complete set: one reload request after the last
// connection's export, with the refresh announced as under way until then; a refresh of one
// connection asks once too, a refresh that exported nothing not at all.
TEST_F(ConnectionCatalogTest, ARefreshAsksTheWidgetsToReloadOnceAfterItsLastExport) {
    const auto records = storeCloudConnections("DeepSeek", "DeepSeek 2", "DeepSeek 3");
    auto catalog = makeCatalog();
    settle(*catalog);
    std::vector<std::size_t> exportsAtReload;
    std::vector<bool> announcedAtReload;
    whenReloaded_ = [&] {
        std::size_t landed = 0;
        for (const auto& r : records)
            landed += PreferencesSuite::shared()->real(r.credentialKeyPrefix() + "weeklyUsedPercent") ? 1 : 0;
        exportsAtReload.push_back(landed);
        announcedAtReload.push_back(
            readAppRefreshSchedule(PreferencesSuite::shared().get()).refreshStartedAt.has_value());
    };
    const auto reloadsBefore = reloads().size();

    fetch_.hold();
    catalog->setWidgetRefreshInterval(900);
    catalog->refreshAll(false);
    ASSERT_TRUE(fetch_.waitForCalls(3));
    BackgroundWriter::shared().drain();
    const auto underWay = readAppRefreshSchedule(PreferencesSuite::shared().get());
    EXPECT_EQ(underWay.refreshStartedAt, Date{800000000});
    EXPECT_EQ(underWay.intervalSeconds, 900);
    fetch_.release();
    settle(*catalog);
    EXPECT_EQ(reloads().size(), reloadsBefore + 1);
    EXPECT_EQ(exportsAtReload, std::vector<std::size_t>{3});
    EXPECT_EQ(announcedAtReload, std::vector<bool>{false});

    catalog->refresh(records[1].id);
    settle(*catalog);
    EXPECT_EQ(reloads().size(), reloadsBefore + 2);

    fetch_.failWith(std::make_exception_ptr(std::runtime_error("down")));
    catalog->refreshAll(false);
    catalog->refresh(records[0].id);  // already under way: nothing more
    settle(*catalog);
    EXPECT_EQ(reloads().size(), reloadsBefore + 2);
    EXPECT_FALSE(readAppRefreshSchedule(PreferencesSuite::shared().get()).refreshStartedAt);
    whenReloaded_ = nullptr;
}

TEST_F(ConnectionCatalogTest, RemovingDeletesCredentialsRecordSnapshotAndWidgetKeys) {
    const auto a = record(kA, "deepseek", "DeepSeek");
    const auto b = record(kB, "deepseek", "DeepSeek 2");
    saveKey(a);
    saveKey(b);
    storeLibrary({a, b});
    auto catalog = makeCatalog();
    catalog->refreshAll(false);
    settle(*catalog);
    ASSERT_TRUE(exported(a, "weeklyUsedPercent"));
    ASSERT_TRUE(exported(b, "weeklyUsedPercent"));

    catalog->removeConnection(a.id);
    BackgroundWriter::shared().drain();
    EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials(a.oauthCredentialKey()));
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(b.oauthCredentialKey()));
    ASSERT_EQ(catalog->connections().size(), 1u);
    EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey).size(), 1u);
    EXPECT_FALSE(catalog->snapshots().contains(a.id));
    EXPECT_FALSE(exported(a, "weeklyUsedPercent"));
    EXPECT_FALSE(PreferencesSuite::shared()->value(a.credentialKeyPrefix() + "usageUpdatedAt"));
    EXPECT_TRUE(exported(b, "weeklyUsedPercent")) << "another connection's keys stay";
    EXPECT_EQ(reloads().back(), "weeklyUsage");

    // Already-missing credentials still let the removal through.
    ConnectionSecrets::deleteCredentials(b);
    catalog->removeConnection(b.id);
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ConnectionCatalogTest, OneConnectionIsRefreshedOnceAtATime) {
    const auto a = record(kA, "claude", "Claude");
    storeLibrary({a});
    auto catalog = makeCatalog();
    fetch_.hold();
    int done = 0;
    catalog->refresh(a.id, [&] { ++done; });
    catalog->refresh(a.id, [&] { ++done; });
    EXPECT_EQ(done, 1) << "the second request returns at once";
    EXPECT_TRUE(catalog->snapshots().at(a.id).isLoading);
    EXPECT_EQ(catalog->refreshingIDs().size(), 1u);
    ASSERT_TRUE(fetch_.waitForCalls(1));
    fetch_.release();
    settle(*catalog);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(fetch_.calls(), 1);
}

TEST_F(ConnectionCatalogTest, FailuresKeepThePreviousFiguresWithTheMessage) {
    const auto a = record(kA, "claude", "Claude");
    storeLibrary({a});
    auto catalog = makeCatalog();
    catalog->refresh(a.id);
    settle(*catalog);
    const auto good = catalog->snapshots().at(a.id);
    const auto exportedBefore = exported(a, "weeklyUsedPercent");
    TestEnvironment::clearLogLines();

    fetch_.failWith(std::make_exception_ptr(UsageRequestCooldownError(Date{900000000})));
    catalog->refresh(a.id);
    settle(*catalog);
    auto failed = catalog->snapshots().at(a.id);
    ASSERT_TRUE(failed.errorMessage);
    EXPECT_EQ(*failed.errorMessage, UsageRequestCooldownError(Date{900000000}).message());
    EXPECT_FALSE(failed.isLoading);
    failed.errorMessage.reset();
    EXPECT_EQ(failed, good) << "the previous figures stay";
    EXPECT_EQ(exported(a, "weeklyUsedPercent"), exportedBefore) << "a failure exports nothing";
    const auto lines = TestEnvironment::logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ConnectionCatalog: Refresh failed for claude: " + *catalog->snapshots().at(a.id).errorMessage);

    // Cancellation: previous figures, not loading, no message, nothing logged.
    TestEnvironment::clearLogLines();
    fetch_.failWith(std::make_exception_ptr(CancelledError()));
    catalog->refresh(a.id);
    settle(*catalog);
    EXPECT_EQ(catalog->snapshots().at(a.id), good);
    EXPECT_TRUE(TestEnvironment::logLines().empty());
    EXPECT_TRUE(catalog->refreshingIDs().empty());
}

TEST_F(ConnectionCatalogTest, AFailedFirstRefreshShowsTheEmptySnapshotWithTheMessage) {
    const auto a = record(kA, "glm", "GLM");
    storeLibrary({a});
    auto catalog = makeCatalog();
    fetch_.failWith(std::make_exception_ptr(UsageServiceError::unauthorized()));
    catalog->refresh(a.id);
    settle(*catalog);
    ConnectionUsageSnapshot expected;
    expected.errorMessage = UsageServiceError::unauthorized().message();
    EXPECT_EQ(catalog->snapshots().at(a.id), expected);

    // A library's own text is not shown to the user.
    fetch_.failWith(std::make_exception_ptr(std::runtime_error("[json.exception.type_error.302] type must be string")));
    catalog->refresh(a.id);
    settle(*catalog);
    EXPECT_EQ(catalog->snapshots().at(a.id).errorMessage, "The operation couldn’t be completed.");
}

TEST_F(ConnectionCatalogTest, ResultsNeverLandOnARemovedOrMovedConnection) {
    const auto stored = storeCloudConnections("Gone", "Moved", "Old name");
    const auto& removed = stored[0];
    const auto& moved = stored[1];
    const auto& renamed = stored[2];
    auto catalog = makeCatalog();
    fetch_.hold();
    catalog->refreshAll(false);
    ASSERT_TRUE(fetch_.waitForCalls(3));

    catalog->removeConnection(removed.id);
    auto library = catalog->libraryConnections();
    for (auto& r : library) {
        if (r.id == moved.id) r.cloudAccount = "other";
        if (r.id == renamed.id) r.name = "New name";
    }
    catalog->setLibraryConnections(library);
    fetch_.release();
    settle(*catalog);

    EXPECT_FALSE(catalog->snapshots().contains(removed.id));
    EXPECT_FALSE(exported(removed, "weeklyUsedPercent"));
    EXPECT_TRUE(catalog->snapshots().at(moved.id).isLoading) << "the moved connection's result is dropped";
    EXPECT_FALSE(exported(moved, "weeklyUsedPercent"));
    EXPECT_FALSE(catalog->snapshots().at(renamed.id).isLoading);
    EXPECT_TRUE(exported(renamed, "weeklyUsedPercent")) << "a rename alone does not stop the result";
    EXPECT_TRUE(catalog->refreshingIDs().empty());
}

TEST_F(ConnectionCatalogTest, RefreshAllRunsConnectionsConcurrentlyAndAForcedOneSyncs) {
    storeLibrary({record(kA, "claude", "A"), record(kB, "glm", "B"), record(kC, "kimi", "C")});
    auto catalog = makeCatalog();
    fetch_.hold();
    bool done = false;
    catalog->refreshAll(true, [&] { done = true; });
    ASSERT_TRUE(fetch_.waitForCalls(3)) << "all three are in flight together";
    EXPECT_FALSE(done);
    fetch_.release();
    ASSERT_TRUE(queue_.drainUntil([&] { return done; }));
    EXPECT_EQ(sync_->syncs, 1);
}

// A library of hundreds does not start every refresh in one turn of the main queue; each one
// still runs once, and the pass ends once, after the last.
TEST_F(ConnectionCatalogTest, ALargeLibraryStartsItsRefreshesOverSeveralTurnsAndEndsOnce) {
    // Synced connections without credentials on this computer settle without a request.
    setActiveCloudAccount("acct");
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 600; ++i) {
        auto r = record(Uuid::random().uuidString(), "deepseek", "C" + std::to_string(i), "acct");
        library.push_back(std::move(r));
    }
    storeLibrary(library);
    auto catalog = makeCatalog();
    settle(*catalog);

    int ended = 0;
    catalog->refreshAll(false, [&] { ++ended; });
    EXPECT_GT(catalog->refreshingIDs().size(), 0u);
    EXPECT_LT(catalog->refreshingIDs().size(), library.size()) << "the whole library started in one turn";
    settle(*catalog);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(sync_->missing.size(), library.size());
    for (const auto& r : library) {
        const auto found = catalog->snapshots().find(r.id);
        ASSERT_NE(found, catalog->snapshots().end()) << r.name;
        EXPECT_FALSE(found->second.isLoading) << r.name;
    }
}

// The keyring the test runs with (the real one when the suite runs beside it, else the test's own),
// counting the calls that reach it; stored items are removed when it goes.
class CountedKeyring final : public KeychainBackend {
public:
    explicit CountedKeyring(std::shared_ptr<KeychainBackend> keyring) : keyring_(std::move(keyring)) {}
    ~CountedKeyring() override {
        for (const auto& query : stored_) keyring_->remove(query);
    }
    static std::shared_ptr<CountedKeyring> make(std::shared_ptr<KeychainBackend> fallback) {
        const char* real = std::getenv("TALLIMO_REAL_KEYRING");
        return std::make_shared<CountedKeyring>(real && std::string(real) == "1" ? makeSecretServiceKeychain()
                                                                                 : std::move(fallback));
    }
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        ++reads;
        return keyring_->copyMatching(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        return keyring_->update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        {
            std::lock_guard lock(mutex_);
            stored_.push_back(query);
        }
        return keyring_->add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override { return keyring_->remove(query); }
    KeychainItems copyEach(const std::vector<KeychainQuery>& queries) override {
        ++batches;
        lastBatchSize = queries.size();
        return keyring_->copyEach(queries);
    }
    void resetCounts() { reads = batches = 0; }

    std::atomic<int> reads = 0;
    std::atomic<int> batches = 0;
    std::atomic<std::size_t> lastBatchSize = 0;

private:
    std::shared_ptr<KeychainBackend> keyring_;
    std::mutex mutex_;
    std::vector<KeychainQuery> stored_;
};

// Each step of a refresh looks at the credential (the check, the token, the account shown), and a
// library of thousands refreshed with a keyring read per look cost the keyring n² comparisons: a
// pass reads the credentials of all its connections once, together, for the start's check, for a
// refresh of all and for a synced change that brings many; a connection without them still waits.
TEST_F(ConnectionCatalogTest, APassReadsTheCredentialsOfAllItsConnectionsOnceTogether) {
    const auto keyring = CountedKeyring::make(std::make_shared<InMemoryKeychain>());
    useKeychainBackend(keyring);
    setActiveCloudAccount("acct");
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 12; ++i) {
        library.push_back(record(Uuid::random().uuidString(), "deepseek", "C" + std::to_string(i), "acct"));
        saveKey(library.back(), "sk-" + std::to_string(i));
    }
    const auto waiting = record(Uuid::random().uuidString(), "deepseek", "Waiting", "acct");
    library.push_back(waiting);
    const auto local = record(Uuid::random().uuidString(), "deepseek", "Local");
    saveKey(local, "sk-local");
    library.push_back(local);
    // A Codex connection with only the bare token an earlier sign-in stored: looked for second.
    const auto byToken = record(Uuid::random().uuidString(), "codex", "Token", "acct");
    writeKeychainItem("token", kKeychainService, byToken.tokenCredentialKey(), kKeychainAccessGroup);
    library.push_back(byToken);
    storeLibrary(library);

    // Each fetch looks at its connection's key twice, as a service's fetch does.
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> seen;
    fetch_.refuses = [&](const AccountConnectionRecord& r) {
        for (int look = 0; look < 2; ++look) {
            std::optional<std::string> stored;
            if (r.providerRaw == "codex") {
                stored = ConnectionSecrets::codexAccessToken(r);
            } else if (const auto record = ConnectionSecrets::loadDeepSeekCredentials(r.oauthCredentialKey())) {
                stored = record->apiKey;
            }
            std::lock_guard lock(mutex);
            seen[r.name].push_back(stored.value_or("none"));
        }
        return false;
    };
    keyring->resetCounts();
    auto catalog = makeCatalog();
    settle(*catalog);
    EXPECT_EQ(catalog->waitingCredentialKeys(), std::set<std::string>{waiting.oauthCredentialKey()});
    // (The start also looks once for the single-account items of the earliest versions.)
    EXPECT_EQ(keyring->batches, 1) << "the start's check";

    for (int pass = 0; pass < 2; ++pass) {
        keyring->resetCounts();
        seen.clear();
        catalog->refreshAll(false);
        settle(*catalog);
        EXPECT_EQ(keyring->batches, 1);
        EXPECT_EQ(keyring->reads, 0);
        ASSERT_EQ(seen.size(), 14u) << "every connection with its key was fetched";
        for (int i = 0; i < 12; ++i) {
            const std::string key = "sk-" + std::to_string(i);
            EXPECT_EQ(seen["C" + std::to_string(i)], (std::vector<std::string>{key, key}));
        }
        EXPECT_EQ(seen["Local"], (std::vector<std::string>{"sk-local", "sk-local"}));
        EXPECT_EQ(seen["Token"], (std::vector<std::string>{"token", "token"}));
        EXPECT_TRUE(catalog->snapshots().at(waiting.id).errorMessage->starts_with("Waiting for this account’s login"));
    }

    // A synced change that brings most of the library: the check and the arrivals' refreshes, one
    // after another, each read the credentials once, together.
    std::vector<AccountConnectionRecord> arrived;
    for (int i = 0; i < 20; ++i) {
        arrived.push_back(record(Uuid::random().uuidString(), "deepseek", "N" + std::to_string(i), "acct"));
        saveKey(arrived.back(), "sk-n" + std::to_string(i));
    }
    auto grown = library;
    grown.insert(grown.end(), arrived.begin(), arrived.end());
    storeLibrary(grown);
    keyring->resetCounts();
    seen.clear();
    sync_->onConnectionsChanged();
    settle(*catalog);
    EXPECT_EQ(keyring->batches, 2);
    EXPECT_EQ(keyring->reads, 0);
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        const std::string key = "sk-n" + std::to_string(i);
        EXPECT_EQ(seen["N" + std::to_string(i)], (std::vector<std::string>{key, key}));
    }

    // One arrival reads its own credential, once, rather than the whole library's: the batch of
    // its refresh holds its items alone.
    const auto one = record(Uuid::random().uuidString(), "deepseek", "One", "acct");
    saveKey(one, "sk-one");
    grown.push_back(one);
    storeLibrary(grown);
    settle(*catalog);
    keyring->resetCounts();
    seen.clear();
    sync_->onConnectionsChanged();
    settle(*catalog);
    EXPECT_EQ(keyring->batches, 2) << "the check of the library, then the arrival's";
    EXPECT_EQ(keyring->lastBatchSize, 1u) << "the arrival's item alone";
    EXPECT_EQ(keyring->reads, 0);
    EXPECT_EQ(seen["One"], (std::vector<std::string>{"sk-one", "sk-one"}));
}

TEST_F(ConnectionCatalogTest, AForcedRefreshWithoutConnectionsStillSyncs) {
    auto catalog = makeCatalog();
    bool done = false;
    catalog->refreshAll(true, [&] { done = true; });
    EXPECT_TRUE(done);
    queue_.drain();
    EXPECT_EQ(sync_->syncs, 1);
    catalog->refreshAll(false);
    queue_.drain();
    EXPECT_EQ(sync_->syncs, 1);
}

TEST_F(ConnectionCatalogTest, SyncedChangesRefreshOnlyArrivalsMovesAndNewCredentials) {
    setActiveCloudAccount("acct");
    const auto kept = record(kA, "deepseek", "Kept", "acct");
    const auto waiting = record(kB, "deepseek", "Waiting", "acct");
    saveKey(kept);
    storeLibrary({kept, waiting});
    auto catalog = makeCatalog();
    catalog->refreshAll(false);
    settle(*catalog);
    const int before = fetch_.calls();
    ASSERT_EQ(catalog->waitingCredentialKeys().size(), 1u);

    // A rename only: nothing refreshed, snapshot kept.
    auto renamed = kept;
    renamed.name = "Renamed";
    storeLibrary({renamed, waiting});
    sync_->onConnectionsChanged();
    settle(*catalog);
    EXPECT_EQ(fetch_.calls(), before);
    EXPECT_EQ(catalog->connections()[0].name, "Renamed");
    EXPECT_TRUE(catalog->snapshots().contains(kept.id));

    // Three arrivals and the waiting connection's credentials: refreshed one after another, in order.
    saveKey(waiting);
    const auto n1 = record("44444444-4444-4444-8444-444444444444", "deepseek", "N1", "acct");
    const auto n2 = record("55555555-5555-4555-8555-555555555555", "deepseek", "N2", "acct");
    for (const auto& r : {n1, n2}) saveKey(r);
    storeLibrary({renamed, n1, waiting, n2});
    fetch_.hold();
    sync_->onConnectionsChanged();
    EXPECT_TRUE(queue_.drainUntil([&] { return catalog->waitingCredentialKeys().empty(); }));
    ASSERT_TRUE(fetch_.waitForCalls(before + 1));
    EXPECT_EQ(fetch_.calls(), before + 1) << "one after another";
    fetch_.release();
    ASSERT_TRUE(queue_.drainUntil([&] { return fetch_.calls() == before + 3 && catalog->refreshingIDs().empty(); }));
    const auto names = fetch_.callerNames();
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"N1", "Waiting", "N2"}));

    // A deletion and a move to another account: snapshots dropped; the move is refreshed.
    auto movedAway = n1;
    movedAway.cloudAccount = "other";
    storeLibrary({renamed, movedAway, waiting});
    sync_->onConnectionsChanged();
    EXPECT_FALSE(catalog->snapshots().contains(n2.id));
    EXPECT_FALSE(catalog->snapshots().contains(n1.id));
    const int beforeMove = fetch_.calls();
    settle(*catalog);
    // Its credentials live under the old account, so the refresh ends waiting, without a request.
    ASSERT_TRUE(catalog->snapshots().contains(n1.id));
    EXPECT_TRUE(
        catalog->snapshots().at(n1.id).errorMessage->starts_with("Waiting for this account’s login credentials"));
    EXPECT_EQ(fetch_.calls(), beforeMove);
}

TEST_F(ConnectionCatalogTest, DestroyingTheCatalogStopsRefreshesUnderWay) {
    storeLibrary({record(kA, "claude", "A")});
    auto catalog = makeCatalog();
    fetch_.hold();
    catalog->refreshAll(false);
    ASSERT_TRUE(fetch_.waitForCalls(1));
    catalog.reset();  // must not hang: the held fetch sees the stop request
    queue_.drain();   // the posted outcome finds no catalog
}

TEST_F(ConnectionCatalogTest, TheMainThreadWaitsForNeitherTheKeyringNorTheDatabaseLock) {
    // Every change the user can make, made while another process holds both suites' write lock and
    // the keyring answers nothing; then everything lands, in order, and the queued rest at the end.
    const auto stored = storeCloudConnections("Removed", "Old name", "Refreshed");
    const auto& removed = stored[0];
    const auto& renamed = stored[1];
    const auto& refreshed = stored[2];
    // As the application runs them.
    const auto shared = PreferencesSuite::shared();
    const auto standard = PreferencesSuite::standard();
    for (const auto& suite : {shared, standard}) suite->writeBehind(BackgroundWriter::shared());
    auto catalog = makeCatalog();
    settle(*catalog);
    const std::string libraryKey = AccountConnectionRecord::libraryDefaultsKey();
    const auto sharedFile = *Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite";
    const auto standardFile = *Container::configFolder() / "standard.sqlite";
    auto storedNames = [&](const std::shared_ptr<PreferencesSuite>& suite) {
        const auto library = AccountConnectionRecord::decodeLibrary(suite->data(libraryKey).value_or("[]"));
        std::vector<std::string> names;
        for (const auto& r : library.value()) names.push_back(r.name);
        return names;
    };

    auto keychain = std::make_shared<LatchedKeychain>(environment_.keychain());
    useKeychainBackend(keychain);
    auto sharedLock = std::make_unique<WriteLockHolder>(sharedFile.string());
    auto standardLock = std::make_unique<WriteLockHolder>(standardFile.string());
    ASSERT_TRUE(sharedLock->locked());
    ASSERT_TRUE(standardLock->locked());

    catalog->removeConnection(removed.id);
    catalog->renameConnection(renamed.id, "Renamed");
    catalog->refresh(refreshed.id);
    std::optional<std::optional<Uuid>> added;
    catalog->saveConnection(UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"sk-new"},
                            [&](std::optional<Uuid> id) { added = id; });
    standard->setString("someChoice", "chosen");
    bool turned = false;
    queue_.post([&] { turned = true; });
    queue_.drain();
    EXPECT_TRUE(turned) << "the main queue keeps turning";
    // The main thread reads what it wrote.
    EXPECT_EQ(storedNames(shared), (std::vector<std::string>{"Renamed", "Refreshed"}));
    EXPECT_EQ(standard->string("someChoice"), "chosen");
    EXPECT_TRUE(catalog->snapshots().at(refreshed.id).isLoading) << "its credential check waits for the keyring";
    EXPECT_FALSE(added) << "the add answers once its credential is stored";

    keychain->open();
    sharedLock.reset();
    standardLock.reset();
    ASSERT_TRUE(queue_.drainUntil([&] { return added.has_value(); }));
    settle(*catalog);
    EXPECT_EQ(keychain->mainThreadCalls(), 0);
    ASSERT_TRUE(*added);
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(catalog->connection(**added)->oauthCredentialKey()));
    // Everything landed, in order, and nothing was lost.
    EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials(removed.oauthCredentialKey()));
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(renamed.oauthCredentialKey()));
    EXPECT_FALSE(catalog->snapshots().at(refreshed.id).isLoading);
    const auto fetched = fetch_.callerNames();
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), "Refreshed"), fetched.end());
    const auto sharedDisk = PreferencesSuite::open(sharedFile.string());
    EXPECT_EQ(storedNames(sharedDisk), (std::vector<std::string>{"Renamed", "Refreshed", "DeepSeek 3"}));
    EXPECT_TRUE(sharedDisk->real(refreshed.credentialKeyPrefix() + "weeklyUsedPercent"));
    EXPECT_EQ(PreferencesSuite::open(standardFile.string())->string("someChoice"), "chosen");

    // What is still queued when the catalog goes is stored at quit.
    catalog->renameConnection(renamed.id, "Last name");
    catalog.reset();
    ASSERT_TRUE(finishWorkersAtQuit(std::chrono::seconds(10)));
    EXPECT_EQ(storedNames(PreferencesSuite::open(sharedFile.string())),
              (std::vector<std::string>{"Last name", "Refreshed", "DeepSeek 3"}));
}

TEST_F(ConnectionCatalogTest, GoingAwayWaitsForNoKeyringWriteAndQuittingLetsThemLandWithinItsLimit) {
    const auto first = record(kA, "deepseek", "First");
    const auto second = record(kB, "deepseek", "Second");
    saveKey(first);
    saveKey(second);
    storeLibrary({first, second});
    auto catalog = makeCatalog();
    settle(*catalog);

    // The keyring waits for its unlock prompt; a deletion and an add queue behind it.
    auto keychain = std::make_shared<LatchedKeychain>(environment_.keychain());
    useKeychainBackend(keychain);
    catalog->removeConnection(first.id);
    bool answered = false;
    catalog->saveConnection(UsageProvider::deepseek, std::nullopt, DeepSeekCredentials{"sk-new"},
                            [&](std::optional<Uuid>) { answered = true; });
    // The keyring stays shut until the test opens it, so a catalog that waited for it would never go.
    catalog.reset();

    // Quitting waits for them only until its limit while the keyring stays shut...
    EXPECT_FALSE(finishWorkersAtQuit(std::chrono::milliseconds(100)));
    EXPECT_EQ(keychain->mainThreadCalls(), 0);  // the checks below are the test's own
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(first.oauthCredentialKey()));

    // ...and they land on the writer once it opens, with no answer for the catalog that went.
    keychain->open();
    EXPECT_TRUE(finishWorkersAtQuit(std::chrono::seconds(10)));
    EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials(first.oauthCredentialKey()));
    EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(second.oauthCredentialKey()));
    EXPECT_EQ(queue_.pending(), 0u);
    queue_.drain();
    EXPECT_FALSE(answered);
}

TEST_F(ConnectionCatalogTest, DemoConnectionsAndSnapshots) {
    const auto& demo = ConnectionCatalog::demoConnections();
    ASSERT_EQ(demo.size(), 5u);
    const std::vector<std::string> services = {"codex", "claude", "grok", "kimi", "cursor"};
    for (std::size_t i = 0; i < demo.size(); ++i) {
        EXPECT_EQ(demo[i].providerRaw, services[i]);
        EXPECT_EQ(demo[i].id.lowercaseString(), "00000000-0000-4000-8000-00000000000" + std::to_string(i + 1));
        EXPECT_EQ(demo[i].name, AccountConnectionRecord::providerDisplayName(services[i]));
        EXPECT_EQ(demo[i].createdAt, Date::fromUnix(0));
        const auto snapshot = ConnectionCatalog::demoSnapshot(demo[i], Date{800000000});
        EXPECT_EQ(snapshot.lastUpdated, Date{800000000}) << services[i];
        EXPECT_FALSE(snapshot.rows.empty()) << services[i];
        EXPECT_EQ(snapshot, ConnectionCatalog::demoSnapshot(demo[i], Date{800000000})) << services[i];
    }
    EXPECT_EQ(&demo, &ConnectionCatalog::demoConnections());
    EXPECT_EQ(ConnectionCatalog::demoSnapshot(record(kA, "glm", "GLM"), Date{800000000}), ConnectionUsageSnapshot{});

    auto catalog = makeCatalog();
    EXPECT_TRUE(catalog->libraryConnections().empty());
    EXPECT_TRUE(catalog->snapshots().empty());
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// Holds a writer where it is closed until it opens again.
class HeldWriter {
public:
    ~HeldWriter() { open(); }
    void close(BackgroundWriter& writer) {
        writer.post([this] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [&] { return open_; });
        });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A quit or a kill lands at each point of an add, a reconnect and a removal: the next start finds
// the connection with its credential, or neither, and the credentials of the other libraries this
// app keeps (the local one, another sync folder's) stay.
TEST_F(ConnectionCatalogTest, AnAddReconnectOrRemovalCutShortLandsWholeOrNotAtAll) {
    enum class Change { add, reconnect, remove };
    enum class Cut { beforeTheWriter, afterTheWriterBeforeTheWindow, afterEverything };
    const struct {
        const char* name;
        Change change;
        Cut cut;
        bool kept;  // the changed connection is there, with its credential, at the next start
    } cases[] = {
        {"add, killed before the credential is stored", Change::add, Cut::beforeTheWriter, false},
        {"add, quit after the credential, before the record", Change::add, Cut::afterTheWriterBeforeTheWindow, false},
        {"add, quit after everything", Change::add, Cut::afterEverything, true},
        {"reconnect, killed before the credential is stored", Change::reconnect, Cut::beforeTheWriter, true},
        {"reconnect, quit after the credential", Change::reconnect, Cut::afterTheWriterBeforeTheWindow, true},
        {"reconnect, quit after everything", Change::reconnect, Cut::afterEverything, true},
        {"removal, killed before the credential is deleted", Change::remove, Cut::beforeTheWriter, false},
        {"removal, quit after everything", Change::remove, Cut::afterEverything, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto suite = PreferencesSuite::shared();
        // This library: one connection; another sync folder's library: one more, never active here.
        const auto mine = record(kA, "deepseek", "Mine");
        const auto elsewhere = record(kB, "deepseek", "Elsewhere", "other-folder");
        saveKey(mine, "sk-mine");
        // The keyring answers for the active library's keys only.
        const auto withOtherFolderActive = [](const auto& step) {
            PreferencesSuite::shared()->setString(kActiveCloudAccountKey, "other-folder");
            step();
            PreferencesSuite::shared()->remove(kActiveCloudAccountKey);
        };
        withOtherFolderActive([&] { saveKey(elsewhere, "sk-elsewhere"); });
        suite->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary({mine}));
        suite->setData("icloud.other-folder.connections", *AccountConnectionRecord::encodeLibrary({elsewhere}));

        auto writer = std::make_unique<BackgroundWriter>();
        HeldWriter held;
        std::optional<AccountConnectionRecord> changed;
        {
            ConnectionCatalog::Options options;
            options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
                throw CancelledError();
            };
            options.cloudSync = std::make_unique<RecordingSync>();
            options.reloadTimelines = [](const std::string&) {};
            options.now = [] { return Date{800000000}; };
            options.writer = writer.get();
            auto catalog = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
            writer->drain();
            queue_.drain();
            if (c.cut == Cut::beforeTheWriter) held.close(*writer);
            const auto save = [&changed](const AccountConnectionRecord& r) {
                changed = r;
                ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-new"}, r.oauthCredentialKey());
            };
            std::optional<std::optional<Uuid>> answer;
            const auto done = [&answer](std::optional<Uuid> id) { answer = id; };
            switch (c.change) {
                case Change::add:
                    catalog->saveConnection(UsageProvider::deepseek, std::nullopt, save, done);
                    break;
                case Change::reconnect:
                    changed = mine;
                    catalog->reconnectConnection(mine.id, UsageProvider::deepseek, std::nullopt, save, done);
                    break;
                case Change::remove:
                    changed = mine;
                    catalog->removeConnection(mine.id);
                    break;
            }
            if (c.cut == Cut::afterTheWriterBeforeTheWindow) writer->drain();
            if (c.cut == Cut::afterEverything) {
                if (c.change != Change::remove) {
                    ASSERT_TRUE(queue_.drainUntil([&] { return answer.has_value(); }));
                }
                writer->drain();
                queue_.drain();
                writer->drain();
            }
            // The quit: what the window had not done yet is never done.
            catalog.reset();
        }

        // The next start, over what is stored, with its own writer.
        PreferencesSuite::resetForTesting();
        {
            auto catalog = makeCatalog();
            settle(*catalog);
            catalog.reset();
            BackgroundWriter::shared().drain();
        }
        const auto stored = AccountConnectionRecord::loadLibrary(kLocalLibraryKey);
        if (changed) {
            const bool listed = std::any_of(stored.begin(), stored.end(),
                                            [&](const AccountConnectionRecord& r) { return r.id == changed->id; });
            const bool credential =
                ConnectionSecrets::loadDeepSeekCredentials(changed->oauthCredentialKey()).has_value();
            EXPECT_EQ(listed, c.kept) << "the record";
            EXPECT_EQ(credential, c.kept) << "its credential";
        } else {
            EXPECT_EQ(c.cut, Cut::beforeTheWriter) << "the save ran";
        }
        withOtherFolderActive([&] {
            EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(elsewhere.oauthCredentialKey()))
                << "another sync folder's credential";
        });
        if (c.change == Change::add) {
            EXPECT_TRUE(ConnectionSecrets::loadDeepSeekCredentials(mine.oauthCredentialKey())) << "a kept credential";
        }

        // The dead run's writer lets go last, once what it left was looked at.
        held.open();
        writer.reset();
        for (const auto& key : PreferencesSuite::shared()->keys()) PreferencesSuite::shared()->remove(key);
        ConnectionSecrets::deleteCredentials(mine);
        withOtherFolderActive([&] { ConnectionSecrets::deleteCredentials(elsewhere); });
        if (changed) ConnectionSecrets::deleteCredentials(*changed);
    }
}

}  // namespace
}  // namespace tallimo
