#include "tests/support/RefreshRaceFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo::testing {

namespace {

namespace fs = std::filesystem;

// The body of one forked racer: waits for the start signal, calls from every thread at once, writes
// one line per thread and leaves without the test process's teardown, leak check or destructors.
[[noreturn]] void runRacer(int startFd, const RefreshRaceFixture::Racer& racer, int threads, const fs::path& file) {
    char ignored;
    while (::read(startFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    std::vector<std::string> lines(static_cast<std::size_t>(threads));
    {
        const auto call = racer();
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            workers.emplace_back([&, i] {
                try {
                    lines[i] = call();
                } catch (const std::exception& error) {
                    lines[i] = std::string("error: ") + error.what();
                }
            });
        }
    }
    {
        std::ofstream out(file);
        for (const auto& line : lines) out << line << '\n';
    }
    ::_exit(0);
}

// Waits for `pid` up to `seconds`, then kills it. True when it exited with status 0.
bool awaitChild(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

void RefreshRaceFixture::SetUp() {
    keyring_ = std::make_shared<FileKeychain>(env_.root() / "keyring");
    useKeychainBackend(keyring_);
}

void RefreshRaceFixture::TearDown() { useKeychainBackend(nullptr); }

RefreshRaceFixture::Credential RefreshRaceFixture::expiredClaudeCredential(const std::string& refreshToken,
                                                                           bool legacy) {
    Credential credential;
    credential.connection.id = Uuid::random();
    credential.connection.providerRaw = "claude";
    credential.connection.name = "Claude";
    credential.connection.usesLegacyCredentials = legacy;
    credential.account = legacy ? kLegacyClaudeCredentialsAccount : credential.connection.oauthCredentialKey();
    credential.initial = ClaudeCredentials{"stale-access", refreshToken,       SystemClock::shared().now().adding(-60),
                                           "account-1",    "user@example.com", "org-1",
                                           "Org"};
    writeKeychainItem(credential.initial.encoded(), kKeychainService, credential.account, kKeychainAccessGroup);
    return credential;
}

std::vector<std::vector<std::string>> RefreshRaceFixture::race(const std::vector<Racer>& racers, int threads,
                                                               const std::string& name) {
    int start[2];
    if (::pipe(start) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::vector<pid_t> children;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < racers.size(); ++i) {
        files.push_back(env_.root() / (name + "-" + std::to_string(i)));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            runRacer(start[0], racers[i], threads, files.back());
        }
        EXPECT_GE(pid, 0) << "fork failed";
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // releases every racer at once

    std::vector<std::vector<std::string>> lines;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const bool finished = children[i] > 0 && awaitChild(children[i], 60);
        EXPECT_TRUE(finished) << "racer " << i;
        lines.push_back(finished ? readLines(files[i]) : std::vector<std::string>{});
    }
    return lines;
}

RefreshRaceFixture::Racer RefreshRaceFixture::applicationRacer(const AccountConnectionRecord& connection) const {
    const int port = server_.port();
    return [connection, port] {
        auto provider = std::make_shared<ClaudeCredentialProvider>(
            ClaudeOAuthClient(std::make_shared<LoopbackForwarder>(port), [] { return SystemClock::shared().now(); }));
        return TokenCall([provider, connection] { return provider->validCredentials(connection); });
    };
}

void RefreshRaceFixture::raceForOneRefresh(
    int rounds, int threads, const std::function<std::vector<Racer>(const AccountConnectionRecord&)>& racersFor) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = std::to_string(round);
        server_.reset(name);
        const Credential credential = expiredClaudeCredential(server_.refreshToken(0), round % 2 == 1);

        const auto lines = race(racersFor(credential.connection), threads, "round-" + name);

        EXPECT_EQ(server_.refreshes(), 1);
        EXPECT_EQ(server_.refusals(), 0);
        for (const auto& racer : lines) {
            EXPECT_EQ(racer.size(), static_cast<std::size_t>(threads));
            for (const auto& line : racer) EXPECT_EQ(line, server_.accessToken(1));
        }
        const auto stored = ConnectionSecrets::loadDecodable<ClaudeCredentials>(credential.account);
        EXPECT_TRUE(stored);
        if (stored) {
            EXPECT_EQ(stored->accessToken, server_.accessToken(1));
            EXPECT_EQ(stored->refreshToken, server_.refreshToken(1));
            EXPECT_GT(stored->expiresAt, SystemClock::shared().now().adding(ClaudeCredentialProvider::kRefreshLeeway));
            EXPECT_EQ(stored->accountID, credential.initial.accountID);
            EXPECT_EQ(stored->email, credential.initial.email);
            EXPECT_EQ(stored->organizationID, credential.initial.organizationID);
            EXPECT_EQ(stored->organizationName, credential.initial.organizationName);
        }
        EXPECT_TRUE(lockIsFree(credential.connection));

        deleteKeychainItem(kKeychainService, credential.account, kKeychainAccessGroup);
        if (::testing::Test::HasFailure()) break;  // one failing round says it all
    }
}

bool RefreshRaceFixture::lockIsFree(const AccountConnectionRecord& connection) {
    const fs::path lockFile =
        *Container::appGroupFolder() / CredentialRefreshLock::fileName(CredentialRefreshLock::lockName(connection));
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace tallimo::testing
