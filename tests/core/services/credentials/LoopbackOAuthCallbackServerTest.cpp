/*
 * Drives the loopback callback server over real sockets and checks what it answers, what its wait
 * returns and how it shuts down. Small helpers open client sockets, send raw requests and read
 * until the server closes the connection; the fixture adds a fake clock, on which the wait's
 * time-out is counted. Many tests start the server, send a request and only then call
 * waitForCallback, which works because the outcome is stored until asked for. Tests of a pending
 * wait run it on a second thread, and most of them let the clock report a sleeper before they act.
 * Read deadlines and the polling helper run on real time instead.
 */
#include "core/services/credentials/LoopbackOAuthCallbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/platform/Text.h"
#include "core/platform/UrlLoader.h"
#include "core/services/credentials/LoopbackRequestReader.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "core/services/providers/claude/ClaudeOAuthClient.h"
#include "core/services/providers/codex/CodexOAuthClient.h"
#include "core/services/providers/grok/GrokOAuthClient.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using namespace std::chrono_literals;

// A connected client socket to 127.0.0.1:port (or [::1]:port); -1 when nobody listens there.
int connectTo(std::uint16_t port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds each recv to five seconds, so readAll ends with what it has when the server neither
    // answers nor closes.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // sockaddr_storage is large and aligned enough for either family; `length` must then be the
    // size of the family filled in.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        length = sizeof(address);
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(address);
    }
    // A refused socket is closed here, so -1 leaves the caller nothing to clean up. Any other
    // result is a descriptor that the caller must close.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether this machine has an IPv6 loopback address to listen on.
bool hasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The port stays zero, which lets bind pick a free one; a busy port therefore cannot be
    // mistaken for a missing IPv6 loopback.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// send may take only part of the bytes, so the loop goes on from the offset reached. An error just
// ends it, and the caller notices from the answer. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would end the whole test process. An empty string sends
// nothing.
void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// Waits (bounded) until `condition` holds; the server thread works on its own schedule.
bool eventually(const std::function<bool()>& condition) {
    // 6000 rounds of 10 ms give the condition at least 60 seconds of real time; the check after
    // the loop covers the last sleep.
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Collects bytes until the stream ends, so it relies on the server closing the connection after
// its answer. An error or a receive time-out ends it too and returns whatever has arrived by then.
std::string readAll(int fd) {
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    return answer;
}

// Sends `request` (then, when asked, ends the client's side) and returns the whole answer.
std::string roundTrip(std::uint16_t port, const std::string& request, bool endAfterSending = false) {
    const int fd = connectTo(port);
    // This text matches no expected status line, so a failed connection shows up readably in the
    // expectation that compares it.
    if (fd < 0) return "<no connection>";
    std::size_t sent = 0;
    // A failed send only stops the sending: the server may turn down an over-long request before
    // all of it is written, and its answer is still to be read.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Closes the write half only. The server sees the end of the input, while its answer can still
    // come back on the same socket.
    if (endAfterSending) ::shutdown(fd, SHUT_WR);
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

// The target goes into the request line as given, so callers must pass it already encoded and
// without spaces.
std::string get(std::uint16_t port, const std::string& target) {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// Without a line break, find gives npos and substr returns the whole text, which keeps "<no
// connection>" visible in a failure message.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Returns the text between the title tags, or an empty string when either is missing. The 7 is the
// length of "<title>": with the opening tag at 100 and the closing one at 124, 124 - 100 - 7 gives
// the 17 characters of "Account connected".
std::string titleOf(const std::string& answer) {
    const auto start = answer.find("<title>");
    const auto end = answer.find("</title>");
    if (start == std::string::npos || end == std::string::npos) return {};
    return answer.substr(start + 7, end - start - 7);
}

// Runs `body` and reports the kind of the OAuthError it throws; an exception of another type
// passes through to the test framework. When nothing is thrown, the recorded failure is what
// counts and the returned case is only a filler, so even a test expecting invalidCallback would
// not pass.
OAuthError::Case errorCaseOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const OAuthError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no OAuthError";
    return OAuthError::Case::invalidCallback;
}

// The clock is declared before the server that is given it, so it is built first and destroyed
// last. Port 0 lets the system choose a free port, which keeps tests from colliding; the actual
// number is read from port() after start().
class LoopbackOAuthCallbackServerTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    testing::FakeClock clock;
    LoopbackOAuthCallbackServer server{0, "/callback", clock};
};

TEST_F(LoopbackOAuthCallbackServerTest, CallbackIsAnsweredAndDelivered) {
    server.start();
    ASSERT_NE(server.port(), 0);

    const std::string answer = get(server.port(), "/callback?code=the-code&state=the-state");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(titleOf(answer), "Account connected");
    EXPECT_NE(answer.find("<p>You can return to Tallimo.</p>"), std::string::npos);

    // Nothing moves the fake clock in this test, so the limit of 300 cannot run out and only the
    // callback can end the wait.
    const OAuthCallback callback = server.waitForCallback(300);
    EXPECT_EQ(callback, (OAuthCallback{"the-code", "the-state", std::nullopt, std::nullopt}));
}

TEST_F(LoopbackOAuthCallbackServerTest, CallbackWithAnErrorIsAResultNotAFailure) {
    server.start();
    const std::string answer = get(server.port(), "/callback?error=access_denied&state=s");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(titleOf(answer), "Account was not connected");

    // The browser gets a 400 page, yet the wait returns normally with the `error` field set.
    // Turning that into a failed sign-in is left to the caller.
    const OAuthCallback callback = server.waitForCallback(300);
    EXPECT_EQ(callback.error, "access_denied");
    EXPECT_EQ(callback.state, "s");
}

TEST_F(LoopbackOAuthCallbackServerTest, CallbackWithoutQueryHasNoValues) {
    server.start();
    EXPECT_EQ(statusLine(get(server.port(), "/callback")), "HTTP/1.1 200 OK");
    // With no expected state configured, even a bare callback counts as delivered; it equals a
    // default-constructed value because no field was filled.
    EXPECT_EQ(server.waitForCallback(300), OAuthCallback{});
}

TEST_F(LoopbackOAuthCallbackServerTest, OtherRequestsGetTheirPagesAndLeaveTheWaitOpen) {
    server.start();
    struct Case {
        std::string request;
        bool endAfterSending;
        std::string status;
        std::string title;
    };
    // The rows cover a foreign path, a wrong method, a lower-case method (the method is matched by
    // exact case), a head cut off before its blank line, and a header whose value alone is 16
    // bytes over the limit. The first three are well-formed and get 404; the last two cannot be
    // read as a request and get 400.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"POST /callback?code=a&state=b HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"get /callback?code=a&state=b HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /callback?code=a&state=b HTTP/1.1\r\n", true, "HTTP/1.1 400 Bad Request", "Invalid request"},
        {"GET /callback?code=a HTTP/1.1\r\nX: " + std::string(LoopbackRequestReader::kMaxRequestBytes + 16, 'a') +
             "\r\n\r\n",
         false, "HTTP/1.1 400 Bad Request", "Invalid request"},
    };
    for (const Case& c : cases) {
        const std::string answer = roundTrip(server.port(), c.request, c.endAfterSending);
        // The message is cut to 40 characters because the last request is longer than the read
        // limit.
        EXPECT_EQ(statusLine(answer), c.status) << c.request.substr(0, 40);
        EXPECT_EQ(titleOf(answer), c.title) << c.request.substr(0, 40);
    }

    // A client that ends its side without a word gets the same page.
    EXPECT_EQ(titleOf(roundTrip(server.port(), "", true)), "Invalid request");

    // None of them ended the wait: the real callback is what it returns.
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=real&state=s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.waitForCallback(300).code, "real");
}

TEST_F(LoopbackOAuthCallbackServerTest, RequestOfExactlyTheLimitIsHandled) {
    server.start();
    const std::string line = "GET /callback?code=big&state=s HTTP/1.1\r\nX: ";
    const std::size_t limit = LoopbackRequestReader::kMaxRequestBytes;
    // The 4 leaves room for the closing line breaks. The fixed part is 44 bytes, so 44 + (limit -
    // 48) + 4 is exactly the limit, the largest size that must still be accepted.
    const std::string request = line + std::string(limit - line.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(request.size(), limit);
    EXPECT_EQ(statusLine(roundTrip(server.port(), request)), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.waitForCallback(300).code, "big");
}

TEST_F(LoopbackOAuthCallbackServerTest, FirstCallbackWinsAndLaterOnesStillGetPages) {
    server.start();
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=first&state=s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=second&state=s")), "HTTP/1.1 200 OK");
    // Reading the outcome does not use it up: the second call returns the same stored callback
    // without a new request.
    EXPECT_EQ(server.waitForCallback(300).code, "first");
    EXPECT_EQ(server.waitForCallback(300).code, "first");
}

TEST_F(LoopbackOAuthCallbackServerTest, WaitReturnsWhenTheCallbackArrivesLater) {
    server.start();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    // Once the clock has a sleeper, the wait is really pending. Without this step the request
    // could arrive first, and the test would only repeat the case of an outcome that is already
    // stored.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=late&state=s")), "HTTP/1.1 200 OK");
    ASSERT_EQ(wait.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(wait.get().code, "late");
}

TEST_F(LoopbackOAuthCallbackServerTest, WaitTimesOutAndTheListenerKeepsAnswering) {
    server.start();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    // The wait must be registered before the clock moves, or its limit could be counted from the
    // later time and the 299 and 1 below would no longer add up to it.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // At 299 of 300 the sleeper must still be there; the one further step reaches the limit and
    // releases it.
    clock.advance(299);
    EXPECT_EQ(clock.sleeperCount(), 1) << "the wait ended before its time-out";
    clock.advance(1);
    ASSERT_EQ(wait.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::callbackTimedOut);

    // The outcome stays the time-out, though a late browser still gets its page.
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=late&state=s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(errorCaseOf([&] { server.waitForCallback(300); }), OAuthError::Case::callbackTimedOut);
}

TEST_F(LoopbackOAuthCallbackServerTest, StoppingTheWaitCancelsTheServer) {
    server.start();
    const std::uint16_t port = server.port();
    std::stop_source stop;
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300, stop.get_token()); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The stop request alone, with no call to cancel, ends the wait and takes the listener down. A
    // time-out differs: it leaves the listener answering.
    stop.request_stop();
    ASSERT_EQ(wait.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::callbackCancelled);
    EXPECT_EQ(connectTo(port), -1) << "the listener should be gone";
}

TEST_F(LoopbackOAuthCallbackServerTest, CancelEndsAPendingWaitWithItsErrorAndFreesThePort) {
    server.start();
    const std::uint16_t port = server.port();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The pending wait throws the very error handed to cancel, so a caller can tell the waiting
    // side why the sign-in ended.
    server.cancel(OAuthError::authenticationSessionFailed());
    ASSERT_EQ(wait.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::authenticationSessionFailed);

    // A stored outcome is not replaced by a later cancel, and the server does not start again.
    server.cancel(OAuthError::callbackCancelled());
    EXPECT_EQ(errorCaseOf([&] { server.waitForCallback(300); }), OAuthError::Case::authenticationSessionFailed);
    // start() reports callbackCancelled although the stored outcome is
    // authenticationSessionFailed; a cancelled server refuses to start whatever its wait reports.
    EXPECT_EQ(errorCaseOf([&] { server.start(); }), OAuthError::Case::callbackCancelled);

    // Binding the same port number from a new server shows that cancel really released the
    // listening socket.
    LoopbackOAuthCallbackServer next(port, "/callback", clock);
    EXPECT_NO_THROW(next.start());
}

TEST_F(LoopbackOAuthCallbackServerTest, CancelKeepsADeliveredCallback) {
    server.start();
    get(server.port(), "/callback?code=kept&state=s");
    // The answer has been read in full by now, so the callback is the stored outcome and the
    // cancel must not overwrite it.
    server.cancel(OAuthError::callbackCancelled());
    EXPECT_EQ(server.waitForCallback(300).code, "kept");
}

TEST_F(LoopbackOAuthCallbackServerTest, StartingTwiceKeepsTheFirstListener) {
    server.start();
    const std::uint16_t port = server.port();
    // The fixture asked for port 0, so a fresh bind would normally get another number. An
    // unchanged port shows that the running listener was kept.
    server.start();
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(statusLine(get(port, "/callback?code=a&state=b")), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackOAuthCallbackServerTest, TakenPortFailsTheStartAndTheWait) {
    server.start();
    LoopbackOAuthCallbackServer second(server.port(), "/callback", clock);
    try {
        second.start();
        FAIL() << "a second listener on a busy port started";
    } catch (const OAuthError& error) {
        EXPECT_EQ(error.kind(), OAuthError::Case::callbackServerFailed);
        EXPECT_FALSE(error.text().empty());
    }
    // A failed start also stores its error. The wait therefore throws at once, though nobody
    // advances the clock to its limit.
    EXPECT_EQ(errorCaseOf([&] { second.waitForCallback(300); }), OAuthError::Case::callbackServerFailed);
    // The first one is untouched.
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=a&state=b")), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackOAuthCallbackServerTest, PortCanBeTakenAgainRightAfterASignIn) {
    std::uint16_t port = 0;
    {
        LoopbackOAuthCallbackServer first(0, "/callback", clock);
        first.start();
        port = first.port();
        // The server ends these connections first, so their sockets wait in TIME_WAIT on its side.
        get(port, "/callback?code=a&state=b");
        get(port, "/favicon.ico");
        first.waitForCallback(300);
        first.cancel(OAuthError::callbackCancelled());
    }
    // On Linux, binding a port that still has connections in TIME_WAIT fails unless the listening
    // socket allows address reuse, so this start depends on the server setting that.
    LoopbackOAuthCallbackServer second(port, "/callback", clock);
    EXPECT_NO_THROW(second.start());
    EXPECT_EQ(statusLine(get(port, "/callback?code=again&state=b")), "HTTP/1.1 200 OK");
    EXPECT_EQ(second.waitForCallback(300).code, "again");
}

TEST_F(LoopbackOAuthCallbackServerTest, ListensOn127001Only) {
    server.start();
    // Another address of the loopback network reaches a socket bound to every address, not ours.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// A browser sends every cookie it holds for the loopback host with the callback; a real HTTP client
// with 40 KiB of them still completes the sign-in.
TEST_F(LoopbackOAuthCallbackServerTest, RealClientWithLargeCookiesCompletesTheSignIn) {
    server.start();
    std::string cookies;
    // Each cookie is a little over 1000 bytes, so the loop stops after 41 of them, at 41,931 bytes
    // with the separators. The server's request limit has to lie above that plus the remaining
    // headers.
    for (int i = 0; cookies.size() < 40 * 1024; ++i) {
        if (!cookies.empty()) cookies += "; ";
        cookies += "devserver_session_" + std::to_string(i) + "=" + std::string(1000, 'x');
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/callback?code=c0de&state=st4te";
    request.headers = {{"Cookie", cookies}, {"User-Agent", "Mozilla/5.0"}};
    request.timeoutSeconds = 20;
    const HttpResponse response = makeCurlUrlLoader()->send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("<title>Account connected</title>"), std::string::npos);
    const OAuthCallback callback = server.waitForCallback(300);
    EXPECT_EQ(callback.code, "c0de");
    EXPECT_EQ(callback.state, "st4te");
}

TEST_F(LoopbackOAuthCallbackServerTest, LocalhostRedirectIsReachedOverIpv4AndIpv6) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    LoopbackOAuthCallbackServer::Options options;
    options.localhost = true;
    LoopbackOAuthCallbackServer dual(0, "/callback", options, clock);
    dual.start();
    // Both listeners share one port number, and the IPv4 address is listed first; the comparison
    // depends on that order.
    EXPECT_EQ(dual.listeningAddresses(), (std::vector<std::string>{"127.0.0.1", "::1"}));
    const auto loader = makeCurlUrlLoader();
    // /favicon.ico gets a 404 and does not end the wait, so each address can be tried before the
    // one real callback is sent.
    for (const std::string host : {"127.0.0.1", "[::1]"}) {
        HttpRequest request;
        request.url = "http://" + host + ":" + std::to_string(dual.port()) + "/favicon.ico";
        EXPECT_EQ(loader->send(request).status, 404) << host;
    }
    HttpRequest callback;
    callback.url = "http://[::1]:" + std::to_string(dual.port()) + "/callback?code=six&state=s";
    EXPECT_EQ(loader->send(callback).status, 200);
    EXPECT_EQ(dual.waitForCallback(300).code, "six");
    dual.cancel(OAuthError::callbackCancelled());
    // Cancel must close both listeners. port() still returns the old number afterwards, which the
    // connection attempt below relies on.
    EXPECT_TRUE(dual.listeningAddresses().empty());
    EXPECT_EQ(connectTo(dual.port(), true), -1);
}

TEST_F(LoopbackOAuthCallbackServerTest, LocalhostListenerStartsWhenOnlyOneAddressIsFree) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Another program holds [::1] at the port: 127.0.0.1 alone is enough, and the reverse.
    for (const bool ipv6Taken : {true, false}) {
        LoopbackOAuthCallbackServer::Options plain;
        LoopbackOAuthCallbackServer::Options localhost;
        localhost.localhost = true;
        // The probe finds a port that is free on both addresses and then gives it up, so the
        // blocker can take it on one of them. It accepted no connection, so nothing lingers in
        // TIME_WAIT to make the blocker's bind fail.
        LoopbackOAuthCallbackServer probe(0, "/callback", localhost, clock);
        probe.start();
        const std::uint16_t port = probe.port();
        probe.cancel(OAuthError::callbackCancelled());

        const int blocker = ::socket(ipv6Taken ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (ipv6Taken) {
            auto& address = reinterpret_cast<sockaddr_in6&>(storage);
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            length = sizeof(address);
        } else {
            auto& address = reinterpret_cast<sockaddr_in&>(storage);
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(address);
        }
        ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&storage), length), 0);
        ASSERT_EQ(::listen(blocker, 1), 0);

        // This hides the fixture's server, which is not started in this test.
        LoopbackOAuthCallbackServer server(port, "/callback", localhost, clock);
        ASSERT_NO_THROW(server.start()) << ipv6Taken;
        EXPECT_EQ(server.listeningAddresses(), std::vector<std::string>{ipv6Taken ? "127.0.0.1" : "::1"});
        const int fd = connectTo(port, !ipv6Taken);
        ASSERT_GE(fd, 0);
        sendAll(fd, "GET /callback?code=one&state=s HTTP/1.1\r\n\r\n");
        EXPECT_EQ(statusLine(readAll(fd)), "HTTP/1.1 200 OK");
        ::close(fd);
        EXPECT_EQ(server.waitForCallback(300).code, "one");

        // A 127.0.0.1-only listener still fails on its taken address.
        if (!ipv6Taken) {
            // `plain` leaves localhost off, so there is no second address to fall back on and the
            // taken one makes the start fail.
            LoopbackOAuthCallbackServer ipv4Only(port, "/callback", plain, clock);
            EXPECT_EQ(errorCaseOf([&] { ipv4Only.start(); }), OAuthError::Case::callbackServerFailed);
        }
        ::close(blocker);
    }
}

// Only the attempt's own redirect ends the sign-in: any page can send a request to the loopback port.
TEST_F(LoopbackOAuthCallbackServerTest, CallbacksWithAnotherStateGetTheFailurePageAndAreIgnored) {
    LoopbackOAuthCallbackServer::Options options;
    options.expectedState = "expected-state";
    LoopbackOAuthCallbackServer guarded(0, "/callback", options, clock);
    guarded.start();
    auto wait = std::async(std::launch::async, [&] { return guarded.waitForCallback(300); });
    struct Case {
        const char* target;
        const char* status;
        const char* title;
    };
    // The order matters: only the last row matches the expected state and ends the wait, and every
    // row before it must leave the wait open. The rejected rows have a different state, none at
    // all, or the right one in the wrong case; an error redirect needs the matching state just as
    // a code does.
    const Case cases[] = {
        {"/callback?code=evil&state=other", "HTTP/1.1 400 Bad Request", "Account was not connected"},
        {"/callback?code=evil", "HTTP/1.1 400 Bad Request", "Account was not connected"},
        {"/callback?code=evil&state=EXPECTED-STATE", "HTTP/1.1 400 Bad Request", "Account was not connected"},
        {"/callback?error=access_denied&state=x", "HTTP/1.1 400 Bad Request", "Account was not connected"},
        {"/callback?error=access_denied", "HTTP/1.1 400 Bad Request", "Account was not connected"},
        {"/callback?state=expected-state&code=evil&state=x", "HTTP/1.1 200 OK", "Account connected"},
    };
    for (const Case& c : cases) {
        const std::string answer = get(guarded.port(), c.target);
        EXPECT_EQ(statusLine(answer), c.status) << c.target;
        EXPECT_EQ(titleOf(answer), c.title) << c.target;
        if (std::string_view(c.status) != "HTTP/1.1 200 OK") {
            // Checked right after each answer with a zero wait, which asks whether the future is
            // ready without blocking. That needs std::launch::async above, since a deferred future
            // would report another status.
            EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout) << c.target << " ended the wait";
        }
    }
    // The first state item is the one that counts, as for every value; a mismatching error after
    // the match changes nothing.
    EXPECT_EQ(wait.get().code, "evil");
    // A matching callback that comes too late still gets the success page, but the stored outcome
    // stays the first one.
    EXPECT_EQ(titleOf(get(guarded.port(), "/callback?code=late&state=expected-state")), "Account connected");
    EXPECT_EQ(guarded.waitForCallback(300).code, "evil");
}

TEST_F(LoopbackOAuthCallbackServerTest, WrongStateCallbacksLeaveTheWaitToItsTimeOut) {
    LoopbackOAuthCallbackServer::Options options;
    options.expectedState = "expected-state";
    LoopbackOAuthCallbackServer guarded(0, "/callback", options, clock);
    guarded.start();
    auto wait = std::async(std::launch::async, [&] { return guarded.waitForCallback(300); });
    EXPECT_EQ(titleOf(get(guarded.port(), "/callback?code=x&state=nope")), "Account was not connected");
    // The wrong callback has been answered by now. A sleeper on the clock shows that the wait is
    // pending, so advancing by the full 300 is what ends it.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(300);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::callbackTimedOut);
}

// A connection that does not finish its request in time loses its slot; at the cap, further
// connections wait until one ends; neither ends the sign-in.
TEST_F(LoopbackOAuthCallbackServerTest, SlowAndSurplusConnectionsAreBounded) {
    struct Case {
        const char* name;
        std::string firstBytes;  // what each idle client sends before stalling
    };
    const Case cases[] = {
        {"silent", ""},
        {"request line only", "GET /callback?code=slow&state=s HTTP/1.1\r\n"},
        {"dribbling headers", "GET /callback?code=slow&state=s HTTP/1.1\r\nCookie: a=b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackOAuthCallbackServer::Options options;
        // This deadline runs on real time: the test never advances the fake clock, yet the stalled
        // clients are cut off.
        options.readDeadline = 300ms;
        options.maxConnections = 4;
        LoopbackOAuthCallbackServer bounded(0, "/callback", options, clock);
        bounded.start();

        // More idle clients than the cap: the server holds at most four at once, and each one is
        // answered "Invalid request" and closed once its deadline passes.
        std::vector<int> idle;
        for (int i = 0; i < 6; ++i) {
            const int fd = connectTo(bounded.port());
            // All six connects succeed although only four may be served, because the kernel
            // completes the handshake for connections that are still queued at the listener.
            ASSERT_GE(fd, 0);
            sendAll(fd, c.firstBytes);
            idle.push_back(fd);
        }
        // With six clients and a cap of four, four are held and two stay queued. The count stands
        // at four only until the deadlines pass, so the 10 ms polling has to catch it within that
        // window.
        ASSERT_TRUE(eventually([&] { return bounded.openConnections() == 4; }));
        // Each client hangs up once cut off, as a browser does.
        std::vector<std::future<std::string>> cutOff;
        for (const int fd : idle) {
            // Each client is drained on its own thread, so all six can hang up while the main
            // thread waits for the real callback's answer. The descriptor is captured by value,
            // and the thread owns it and closes it.
            cutOff.push_back(std::async(std::launch::async, [fd] {
                std::string answer = readAll(fd);
                ::close(fd);
                return answer;
            }));
        }
        // The real callback, queued behind them, is served once they have been cut off.
        const std::string answer = get(bounded.port(), "/callback?code=real&state=s");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        for (auto& page : cutOff) EXPECT_EQ(titleOf(page.get()), "Invalid request");
        EXPECT_EQ(bounded.waitForCallback(300).code, "real");
        // The count falls on the server's own schedule, possibly after the client has its answer,
        // so it is polled rather than read once. Reaching zero shows that no slot is lost between
        // connections.
        EXPECT_TRUE(eventually([&] { return bounded.openConnections() == 0; }));
    }
}

// The highest descriptor number this process has open.
int highestDescriptor() {
    int highest = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Entries are descriptor numbers, apart from "." and "..". The listing includes the
            // descriptor that opendir itself holds, so the result can be a number that is free
            // again on return; the fillers in the test below take up such gaps. If the directory
            // cannot be opened, the result is 0.
            if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return highest;
}

// Running out of descriptors is waited out: the listener goes on once some are free again.
TEST_F(LoopbackOAuthCallbackServerTest, RunningOutOfDescriptorsIsNotFatal) {
    server.start();
    // Client sockets are made first: once the limit is down, only the server's accepts fail.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // The limit is one more than the highest number allowed: with 12 as the highest open
    // descriptor it becomes 13, and 0 to 12 stay valid. Only the soft limit is lowered, so it can
    // be raised again afterwards.
    lowered.rlim_cur = static_cast<rlim_t>(highestDescriptor() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Fills the gaps below the limit, so that no descriptor is left to take.
    std::vector<int> fillers;
    // dup returns the lowest free number each time and fails once none is left below the limit. It
    // needs descriptor 0 to be open, or it would fail at once and fill nothing.
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

    // Checked only once the limit is back: failing expectations need descriptors of their own.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = 0;
    for (const int fd : clients) {
        // These connects succeed without the server's help: the kernel queues them at the
        // listener, and a descriptor is needed only when the server accepts them.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) ++connected;
    }
    sendAll(clients[0], "GET /callback?code=after&state=s HTTP/1.1\r\n\r\n");
    // The server cannot take the connections while the limit holds.
    pollfd answer{clients[0], POLLIN, 0};
    // Waits up to 300 ms of real time for an answer; a result of 0 means that none came. The value
    // is kept and compared after the limit is restored.
    const int answeredEarly = ::poll(&answer, 1, 300);
    const std::size_t openWhileOut = server.openConnections();

    // The limit comes back before the fillers are closed and before the results are checked, since
    // a failing expectation may itself have to open a file.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    for (const int fd : fillers) ::close(fd);
    EXPECT_EQ(connected, 3);
    EXPECT_EQ(answeredEarly, 0);
    EXPECT_EQ(openWhileOut, 0u);
    // No new connection is made after the limit is restored, so the server has to take up the
    // queued ones by itself.
    EXPECT_EQ(statusLine(readAll(clients[0])), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.waitForCallback(300).code, "after");
    for (const int fd : clients) ::close(fd);
}

TEST(LoopbackOAuthCallbackServerAnswerTest, AnswersAreCompleteHttpMessages) {
    testing::TestEnvironment environment;
    using Answer = LoopbackOAuthCallbackServer::Answer;
    for (const Answer answer : {Answer::connected, Answer::notConnected, Answer::notFound, Answer::invalidRequest}) {
        const std::string bytes = LoopbackOAuthCallbackServer::answerBytes(answer);
        const auto headEnd = bytes.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        const std::string head = bytes.substr(0, headEnd);
        const std::string body = bytes.substr(headEnd + 4);
        // The length must match the body byte for byte, or a client would cut the page short or
        // wait for more. `head` stops before the blank line, which is why the expected text ends
        // without a line break.
        EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close"),
                  std::string::npos);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check.
        EXPECT_EQ(body.rfind("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
        EXPECT_TRUE(body.ends_with("</p></main></body></html>"));
    }
}

TEST(LoopbackOAuthCallbackServerAnswerTest, PageLanguageFollowsTheLocale) {
    testing::TestEnvironment environment;
    setCurrentLocaleForTesting("de_DE");
    // Only the language part of the locale reaches the page: "de_DE" gives "de".
    const std::string bytes = LoopbackOAuthCallbackServer::answerBytes(LoopbackOAuthCallbackServer::Answer::connected);
    EXPECT_NE(bytes.find("<html lang=\"de\">"), std::string::npos);
}

TEST(LoopbackOAuthCallbackServerAnswerTest, FixedEndpointsOfTheServices) {
    // Ports and paths are written out here while the redirect address comes from each service's
    // client, so a change on one side alone fails the test.
    struct Case {
        UsageProvider provider;
        std::uint16_t port;
        std::string_view path;
        std::string redirectURI;  // what the service's client sends as its redirect address
    };
    for (const Case& c :
         {Case{UsageProvider::codex, 1455, "/auth/callback", CodexOAuthClient::kRedirectURI},
          Case{UsageProvider::claude, 54545, "/callback", ClaudeOAuthClient::kRedirectURI},
          Case{UsageProvider::grok, 54546, "/callback", GrokOAuthClient::kRedirectURI},
          Case{UsageProvider::antigravity, 51121, "/oauth-callback", AntigravityTokenClient::redirectURL()}}) {
        const auto endpoint = LoopbackOAuthCallbackServer::endpoint(c.provider);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->callbackPath, c.path);
        // The listener is where the redirect address points, on both addresses for "localhost".
        EXPECT_EQ(std::string("http://") + (endpoint->localhost ? "localhost" : "127.0.0.1") + ":" +
                      std::to_string(endpoint->port) + std::string(endpoint->callbackPath),
                  c.redirectURI);
        // Codex and Claude redirect to "localhost", which a browser may resolve to [::1].
        EXPECT_EQ(endpoint->localhost, c.provider == UsageProvider::codex || c.provider == UsageProvider::claude);
    }
    // A service without a loopback endpoint gives an empty result rather than a default port, so
    // callers have to check before building a server from it.
    EXPECT_FALSE(LoopbackOAuthCallbackServer::endpoint(UsageProvider::kimi));
}

}  // namespace
}  // namespace tallimo
