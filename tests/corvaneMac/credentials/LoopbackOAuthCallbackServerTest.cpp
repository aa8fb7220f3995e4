/*
 * Runs the callback server on real loopback sockets, while the limit on its wait is measured by a
 * fake clock. Small client helpers send raw HTTP requests and read the whole answer, so both the
 * page a browser would get and the result of waitForCallback can be checked. The server keeps a
 * single outcome, a callback or an error, and the tests pin down which event sets it and that
 * later ones do not replace it. The order is start, then port, then requests, because the port is
 * chosen when the server starts.
 */
#include "corvaneMac/credentials/LoopbackOAuthCallbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using namespace std::chrono_literals;

// A connected client socket to 127.0.0.1:port; -1 when nobody listens there.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Limits each read to 5 seconds, so a server that never answers makes a test fail instead of
    // hang.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address must be in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection (0) or a read fails or times out (-1). It does not
// look at Content-Length, so it relies on the server closing after its answer.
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
    if (fd < 0) return "<no connection>";
    // send may take just part of a long request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the test program.
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Closes the sending direction only: the server sees the end of the request, and its answer
    // can still be read.
    if (endAfterSending) ::shutdown(fd, SHUT_WR);
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

std::string get(std::uint16_t port, const std::string& target) {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// Without a line break find gives npos and the whole text is returned, so "<no connection>" shows
// up in the failure message.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string titleOf(const std::string& answer) {
    const auto start = answer.find("<title>");
    const auto end = answer.find("</title>");
    if (start == std::string::npos || end == std::string::npos) return {};
    // 7 is the length of "<title>". For "<title>Not found</title>" start is 0 and end is 16, which
    // leaves 16 - 0 - 7 = 9 characters.
    return answer.substr(start + 7, end - start - 7);
}

// Turns an expected OAuthError into a comparable value. Exceptions of another type pass through to
// GoogleTest.
OAuthError::Case errorCaseOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const OAuthError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no OAuthError";
    // Just satisfies the return type: the failure is already recorded, so the test fails whatever
    // case it expected.
    return OAuthError::Case::invalidCallback;
}

class LoopbackOAuthCallbackServerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the server goes before the clock it was given.
    // Port 0 lets the system pick a free port, which keeps tests from colliding.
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

    // The callback came in before anyone waited, so it must have been stored. The 300 seconds are
    // fake time, which these tests move by hand.
    const OAuthCallback callback = server.waitForCallback(300);
    EXPECT_EQ(callback, (OAuthCallback{"the-code", "the-state", std::nullopt, std::nullopt}));
}

TEST_F(LoopbackOAuthCallbackServerTest, CallbackWithAnErrorIsAResultNotAFailure) {
    server.start();
    const std::string answer = get(server.port(), "/callback?error=access_denied&state=s");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(titleOf(answer), "Account was not connected");

    // The browser got a 400 page, yet the wait returns normally and the caller finds the reason in
    // the error field.
    const OAuthCallback callback = server.waitForCallback(300);
    EXPECT_EQ(callback.error, "access_denied");
    EXPECT_EQ(callback.state, "s");
}

TEST_F(LoopbackOAuthCallbackServerTest, CallbackWithoutQueryHasNoValues) {
    server.start();
    EXPECT_EQ(statusLine(get(server.port(), "/callback")), "HTTP/1.1 200 OK");
    // The path alone counts as a callback: it ends the wait, with all values empty.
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
    // The first three have the wrong path, the wrong method and a method in lower case, since the
    // comparison is exact. The fourth ends before the blank line that closes the headers. The last
    // has a header of 16400 characters, which is over the 16384 byte limit for a request.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"POST /callback?code=a&state=b HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"get /callback?code=a&state=b HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /callback?code=a&state=b HTTP/1.1\r\n", true, "HTTP/1.1 400 Bad Request", "Invalid request"},
        {"GET /callback?code=a HTTP/1.1\r\nX: " + std::string(16400, 'a') + "\r\n\r\n", false,
         "HTTP/1.1 400 Bad Request", "Invalid request"},
    };
    for (const Case& c : cases) {
        const std::string answer = roundTrip(server.port(), c.request, c.endAfterSending);
        // Shows just the start of the request, because one of them is more than 16 KB long.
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
    // The start of the request has 44 characters and the closing blank line takes 4, so the
    // padding is 16384 - 44 - 4 = 16336 characters and the total lands exactly on the limit.
    const std::string request = line + std::string(16384 - line.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(request.size(), 16384u);
    EXPECT_EQ(statusLine(roundTrip(server.port(), request)), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.waitForCallback(300).code, "big");
}

TEST_F(LoopbackOAuthCallbackServerTest, FirstCallbackWinsAndLaterOnesStillGetPages) {
    server.start();
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=first&state=s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=second&state=s")), "HTTP/1.1 200 OK");
    EXPECT_EQ(server.waitForCallback(300).code, "first");
    // Waiting does not use up the outcome: a second wait gives the same callback.
    EXPECT_EQ(server.waitForCallback(300).code, "first");
}

TEST_F(LoopbackOAuthCallbackServerTest, WaitReturnsWhenTheCallbackArrivesLater) {
    server.start();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    // Makes sure the other thread is already asleep on the fake clock. Without this the request
    // could arrive before the wait begins, and the test would cover the stored case instead.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=late&state=s")), "HTTP/1.1 200 OK");
    // Real time, as a guard against a wait that never wakes.
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get().code, "late");
}

TEST_F(LoopbackOAuthCallbackServerTest, WaitTimesOutAndTheListenerKeepsAnswering) {
    server.start();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Checks both sides of the limit: after 299 seconds the wait must still be pending, and one
    // more second makes 300 and ends it.
    clock.advance(299);
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
    clock.advance(1);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    // The exception thrown in the other thread is kept in the future and thrown again by get.
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::callbackTimedOut);

    // The outcome stays the time-out, though a late browser still gets its page.
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=late&state=s")), "HTTP/1.1 200 OK");
    // The clock is not moved again, so this wait can only end because the time-out was stored.
    EXPECT_EQ(errorCaseOf([&] { server.waitForCallback(300); }), OAuthError::Case::callbackTimedOut);
}

TEST_F(LoopbackOAuthCallbackServerTest, StoppingTheWaitCancelsTheServer) {
    server.start();
    // Noted while the server is listening, to check afterwards that nobody answers on it.
    const std::uint16_t port = server.port();
    std::stop_source stop;
    // The stop token ends the wait from outside, without the clock moving. It also shuts the
    // listener down, as the failed connection below shows.
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300, stop.get_token()); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    stop.request_stop();
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::callbackCancelled);
    EXPECT_EQ(connectTo(port), -1) << "the listener should be gone";
}

TEST_F(LoopbackOAuthCallbackServerTest, CancelEndsAPendingWaitWithItsErrorAndFreesThePort) {
    server.start();
    const std::uint16_t port = server.port();
    auto wait = std::async(std::launch::async, [&] { return server.waitForCallback(300); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The error passed to cancel is the one the pending wait throws.
    server.cancel(OAuthError::authenticationSessionFailed());
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(errorCaseOf([&] { wait.get(); }), OAuthError::Case::authenticationSessionFailed);

    // A stored outcome is not replaced by a later cancel, and the server does not start again.
    server.cancel(OAuthError::callbackCancelled());
    EXPECT_EQ(errorCaseOf([&] { server.waitForCallback(300); }), OAuthError::Case::authenticationSessionFailed);
    // Starting after a cancel throws callbackCancelled, although the stored outcome is
    // authenticationSessionFailed.
    EXPECT_EQ(errorCaseOf([&] { server.start(); }), OAuthError::Case::callbackCancelled);

    // A second server on the same number can only start if the first has released the port.
    LoopbackOAuthCallbackServer next(port, "/callback", clock);
    EXPECT_NO_THROW(next.start());
}

TEST_F(LoopbackOAuthCallbackServerTest, CancelKeepsADeliveredCallback) {
    server.start();
    get(server.port(), "/callback?code=kept&state=s");
    // The callback was already stored, so this cancel does not turn it into an error.
    server.cancel(OAuthError::callbackCancelled());
    EXPECT_EQ(server.waitForCallback(300).code, "kept");
}

TEST_F(LoopbackOAuthCallbackServerTest, StartingTwiceKeepsTheFirstListener) {
    server.start();
    const std::uint16_t port = server.port();
    // A second start must not bind again: with port 0 that would normally give another number.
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
    // The failed start is stored as the outcome, so a wait reports it at once instead of running
    // into its time limit.
    EXPECT_EQ(errorCaseOf([&] { second.waitForCallback(300); }), OAuthError::Case::callbackServerFailed);
    // The first one is untouched.
    EXPECT_EQ(statusLine(get(server.port(), "/callback?code=a&state=b")), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackOAuthCallbackServerTest, PortCanBeTakenAgainRightAfterASignIn) {
    std::uint16_t port = 0;
    {
        // The inner scope destroys the first server before the second one takes its port.
        LoopbackOAuthCallbackServer first(0, "/callback", clock);
        first.start();
        port = first.port();
        // The server ends these connections first, so their sockets wait in TIME_WAIT on its side.
        get(port, "/callback?code=a&state=b");
        get(port, "/favicon.ico");
        first.waitForCallback(300);
        first.cancel(OAuthError::callbackCancelled());
    }
    // Uses the number from before, not 0. On Linux a port with connections in TIME_WAIT can be
    // bound again only if the socket allows address reuse.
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

TEST(LoopbackOAuthCallbackServerAnswerTest, AnswersAreCompleteHttpMessages) {
    testing::TestEnvironment environment;
    using Answer = LoopbackOAuthCallbackServer::Answer;
    for (const Answer answer : {Answer::connected, Answer::notConnected, Answer::notFound, Answer::invalidRequest}) {
        const std::string bytes = LoopbackOAuthCallbackServer::answerBytes(answer);
        const auto headEnd = bytes.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        const std::string head = bytes.substr(0, headEnd);
        // Skips the 4 bytes of the blank line, so the body's size can be compared with the
        // announced Content-Length. A wrong length would make a browser cut the page off or wait
        // for more.
        const std::string body = bytes.substr(headEnd + 4);
        EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close"),
                  std::string::npos);
        // rfind with position 0 can match only at the start, so this checks how the body begins.
        EXPECT_EQ(body.rfind("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
        EXPECT_TRUE(body.ends_with("</p></main></body></html>"));
    }
}

TEST(LoopbackOAuthCallbackServerAnswerTest, PageLanguageFollowsTheLocale) {
    testing::TestEnvironment environment;
    setCurrentLocaleForTesting("de_DE");
    const std::string bytes = LoopbackOAuthCallbackServer::answerBytes(LoopbackOAuthCallbackServer::Answer::connected);
    // Of "de_DE" only the language part goes into the page.
    EXPECT_NE(bytes.find("<html lang=\"de\">"), std::string::npos);
}

TEST(LoopbackOAuthCallbackServerAnswerTest, FixedEndpointsOfTheServices) {
    struct Case {
        UsageProvider provider;
        std::uint16_t port;
        std::string_view path;
    };
    // Here the numbers and paths are fixed for each provider, unlike the free ports used above, so
    // a change to one of them must show up as a failure.
    for (const Case c : {Case{UsageProvider::codex, 1455, "/auth/callback"}, Case{UsageProvider::claude, 54545, "/callback"},
                         Case{UsageProvider::grok, 54546, "/callback"},
                         Case{UsageProvider::antigravity, 51121, "/oauth-callback"}}) {
        const auto endpoint = LoopbackOAuthCallbackServer::endpoint(c.provider);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->callbackPath, c.path);
    }
    // A provider without a fixed endpoint gives an empty result, which callers have to check
    // before using the port.
    EXPECT_FALSE(LoopbackOAuthCallbackServer::endpoint(UsageProvider::kimi));
}

}  // namespace
}  // namespace tallimo
