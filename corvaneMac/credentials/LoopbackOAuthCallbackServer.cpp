#include "corvaneMac/credentials/LoopbackOAuthCallbackServer.h"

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

#include "corvaneMac/credentials/LoopbackRequestReader.h"
#include "platform/Error.h"
#include "platform/Localization.h"
#include "platform/Text.h"

namespace tallimo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// After the answer, the rest of what the browser sent is read and dropped for a moment before the
// socket closes: closing with unread bytes would reset the connection and could lose the page.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 65536;

std::string systemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

// The language of the page: the language part of the user's locale, "en" when it has none usable.
std::string pageLanguage() {
    // Cuts at the first separator, so "de_DE.UTF-8" gives "de"; a locale without a separator is
    // taken whole. "C" is too short and falls back to "en".
    const std::string locale = currentLocale();
    const std::string language = locale.substr(0, locale.find_first_of("_-.@"));
    if (language.size() < 2 || language.size() > 8) return "en";
    for (const char c : language) {
        // The result goes into the page's lang attribute without escaping, so only ASCII letters
        // may pass.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "en";
    }
    return language;
}

// One accepted socket and its progress. The phase only moves forward, from reading through sending
// and lingering to closed, though a failed read jumps straight to closed. There is no destructor:
// dropping a Connection without close() would leak its descriptor.
struct Connection {
    enum class Phase { reading, sending, lingering, closed };

    int fd = -1;
    Phase phase = Phase::reading;
    LoopbackRequestReader reader;
    std::string outgoing;
    std::size_t sent = 0;
    std::optional<OAuthCallback> callback;  // delivered once its page has been sent
    SteadyClock::time_point lingerDeadline{};
    std::size_t discarded = 0;

    // May be called twice, since the descriptor is reset to -1. That value is also what the server
    // loop looks for when it removes finished connections.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        phase = Phase::closed;
    }
};

}  // namespace

// The port and path on which each provider's redirect is awaited. Providers not listed have no
// loopback endpoint, so the result must be checked before a server is built from it.
std::optional<LoopbackCallbackEndpoint> LoopbackOAuthCallbackServer::endpoint(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::codex: return LoopbackCallbackEndpoint{1455, "/auth/callback"};
        case UsageProvider::claude: return LoopbackCallbackEndpoint{54545, "/callback"};
        case UsageProvider::grok: return LoopbackCallbackEndpoint{54546, "/callback"};
        case UsageProvider::antigravity: return LoopbackCallbackEndpoint{51121, "/oauth-callback"};
        default: return std::nullopt;
    }
}

// Opens nothing; the socket and the thread come with start(). Port 0 lets the kernel choose one,
// which port() reports afterwards.
LoopbackOAuthCallbackServer::LoopbackOAuthCallbackServer(std::uint16_t port, std::string callbackPath, Clock& clock)
    : callbackPath_(std::move(callbackPath)), clock_(clock), port_(port) {}

// Order matters: the stop request must be set before the wake-up, so that the thread sees it when
// poll returns, and both descriptors may only be closed after the join because the thread still
// polls them. Without the wake-up the join could hang, as poll may be waiting without a time
// limit.
LoopbackOAuthCallbackServer::~LoopbackOAuthCallbackServer() {
    if (thread_.joinable()) {
        thread_.request_stop();
        wake();
        thread_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::uint16_t LoopbackOAuthCallbackServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Does nothing when already listening and throws once the server was cancelled. A failure is
// stored as the outcome as well as thrown, so a waiting thread and the caller both learn of it.
void LoopbackOAuthCallbackServer::start() {
    // Carried out of the locked block because complete() takes the same mutex.
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) throw OAuthError::callbackCancelled();
        if (listening_) return;

        // Kept after a failed bind, so another attempt reuses it.
        if (wakeFd_ < 0) {
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd_ < 0) throw OAuthError::callbackServerFailed(systemReason(errno));
        }
        // Non-blocking, because the server thread accepts in a loop that ends only when accept
        // reports that nothing is left.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw OAuthError::callbackServerFailed(systemReason(errno));

        // Without address reuse a second sign-in within a minute fails while the first one's
        // connections sit in TIME_WAIT. It still refuses a port that another socket listens on.
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        // Bound to the loopback address only, so other machines cannot reach the port.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // getsockname comes last and overwrites the address with the one really bound. With port 0
        // requested, this is where the kernel's choice becomes known.
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Saved first, since close may change errno.
            const int error = errno;
            ::close(fd);
            failure = std::make_exception_ptr(OAuthError::callbackServerFailed(systemReason(error)));
        } else {
            port_ = ntohs(address.sin_port);
            listenFd_ = fd;
            listening_ = true;
            // Started while the mutex is held: run() takes it at the top of its loop and so cannot
            // look at the listener before this block has finished.
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
            return;
        }
    }
    // A listener that cannot take its port has failed: a wait learns it at once.
    complete(failure);
    std::rethrow_exception(failure);
}

// Returns the callback or throws the stored error. The wait is a cancellable sleep on the clock: a
// new outcome or the caller's stop request ends it early, and sleeping to the end means the
// time-out. The outcome is kept, so a later call returns the same result at once.
OAuthCallback LoopbackOAuthCallbackServer::waitForCallback(double timeoutSeconds, std::stop_token stop) {
    const auto deliver = [](const Outcome& outcome) -> OAuthCallback {
        if (const auto* callback = std::get_if<OAuthCallback>(&outcome)) return *callback;
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    };
    {
        std::lock_guard lock(mutex_);
        if (outcome_) return deliver(*outcome_);
    }

    std::stop_source waitStop;
    bool timedOut = false;
    {
        // A stop callback registered after the stop was requested runs immediately, so an outcome
        // that arrives between the check above and this line still ends the sleep.
        std::stop_callback onOutcome(outcomeSignal_.get_token(), [&waitStop] { waitStop.request_stop(); });
        std::stop_callback onCaller(stop, [&waitStop] { waitStop.request_stop(); });
        try {
            clock_.sleepFor(timeoutSeconds, waitStop.get_token());
            timedOut = true;
        } catch (const CancelledError&) {
        }
    }
    // Either branch may lose to a callback that arrived in the same moment. That is why the stored
    // outcome is read again below instead of throwing here.
    if (timedOut) {
        complete(std::make_exception_ptr(OAuthError::callbackTimedOut()));
    } else if (stop.stop_requested()) {
        cancel(OAuthError::callbackCancelled());
    }

    std::lock_guard lock(mutex_);
    if (outcome_) return deliver(*outcome_);
    throw OAuthError::callbackCancelled();
}

// Closes the listener for good and then reports the error, unless an outcome is already stored.
// Because closing comes first, a waiter released by this error finds the port already given up.
void LoopbackOAuthCallbackServer::cancel(std::exception_ptr error) {
    {
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        listening_ = false;
        if (listenFd_ >= 0) {
            // On the server thread itself this wait would block the very loop that has to close
            // the socket, so there, or when no thread exists, the socket is closed directly.
            if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
                // The server thread owns the socket while it runs; it closes it and says so.
                wake();
                // The wait releases the mutex, which the server thread needs in order to close the
                // socket.
                listenerClosed_.wait(lock, [this] { return listenFd_ < 0; });
            } else {
                ::close(listenFd_);
                listenFd_ = -1;
            }
        }
    }
    complete(std::move(error));
}

// Stores the first outcome and signals it. The signal runs the waiters' stop callbacks on this
// thread, so it is sent after the mutex is released. The listener is left as it is; closing it is
// up to cancel() or the destructor.
void LoopbackOAuthCallbackServer::complete(Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_) return;  // the first outcome wins
        outcome_ = std::move(outcome);
    }
    outcomeSignal_.request_stop();
}

// Adds one to the eventfd counter, which makes it readable. Several calls before the next read
// merge into a single wake-up. The result can be ignored: a write refused because the counter is
// full means that it is readable anyway.
void LoopbackOAuthCallbackServer::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
}

// The server thread's loop. Each round copies the listener state, rebuilds the poll list, waits,
// accepts new connections and then moves each polled connection one step on. No socket call here
// blocks, so one slow browser does not hold up another.
void LoopbackOAuthCallbackServer::run(std::stop_token stop) {
    std::vector<Connection> connections;

    // Only queues the answer; the caller follows with trySend, and poll continues whatever the
    // socket does not take at once.
    const auto respond = [](Connection& connection, Answer answer) {
        connection.outgoing = answerBytes(answer);
        connection.sent = 0;
        connection.phase = Connection::Phase::sending;
    };
    // A request that is not the callback gets a 404 and leaves the outcome open, so the sign-in
    // keeps waiting. A callback that carries an error gets the failure page but is still
    // delivered, so the waiter learns of the refusal.
    const auto handleRequest = [&](Connection& connection) {
        auto callback = parseLoopbackCallbackRequest(connection.reader.buffer(), callbackPath_);
        if (!callback) {
            respond(connection, Answer::notFound);
            return;
        }
        // Must precede the move below, as it still reads the callback's error.
        respond(connection, callback->error ? Answer::notConnected : Answer::connected);
        connection.callback = std::move(callback);
    };
    // Ends the sending side so the browser sees the end of the page, then releases the waiter.
    // Delivering only now means that the page was written, or had failed, before the waiting
    // caller can go on and tear the server down.
    const auto finishSending = [&](Connection& connection) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.phase = Connection::Phase::lingering;
        connection.lingerDeadline = SteadyClock::now() + kLingerTime;
        // A failed send is ignored: the redirect arrived, so the sign-in goes on.
        if (connection.callback) complete(*std::move(connection.callback));
        connection.callback.reset();
    };
    // Sends as much as the socket takes. If 600 of 900 bytes went out, sent is 600 and the next
    // call offers the last 300. MSG_NOSIGNAL turns a vanished browser into an error instead of a
    // SIGPIPE that would end the process.
    const auto trySend = [&](Connection& connection) {
        while (connection.sent < connection.outgoing.size()) {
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
    // Reads one chunk per round; poll reports the socket again while bytes remain. When the status
    // is neither invalid nor complete, the connection stays in the reading phase.
    const auto readRequest = [&](Connection& connection) {
        char chunk[LoopbackRequestReader::kReadChunkBytes];
        const ssize_t n = ::recv(connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        LoopbackRequestReader::Status status;
        if (n > 0) {
            status = connection.reader.append({chunk, static_cast<std::size_t>(n)});
        } else if (n == 0) {
            // The browser has finished sending but may still be reading, so the reader judges what
            // has arrived and an answer can still go out.
            status = connection.reader.peerClosed();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        } else {
            connection.close();  // a failed connection gets no answer
            return;
        }
        if (status == LoopbackRequestReader::Status::invalid) {
            respond(connection, Answer::invalidRequest);
            trySend(connection);
        } else if (status == LoopbackRequestReader::Status::complete) {
            handleRequest(connection);
            trySend(connection);
        }
    };
    // Drops input until the socket is empty for now. Exactly 65536 discarded bytes are tolerated;
    // one more closes the connection, which bounds the work spent on a peer that keeps sending.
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
    // Gives up the listener but not the connections, which the loop goes on serving. The
    // notification is needed because a cancel() may be waiting for this socket to close.
    const auto failListener = [&](int listenFd, int error) {
        {
            std::lock_guard lock(mutex_);
            ::close(listenFd);
            listenFd_ = -1;
            listening_ = false;
        }
        listenerClosed_.notify_all();
        complete(std::make_exception_ptr(OAuthError::callbackServerFailed(systemReason(error))));
    };

    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        // This copy stays valid through poll without the mutex, since no other thread closes the
        // socket while this one runs.
        int listenFd;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ && listenFd_ >= 0) {
                ::close(listenFd_);
                listenFd_ = -1;
            }
            listenFd = listenFd_;
        }
        // Repeated in each round without a listener; that does no harm, as the waiter checks the
        // descriptor itself.
        if (listenFd < 0) listenerClosed_.notify_all();

        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
        // 2 with a listener and 1 without. Connection i belongs to poll entry i + firstConnection,
        // so connections must not be removed or reordered until the round is over.
        const std::size_t firstConnection = fds.size();
        // -1 waits without limit, so only lingering connections make poll return on its own.
        int timeoutMs = -1;
        const auto now = SteadyClock::now();
        for (const Connection& connection : connections) {
            const short events = connection.phase == Connection::Phase::sending ? POLLOUT : POLLIN;
            fds.push_back({connection.fd, events, 0});
            if (connection.phase == Connection::Phase::lingering) {
                // Rounded up: with 1.2 ms left poll waits 2 ms, whereas 1 ms would wake it before
                // the deadline with nothing to do. The clamp to 0 below matters too, since a
                // negative value would mean no limit.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.lingerDeadline - now);
                const int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
                timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
            }
        }

        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            if (listenFd >= 0) failListener(listenFd, errno);
            break;
        }

        // Reading sets the counter back to zero; otherwise poll would return at once in each later
        // round.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
        }
        if (stop.stop_requested()) break;

        if (listenFd >= 0) {
            const short revents = fds[1].revents;
            if (revents & (POLLERR | POLLNVAL)) {
                int error = 0;
                socklen_t length = sizeof(error);
                ::getsockopt(listenFd, SOL_SOCKET, SO_ERROR, &error, &length);
                // EIO stands in when the socket reports no error of its own, so that the failure
                // still has a reason text.
                failListener(listenFd, error != 0 ? error : EIO);
            } else if (revents & POLLIN) {
                for (;;) {
                    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd >= 0) {
                        Connection connection;
                        connection.fd = fd;
                        connections.push_back(std::move(connection));
                        continue;
                    }
                    const int error = errno;
                    // These concern a single incoming connection or an interrupted call, not the
                    // listener, so accepting goes on. Other errors, such as running out of
                    // descriptors, end the listener.
                    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
                    if (error != EAGAIN && error != EWOULDBLOCK) failListener(listenFd, error);
                    break;
                }
            }
        }

        // Connections accepted just now have no poll entry yet; they are served from the next round.
        const auto nowAfterPoll = SteadyClock::now();
        // Bounded by the poll list, not by the connections. With a listener and two polled
        // connections the list has 4 entries, so i runs over 0 and 1 and a third, just accepted,
        // is skipped.
        for (std::size_t i = 0; i + firstConnection < fds.size(); ++i) {
            Connection& connection = connections[i];
            const short revents = fds[i + firstConnection].revents;
            switch (connection.phase) {
                case Connection::Phase::reading:
                    // Hang-ups and errors also lead to a read, because recv is what tells an
                    // orderly end from a failure.
                    if (revents & (POLLIN | POLLHUP | POLLERR)) readRequest(connection);
                    break;
                case Connection::Phase::sending:
                    if (revents & (POLLOUT | POLLHUP | POLLERR)) trySend(connection);
                    break;
                case Connection::Phase::lingering:
                    if (revents & (POLLIN | POLLHUP | POLLERR)) {
                        linger(connection);
                    } else if (nowAfterPoll >= connection.lingerDeadline) {
                        connection.close();
                    }
                    break;
                case Connection::Phase::closed:
                    break;
            }
            // Catches a peer that keeps sending: its input takes the linger branch above, which
            // does not look at the deadline. A connection that began lingering in this round has a
            // later deadline and stays.
            if (connection.phase == Connection::Phase::lingering && connection.fd >= 0 &&
                nowAfterPoll >= connection.lingerDeadline) {
                connection.close();
            }
        }
        std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }

    // On the way out, connections are closed without lingering.
    for (Connection& connection : connections) connection.close();
    {
        std::lock_guard lock(mutex_);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        listening_ = false;
    }
    // Releases a cancel() that was waiting when the loop ended by another way.
    listenerClosed_.notify_all();
}

// Builds the whole HTTP response for one answer. The English texts serve as the lookup keys for
// localization, and the initial values are those of the connected page, which is why that case
// changes nothing.
std::string LoopbackOAuthCallbackServer::answerBytes(Answer answer) {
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
    std::string body = "<!doctype html>\n<html lang=\"" + pageLanguage() +
                       "\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
                       "content=\"width=device-width,initial-scale=1\">\n<title>" +
                       localizedTitle +
                       "</title>\n<style>body{font:17px -apple-system,sans-serif;margin:0;padding:48px "
                       "24px;background:#f5f5f7;color:#1d1d1f}main{max-width:480px;margin:auto;background:white;"
                       "border-radius:20px;padding:32px;box-shadow:0 8px 30px "
                       "#0001}h1{font-size:24px;margin-top:0}p{color:#666;line-height:1.45}</style>\n</head><body><main><h1>" +
                       localizedTitle + "</h1><p>" + localized(message) + "</p></main></body></html>";
    // Content-Length counts bytes, as size() does: an "é" in a UTF-8 title counts as 2. A wrong
    // count would make the browser cut the page or wait for more.
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace tallimo
