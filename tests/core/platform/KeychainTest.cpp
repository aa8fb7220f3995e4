/*
 * Checks the in-memory keyring used in place of the real one, the process-wide backend switch, the
 * scopes and batches that save reads, and the error messages. Code under test reaches the keyring
 * through keychainBackend(), which a TestEnvironment points at an in-memory store. The read tests
 * put a counting wrapper there instead, so a test can tell an answer that came from a scope or a
 * batch from one that reached the keyring. Their expected counts add up over a whole test, so
 * adding or moving a lookup changes the numbers after it.
 */
#include "core/platform/Keychain.h"
#include "tests/support/InMemoryKeychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::TestEnvironment;

// Fields in order: service, account, access group, synchronizable.
const KeychainQuery kQuery{"org.pelmark.tallimo", "connection.a.oauth", "group", false};

TEST(InMemoryKeychainTest, ItemLifecycleFollowsTheKeychainStatuses) {
    InMemoryKeychain keychain;
    // With nothing stored, a read gives no value, while an update or a removal says itemNotFound;
    // update does not create the item.
    EXPECT_FALSE(keychain.copyMatching(kQuery).has_value());
    EXPECT_EQ(keychain.update(kQuery, "x"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::itemNotFound);

    // The explicit length 3 keeps the zero byte: built from the bare literal, the string would end
    // after "{". The read below proves that the bytes are not handled as a C string.
    EXPECT_EQ(keychain.add(kQuery, std::string("{\0}", 3), true), KeychainStatus::success);
    // The refused add must leave the first bytes in place, which the next read confirms.
    EXPECT_EQ(keychain.add(kQuery, "second", false), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.copyMatching(kQuery), std::string("{\0}", 3));

    EXPECT_EQ(keychain.update(kQuery, "new"), KeychainStatus::success);
    const auto item = keychain.item(kQuery);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->bytes, "new");
    EXPECT_TRUE(item->accessibleAfterFirstUnlock);  // an update keeps what add recorded

    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::success);
    EXPECT_FALSE(keychain.item(kQuery).has_value());
    // The two reads are the copyMatching calls, one on the empty store and one after the adds;
    // looks through item() are not counted. The six writes are two updates, two adds and two
    // removals, so refused writes count as well.
    EXPECT_EQ(keychain.copyCount(), 2);
    EXPECT_EQ(keychain.writeCount(), 6);
}

TEST(InMemoryKeychainTest, EveryFieldOfTheQuerySeparatesItems) {
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(kQuery, "original", false), KeychainStatus::success);
    // Copies kQuery and changes one field, so each neighbour differs from it in exactly that
    // field.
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
        // Success rather than duplicateItem shows that the key is new. The neighbours stay stored,
        // so each later one is also told apart from those before it.
        EXPECT_EQ(keychain.add(neighbour, "neighbour", false), KeychainStatus::success);
    }
    EXPECT_EQ(keychain.copyMatching(kQuery), "original");
}

TEST(InMemoryKeychainTest, ForcedStatusFailsWritesButNotReads) {
    InMemoryKeychain keychain;
    ASSERT_EQ(keychain.add(kQuery, "kept", false), KeychainStatus::success);
    keychain.failWritesWith(KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.update(kQuery, "changed"), KeychainStatus::interactionNotAllowed);
    // This key is unused, so without the forced status the add would succeed; the look through
    // item() below checks that nothing was stored.
    EXPECT_EQ(keychain.add({"s", "new", "g", false}, "b", false), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.remove(kQuery), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(kQuery), "kept");
    EXPECT_FALSE(keychain.item({"s", "new", "g", false}).has_value());

    // Forcing success lifts the failure: the next update really changes the bytes instead of just
    // reporting success.
    keychain.failWritesWith(KeychainStatus::success);
    EXPECT_EQ(keychain.update(kQuery, "changed"), KeychainStatus::success);
    EXPECT_EQ(keychain.copyMatching(kQuery), "changed");
}

TEST(KeychainBackendTest, TestEnvironmentInstallsAFreshInMemoryKeychainAndRestoresTheRealOne) {
    {
        // The inner block ends this environment before the next one starts, so the secret would be
        // found below if the store outlived its environment.
        TestEnvironment env;
        ASSERT_EQ(keychainBackend().add(kQuery, "secret", true), KeychainStatus::success);
        EXPECT_EQ(env.keychain().item(kQuery)->bytes, "secret");
    }
    TestEnvironment next;
    EXPECT_FALSE(keychainBackend().copyMatching(kQuery).has_value());
}

// The in-memory keyring, counting what reaches it.
class CountingKeychain final : public KeychainBackend {
public:
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        // Counts single reads alone; copyEach goes straight to items, so a batch leaves this
        // number unchanged.
        ++reads;
        return items.copyMatching(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        return items.update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        return items.add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override { return items.remove(query); }
    KeychainItems copyEach(const std::vector<KeychainQuery>& queries) override {
        ++batches;
        KeychainItems found;
        // A missing item is entered too, with an empty value, so the caller can tell "asked for
        // and absent" from "not in this batch".
        for (const auto& query : queries) found.emplace(query, items.copyMatching(query));
        return found;
    }

    // Public so that a test can change an item without going through keychainBackend(), as another
    // program would.
    InMemoryKeychain items;
    // Atomic because the batch test reads from several threads at once.
    std::atomic<int> reads = 0;
    std::atomic<int> batches = 0;
};

KeychainQuery itemNamed(const std::string& account) { return {"org.pelmark.tallimo", account, "group", false}; }

class KeychainReadScopeTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the counting keyring replaces the one that environment
    // installed.
    void SetUp() override { useKeychainBackend(keychain); }

    TestEnvironment environment;
    std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>();
};

// One refresh looks at its credential several times (the check, the token, the account shown): the
// keyring is asked once, again only after a write, and always under a refresh lock (Fresh).
TEST_F(KeychainReadScopeTest, AScopeReadsEachItemOnceUntilItIsWritten) {
    const auto item = itemNamed("a.oauth"), missing = itemNamed("missing.oauth");
    ASSERT_EQ(keychainBackend().add(item, "one", true), KeychainStatus::success);
    {
        const KeychainReadScope reads;
        for (int look = 0; look < 3; ++look) {
            EXPECT_EQ(keychainBackend().copyMatching(item), "one");
            EXPECT_FALSE(keychainBackend().copyMatching(missing).has_value());
        }
        // Six lookups cost two reads, one for each name: the scope remembers that an item is
        // missing as well as its bytes.
        EXPECT_EQ(keychain->reads, 2);

        // Written by another thread of this process: the next look asks the keyring.
        std::thread([&] { ASSERT_EQ(keychainBackend().update(item, "two"), KeychainStatus::success); }).join();
        EXPECT_EQ(keychainBackend().copyMatching(item), "two");
        EXPECT_EQ(keychain->reads, 3);

        // Changed behind the process's back (another program): only a fresh read sees it, and what
        // it saw is what the scope answers afterwards.
        ASSERT_EQ(keychain->items.update(item, "three"), KeychainStatus::success);
        // The write above went to items directly, so nothing told the scope that its copy is out
        // of date.
        EXPECT_EQ(keychainBackend().copyMatching(item), "two");
        {
            const KeychainReadScope::Fresh fresh;
            EXPECT_EQ(keychainBackend().copyMatching(item), "three");
            EXPECT_EQ(keychainBackend().copyMatching(item), "three");
        }
        // Both looks under Fresh reach the keyring, even the second for the same item: 3 + 2 = 5.
        EXPECT_EQ(keychain->reads, 5);
        EXPECT_EQ(keychainBackend().copyMatching(item), "three");
        EXPECT_EQ(keychain->reads, 5);
    }
    // Outside a scope every read is the keyring's.
    EXPECT_EQ(keychainBackend().copyMatching(item), "three");
    EXPECT_EQ(keychainBackend().copyMatching(item), "three");
    // The scope has ended, so its remembered answer is gone and both looks count: 5 + 2 = 7.
    EXPECT_EQ(keychain->reads, 7);
}

// A pass over many items reads them together once, whichever of its threads asks first; each thread
// is answered from that read, a missing item included, and what the batch does not hold, or what
// was written since it was read, is read alone.
TEST_F(KeychainReadScopeTest, ABatchIsReadOnceForEveryThreadOfThePass) {
    std::vector<KeychainQuery> asked;
    for (int i = 0; i < 8; ++i) {
        asked.push_back(itemNamed("c" + std::to_string(i) + ".oauth"));
        ASSERT_EQ(keychainBackend().add(asked.back(), "secret " + std::to_string(i), true), KeychainStatus::success);
    }
    const auto missing = itemNamed("missing.oauth"), outside = itemNamed("outside.oauth");
    asked.push_back(missing);
    ASSERT_EQ(keychainBackend().add(outside, "outside", true), KeychainStatus::success);

    std::atomic<int> namedAt = 0;
    // The function refers to asked rather than copying it, so the list must be complete before the
    // first read and must outlive the batch.
    const auto batch = std::make_shared<KeychainBatch>([&] {
        ++namedAt;
        return asked;
    });
    std::vector<std::thread> threads;
    // The threads count their mismatches here, and the main thread checks the total after joining
    // them.
    std::atomic<int> wrong = 0;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread opens its own scope; the batch is what they share.
            const KeychainReadScope reads(batch);
            if (keychainBackend().copyMatching(asked[i]) != "secret " + std::to_string(i)) ++wrong;
            if (keychainBackend().copyMatching(missing).has_value()) ++wrong;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(namedAt, 1);
    EXPECT_EQ(keychain->batches, 1);
    // All 16 lookups, 8 present and 8 missing, were answered by the one copyEach call.
    EXPECT_EQ(keychain->reads, 0);

    ASSERT_EQ(keychainBackend().update(asked[0], "renewed"), KeychainStatus::success);
    const KeychainReadScope reads(batch);
    EXPECT_EQ(keychainBackend().copyMatching(asked[1]), "secret 1");
    EXPECT_EQ(keychainBackend().copyMatching(asked[0]), "renewed");
    EXPECT_EQ(keychainBackend().copyMatching(outside), "outside");
    EXPECT_EQ(keychain->batches, 1);
    // One read is for asked[0], written after the batch was read, and one for outside, which the
    // batch was not asked for. asked[1] still comes from the batch.
    EXPECT_EQ(keychain->reads, 2);
}

// A pass whose read together fails (its list of items could not be made, or the keyring threw)
// fails none of its readers, and is not made again by each: each reads its item alone.
TEST_F(KeychainReadScopeTest, ABatchWhoseReadFailedLetsEachReaderReadAlone) {
    const auto item = itemNamed("a.oauth");
    ASSERT_EQ(keychainBackend().add(item, "one", true), KeychainStatus::success);
    std::atomic<int> namedAt = 0;
    // The return type is spelled out because a body that just throws would be deduced as returning
    // void.
    const auto batch = std::make_shared<KeychainBatch>([&]() -> std::vector<KeychainQuery> {
        ++namedAt;
        throw std::runtime_error("the preferences are busy");
    });
    for (int reader = 0; reader < 3; ++reader) {
        // Each pass has a new scope, so no answer carries over and three readers make three single
        // reads.
        const KeychainReadScope reads(batch);
        std::optional<Bytes> read;
        EXPECT_NO_THROW(read = keychainBackend().copyMatching(item));
        EXPECT_EQ(read, "one");
    }
    // The batch remembers its failure: the later readers do not call the function again. It threw
    // before there was a list, so copyEach was not reached either.
    EXPECT_EQ(namedAt, 1);
    EXPECT_EQ(keychain->batches, 0);
    EXPECT_EQ(keychain->reads, 3);
    const auto lines = TestEnvironment::logLines();
    // One failure gives one log line, not one per reader. The assertion stops the test here if
    // there is none, before lines[0] is used.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("the preferences are busy"), std::string::npos) << lines[0];
}

TEST(KeychainErrorTest, MessagesNameTheCause) {
    TestEnvironment env;
    struct Case {
        KeychainStatus status;
        std::string message;
    };
    // The first two statuses have a message telling the user what to do; the last two share a
    // general one.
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
        // Compares the text; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(error.what(), c.message.c_str());
    }
}

}  // namespace
}  // namespace tallimo
