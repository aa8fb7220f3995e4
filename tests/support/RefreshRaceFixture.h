#pragma once
// The fixture of the tests that race one credential's refresh across processes (standing in
// for the application and the widget host), each calling from several threads at once: a keyring
// kept in files so every process sees one store, a rotating token endpoint on 127.0.0.1, an expired
// Claude record to refresh, and the racing processes themselves.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "tests/support/FileKeychain.h"
#include "tests/support/RotatingTokenServer.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo::testing {

class RefreshRaceFixture : public ::testing::Test {
public:
    /// One token request of a racer, called from each of its threads.
    using TokenCall = std::function<std::string()>;
    /// Builds a racer's call inside its own process (so each process has its own objects).
    using Racer = std::function<TokenCall()>;

protected:
    /// One credential to race for: a Claude connection whose record expired a minute ago.
    struct Credential {
        AccountConnectionRecord connection;
        std::string account;  // the keyring item holding the record
        ClaudeCredentials initial;
    };

    void SetUp() override;
    void TearDown() override;

    /// Stores an expired record holding `refreshToken`: in the connection's own item, or with
    /// `legacy` in the single-account item (whose lock name differs).
    Credential expiredClaudeCredential(const std::string& refreshToken, bool legacy = false);

    /// Starts one process per racer (a fresh copy of the test program that plays it), releases them
    /// all at one moment once each is ready, and returns, per racer, the line each of its `threads`
    /// threads ended with: the token, or "error: " and the message.
    /// A process that did not end well within its hang guard fails the test and yields no lines.
    std::vector<std::vector<std::string>> race(const std::vector<Racer>& racers, int threads, const std::string& name);

    /// A racer running the application's credential provider for `connection`.
    Racer applicationRacer(const AccountConnectionRecord& connection) const;

    /// `rounds` races, each for a fresh expired credential (odd rounds in the single-account item),
    /// between the racers `racersFor` gives, with `threads` threads each. Every round must end with
    /// one refresh and no refused one at the server, every thread holding the new access token, the
    /// record holding the new tokens with the account fields it had, and the lock free again.
    void raceForOneRefresh(int rounds, int threads,
                           const std::function<std::vector<Racer>(const AccountConnectionRecord&)>& racersFor);

    /// Whether no process holds the refresh lock of `connection` any more.
    static bool lockIsFree(const AccountConnectionRecord& connection);

    TestEnvironment env_;
    std::shared_ptr<FileKeychain> keyring_;
    // The connection of the latest expiredClaudeCredential(), the one racers race for.
    AccountConnectionRecord lastCredential_;
    RotatingTokenServer server_;
};

}  // namespace tallimo::testing
