/*
 * Runs the Google OAuth steps: it builds the sign-in address, trades the returned code for tokens
 * and later renews them. Code exchange and renewal share postForm, which sorts HTTP statuses into
 * errors and leaves the body to decodeTokenResponse; expiry then turns the relative lifetime into
 * a date. An exchange yields credentials only after a quota request with the new token has
 * succeeded. Nothing is stored here, so a caller that drops a result loses the tokens in it.
 */
#include "core/services/providers/antigravity/AntigravityTokenClient.h"

#include <cmath>

#include "core/platform/Json.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/platform/UrlText.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityUsageService.h"

namespace tallimo {

namespace {

AntigravityError invalidResponse() { return AntigravityError(AntigravityError::Case::invalidResponse); }

}  // namespace

// Like the accessors below, this builds its string once, on the first call, and returns a
// reference that stays valid until the program's statics are destroyed.
const std::string& AntigravityTokenClient::authorizationEndpoint() {
    static const std::string url = endpoints::kGoogleAuthorizeURL;
    return url;
}

const std::string& AntigravityTokenClient::tokenEndpoint() {
    static const std::string url = endpoints::kGoogleTokenURL;
    return url;
}

const std::string& AntigravityTokenClient::userInfoEndpoint() {
    static const std::string url = endpoints::kGoogleUserInfoURL;
    return url;
}

// The same text must go into the sign-in address and into the code exchange, because OAuth
// compares the two; both take it from here.
const std::string& AntigravityTokenClient::redirectURL() {
    static const std::string url = "http://127.0.0.1:51121/oauth-callback";
    return url;
}

const std::string& AntigravityTokenClient::clientID() {
    static const std::string id = endpoints::kAntigravityOAuthClientID;
    return id;
}

const std::string& AntigravityTokenClient::scope() {
    static const std::string text =
        std::string(endpoints::kGoogleCloudPlatformScope) + " " + endpoints::kGoogleUserInfoEmailScope;
    return text;
}

// Missing preferences, a missing key and an empty stored string all lead to the built-in value.
std::string AntigravityTokenClient::configuredClientSecret() {
    if (const auto preferences = PreferencesSuite::standard()) {
        if (auto stored = preferences->string(kClientSecretPreferenceKey); stored && !stored->empty()) return *stored;
    }
    return endpoints::kAntigravityDefaultOAuthClientSecret;
}

// The clock is kept as a pointer, so it must outlive this client.
AntigravityTokenClient::AntigravityTokenClient(std::shared_ptr<UrlLoader> session, double timeout,
                                               std::function<Date()> now, std::string clientSecret,
                                               const Clock& quotaClock)
    : session_(std::move(session)),
      timeout_(timeout),
      now_(std::move(now)),
      clientSecret_(std::move(clientSecret)),
      quotaClock_(&quotaClock) {}

std::string AntigravityTokenClient::authorizationURL(const OAuthAttempt& attempt) const {
    const std::string& endpoint = authorizationEndpoint();
    // The endpoint is a constant without query or fragment; anything else cannot take the items.
    if (endpoint.empty() || endpoint.find_first_of("?#") != std::string::npos) {
        throw OAuthError::invalidAuthorizationURL();
    }
    // Only the challenge derived from the verifier travels through the browser; exchangeCode sends
    // the verifier itself later, so both calls need the same attempt. "offline" access together
    // with the consent prompt is how Google is asked for a refresh token.
    return endpoint + "?" +
           encodeQueryItems({
               {"client_id", clientID()},
               {"response_type", "code"},
               {"redirect_uri", redirectURL()},
               {"scope", scope()},
               {"access_type", "offline"},
               {"prompt", "select_account consent"},
               {"state", attempt.state},
               {"code_challenge", attempt.codeChallenge},
               {"code_challenge_method", "S256"},
           });
}

AntigravityCredentials AntigravityTokenClient::exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                                            std::stop_token stop) const {
    // Validation comes first, so a redirect that fails it costs no token request and its code is
    // never sent.
    const std::string code = validateOAuthCallback(callback, attempt, OAuthAccessDenied::asCancellation);
    const TokenResponse reply = postForm(
        {
            {"grant_type", "authorization_code"},
            {"code", code},
            {"code_verifier", attempt.codeVerifier},
            {"redirect_uri", redirectURL()},
            {"client_id", clientID()},
            {"client_secret", clientSecret_},
        },
        stop);
    // Without a refresh token the connection could not outlive its first hour.
    if (!reply.refreshToken || reply.refreshToken->empty()) throw invalidResponse();

    // Stays empty when the address cannot be fetched. Cancellation is the one failure passed on,
    // and its handler must stand before the catch-all, which would otherwise swallow it.
    std::string email;
    try {
        email = fetchEmail(reply.accessToken, stop);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // The address only labels the account; the sign-in goes on without it.
    }

    // The expiry is computed before the quota request below, so the time that request takes does
    // not lengthen the token's assumed life.
    AntigravityCredentials credentials{reply.accessToken, *reply.refreshToken, expiry(reply), email};
    // A Google account without Cloud Code quota access must not become a connection.
    (void)AntigravityUsageService(timeout_, *quotaClock_).fetchQuotaSummary(credentials.accessToken, *session_, stop);
    return credentials;
}

AntigravityCredentials AntigravityTokenClient::refresh(const AntigravityCredentials& stored,
                                                       std::stop_token stop) const {
    // Without a refresh token there is nothing to renew with, and only a new sign-in helps.
    if (stored.refreshToken.empty()) throw AntigravityError(AntigravityError::Case::notSignedIn);
    const TokenResponse reply = postForm(
        {
            {"grant_type", "refresh_token"},
            {"refresh_token", stored.refreshToken},
            {"client_id", clientID()},
            {"client_secret", clientSecret_},
        },
        stop);
    AntigravityCredentials renewed;
    renewed.accessToken = reply.accessToken;
    // A reply may omit the refresh token or send it empty; the stored one is then carried over,
    // since saving an empty one would make the next renewal fail with notSignedIn.
    renewed.refreshToken =
        reply.refreshToken && !reply.refreshToken->empty() ? *reply.refreshToken : stored.refreshToken;
    renewed.expiresAt = expiry(reply);
    renewed.email = stored.email;
    return renewed;
}

AntigravityTokenClient::TokenResponse AntigravityTokenClient::postForm(const std::map<std::string, std::string>& fields,
                                                                       std::stop_token stop) const {
    HttpRequest request;
    request.method = "POST";
    request.url = tokenEndpoint();
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept", "application/json"},
    };
    request.body = formBody(fields);

    const HttpResponse response = session_->send(request, stop);
    const int status = response.status;
    // Anything but a three-digit status is not a usable HTTP answer, so it is kept out of the
    // error that shows a status.
    if (status < 100 || status > 999) throw invalidResponse();
    if (status >= 200 && status < 300) return decodeTokenResponse(response.body);
    // These two are 4xx codes but say nothing about the grant. They must be tested before the
    // range below, which would report a timeout or a rate limit as a lost sign-in.
    if (status == 408 || status == 429) throw AntigravityError::server(status);
    if (status >= 400 && status < 500) throw AntigravityError(AntigravityError::Case::unauthorized);
    throw AntigravityError::server(status);
}

std::string AntigravityTokenClient::fetchEmail(const std::string& accessToken, std::stop_token stop) const {
    HttpRequest request;
    request.url = userInfoEndpoint();
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Accept", "application/json"},
    };
    const HttpResponse response = session_->send(request, stop);
    // Inside exchangeCode this error, like a decoding error from the lines below, only leaves the
    // address empty; a direct caller of fetchEmail sees it.
    if (response.status != 200) throw invalidResponse();
    const Json json = parseJson(response.body);
    const auto email = JsonReader(json).optString("email");
    return email ? trimWhitespaceAndNewlines(*email) : std::string();
}

// The map hands out its names in sorted order, so equal fields give equal bodies. For example,
// {"b": "x y", "a": "1"} becomes "a=1&b=x%20y".
std::string AntigravityTokenClient::formBody(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += percentEncoded(name);
        body += '=';
        body += percentEncoded(value);
    }
    return body;
}

// Missing or wrongly typed members surface as JsonDecodeError and are turned into invalidResponse,
// so callers handle one error for an unreadable reply.
AntigravityTokenClient::TokenResponse AntigravityTokenClient::decodeTokenResponse(std::string_view body) {
    TokenResponse reply;
    try {
        const Json json = parseJson(body);
        const JsonReader reader(json);
        reply.accessToken = reader.string("access_token");
        reply.refreshToken = reader.optString("refresh_token");
        reply.expiresIn = reader.optReal("expires_in");
    } catch (const JsonDecodeError&) {
        throw invalidResponse();
    }
    if (reply.accessToken.empty()) throw invalidResponse();
    // A missing lifetime is accepted and gets the default later, but a zero, negative or
    // non-finite one rejects the whole reply, because it would yield an expiry that is already
    // past or meaningless.
    if (reply.expiresIn && !(std::isfinite(*reply.expiresIn) && *reply.expiresIn > 0)) throw invalidResponse();
    return reply;
}

// Counts from the moment of this call, after the reply has arrived. A reply without a lifetime at
// 12:00 gives 13:00, and needsRefresh then reports the token as due from 12:55.
Date AntigravityTokenClient::expiry(const TokenResponse& reply) const {
    return now_().adding(reply.expiresIn.value_or(kDefaultLifetimeSeconds));
}

}  // namespace tallimo
