// The one-time turning of single-account items into connection records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "core/services/providers/codex/CodexCredentials.h"
#include "core/services/providers/grok/GrokCredentials.h"
#include "core/services/providers/kimi/KimiCredentials.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<AccountConnectionRecord>;

// Runs the legacy migration end to end in a test environment: a test plants single-account
// keychain items, calls the migration, then checks the records it returns and what the preferences
// suite holds. `put` and `putAllFour` do the planting, `migrate` runs it with `storeWithFlag` as
// the save, and `services` and `flag` reduce the outcome to values easy to compare. The keychain
// and the shared suite are the common state, and a stored flag ends all later migrations, so a
// test that wants another run must remove the flag or use a save that does not store it.
class LegacyMigration : public ::testing::Test {
protected:
    // Uses the same service and access group as the deletions in the decodability test; if the two
    // differed, items would survive from one case to the next. The account comes first here, while
    // `writeKeychainItem` takes the bytes first.
    static void put(const std::string& account, const std::string& bytes) {
        writeKeychainItem(bytes, kKeychainService, account, kKeychainAccessGroup);
    }
    // Codex is planted as a bare access token, the other three as encoded credential records, so
    // one run covers both forms of item.
    static void putAllFour() {
        put(kLegacyChatGPTAccessTokenAccount, "codex-token");
        put(kLegacyClaudeCredentialsAccount, ClaudeCredentials{"a", "r", Date{1}, "", "", "", ""}.encoded());
        put(kLegacyGrokCredentialsAccount, GrokCredentials{"a", "r", Date{1}, "", "", "", "", "", ""}.encoded());
        put(kLegacyKimiCredentialsAccount, KimiCredentials{"a", "r", "Bearer", "s", Date{1}, "d"}.encoded());
    }
    // A library owner's save: the records as the library, the flag with them.
    static void storeWithFlag(const Records& records) {
        testing::storeLibrary(records);
        // Without a suite there is nowhere to put the flag, and the save must still return
        // normally: the test with an unopenable suite comes through here.
        if (const auto suite = PreferencesSuite::shared())
            suite->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
    }
    // Runs the migration over the shared suite, the library and the flag stored as is.
    static AccountConnectionRecord::LegacyMigrationResult migrate(
        const AccountConnectionRecord::LegacyCredentialTest& test = {}) {
        // The suite is looked up at each call, so a simulated failure switched on by the test
        // takes effect. An empty `test` leaves the migration to its own check, which is whether
        // the item decodes.
        return AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(PreferencesSuite::shared(), storeWithFlag,
                                                                         test);
    }
    // Keeps the order of the records, so a comparison with the result checks their order as well
    // as their presence.
    static std::vector<std::string> services(const Records& records) {
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r.providerRaw);
        return names;
    }
    // Empty when no flag was ever stored, so `EXPECT_FALSE(flag())` asks for absence and would
    // fail on a stored false. The suite is dereferenced unchecked and must be openable at this
    // point.
    static std::optional<bool> flag() {
        return PreferencesSuite::shared()->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey);
    }

    testing::TestEnvironment env;
};

TEST_F(LegacyMigration, NoLegacyItemsSavesAnEmptyLibraryOnceAndSetsTheFlag) {
    const auto first = migrate();
    EXPECT_FALSE(first.alreadyMigrated);
    EXPECT_TRUE(first.records.empty());
    // An empty library is written as an empty array, which differs from the missing value checked
    // for at the end of this test.
    EXPECT_EQ(PreferencesSuite::shared()->data(kLocalLibraryKey), "[]");
    EXPECT_EQ(flag(), true);
    EXPECT_TRUE(fs::exists(*Container::appGroupFolder() / "connection-migration.lock"));

    // Once set, the keychain is not read and the library is not written.
    putAllFour();
    // With the library gone and the flag left, the second run shows that the flag alone decides,
    // and a write of the library would be visible.
    PreferencesSuite::shared()->remove(kLocalLibraryKey);
    const int reads = env.keychain().copyCount();
    bool saved = false;
    const auto second = AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(
        PreferencesSuite::shared(), [&](const Records&) { saved = true; });
    EXPECT_TRUE(second.alreadyMigrated);
    EXPECT_TRUE(second.records.empty());
    EXPECT_FALSE(saved);
    EXPECT_EQ(env.keychain().copyCount(), reads);
    EXPECT_FALSE(PreferencesSuite::shared()->value(kLocalLibraryKey));
}

TEST_F(LegacyMigration, AllFourServicesBecomeLegacyRecordsInOrder) {
    putAllFour();
    const Date before = SystemClock::shared().now();
    const auto result = migrate();
    const Date after = SystemClock::shared().now();

    EXPECT_EQ(services(result.records), (std::vector<std::string>{"codex", "claude", "grok", "kimi"}));
    std::vector<std::string> names;
    for (const auto& r : result.records) {
        names.push_back(r.name);
        EXPECT_TRUE(r.usesLegacyCredentials);
        EXPECT_FALSE(r.cloudAccount);
        EXPECT_FALSE(r.accountIdentity);
        // One run gives all its records the same creation time, taken between the two clock
        // readings around it.
        EXPECT_EQ(r.createdAt, result.records.front().createdAt);
        EXPECT_GE(r.createdAt, before);
        EXPECT_LE(r.createdAt, after);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Codex", "Claude", "Grok", "Kimi"}));
    EXPECT_NE(result.records[0].id, result.records[1].id);
    // What was saved is the active library.
    EXPECT_EQ(AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey()), result.records);
}

TEST_F(LegacyMigration, TheApplicationTestsDecodabilityOnly) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> items;
        std::vector<std::string> expected;
    };
    // What counts is that the item decodes, not that its tokens are usable: a Claude record with
    // empty tokens gives "claude", while one lacking members gives nothing and does not stop Grok.
    // Codex has two possible items, yet both together give a single "codex".
    const std::vector<Case> cases = {
        {"bare Codex token without a record", {{kLegacyChatGPTAccessTokenAccount, "tok"}}, {"codex"}},
        {"empty bare token but a decodable record",
         {{kLegacyChatGPTAccessTokenAccount, ""},
          {kLegacyCodexCredentialsAccount, CodexCredentials{"a", "r", "i", Date{}, "", ""}.encoded()}},
         {"codex"}},
        {"blank bare token counts for the application", {{kLegacyChatGPTAccessTokenAccount, "   "}}, {"codex"}},
        {"Codex token that is not UTF-8", {{kLegacyChatGPTAccessTokenAccount, "\xff\xfe"}}, {}},
        {"Claude record missing a member, Grok still examined",
         {{kLegacyClaudeCredentialsAccount, R"({"accessToken":"a","refreshToken":"r","expiresAt":1})"},
          {kLegacyGrokCredentialsAccount, GrokCredentials{"a", "r", Date{}, "", "", "", "", "", ""}.encoded()}},
         {"grok"}},
        {"Claude record with an empty access token",
         {{kLegacyClaudeCredentialsAccount, ClaudeCredentials{"", "", Date{}, "", "", "", ""}.encoded()}},
         {"claude"}},
        {"Kimi item that is not JSON", {{kLegacyKimiCredentialsAccount, "kimi"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five accounts for four services, since Codex has two. The Codex record of the second
        // case, left in place, could make the non-UTF-8 case find a service where none is
        // expected.
        for (const char* account :
             {kLegacyChatGPTAccessTokenAccount, kLegacyCodexCredentialsAccount, kLegacyClaudeCredentialsAccount,
              kLegacyGrokCredentialsAccount, kLegacyKimiCredentialsAccount})
            deleteKeychainItem(kKeychainService, account, kKeychainAccessGroup);
        // Each case's migration stores the flag; left set, it would make the next case return no
        // records at all.
        PreferencesSuite::shared()->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
        for (const auto& [account, bytes] : c.items) put(account, bytes);
        EXPECT_EQ(services(migrate().records), c.expected);
    }
}

TEST_F(LegacyMigration, TheWidgetPassesItsOwnExistenceTest) {
    putAllFour();
    std::vector<std::string> asked;
    // The widget's reader gives blank text for Claude (a record with a blank token) and nothing else
    // for Kimi; the widget trims before deciding.
    const auto result = migrate([&](std::string_view service) {
        // Records every question, so the check below also shows that a refused Claude does not
        // keep Grok and Kimi from being asked about.
        asked.emplace_back(service);
        // All four planted items decode, so only this test can drop any: " \n" trims to nothing
        // and Claude goes, Kimi's text is empty already, and "tok" and "g" remain.
        const std::string token = service == "codex"    ? "tok"
                                  : service == "claude" ? " \n"
                                  : service == "grok"   ? "g"
                                                        : "";
        return !trimWhitespaceAndNewlines(token).empty();
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"codex", "claude", "grok", "kimi"}));
    EXPECT_EQ(services(result.records), (std::vector<std::string>{"codex", "grok"}));
}

TEST_F(LegacyMigration, WithoutASharedSuiteEveryCallRepeatsAndNothingIsStored) {
    put(kLegacyChatGPTAccessTokenAccount, "tok");
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    for (int i = 0; i < 2; ++i) {
        // Taken anew in each round, so the second round must read the keychain again too; with no
        // flag kept, nothing tells it that the first one ran.
        const int reads = env.keychain().copyCount();
        const auto result = migrate();
        EXPECT_FALSE(result.alreadyMigrated);
        EXPECT_EQ(services(result.records), std::vector<std::string>{"codex"});
        EXPECT_GT(env.keychain().copyCount(), reads);
    }
    // Must come before the checks below, which dereference the shared suite.
    PreferencesSuite::simulateUnopenableForTesting(false, false);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(PreferencesSuite::shared()->value(kLocalLibraryKey));
}

// The migration writes nothing itself, with or without a container: the flag is its save's to
// store, with the library; a save that stores nothing leaves the migration to a later run.
TEST_F(LegacyMigration, RunsWithoutAContainerAndStoresNothingItself) {
    put(kLegacyChatGPTAccessTokenAccount, "tok");
    Container::simulateMissingContainerForTesting(true);
    // Opened by its own path, because the container that is simulated as missing cannot supply
    // one.
    const auto suite = PreferencesSuite::open((env.root() / "suite.sqlite").string());
    ASSERT_TRUE(suite);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "not marked done: it runs again");
        // Declared inside the loop so that the second run has to fill it itself and cannot pass on
        // the first run's records.
        Records saved;
        const auto result = AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(
            suite, [&](const Records& records) { saved = records; });
        EXPECT_FALSE(result.alreadyMigrated);
        EXPECT_EQ(services(saved), std::vector<std::string>{"codex"});
        EXPECT_FALSE(suite->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey));
        EXPECT_FALSE(suite->value(kLocalLibraryKey));
    }
    Container::simulateMissingContainerForTesting(false);
}

// The app and the widget host starting together: the lock makes one of them migrate.
TEST_F(LegacyMigration, ConcurrentRunsMigrateOnce) {
    putAllFour();
    std::atomic<int> saves = 0;
    // Sized up front: each thread writes only its own element, and the vector never grows, so the
    // references stay valid without a lock.
    std::vector<AccountConnectionRecord::LegacyMigrationResult> results(4);
    {
        // Hold the lock so every runner queues behind it, then let them go together.
        auto holder = std::make_unique<FileLock>(*Container::appGroupFolder() / "connection-migration.lock");
        // Declared after the holder, so leaving the scope joins the threads first. The lock must
        // therefore be released by hand before that, or the join would wait for runners that wait
        // for the lock.
        std::vector<std::jthread> runners;
        for (auto& result : results) {
            runners.emplace_back([&] {
                result = AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(PreferencesSuite::shared(),
                                                                                   [&](const Records& records) {
                                                                                       ++saves;
                                                                                       // Stores the flag while the runner is still inside
                                                                                       // the migration, so the runners behind it find the
                                                                                       // work done.
                                                                                       storeWithFlag(records);
                                                                                   });
            });
        }
        // Releasing before all four are queued could let them run one after another, without ever
        // competing for the lock.
        EXPECT_TRUE(testing::waitForLockWaiters(static_cast<int>(results.size())));
        holder.reset();
    }
    EXPECT_EQ(saves.load(), 1);
    int migrated = 0;
    // Counts the runs that did the work: one result with `alreadyMigrated` false and three with it
    // true add up to 1.
    for (const auto& result : results) migrated += result.alreadyMigrated ? 0 : 1;
    EXPECT_EQ(migrated, 1);
    EXPECT_EQ(AccountConnectionRecord::loadLibrary(kLocalLibraryKey).size(), 4u);
}

}  // namespace
}  // namespace tallimo
