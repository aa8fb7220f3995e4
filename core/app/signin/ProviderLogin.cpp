/*
 * Runs one sign-in at a time, from a request to a connection kept by the catalog. connect starts a
 * worker job that runs the flow of the chosen service: a browser redirect, a polled login, a
 * device code or a key check. The flow returns a snapshot, if it has one, and a step that stores
 * the credential; the catalog receives both, and its answer ends the attempt. Each attempt has a
 * random ID, and whatever comes back to the main thread compares it with attemptID_ first, so
 * results of a cancelled or replaced attempt are dropped.
 */
#include "core/app/signin/ProviderLogin.h"

#include <utility>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Crypto.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/services/credentials/LoopbackOAuthCallbackServer.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"
#include "core/services/providers/cursor/CursorCredentials.h"
#include "core/services/providers/cursor/CursorLoginAttempt.h"
#include "core/services/providers/cursor/CursorUsageClient.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/glm/GLMUsageService.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"
#include "core/services/providers/kimi/KimiOAuthError.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"
#include "core/services/providers/minimax/MiniMaxUsageService.h"
#include "core/services/providers/musecode/MuseCodeOAuthClient.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"
#include "core/services/providers/qoder/QoderUsageError.h"
#include "core/services/providers/qoder/QoderUsageService.h"
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

const Logger& loginLog() {
    static const Logger log("ProviderLogin");
    return log;
}

// Typed secrets are overwritten before their memory is given back, so a flow that has ended
// leaves no copy of them in the heap.
void wipe(std::string& secret) { wipeSecret(secret); }

void wipe(std::optional<std::string>& secret) { wipeSecret(secret); }

void wipe(ProviderLogin::Request& request) {
    wipe(request.glmAPIKey);
    wipe(request.miniMaxAPIKey);
    // The strings inside are overwritten before reset, because reset alone would free them with
    // their contents still in memory.
    if (request.qoderCredentials) {
        wipe(request.qoderCredentials->personalAccessToken);
        if (request.qoderCredentials->accessToken) wipe(request.qoderCredentials->accessToken->value);
        request.qoderCredentials.reset();
    }
    wipe(request.deepSeekAPIKey);
    wipe(request.openCodeGoAPIKey);
    wipe(request.commandCodeAPIKey);
}

// The step that stores a credential record as it is, under the ".oauth" key of the record it is given.
template <class Credentials>
std::function<void(const AccountConnectionRecord&)> storeRecord(Credentials credentials) {
    // The credentials move into the returned function, and nothing is written until that function
    // is called with a record. The flow can therefore finish before it is known which record the
    // sign-in belongs to.
    return [credentials = std::move(credentials)](const AccountConnectionRecord& record) {
        ConnectionSecrets::saveCredential(credentials, record.oauthCredentialKey());
    };
}

// The message an attempt's failure shows; nothing for a sign-in the user turned down.
std::optional<std::string> failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& e) {
        // Turning down a sign-in is not an error to report, so the empty result makes failAttempt
        // end the attempt without a message.
        if (e.kind() == OAuthError::Case::callbackCancelled) return std::nullopt;
        return e.message();
    } catch (const std::exception& e) {
        // Tested before the cast to Error, so a cancellation that is also an Error gets the
        // interruption text and not its own message.
        if (isCancellationError(e)) return localized("The connection was interrupted. Please try again.");
        if (const auto* known = dynamic_cast<const Error*>(&e)) return known->message();
        // Library texts are not written for users (and may quote what was sent).
        return localized("The operation couldn’t be completed.");
    } catch (...) {
        return localized("The operation couldn’t be completed.");
    }
}

}  // namespace

// Members are initialised in the order they are declared, so environment_ has to be declared
// before jobs_, which takes its queue from there. The poster is kept because worker code uses it
// to reach the main thread.
ProviderLogin::ProviderLogin(Environment environment)
    : environment_(std::move(environment)), jobs_(environment_.mainQueue) {
    poster_ = jobs_.poster();
}

// The job functions hold a plain this pointer, so the jobs are stopped in the destructor's body,
// before any member is destroyed.
ProviderLogin::~ProviderLogin() { jobs_.stopAll(); }

// Like the two setters below, this assigns before it emits, so a listener reads the new value, and
// it stays silent when the value is unchanged.
void ProviderLogin::setErrorMessage(std::optional<std::string> value) {
    if (errorMessage_ == value) return;
    errorMessage_ = std::move(value);
    changed.emit(Property::errorMessage);
}

void ProviderLogin::setIsConnecting(bool value) {
    if (isConnecting_ == value) return;
    isConnecting_ = value;
    changed.emit(Property::isConnecting);
}

void ProviderLogin::setAuthorization(std::optional<VerificationCode> value) {
    if (authorization_ == value) return;
    authorization_ = std::move(value);
    changed.emit(Property::authorization);
}

// Only a weak reference to the listener is kept here, so the port disappears as soon as the flow
// that owns the listener has returned, even if the stored number has not been cleared yet.
std::optional<std::uint16_t> ProviderLogin::callbackServerPort() const {
    if (callbackServer_.expired()) return std::nullopt;
    return callbackServerPort_;
}

// --- Main thread ---

void ProviderLogin::connect(Request request, ConnectionCatalog& catalog, std::function<void(const Uuid&)> onConnected) {
    // A second request during an attempt is ignored and leaves the running one untouched. Its keys
    // are wiped here because no worker will take them over.
    if (isConnecting_) {
        wipe(request);
        return;
    }
    // An add the catalog could not keep is refused before any key is sent or the browser opens.
    if (!request.reconnecting) {
        if (auto refusal = catalog.addRefusal()) {
            wipe(request);
            loginLog().notice("Sign-in refused up front: the connection could not be kept");
            setErrorMessage(std::move(refusal));
            return;
        }
    }
    // The ID is set before the first change is emitted, so a listener that reacts to isConnecting
    // already finds the new attempt in place.
    const Uuid attemptID = Uuid::random();
    attemptID_ = attemptID;
    setIsConnecting(true);
    setErrorMessage(std::nullopt);
    setAuthorization(std::nullopt);
    // Kept as a plain pointer until the attempt ends, so the catalog has to live at least that
    // long.
    catalog_ = &catalog;
    reconnecting_ = request.reconnecting;
    onConnected_ = std::move(onConnected);
    loginLog().info("Connecting provider={}", Public(rawValue(request.provider)));

    loginJob_ = jobs_.run(
        [this, attemptID, request = std::move(request)](std::stop_token stop) mutable {
            // An exception must not leave the job function. It is carried as the other alternative
            // of Outcome, and completeAttempt sorts out the two.
            Outcome outcome;
            try {
                outcome = runFlow(attemptID, request, stop);
            } catch (...) {
                outcome = std::current_exception();
            }
            // Reached after success and failure alike, since everything runFlow throws is caught
            // above. The flows copy what they need into their own credentials, so the request is
            // no longer used.
            wipe(request);
            return outcome;
        },
        [this, attemptID](Outcome outcome) { completeAttempt(attemptID, std::move(outcome)); });
}

// Forgetting the job makes a second call do nothing, which lets failAttempt call this whether or
// not a job is still known.
void ProviderLogin::stopWorker() {
    if (!loginJob_) return;
    jobs_.requestStop(*loginJob_);
    loginJob_.reset();
}

void ProviderLogin::cancel() {
    // Cleared first: from here on, changes already posted by the worker, and its outcome, no
    // longer match and are dropped. An error message that is already showing stays.
    attemptID_.reset();
    stopWorker();
    // Ends a wait for the browser's redirect. The lock gives nothing when the flow uses no
    // listener or has already returned.
    if (const auto server = callbackServer_.lock()) server->cancel(OAuthError::callbackCancelled());
    callbackServer_.reset();
    callbackServerPort_.reset();
    catalog_ = nullptr;
    reconnecting_.reset();
    onConnected_ = nullptr;
    setAuthorization(std::nullopt);
    // Emitted last, so a listener that sees the attempt end finds the catalog, the callback and
    // the code already cleared.
    setIsConnecting(false);
}

// Clears the same state as cancel, but only for the attempt it is given. A call for an older
// attempt returns at once and cannot tear down a newer one.
void ProviderLogin::finishAttempt(const Uuid& attemptID) {
    if (attemptID_ != attemptID) return;
    attemptID_.reset();
    if (const auto server = callbackServer_.lock()) server->cancel(OAuthError::callbackCancelled());
    callbackServer_.reset();
    callbackServerPort_.reset();
    // The job is not stopped here: it is the one finishing, or it ends when its wait does.
    loginJob_.reset();
    catalog_ = nullptr;
    reconnecting_.reset();
    onConnected_ = nullptr;
    setAuthorization(std::nullopt);
    setIsConnecting(false);
}

void ProviderLogin::openVerificationLink() {
    if (!authorization_ || !authorization_->verificationURL) {
        setErrorMessage(localized("The provider did not return a verification link. Cancel and try again."));
        return;
    }
    // A browser that will not open is only reported here. The attempt goes on polling, so the user
    // can try the link again or enter the code elsewhere, unlike in openInBrowser, where the same
    // failure ends the attempt.
    if (!environment_.browser.open(*authorization_->verificationURL)) {
        setErrorMessage(OAuthError::authenticationSessionFailed().message());
    }
}

void ProviderLogin::completeAttempt(const Uuid& attemptID, Outcome outcome) {
    // The outcome of a cancelled attempt is dropped together with its store step, so its
    // credential is never saved.
    if (attemptID_ != attemptID) return;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        failAttempt(attemptID, *error);
        return;
    }
    SignedIn& signedIn = std::get<SignedIn>(outcome);
    // The catalog stores the credential off the main thread; the attempt stays under way until it
    // answers, and the answer is dropped when this coordinator has gone by then.
    auto answer = std::make_shared<std::optional<Uuid>>();
    // The guarded function takes no argument, so the connection ID travels in the shared optional,
    // which done fills before it calls finish. The catalog pointer is copied because catalog_ may
    // have been cleared by the time the answer arrives.
    auto finish =
        jobs_.guarded([this, attemptID, answer, catalog = catalog_] { finishSave(attemptID, *answer, *catalog); });
    ConnectionCatalog::SaveDone done = [answer, finish = std::move(finish)](std::optional<Uuid> connectionID) {
        *answer = connectionID;
        finish();
    };
    // A reconnect renews the record whose ID came with the request; without one a new connection
    // is saved. Both report through the same done function.
    if (reconnecting_) {
        catalog_->reconnectConnection(*reconnecting_, signedIn.provider, std::move(signedIn.snapshot),
                                      std::move(signedIn.store), std::move(done));
    } else {
        catalog_->saveConnection(signedIn.provider, std::move(signedIn.snapshot), std::move(signedIn.store),
                                 std::move(done));
    }
}

void ProviderLogin::finishSave(const Uuid& attemptID, const std::optional<Uuid>& connectionID,
                               const ConnectionCatalog& catalog) {
    if (attemptID_ != attemptID) return;
    // No ID means the catalog did not keep the account. Its own message is preferred over the
    // general one, and wrapping the text in a SaveError sends it through the same path as the
    // failures of a flow.
    if (!connectionID) {
        const auto& catalogMessage = catalog.actionErrorMessage();
        const std::string text =
            catalogMessage ? *catalogMessage : localized("Unable to save this account. Please try again.");
        failAttempt(attemptID, std::make_exception_ptr(SaveError::failed(text)));
        return;
    }
    // The completion may close the sheet and release this coordinator: take what comes after it first.
    auto onConnected = std::move(onConnected_);
    auto activate = environment_.activateApplication;
    // The attempt is closed before the callback runs, so the callback sees isConnecting as false
    // and could start another sign-in. After it only local copies are used.
    finishAttempt(attemptID);
    loginLog().info("Connected");
    if (onConnected) onConnected(*connectionID);
    if (activate) activate();
}

void ProviderLogin::failAttempt(const Uuid& attemptID, const std::exception_ptr& error) {
    if (attemptID_ != attemptID) return;
    // A failure found here (the browser would not open) ends a flow that is still waiting.
    stopWorker();
    // Has to follow stopWorker, because it forgets the job, and after that there would be nothing
    // left to stop.
    finishAttempt(attemptID);
    const auto message = failureMessage(error);
    if (!message) return;
    // Service texts may quote what was sent; the journal gets the fact, not the text.
    loginLog().notice("Sign-in failed: {}", Private(*message));
    // Set after the attempt has ended, so the message appears when isConnecting is already false.
    setErrorMessage(*message);
}

// --- Worker side ---

void ProviderLogin::postForAttempt(const Uuid& attemptID, std::function<void()> change) {
    // The comparison runs on the main thread at the moment the change is applied, not when it is
    // posted. An attempt cancelled in between is therefore noticed, and the worker never reads
    // attemptID_ itself.
    poster_->post([this, attemptID, change = std::move(change)] {
        if (attemptID_ == attemptID) change();
    });
}

// Called on the worker, but the browser is opened on the main thread. The worker does not wait for
// the result: a failure comes back as failAttempt, which stops the flow that has meanwhile begun
// to wait.
void ProviderLogin::openInBrowser(const Uuid& attemptID, std::string url) {
    postForAttempt(attemptID, [this, attemptID, url = std::move(url)] {
        if (!environment_.browser.open(url)) {
            failAttempt(attemptID, std::make_exception_ptr(OAuthError::authenticationSessionFailed()));
        }
    });
}

OAuthLoginEnvironment ProviderLogin::oauthEnvironment() const {
    OAuthLoginEnvironment oauth;
    oauth.session = environment_.session;
    // The clock is captured by address and not through this, so it has to outlive every use of the
    // returned environment.
    Clock* clock = &environment_.clock;
    oauth.now = [clock] { return clock->now(); };
    oauth.makeAntigravityClient = environment_.makeAntigravityClient;
    return oauth;
}

ProviderLogin::SignedIn ProviderLogin::runFlow(const Uuid& attemptID, Request& request, std::stop_token stop) {
    switch (request.provider) {
        case UsageProvider::codex:
        case UsageProvider::claude:
        case UsageProvider::grok:
        case UsageProvider::antigravity:
            return runBrowserSignIn(attemptID, request.provider, stop);
        case UsageProvider::cursor:
            return runCursorLogin(attemptID, stop);
        case UsageProvider::kimi:
            return runKimiDeviceSignIn(attemptID, stop);
        case UsageProvider::musecode:
            return runMuseCodeDeviceSignIn(attemptID, stop);
        case UsageProvider::glm:
        case UsageProvider::minimax:
        case UsageProvider::qoder:
        case UsageProvider::deepseek:
        case UsageProvider::opencodego:
        case UsageProvider::commandcode:
            return runKeyCheck(request, stop);
    }
    // The switch has no default, so only a value outside its cases gets here, and the exception
    // then reaches the user as the general failure text.
    throw std::invalid_argument("unknown service");
}

ProviderLogin::SignedIn ProviderLogin::runBrowserSignIn(const Uuid& attemptID, UsageProvider provider,
                                                        std::stop_token stop) {
    const OAuthLoginEnvironment oauth = oauthEnvironment();
    const OAuthLoginStart start = beginOAuthLogin(provider, oauth);
    // Dereferenced without a test, so a provider may be routed here by runFlow only if it has a
    // callback endpoint.
    const LoopbackCallbackEndpoint endpoint = *LoopbackOAuthCallbackServer::endpoint(provider);
    // The environment may choose another port than the endpoint's own, for example 0 to let the
    // system pick one.
    const std::uint16_t port =
        environment_.listenerPort ? environment_.listenerPort(provider, endpoint.port) : endpoint.port;
    // Only this attempt's redirect ends the wait; "localhost" redirects are listened for on [::1] too.
    const auto server = std::make_shared<LoopbackOAuthCallbackServer>(
        port, std::string(endpoint.callbackPath), LoopbackOAuthCallbackServer::optionsFor(endpoint, start.attempt),
        environment_.clock);
    // The worker alone owns the listener, which is destroyed when this function returns. The main
    // thread gets a weak reference and locks it only for a moment.
    std::weak_ptr<LoopbackOAuthCallbackServer> published = server;
    // Posted before start, so that cancel can find the listener from the beginning.
    postForAttempt(attemptID, [this, published] {
        callbackServer_ = published;
        if (const auto listener = published.lock()) callbackServerPort_ = listener->port();
    });
    // Must come before the browser opens, or a quick redirect would find nobody listening.
    server->start();
    // The port is known once listening (the system's pick when asked for port 0).
    postForAttempt(attemptID, [this, published] {
        if (const auto listener = published.lock()) callbackServerPort_ = listener->port();
    });
    // A stop requested while the listener was starting ends the flow here, before a browser page
    // appears for a sign-in nobody wants any more.
    throwIfStopRequested(stop);
    openInBrowser(attemptID, start.authorizationURL);
    const OAuthCallback callback = server->waitForCallback(LoopbackOAuthCallbackServer::kCallbackTimeoutSeconds, stop);
    OAuthLoginResult result = exchangeOAuthCode(callback, start.attempt, provider, stop, oauth);
    throwIfStopRequested(stop);
    // Read before result is moved into the store step below.
    const UsageProvider signedInTo = result.provider();
    return {signedInTo, std::nullopt, [result = std::move(result)](const AccountConnectionRecord& record) {
                // The credentials are a variant with one type per service; visiting it calls
                // saveCredential with the concrete type.
                std::visit(
                    [&](const auto& credentials) {
                        ConnectionSecrets::saveCredential(credentials, record.oauthCredentialKey());
                    },
                    result.credentials);
            }};
}

// There is no listener in this flow: the login page opens in the browser while the client polls
// with the attempt's uuid and verifier until it has tokens.
ProviderLogin::SignedIn ProviderLogin::runCursorLogin(const Uuid& attemptID, std::stop_token stop) {
    const CursorUsageClient client(environment_.session, kCursorTimeoutSeconds, environment_.clock);
    const CursorLoginAttempt attempt = CursorLoginAttempt::make(client);
    openInBrowser(attemptID, attempt.loginURL);
    const CursorTokenPair tokens = client.pollForTokens(attempt.uuid, attempt.verifier, stop);
    CursorCredentials credentials;
    credentials.accessToken = tokens.accessToken;
    credentials.refreshToken = tokens.refreshToken;
    // The expiry is read from the access token itself. If none can be read, the default lifetime
    // is counted from now, so the credential always has an expiry date.
    credentials.expiresAt = CursorUsageClient::expirationDate(tokens.accessToken)
                                .value_or(environment_.clock.now().adding(kCursorDefaultTokenLifetime));
    credentials.userID = CursorUsageClient::userID(tokens.accessToken).value_or("");
    throwIfStopRequested(stop);
    return {UsageProvider::cursor, std::nullopt, storeRecord(std::move(credentials))};
}

ProviderLogin::SignedIn ProviderLogin::runMuseCodeDeviceSignIn(const Uuid& attemptID, std::stop_token stop) {
    const MuseCodeOAuthClient client(
        environment_.session, MuseCodeUsageService(kMuseCodeUsageTimeoutSeconds, std::nullopt, environment_.clock),
        environment_.clock);
    const MuseCodeDeviceAuthorization authorization = client.startDeviceAuthorization(stop);
    throwIfStopRequested(stop);
    VerificationCode code{authorization.userCode, authorization.verificationURL()};
    // Shown before polling starts, because the poll can only succeed once the user has entered
    // this code.
    postForAttempt(attemptID, [this, code = std::move(code)] { setAuthorization(code); });
    MuseCodeOAuthClient::SignIn signIn = client.pollForToken(authorization, stop);
    throwIfStopRequested(stop);
    // The usage the sign-in fetched is shown at once, without a refresh.
    return {UsageProvider::musecode,
            snapshotForMuseCode(signIn.usage, environment_.clock.now(), currentLocale(), currentTimeZone(),
                                environment_.clock),
            storeRecord(std::move(signIn.credentials))};
}

ProviderLogin::SignedIn ProviderLogin::runKimiDeviceSignIn(const Uuid& attemptID, std::stop_token stop) {
    // Every attempt gets a device identifier of its own; the credentials keep the one that worked.
    const std::string deviceID = Uuid::random().lowercaseString();
    const KimiOAuthClient client(environment_.session, environment_.clock);
    const KimiDeviceAuthorization authorization = client.requestDeviceAuthorization(deviceID, stop);
    throwIfStopRequested(stop);
    // May be absent. The sign-in then goes on with the code alone, and openVerificationLink tells
    // the user that no link was returned.
    const auto link = authorization.verificationURL();
    // The page comes from the network and goes to the browser: only Kimi's own https site.
    if (link && !KimiDeviceAuthorization::isSignInServicePage(*link)) {
        throw KimiOAuthError::untrustedVerificationPage();
    }
    VerificationCode code{authorization.userCode, link};
    postForAttempt(attemptID, [this, code = std::move(code)] { setAuthorization(code); });
    // Polls with the same device identifier that requested the authorization.
    KimiCredentials credentials = client.pollForCredentials(authorization, deviceID, stop);
    throwIfStopRequested(stop);
    return {UsageProvider::kimi, std::nullopt, storeRecord(std::move(credentials))};
}

// Proves a key by fetching usage or a balance with it: a fetch that throws ends the flow, so the
// store step exists only for a key that has passed. Apart from Qoder's renewed credentials the
// fetched answer is discarded. A request without the key its service needs fails before anything
// is sent.
ProviderLogin::SignedIn ProviderLogin::runKeyCheck(Request& request, std::stop_token stop) {
    UrlLoader& session = *environment_.session;
    Clock& clock = environment_.clock;
    SignedIn signedIn;
    switch (request.provider) {
        case UsageProvider::glm: {
            if (!request.glmAPIKey) throw GLMUsageError(GLMUsageError::Case::invalidKey);
            GLMCredentials credentials{*request.glmAPIKey, request.glmRegion};
            GLMUsageService(kKeyCheckTimeoutSeconds, clock).fetchUsage(credentials, session, stop);
            // The credentials are moved only after the fetch, which still reads them.
            signedIn = {UsageProvider::glm, std::nullopt, storeRecord(std::move(credentials))};
            break;
        }
        case UsageProvider::minimax: {
            if (!request.miniMaxAPIKey) throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidKey);
            MiniMaxCredentials credentials{*request.miniMaxAPIKey, request.miniMaxRegion};
            MiniMaxUsageService(kKeyCheckTimeoutSeconds, std::nullopt, clock).fetchUsage(credentials, session, stop);
            signedIn = {UsageProvider::minimax, std::nullopt, storeRecord(std::move(credentials))};
            break;
        }
        case UsageProvider::qoder: {
            if (!request.qoderCredentials) throw QoderUsageError(QoderUsageError::Case::invalidPAT);
            // The check's answer carries the job token it used, saved with the credential.
            auto result = QoderUsageService(kKeyCheckTimeoutSeconds, std::nullopt, clock)
                              .fetchUsage(*request.qoderCredentials, session, stop);
            signedIn = {UsageProvider::qoder, std::nullopt, storeRecord(std::move(result.credentials))};
            break;
        }
        case UsageProvider::deepseek: {
            if (!request.deepSeekAPIKey) throw DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidKey);
            DeepSeekCredentials credentials{*request.deepSeekAPIKey};
            DeepSeekBalanceService(kKeyCheckTimeoutSeconds, clock).fetchBalance(credentials, session, stop);
            signedIn = {UsageProvider::deepseek, std::nullopt, storeRecord(std::move(credentials))};
            break;
        }
        case UsageProvider::opencodego: {
            if (!request.openCodeGoAPIKey) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidKey);
            OpenCodeGoCredentials credentials{*request.openCodeGoAPIKey};
            OpenCodeGoUsageService(kKeyCheckTimeoutSeconds, clock).fetchUsage(credentials, session, stop);
            signedIn = {UsageProvider::opencodego, std::nullopt, storeRecord(std::move(credentials))};
            break;
        }
        case UsageProvider::commandcode: {
            if (!request.commandCodeAPIKey) throw CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey);
            CommandCodeCredentials credentials{*request.commandCodeAPIKey};
            CommandCodeUsageService(kKeyCheckTimeoutSeconds, kCommandCodeSubscriptionGraceSeconds, clock,
                                    environment_.planMemory)
                .fetchUsage(credentials, session, stop);
            signedIn = {UsageProvider::commandcode, std::nullopt, storeRecord(std::move(credentials))};
            break;
        }
        // runFlow sends only the six key services here, so this guards against a new service being
        // added there but not here.
        default:
            throw std::invalid_argument("not a key service");
    }
    // A stop that arrives after the check has succeeded still ends the flow, so no store step is
    // handed back.
    throwIfStopRequested(stop);
    return signedIn;
}

}  // namespace tallimo
