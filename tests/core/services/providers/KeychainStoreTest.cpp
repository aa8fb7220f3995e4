/*
 * Checks the credential storage functions against an in-memory keychain, along with the signals
 * they send. A successful write or delete posts a change notice, and saving the legacy token also
 * asks for a widget reload; both show up as files in the app group folder. The account name
 * decides whether an item is synchronizable and, with the active cloud account in the shared
 * preferences, whether it may be read. Checks of signals therefore clear the files first, act, and
 * then look for them.
 */
#include "core/services/providers/KeychainStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/platform/Preferences.h"
#include "core/platform/WidgetCenter.h"
#include "tests/support/InMemoryKeychain.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture with a fresh env member, whose keychain the tests inspect
// directly, to see what was stored without going through the functions under test.
class KeychainStore : public ::testing::Test {
protected:
    testing::TestEnvironment env;

    // Builds the key the store is expected to use; the synchronizable flag is part of it, so a
    // test can ask for either variant of the same account.
    static KeychainQuery query(const std::string& account, bool synchronizable) {
        return {kKeychainService, account, kKeychainAccessGroup, synchronizable};
    }

    // These paths mirror where a posted notice and a widget reload request leave their file. If
    // either place changes, the checks for absence would pass without testing anything.
    static fs::path noticeFile() { return *Container::appGroupFolder() / "notify" / kCredentialsChangedNotification; }
    static fs::path reloadFile() { return *Container::appGroupFolder() / "widget-reload" / "weeklyUsage"; }

    // Each check starts from "nothing posted", so the file's presence afterwards means one post.
    static void clearPosts() {
        std::error_code ignored;
        fs::remove(noticeFile(), ignored);
        fs::remove(reloadFile(), ignored);
    }
    static bool noticePosted() { return fs::exists(noticeFile()); }
    static bool reloadRequested() { return fs::exists(reloadFile()); }

    // Passing nothing removes the preference, which is a different state from an active account
    // with an empty name.
    void setActiveCloudAccount(const std::optional<std::string>& account) {
        auto suite = PreferencesSuite::shared();
        // ASSERT_TRUE only returns from this helper; the calling test goes on, though marked as
        // failed.
        ASSERT_TRUE(suite);
        if (account)
            suite->setString("icloud.activeAccount", *account);
        else
            suite->remove("icloud.activeAccount");
    }

    void write(const std::string& account, const std::string& bytes) {
        writeKeychainItem(bytes, kKeychainService, account, kKeychainAccessGroup);
    }
    std::optional<Bytes> read(const std::string& account) {
        return readKeychainItem(kKeychainService, account, kKeychainAccessGroup);
    }
};

// Another writer (the widget host, or the keyring service storing an add it then answered with an
// error) makes the item between this write's update and its add: the write still lands, with its
// own bytes, and is posted once.
TEST_F(KeychainStore, AWriteWhoseItemAppearsBetweenItsUpdateAndItsAddStillLands) {
    // Forwards to the environment's keychain and slips in a rival item at the worst moment. The
    // first update finds no item, the rival is added, and the caller is still told itemNotFound.
    // Its own add then meets an existing item, so it has to overwrite that one for "mine" to end
    // up stored.
    class RacedKeychain final : public KeychainBackend {
    public:
        explicit RacedKeychain(InMemoryKeychain& keychain) : keychain_(keychain) {}
        std::optional<Bytes> copyMatching(const KeychainQuery& query) override { return keychain_.copyMatching(query); }
        KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
            const KeychainStatus status = keychain_.update(query, bytes);
            // The flag limits the interference to one item, so the recovery after the collision
            // runs undisturbed.
            if (status == KeychainStatus::itemNotFound && !raced_) {
                raced_ = true;
                keychain_.add(query, "the other writer's", true);
            }
            return status;
        }
        KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool afterFirstUnlock) override {
            return keychain_.add(query, bytes, afterFirstUnlock);
        }
        KeychainStatus remove(const KeychainQuery& query) override { return keychain_.remove(query); }

    private:
        // A reference, not a copy: what the store writes through this wrapper is visible in
        // env.keychain(), where the test looks for it.
        InMemoryKeychain& keychain_;
        bool raced_ = false;
    };
    useKeychainBackend(std::make_shared<RacedKeychain>(env.keychain()));
    clearPosts();
    EXPECT_NO_THROW(write("connection.raced.oauth", "mine"));
    EXPECT_TRUE(noticePosted());
    const auto item = env.keychain().item(query("connection.raced.oauth", false));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bytes, "mine");
}

TEST_F(KeychainStore, FixedNames) {
    EXPECT_STREQ(kKeychainService, "org.pelmark.tallimo");
    EXPECT_STREQ(kKeychainAccessGroup, "K4XR9PLM2T.org.pelmark.tallimo.shared");
    EXPECT_EQ(credentialsChangedNotificationName(), "org.pelmark.tallimo.credentials.changed");
}

TEST_F(KeychainStore, WriteCreatesThenUpdatesAndPostsOncePerSuccess) {
    clearPosts();
    write("connection.abc.oauth", "first");
    EXPECT_TRUE(noticePosted());
    auto item = env.keychain().item(query("connection.abc.oauth", false));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bytes, "first");
    EXPECT_TRUE(item->accessibleAfterFirstUnlock);

    // The first notice file is still there, so without clearing it the check after the second
    // write would pass even if that write posted nothing.
    clearPosts();
    write("connection.abc.oauth", "second");
    EXPECT_TRUE(noticePosted());
    item = env.keychain().item(query("connection.abc.oauth", false));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bytes, "second");
    // The update must keep the accessibility the item got when it was created.
    EXPECT_TRUE(item->accessibleAfterFirstUnlock);
    EXPECT_EQ(read("connection.abc.oauth"), "second");
}

struct SyncCase {
    const char* account;
    std::optional<std::string> activeCloudAccount;
    bool synchronizable;
    bool readable;
};

TEST_F(KeychainStore, CloudAccountsAreSynchronizableAndReadOnlyWhileTheirLibraryIsActive) {
    // An account starting with "icloud." carries its cloud account name up to the next dot, and
    // that whole name must equal the active one: with "A" active, "icloud.AB." is not readable
    // although it begins with the same letter. Accounts without the prefix stay local and readable
    // whatever is active.
    const SyncCase cases[] = {
        {"connection.abc.oauth", std::nullopt, false, true},
        {"connection.abc.oauth", "A", false, true},
        {"claude-oauth-credentials", "A", false, true},
        {"icloud.A.connection.abc.oauth", "A", true, true},
        {"icloud.A.connection.abc.oauth", "B", true, false},
        {"icloud.A.connection.abc.oauth", std::nullopt, true, false},
        {"icloud.AB.connection.abc.oauth", "A", true, false},
        {"icloud.-.connection.abc.oauth", std::nullopt, true, true},  // "-" stands for no account
        {"icloud..connection.abc.oauth", "", true, true},
    };
    for (const auto& c : cases) {
        setActiveCloudAccount(c.activeCloudAccount);
        clearPosts();
        // Writing is never refused here, whatever library is active.
        ASSERT_NO_THROW(write(c.account, "bytes")) << c.account;
        EXPECT_TRUE(noticePosted()) << c.account;
        EXPECT_TRUE(env.keychain().item(query(c.account, c.synchronizable))) << c.account;
        // Looks under the opposite flag too, so that a write storing both variants would be
        // noticed.
        EXPECT_FALSE(env.keychain().item(query(c.account, !c.synchronizable))) << c.account;

        // The counter keeps running across rows, so the difference is taken around this single
        // read.
        const int copiesBefore = env.keychain().copyCount();
        const auto bytes = read(c.account);
        EXPECT_EQ(bytes.has_value(), c.readable) << c.account;
        // An item of an inactive cloud library is not even asked for.
        EXPECT_EQ(env.keychain().copyCount() - copiesBefore, c.readable ? 1 : 0) << c.account;

        clearPosts();
        // Deleting works for inactive cloud accounts as well. It also leaves the keychain empty
        // for the next row, which may use the same account again.
        deleteKeychainItem(kKeychainService, c.account, kKeychainAccessGroup);
        EXPECT_TRUE(noticePosted()) << c.account;
        EXPECT_FALSE(env.keychain().item(query(c.account, c.synchronizable))) << c.account;
    }
}

TEST_F(KeychainStore, QueriesMatchOnlyTheItemOfTheirOwnKind) {
    // An item stored under the other synchronizable flag is not this account's item.
    ASSERT_EQ(env.keychain().add(query("connection.x.oauth", true), "sync", true), KeychainStatus::success);
    EXPECT_FALSE(read("connection.x.oauth"));
    // This write has to create a second item beside the synchronizable one instead of updating it;
    // both then exist under one account name with their own bytes.
    write("connection.x.oauth", "local");
    EXPECT_EQ(env.keychain().item(query("connection.x.oauth", true))->bytes, "sync");
    EXPECT_EQ(env.keychain().item(query("connection.x.oauth", false))->bytes, "local");
    // Service and access group belong to the key as well, so a differing one finds neither of the
    // two items.
    EXPECT_FALSE(readKeychainItem("other.service", "connection.x.oauth", kKeychainAccessGroup));
    EXPECT_FALSE(readKeychainItem(kKeychainService, "connection.x.oauth", "other.group"));
}

TEST_F(KeychainStore, FailedWritesThrowTheStatusAndPostNothing) {
    for (KeychainStatus status :
         {KeychainStatus::interactionNotAllowed, KeychainStatus::notAvailable, KeychainStatus::duplicateItem}) {
        // Injects the status into keychain writes. With duplicateItem the collision does not go
        // away, so the store has to give up and throw instead of retrying without end.
        env.keychain().failWritesWith(status);
        clearPosts();
        try {
            write("connection.fail.oauth", "bytes");
            // Reached only if the write returned normally; without this line a silently swallowed
            // error would pass.
            ADD_FAILURE() << "no error for status " << static_cast<int>(status);
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.status(), status);
        }
        EXPECT_FALSE(noticePosted()) << static_cast<int>(status);

        clearPosts();
        // Unlike a write, a delete that removes nothing neither throws nor posts.
        EXPECT_NO_THROW(deleteKeychainItem(kKeychainService, "connection.fail.oauth", kKeychainAccessGroup));
        EXPECT_FALSE(noticePosted()) << static_cast<int>(status);
    }
    // Passing success ends the injected failures; the check after it confirms that none of the
    // failed writes left an item behind.
    env.keychain().failWritesWith(KeychainStatus::success);
    EXPECT_FALSE(env.keychain().item(query("connection.fail.oauth", false)));
}

TEST_F(KeychainStore, DeletingAMissingItemPostsNothing) {
    clearPosts();
    EXPECT_NO_THROW(deleteKeychainItem(kKeychainService, "connection.none.oauth", kKeychainAccessGroup));
    EXPECT_FALSE(noticePosted());
}

TEST_F(KeychainStore, LegacyChatGPTAccessTokenRoundTripAndReload) {
    EXPECT_FALSE(legacyChatGPTAccessToken());

    clearPosts();
    saveLegacyChatGPTAccessToken("tok-123");
    EXPECT_EQ(legacyChatGPTAccessToken(), "tok-123");
    EXPECT_TRUE(reloadRequested());
    EXPECT_TRUE(noticePosted());

    // An empty token deletes the item and still asks for the reload.
    clearPosts();
    saveLegacyChatGPTAccessToken("");
    EXPECT_FALSE(legacyChatGPTAccessToken());
    EXPECT_FALSE(env.keychain().item(query("chatgpt-access-token", false)));
    EXPECT_TRUE(reloadRequested());
    EXPECT_TRUE(noticePosted());

    // Bytes that are not UTF-8 read as nothing.
    write("chatgpt-access-token", std::string("\xc3\x28", 2));
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the
    // stored bytes are no valid text.
    EXPECT_FALSE(legacyChatGPTAccessToken());
}

TEST_F(KeychainStore, FailedLegacyTokenWriteIsRethrownAndReloadsNothing) {
    env.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    clearPosts();
    // The error must reach the caller before the reload is requested, otherwise widgets would
    // reload for a token that was not saved.
    EXPECT_THROW(saveLegacyChatGPTAccessToken("tok"), KeychainError);
    EXPECT_FALSE(reloadRequested());
    EXPECT_FALSE(noticePosted());
    env.keychain().failWritesWith(KeychainStatus::success);
}

TEST_F(KeychainStore, LegacyChatGPTAccountIDGoesToBothPreferenceDomains) {
    saveLegacyChatGPTAccountID("acct-1");
    EXPECT_EQ(PreferencesSuite::standard()->string("chatgptAccountID"), "acct-1");
    EXPECT_EQ(PreferencesSuite::shared()->string("chatgptAccountID"), "acct-1");

    saveLegacyChatGPTAccountID("");
    // An empty ID clears the entry in both domains, so neither keeps the earlier "acct-1".
    EXPECT_FALSE(PreferencesSuite::standard()->value("chatgptAccountID"));
    EXPECT_FALSE(PreferencesSuite::shared()->value("chatgptAccountID"));

    // Without the shared suite only the standard preferences change.
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    saveLegacyChatGPTAccountID("acct-2");
    // The shared suite is made available again before the checks, since the last one reads from it
    // to show that it was left alone.
    PreferencesSuite::simulateUnopenableForTesting(false, false);
    EXPECT_EQ(PreferencesSuite::standard()->string("chatgptAccountID"), "acct-2");
    EXPECT_FALSE(PreferencesSuite::shared()->value("chatgptAccountID"));
}

TEST_F(KeychainStore, EndpointsAreHttpsWithTheirFixedPaths) {
    // The pairs hold references to the endpoint strings, which works because those functions
    // return a reference to a lasting object.
    const std::pair<const std::string&, const char*> cases[] = {
        {codexTokenEndpoint(), "/oauth/token"},
        {claudeTokenEndpoint(), "/v1/oauth/token"},
        {grokTokenEndpoint(), "/oauth2/token"},
        {kimiDeviceAuthorizationEndpoint(), "/api/oauth/device_authorization"},
        {kimiTokenEndpoint(), "/api/oauth/token"},
        {kimiUsageEndpoint(), "/coding/v1/usages"},
    };
    for (const auto& [address, path] : cases) {
        EXPECT_TRUE(address.starts_with("https://")) << address;
        EXPECT_TRUE(address.ends_with(path)) << address;
        EXPECT_EQ(address.find('/', 8), address.size() - std::string(path).size()) << address;
    }
    EXPECT_EQ(&codexTokenEndpoint(), &codexTokenEndpoint());  // made once
}

}  // namespace
}  // namespace tallimo
