/*
 * Checks which token the widget's credential store hands out for a connection, and when it asks
 * the network for a new one. Each test puts credentials in the keychain, or leaves them out, and
 * then asks the store, which runs on a fake clock and a fake URL loader. Both the returned string
 * and the requests the loader recorded count as evidence: a right token fetched by a needless
 * request still fails where requests are checked. OAuth records, plain keys, bare tokens and the
 * legacy single-account item are covered in turn.
 */
#include "quorvel/fetch/WidgetCredentialStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/providers/KeychainStore.h"
#include "corvaneMac/providers/commandcode/CommandCodeUsageError.h"
#include "corvaneMac/providers/deepseek/DeepSeekBalanceError.h"
#include "corvaneMac/providers/glm/GLMUsageError.h"
#include "corvaneMac/providers/minimax/MiniMaxUsageError.h"
#include "corvaneMac/providers/musecode/MuseCodeError.h"
#include "corvaneMac/providers/opencodego/OpenCodeGoUsageError.h"
#include "corvaneMac/providers/qoder/QoderUsageError.h"
#include "platform/Keychain.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using namespace testing::serviceanswers;

// Each call draws a new id, so two calls with the same provider give two different connections,
// and credentials stored for one are not meant to be found for the other.
AccountConnectionRecord connectionOf(const std::string& provider) {
    AccountConnectionRecord connection;
    connection.id = Uuid::random();
    connection.providerRaw = provider;
    connection.name = "Work";
    return connection;
}

// Members are built in declaration order: the environment comes first and goes last, and the
// server and clock must stand above the store that is constructed from them.
class WidgetCredentialStoreTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    FakeClock clock{kStart};
    std::shared_ptr<FakeUrlLoader> server = std::make_shared<FakeUrlLoader>();
    WidgetCredentialStore credentials{server, clock};

    // Stores an expiring record and prepares the endpoint's answer. Old and new tokens differ, so
    // the string a caller gets back tells whether a renewal took place.
    AccountConnectionRecord claudeExpiringAt(Date expiresAt) {
        const AccountConnectionRecord connection = connectionOf("claude");
        store(connection, ClaudeCredentials{"old-token", "refresh-1", expiresAt, "acct", "", "", ""});
        server->route(claudeTokenEndpoint(),
                      FakeUrlLoader::json(200, json({{"access_token", "new-token"},
                                                     {"refresh_token", "refresh-2"},
                                                     {"expires_in", 28800}})
                                                   .dump()));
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
    // The first two rows fix the edge: 600 s left renews, 601 s does not. With a day left, only
    // refusal of the stored token itself forces a renewal; if "older-token" was refused while
    // "old-token" is stored, the stored one is already a different token and is returned without a
    // request.
    const std::vector<Case> cases = {
        {"exactly 600 s left", 600, std::nullopt, "new-token"},
        {"601 s left", 601, std::nullopt, "old-token"},
        {"far off, but refused", 86400, "old-token", "new-token"},
        {"far off, another token refused", 86400, "older-token", "old-token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loader is shared by all rows, so without this the count below would include earlier
        // renewals.
        server->clearRequests();
        const auto connection = claudeExpiringAt(kStart.adding(c.expiresIn));
        EXPECT_EQ(credentials.validAccessToken(connection, c.rejected), c.expected);
        EXPECT_EQ(server->requestsTo(claudeTokenEndpoint()).size(), c.expected == "new-token" ? 1u : 0u);
    }
}

TEST_F(WidgetCredentialStoreTest, AKeyCannotBeRenewedSoARefusedKeyThrowsItsServicesOwnError) {
    // The pointer form of dynamic_cast yields null for another service's error instead of
    // throwing, so each entry accepts just its own type.
    const std::vector<std::pair<std::string, std::function<bool(const std::exception&)>>> cases = {
        {"glm", [](const std::exception& e) { return dynamic_cast<const GLMUsageError*>(&e) != nullptr; }},
        {"minimax", [](const std::exception& e) { return dynamic_cast<const MiniMaxUsageError*>(&e) != nullptr; }},
        {"qoder", [](const std::exception& e) { return dynamic_cast<const QoderUsageError*>(&e) != nullptr; }},
        {"deepseek", [](const std::exception& e) { return dynamic_cast<const DeepSeekBalanceError*>(&e) != nullptr; }},
        {"opencodego", [](const std::exception& e) { return dynamic_cast<const OpenCodeGoUsageError*>(&e) != nullptr; }},
        {"musecode", [](const std::exception& e) { return dynamic_cast<const MuseCodeError*>(&e) != nullptr; }},
        {"commandcode", [](const std::exception& e) { return dynamic_cast<const CommandCodeUsageError*>(&e) != nullptr; }},
    };
    for (const auto& [provider, isOwnError] : cases) {
        SCOPED_TRACE(provider);
        const AccountConnectionRecord connection = connectionOf(provider);
        // Nothing stored: still the service's refusal, not an empty token.
        try {
            credentials.validAccessToken(connection, "refused-key");
            // Records the failure without throwing, so the catch below doesn't swallow it and the
            // remaining checks still run.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_TRUE(isOwnError(error)) << error.what();
        }
        // The same empty connection without a refused key gives "", so it is the second argument
        // that turns a missing key into an error.
        EXPECT_EQ(credentials.validAccessToken(connection), "");
        testing::serviceAnswer(provider).arrange(connection, *server);
        EXPECT_NE(credentials.validAccessToken(connection), "");
    }
}

TEST_F(WidgetCredentialStoreTest, MissingOrUnknownCredentialsReadAsTheEmptyToken) {
    EXPECT_EQ(credentials.validAccessToken(connectionOf("Claude")), "");
    EXPECT_EQ(credentials.validAccessToken(connectionOf("claude")), "");
    EXPECT_FALSE(WidgetCredentialStore::hasCredentials(connectionOf("claude")));
    // Unlike validAccessToken for glm and musecode, the legacy call answers a refused token with
    // "" and doesn't throw.
    for (const auto provider : {WidgetUsageProvider::glm, WidgetUsageProvider::antigravity, WidgetUsageProvider::musecode}) {
        EXPECT_EQ(credentials.validLegacyAccessToken(provider), "");
        EXPECT_EQ(credentials.validLegacyAccessToken(provider, "refused"), "");
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WidgetCredentialStoreTest, ACodexConnectionWithoutItsRecordUsesItsBareTokenAsStored) {
    const AccountConnectionRecord connection = connectionOf("codex");
    const std::string bare = "bare-codex-token";
    // Written as raw bytes, not as an encoded record, so there is a token but no refresh token to
    // renew it with.
    writeKeychainItem(Bytes(bare.begin(), bare.end()), kKeychainService, connection.tokenCredentialKey(),
                      kKeychainAccessGroup);
    EXPECT_EQ(credentials.validAccessToken(connection), bare);
    EXPECT_EQ(credentials.validAccessToken(connection, bare), bare);  // cannot be renewed without a record
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WidgetCredentialStoreTest, ALegacyCredentialIsReadFromTheSingleAccountItem) {
    // The far expiry keeps renewal out of this test, which sets up no token endpoint.
    writeKeychainItem(ClaudeCredentials{"legacy-token", "refresh", kFarFuture, "acct", "", "", ""}.encoded(),
                      kKeychainService, kLegacyClaudeCredentialsAccount, kKeychainAccessGroup);
    EXPECT_EQ(credentials.validLegacyAccessToken(WidgetUsageProvider::claude), "legacy-token");
    AccountConnectionRecord legacy = connectionOf("claude");
    // Nothing is stored for this connection itself; the flag alone leads both calls below to the
    // single-account item.
    legacy.usesLegacyCredentials = true;
    EXPECT_EQ(credentials.validAccessToken(legacy), "legacy-token");
    EXPECT_TRUE(WidgetCredentialStore::hasCredentials(legacy));
}

}  // namespace
}  // namespace tallimo
