/*
 * Runs the libcurl-backed URL loader against real sockets on the loopback interface and checks
 * both sides of the exchange: what the caller gets back or has thrown at it, and what arrived at
 * the server. A typical test gives LocalServer a handler that scripts the answers, turns the
 * server's address into a request with requestTo, sends it, and then reads received() or
 * connections(). The server does its work on one background thread, so the recorded requests and
 * the stop flag are shared under a mutex. Tests that expect a failure mostly go through sendError,
 * which turns the thrown UrlError into a value to inspect.
 */
#include "core/platform/UrlLoader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/HangGuard.h"
#include "tests/support/LoopbackHttpServer.h"

namespace tallimo {
namespace {

using Code = UrlError::Code;

// A small HTTP/1.1 server on 127.0.0.1 that answers each connection once and closes it. It is
// written here rather than taken from a library so a test can stall, cut or mis-frame an answer.
class LocalServer {
public:
    struct Received {
        std::string method;
        std::string target;
        HttpHeaders headers;
        std::string body;
        // Borrows the lookup of HttpResponse, so names match without regard to case and the first
        // of several equal names wins, just as in the code under test.
        std::optional<std::string> header(const std::string& name) const {
            HttpResponse lookup;
            lookup.headers = headers;
            return lookup.header(name);
        }
    };
    struct Answer {
        int status = 200;
        HttpHeaders headers;
        std::string body;
        bool stall = false;          // never answer; released when the server stops
        bool withoutLength = false;  // body ends when the connection closes
    };
    using Handler = std::function<Answer(const Received&)>;

    static Answer ok(std::string body = {}) {
        Answer answer;
        answer.body = std::move(body);
        return answer;
    }
    // The body stays empty, so the client receives "Content-Length: 0" and has nothing to read
    // before it follows the Location.
    static Answer redirect(int status, std::string location) {
        Answer answer;
        answer.status = status;
        answer.headers = {{"Location", std::move(location)}};
        return answer;
    }
    static Answer stalled() {
        Answer answer;
        answer.stall = true;
        return answer;
    }

    // The thread starts last because serve() polls both descriptors at once. listenOnLoopback
    // fills in port_, which url() reads, so addresses are usable as soon as construction ends.
    explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
        listenFd_ = testing::listenOnLoopback(port_);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }

    // Shutdown has to reach the thread wherever it waits: the notification frees a stalled answer,
    // and the eventfd ends a poll in serve() or readMore(). The descriptors are closed after the
    // join, since the thread could otherwise poll a number that is already closed or reused.
    ~LocalServer() {
        {
            // Setting the flag under the mutex keeps the wake-up from being lost: a stalled
            // handle() cannot test the flag, find it false and fall asleep after the notification
            // has passed.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        // An eventfd takes an eight-byte counter. Nobody reads it back, so the descriptor stays
        // readable and every later poll sees the stop as well, for example the one in serve()
        // after readMore() has already given up.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        ::close(listenFd_);
        ::close(wakeFd_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Counts accepted connections, even those that never deliver a complete request. A zero here
    // therefore says more than an empty received(): the client did not get as far as an accepted
    // connection.
    int connections() const { return connections_; }
    // Returns a copy taken under the lock, because the server thread may be appending at the same
    // moment. Callers that pick one element from the temporary must copy it, not keep a reference.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Handles one connection at a time, so a stalled answer holds up later connections until the
    // server is destroyed. Clients that connect meanwhile wait in the listen queue.
    void serve() {
        while (true) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Tested before the accept, so a stop wins even when a new connection is ready in the
            // same poll.
            if (fds[1].revents != 0) return;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            ++connections_;
            // The descriptor is closed here whichever way handle() returns. For an answer without
            // a length, this close is what marks the end of the body.
            handle(connection);
            ::close(connection);
        }
    }

    // Reads more bytes into `data`; false when the peer closed or the server stops.
    bool readMore(int connection, std::string& data) {
        // Waiting on the eventfd too lets the destructor finish while a client keeps its
        // connection open and sends nothing. Once poll reports the connection, recv has data, an
        // end of stream or an error to return and does not block.
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return false;
        char buffer[16384];
        const auto count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    static void sendAll(int connection, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // A client may hang up in the middle of an answer, as when a body passes its limit.
            // MSG_NOSIGNAL turns that into an error return; without it, SIGPIPE would end the
            // whole test process. A send may also take just part of the data, hence the loop.
            const auto count = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) return;  // the client gave up
            sent += static_cast<std::size_t>(count);
        }
    }

    // Reads the head up to the blank line, then the body, records the request and only then asks
    // the handler for an answer. A connection that ends early is dropped without being recorded.
    void handle(int connection) {
        std::string data;
        while (data.find("\r\n\r\n") == std::string::npos) {
            if (!readMore(connection, data)) return;
            // readMore() returned true, so there is at least one byte to look at. A TLS hello
            // starts with byte 0x16 and need not contain a blank line; without this check both
            // sides would wait for each other. Such a connection counts in connections() but not
            // in received().
            if (data[0] < 'A' || data[0] > 'Z') {  // not HTTP (a TLS hello, say)
                sendAll(connection, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        const auto headEnd = data.find("\r\n\r\n");
        Received request;
        std::size_t lineStart = 0;
        std::size_t contentLength = 0;
        // headEnd is where the blank-line sequence starts, which is also the end of the last
        // header line. After that line lineStart becomes headEnd + 2 and the loop ends, so body
        // bytes are never parsed as headers.
        while (lineStart < headEnd) {
            const auto lineEnd = data.find("\r\n", lineStart);
            const std::string line = data.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            // An empty method marks the request line. For "GET /n0 HTTP/1.1" the first space is at
            // 3 and the last at 7, so the target is the 7 - 3 - 1 = 3 characters "/n0".
            if (request.method.empty()) {
                const auto space = line.find(' ');
                request.method = line.substr(0, space);
                request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
                continue;
            }
            // Splits at the first colon, so values may contain colons themselves. A header with
            // nothing but spaces after the colon is kept with an empty value, which lets a test
            // tell "sent empty" from "not sent".
            const auto colon = line.find(':');
            const auto valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers.emplace_back(line.substr(0, colon),
                                         valueStart == std::string::npos ? "" : line.substr(valueStart));
            // Compared as libcurl spells it. Without this header the length stays 0 and no further
            // body bytes are awaited.
            if (request.headers.back().first == "Content-Length")
                contentLength = std::stoul(request.headers.back().second);
        }
        // The reads for the head may already have picked up some or all of the body. Those bytes
        // are taken over first, and the loop reads just what is still needed to reach the
        // announced length.
        request.body = data.substr(headEnd + 4);
        while (request.body.size() < contentLength) {
            if (!readMore(connection, request.body)) return;
        }
        {
            // Recorded before the handler runs, so a client that has its answer is sure to find
            // its request in received(), and a test can see a stalled request arrive although it
            // is never answered.
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }

        // Runs on the server thread and outside the lock. Whatever a handler captures by reference
        // must outlive the server, which is why the tests declare such values first.
        const Answer answer = handler_(request);
        if (answer.stall) {
            // The wait gives up the mutex while it sleeps, so received() still works during a
            // stall. When released, the connection closes without a byte having been sent.
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return stopping_; });
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        // With the length left out, the client cannot know the body size in advance and has to
        // read until the connection closes.
        if (!answer.withoutLength) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        sendAll(connection, head + answer.body);
    }

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    // Atomic because the server thread increments it while tests read it without taking the mutex.
    std::atomic<int> connections_ = 0;
    // Guards stopping_ and received_. It is mutable so that the const received() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::vector<Received> received_;
    std::thread thread_;
};

HttpRequest requestTo(std::string url, std::string method = "GET") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeoutSeconds = testing::kHangGuardSeconds;  // a stand-in that answers never comes near it
    return request;
}

// Sends and returns the UrlError thrown (fails the test when there is none).
UrlError sendError(const HttpRequest& request, std::stop_token stop = {}) {
    // Only UrlError is turned into a return value. An exception that is not one, such as a
    // cancellation of another type, leaves this function and fails the test by itself.
    try {
        makeCurlUrlLoader()->send(request, stop);
    } catch (const UrlError& error) {
        return error;
    }
    ADD_FAILURE() << "no UrlError was thrown";
    // ADD_FAILURE does not end the function, so something must be returned. The unknown code makes
    // the caller's comparison with a specific code fail too.
    return UrlError(Code::unknown);
}

// The position of `name` among `headers`, or -1.
int positionOf(const HttpHeaders& headers, const std::string& name) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].first == name) return static_cast<int>(i);
    }
    return -1;
}

TEST(UrlLoaderTest, RoundTripsStatusHeadersAndBody) {
    // The bytes 0x01 and 0xff in the body show that it is carried as raw data, not as text. The
    // two Set-Cookie lines must come back as two entries, not merged or overwritten.
    LocalServer server([](const LocalServer::Received&) {
        return LocalServer::Answer{
            .status = 201,
            .headers = {{"X-First", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Empty", ""}},
            .body = "{\"ok\":true}\n\x01\xff"};
    });
    HttpRequest request = requestTo(server.url("/v1/usage?account=7"));
    // The names are deliberately out of alphabetical order, so the position checks below would
    // notice sorting. libcurl takes a custom header with nothing after its colon as a request to
    // remove it, which makes X-Blank a case of its own.
    request.headers = {{"X-Zeta", "z"}, {"Authorization", "Bearer abc"}, {"X-Alpha", "a"}, {"X-Blank", ""}};

    const HttpResponse response = makeCurlUrlLoader()->send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_TRUE(response.isSuccess());
    EXPECT_EQ(response.body, "{\"ok\":true}\n\x01\xff");
    EXPECT_EQ(response.url, request.url);
    EXPECT_EQ(response.header("x-first"), "1");
    EXPECT_EQ(response.header("SET-COOKIE"), "a=1");
    EXPECT_EQ(response.header("X-Empty"), "");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
    EXPECT_EQ(std::count_if(response.headers.begin(), response.headers.end(),
                            [](const auto& h) { return h.first == "Set-Cookie"; }),
              2);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/v1/usage?account=7");
    const auto& sent = received[0].headers;
    EXPECT_LT(positionOf(sent, "X-Zeta"), positionOf(sent, "Authorization"));
    EXPECT_LT(positionOf(sent, "Authorization"), positionOf(sent, "X-Alpha"));
    EXPECT_LT(positionOf(sent, "X-Alpha"), positionOf(sent, "X-Blank"));
    EXPECT_EQ(received[0].header("X-Blank"), "") << "an empty value is sent, not dropped";
    EXPECT_EQ(received[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(received[0].header("User-Agent"), std::nullopt) << "no User-Agent unless the caller sets one";
    EXPECT_EQ(received[0].header("Cookie"), std::nullopt);
}

TEST(UrlLoaderTest, SendsBodiesWithTheCallersHeadersOnly) {
    // Echoes the method and body size, so the expected text shows what arrived: the form body
    // below is 24 + 1 + 15 = 40 bytes, hence "POST:40".
    LocalServer server([](const LocalServer::Received& request) {
        return LocalServer::ok(request.method + ":" + std::to_string(request.body.size()));
    });
    struct Case {
        std::string method;
        std::string body;
        HttpHeaders headers;
        std::string answer;
    };
    const std::string large(2 * 1024 * 1024, 'b');  // large enough that libcurl would ask for 100-continue
    const std::vector<Case> cases = {
        {"POST",
         "grant_type=refresh_token&refresh_token=r",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "POST:40"},
        {"POST", "{\"a\":1}", {{"Content-Type", "application/json"}, {"User-Agent", "Tallimo/1.0"}}, "POST:7"},
        {"POST", "", {}, "POST:0"},
        {"POST", large, {{"Content-Type", "application/octet-stream"}}, "POST:" + std::to_string(large.size())},
        {"PUT", "x", {}, "PUT:1"},
        {"DELETE", "", {}, "DELETE:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()));
        HttpRequest request = requestTo(server.url("/echo"), c.method);
        request.body = c.body;
        request.headers = c.headers;
        EXPECT_EQ(makeCurlUrlLoader()->send(request).body, c.answer);
        const auto received = server.received().back();
        EXPECT_EQ(received.body, c.body);
        EXPECT_EQ(received.header("Expect"), std::nullopt);
        // Also holds when the case sets no such header, since both sides are then nullopt. This
        // catches the form content type that libcurl adds to a POST on its own.
        EXPECT_EQ(received.header("Content-Type"), request.header("Content-Type"));
        EXPECT_EQ(received.header("User-Agent"), request.header("User-Agent"));
    }
}

TEST(UrlLoaderTest, TimesOutWhenTheServerStalls) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::stalled(); });
    HttpRequest request = requestTo(server.url("/slow?token=secret"));
    // Replaces the long guard value from requestTo, so here the time-out itself is what ends the
    // request.
    request.timeoutSeconds = 0.3;
    const UrlError error = sendError(request);
    EXPECT_EQ(error.code(), Code::timedOut);
    EXPECT_EQ(error.message(), "The request timed out.");
    // The detail may describe the failure but must not repeat the query string, which can carry a
    // token.
    EXPECT_EQ(error.detail().find("secret"), std::string::npos) << error.detail();
}

TEST(UrlLoaderTest, CancellationEndsAStalledRequestPromptly) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::stalled(); });
    std::stop_source stop;
    // The future is declared after the server and the stop source, so it is destroyed before them.
    // A future from std::async waits for its task on destruction, so the lambda's references stay
    // valid even if an assertion leaves the test early.
    auto result = std::async(std::launch::async,
                             [&] { makeCurlUrlLoader()->send(requestTo(server.url("/stall")), stop.get_token()); });
    // Until the request has reached the server (or ended first, which the get below reports).
    const auto guard = std::chrono::steady_clock::now() + testing::kHangGuard;
    // wait_for does two jobs: it is the 5 ms pause between looks at the server, and it ends the
    // loop at once if the request finishes early. Stopping before the request has arrived would
    // test the case of the next test instead.
    while (server.received().empty() && std::chrono::steady_clock::now() < guard &&
           result.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
    }
    EXPECT_FALSE(server.received().empty()) << "hang guard: the request never reached the server";
    stop.request_stop();
    // The server never answers: the stop ends the request, not its time-out.
    ASSERT_EQ(result.wait_for(testing::kHangGuard), std::future_status::ready) << "the stop did not end the request";
    EXPECT_THROW(result.get(), CancelledError);
}

TEST(UrlLoaderTest, AStopRequestedBeforehandSendsNothing) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::ok(); });
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(makeCurlUrlLoader()->send(requestTo(server.url("/")), stop.get_token()), CancelledError);
    // Checks connections rather than received requests, so even a connection opened without
    // sending anything would show.
    EXPECT_EQ(server.connections(), 0);
}

TEST(UrlLoaderTest, EnforcesTheBodyLimitWhileReceiving) {
    const std::string body(200000, 'x');
    struct Case {
        std::string name;
        bool withoutLength;
        std::size_t limit;
        bool fits;
    };
    // An announced length can be judged from the headers, while an unannounced one shows its size
    // only as bytes arrive, so both ways are tried. The limit is inclusive: 200000 bytes with a
    // limit of 200000 must pass.
    const std::vector<Case> cases = {
        {"announced length over the limit", false, 1000, false},
        {"unannounced length over the limit", true, 1000, false},
        {"exactly the limit", true, body.size(), true},
        {"announced, exactly the limit", false, body.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server([&](const LocalServer::Received&) {
            auto answer = LocalServer::ok(body);
            answer.withoutLength = c.withoutLength;
            return answer;
        });
        HttpRequest request = requestTo(server.url("/big"));
        request.maxBodyBytes = c.limit;
        if (c.fits) {
            EXPECT_EQ(makeCurlUrlLoader()->send(request).body.size(), body.size());
        } else {
            EXPECT_EQ(sendError(request).code(), Code::bodyTooLarge);
        }
    }
}

TEST(UrlLoaderTest, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
    LocalServer target([](const LocalServer::Received&) { return LocalServer::ok("landed"); });
    const std::string elsewhere = target.url("/landing?x=1");
    LocalServer origin([&](const LocalServer::Received& request) {
        if (request.target == "/away") return LocalServer::redirect(302, elsewhere);
        // A relative Location, resolved against the current address: "next" seen from /near
        // becomes /next, as the final URL below confirms.
        if (request.target == "/near") return LocalServer::redirect(301, "next");
        return LocalServer::ok("near");
    });
    // X-Client is the control value: it must survive the change of origin, which shows that
    // credentials are removed selectively and not the whole header list.
    HttpHeaders credentials = {{"Authorization", "Bearer abc"},
                               {"Cookie", "session=1"},
                               {"Proxy-Authorization", "Basic x"},
                               {"X-Client", "tallimo"}};

    HttpRequest away = requestTo(origin.url("/away"));
    away.headers = credentials;
    const HttpResponse landed = makeCurlUrlLoader()->send(away);
    EXPECT_EQ(landed.body, "landed");
    EXPECT_EQ(landed.url, elsewhere);
    const auto atTarget = target.received().at(0);
    EXPECT_EQ(atTarget.header("Authorization"), std::nullopt);
    EXPECT_EQ(atTarget.header("Cookie"), std::nullopt);
    EXPECT_EQ(atTarget.header("Proxy-Authorization"), std::nullopt);
    EXPECT_EQ(atTarget.header("X-Client"), "tallimo");

    HttpRequest near = requestTo(origin.url("/near"));
    near.headers = credentials;
    const HttpResponse stayed = makeCurlUrlLoader()->send(near);
    EXPECT_EQ(stayed.body, "near");
    EXPECT_EQ(stayed.url, origin.url("/next"));
    const auto atOrigin = origin.received().back();
    EXPECT_EQ(atOrigin.target, "/next");
    EXPECT_EQ(atOrigin.header("Authorization"), "Bearer abc");
    EXPECT_EQ(atOrigin.header("Cookie"), "session=1");
}

TEST(UrlLoaderTest, RedirectStatusDecidesMethodAndBody) {
    struct Case {
        int status;
        std::string method;
        std::string expectedMethod;
        bool keepsBody;
    };
    // A 301 or 302 turns POST into GET but leaves PUT alone, a 303 turns both into GET, and 307
    // and 308 keep method and body. Where the body is dropped, its Content-Type must go as well.
    const std::vector<Case> cases = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {302, "PUT", "PUT", true},   {307, "POST", "POST", true},
        {308, "POST", "POST", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        LocalServer server([&](const LocalServer::Received& request) {
            if (request.target == "/start") return LocalServer::redirect(c.status, "/end");
            return LocalServer::ok("done");
        });
        HttpRequest request = requestTo(server.url("/start"), c.method);
        request.body = "payload";
        request.headers = {{"Content-Type", "text/plain"}};
        EXPECT_EQ(makeCurlUrlLoader()->send(request).body, "done");
        // Entry 0 is the request to /start and entry 1 the redirected one. If the redirect was not
        // followed, at() throws and the test fails instead of reading past the end.
        const auto last = server.received().at(1);
        EXPECT_EQ(last.method, c.expectedMethod);
        EXPECT_EQ(last.body, c.keepsBody ? "payload" : "");
        EXPECT_EQ(last.header("Content-Type").has_value(), c.keepsBody);
    }
}

TEST(UrlLoaderTest, RedirectsAreReturnedAsIsWhenNotFollowed) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::redirect(302, "/elsewhere"); });
    HttpRequest request = requestTo(server.url("/start"));
    request.followRedirects = false;
    // With following switched off, a redirect is an ordinary response and not an error. The
    // Location comes back exactly as sent, not resolved to a full address.
    const HttpResponse response = makeCurlUrlLoader()->send(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), "/elsewhere");
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(UrlLoaderTest, RefusesRedirectsOutsideThePolicy) {
    struct Case {
        std::string location;
        // How many requests the server must have seen. One means the target was refused right
        // after /start; eleven is the first request plus ten followed redirects, with the next
        // redirect refused.
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"http://example.com/steal", 1},
        {"http://10.0.0.1/steal", 1},
        {"ftp://127.0.0.1/file", 1},
        {"file:///etc/passwd", 1},
        {"/again", 11},  // a loop ends after ten redirects
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        LocalServer server([&](const LocalServer::Received&) { return LocalServer::redirect(302, c.location); });
        const UrlError error = sendError(requestTo(server.url("/start")));
        EXPECT_EQ(error.code(), Code::redirectRefused);
        EXPECT_FALSE(error.message().empty());
        EXPECT_EQ(server.received().size(), c.requests);
    }
}

int portOf(const LocalServer& server) {
    return std::stoi(server.url("").substr(std::string("http://127.0.0.1:").size()));
}

// A remote host may not send us to this machine, whatever form the address takes: the name's, or the
// one a name resolves to. The test server on 127.0.0.1 is made to look remote; the redirect targets
// resolve back to it, so a request that got through would show up there.
TEST(UrlLoaderTest, RemoteHostMayNotRedirectToThisMachine) {
    // Proxies from the environment would make the connection instead of us.
    for (const char* name : {"all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy"}) ::unsetenv(name);
    // The client names the redirect target in its own X-Location header, so one server and one
    // loader can serve every case below.
    LocalServer server([](const LocalServer::Received& received) {
        if (received.target == "/start") {
            return LocalServer::redirect(302, received.header("X-Location").value_or(""));
        }
        return LocalServer::ok("reached");
    });
    const std::string port = std::to_string(portOf(server));
    // The resolve entries have libcurl's form name:port:address and apply to that port only, so
    // they are built from the port the server actually got. No real name lookup is needed for
    // these names.
    const auto loader = makeCurlUrlLoaderForTesting({
        .remoteHosts = {"127.0.0.1"},
        .resolve = {"resolves-to-loopback.test:" + port + ":127.0.0.1", "resolves-to-zero.test:" + port + ":0.0.0.0",
                    "resolves-to-mapped.test:" + port + ":[::ffff:127.0.0.1]",
                    "resolves-to-six.test:" + port + ":[::1]"},
    });
    const std::vector<std::string> targets = {
        "https://0.0.0.0:" + port + "/x",
        "https://0.0.0.0.:" + port + "/x",
        "https://[::ffff:127.0.0.1]:" + port + "/x",
        "https://[::ffff:7f00:1]:" + port + "/x",
        "https://[::]:" + port + "/x",
        "https://[::1]:" + port + "/x",
        "https://127.1:" + port + "/x",
        "https://sub.localhost:" + port + "/x",
        "http://localhost:" + port + "/x",
        "https://resolves-to-loopback.test:" + port + "/x",
        "https://resolves-to-zero.test:" + port + "/x",
        "https://resolves-to-mapped.test:" + port + "/x",
        "https://resolves-to-six.test:" + port + "/x",
    };
    std::size_t requests = 0;
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        HttpRequest request = requestTo(server.url("/start"));
        request.headers = {{"X-Location", target}};
        try {
            loader->send(request);
            ADD_FAILURE() << "the redirect was followed";
        } catch (const UrlError& error) {
            // For the https targets this code is the telling check. A connection that got through
            // would end as a failed TLS handshake with a different code, and the server does not
            // record a TLS hello as a request.
            EXPECT_EQ(error.code(), Code::redirectRefused) << error.detail();
        }
        EXPECT_EQ(server.received().size(), ++requests);  // only the remote host's own answer
    }

    // From a local origin the same resolved name is connected to: only the TLS handshake with the
    // plain test server fails, so the address rule above is what refused.
    HttpRequest local = requestTo("http://localhost:" + port + "/start");
    local.headers = {{"X-Location", "https://resolves-to-loopback.test:" + port + "/x"}};
    try {
        loader->send(local);
        ADD_FAILURE() << "a TLS handshake with a plain server succeeded";
    } catch (const UrlError& error) {
        EXPECT_NE(error.code(), Code::redirectRefused) << error.detail();
    }
}

TEST(UrlLoaderTest, RefusesAddressesOutsideThePolicyWithoutConnecting) {
    struct Case {
        std::string url;
        Code code;
    };
    // badURL is for text that cannot be read as an address, unsupportedURL for one that can be
    // read but is not allowed. "127.0.0.1.example.com" is a name that merely begins like a
    // loopback address, so comparing prefixes would wrongly let it through.
    const std::vector<Case> cases = {
        {"http://example.com/usage?key=secret", Code::unsupportedURL},
        {"http://10.1.2.3/", Code::unsupportedURL},
        {"http://127.0.0.1.example.com/", Code::unsupportedURL},
        {"ftp://127.0.0.1/", Code::unsupportedURL},
        {"file:///etc/passwd", Code::unsupportedURL},
        {"gopher://127.0.0.1/", Code::unsupportedURL},
        {"not a url", Code::badURL},
        {"", Code::badURL},
        {"https://exa mple.com/", Code::badURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlError error = sendError(requestTo(c.url));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.detail().find("secret"), std::string::npos) << error.detail();
    }
}

TEST(UrlLoaderTest, LoopbackAddressesAreAllowedOverPlainHttp) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::ok("here"); });
    for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
        SCOPED_TRACE(host);
        const std::string url = "http://" + host + ":" + std::to_string(portOf(server)) + "/";
        EXPECT_EQ(makeCurlUrlLoader()->send(requestTo(url)).body, "here");
    }
    // Other loopback forms pass the address rule too; nothing listens there, so the connection fails.
    int freePort = 0;
    {
        // The probe lives just long enough to learn a port number. Its destructor closes the
        // listening socket at the end of the block, which leaves the port without a listener.
        LocalServer probe([](const LocalServer::Received&) { return LocalServer::ok(); });
        freePort = portOf(probe);
    }
    for (const std::string host : {"127.0.0.2", "127.255.255.254", "[::1]"}) {
        SCOPED_TRACE(host);
        const Code code = sendError(requestTo("http://" + host + ":" + std::to_string(freePort) + "/")).code();
        // Either code shows that the address was accepted and a connection tried; a refusal by the
        // address rule would have been unsupportedURL.
        EXPECT_TRUE(code == Code::cannotConnectToHost || code == Code::notConnectedToInternet)
            << static_cast<int>(code);
    }
}

TEST(UrlLoaderTest, RefusesUnsafeHeadersBeforeSending) {
    LocalServer server([](const LocalServer::Received&) { return LocalServer::ok(); });
    // A line break inside a name or value would end the header early and let the rest be read as
    // another header. The NUL case gives its length explicitly because a string built from the
    // bare literal would stop at "a".
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"CR LF in a value", {"Authorization", "Bearer a\r\nX-Injected: 1"}},
        {"LF in a value", {"X-Token", "a\nb"}},
        {"CR in a value", {"X-Token", "a\rb"}},
        {"NUL in a value", {"X-Token", std::string("a\0b", 3)}},
        {"LF in a name", {"X-A\nX-B", "v"}},
        {"colon in a name", {"X-A: b", "v"}},
        {"empty name", {"", "v"}},
    };
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        HttpRequest request = requestTo(server.url("/"));
        // The bad header comes second, after a valid one, so a check that looked at the first
        // header alone would fail here.
        request.headers = {{"Accept", "application/json"}, header};
        const UrlError error = sendError(request);
        EXPECT_EQ(error.code(), Code::invalidHeader);
        EXPECT_EQ(error.detail().find("Bearer"), std::string::npos) << error.detail();
    }
    // The method is written into the request line, so line breaks there could smuggle in a request
    // line of their own. It is refused with the same code as a bad header.
    HttpRequest badMethod = requestTo(server.url("/"), "GET /other HTTP/1.1\r\n");
    EXPECT_EQ(sendError(badMethod).code(), Code::invalidHeader);
    // One check at the end covers all the cases above: none of them led to an accepted connection.
    EXPECT_EQ(server.connections(), 0);
}

TEST(UrlLoaderTest, MapsTransportFailures) {
    // A port that was free a moment ago refuses connections.
    int freePort = 0;
    {
        LocalServer probe([](const LocalServer::Received&) { return LocalServer::ok(); });
        freePort = portOf(probe);
    }
    const UrlError refused = sendError(requestTo("http://127.0.0.1:" + std::to_string(freePort) + "/p?token=secret"));
    EXPECT_EQ(refused.code(), Code::cannotConnectToHost);
    EXPECT_EQ(refused.message(), "Could not connect to the server.");
    EXPECT_EQ(refused.detail().find("secret"), std::string::npos) << refused.detail();

    // TLS is always verified: a server that does not speak it is a failed secure connection.
    LocalServer plain([](const LocalServer::Received&) { return LocalServer::ok(); });
    const std::string httpsUrl = "https" + plain.url("/").substr(4);
    EXPECT_EQ(sendError(requestTo(httpsUrl)).code(), Code::secureConnectionFailed);
}

TEST(UrlLoaderTest, ConcurrentRequestsDoNotInterfere) {
    LocalServer server([](const LocalServer::Received& request) { return LocalServer::ok(request.target); });
    // One loader is shared by all eight threads, which is the point of the test. Each answer
    // echoes its own target, so a mix-up between requests would show as a wrong path.
    const auto loader = makeCurlUrlLoader();
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the tasks run. The loader and
        // server are captured by reference and outlive the futures, which are declared last and
        // wait for their tasks when destroyed.
        results.push_back(std::async(
            std::launch::async, [&, i] { return loader->send(requestTo(server.url("/n" + std::to_string(i)))).body; }));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), "/n" + std::to_string(i));
}

TEST(HttpHeadersTest, LookupIsCaseInsensitiveAndTakesTheFirst) {
    HttpRequest request;
    request.headers = {{"Content-Type", "a"}, {"content-type", "b"}, {"X-Other", "c"}};
    // "Content" and the empty name must find nothing, which rules out matching by prefix. Request
    // and response are run through the same table so that their lookups cannot drift apart.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Content-Type", "a"}, {"CONTENT-TYPE", "a"}, {"x-other", "c"}, {"Content", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(request.header(name), value);
        HttpResponse response;
        response.headers = request.headers;
        EXPECT_EQ(response.header(name), value);
    }
}

TEST(UrlErrorTest, EveryCodeHasAUserFacingSentence) {
    // Walks the numeric values from 0 up to unknown, so it relies on the codes being contiguous
    // and on unknown staying last. A code added after unknown would not be checked.
    for (int raw = 0; raw <= static_cast<int>(Code::unknown); ++raw) {
        const UrlError error(static_cast<Code>(raw), "detail");
        SCOPED_TRACE(raw);
        EXPECT_FALSE(error.message().empty());
        EXPECT_EQ(error.message().back(), '.');
        // The technical detail stays out of the sentence shown to users; it is available through
        // detail() instead.
        EXPECT_EQ(error.message().find("detail"), std::string::npos);
    }
}

}  // namespace
}  // namespace tallimo
