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
#include "tests/corvaneMac/credentials/refresh/FileKeychain.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// The token endpoint, served on 127.0.0.1 by the test process (a few lines of sockets: the test
// programs do not link cpp-httplib's shared library). Each refresh token is accepted once; the answer
// is delayed so a second caller that did not wait for the lock would be caught sending the spent token.
class RotatingTokenServer {
public:
    RotatingTokenServer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~RotatingTokenServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }

    void reset(const std::string& round) {
        const std::lock_guard lock(mutex_);
        round_ = round;
        generation_ = 0;
        validRefreshToken_ = refreshToken(0);
        refreshes_ = 0;
        refusals_ = 0;
    }
    std::string refreshToken(int generation) const { return "refresh-" + round_ + "-" + std::to_string(generation); }
    std::string accessToken(int generation) const { return "access-" + round_ + "-" + std::to_string(generation); }
    int refreshes() const {
        const std::lock_guard lock(mutex_);
        return refreshes_;
    }
    int refusals() const {
        const std::lock_guard lock(mutex_);
        return refusals_;
    }

private:
    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd fd{listenFd_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const std::string reply = answer(readRequest(connection));
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    // The body of one request (head up to the blank line, then Content-Length bytes).
    static std::string readRequest(int connection) {
        std::string data;
        char buffer[4096];
        std::size_t bodyStart = std::string::npos;
        std::size_t bodyLength = 0;
        for (;;) {
            if (bodyStart == std::string::npos) {
                bodyStart = data.find("\r\n\r\n");
                if (bodyStart != std::string::npos) {
                    bodyStart += 4;
                    std::string head = data.substr(0, bodyStart);
                    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const auto at = head.find("\r\ncontent-length:");
                    if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + 17));
                }
            }
            if (bodyStart != std::string::npos && data.size() >= bodyStart + bodyLength) break;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return bodyStart == std::string::npos ? std::string() : data.substr(bodyStart, bodyLength);
    }

    std::string answer(const std::string& body) {
        std::string presented;
        try {
            presented = parseJson(body).value("refresh_token", "");
        } catch (const std::exception&) {
        }
        Json reply;
        {
            const std::lock_guard lock(mutex_);
            if (presented.empty() || presented != validRefreshToken_) {
                ++refusals_;
                return response(400, R"({"error":"invalid_grant","error_description":"Refresh token reused"})");
            }
            ++refreshes_;
            ++generation_;
            validRefreshToken_ = refreshToken(generation_);  // the presented token is spent from now on
            reply = Json{{"access_token", accessToken(generation_)},
                         {"refresh_token", validRefreshToken_},
                         {"expires_in", 28800},
                         {"token_type", "Bearer"}};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return response(200, compactJson(reply));
    }

    static std::string response(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string round_;
    int generation_ = 0;
    std::string validRefreshToken_;
    int refreshes_ = 0;
    int refusals_ = 0;
    std::jthread thread_;
};

// Sends every request to the local token server instead of the service's host (same path), through
// the real libcurl loader.
class LoopbackForwarder final : public UrlLoader {
public:
    explicit LoopbackForwarder(int port) : port_(port), inner_(makeCurlUrlLoader()) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        HttpRequest forwarded = request;
        const auto scheme = request.url.find("://");
        const auto path = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        forwarded.url = "http://127.0.0.1:" + std::to_string(port_) +
                        (path == std::string::npos ? std::string("/") : request.url.substr(path));
        return inner_->send(forwarded, std::move(stop));
    }

private:
    int port_;
    std::shared_ptr<UrlLoader> inner_;
};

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

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits for `pid` up to `seconds`; kills it after that. True when it exited with status 0.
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
