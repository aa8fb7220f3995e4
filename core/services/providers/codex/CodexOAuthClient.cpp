/*
 * Runs the Codex sign-in and token renewal. authorizationURL and exchangeCode are two halves of
 * one sign-in and must be given the same OAuthAttempt, because the code verifier sent in the
 * second has to match the challenge sent in the first. exchangeCode and refresh both go through
 * postForm and then read the account from the identity token with idTokenClaims. Neither stores
 * anything, so the caller must keep the returned record.
 */
#include "core/services/providers/codex/CodexOAuthClient.h"

#include "core/services/providers/OAuthTokenRequest.h"

#include <algorithm>

#include "core/platform/Crypto.h"
#include "core/platform/Localization.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

bool isNonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

// The refresh and identity tokens are optional here because a renewal may leave them out;
// exchangeCode demands them itself.
CodexTokenResponse CodexTokenResponse::fromJson(const JsonReader& reader) {
    CodexTokenResponse response;
    response.accessToken = reader.string("access_token");
    response.refreshToken = reader.optString("refresh_token");
    response.idToken = reader.optString("id_token");
    response.expiresIn = reader.real("expires_in");
    return response;
}

CodexIDTokenClaims CodexIDTokenClaims::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("expected an object");
    CodexIDTokenClaims claims;
    claims.email = reader.optString("email");
    // A missing claim is accepted, but one that is present and not an object fails the decoding,
    // which idTokenClaims turns into no claims at all.
    if (const auto auth = reader.optional(endpoints::kCodexAuthClaimName)) {
        if (!auth->isObject()) auth->fail("expected an object");
        claims.authenticationInfo = AuthenticationInfo{auth->optString("chatgpt_account_id")};
    }
    return claims;
}

CodexOAuthClient::CodexOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now, double requestTimeout)
    : session_(std::move(session)), now_(std::move(now)), requestTimeout_(requestTimeout) {}

std::string CodexOAuthClient::authorizationURL(const OAuthAttempt& attempt) const {
    return std::string(endpoints::kCodexAuthorizeURL) + "?" +
           encodeQueryItems({
               {"client_id", endpoints::kCodexOAuthClientID},
               {"response_type", "code"},
               {"redirect_uri", kRedirectURI},
               {"scope", endpoints::kCodexSignInScope},
               {"state", attempt.state},
               {"code_challenge", attempt.codeChallenge},
               {"code_challenge_method", "S256"},
               {"prompt", "login"},
               {"id_token_add_organizations", "true"},
               {"codex_cli_simplified_flow", "true"},
           });
}

CodexCredentials CodexOAuthClient::exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                                std::stop_token stop) const {
    // The callback is checked against the attempt before anything is sent, so a rejected redirect
    // causes no token request.
    const std::string& code = validateOAuthCallback(callback, attempt);
    const CodexTokenResponse answer = postForm(
        {
            {"grant_type", "authorization_code"},
            {"client_id", endpoints::kCodexOAuthClientID},
            {"code", code},
            {"redirect_uri", kRedirectURI},
            {"code_verifier", attempt.codeVerifier},
        },
        stop);
    // An empty access token would be stored and later read as no credential at all.
    if (answer.accessToken.empty() || !isNonEmpty(answer.refreshToken) || !isNonEmpty(answer.idToken)) {
        throw OAuthError::invalidTokenResponse();
    }

    // Unreadable claims do not fail the sign-in: the tokens are kept, and email and accountID stay
    // empty.
    const auto claims = idTokenClaims(*answer.idToken);
    CodexCredentials record;
    record.accessToken = answer.accessToken;
    record.refreshToken = *answer.refreshToken;
    record.idToken = *answer.idToken;
    // The answer gives a lifetime in seconds, counted from the local time at which it is handled:
    // 3600 handled at 12:00 expires at 13:00.
    record.expiresAt = now_().adding(answer.expiresIn);
    if (claims) {
        record.email = claims->email.value_or("");
        if (claims->authenticationInfo) record.accountID = claims->authenticationInfo->chatgptAccountID.value_or("");
    }
    return record;
}

CodexCredentials CodexOAuthClient::refresh(const CodexCredentials& stored, std::stop_token stop) const {
    // Without a refresh token the renewal cannot succeed, so it fails before any network traffic.
    if (stored.refreshToken.empty()) throw OAuthError::missingRefreshToken();

    const CodexTokenResponse answer = postForm(
        {
            {"client_id", endpoints::kCodexOAuthClientID},
            {"grant_type", "refresh_token"},
            {"refresh_token", stored.refreshToken},
            {"scope", endpoints::kCodexRefreshScope},
        },
        stop);
    // An empty access token would be stored and later read as no credential at all.
    if (answer.accessToken.empty()) throw OAuthError::invalidTokenResponse();

    // Starting from a copy lets whatever the answer omits keep its stored value.
    CodexCredentials record = stored;
    record.accessToken = answer.accessToken;
    // An empty token counts as omitted, so it cannot overwrite a usable stored one.
    if (isNonEmpty(answer.idToken)) record.idToken = *answer.idToken;
    if (isNonEmpty(answer.refreshToken)) record.refreshToken = *answer.refreshToken;
    record.expiresAt = now_().adding(answer.expiresIn);
    // Must follow the identity token update above, so that a new token's claims are used; if none
    // came, the stored token is read again. Unlike exchangeCode, a missing claim leaves the stored
    // accountID or email in place instead of clearing it.
    if (const auto claims = idTokenClaims(record.idToken)) {
        if (claims->authenticationInfo && claims->authenticationInfo->chatgptAccountID) {
            record.accountID = *claims->authenticationInfo->chatgptAccountID;
        }
        if (claims->email) record.email = *claims->email;
    }
    return record;
}

CodexTokenResponse CodexOAuthClient::postForm(const std::map<std::string, std::string>& fields,
                                              std::stop_token stop) const {
    // The map hands the fields over sorted by name, not in the order the callers list them.
    const HttpRequest request = oauthTokenRequest(codexTokenEndpoint(), requestTimeout_,
                                                  "application/x-www-form-urlencoded", formURLEncodedBody(fields));
    // errorMessage is passed along as the function that extracts the text of a failed answer.
    return sendOAuthTokenRequest<CodexTokenResponse>(*session_, request, &errorMessage, stop);
}

std::optional<CodexIDTokenClaims> CodexOAuthClient::idTokenClaims(std::string_view idToken) {
    // A signed JWT has three parts separated by two dots; the middle one is the payload. For
    // "aa.bbbbbb.cc" the dots are at 2 and 9, so the payload is the 6 characters from position 3.
    if (std::count(idToken.begin(), idToken.end(), '.') != 2) return std::nullopt;
    const auto first = idToken.find('.');
    const auto second = idToken.find('.', first + 1);
    std::string payload(idToken.substr(first + 1, second - first - 1));
    // JWT parts use the URL-safe base64 alphabet without padding. Both are converted to the
    // standard form before decoding; a 6-character payload gets two "=" to reach 8.
    std::replace(payload.begin(), payload.end(), '-', '+');
    std::replace(payload.begin(), payload.end(), '_', '/');
    while (payload.size() % 4 != 0) payload.push_back('=');
    const auto bytes = base64Decode(payload);
    if (!bytes) return std::nullopt;
    try {
        const Json json = parseJson(*bytes);
        return CodexIDTokenClaims::fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::string CodexOAuthClient::errorMessage(std::string_view body) {
    try {
        const Json json = parseJson(body);
        if (json.is_object()) {
            // A description that is not a string is passed over and "error" is tried next. For
            // {"error": {"message": "expired"}} the nested text "expired" is used.
            const auto description = json.find("error_description");
            if (description != json.end() && description->is_string()) {
                return serverErrorTextPrefix(description->get<std::string>());
            }
            const auto error = json.find("error");
            if (error != json.end() && error->is_string()) return serverErrorTextPrefix(error->get<std::string>());
            if (error != json.end() && error->is_object()) {
                const auto nested = error->find("message");
                if (nested != error->end() && nested->is_string()) {
                    return serverErrorTextPrefix(nested->get<std::string>());
                }
            }
        }
    } catch (const JsonDecodeError&) {
    }
    // Reached when the body is not JSON, is not an object or holds none of the expected texts, so
    // a caller gets a message in these cases too.
    return localized("Unknown server error");
}

}  // namespace tallimo
