// The application and the widget host ask at the same moment for the token of one expired
// credential, each from its own process and two threads, against a token endpoint on 127.0.0.1 that
// accepts each refresh token once. The shared refresh lock and the re-read under it must make
// exactly one refresh happen, and every caller in both processes must end with the new token.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvaneMac/credentials/ClaudeCredentialProvider.h"
#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/credentials/CredentialRefreshLock.h"
#include "corvaneMac/providers/KeychainStore.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "quorvel/fetch/WidgetCredentialStore.h"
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

constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 12;

using TokenCall = std::function<std::string()>;

// One forked caller: waits for the start signal, asks from several threads at once, writes one line
// per thread ("token" or "error: message") and leaves without running the test process's teardown.
[[noreturn]] void runCaller(int startFd, const std::function<TokenCall()>& makeCall, const fs::path& resultFile) {
    char ignored;
    while (::read(startFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    const TokenCall call = makeCall();
    std::vector<std::string> lines(kThreadsPerProcess);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreadsPerProcess; ++i) {
            threads.emplace_back([&, i] {
                try {
                    lines[i] = call();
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
    ::_exit(0);
}

class WidgetRefreshRace : public ::testing::Test {
protected:
    void SetUp() override {
        keyring_ = std::make_shared<testing::FileKeychain>(env_.root() / "keyring");
        useKeychainBackend(keyring_);
    }
    void TearDown() override { useKeychainBackend(nullptr); }

    testing::TestEnvironment env_;
    std::shared_ptr<testing::FileKeychain> keyring_;
};

TEST_F(WidgetRefreshRace, TheApplicationAndTheWidgetRefreshOneRotatingTokenOnceAndBothUseTheNewOne) {
    RotatingTokenServer server;
    ASSERT_GT(server.port(), 0);
    const int port = server.port();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string roundName = std::to_string(round);
        server.reset(roundName);

        // Alternate a connection's own item with a legacy single-account item (another lock name).
        AccountConnectionRecord connection;
        connection.id = Uuid::random();
        connection.providerRaw = "claude";
        connection.name = "Claude";
        connection.usesLegacyCredentials = round % 2 == 1;
        const std::string account =
            connection.usesLegacyCredentials ? kLegacyClaudeCredentialsAccount : connection.oauthCredentialKey();
        const ClaudeCredentials initial{"stale-access", server.refreshToken(0), SystemClock::shared().now().adding(-60),
                                        "account-1",    "user@example.com",     "org-1",
                                        "Org"};
        writeKeychainItem(initial.encoded(), kKeychainService, account, kKeychainAccessGroup);

        const std::vector<std::function<TokenCall()>> callers = {
            // The application's provider, with its own lead time.
            [&] {
                auto provider = std::make_shared<ClaudeCredentialProvider>(ClaudeOAuthClient(
                    std::make_shared<LoopbackForwarder>(port), [] { return SystemClock::shared().now(); }));
                return TokenCall([provider, connection] { return provider->validCredentials(connection); });
            },
            // The widget host's resolution (the legacy road when the record is legacy).
            [&] {
                auto store = std::make_shared<WidgetCredentialStore>(std::make_shared<LoopbackForwarder>(port),
                                                                     SystemClock::shared());
                const bool legacy = connection.usesLegacyCredentials;
                return TokenCall([store, connection, legacy] {
                    return legacy ? store->validLegacyAccessToken(WidgetUsageProvider::claude)
                                  : store->validAccessToken(connection);
                });
            },
        };

        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        std::vector<fs::path> results;
        for (std::size_t i = 0; i < callers.size(); ++i) {
            results.push_back(env_.root() / ("result-" + roundName + "-" + std::to_string(i)));
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                runCaller(start[0], callers[i], results.back());
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);  // releases both processes at once

        for (const pid_t pid : children) EXPECT_TRUE(awaitChild(pid, 60));

        EXPECT_EQ(server.refreshes(), 1);
        EXPECT_EQ(server.refusals(), 0);
        for (const auto& file : results) {
            const auto lines = readLines(file);
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreadsPerProcess));
            for (const auto& line : lines) EXPECT_EQ(line, server.accessToken(1));
        }
        const auto stored = ConnectionSecrets::loadDecodable<ClaudeCredentials>(account);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->accessToken, server.accessToken(1));
        EXPECT_EQ(stored->refreshToken, server.refreshToken(1));
        EXPECT_EQ(stored->email, initial.email);

        // Both processes released the lock.
        const fs::path lockFile =
            *Container::appGroupFolder() / CredentialRefreshLock::fileName(CredentialRefreshLock::lockName(connection));
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);

        deleteKeychainItem(kKeychainService, account, kKeychainAccessGroup);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace tallimo
