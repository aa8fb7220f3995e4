/*
 * Checks how the login secrets of a connection are loaded, saved, judged usable, copied into a
 * cloud library and deleted, together with the older single-account items that some connections
 * still use. Most tests place items straight into an in-memory keychain with `put`, call
 * `ConnectionSecrets`, and look at the result with `get`, `env.keychain().item` or the count of
 * writes. The active cloud account in the shared preferences is the other input: it decides which
 * `icloud.` keys may be read or written, so a test sets it before the call it concerns. Later
 * tests cover the saving of legacy Codex credentials in several steps and the character test
 * applied to keys.
 */
#include "core/services/credentials/ConnectionSecrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

using SyncError = ConnectionSecrets::SyncCredentialError;

class ConnectionSecretsTest : public ::testing::Test {
protected:
    static AccountConnectionRecord connection(const std::string& service, bool legacy = false,
                                              std::optional<std::string> cloudAccount = std::nullopt) {
        // The values are given by position, so a change in the order of the record's fields would
        // give them another meaning. The last one, the account identity, is left without a value.
        return AccountConnectionRecord{Uuid::random(),          service, "Name", Date{1000}, legacy,
                                       std::move(cloudAccount), {}};
    }
    // Goes round `ConnectionSecrets::saveCredential`, so a test can also store bytes that are no
    // valid record.
    static void put(const std::string& account, const std::string& bytes) {
        writeKeychainItem(bytes, kKeychainService, account, kKeychainAccessGroup);
    }
    // Limits this overload to types with an `encoded()` method. Without the limit a string literal
    // would match the template better than the overload taking a string, and the call would not
    // compile.
    template <class Record>
    requires requires(const Record& r) { r.encoded(); }
    static void put(const std::string& account, const Record& record) { put(account, record.encoded()); }
    // Reads the item directly, without the loaders' decoding and active-library rules, so a test
    // can tell a missing item from one that the loaders hide.
    static std::optional<Bytes> get(const std::string& account) {
        return readKeychainItem(kKeychainService, account, kKeychainAccessGroup);
    }
    // The last field marks keys that start with `icloud.` as synchronised items. It is part of the
    // lookup, so a cloud record saved as a plain local item would not be found.
    static KeychainQuery query(const std::string& account) {
        return {kKeychainService, account, kKeychainAccessGroup, account.starts_with("icloud.")};
    }
    // No value removes the preference, which stands for cloud sync being off. A failed assertion
    // in here leaves only this helper; the test that called it goes on.
    static void setActiveCloudAccount(const std::optional<std::string>& account) {
        auto suite = PreferencesSuite::shared();
        ASSERT_TRUE(suite);
        if (account)
            suite->setString(kActiveCloudAccountKey, *account);
        else
            suite->remove(kActiveCloudAccountKey);
    }
    // The tests take the existence of this file as the sign that a widget reload was asked for;
    // its contents are not examined.
    static fs::path reloadFile() { return *Container::appGroupFolder() / "widget-reload" / kWeeklyUsageWidgetKind; }
    // A marker left by an earlier step would look like a new request, so this has to run right
    // before the deletion being checked. With the error code overload a failure does not throw.
    static void clearReload() {
        std::error_code ignored;
        fs::remove(reloadFile(), ignored);
    }

    testing::TestEnvironment env;
};

// The fields hold different texts, so a mix-up between them would show in a comparison. The
// address has capitals on purpose, since changes of case matter in the identity tests.
const ClaudeCredentials kClaude{"claude-access", "claude-refresh", Date{5000}, "acct", "A@Example.com", "org", "Org"};
const CodexCredentials kCodex{"codex-access", "codex-refresh", "id", Date{5000}, "codex-acct", "c@example.com"};

TEST_F(ConnectionSecretsTest, LoadersGiveNothingForMissingUndecodableOrInactiveItems) {
    EXPECT_FALSE(ConnectionSecrets::loadClaudeCredentials("connection.x.oauth"));
    put("connection.x.oauth", kClaude);
    EXPECT_EQ(ConnectionSecrets::loadClaudeCredentials("connection.x.oauth"), kClaude);
    // Another service's record, broken JSON, a missing member: all read as absent.
    EXPECT_FALSE(ConnectionSecrets::loadCodexCredentials("connection.x.oauth"));
    put("connection.y.oauth", "{not json");
    EXPECT_FALSE(ConnectionSecrets::loadClaudeCredentials("connection.y.oauth"));
    // The member exists but holds a number, so a record with the wrong type of value is absent as
    // a whole and is not read with an empty key.
    put("connection.z.oauth", R"({"apiKey": 7})");
    EXPECT_FALSE(ConnectionSecrets::loadDeepSeekCredentials("connection.z.oauth"));

    // A record of a cloud library that is not active is never read.
    setActiveCloudAccount("A");
    put("icloud.A.connection.x.oauth", kClaude);
    EXPECT_TRUE(ConnectionSecrets::loadClaudeCredentials("icloud.A.connection.x.oauth"));
    setActiveCloudAccount("B");
    // The item is still in the keychain; only the active account has changed from A to B since the
    // successful load two lines up.
    EXPECT_FALSE(ConnectionSecrets::loadClaudeCredentials("icloud.A.connection.x.oauth"));
}

TEST_F(ConnectionSecretsTest, SaveCredentialWritesOnlyLocalKeysAndKeysOfTheActiveCloudLibrary) {
    // A key without the `icloud.` start is local and may be written whatever the active account
    // is.
    ConnectionSecrets::saveCredential(kClaude, "connection.x.oauth");
    ASSERT_TRUE(env.keychain().item(query("connection.x.oauth")));
    EXPECT_EQ(env.keychain().item(query("connection.x.oauth"))->bytes, kClaude.encoded());
    EXPECT_EQ(ConnectionSecrets::loadClaudeCredentials("connection.x.oauth"), kClaude);  // dates survive

    // Cloud sync off: the expected prefix is "icloud.-." and every cloud key is refused.
    try {
        // Caught by hand because both the kind and the message are checked; `ADD_FAILURE` covers
        // the case in which nothing is thrown.
        ConnectionSecrets::saveCredential(kClaude, "icloud.A.connection.x.oauth");
        ADD_FAILURE() << "no error";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Case::inactive);
        EXPECT_EQ(error.message(), "The active connection library changed. Refresh to continue.");
    }

    setActiveCloudAccount("A");
    ConnectionSecrets::saveCredential(kClaude, "icloud.A.connection.x.oauth");
    EXPECT_TRUE(env.keychain().item(query("icloud.A.connection.x.oauth")));  // a synchronised item

    setActiveCloudAccount("B");
    // Uses a different access token, so that a refused save which wrote all the same would show
    // when the stored bytes are compared with the original below.
    ClaudeCredentials changed = kClaude;
    changed.accessToken = "other";
    EXPECT_THROW(ConnectionSecrets::saveCredential(changed, "icloud.A.connection.x.oauth"), SyncError);
    // "icloud.AB." is not a key of account A, nor "icloud.A" of B.
    setActiveCloudAccount("A");
    // The comparison includes the dot after the account. With A active the key must start with
    // `icloud.A.`, and `icloud.AB.` does not, although it begins with the same letters.
    EXPECT_THROW(ConnectionSecrets::saveCredential(changed, "icloud.AB.connection.x.oauth"), SyncError);
    EXPECT_EQ(env.keychain().item(query("icloud.A.connection.x.oauth"))->bytes, kClaude.encoded());

    env.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    // A failing keychain gives its own error type, so callers can tell it from a refusal because
    // the library changed.
    EXPECT_THROW(ConnectionSecrets::saveCredential(changed, "connection.x.oauth"), KeychainError);
    // Setting the status back to success ends the simulated failure; the load that follows shows
    // that the earlier record survived the failed write.
    env.keychain().failWritesWith(KeychainStatus::success);
    EXPECT_EQ(ConnectionSecrets::loadClaudeCredentials("connection.x.oauth"), kClaude);
}

TEST_F(ConnectionSecretsTest, AccountIdentityFollowsEachServicesCandidates) {
    // `store` receives the OAuth key of the connection made for the case, and `identity` is the
    // expected result, with no value where the service gives none.
    struct Case {
        const char* name;
        std::string service;
        std::function<void(const std::string& key)> store;
        std::optional<std::string> identity;
    };
    // Each service has its own candidates, tried in order, and a candidate that is blank after
    // trimming is passed over. Claude, Codex, Grok and Cursor values keep their case, while the
    // e-mail addresses of Antigravity and Muse Code are put in lower case. Kimi and services with
    // plain keys give no identity even when a record is stored.
    const std::vector<Case> cases = {
        {"claude account first", "claude", [](const auto& k) { put(k, kClaude); }, "acct"},
        {"claude blank account gives trimmed e-mail, case kept", "claude",
         [](const auto& k) {
             put(k, ClaudeCredentials{"a", "r", Date{}, "  \n", " Mixed@Case.com ", "", ""});
         },
         "Mixed@Case.com"},
        {"claude nothing usable", "claude",
         [](const auto& k) {
             put(k, ClaudeCredentials{"a", "r", Date{}, " ", "\t", "", ""});
         },
         std::nullopt},
        {"codex", "codex", [](const auto& k) { put(k, kCodex); }, "codex-acct"},
        {"grok user first", "grok",
         [](const auto& k) {
             put(k, GrokCredentials{"a", "r", Date{}, "", "g@x.y", "", "", "", ""});
         },
         "g@x.y"},
        {"cursor user only", "cursor",
         [](const auto& k) {
             put(k, CursorCredentials{"a", "r", Date{}, "u-1"});
         },
         "u-1"},
        {"cursor without user", "cursor",
         [](const auto& k) {
             put(k, CursorCredentials{"a", "r", Date{}, ""});
         },
         std::nullopt},
        {"antigravity lower-cased", "antigravity",
         [](const auto& k) {
             put(k, AntigravityCredentials{"a", "r", Date{}, " Some.One@Gmail.COM "});
         },
         "some.one@gmail.com"},
        {"musecode account kept as is", "musecode",
         [](const auto& k) {
             // Both candidates are filled in here. The account wins over the e-mail and is only
             // trimmed, so " Acct-1 " becomes "Acct-1" with its capital.
             put(k, MuseCodeCredentials{"mck:x", std::string("Me@X.io"), std::string(" Acct-1 ")});
         },
         "Acct-1"},
        {"musecode e-mail lower-cased without an account", "musecode",
         [](const auto& k) {
             put(k, MuseCodeCredentials{"mck:x", std::string(" Me@X.io"), std::string(" ")});
         },
         "me@x.io"},
        {"musecode neither", "musecode",
         [](const auto& k) {
             put(k, MuseCodeCredentials{"mck:x", std::nullopt, std::nullopt});
         },
         std::nullopt},
        {"kimi never", "kimi",
         [](const auto& k) {
             put(k, KimiCredentials{"a", "r", "Bearer", "s", Date{}, "d"});
         },
         std::nullopt},
        {"key service never", "deepseek", [](const auto& k) { put(k, DeepSeekCredentials{"sk-1"}); }, std::nullopt},
        {"no credentials", "claude", [](const auto&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every pass makes a connection with a new random id and so with new keys; nothing stored
        // by an earlier case can be found by a later one.
        const auto record = connection(c.service);
        c.store(record.oauthCredentialKey());
        EXPECT_EQ(ConnectionSecrets::accountIdentity(record), c.identity);
    }

    // A legacy connection reads the single-account item.
    put(kLegacyClaudeCredentialsAccount, kClaude);
    // Nothing is stored under this new connection's own key, so the identity can only come from
    // the legacy item.
    EXPECT_EQ(ConnectionSecrets::accountIdentity(connection("claude", true)), "acct");
}

TEST_F(ConnectionSecretsTest, UsableCredentialsFollowEachServicesTest) {
    struct Case {
        const char* name;
        std::string service;
        std::function<void(const AccountConnectionRecord&)> store;
        bool usable;
    };
    // Builds the storing step for a record of any service type. The record is captured by value
    // because the temporary passed in is gone by the time the step runs.
    const auto oauth = [](auto record) {
        return [record](const AccountConnectionRecord& c) { put(c.oauthCredentialKey(), record); };
    };
    // The same for a bare text, stored under the token key instead of the OAuth key.
    const auto token = [](std::string text) {
        return [text](const AccountConnectionRecord& c) { put(c.tokenCredentialKey(), text); };
    };
    // Codex is usable with a record or with a bare token that is not blank. Antigravity needs a
    // refresh token, whereas Cursor does not. Keys must not be empty or contain white space,
    // control or zero-width characters, and two services add a rule on the prefix: Muse Code wants
    // `mck:` with something after it, and MiniMax refuses keys that start with `sk-api-`.
    const std::vector<Case> cases = {
        {"codex record", "codex", oauth(kCodex), true},
        {"codex bare token", "codex", token("bare"), true},
        {"codex blank bare token", "codex", token("  \n"), false},
        {"codex nothing", "codex", [](const auto&) {}, false},
        {"claude record", "claude", oauth(kClaude), true},
        {"claude undecodable", "claude", token("x"), false},
        {"cursor record", "cursor", oauth(CursorCredentials{"a", "", Date{}, ""}), true},
        {"antigravity with refresh token", "antigravity", oauth(AntigravityCredentials{"a", "r", Date{}, "e"}), true},
        {"antigravity without refresh token", "antigravity", oauth(AntigravityCredentials{"a", "", Date{}, "e"}),
         false},
        {"musecode prefix only", "musecode", oauth(MuseCodeCredentials{"mck:", std::nullopt, std::nullopt}), false},
        {"musecode prefix and a letter", "musecode", oauth(MuseCodeCredentials{"mck:a", std::nullopt, std::nullopt}),
         true},
        {"musecode with a space", "musecode", oauth(MuseCodeCredentials{"mck:a b", std::nullopt, std::nullopt}), false},
        {"musecode other prefix", "musecode", oauth(MuseCodeCredentials{"abc:abc", std::nullopt, std::nullopt}), false},
        {"glm key", "glm", oauth(GLMCredentials{"abc.def", GLMRegion::global}), true},
        {"glm key with space", "glm", oauth(GLMCredentials{"abc def", GLMRegion::global}), false},
        {"deepseek empty", "deepseek", oauth(DeepSeekCredentials{""}), false},
        {"minimax token plan key", "minimax", oauth(MiniMaxCredentials{"sk-cp-abc", MiniMaxRegion::global}), true},
        {"minimax pay-as-you-go key", "minimax", oauth(MiniMaxCredentials{"sk-api-abc", MiniMaxRegion::global}), false},
        {"minimax bare refused prefix", "minimax", oauth(MiniMaxCredentials{"sk-api-", MiniMaxRegion::china}), false},
        {"minimax zero-width joiner", "minimax", oauth(MiniMaxCredentials{"sk-cp-a\u200Db", MiniMaxRegion::global}),
         false},
        {"qoder token", "qoder", oauth(QoderCredentials{"pat-1", QoderRegion::global, std::nullopt}), true},
        {"qoder tab", "qoder", oauth(QoderCredentials{"pat\t1", QoderRegion::global, std::nullopt}), false},
        {"opencodego key", "opencodego", oauth(OpenCodeGoCredentials{"key"}), true},
        {"opencodego no-break space", "opencodego", oauth(OpenCodeGoCredentials{"key\u00A0x"}), false},
        {"commandcode empty", "commandcode", oauth(CommandCodeCredentials{""}), false},
        {"commandcode key", "commandcode", oauth(CommandCodeCredentials{"cc_1"}), true},
        {"unknown service", "other", oauth(DeepSeekCredentials{"k"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = connection(c.service);
        c.store(record);
        EXPECT_EQ(ConnectionSecrets::hasUsableCredentials(record), c.usable);
    }

    // The legacy flag counts only for the four services that had single-account items.
    put(kLegacyKimiCredentialsAccount, KimiCredentials{"a", "r", "Bearer", "s", Date{}, "d"});
    EXPECT_TRUE(ConnectionSecrets::hasUsableCredentials(connection("kimi", true)));
    // For Cursor the flag is ignored and the connection's own key is used, so it becomes usable as
    // soon as a record is stored there.
    auto legacyCursor = connection("cursor", true);
    EXPECT_FALSE(ConnectionSecrets::hasUsableCredentials(legacyCursor));
    put(legacyCursor.oauthCredentialKey(), CursorCredentials{"a", "r", Date{}, "u"});
    EXPECT_TRUE(ConnectionSecrets::hasUsableCredentials(legacyCursor));
}

TEST_F(ConnectionSecretsTest, CodexAccessTokenPrefersTheRecordThenTheBareToken) {
    auto record = connection("codex");
    EXPECT_FALSE(ConnectionSecrets::codexAccessToken(record));
    put(record.tokenCredentialKey(), "");
    // An empty token comes back as an empty string and not as absent. Callers that need a token
    // they can use have to ask `hasUsableCredentials`, which refuses a blank one.
    EXPECT_EQ(ConnectionSecrets::codexAccessToken(record), "");  // as stored, even when empty
    put(record.tokenCredentialKey(), "bare");
    EXPECT_EQ(ConnectionSecrets::codexAccessToken(record), "bare");
    // These two bytes are not valid UTF-8, so they cannot be returned as text and count as no
    // token.
    put(record.tokenCredentialKey(), std::string("\xff\xfe"));
    EXPECT_FALSE(ConnectionSecrets::codexAccessToken(record));
    // The token item is still there, so this shows that the record comes first and that an
    // unreadable token does not get in its way.
    put(record.oauthCredentialKey(), kCodex);
    EXPECT_EQ(ConnectionSecrets::codexAccessToken(record), "codex-access");

    // The same order holds for a legacy connection, but with the single-account items: first
    // nothing, then the bare token, then the record in preference to it.
    auto legacy = connection("codex", true);
    EXPECT_FALSE(ConnectionSecrets::codexAccessToken(legacy));
    saveLegacyChatGPTAccessToken("legacy-bare");
    EXPECT_EQ(ConnectionSecrets::codexAccessToken(legacy), "legacy-bare");
    put(kLegacyCodexCredentialsAccount, kCodex);
    EXPECT_EQ(ConnectionSecrets::codexAccessToken(legacy), "codex-access");
}

TEST_F(ConnectionSecretsTest, CopyingIntoACloudLibraryWritesTheTargetKeysAndKeepsTheOriginals) {
    // Account A has to be active first, because cloud keys of any other account are refused.
    setActiveCloudAccount("A");

    // A legacy Claude connection: its single-account record lands under the copy's own key.
    put(kLegacyClaudeCredentialsAccount, kClaude);
    const auto legacy = connection("claude", true);
    const auto copy = ConnectionSecrets::migrateLegacyCredentials(legacy, "A");
    // The id is kept, so the copy stays the same connection; the cloud account and the cleared
    // legacy flag are what move its keys to `icloud.A.connection.<id>.`.
    EXPECT_EQ(copy.id, legacy.id);
    EXPECT_EQ(copy.cloudAccount, "A");
    EXPECT_FALSE(copy.usesLegacyCredentials);
    EXPECT_EQ(copy.accountIdentity, "acct");
    EXPECT_TRUE(copy.oauthCredentialKey().starts_with("icloud.A.connection."));
    EXPECT_EQ(get(copy.oauthCredentialKey()), kClaude.encoded());
    // Copying is not moving: the source item must still be there, so the local connection goes on
    // working.
    EXPECT_EQ(get(kLegacyClaudeCredentialsAccount), kClaude.encoded());

    // An identity already set is kept; a blank one is replaced.
    auto named = connection("claude");
    put(named.oauthCredentialKey(), kClaude);
    named.accountIdentity = "kept";
    EXPECT_EQ(ConnectionSecrets::migrateLegacyCredentials(named, "A").accountIdentity, "kept");
    named.accountIdentity = "  ";
    EXPECT_EQ(ConnectionSecrets::migrateLegacyCredentials(named, "A").accountIdentity, "acct");

    // Codex with only a bare token copies the token item.
    const auto bare = connection("codex");
    put(bare.tokenCredentialKey(), "bare-token");
    const auto bareCopy = ConnectionSecrets::migrateLegacyCredentials(bare, "A");
    EXPECT_EQ(get(bareCopy.tokenCredentialKey()), "bare-token");
    // No OAuth record is made up from the bare token; only the item that existed gets a
    // counterpart.
    EXPECT_FALSE(get(bareCopy.oauthCredentialKey()));

    // Key records are copied as stored, without a validity test.
    const auto key = connection("deepseek");
    put(key.oauthCredentialKey(), DeepSeekCredentials{"not a valid key"});
    EXPECT_EQ(get(ConnectionSecrets::migrateLegacyCredentials(key, "A").oauthCredentialKey()),
              DeepSeekCredentials{"not a valid key"}.encoded());

    const auto muse = connection("musecode");
    // With no account in the record the e-mail serves as the identity, so the copy gains one that
    // the source connection did not have.
    const MuseCodeCredentials museRecord{"mck:token", std::string("m@x.io"), std::nullopt};
    put(muse.oauthCredentialKey(), museRecord);
    const auto museCopy = ConnectionSecrets::migrateLegacyCredentials(muse, "A");
    EXPECT_EQ(museCopy.accountIdentity, "m@x.io");
    EXPECT_EQ(get(museCopy.oauthCredentialKey()), museRecord.encoded());

    // Nothing to copy: unavailable, and nothing written.
    const auto emptyCodex = connection("codex");
    // `codexAccessToken` returns this empty token as it is, but for copying it counts as nothing,
    // so the connection joins those that have no login.
    put(emptyCodex.tokenCredentialKey(), "");
    // Counted after the `put` above, which is itself a write; taken earlier, the comparison at the
    // end would be off by one.
    const auto writesBefore = env.keychain().writeCount();
    for (const auto& missing : {emptyCodex, connection("kimi"), connection("cursor"), connection("other")}) {
        SCOPED_TRACE(missing.providerRaw);
        try {
            ConnectionSecrets::migrateLegacyCredentials(missing, "A");
            ADD_FAILURE() << "no error";
        } catch (const SyncError& error) {
            EXPECT_EQ(error.kind(), SyncError::Case::unavailable);
            EXPECT_EQ(error.message(), "Login credentials are unavailable. Unlock this device and try again.");
        }
    }
    // An unchanged count shows that all four refusals happen before the first write, so no
    // half-made copy is left in the cloud library.
    EXPECT_EQ(env.keychain().writeCount(), writesBefore);
}

TEST_F(ConnectionSecretsTest, DeletingRemovesTheConnectionsOwnItemsOrItsLegacyItems) {
    const auto own = connection("codex");
    put(own.oauthCredentialKey(), kCodex);
    put(own.tokenCredentialKey(), "bare");
    clearReload();
    ConnectionSecrets::deleteCredentials(own);
    EXPECT_FALSE(get(own.oauthCredentialKey()));
    EXPECT_FALSE(get(own.tokenCredentialKey()));
    // Deleting a connection's own items leaves no reload marker, while the legacy deletions below
    // do.
    EXPECT_FALSE(fs::exists(reloadFile()));

    // Legacy Codex: record, bare token and account identifier in both preference domains.
    put(kLegacyCodexCredentialsAccount, kCodex);
    saveLegacyChatGPTAccessToken("bare");
    saveLegacyChatGPTAccountID("acct");
    clearReload();
    ConnectionSecrets::deleteCredentials(connection("codex", true));
    EXPECT_FALSE(get(kLegacyCodexCredentialsAccount));
    EXPECT_FALSE(get(kLegacyChatGPTAccessTokenAccount));
    // The account identifier is kept in two preference domains, the shared suite and the standard
    // one. If one were left behind, it could still be found after the login is gone.
    EXPECT_FALSE(PreferencesSuite::shared()->string(kLegacyChatGPTAccountIDKey));
    EXPECT_FALSE(PreferencesSuite::standard()->string(kLegacyChatGPTAccountIDKey));
    EXPECT_TRUE(fs::exists(reloadFile()));

    // The stored byte is not a valid record; deletion goes by the account name and does not need
    // to decode anything.
    put(kLegacyGrokCredentialsAccount, "x");
    clearReload();
    ConnectionSecrets::deleteCredentials(connection("grok", true));
    EXPECT_FALSE(get(kLegacyGrokCredentialsAccount));
    EXPECT_TRUE(fs::exists(reloadFile()));

    // A flagged connection of a service without single-account items owns nothing to delete.
    const auto legacyCursor = connection("cursor", true);
    put(legacyCursor.oauthCredentialKey(), CursorCredentials{"a", "r", Date{}, "u"});
    ConnectionSecrets::deleteCredentials(legacyCursor);
    EXPECT_TRUE(get(legacyCursor.oauthCredentialKey()));
}

TEST_F(ConnectionSecretsTest, QoderUpdateWritesOnlyOverTheRecordTheFetchStartedFrom) {
    const auto record = connection("qoder");
    // `previous` is what the fetch started from and `renewed` is the same login with an access
    // token added; `other` stands for a record written by someone else in the meantime.
    const QoderCredentials previous{"pat", QoderRegion::global, std::nullopt};
    const QoderCredentials renewed{"pat", QoderRegion::global, QoderAccessToken{"job", Date{9000}}};
    const QoderCredentials other{"pat-2", QoderRegion::china, std::nullopt};

    // The arguments are the new record, the one expected in the store, and the connection. Writing
    // here would bring back credentials that were deleted while the fetch was running.
    ConnectionSecrets::updateQoderCredentials(renewed, previous, record);  // nothing stored: nothing written
    EXPECT_FALSE(get(record.oauthCredentialKey()));

    put(record.oauthCredentialKey(), other);  // another writer changed it since the fetch began
    ConnectionSecrets::updateQoderCredentials(renewed, previous, record);
    // The stored record no longer equals `previous`, so the newer login is kept and the renewed
    // token is dropped.
    EXPECT_EQ(ConnectionSecrets::loadQoderCredentials(record.oauthCredentialKey()), other);

    put(record.oauthCredentialKey(), previous);
    // Taken after the `put`, so that the comparison covers the update call alone.
    const auto writes = env.keychain().writeCount();
    ConnectionSecrets::updateQoderCredentials(previous, previous, record);  // unchanged: no write
    EXPECT_EQ(env.keychain().writeCount(), writes);
    ConnectionSecrets::updateQoderCredentials(renewed, previous, record);
    EXPECT_EQ(ConnectionSecrets::loadQoderCredentials(record.oauthCredentialKey()), renewed);

    // A connection of a cloud library that is no longer active: its record reads as absent, so
    // nothing is written there.
    setActiveCloudAccount("A");
    const auto cloud = connection("qoder", false, "A");
    put(cloud.oauthCredentialKey(), previous);
    setActiveCloudAccount("B");
    // `saveCredential` would throw for this key. No error comes out here because the absent record
    // already fails the comparison with `previous`, and the update ends before it saves.
    EXPECT_NO_THROW(ConnectionSecrets::updateQoderCredentials(renewed, previous, cloud));
    // A must be active again before the check, since the loader would otherwise hide the record
    // whether or not it had been changed.
    setActiveCloudAccount("A");
    EXPECT_EQ(ConnectionSecrets::loadQoderCredentials(cloud.oauthCredentialKey()), previous);
}

TEST_F(ConnectionSecretsTest, KimiDeviceIdentifier) {
    const auto own = connection("kimi");
    // A connection with its own keys and no record gives an empty identifier; none is made up for
    // it, unlike the legacy case below.
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(own), "");
    put(own.oauthCredentialKey(), KimiCredentials{"a", "r", "Bearer", "s", Date{}, ""});
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(own), "");  // as stored, even empty
    put(own.oauthCredentialKey(), KimiCredentials{"a", "r", "Bearer", "s", Date{}, "dev-1"});
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(own), "dev-1");

    // Legacy without a record: a new lower-case UUID, remembered in the shared suite.
    const auto legacy = connection("kimi", true);
    const std::string made = ConnectionSecrets::kimiDeviceID(legacy);
    ASSERT_TRUE(Uuid::parse(made));
    // Parsing and printing in lower case gives the same text only if the identifier was in lower
    // case to begin with.
    EXPECT_EQ(made, Uuid::parse(made)->lowercaseString());
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(legacy), made);
    EXPECT_EQ(PreferencesSuite::shared()->string("kimiDeviceID"), made);

    // The legacy record's own identifier wins when it has one.
    put(kLegacyKimiCredentialsAccount, KimiCredentials{"a", "r", "Bearer", "s", Date{}, "legacy-dev"});
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(legacy), "legacy-dev");
    put(kLegacyKimiCredentialsAccount, KimiCredentials{"a", "r", "Bearer", "s", Date{}, ""});
    EXPECT_EQ(ConnectionSecrets::kimiDeviceID(legacy), "");  // a record's identifier is returned as stored
    // The generated identifier is still the remembered one: the identifiers "legacy-dev" and "" in
    // the records were returned without being written over it.
    EXPECT_EQ(KimiCredentialProvider::legacyDeviceID(), made);

    // Without a shared suite every call makes a new one.
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    ConnectionSecrets::deleteCredentials(legacy);
    // With no suite there is nowhere to remember the value, so two calls in a row must differ. The
    // test therefore expects a usable identifier per call but no stable one.
    EXPECT_NE(KimiCredentialProvider::legacyDeviceID(), KimiCredentialProvider::legacyDeviceID());
}

TEST_F(ConnectionSecretsTest, LegacyCodexSaveRollsBackTheRecordWhenTheTokenWriteFails) {
    ConnectionSecrets::saveCredential(kCodex, "unrelated");  // so the backend has seen a write
    // One save fills three places: the record, the bare token item and the account identifier in
    // the preferences. The rest of the test checks what each of them holds when a step fails.
    CodexCredentialProvider::saveLegacyCodexCredentials(kCodex);
    EXPECT_EQ(get(kLegacyCodexCredentialsAccount), kCodex.encoded());
    EXPECT_EQ(legacyChatGPTAccessToken(), "codex-access");
    EXPECT_EQ(PreferencesSuite::shared()->string(kLegacyChatGPTAccountIDKey), "codex-acct");

    // The token item cannot be written (the record item can): the record goes again, the account id
    // stays as it was, and the error comes back.
    class FailTokenWrites final : public KeychainBackend {
    public:
        // Keeps a reference to the environment's keychain and does not own it, so `env` has to
        // outlive this wrapper.
        explicit FailTokenWrites(InMemoryKeychain& inner) : inner_(inner) {}
        std::optional<Bytes> copyMatching(const KeychainQuery& q) override { return inner_.copyMatching(q); }
        // Both `update` and `add` fail for the token account, so the write is refused whether it
        // replaces an existing item or creates one. Everything else goes through to the real
        // store.
        KeychainStatus update(const KeychainQuery& q, const Bytes& b) override {
            return q.account == kLegacyChatGPTAccessTokenAccount ? KeychainStatus::internalComponent
                                                                 : inner_.update(q, b);
        }
        KeychainStatus add(const KeychainQuery& q, const Bytes& b, bool a) override {
            return q.account == kLegacyChatGPTAccessTokenAccount ? KeychainStatus::internalComponent
                                                                 : inner_.add(q, b, a);
        }
        // Removal is passed on unchanged, because taking back the record depends on it.
        KeychainStatus remove(const KeychainQuery& q) override { return inner_.remove(q); }

    private:
        InMemoryKeychain& inner_;
    };
    // The record from the first save is removed beforehand, so a record found after the failed
    // save could only be one that was not taken back.
    deleteKeychainItem(kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
    // From here on the helpers go through the wrapper too. Their reads are passed on to the same
    // in-memory items, so the checks below see the real state.
    useKeychainBackend(std::make_shared<FailTokenWrites>(env.keychain()));
    CodexCredentials renewed = kCodex;
    renewed.accessToken = "renewed";
    renewed.accountID = "other-acct";
    EXPECT_THROW(CodexCredentialProvider::saveLegacyCodexCredentials(renewed), KeychainError);
    EXPECT_FALSE(get(kLegacyCodexCredentialsAccount));
    // The token still belongs to the first save and so does the account identifier, which means
    // that the two remain a matching pair.
    EXPECT_EQ(legacyChatGPTAccessToken(), "codex-access");
    EXPECT_EQ(PreferencesSuite::shared()->string(kLegacyChatGPTAccountIDKey), "codex-acct");

    // A failed first write changes nothing at all.
    env.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    EXPECT_THROW(CodexCredentialProvider::saveLegacyCodexCredentials(renewed), KeychainError);
    env.keychain().failWritesWith(KeychainStatus::success);
    EXPECT_FALSE(get(kLegacyCodexCredentialsAccount));
    EXPECT_EQ(legacyChatGPTAccessToken(), "codex-access");
}

TEST_F(ConnectionSecretsTest, WhitespaceOrControlCharacters) {
    struct Case {
        const char* text;
        bool found;
    };
    // Zero-width characters such as U+200D and U+FEFF count as found, while ordinary letters
    // outside ASCII do not. The test must work on code points and not on bytes: the emoji is F0 9F
    // 98 80 in UTF-8, and its last three bytes would pass for control characters. The split
    // literals are needed because a hex escape takes in each hex digit that follows, so "\x01b"
    // would be one character.
    const Case cases[] = {
        {"", false},
        {"abc", false},
        {"sk-abc_DEF.123", false},
        {"a b", true},
        {"a\tb", true},
        {"ab\n", true},
        {"\rab", true},
        {"a\vb", true},
        {"a\fb", true},
        {"a\u0085b", true},
        {"a\u00A0b", true},
        {"a\u2028b", true},
        {"a\u2029b", true},
        {"a\u200Db", true},
        {"a\uFEFFb", true},
        {"\u3000", true},
        {"caf\u00E9", false},
        {"\U0001F600", false},
        {"a\x01"
         "b",
         true},
        {"a\x7F"
         "b",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ConnectionSecrets::containsWhitespaceOrControlCharacters(c.text), c.found);
        // Both forms of the check have to agree on every input in the table, so a change to one of
        // them has to be made in the other.
        EXPECT_EQ(ConnectionSecrets::containsWhitespaceOrControlCharactersThrowing(c.text), c.found);
    }
}

}  // namespace
}  // namespace tallimo
