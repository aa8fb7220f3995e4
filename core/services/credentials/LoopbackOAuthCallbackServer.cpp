/*
 * Runs a small HTTP server on the loopback addresses that waits for one OAuth redirect and hands
 * it to the thread that asked for it. start() binds the sockets and launches run(), a poll loop
 * that takes each connection through reading, answering and draining. The result, a callback or an
 * error, goes through complete(), which keeps the first one and wakes waitForCallback(). cancel()
 * and the destructor interrupt the loop through an eventfd. The listening sockets, port, flags and
 * outcome are shared under mutex_, while the connections belong to the server thread alone.
 */
#include "core/services/credentials/LoopbackOAuthCallbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/credentials/LoopbackRequestReader.h"

namespace tallimo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// After the answer, the rest of what the browser sent is read and dropped for a moment before the
// socket closes: closing with unread bytes would reset the connection and could lose the page.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Bounds the draining of a peer that keeps sending: linger() closes the connection once the total
// goes past this.
constexpr std::size_t kMaxLingerBytes = 65536;
// An accept that failed for want of descriptors or memory is tried again after this pause; the
// connections being served free both in the meantime.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

bool isTemporaryAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Rounds up so that poll() does not return just before the deadline and spin: 0.4 ms left gives 1,
// not 0. A deadline already past gives 0, since a negative timeout would make poll() wait forever,
// and the upper limit of 86,400,000 fits an int.
int millisecondsUntil(SteadyClock::time_point deadline, SteadyClock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

std::string systemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

// The language of the page: the language part of the user's locale, "en" when it has none usable.
std::string pageLanguage() {
    const std::string locale = currentLocale();
    // "de_DE.UTF-8" gives "de"; a locale without any of these separators is taken whole, so "C" is
    // too short and becomes "en".
    const std::string language = locale.substr(0, locale.find_first_of("_-.@"));
    if (language.size() < 2 || language.size() > 8) return "en";
    // Only ASCII letters pass, because the result is placed unescaped in the page's lang
    // attribute.
    for (const char c : language) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "en";
    }
    return language;
}

struct Connection {
    // Phases only move forward. A failed receive goes from reading straight to closed, without an
    // answer.
    enum class Phase { reading, sending, lingering, closed };

    int fd = -1;
    Phase phase = Phase::reading;
    LoopbackRequestReader reader;
    std::string outgoing;
    // How much of outgoing the socket has taken so far; a partial send resumes from here.
    std::size_t sent = 0;
    std::optional<OAuthCallback> callback;  // delivered once its page has been sent
    SteadyClock::time_point deadline{};     // of the current phase
    std::size_t discarded = 0;

    // May be called repeatedly, since fd becomes -1 after the first time. There is no destructor
    // to do this, so a connection must be closed before it is dropped; run() also recognises
    // finished connections by the negative fd.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        phase = Phase::closed;
    }
};

}  // namespace

// The last value of each endpoint says whether to listen on [::1] as well as on 127.0.0.1.
// Providers not listed have no loopback endpoint.
std::optional<LoopbackCallbackEndpoint> LoopbackOAuthCallbackServer::endpoint(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::codex:
            return LoopbackCallbackEndpoint{1455, "/auth/callback", true};
        case UsageProvider::claude:
            return LoopbackCallbackEndpoint{54545, "/callback", true};
        case UsageProvider::grok:
            return LoopbackCallbackEndpoint{54546, "/callback", false};
        case UsageProvider::antigravity:
            return LoopbackCallbackEndpoint{51121, "/oauth-callback", false};
        default:
            return std::nullopt;
    }
}

LoopbackOAuthCallbackServer::Options LoopbackOAuthCallbackServer::optionsFor(const LoopbackCallbackEndpoint& endpoint,
                                                                             const OAuthAttempt& attempt) {
    Options options;
    options.localhost = endpoint.localhost;
    // Makes the server turn away redirects that carry another state. With no expected state set,
    // handleRequest() accepts whichever state arrives.
    options.expectedState = attempt.state;
    return options;
}

LoopbackOAuthCallbackServer::LoopbackOAuthCallbackServer(std::uint16_t port, std::string callbackPath, Clock& clock)
    : LoopbackOAuthCallbackServer(port, std::move(callbackPath), Options{}, clock) {}

LoopbackOAuthCallbackServer::LoopbackOAuthCallbackServer(std::uint16_t port, std::string callbackPath, Options options,
                                                         Clock& clock)
    : callbackPath_(std::move(callbackPath)), options_(std::move(options)), clock_(clock), port_(port) {}

LoopbackOAuthCallbackServer::~LoopbackOAuthCallbackServer() {
    // The stop request alone would not end a poll() that has no timeout, so the thread is woken
    // too. It must be joined before wakeFd_ is closed, because the loop polls that descriptor
    // until it ends.
    if (thread_.joinable()) {
        thread_.request_stop();
        wake();
        thread_.join();
    }
    for (const int fd : listenFds_) ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Locked because start() replaces the requested port with the one actually bound, which differs
// when 0 was asked for.
std::uint16_t LoopbackOAuthCallbackServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::vector<std::string> LoopbackOAuthCallbackServer::listeningAddresses() const {
    std::lock_guard lock(mutex_);
    return listenAddresses_;
}

// Refreshed at the start of each round of run(), so it can lag behind connections accepted or
// closed within the round.
std::size_t LoopbackOAuthCallbackServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return openConnections_;
}

namespace {

// A listening socket on `family`'s loopback address at `port`; the port it got, or the error.
struct Bound {
    int fd = -1;
    std::uint16_t port = 0;
    int error = 0;
};

Bound listenOnLoopback(int family, std::uint16_t port) {
    Bound bound;
    // Non-blocking, so that run() can accept until the queue is empty without stalling the
    // connections it serves.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        bound.error = errno;
        return bound;
    }
    // Without address reuse a second sign-in within a minute fails while the first one's
    // connections sit in TIME_WAIT. It still refuses a port that another socket listens on.
    const int on = 1;
    // Large enough for either address family and zeroed, so fields not set below are 0.
    // getsockname() later overwrites it with the address really bound.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        // [::1] only: an IPv4-mapped listener would collide with our own 127.0.0.1 one.
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        length = sizeof(address);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(address);
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        // Taken before close(), which may overwrite errno. The chain above stops at its first
        // failing call, so this is that call's error.
        bound.error = errno;
        ::close(fd);
        return bound;
    }
    bound.fd = fd;
    // Read back from the socket rather than copied from the argument: for port 0 this is the port
    // the system picked.
    bound.port = family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    return bound;
}

}  // namespace

// Does nothing while already listening and throws once cancelled, as cancelled_ is never cleared.
// One bound address is enough to succeed.
void LoopbackOAuthCallbackServer::start() {
    // Carried out of the locked block, because complete() takes mutex_ itself.
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) throw OAuthError::callbackCancelled();
        if (listening_) return;

        if (wakeFd_ < 0) {
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd_ < 0) throw OAuthError::callbackServerFailed(systemReason(errno));
        }
        // IPv4 first: for port 0 its pick becomes the port of the IPv6 listener as well.
        const Bound ipv4 = listenOnLoopback(AF_INET, port_);
        if (ipv4.fd >= 0) {
            port_ = ipv4.port;
            listenFds_.push_back(ipv4.fd);
            listenAddresses_.push_back("127.0.0.1");
        }
        if (options_.localhost) {
            // A machine without IPv6 loopback, or with the port taken on [::1] only, still signs in
            // through 127.0.0.1, and the reverse.
            const Bound ipv6 = listenOnLoopback(AF_INET6, port_);
            if (ipv6.fd >= 0) {
                port_ = ipv6.port;
                listenFds_.push_back(ipv6.fd);
                listenAddresses_.push_back("::1");
            }
        }
        if (listenFds_.empty()) {
            // Reports the IPv4 error even when the IPv6 attempt failed as well.
            failure = std::make_exception_ptr(OAuthError::callbackServerFailed(systemReason(ipv4.error)));
        } else {
            listening_ = true;
            // Started with mutex_ held, so the loop's first look at the sockets waits until this
            // function has finished setting up.
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
            return;
        }
    }
    // A listener that cannot take its port has failed: a wait learns it at once.
    complete(failure);
    std::rethrow_exception(failure);
}

// Sleeps on the injected clock until the outcome arrives, the caller stops or the time runs out,
// then reports whatever outcome was recorded first. The outcome is kept, so a later wait gets the
// same answer.
OAuthCallback LoopbackOAuthCallbackServer::waitForCallback(double timeoutSeconds, std::stop_token stop) {
    const auto deliver = [](const Outcome& outcome) -> OAuthCallback {
        if (const auto* callback = std::get_if<OAuthCallback>(&outcome)) return *callback;
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    };
    {
        std::lock_guard lock(mutex_);
        // The redirect may arrive between start() and this call, in which case there is nothing to
        // wait for.
        if (outcome_) return deliver(*outcome_);
    }

    // sleepFor() takes a single token, so this source merges the outcome signal and the caller's
    // stop request.
    std::stop_source waitStop;
    bool timedOut = false;
    {
        // If the outcome lands after the check above but before this line, the signal is already
        // set and the callback runs right here, so the wake-up is not lost.
        std::stop_callback onOutcome(outcomeSignal_.get_token(), [&waitStop] { waitStop.request_stop(); });
        std::stop_callback onCaller(stop, [&waitStop] { waitStop.request_stop(); });
        try {
            clock_.sleepFor(timeoutSeconds, waitStop.get_token());
            timedOut = true;
        } catch (const CancelledError&) {
        }
    }
    // A redirect recorded just before the timeout still wins, because complete() ignores a second
    // outcome. The timeout itself leaves the listening sockets open; closing them takes cancel()
    // or the destructor.
    if (timedOut) {
        complete(std::make_exception_ptr(OAuthError::callbackTimedOut()));
    } else if (stop.stop_requested()) {
        cancel(OAuthError::callbackCancelled());
    }

    std::lock_guard lock(mutex_);
    if (outcome_) return deliver(*outcome_);
    throw OAuthError::callbackCancelled();
}

// Frees the port before recording the error: on return the listening sockets are closed and
// start() will refuse to run. Connections already accepted are still served by the loop until it
// is stopped.
void LoopbackOAuthCallbackServer::cancel(std::exception_ptr error) {
    {
        // A unique_lock because the wait below has to release mutex_ while the server thread takes
        // it to close the sockets.
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        listening_ = false;
        if (!listenFds_.empty()) {
            if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
                // The server thread owns the sockets while it runs; it closes them and says so.
                wake();
                // run() also empties the list and notifies when it ends for other reasons, so this
                // wait does not depend on the loop seeing cancelled_.
                listenerClosed_.wait(lock, [this] { return listenFds_.empty(); });
            } else {
                // Reached when no server thread exists, or when called on that thread, where
                // waiting would mean waiting for itself.
                for (const int fd : listenFds_) ::close(fd);
                listenFds_.clear();
                listenAddresses_.clear();
            }
        }
    }
    complete(std::move(error));
}

void LoopbackOAuthCallbackServer::complete(Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_) return;  // the first outcome wins
        outcome_ = std::move(outcome);
    }
    // Signalled after the outcome is stored, as the woken waiter reads it at once. request_stop()
    // runs the registered callbacks on this thread, so it is called with mutex_ released.
    outcomeSignal_.request_stop();
}

void LoopbackOAuthCallbackServer::wake() {
    if (wakeFd_ < 0) return;
    // An eventfd adds this 8-byte value to its counter and stays readable until it is read. A wake
    // sent before the loop reaches poll() is therefore kept, and several merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
}

// Each round copies the listening sockets under the lock, polls without it, accepts new
// connections, then advances the existing ones. After a cancel the loop keeps going without
// listeners until a stop is requested.
void LoopbackOAuthCallbackServer::run(std::stop_token stop) {
    std::vector<Connection> connections;
    SteadyClock::time_point acceptPausedUntil{};

    // Only queues the answer and starts its time limit; the caller follows with trySend() to begin
    // writing.
    const auto respond = [](Connection& connection, Answer answer) {
        connection.outgoing = answerBytes(answer);
        connection.sent = 0;
        connection.phase = Connection::Phase::sending;
        connection.deadline = SteadyClock::now() + kLingerTime;
    };
    const auto handleRequest = [&](Connection& connection) {
        auto callback = parseLoopbackCallbackRequest(connection.reader.buffer(), callbackPath_);
        if (!callback) {
            respond(connection, Answer::notFound);
            return;
        }
        if (options_.expectedState && callback->state != options_.expectedState) {
            // Not this attempt's redirect (another page, or a forgery): it may not end the sign-in.
            respond(connection, Answer::notConnected);
            return;
        }
        // A redirect that carries an error gets the failure page but is still kept as the
        // callback, so it ends the wait like a successful one.
        respond(connection, callback->error ? Answer::notConnected : Answer::connected);
        connection.callback = std::move(callback);
    };
    // Shutting down the write side tells the browser the page is complete while reading stays
    // possible. The outcome is delivered only now, because the woken owner may destroy the server
    // and so cut off a page still being sent.
    const auto finishSending = [&](Connection& connection) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.phase = Connection::Phase::lingering;
        connection.deadline = SteadyClock::now() + kLingerTime;
        // A failed send is ignored: the redirect arrived, so the sign-in goes on.
        if (connection.callback) complete(*std::move(connection.callback));
        connection.callback.reset();
    };
    const auto trySend = [&](Connection& connection) {
        while (connection.sent < connection.outgoing.size()) {
            // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE
            // that would end the process. If 2000 of 3000 bytes are taken, the next call continues
            // at offset 2000.
            const ssize_t n = ::send(connection.fd, connection.outgoing.data() + connection.sent,
                                     connection.outgoing.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                connection.sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;  // poll says when it can go on
            } else {
                break;
            }
        }
        finishSending(connection);
    };
    const auto readRequest = [&](Connection& connection) {
        char chunk[LoopbackRequestReader::kReadChunkBytes];
        // One chunk per round is enough: poll() reports the socket again while data remains, and
        // the other connections get their turn in between.
        const ssize_t n = ::recv(connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        LoopbackRequestReader::Status status;
        if (n > 0) {
            status = connection.reader.append({chunk, static_cast<std::size_t>(n)});
        } else if (n == 0) {
            status = connection.reader.peerClosed();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        } else {
            connection.close();  // a failed connection gets no answer
            return;
        }
        // With any other status the request is still incomplete, and the connection stays in the
        // reading phase under its original deadline.
        if (status == LoopbackRequestReader::Status::invalid) {
            respond(connection, Answer::invalidRequest);
            trySend(connection);
        } else if (status == LoopbackRequestReader::Status::complete) {
            handleRequest(connection);
            trySend(connection);
        }
    };
    const auto linger = [&](Connection& connection) {
        char chunk[LoopbackRequestReader::kReadChunkBytes];
        for (;;) {
            const ssize_t n = ::recv(connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                connection.discarded += static_cast<std::size_t>(n);
                if (connection.discarded > kMaxLingerBytes) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            break;  // the peer closed, or the connection failed
        }
        connection.close();
    };
    // Closes the listening socket at `index`; the server fails once none is left.
    const auto failListener = [&](std::size_t index, int error) {
        bool noneLeft = false;
        {
            std::lock_guard lock(mutex_);
            ::close(listenFds_[index]);
            listenFds_.erase(listenFds_.begin() + static_cast<std::ptrdiff_t>(index));
            listenAddresses_.erase(listenAddresses_.begin() + static_cast<std::ptrdiff_t>(index));
            noneLeft = listenFds_.empty();
            if (noneLeft) listening_ = false;
        }
        if (!noneLeft) return;
        listenerClosed_.notify_all();
        complete(std::make_exception_ptr(OAuthError::callbackServerFailed(systemReason(error))));
    };

    std::vector<pollfd> fds;
    std::vector<int> listenFds;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            // The closing half of cancel(): done here, between polls, so no descriptor is closed
            // while poll() is using it.
            if (cancelled_ && !listenFds_.empty()) {
                for (const int fd : listenFds_) ::close(fd);
                listenFds_.clear();
                listenAddresses_.clear();
            }
            // A copy, so that poll() can block without holding mutex_. Its order matches
            // listenFds_, which failListener() relies on for its index.
            listenFds = listenFds_;
            openConnections_ = connections.size();
        }
        if (listenFds.empty()) listenerClosed_.notify_all();

        const auto now = SteadyClock::now();
        // At the cap, or after a temporary accept failure, new connections wait in the listen queue.
        const bool accepting = connections.size() < options_.maxConnections && now >= acceptPausedUntil;
        fds.clear();
        // The layout is fixed: the wake descriptor, then the listeners, then the connections. With
        // two listeners firstConnection is 3, and connection 0 is found at fds[3].
        fds.push_back({wakeFd_, POLLIN, 0});
        // A listener that is not accepting keeps its entry with no events asked for, so the
        // indexes hold and poll() still reports its errors.
        for (const int fd : listenFds) fds.push_back({fd, static_cast<short>(accepting ? POLLIN : 0), 0});
        const std::size_t firstConnection = fds.size();
        // -1 means no limit. shorten() keeps the smallest value given: 2000 and then 100 leave
        // 100.
        int timeoutMs = -1;
        const auto shorten = [&timeoutMs](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
        // Paused listeners cannot wake poll() for new connections, so the end of the pause has to.
        if (!listenFds.empty() && now < acceptPausedUntil) shorten(millisecondsUntil(acceptPausedUntil, now));
        for (const Connection& connection : connections) {
            short events = 0;
            if (connection.phase == Connection::Phase::sending) {
                events = POLLOUT;
            } else {
                events = POLLIN;
            }
            fds.push_back({connection.fd, events, 0});
            shorten(millisecondsUntil(connection.deadline, now));
        }

        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // Without poll() nothing can be served, so every listener is failed. Index 0 is used
            // each time because the list shrinks, and the last removal records the error as the
            // outcome.
            while (!listenFds.empty()) {
                failListener(0, error);
                listenFds.erase(listenFds.begin());
            }
            break;
        }

        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            // Resets the counter to 0; left unread, it would make every later poll() return
            // immediately.
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
        }
        if (stop.stop_requested()) break;

        // Runs from last to first, since failListener() erases its entry: removing index 1 leaves
        // index 0 in place, whereas removing 0 first would shift the other one.
        for (std::size_t i = listenFds.size(); i-- > 0;) {
            const int listenFd = listenFds[i];
            const short revents = fds[1 + i].revents;
            if (revents & (POLLERR | POLLNVAL)) {
                int error = 0;
                socklen_t length = sizeof(error);
                ::getsockopt(listenFd, SOL_SOCKET, SO_ERROR, &error, &length);
                failListener(i, error != 0 ? error : EIO);
                continue;
            }
            if (!(revents & POLLIN)) continue;
            while (connections.size() < options_.maxConnections) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    Connection connection;
                    connection.fd = fd;
                    // Covers the whole request and is not extended by later reads, so a peer
                    // sending a byte at a time cannot hold its slot.
                    connection.deadline = SteadyClock::now() + options_.readDeadline;
                    connections.push_back(std::move(connection));
                    continue;
                }
                const int error = errno;
                // These concern the interrupted call or the one connection that failed, not the
                // listener, so the next in the queue is tried.
                if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                if (isTemporaryAcceptError(error)) {
                    // Without a pause the connection still queued would make poll() return at
                    // once, and the loop would spin on the same failure.
                    acceptPausedUntil = SteadyClock::now() + kAcceptBackoff;
                } else if (error != EAGAIN && error != EWOULDBLOCK) {
                    // EAGAIN and EWOULDBLOCK just mean the queue is empty; other errors cost this
                    // listener its socket.
                    failListener(i, error);
                }
                break;
            }
        }

        // Connections accepted just now have no poll entry yet; they are served from the next round.
        const auto nowAfterPoll = SteadyClock::now();
        // The bound comes from fds, not connections. Finished connections are erased only after
        // this loop, so the two lists stay aligned.
        for (std::size_t i = 0; i + firstConnection < fds.size(); ++i) {
            Connection& connection = connections[i];
            const short revents = fds[i + firstConnection].revents;
            switch (connection.phase) {
                case Connection::Phase::reading:
                    // Hang-ups and errors are handled by reading too: recv() then returns the
                    // remaining data, the end of input or the error.
                    if (revents & (POLLIN | POLLHUP | POLLERR)) readRequest(connection);
                    // Too slow to send its request (or sending nothing at all): the slot goes to
                    // the next connection.
                    if (connection.phase == Connection::Phase::reading && nowAfterPoll >= connection.deadline) {
                        respond(connection, Answer::invalidRequest);
                        trySend(connection);
                    }
                    break;
                case Connection::Phase::sending:
                    if (revents & (POLLOUT | POLLHUP | POLLERR)) {
                        trySend(connection);
                    } else if (nowAfterPoll >= connection.deadline) {
                        finishSending(connection);  // a peer that reads nothing still gets its outcome
                        connection.close();
                    }
                    break;
                case Connection::Phase::lingering:
                    if (revents & (POLLIN | POLLHUP | POLLERR)) linger(connection);
                    break;
                case Connection::Phase::closed:
                    break;
            }
            // A connection that began lingering in this round has a deadline about two seconds
            // past nowAfterPoll, so it is not closed here yet.
            if (connection.phase == Connection::Phase::lingering && connection.fd >= 0 &&
                nowAfterPoll >= connection.deadline) {
                connection.close();
            }
        }
        std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }

    // A stop does not wait for pages still being sent or drained.
    for (Connection& connection : connections) connection.close();
    {
        std::lock_guard lock(mutex_);
        for (const int fd : listenFds_) ::close(fd);
        listenFds_.clear();
        listenAddresses_.clear();
        listening_ = false;
        openConnections_ = 0;
    }
    // Releases a cancel() that is waiting for the sockets to close.
    listenerClosed_.notify_all();
}

std::string LoopbackOAuthCallbackServer::answerBytes(Answer answer) {
    // The starting values describe the connected page, so that case changes nothing. Title and
    // message are the English keys passed to localized().
    const char* status = "200 OK";
    const char* title = "Account connected";
    const char* message = "You can return to Tallimo.";
    switch (answer) {
        case Answer::connected:
            break;
        case Answer::notConnected:
            status = "400 Bad Request";
            title = "Account was not connected";
            message = "Return to Tallimo and try again.";
            break;
        case Answer::notFound:
            status = "404 Not Found";
            title = "Not found";
            message = "This local page is only available while connecting an account.";
            break;
        case Answer::invalidRequest:
            status = "400 Bad Request";
            title = "Invalid request";
            message = "This local connection request could not be read.";
            break;
    }
    const std::string localizedTitle = localized(title);
    // Title and message come from our own string table, so they go in as they are.
    std::string body =
        "<!doctype html>\n<html lang=\"" + pageLanguage() +
        "\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\">\n<title>" +
        localizedTitle +
        "</title>\n<style>body{font:17px -apple-system,sans-serif;margin:0;padding:48px "
        "24px;background:#f5f5f7;color:#1d1d1f}main{max-width:480px;margin:auto;background:white;"
        "border-radius:20px;padding:32px;box-shadow:0 8px 30px "
        "#0001}h1{font-size:24px;margin-top:0}p{color:#666;line-height:1.45}</style>\n</head><body><main><h1>" +
        localizedTitle + "</h1><p>" + localized(message) + "</p></main></body></html>";
    // Content-Length counts bytes, which is what size() gives: an accented letter taking two bytes
    // in UTF-8 counts as 2. The blank line after the headers separates them from the body.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace tallimo
