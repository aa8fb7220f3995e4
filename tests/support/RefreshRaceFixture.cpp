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
#include <optional>
#include <sstream>
#include <thread>

#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/HangGuard.h"

namespace tallimo::testing {

namespace {

namespace fs = std::filesystem;

// A racer runs in a fresh copy of the test program started on the same test: a fork would inherit
// whatever lock another thread of the test process held at that moment (the sanitizer's allocator,
// a writer's) and could wait on it for ever. The copy learns which racer it is, of which race, over
// which credential, and where the test's folders (its keyring, the refresh locks), the server and its
// file are, from these variables.
constexpr const char* kRacerVariable = "TALLIMO_RACER";                     // "<index> <threads> <race name>"
constexpr const char* kRacerFileVariable = "TALLIMO_RACER_FILE";            // where its lines go
constexpr const char* kRaceRootVariable = "TALLIMO_RACE_ROOT";              // the test's folders: keyring, locks
constexpr const char* kRaceConnectionVariable = "TALLIMO_RACE_CONNECTION";  // "<uuid> <legacy 0|1>"
constexpr const char* kRacePortVariable = "TALLIMO_RACE_PORT";              // read by RotatingTokenServer
// The descriptor the copy waits on for the start, and the one it says it is ready on: a copy starts a
// whole program first, and the start waits for every racer so that they still race.
constexpr int kStartDescriptor = 3;
constexpr int kReadyDescriptor = 4;

struct RacerPart {
    std::size_t index = 0;
    int threads = 0;
    std::string race;
};

// The racer this process is, when it is such a copy.
std::optional<RacerPart> racerPart() {
    const char* text = std::getenv(kRacerVariable);
    if (text == nullptr) return std::nullopt;
    RacerPart part;
    std::istringstream fields(text);
    fields >> part.index >> part.threads >> part.race;
    return part;
}

// The body of one racer copy: waits for the start signal, calls from every thread at once, writes
// one line per thread and leaves without the test's teardown, leak check or destructors.
[[noreturn]] void runRacer(const RefreshRaceFixture::Racer& racer, int threads) {
    [[maybe_unused]] const auto said = ::write(kReadyDescriptor, "r", 1);
    ::close(kReadyDescriptor);
    char ignored;
    while (::read(kStartDescriptor, &ignored, 1) < 0 && errno == EINTR) {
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
        std::ofstream out(std::getenv(kRacerFileVariable));
        for (const auto& line : lines) out << line << '\n';
    }
    ::_exit(0);
}

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

void RefreshRaceFixture::SetUp() {
    // A racer copy works in the folders of the test's process: its keyring, its refresh locks.
    fs::path root = env_.root();
    if (const char* shared = std::getenv(kRaceRootVariable)) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        root = shared;
        Container::overrideRootForTesting(root);
    }
    keyring_ = std::make_shared<FileKeychain>(root / "keyring");
    useKeychainBackend(keyring_);
}

void RefreshRaceFixture::TearDown() { useKeychainBackend(nullptr); }

RefreshRaceFixture::Credential RefreshRaceFixture::expiredClaudeCredential(const std::string& refreshToken,
                                                                           bool legacy) {
    Credential credential;
    // A racer copy races for the credential of the test's process, which that process stored.
    const char* raced = std::getenv(kRaceConnectionVariable);
    if (raced != nullptr) {
        std::istringstream fields(raced);
        std::string id;
        fields >> id >> legacy;
        credential.connection.id = Uuid::parse(id).value_or(Uuid::random());
    } else {
        credential.connection.id = Uuid::random();
    }
    credential.connection.providerRaw = "claude";
    credential.connection.name = "Claude";
    credential.connection.usesLegacyCredentials = legacy;
    credential.account = legacy ? kLegacyClaudeCredentialsAccount : credential.connection.oauthCredentialKey();
    credential.initial = ClaudeCredentials{"stale-access", refreshToken,       SystemClock::shared().now().adding(-60),
                                           "account-1",    "user@example.com", "org-1",
                                           "Org"};
    if (raced == nullptr)
        writeKeychainItem(credential.initial.encoded(), kKeychainService, credential.account, kKeychainAccessGroup);
    lastCredential_ = credential.connection;
    return credential;
}

std::vector<std::vector<std::string>> RefreshRaceFixture::race(const std::vector<Racer>& racers, int threads,
                                                               const std::string& name) {
    if (const auto part = racerPart()) {
        if (part->race == name && part->index < racers.size()) runRacer(racers[part->index], part->threads);
        return {};
    }
    int start[2];
    int ready[2];
    if (::pipe2(start, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::string(test->test_suite_name()) + "." + test->name();
    std::vector<pid_t> children;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < racers.size(); ++i) {
        files.push_back(env_.root() / (name + "-" + std::to_string(i)));
        const pid_t pid = startThisProgram(
            self, {},
            {std::string(kRacerVariable) + "=" + std::to_string(i) + " " + std::to_string(threads) + " " + name,
             std::string(kRacerFileVariable) + "=" + files.back().string(),
             std::string(kRaceRootVariable) + "=" + env_.root().string(),
             std::string(kRaceConnectionVariable) + "=" + lastCredential_.id.uuidString() + " " +
                 (lastCredential_.usesLegacyCredentials ? "1" : "0"),
             std::string(kRacePortVariable) + "=" + std::to_string(server_.port())},
            {start[0], ready[1]});
        EXPECT_GT(pid, 0) << "racer " << i << " did not start";
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(ready[1]);
    // Every racer that started says when it is ready (one that ended first closed its end).
    for (const pid_t pid : children) {
        if (pid > 0) {
            EXPECT_TRUE(readByte(ready[0], kProgramHangGuard)) << "a racer never came to the start";
        }
    }
    ::close(ready[0]);
    ::close(start[1]);  // releases every racer at once

    std::vector<std::vector<std::string>> lines;
    for (std::size_t i = 0; i < children.size(); ++i) {
        // A racer copy starts a whole program first: it has the program's hang guard.
        const bool finished = children[i] > 0 && exitedCleanly(children[i], kProgramHangGuard);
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
        // A racer copy goes straight to its own round.
        if (const auto part = racerPart(); part && part->race != "round-" + name) continue;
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
