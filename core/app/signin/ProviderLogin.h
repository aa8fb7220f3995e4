#pragma once
// The one object that connects an account of any service: it runs one sign-in at a time,
// publishes what the connect sheet shows (busy, a device code, an error message) and ends every
// attempt the same way: the result saved through the connection catalog (as a new connection, or
// as the new credential of the connection being reconnected) and its id handed back, or one message.
//
// Lives on the main thread and changes only there. Each attempt's flow is a blocking worker job
// (browser sign-in with a loopback redirect, Cursor's polled login, a
// device code, or a typed key proved by one usage fetch); everything it wants to change is posted
// back through the main queue and dropped unless its attempt is still the current one. cancel()
// requests a stop that ends every wait of the flow (listener, polls, key check) promptly.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/platform/Clock.h"
#include "core/platform/Error.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Signal.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/UrlOpener.h"
#include "core/platform/Uuid.h"
#include "core/platform/WorkerJobs.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/OAuthLoginResult.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/commandcode/CommandCodePlanMemory.h"
#include "core/services/providers/glm/GLMRegion.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "core/services/providers/qoder/QoderCredentials.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

class ConnectionCatalog;
class LoopbackOAuthCallbackServer;

class ProviderLogin {
public:
    /// What the user approves a device code with.
    struct VerificationCode {
        std::string userCode;
        std::optional<std::string> verificationURL;
        bool operator==(const VerificationCode&) const = default;
    };

    /// The failure of a save that answered no connection; its message is the text it carries.
    class SaveError : public Error {
    public:
        enum class Case { failed };
        static SaveError failed(std::string text) { return SaveError(std::move(text)); }
        Case kind() const { return Case::failed; }
        const std::string& text() const { return text_; }
        std::string message() const override { return text_; }
        bool operator==(const SaveError& other) const { return text_ == other.text_; }

    private:
        explicit SaveError(std::string text) : text_(std::move(text)) {}
        std::string text_;
    };

    /// The service to connect and what the user typed for it (already trimmed by the sheet). Only
    /// the chosen service's values are read; the flow drops them when it ends.
    struct Request {
        UsageProvider provider = UsageProvider::codex;
        /// The connection this sign-in renews; it keeps its record and takes the new credential.
        /// None: the sign-in adds a connection.
        std::optional<Uuid> reconnecting;
        std::optional<std::string> glmAPIKey;
        GLMRegion glmRegion = GLMRegion::china;
        std::optional<std::string> miniMaxAPIKey;
        MiniMaxRegion miniMaxRegion = MiniMaxRegion::china;
        std::optional<QoderCredentials> qoderCredentials;
        std::optional<std::string> deepSeekAPIKey;
        std::optional<std::string> openCodeGoAPIKey;
        std::optional<std::string> commandCodeAPIKey;
    };

    /// The services the coordinator works with, made once by the application.
    struct Environment {
        MainQueue& mainQueue;
        /// Opens sign-in pages in the default browser (called on the main thread).
        UrlOpener& browser;
        /// The loader every request of the flows goes through.
        std::shared_ptr<UrlLoader> session;
        /// "Now", the waits of the polls and the listener's time-out.
        Clock& clock;
        /// Brings the application forward after a successful sign-in; nothing when empty.
        std::function<void()> activateApplication;
        /// The port a service's redirect listener listens on, given its fixed one (tests pick a
        /// free port); the fixed one when empty.
        std::function<std::uint16_t(UsageProvider, std::uint16_t servicePort)> listenerPort;
        /// The Antigravity sign-in client (the build's own by default).
        OAuthLoginEnvironment::AntigravityClientFactory makeAntigravityClient =
            OAuthLoginEnvironment::system().makeAntigravityClient;
        /// The Command Code plans that the key check and the catalog's refreshes share.
        CommandCodePlanMemory& planMemory = CommandCodePlanMemory::shared();
    };

    /// Time-outs of the flows' requests.
    static constexpr double kKeyCheckTimeoutSeconds = 20;
    static constexpr double kCommandCodeSubscriptionGraceSeconds = 2;
    static constexpr double kMuseCodeUsageTimeoutSeconds = 15;
    static constexpr double kCursorTimeoutSeconds = 12;
    /// The lifetime given to a Cursor access token that names no expiry.
    static constexpr double kCursorDefaultTokenLifetime = 3600;

    enum class Property { isConnecting, authorization, errorMessage };

    explicit ProviderLogin(Environment environment);
    /// Stops the running flow and waits for its worker; nothing of it is saved or reported.
    ~ProviderLogin();
    ProviderLogin(const ProviderLogin&) = delete;
    ProviderLogin& operator=(const ProviderLogin&) = delete;

    /// True from connect() until the attempt ends or is cancelled.
    bool isConnecting() const { return isConnecting_; }
    /// The device code to show while a device sign-in waits for approval.
    const std::optional<VerificationCode>& authorization() const { return authorization_; }
    /// The message of the last failed attempt.
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    /// The sheet clears the message when its alert closes or another service is chosen.
    void setErrorMessage(std::optional<std::string> value);

    /// Starts an attempt for `request` unless one is running. `onConnected` gets the id of the
    /// saved (or reconnected) connection; `catalog` must outlive the attempt. An add the catalog
    /// would refuse (ConnectionCatalog::addRefusal) starts nothing: its reason is the error message,
    /// and no key is sent nor browser opened.
    void connect(Request request, ConnectionCatalog& catalog, std::function<void(const Uuid&)> onConnected);
    /// Ends the running attempt at once, silently.
    void cancel();
    /// Opens the current verification page in the browser, or says why it cannot.
    void openVerificationLink();
    /// The common end of every attempt; nothing unless `attemptID` is the current attempt.
    void finishAttempt(const Uuid& attemptID);

    /// The port of the running browser sign-in's redirect listener, once it has been made.
    std::optional<std::uint16_t> callbackServerPort() const;

    /// Emitted after a published field changed.
    Signal<Property> changed;

private:
    /// What a successful flow hands to the main thread: its service, the first snapshot when the
    /// sign-in fetched usage, and the step that stores its credential under a record's key (the
    /// catalog runs it on its writer).
    struct SignedIn {
        UsageProvider provider = UsageProvider::codex;
        std::optional<ConnectionUsageSnapshot> snapshot;
        std::function<void(const AccountConnectionRecord&)> store;
    };
    using Outcome = std::variant<SignedIn, std::exception_ptr>;
    // The catalog's answer to the save of a current attempt: connected, or failed with its message.
    void finishSave(const Uuid& attemptID, const std::optional<Uuid>& connectionID, const ConnectionCatalog& catalog);

    // Worker side.
    SignedIn runFlow(const Uuid& attemptID, Request& request, std::stop_token stop);
    SignedIn runBrowserSignIn(const Uuid& attemptID, UsageProvider provider, std::stop_token stop);
    SignedIn runCursorLogin(const Uuid& attemptID, std::stop_token stop);
    SignedIn runMuseCodeDeviceSignIn(const Uuid& attemptID, std::stop_token stop);
    SignedIn runKimiDeviceSignIn(const Uuid& attemptID, std::stop_token stop);
    SignedIn runKeyCheck(Request& request, std::stop_token stop);
    /// Runs `change` on the main thread while `attemptID` is still the current attempt.
    void postForAttempt(const Uuid& attemptID, std::function<void()> change);
    void openInBrowser(const Uuid& attemptID, std::string url);
    OAuthLoginEnvironment oauthEnvironment() const;

    // Main-thread side.
    void completeAttempt(const Uuid& attemptID, Outcome outcome);
    void failAttempt(const Uuid& attemptID, const std::exception_ptr& error);
    void stopWorker();
    void setIsConnecting(bool value);
    void setAuthorization(std::optional<VerificationCode> value);

    Environment environment_;

    bool isConnecting_ = false;
    std::optional<VerificationCode> authorization_;
    std::optional<std::string> errorMessage_;
    std::optional<Uuid> attemptID_;
    // The running attempt's listener; the flow's worker owns it, so it closes there.
    std::weak_ptr<LoopbackOAuthCallbackServer> callbackServer_;
    std::optional<std::uint16_t> callbackServerPort_;
    ConnectionCatalog* catalog_ = nullptr;
    std::optional<Uuid> reconnecting_;
    std::function<void(const Uuid&)> onConnected_;

    // The running attempt's job. A cancelled attempt's job may still be winding down; its outcome
    // is dropped when it comes.
    std::optional<WorkerJobs::JobID> loginJob_;
    // What the flows post their progress through; made once, so workers only read it.
    std::optional<WorkerJobs::Poster> poster_;
    // Last: destroyed first, it stops and joins every flow while what they reach still exists.
    WorkerJobs jobs_;
};

}  // namespace tallimo
