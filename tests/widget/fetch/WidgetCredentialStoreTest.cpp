/*
 * Checks how an access token is resolved for a connection or for a provider's single-account item:
 * read from the keychain, returned as stored, renewed over the network, or refused with an error.
 * The tests store credentials first, route a canned answer for the token endpoint where a renewal
 * is expected, and then ask for the token. The returned token shows which record was used, and the
 * fake server's request list shows whether a renewal took place. Expiry is measured against a fake
 * clock, so the lead time can be tested to the second. The last tests also cover what a renewal
 * leaves behind: log lines, the updated item and a lock file.
 */
#include "widget/fetch/WidgetCredentialStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"
#include "core/services/providers/qoder/QoderUsageError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using namespace testing::serviceanswers;

// Members are built in the order of declaration, so server and clock have to stay above
// credentials, whose constructor takes both. googletest creates a new fixture for each test, but
// the cases looped over inside one test share the same server and store.
class WidgetCredentialStoreTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    FakeClock clock{kStart};
    std::shared_ptr<FakeUrlLoader> server = std::make_shared<FakeUrlLoader>();
    WidgetCredentialStore credentials{server, clock};

    // Stores a Claude record with the given expiry and routes the token endpoint to a successful
    // renewal. The two access tokens differ, so the returned text alone tells a caller whether the
    // record was read as it stood or renewed. Calling it again puts "old-token" back after an
    // earlier case has renewed it.
    AccountConnectionRecord claudeExpiringAt(Date expiresAt) {
        const AccountConnectionRecord connection = connectionOf("claude");
        store(connection, ClaudeCredentials{"old-token", "refresh-1", expiresAt, "acct", "", "", ""});
        server->route(
            claudeTokenEndpoint(),
            FakeUrlLoader::json(
                200,
                json({{"access_token", "new-token"}, {"refresh_token", "refresh-2"}, {"expires_in", 28800}}).dump()));
        return connection;
    }
};

TEST_F(WidgetCredentialStoreTest, AnOAuthTokenIsRenewedWithinTheWidgetsLeadTimeOrWhenItWasJustRefused) {
    struct Case {
        std::string name;
        double expiresIn;
        std::optional<std::string> rejected;
        std::string expected;
    };
    // The lead time is inclusive: 600 seconds left renews, 601 does not. A refused token forces a
    // renewal only if it equals the stored one. In the last row "older-token" was refused while
    // the store already holds "old-token", so the stored token is returned without a request.
    const std::vector<Case> cases = {
        {"exactly 600 s left", 600, std::nullopt, "new-token"},
        {"601 s left", 601, std::nullopt, "old-token"},
        {"far off, but refused", 86400, "old-token", "new-token"},
        {"far off, another token refused", 86400, "older-token", "old-token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so without this a renewal in an earlier case would be
        // counted again in the request check below.
        server->clearRequests();
        const auto connection = claudeExpiringAt(kStart.adding(c.expiresIn));
        EXPECT_EQ(credentials.validAccessToken(connection, c.rejected), c.expected);
        EXPECT_EQ(server->requestsTo(claudeTokenEndpoint()).size(), c.expected == "new-token" ? 1u : 0u);
    }
}

TEST_F(WidgetCredentialStoreTest, AKeyCannotBeRenewedSoARefusedKeyThrowsItsServicesOwnError) {
    // Each predicate tests the dynamic type of the caught exception, so an error of another
    // service or a general one fails the case. A new key service needs its own row here.
    const std::vector<std::pair<std::string, std::function<bool(const std::exception&)>>> cases = {
        {"glm", [](const std::exception& e) { return dynamic_cast<const GLMUsageError*>(&e) != nullptr; }},
        {"minimax", [](const std::exception& e) { return dynamic_cast<const MiniMaxUsageError*>(&e) != nullptr; }},
        {"qoder", [](const std::exception& e) { return dynamic_cast<const QoderUsageError*>(&e) != nullptr; }},
        {"deepseek", [](const std::exception& e) { return dynamic_cast<const DeepSeekBalanceError*>(&e) != nullptr; }},
        {"opencodego",
         [](const std::exception& e) { return dynamic_cast<const OpenCodeGoUsageError*>(&e) != nullptr; }},
        {"musecode", [](const std::exception& e) { return dynamic_cast<const MuseCodeError*>(&e) != nullptr; }},
        {"commandcode",
         [](const std::exception& e) { return dynamic_cast<const CommandCodeUsageError*>(&e) != nullptr; }},
    };
    for (const auto& [provider, isOwnError] : cases) {
        SCOPED_TRACE(provider);
        const AccountConnectionRecord connection = connectionOf(provider);
        // Nothing stored: still the service's refusal, not an empty token.
        try {
            // ADD_FAILURE records a failure without leaving the loop, so a provider that does not
            // throw is reported and the remaining ones still run.
            credentials.validAccessToken(connection, "refused-key");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_TRUE(isOwnError(error)) << error.what();
        }
        // The order matters: the store has to be empty for the first two calls, and arrange then
        // supplies the key for the last one. Together they show that a missing key is an error
        // only when a refused key is passed; otherwise it reads as the empty token.
        EXPECT_EQ(credentials.validAccessToken(connection), "");
        testing::serviceAnswer(provider).arrange(connection, *server);
        EXPECT_NE(credentials.validAccessToken(connection), "");
    }
}

TEST_F(WidgetCredentialStoreTest, MissingOrUnknownCredentialsReadAsTheEmptyToken) {
    EXPECT_EQ(credentials.validAccessToken(connectionOf("Claude")), "");
    EXPECT_EQ(credentials.validAccessToken(connectionOf("claude")), "");
    EXPECT_FALSE(WidgetCredentialStore::hasCredentials(connectionOf("claude")));
    // Unlike the connection road, the single-account road does not throw for a refused key: glm
    // and musecode return the empty token here, although a refusal on their connections raises an
    // error.
    for (const auto provider : {UsageProvider::glm, UsageProvider::antigravity, UsageProvider::musecode}) {
        EXPECT_EQ(credentials.validLegacyAccessToken(provider), "");
        EXPECT_EQ(credentials.validLegacyAccessToken(provider, "refused"), "");
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WidgetCredentialStoreTest, ACodexConnectionWithoutItsRecordUsesItsBareTokenAsStored) {
    const AccountConnectionRecord connection = connectionOf("codex");
    const std::string bare = "bare-codex-token";
    // Only the bare token's key is written, and no CodexCredentials record. With no refresh token
    // to exchange, even a refusal of this very token returns it unchanged and sends nothing.
    writeKeychainItem(Bytes(bare.begin(), bare.end()), kKeychainService, connection.tokenCredentialKey(),
                      kKeychainAccessGroup);
    EXPECT_EQ(credentials.validAccessToken(connection), bare);
    EXPECT_EQ(credentials.validAccessToken(connection, bare), bare);  // cannot be renewed without a record
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WidgetCredentialStoreTest, ALegacyCredentialIsReadFromTheSingleAccountItem) {
    writeKeychainItem(ClaudeCredentials{"legacy-token", "refresh", kFarFuture, "acct", "", "", ""}.encoded(),
                      kKeychainService, kLegacyClaudeCredentialsAccount, kKeychainAccessGroup);
    EXPECT_EQ(credentials.validLegacyAccessToken(UsageProvider::claude), "legacy-token");
    // The flag alone sends the connection to the single-account item, for reading the token as
    // well as for hasCredentials; nothing is stored under the connection's own key in this test.
    AccountConnectionRecord legacy = connectionOf("claude");
    legacy.usesLegacyCredentials = true;
    EXPECT_EQ(credentials.validAccessToken(legacy), "legacy-token");
    EXPECT_TRUE(WidgetCredentialStore::hasCredentials(legacy));
}

// Builds the answer used for Codex, Claude, Grok and Kimi. Its lifetime of 28800 seconds is 8
// hours, well beyond the 600 second lead, so a token renewed from it is not due again at once.
// Cursor's answer has other field names and no lifetime, so it is written out in its own case.
std::string tokenReply(const std::string& access, const std::string& refresh) {
    return json({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 28800}}).dump();
}

TEST_F(WidgetCredentialStoreTest, EveryRenewalLogsOneFixedLineThatNeverHoldsAToken) {
    struct Case {
        std::string provider;
        std::function<void(const AccountConnectionRecord&)> arrange;
        std::string renewed;  // the access token the renewal brings
        std::string line;
    };
    // 60 seconds is inside the 600 second lead, so each record is due for renewal without a
    // refused token being passed.
    const Date soon = kStart.adding(60);
    const CursorEndpoints& cursor = CursorEndpoints::standard();
    const std::vector<Case> cases = {
        {"codex",
         [&](const AccountConnectionRecord& c) {
             store(c, CodexCredentials{"old-codex", "refresh-codex", "", soon, "acct-1", "me@example.com"});
             server->route(codexTokenEndpoint(), FakeUrlLoader::json(200, tokenReply("new-codex", "refresh-codex-2")));
         },
         "new-codex", "WidgetCredentials: Refreshed Codex OAuth credentials"},
        {"claude",
         [&](const AccountConnectionRecord& c) {
             store(c, ClaudeCredentials{"old-claude", "refresh-claude", soon, "acct", "", "", ""});
             server->route(claudeTokenEndpoint(),
                           FakeUrlLoader::json(200, tokenReply("new-claude", "refresh-claude-2")));
         },
         "new-claude", "WidgetCredentials: Refreshed Claude OAuth credentials"},
        {"grok",
         [&](const AccountConnectionRecord& c) {
             store(c, GrokCredentials{"old-grok", "refresh-grok", soon, "user", "", "", "", "", ""});
             server->route(grokTokenEndpoint(), FakeUrlLoader::json(200, tokenReply("new-grok", "refresh-grok-2")));
         },
         "new-grok", "WidgetCredentials: Refreshed Grok OAuth credentials"},
        {"kimi",
         [&](const AccountConnectionRecord& c) {
             store(c, KimiCredentials{"old-kimi", "refresh-kimi", "Bearer", "kimi-code", soon, "device-1"});
             server->route(kimiTokenEndpoint(), FakeUrlLoader::json(200, tokenReply("new-kimi", "refresh-kimi-2")));
         },
         "new-kimi", "WidgetCredentials: Refreshed Kimi OAuth credentials"},
        {"cursor",
         [&](const AccountConnectionRecord& c) {
             store(c, CursorCredentials{kCursorToken, "refresh-cursor", soon, "user_1"});
             server->route(
                 cursor.keyExchange,
                 FakeUrlLoader::json(
                     200, json({{"accessToken", kCursorRenewedToken}, {"refreshToken", "refresh-cursor-2"}}).dump()));
         },
         kCursorRenewedToken, "WidgetCredentials: Refreshed Cursor OAuth credentials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        const AccountConnectionRecord connection = connectionOf(c.provider);
        c.arrange(connection);
        // Clearing comes after arrange, so that only lines written while the token is resolved are
        // examined.
        testing::TestEnvironment::clearLogLines();

        EXPECT_EQ(credentials.validAccessToken(connection), c.renewed);
        // A second resolution finds the renewed token far from expiry: no renewal, no line.
        EXPECT_EQ(credentials.validAccessToken(connection), c.renewed);

        std::vector<std::string> ours;
        for (const std::string& line : testing::TestEnvironment::logLines()) {
            // The search is for substrings, so "refresh-codex" also finds the rotated
            // "refresh-codex-2". The two Cursor constants are listed because Cursor's access
            // tokens do not follow the old- and new- naming. Every captured line is searched, not
            // only those with the WidgetCredentials prefix.
            for (const std::string& secret :
                 {std::string("old-") + c.provider, std::string("new-") + c.provider,
                  std::string("refresh-") + c.provider, kCursorToken, kCursorRenewedToken}) {
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
            if (line.rfind("WidgetCredentials:", 0) == 0) ours.push_back(line);
        }
        // Comparing the whole list demands exactly one prefixed line for the two resolutions, so a
        // missing line, a second renewal or changed wording all fail.
        EXPECT_EQ(ours, std::vector<std::string>{c.line});
    }
}

TEST_F(WidgetCredentialStoreTest, ALegacyCursorConnectionReadsTheWidgetOnlyItemFirstThenItsOwnKey) {
    // This token has to differ from kCursorToken, since the cases below tell the single-account
    // item from the connection's own record by the returned token alone.
    const std::string itemToken = testing::cursorUserToken(unixOf(kFarFuture) + 7);
    AccountConnectionRecord legacy = connectionOf("cursor");
    legacy.usesLegacyCredentials = true;
    AccountConnectionRecord current = connectionOf("cursor");
    store(legacy, CursorCredentials{kCursorToken, "refresh-own", kFarFuture, "user_1"});
    store(current, CursorCredentials{kCursorToken, "refresh-own", kFarFuture, "user_1"});

    // Without the item: the connection's own key, where the application keeps it.
    EXPECT_EQ(credentials.validAccessToken(legacy), kCursorToken);
    EXPECT_TRUE(WidgetCredentialStore::hasCredentials(legacy));
    // The fallback to the connection's own key belongs to the connection road. The two
    // single-account calls have no connection to fall back on and stay empty until the item is
    // written.
    EXPECT_EQ(WidgetCredentialStore::legacyAccessToken(UsageProvider::cursor), "");
    EXPECT_EQ(credentials.validLegacyAccessToken(UsageProvider::cursor), "");

    writeKeychainItem(CursorCredentials{itemToken, "refresh-item", kFarFuture, "user_1"}.encoded(), kKeychainService,
                      kLegacyCursorCredentialsAccount, kKeychainAccessGroup);
    struct Case {
        std::string name;
        std::function<std::string()> read;
        std::string expected;
    };
    // The closures run in the loop below, after the item has been written; a read made before that
    // would still return the connection's own token.
    const std::vector<Case> cases = {
        {"legacy connection", [&] { return credentials.validAccessToken(legacy); }, itemToken},
        {"single-account road", [&] { return credentials.validLegacyAccessToken(UsageProvider::cursor); }, itemToken},
        {"stored single-account token", [] { return WidgetCredentialStore::legacyAccessToken(UsageProvider::cursor); },
         itemToken},
        // A connection that no longer uses the single-account items never reads it.
        {"current connection", [&] { return credentials.validAccessToken(current); }, kCursorToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(), c.expected);
    }

    // A refused item token is renewed into the item, under the service's own lock name; the
    // connection's own record stays as it was.
    server->route(
        CursorEndpoints::standard().keyExchange,
        FakeUrlLoader::json(200, json({{"accessToken", kCursorRenewedToken}, {"refreshToken", "refresh-2"}}).dump()));
    // Both records expire at kFarFuture, so it is the refusal of itemToken that triggers this
    // renewal, not the lead time.
    EXPECT_EQ(credentials.validAccessToken(legacy, itemToken), kCursorRenewedToken);
    const auto renewals = server->requestsTo(CursorEndpoints::standard().keyExchange);
    // ASSERT stops the test here if the count is wrong, which keeps renewals[0] from indexing an
    // empty list.
    ASSERT_EQ(renewals.size(), 1u);
    // The item and the connection's record hold different refresh tokens, so "refresh-item" proves
    // that the exchange used the item's.
    EXPECT_EQ(bearer(renewals[0]), "Bearer refresh-item");
    EXPECT_EQ(ConnectionSecrets::loadDecodable<CursorCredentials>(kLegacyCursorCredentialsAccount)->accessToken,
              kCursorRenewedToken);
    EXPECT_EQ(ConnectionSecrets::loadCursorCredentials(legacy.oauthCredentialKey())->accessToken, kCursorToken);
    EXPECT_TRUE(std::filesystem::exists(*Container::appGroupFolder() / CredentialRefreshLock::fileName("cursor")));
}

}  // namespace
}  // namespace tallimo
