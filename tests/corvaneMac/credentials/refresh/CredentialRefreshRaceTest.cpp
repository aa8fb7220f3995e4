// Two processes (standing in for the application and the widget host), each with two threads, ask
// at the same moment for the token of one expired credential. The token endpoint rotates refresh
// tokens: a refresh token works once, so a second refresh of the same credential would fail and,
// at the real service, leave a dead credential. The refresh lock must make exactly one refresh
// happen and every caller end with its token.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvaneMac/credentials/ClaudeCredentialProvider.h"
#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/credentials/CredentialRefreshLock.h"
#include "corvaneMac/providers/KeychainStore.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/Json.h"
#include "platform/UrlLoader.h"
#include "tests/support/FileKeychain.h"
#include "tests/support/RotatingTokenServer.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::awaitChild;
using testing::LoopbackForwarder;
using testing::readLines;
using testing::RotatingTokenServer;

constexpr int kProcesses = 2;
constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 24;

// The body of one forked caller: waits for the start signal, asks for the token from several
// threads at once and writes one line per thread ("token" or "error: message") to `resultFile`.
[[noreturn]] void runCaller(int startFd, const AccountConnectionRecord& connection, int port,
                            const fs::path& resultFile) {
    char ignored;
    while (::read(startFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    const ClaudeCredentialProvider provider(
        ClaudeOAuthClient(std::make_shared<LoopbackForwarder>(port), [] { return SystemClock::shared().now(); }));
    std::vector<std::string> lines(kThreadsPerProcess);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreadsPerProcess; ++i) {
            threads.emplace_back([&, i] {
                try {
                    lines[i] = provider.validCredentials(connection);
                } catch (const std::exception& error) {
                    lines[i] = std::string("error: ") + error.what();
                }
            });
        }
    }
    {
        std::ofstream out(resultFile);
        for (const auto& line : lines) out << line << '\n';
    }
    ::_exit(0);  // no test teardown, leak check or static destructors in the copy of the test process
}

class CredentialRefreshRace : public ::testing::Test {
protected:
    void SetUp() override {
        keyring_ = std::make_shared<testing::FileKeychain>(env_.root() / "keyring");
        useKeychainBackend(keyring_);
    }
    void TearDown() override { useKeychainBackend(nullptr); }

    static ClaudeCredentials expiredRecord(const std::string& refreshToken) {
        return ClaudeCredentials{"stale-access", refreshToken,       SystemClock::shared().now().adding(-60),
                                 "account-1",    "user@example.com", "org-1",
                                 "Org"};
    }

    testing::TestEnvironment env_;
    std::shared_ptr<testing::FileKeychain> keyring_;
};

TEST_F(CredentialRefreshRace, ConcurrentCallersInTwoProcessesRefreshOnceAndShareTheNewToken) {
    RotatingTokenServer server;
    ASSERT_GT(server.port(), 0);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string roundName = std::to_string(round);
        server.reset(roundName);

        // Alternate a connection's own item with a legacy single-account item (other lock name).
        AccountConnectionRecord connection;
        connection.id = Uuid::random();
        connection.providerRaw = "claude";
        connection.name = "Claude";
        connection.usesLegacyCredentials = round % 2 == 1;
        const std::string account =
            connection.usesLegacyCredentials ? kLegacyClaudeCredentialsAccount : connection.oauthCredentialKey();
        const ClaudeCredentials initial = expiredRecord(server.refreshToken(0));
        writeKeychainItem(initial.encoded(), kKeychainService, account, kKeychainAccessGroup);

        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> callers;
        std::vector<fs::path> results;
        for (int i = 0; i < kProcesses; ++i) {
            results.push_back(env_.root() / ("result-" + roundName + "-" + std::to_string(i)));
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                runCaller(start[0], connection, server.port(), results.back());
            }
            callers.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);  // releases every caller at once

        for (const pid_t pid : callers) EXPECT_TRUE(awaitChild(pid, 60));

        EXPECT_EQ(server.refreshes(), 1);
        EXPECT_EQ(server.refusals(), 0);
        for (const auto& file : results) {
            const auto lines = readLines(file);
            ASSERT_EQ(lines.size(), static_cast<size_t>(kThreadsPerProcess));
            for (const auto& line : lines) EXPECT_EQ(line, server.accessToken(1));
        }

        const auto stored = ConnectionSecrets::loadDecodable<ClaudeCredentials>(account);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->accessToken, server.accessToken(1));
        EXPECT_EQ(stored->refreshToken, server.refreshToken(1));
        EXPECT_GT(stored->expiresAt, SystemClock::shared().now().adding(ClaudeCredentialProvider::kRefreshLeeway));
        EXPECT_EQ(stored->accountID, initial.accountID);
        EXPECT_EQ(stored->email, initial.email);
        EXPECT_EQ(stored->organizationID, initial.organizationID);
        EXPECT_EQ(stored->organizationName, initial.organizationName);

        // The lock was released by both processes.
        const fs::path lockFile =
            *Container::appGroupFolder() / CredentialRefreshLock::fileName(CredentialRefreshLock::lockName(connection));
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);

        deleteKeychainItem(kKeychainService, account, kKeychainAccessGroup);
        if (::testing::Test::HasFailure()) break;  // one failing round says it all
    }
}

// The same race with the refresh token already spent by someone else: both processes get the
// service's refusal, nothing is stored, and no one is handed the stale token.
TEST_F(CredentialRefreshRace, ARefusedRefreshLeavesTheStoredRecordUntouched) {
    RotatingTokenServer server;
    server.reset("spent");

    AccountConnectionRecord connection;
    connection.id = Uuid::random();
    connection.providerRaw = "claude";
    connection.name = "Claude";
    const ClaudeCredentials initial = expiredRecord("not-issued-by-the-server");
    writeKeychainItem(initial.encoded(), kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> callers;
    std::vector<fs::path> results;
    for (int i = 0; i < kProcesses; ++i) {
        results.push_back(env_.root() / ("refused-" + std::to_string(i)));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            runCaller(start[0], connection, server.port(), results.back());
        }
        callers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : callers) EXPECT_TRUE(awaitChild(pid, 60));

    EXPECT_EQ(server.refreshes(), 0);
    EXPECT_EQ(server.refusals(), kProcesses * kThreadsPerProcess);
    for (const auto& file : results)
        for (const auto& line : readLines(file)) EXPECT_TRUE(line.starts_with("error: ")) << line;
    const auto bytes = readKeychainItem(kKeychainService, connection.oauthCredentialKey(), kKeychainAccessGroup);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, initial.encoded());
}

}  // namespace
}  // namespace tallimo
