// Two processes (standing in for the application and the widget host), each with two threads, ask
// at the same moment for the token of one expired credential. The token endpoint rotates refresh
// tokens: a refresh token works once, so a second refresh of the same credential would fail and,
// at the real service, leave a dead credential. The refresh lock must make exactly one refresh
// happen and every caller end with its token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Keychain.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/support/RefreshRaceFixture.h"

namespace tallimo {
namespace {

constexpr int kProcesses = 2;
constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 24;

using CredentialRefreshRace = testing::RefreshRaceFixture;

TEST_F(CredentialRefreshRace, ConcurrentCallersInTwoProcessesRefreshOnceAndShareTheNewToken) {
    raceForOneRefresh(kRounds, kThreadsPerProcess, [this](const AccountConnectionRecord& connection) {
        return std::vector<Racer>(kProcesses, applicationRacer(connection));
    });
}

// The same race with the refresh token already spent by someone else: both processes get the
// service's refusal, nothing is stored, and no one is handed the stale token.
TEST_F(CredentialRefreshRace, ARefusedRefreshLeavesTheStoredRecordUntouched) {
    server_.reset("spent");
    const Credential credential = expiredClaudeCredential("not-issued-by-the-server");

    const auto lines =
        race(std::vector<Racer>(kProcesses, applicationRacer(credential.connection)), kThreadsPerProcess, "refused");

    EXPECT_EQ(server_.refreshes(), 0);
    EXPECT_EQ(server_.refusals(), kProcesses * kThreadsPerProcess);
    for (const auto& racer : lines)
        for (const auto& line : racer) EXPECT_TRUE(line.starts_with("error: ")) << line;
    const auto bytes = readKeychainItem(kKeychainService, credential.account, kKeychainAccessGroup);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, credential.initial.encoded());
}

}  // namespace
}  // namespace tallimo
