#include "core/platform/Keychain.h"
#include "tests/support/InMemoryKeychain.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::TestEnvironment;

const KeychainQuery kQuery{"org.pelmark.tallimo", "connection.a.oauth", "group", false};

TEST(InMemoryKeychainTest, ItemLifecycleFollowsTheKeychainStatuses) {
    InMemoryKeychain keychain;
    EXPECT_FALSE(keychain.copyMatching(kQuery).has_value());
    EXPECT_EQ(keychain.update(kQuery, "x"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::itemNotFound);

    EXPECT_EQ(keychain.add(kQuery, std::string("{\0}", 3), true), KeychainStatus::success);
    EXPECT_EQ(keychain.add(kQuery, "second", false), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.copyMatching(kQuery), std::string("{\0}", 3));

    EXPECT_EQ(keychain.update(kQuery, "new"), KeychainStatus::success);
    const auto item = keychain.item(kQuery);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->bytes, "new");
    EXPECT_TRUE(item->accessibleAfterFirstUnlock);  // an update keeps what add recorded

    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::success);
    EXPECT_FALSE(keychain.item(kQuery).has_value());
    EXPECT_EQ(keychain.copyCount(), 2);
    EXPECT_EQ(keychain.writeCount(), 6);
}

TEST(InMemoryKeychainTest, EveryFieldOfTheQuerySeparatesItems) {
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(kQuery, "original", false), KeychainStatus::success);
    auto variant = [](auto change) {
        KeychainQuery query = kQuery;
        change(query);
        return query;
    };
    const KeychainQuery neighbours[] = {
        variant([](KeychainQuery& q) { q.service = "other"; }),
        variant([](KeychainQuery& q) { q.account = "connection.b.oauth"; }),
        variant([](KeychainQuery& q) { q.accessGroup = "other group"; }),
        variant([](KeychainQuery& q) { q.synchronizable = true; }),
    };
    for (const auto& neighbour : neighbours) {
        EXPECT_FALSE(keychain.copyMatching(neighbour).has_value()) << neighbour.account;
        EXPECT_EQ(keychain.add(neighbour, "neighbour", false), KeychainStatus::success);
    }
    EXPECT_EQ(keychain.copyMatching(kQuery), "original");
}

TEST(InMemoryKeychainTest, ForcedStatusFailsWritesButNotReads) {
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(kQuery, "kept", false), KeychainStatus::success);
    keychain.failWritesWith(KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.update(kQuery, "changed"), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.add({"s", "new", "g", false}, "b", false), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(kQuery), "kept");
    EXPECT_FALSE(keychain.item({"s", "new", "g", false}).has_value());

    keychain.failWritesWith(KeychainStatus::success);
    EXPECT_EQ(keychain.update(kQuery, "changed"), KeychainStatus::success);
    EXPECT_EQ(keychain.copyMatching(kQuery), "changed");
}

TEST(KeychainBackendTest, TestEnvironmentInstallsAFreshInMemoryKeychainAndRestoresTheRealOne) {
    {
        TestEnvironment env;
        ASSERT_EQ(keychainBackend().add(kQuery, "secret", true), KeychainStatus::success);
        EXPECT_EQ(env.keychain().item(kQuery)->bytes, "secret");
    }
    TestEnvironment next;
    EXPECT_FALSE(keychainBackend().copyMatching(kQuery).has_value());
}

TEST(KeychainErrorTest, MessagesNameTheCause) {
    TestEnvironment env;
    struct Case {
        KeychainStatus status;
        std::string message;
    };
    const Case cases[] = {
        {KeychainStatus::notAvailable,
         "The keyring is not available. Make sure a Secret Service provider such as GNOME Keyring is running "
         "and unlocked."},
        {KeychainStatus::interactionNotAllowed, "The keyring is locked. Unlock it and try again."},
        {KeychainStatus::duplicateItem, "The keyring refused the change."},
        {KeychainStatus::internalComponent, "The keyring refused the change."},
    };
    for (const auto& c : cases) {
        const KeychainError error(c.status);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_STREQ(error.what(), c.message.c_str());
    }
}

}  // namespace
}  // namespace tallimo
