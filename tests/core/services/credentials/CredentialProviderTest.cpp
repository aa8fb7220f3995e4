// The five OAuth credential providers share one rule; each is run through it here with its own
// record, token client and lead time against the scripted token endpoints.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/Crypto.h"
#include "core/platform/FileLock.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/credentials/CursorCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/cursor/CursorEndpoints.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeUrlLoader;

// Every request goes to the scripted loader, so this host only has to be well formed and is not
// contacted.
constexpr const char* kCursorApi = "https://api.cursor.test";

// What a test needs of one provider, whatever its record type.
struct ProviderCase {
    // Goes into the connection's providerRaw, names the lock file of a legacy connection and
    // becomes the suffix of the test name, so it must be unique and alphanumeric.
    std::string service;
    // Seconds before expiry at which a renewal is due. Written as a number rather than read from
    // the provider's kRefreshLeeway, so a change to that constant makes the boundary test fail.
    double leadTime;
    const char* legacyAccount;  // nullptr: the service never had a single-account item
    // Writes a whole record straight to the keychain without going through the provider. Only the
    // access token and expiry vary; the refresh token is "refresh-1" for every service.
    std::function<void(const std::string& account, const std::string& accessToken, Date expiresAt)> store;
    // Gives nullopt when the account has no readable record, so comparing it with an expected
    // token fails cleanly.
    std::function<std::optional<std::string>(const std::string& account)> storedAccessToken;
    // Builds a new provider for each call. Nothing kept inside a provider object can carry over,
    // so successive calls are linked only through stored items, lock files and the loader.
    std::function<std::string(std::shared_ptr<UrlLoader>, Clock&, const AccountConnectionRecord&,
                              std::optional<std::string>)>
        resolve;
};

template <class Record>
void storeRecord(const std::string& account, Record record) {
    writeKeychainItem(record.encoded(), kKeychainService, account, kKeychainAccessGroup);
}

// Decodes the item again through ConnectionSecrets, so a renewal that was saved in an unreadable
// form shows up as a missing token.
template <class Record>
std::optional<std::string> accessTokenOf(const std::string& account) {
    const auto record = ConnectionSecrets::loadDecodable<Record>(account);
    if (!record) return std::nullopt;
    return record->accessToken;
}

// The returned function holds a reference to the clock and must not outlive it. Time read through
// it follows the test's clock instead of the system's.
std::function<Date()> nowOf(Clock& clock) {
    return [&clock] { return clock.now(); };
}

// Each entry lists its values in the order of ProviderCase. The loader and clock arrive as
// arguments rather than captures, because the list is built for test registration, before a
// fixture exists.
std::vector<ProviderCase> providerCases() {
    return {
        {"claude", 14400, kLegacyClaudeCredentialsAccount,
         [](const std::string& account, const std::string& token, Date expiresAt) {
             storeRecord(account, ClaudeCredentials{token, "refresh-1", expiresAt, "acct", "a@b.c", "org", "Org"});
         },
         accessTokenOf<ClaudeCredentials>,
         [](std::shared_ptr<UrlLoader> loader, Clock& clock, const AccountConnectionRecord& connection,
            std::optional<std::string> rejected) {
             return ClaudeCredentialProvider(ClaudeOAuthClient(loader, nowOf(clock)),
                                             ClaudeCredentialProvider::kRefreshLeeway, clock)
                 .validCredentials(connection, rejected);
         }},
        {"codex", 60, kLegacyCodexCredentialsAccount,
         [](const std::string& account, const std::string& token, Date expiresAt) {
             // The expiry is the fourth value in this record, after an empty string, whereas in
             // the Claude and Grok records it is the third.
             storeRecord(account, CodexCredentials{token, "refresh-1", "", expiresAt, "acct", "a@b.c"});
         },
         accessTokenOf<CodexCredentials>,
         [](std::shared_ptr<UrlLoader> loader, Clock& clock, const AccountConnectionRecord& connection,
            std::optional<std::string> rejected) {
             return CodexCredentialProvider(CodexOAuthClient(loader, nowOf(clock)),
                                            CodexCredentialProvider::kRefreshLeeway, clock)
                 .validCredentials(connection, rejected);
         }},
        {"grok", 14400, kLegacyGrokCredentialsAccount,
         [](const std::string& account, const std::string& token, Date expiresAt) {
             storeRecord(account, GrokCredentials{token, "refresh-1", expiresAt, "user", "a@b.c", "A", "B", "", ""});
         },
         accessTokenOf<GrokCredentials>,
         [](std::shared_ptr<UrlLoader> loader, Clock& clock, const AccountConnectionRecord& connection,
            std::optional<std::string> rejected) {
             return GrokCredentialProvider(GrokOAuthClient(loader, nowOf(clock)),
                                           GrokCredentialProvider::kRefreshLeeway, clock)
                 .validCredentials(connection, rejected);
         }},
        {"kimi", 300, kLegacyKimiCredentialsAccount,
         [](const std::string& account, const std::string& token, Date expiresAt) {
             storeRecord(account, KimiCredentials{token, "refresh-1", "Bearer", "kimi-code", expiresAt, "device-1"});
         },
         accessTokenOf<KimiCredentials>,
         [](std::shared_ptr<UrlLoader> loader, Clock& clock, const AccountConnectionRecord& connection,
            std::optional<std::string> rejected) {
             // This client takes the clock itself, not a function that returns the time.
             return KimiCredentialProvider(KimiOAuthClient(loader, clock), KimiCredentialProvider::kRefreshLeeway,
                                           clock)
                 .validCredentials(connection, rejected);
         }},
        {"cursor", 300, nullptr,
         [](const std::string& account, const std::string& token, Date expiresAt) {
             storeRecord(account, CursorCredentials{token, "refresh-1", expiresAt, "user"});
         },
         accessTokenOf<CursorCredentials>,
         [](std::shared_ptr<UrlLoader> loader, Clock& clock, const AccountConnectionRecord& connection,
            std::optional<std::string> rejected) {
             // The Cursor OAuth client has no loader of its own: it sends through this usage
             // client, which also carries the timeout and the test hosts.
             const CursorUsageClient client(loader, CursorCredentialProvider::kRefreshTimeout, clock,
                                            CursorEndpoints::forHosts("https://www.cursor.test", kCursorApi));
             return CursorCredentialProvider(CursorOAuthClient(client, nowOf(clock)),
                                             CursorCredentialProvider::kRefreshLeeway, clock)
                 .validCredentials(connection, rejected);
         }},
    };
}

// One token answer that every service's client reads as a renewal.
FakeUrlLoader::Reply renewal(const std::string& accessToken) {
    // The new token lasts 28800 seconds, twice the longest lead time of 14400, so it is not due
    // again at once. With 14400 or less, a Claude or Grok caller that rereads it after waiting for
    // the lock would refresh a second time. The access token is inserted without escaping, so it
    // must not contain quotes or backslashes.
    return FakeUrlLoader::json(200, R"({"access_token":")" + accessToken +
                                        R"(","refresh_token":"refresh-2","expires_in":28800,)"
                                        R"("token_type":"Bearer","scope":"kimi-code"})");
}

// Runs each test once per service with a fresh environment, clock, loader and connection. Tests
// seed the keychain through the case's store function, call resolve, and then look at the stored
// item, the recorded requests and the lock file.
class CredentialProvider : public ::testing::TestWithParam<ProviderCase> {
protected:
    void SetUp() override {
        // The random id gives the connection its own credential key and its own lock name.
        connection.id = Uuid::random();
        connection.providerRaw = GetParam().service;
        connection.name = "Account";
    }

    // Passing nullopt means that no token was rejected, so only the expiry can make a refresh due.
    // Several threads call this at once in the concurrency test, so it must only read the fixture.
    std::string resolve(std::optional<std::string> rejected = std::nullopt) {
        return GetParam().resolve(loader, clock, connection, std::move(rejected));
    }
    // Every request the providers send goes to a token endpoint; answer them all alike.
    void answerRefreshes(const std::string& accessToken) { loader->route("", renewal(accessToken)); }
    // Derived from the connection as it is now: once usesLegacyCredentials is set, the same call
    // names the service's lock file instead.
    fs::path lockFile() const {
        return *Container::appGroupFolder() /
               CredentialRefreshLock::fileName(CredentialRefreshLock::lockName(connection));
    }
    // True when nobody holds the cross-process lock of `file` (checked from another descriptor).
    static bool unlocked(const fs::path& file) {
        // Opened without O_CREAT, so the check never creates the file, and a missing file counts
        // as not unlocked. A flock lock belongs to the open file description, so this second
        // descriptor conflicts even with a lock held by the same process.
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        // LOCK_NB makes a held lock fail at once instead of blocking the test. If the probe does
        // get the lock, closing the descriptor gives it up again.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    // The existence of this file is taken as the sign that a widget reload was asked for.
    static fs::path reloadFile() { return *Container::appGroupFolder() / "widget-reload" / kWeeklyUsageWidgetKind; }

    // Declared first so that it is set up before the other members and torn down after them.
    testing::TestEnvironment env;
    FakeClock clock;
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    AccountConnectionRecord connection;
};

TEST_P(CredentialProvider, RefreshesExactlyWhenExpiryFallsWithinTheLeadTime) {
    const auto& c = GetParam();
    const std::string key = connection.oauthCredentialKey();
    // Installed before the first check too, so an unwanted refresh would show as "renewed" and as
    // a recorded request.
    answerRefreshes("renewed");

    // One second outside the lead time: the stored token, no request, no lock file.
    c.store(key, "current", clock.now().adding(c.leadTime + 1));
    EXPECT_EQ(resolve(), "current");
    EXPECT_TRUE(loader->requests().empty());
    // The file appears when the lock is first taken, so its absence shows that a token which is
    // still good is returned before any locking.
    EXPECT_FALSE(fs::exists(lockFile()));

    // Exactly at the lead time counts as due: renewed, stored, lock released.
    c.store(key, "current", clock.now().adding(c.leadTime));
    // For Claude the expiry is now 14400 seconds away, equal to the lead time, and the token is
    // renewed; at 14401 seconds above it was kept.
    EXPECT_EQ(resolve(), "renewed");
    EXPECT_EQ(c.storedAccessToken(key), "renewed");
    EXPECT_FALSE(loader->requests().empty());
    // The lock file stays on disk after release. Its existence only says that the lock was once
    // taken, which is why the next check probes the lock itself.
    EXPECT_TRUE(fs::exists(lockFile()));
    EXPECT_TRUE(unlocked(lockFile()));
    // A save under a connection's own key asks the widget host for nothing.
    EXPECT_FALSE(fs::exists(reloadFile()));
}

TEST_P(CredentialProvider, ARejectedTokenIsRefreshedOnlyWhileItIsStillTheStoredOne) {
    const auto& c = GetParam();
    const std::string key = connection.oauthCredentialKey();
    answerRefreshes("renewed");
    // Thirty days is far beyond the longest lead time of four hours, so only the rejection can
    // cause a refresh here.
    c.store(key, "current", clock.now().adding(86400 * 30));

    // The rejected token differs from the stored one, which means the record has already been
    // replaced. The stored token is handed out, since renewing it would spend a refresh token for
    // nothing.
    EXPECT_EQ(resolve("someone-elses"), "current");
    EXPECT_TRUE(loader->requests().empty());

    EXPECT_EQ(resolve("current"), "renewed");
    EXPECT_EQ(c.storedAccessToken(key), "renewed");
}

TEST_P(CredentialProvider, NoStoredRecordGivesAnEmptyTokenWithoutLockOrRequest) {
    answerRefreshes("renewed");
    // An item that is not a readable record counts as none.
    writeKeychainItem("{\"accessToken\":1}", kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);
    // The item is valid JSON, but its accessToken is a number where a string is needed, so
    // decoding fails and the result is an empty token rather than an error.
    EXPECT_EQ(resolve(), "");
    EXPECT_EQ(resolve("anything"), "");
    EXPECT_TRUE(loader->requests().empty());
    EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_P(CredentialProvider, AFailedRefreshOrSaveStoresNothingAndReleasesTheLock) {
    const auto& c = GetParam();
    const std::string key = connection.oauthCredentialKey();
    // Expiring right now leaves zero seconds, which is within the lead time of every service.
    c.store(key, "current", clock.now());
    // The raw item is kept, so the later comparisons also cover the refresh token and the expiry,
    // not just the access token.
    const auto before = readKeychainItem(kKeychainService, key, kKeychainAccessGroup);

    loader->route("", FakeUrlLoader::json(500, R"({"error":"server_error"})"));
    EXPECT_ANY_THROW(resolve());
    EXPECT_EQ(readKeychainItem(kKeychainService, key, kKeychainAccessGroup), before);
    EXPECT_TRUE(unlocked(lockFile()));

    // The renewal succeeds but the keyring refuses the write: its error reaches the caller and the
    // new token is not handed out.
    answerRefreshes("renewed");
    // Only writes are refused. The provider can still read the record, and so gets as far as the
    // renewal before the save fails.
    env.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    try {
        resolve();
        ADD_FAILURE() << "no error";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), KeychainStatus::interactionNotAllowed);
    }
    // The refusal lasts until it is lifted by setting success.
    env.keychain().failWritesWith(KeychainStatus::success);
    EXPECT_EQ(readKeychainItem(kKeychainService, key, kKeychainAccessGroup), before);
    EXPECT_TRUE(unlocked(lockFile()));
}

// A caller that waited for the lock finds what the holder stored and uses it instead of refreshing
// again (for a rotating refresh token, a second refresh would kill the credential).
TEST_P(CredentialProvider, ACallerThatWaitedForTheLockUsesTheTokenTheHolderStored) {
    const auto& c = GetParam();
    const std::string key = connection.oauthCredentialKey();
    answerRefreshes("renewed-by-provider");

    for (const bool rejected : {false, true}) {
        SCOPED_TRACE(rejected ? "rejected token" : "expiring token");
        // The loader is shared by both passes, so the count has to start from zero for the second
        // one.
        loader->clearRequests();
        // The expiring case is due by time alone. The rejected case has a day left, so there only
        // the match with the rejected token makes it due.
        c.store(key, "old", rejected ? clock.now().adding(86400) : clock.now());
        std::string result;
        {
            // Held through a pointer so that the lock can be released before the end of the block.
            // The thread is declared later and therefore joined first; were the lock still held at
            // that point, the join would never finish.
            auto holder = std::make_unique<FileLock>(lockFile());
            ASSERT_TRUE(holder->held());
            std::jthread caller([&] { result = resolve(rejected ? std::optional<std::string>("old") : std::nullopt); });
            // By now the caller has read "old", decided to refresh and is blocked on the lock.
            // Storing the new token any earlier could let it read that token on its first look,
            // and the second read under the lock would go untested.
            EXPECT_TRUE(testing::waitForLockWaiters(1));
            c.store(key, "stored-by-holder", clock.now().adding(86400));
            // Lets the caller go on. The end of the block then joins it, so result can be read
            // without a race.
            holder.reset();
        }
        EXPECT_EQ(result, "stored-by-holder");
        EXPECT_TRUE(loader->requests().empty());
    }
}

// Many threads of one process asking at once for one expired credential: one refresh. The refresh
// answers once every other caller waits for the lock, so each of them meets the refresh under way.
TEST_P(CredentialProvider, ConcurrentCallersInOneProcessRefreshOnce) {
    const auto& c = GetParam();
    const std::string key = connection.oauthCredentialKey();
    constexpr int kCallers = 6;
    std::atomic<int> refreshes = 0;
    std::atomic<bool> othersWaited = false;
    loader->route([](const HttpRequest&) { return true; },
                  [&](const HttpRequest&) {
                      // The number goes into the token, so a second refresh would also show in the
                      // results as "renewed-2".
                      const int n = ++refreshes;
                      // The first request runs while its caller holds the lock, so the other 6 - 1
                      // = 5 callers must queue up behind it. Later requests would not wait, so a
                      // failing run still ends.
                      if (n == 1) othersWaited = testing::waitForLockWaiters(kCallers - 1);
                      return renewal("renewed-" + std::to_string(n));
                  });
    c.store(key, "old", clock.now());

    // Sized before the threads start, so each thread writes to its own element and the references
    // to them stay valid.
    std::vector<std::string> results(kCallers);
    {
        // The inner block joins every thread before the results are read.
        std::vector<std::jthread> threads;
        for (auto& result : results) threads.emplace_back([&] { result = resolve(); });
    }
    EXPECT_TRUE(othersWaited);
    EXPECT_EQ(refreshes.load(), 1);
    // The waiting callers read the record again once they have the lock, find 28800 seconds left
    // and return the token that the first caller saved.
    for (const auto& result : results) EXPECT_EQ(result, "renewed-1");
}

TEST_P(CredentialProvider, ALegacyConnectionUsesTheSingleAccountItemAndLocksByServiceName) {
    const auto& c = GetParam();
    // Must be set before the first resolve, since both the credential account and the lock name
    // depend on it.
    connection.usesLegacyCredentials = true;
    answerRefreshes("renewed");
    // Cursor never had a single-account item: it keeps using the connection's own key.
    const std::string account = c.legacyAccount ? c.legacyAccount : connection.oauthCredentialKey();
    c.store(account, "old", clock.now());

    EXPECT_EQ(resolve(), "renewed");
    EXPECT_EQ(c.storedAccessToken(account), "renewed");
    // Legacy connections of one service share a single item, so they must share one lock as well.
    // Locks named by connection id would let two of them spend the same refresh token at once.
    EXPECT_TRUE(fs::exists(*Container::appGroupFolder() / ("oauth-refresh-" + c.service + ".lock")));
    EXPECT_FALSE(fs::exists(*Container::appGroupFolder() /
                            CredentialRefreshLock::fileName("connection-" + connection.id.lowercaseString())));
    // Rewriting a single-account item asks the widget host to reload the usage widget.
    EXPECT_EQ(fs::exists(reloadFile()), c.legacyAccount != nullptr);
}

// The service name becomes the test suffix, so a failure names its provider.
INSTANTIATE_TEST_SUITE_P(Services, CredentialProvider, ::testing::ValuesIn(providerCases()),
                         [](const auto& info) { return info.param.service; });

// Holds the cases that concern one provider or the lock itself, so each test builds its own
// connection instead of running once per service.
class CredentialProviderDetails : public ::testing::Test {
protected:
    testing::TestEnvironment env;
    FakeClock clock;
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
};

// Fixes the constants as plain numbers. The parameterized tests construct their providers with
// these constants, so the values here and in providerCases have to change together.
TEST_F(CredentialProviderDetails, LeadTimes) {
    EXPECT_EQ(CodexCredentialProvider::kRefreshLeeway, 60);
    EXPECT_EQ(ClaudeCredentialProvider::kRefreshLeeway, 14400);
    EXPECT_EQ(GrokCredentialProvider::kRefreshLeeway, 14400);
    EXPECT_EQ(KimiCredentialProvider::kRefreshLeeway, 300);
    EXPECT_EQ(CursorCredentialProvider::kRefreshLeeway, 300);
    EXPECT_EQ(CursorCredentialProvider::kRefreshTimeout, 12);
    EXPECT_EQ(ClaudeCredentialProvider::shared().refreshLeeway(), 14400);
    // Equal addresses show that shared() returns one instance, not a new one for each call.
    EXPECT_EQ(&CursorCredentialProvider::shared(), &CursorCredentialProvider::shared());
}

TEST_F(CredentialProviderDetails, ACodexBareTokenIsHandedOutAsItIsWithoutLockOrRequest) {
    // The fifth value is the usesLegacyCredentials flag.
    AccountConnectionRecord connection{Uuid::random(), "codex", "Codex", Date{}, false, {}, {}};
    // Stored under the token key, not the OAuth key, so the provider finds no OAuth record and
    // falls back to the bare token.
    writeKeychainItem("bare-token", kKeychainService, connection.tokenCredentialKey(), kKeychainAccessGroup);
    const CodexCredentialProvider provider(CodexOAuthClient(loader, nowOf(clock)), 60, clock);
    // The token is returned even when it is named as the rejected one, because a bare token comes
    // with no refresh token to renew it. Repeating the call shows that the answer stays the same.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(provider.validCredentials(connection, "bare-token"), "bare-token");
    EXPECT_TRUE(loader->requests().empty());
    EXPECT_FALSE(fs::exists(*Container::appGroupFolder() /
                            CredentialRefreshLock::fileName(CredentialRefreshLock::lockName(connection))));

    // A legacy connection falls back to the old bare-token item.
    connection.usesLegacyCredentials = true;
    // The connection's own token item is still stored, but a legacy connection does not look at
    // it, so the result is empty until the old item is saved below.
    EXPECT_EQ(provider.validCredentials(connection), "");
    saveLegacyChatGPTAccessToken("legacy-bare");
    EXPECT_EQ(provider.validCredentials(connection), "legacy-bare");
}

TEST_F(CredentialProviderDetails, ALegacyCodexRefreshRewritesAllThreeLegacyValues) {
    AccountConnectionRecord connection{Uuid::random(), "codex", "Codex", Date{}, true, {}, {}};
    // The expiry equals the current time, which makes the record due without a rejected token.
    const CodexCredentials stored{"old", "refresh-1", "", clock.now(), "acct-1", "a@b.c"};
    writeKeychainItem(stored.encoded(), kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
    loader->route("", renewal("renewed"));
    const CodexCredentialProvider provider(CodexOAuthClient(loader, nowOf(clock)), 60, clock);

    EXPECT_EQ(provider.validCredentials(connection), "renewed");
    EXPECT_EQ(CodexCredentialProvider::legacyCredentials()->accessToken, "renewed");
    // The bare-token item is rewritten along with the record, so readers of the old item do not
    // keep the replaced token.
    EXPECT_EQ(legacyChatGPTAccessToken(), "renewed");
    // The renewal reply contains no account id, so this value can only have been carried over from
    // the stored record.
    EXPECT_EQ(PreferencesSuite::shared()->string(kLegacyChatGPTAccountIDKey), "acct-1");
}

TEST_F(CredentialProviderDetails, ALegacyKimiRefreshStoresTheDeviceIdentifierForTheWidget) {
    AccountConnectionRecord connection{Uuid::random(), "kimi", "Kimi", Date{}, true, {}, {}};
    const KimiCredentials stored{"old", "refresh-1", "Bearer", "kimi-code", clock.now(), "device-7"};
    writeKeychainItem(stored.encoded(), kKeychainService, kLegacyKimiCredentialsAccount, kKeychainAccessGroup);
    loader->route("", renewal("renewed"));
    const KimiCredentialProvider provider(KimiOAuthClient(loader, clock), 300, clock);

    EXPECT_EQ(provider.validCredentials(connection), "renewed");
    // The reply does not mention a device, so the identifier must survive from the old record into
    // the renewed one.
    EXPECT_EQ(KimiCredentialProvider::legacyCredentials()->deviceID, "device-7");
    EXPECT_EQ(PreferencesSuite::shared()->string("kimiDeviceID"), "device-7");
}

TEST_F(CredentialProviderDetails, KimiLogsFingerprintsNeverTokens) {
    AccountConnectionRecord connection{Uuid::random(), "kimi", "Kimi", Date{}, false, {}, {}};
    const KimiCredentials stored{"old-secret", "refresh-secret", "Bearer", "kimi-code", clock.now(), "device-7"};
    writeKeychainItem(stored.encoded(), kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);
    loader->route("", renewal("new-secret"));
    const KimiCredentialProvider provider(KimiOAuthClient(loader, clock), 300, clock);
    // Cleared after the setup, so the lines examined below come from the call alone.
    testing::TestEnvironment::clearLogLines();

    // Naming the stored token as rejected is what produces rejectedMatch=true in the expected
    // line.
    EXPECT_EQ(provider.validCredentials(connection, "old-secret"), "new-secret");

    const auto lines = testing::TestEnvironment::logLines();
    // Compared as a whole line. The {:f} format prints six decimals, so the expiry must come
    // through encoding and decoding unchanged to that precision.
    const std::string resolving = "KimiAuth: Resolving credential access=" + tokenFingerprint("old-secret") +
                                  " expiresAt=" + fmt::format("{:f}", stored.expiresAt.unixSeconds()) +
                                  " rejectedMatch=true shouldRefresh=true";
    const std::string saved = "KimiAuth: Saved refreshed credential access=" + tokenFingerprint("new-secret");
    EXPECT_NE(std::find(lines.begin(), lines.end(), resolving), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), saved), lines.end());
    // The old, new and stored refresh tokens all contain the word "secret", so a single search
    // finds any of them in a log line.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(CredentialProviderDetails, TheLockNamesOneFileInTheContainer) {
    AccountConnectionRecord connection{Uuid::random(), "claude", "Claude", Date{}, false, std::string("acct"), {}};
    EXPECT_EQ(CredentialRefreshLock::lockName(connection), "connection-" + connection.id.lowercaseString());
    connection.usesLegacyCredentials = true;
    // The same connection changes its lock name as soon as the legacy flag is set, and its id no
    // longer plays a part.
    EXPECT_EQ(CredentialRefreshLock::lockName(connection), "claude");
    // Each slash becomes a dash while dots stay, so "a/b/../c" turns into the single file name
    // part "a-b-..-c" and cannot lead out of the container folder.
    EXPECT_EQ(CredentialRefreshLock::fileName("a/b/../c"), "oauth-refresh-a-b-..-c.lock");

    EXPECT_EQ(withOAuthRefreshLock("x/y", [] { return std::string("body"); }), "body");
    EXPECT_TRUE(fs::exists(*Container::appGroupFolder() / "oauth-refresh-x-y.lock"));
    // The mask drops the set-id and sticky bits; what remains must be read and write for the owner
    // only, mode 0600.
    EXPECT_EQ(fs::status(*Container::appGroupFolder() / "oauth-refresh-x-y.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CredentialProviderDetails, LockFailuresAndBodyErrorsReachTheCaller) {
    // The body's own error passes unchanged and the lock is free afterwards.
    EXPECT_THROW(
        withOAuthRefreshLock("name", []() -> std::string { throw KeychainError(KeychainStatus::internalComponent); }),
        KeychainError);
    // Uses the same name again on the same thread. If the throwing call had kept the lock, this
    // one would not get it.
    EXPECT_EQ(withOAuthRefreshLock("name", [] { return std::string("again"); }), "again");

    // A path that cannot be opened for writing: the errno comes back.
    fs::create_directories(*Container::appGroupFolder() / "oauth-refresh-folder.lock");
    // A directory now stands at the lock file's path, and opening a directory for writing fails
    // with EISDIR.
    try {
        withOAuthRefreshLock("folder", [] { return std::string(); });
        ADD_FAILURE() << "no error";
    } catch (const CredentialRefreshLockError& error) {
        EXPECT_EQ(error.kind(), CredentialRefreshLockError::Case::posix);
        EXPECT_EQ(error.errorNumber(), EISDIR);
    }

    Container::simulateMissingContainerForTesting(true);
    // Shows that the body does not run when the lock file has no folder to live in. Running it
    // anyway would mean refreshing without protection.
    bool ran = false;
    try {
        withOAuthRefreshLock("name", [&] {
            ran = true;
            return std::string();
        });
        ADD_FAILURE() << "no error";
    } catch (const CredentialRefreshLockError& error) {
        EXPECT_EQ(error.kind(), CredentialRefreshLockError::Case::fileNoSuchFile);
    }
    EXPECT_FALSE(ran);
    // The switch is not tied to this fixture, so it has to be turned off again or later tests
    // would find no container.
    Container::simulateMissingContainerForTesting(false);
}

TEST_F(CredentialProviderDetails, AWaitForTheLockEndsWhenTheCallerIsCancelled) {
    const fs::path file = *Container::appGroupFolder() / CredentialRefreshLock::fileName("busy");
    // Held until the test ends, so cancellation is the only way for the wait below to finish.
    const FileLock holder(file);
    std::stop_source stop;
    std::jthread canceller([&] {
        // The stop is requested only once the main thread is seen waiting. An earlier request
        // would cover a token that was already cancelled on entry, not a wait that gets
        // interrupted.
        if (testing::waitForLockWaiters(1)) stop.request_stop();
    });
    EXPECT_THROW(withOAuthRefreshLock(
                     "busy", [] { return std::string(); }, stop.get_token()),
                 CancelledError);
}

}  // namespace
}  // namespace tallimo
