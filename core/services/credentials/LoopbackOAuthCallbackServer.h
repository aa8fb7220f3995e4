#pragma once
// The small HTTP server that waits on a loopback port for a browser sign-in's redirect. It listens
// on 127.0.0.1 (and on [::1] too when the redirect address says "localhost", since browsers may
// resolve that name to either), answers the callback path with a short page and hands the
// redirect's values to the sign-in flow. Given the attempt's state, it ends the flow only with a
// callback that carries it; anything else on the loopback port could otherwise end a sign-in.
// One server serves one attempt: start, wait, cancel, drop. Its own thread accepts and serves the
// connections, each with a read deadline and a cap on how many are open at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/platform/Clock.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/OAuthCallback.h"
#include "core/services/providers/OAuthError.h"

namespace tallimo {

/// Where a service's browser sign-in returns to.
struct LoopbackCallbackEndpoint {
    std::uint16_t port;
    std::string_view callbackPath;
    /// The service's redirect address names "localhost" rather than 127.0.0.1.
    bool localhost = false;
};

class LoopbackOAuthCallbackServer {
public:
    /// How long the sign-in coordinator waits for the redirect.
    static constexpr double kCallbackTimeoutSeconds = 300;

    /// The fixed port and path of `provider`'s sign-in (Codex, Claude, Grok, Antigravity); nothing
    /// for services without a browser redirect.
    static std::optional<LoopbackCallbackEndpoint> endpoint(UsageProvider provider);

    struct Options {
        /// Also listen on [::1] at the same port (the redirect address says "localhost").
        bool localhost = false;
        /// The attempt's state: a callback with another (or no) state gets the failure page and
        /// leaves the wait open. Without one, the first callback ends the wait.
        std::optional<std::string> expectedState;
        /// How long a connection may take to send its request head.
        std::chrono::milliseconds readDeadline = std::chrono::seconds(10);
        /// Connections open at once; further ones wait in the system's queue until one ends.
        std::size_t maxConnections = 64;
    };

    /// The options of the server for one sign-in `attempt` at `endpoint`: [::1] too for a
    /// "localhost" redirect, and only the attempt's own state ends the wait.
    static Options optionsFor(const LoopbackCallbackEndpoint& endpoint, const OAuthAttempt& attempt);

    /// Nothing is opened yet. Port 0 lets the system pick one (tests); `clock` times the waits.
    LoopbackOAuthCallbackServer(std::uint16_t port, std::string callbackPath, Clock& clock = SystemClock::shared());
    LoopbackOAuthCallbackServer(std::uint16_t port, std::string callbackPath, Options options,
                                Clock& clock = SystemClock::shared());
    /// Stops listening, ends every connection and joins the server's thread.
    ~LoopbackOAuthCallbackServer();
    LoopbackOAuthCallbackServer(const LoopbackOAuthCallbackServer&) = delete;
    LoopbackOAuthCallbackServer& operator=(const LoopbackOAuthCallbackServer&) = delete;

    /// Listens on 127.0.0.1 (and [::1] for `localhost`) at the port; returns once requests can come
    /// in, at once when already listening. For `localhost` one of the two addresses is enough.
    /// Throws OAuthError(callbackServerFailed) with the system's reason (a port in use also
    /// completes the server with that error), or OAuthError(callbackCancelled) after cancel().
    void start();
    /// The values of the first callback request (also one that carries an error) whose state is
    /// the expected one, even one that came before the wait. Throws OAuthError(callbackTimedOut) after `timeoutSeconds`
    /// (the listener keeps running), the error given to cancel(), or the listener's failure. A stop requested on `stop`
    /// cancels the server with OAuthError(callbackCancelled). Concurrent waits all receive the same outcome.
    OAuthCallback waitForCallback(double timeoutSeconds, std::stop_token stop = {});
    /// Stops listening (the port is free when this returns) and, unless an outcome is already
    /// stored, makes `error` the outcome. Accepted connections are still answered.
    void cancel(std::exception_ptr error);
    void cancel(const OAuthError& error) { cancel(std::make_exception_ptr(error)); }

    /// The port listened on once started (the system's pick for port 0); the given one before.
    std::uint16_t port() const;
    const std::string& callbackPath() const { return callbackPath_; }
    /// The addresses listened on ("127.0.0.1", "::1"); empty before start and after cancel.
    std::vector<std::string> listeningAddresses() const;
    /// Connections accepted and not yet closed.
    std::size_t openConnections() const;

    /// The pages the browser gets.
    enum class Answer { connected, notConnected, notFound, invalidRequest };
    /// The complete HTTP answer (status line, headers, HTML body) in the current locale.
    static std::string answerBytes(Answer answer);

private:
    using Outcome = std::variant<OAuthCallback, std::exception_ptr>;

    void complete(Outcome outcome);
    void wake();
    void run(std::stop_token stop);

    const std::string callbackPath_;
    const Options options_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::condition_variable listenerClosed_;
    std::uint16_t port_;
    std::vector<int> listenFds_;  // owned by the server thread once it runs
    std::vector<std::string> listenAddresses_;
    std::size_t openConnections_ = 0;
    int wakeFd_ = -1;  // eventfd that interrupts the server thread's poll
    bool listening_ = false;
    bool cancelled_ = false;
    std::optional<Outcome> outcome_;
    std::stop_source outcomeSignal_;  // requested once an outcome is stored; wakes the waits
    std::jthread thread_;
};

}  // namespace tallimo
