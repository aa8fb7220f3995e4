/*
 * Signs an account in at the Grok authorization service and renews its tokens, turning each answer
 * into a GrokCredentials. Sign-in and renewal both post through postForm() and end in
 * makeCredentials(), which merges the token answer, the identity from fetchUserInfo() and any
 * earlier record. The state, the challenge and the verifier come from one OAuthAttempt, so the
 * attempt given to authorizationURL() has to be kept and handed to exchangeCode() with the
 * callback.
 */
#include "core/services/providers/grok/GrokOAuthClient.h"

#include "core/services/providers/OAuthTokenRequest.h"

#include <exception>
#include <initializer_list>

#include "core/platform/Localization.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

// Absent and empty count alike, so an answer carrying "" cannot wipe out a value that is already
// known.
bool isNonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// The first non-empty candidate, else the fallback.
std::string firstNonEmpty(std::initializer_list<const std::optional<std::string>*> candidates,
                          const std::string& fallback) {
    for (const auto* candidate : candidates) {
        // The first star follows the pointer, the second opens the optional, which isNonEmpty()
        // has just shown to hold a value.
        if (isNonEmpty(*candidate)) return **candidate;
    }
    return fallback;
}

}  // namespace

// The refresh token is optional here because a renewal may come back without one; exchangeCode()
// insists on it itself.
GrokTokenResponse GrokTokenResponse::fromJson(const JsonReader& reader) {
    GrokTokenResponse response;
    response.accessToken = reader.string("access_token");
    response.refreshToken = reader.optString("refresh_token");
    response.expiresIn = reader.real("expires_in");
    response.scope = reader.optString("scope");
    response.tokenType = reader.optString("token_type");
    return response;
}

GrokUserInfo GrokUserInfo::fromJson(const JsonReader& reader) {
    // No member is required, so {} gives a valid but empty identity; an answer that is not an
    // object is refused.
    if (!reader.isObject()) reader.fail("expected an object");
    GrokUserInfo info;
    info.sub = reader.optString("sub");
    info.name = reader.optString("name");
    info.givenName = reader.optString("given_name");
    info.familyName = reader.optString("family_name");
    info.email = reader.optString("email");
    info.emailVerified = reader.optBoolean("email_verified");
    info.picture = reader.optString("picture");
    return info;
}

GrokOAuthClient::GrokOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now, double requestTimeout)
    : session_(std::move(session)), now_(std::move(now)), requestTimeout_(requestTimeout) {}

// Only the challenge goes out here; the verifier stays in the attempt until exchangeCode() sends
// it. S256 tells the service that the challenge is the SHA-256 hash of that verifier.
std::string GrokOAuthClient::authorizationURL(const OAuthAttempt& attempt) const {
    return std::string(endpoints::kGrokAuthorizeURL) + "?" +
           encodeQueryItems({
               {"client_id", endpoints::kGrokOAuthClientID},
               {"response_type", "code"},
               {"redirect_uri", kRedirectURI},
               {"scope", endpoints::kGrokOAuthScope},
               {"state", attempt.state},
               {"code_challenge", attempt.codeChallenge},
               {"code_challenge_method", "S256"},
           });
}

GrokCredentials GrokOAuthClient::exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                              std::stop_token stop) const {
    // Comes before any request, so a callback that fails validation never gets its code posted.
    const std::string& code = validateOAuthCallback(callback, attempt);
    // The redirect address repeats the one sent by authorizationURL(), since OAuth requires the
    // two to match.
    const GrokTokenResponse answer = postForm(
        {
            {"grant_type", "authorization_code"},
            {"code", code},
            {"redirect_uri", kRedirectURI},
            {"client_id", endpoints::kGrokOAuthClientID},
            {"code_verifier", attempt.codeVerifier},
        },
        stop);
    // A first sign-in has no older refresh token to fall back on, so the answer must bring one.
    // This check also makes the dereference of answer.refreshToken below valid.
    if (answer.accessToken.empty() || !isNonEmpty(answer.refreshToken)) throw OAuthError::invalidTokenResponse();
    // Unlike in refresh(), a failure here ends the sign-in: with no previous record, the identity
    // has no other source.
    const GrokUserInfo userInfo = fetchUserInfo(answer.accessToken, stop);
    return makeCredentials(answer, *answer.refreshToken, userInfo, std::nullopt);
}

GrokCredentials GrokOAuthClient::refresh(const GrokCredentials& stored, std::stop_token stop) const {
    if (stored.refreshToken.empty()) throw OAuthError::missingRefreshToken();
    const GrokTokenResponse answer = postForm(
        {
            {"grant_type", "refresh_token"},
            {"refresh_token", stored.refreshToken},
            {"client_id", endpoints::kGrokOAuthClientID},
        },
        stop);
    if (answer.accessToken.empty()) throw OAuthError::invalidTokenResponse();
    // The service may renew the access token without replacing the refresh token; the stored one
    // then stays in use.
    const std::string refreshToken = isNonEmpty(answer.refreshToken) ? *answer.refreshToken : stored.refreshToken;

    std::optional<GrokUserInfo> userInfo;
    // When both are known, userInfo stays empty and makeCredentials() carries the stored identity
    // over unchanged.
    if (stored.email.empty() || stored.userID.empty()) {
        try {
            userInfo = fetchUserInfo(answer.accessToken, stop);
        } catch (const std::exception&) {
            // The identity is a nicety here. Even a cancel goes on: the service may already have
            // replaced the refresh token, and the new one must reach the caller to be stored.
        }
    }
    return makeCredentials(answer, refreshToken, userInfo, stored);
}

// Merges field by field, not record by record: an answer with an e-mail but no family name updates
// the e-mail and keeps the earlier last name.
GrokCredentials GrokOAuthClient::makeCredentials(const GrokTokenResponse& answer, const std::string& refreshToken,
                                                 const std::optional<GrokUserInfo>& userInfo,
                                                 const std::optional<GrokCredentials>& previous) const {
    const GrokUserInfo info = userInfo.value_or(GrokUserInfo{});
    const GrokCredentials before = previous.value_or(GrokCredentials{});

    GrokCredentials record;
    record.accessToken = answer.accessToken;
    record.refreshToken = refreshToken;
    // The lifetime becomes an absolute time here: 3600 seconds on a clock reading 12:00 expire at
    // 13:00.
    record.expiresAt = now_().adding(answer.expiresIn);
    record.userID = firstNonEmpty({&info.sub}, before.userID);
    record.email = firstNonEmpty({&info.email}, before.email);
    record.firstName = firstNonEmpty({&info.givenName, &info.name}, before.firstName);
    record.lastName = firstNonEmpty({&info.familyName}, before.lastName);
    // The userinfo answer has no counterpart for these two, so without the copy each renewal would
    // blank them.
    record.teamID = before.teamID;
    record.principalType = before.principalType;
    return record;
}

GrokTokenResponse GrokOAuthClient::postForm(const std::map<std::string, std::string>& fields,
                                            std::stop_token stop) const {
    const HttpRequest request = oauthTokenRequest(grokTokenEndpoint(), requestTimeout_,
                                                  "application/x-www-form-urlencoded", formURLEncodedBody(fields));
    return sendOAuthTokenRequest<GrokTokenResponse>(*session_, request, &errorMessage, stop);
}

GrokUserInfo GrokOAuthClient::fetchUserInfo(const std::string& accessToken, std::stop_token stop) const {
    HttpRequest request;
    request.method = "GET";
    request.url = endpoints::kGrokUserInfoURL;
    request.timeoutSeconds = requestTimeout_;
    request.headers = {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}};

    const HttpResponse response = session_->send(request, stop);
    // No HTTP status lies below 100, so this is reported as an unusable answer before the next
    // check can treat it as a refusal by the server.
    if (response.status < 100) throw OAuthError::invalidTokenResponse();
    if (!response.isSuccess()) throw OAuthError::tokenRequestFailed(response.status, errorMessage(response.body));
    try {
        const Json json = parseJson(response.body);
        return GrokUserInfo::fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        throw OAuthError::invalidTokenResponse();
    }
}

// Gives a text for any body, since one that is not JSON ends in the generic message.
// {"error":"invalid_grant"} yields its code, while {"error":{"message":"x"}} yields the generic
// message, because only top-level strings count.
std::string GrokOAuthClient::errorMessage(std::string_view body) {
    try {
        const Json json = parseJson(body);
        if (json.is_object()) {
            for (const char* key : {"error_description", "message", "error"}) {
                const auto found = json.find(key);
                if (found != json.end() && found->is_string()) return serverErrorTextPrefix(found->get<std::string>());
            }
        }
    } catch (const JsonDecodeError&) {
    }
    return localized("Unknown server error");
}

}  // namespace tallimo
