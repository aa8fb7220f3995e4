/*
 * Builds the browser sign-in address and trades an authorization code or a refresh token for
 * credentials. Both trades go through postJSON, which decodes the answer and passes errorMessage
 * along to put failed answers into words. A sign-in needs the same attempt twice: authorizationURL
 * sends its challenge and state, and exchangeCode later sends its verifier. A sign-in fills an
 * empty record, while a renewal overwrites parts of a copy of the stored one.
 */
#include "core/services/providers/claude/ClaudeOAuthClient.h"

#include "core/services/providers/OAuthTokenRequest.h"

#include "core/platform/Localization.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

// Treats an empty string like an absent one, so a blank member of an answer counts as not given.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
    if (value && !value->empty()) return value;
    return std::nullopt;
}

}  // namespace

ClaudeTokenResponse ClaudeTokenResponse::fromJson(const JsonReader& reader) {
    ClaudeTokenResponse response;
    response.accessToken = reader.string("access_token");
    response.refreshToken = reader.optString("refresh_token");
    response.expiresIn = reader.real("expires_in");
    if (const auto account = reader.optional("account")) {
        // An answer without an account is accepted, but an account of another type fails the whole
        // answer instead of being dropped.
        if (!account->isObject()) account->fail("expected an object");
        response.account = Account{account->optString("uuid"), account->optString("email_address")};
    }
    if (const auto organization = reader.optional("organization")) {
        if (!organization->isObject()) organization->fail("expected an object");
        response.organization = Organization{organization->optString("uuid"), organization->optString("name")};
    }
    return response;
}

ClaudeOAuthClient::ClaudeOAuthClient(std::shared_ptr<UrlLoader> session, std::function<Date()> now,
                                     double requestTimeout)
    : session_(std::move(session)), now_(std::move(now)), requestTimeout_(requestTimeout) {}

// Only the challenge goes into the address; the verifier is held back until exchangeCode, which
// proves that both steps belong to the same attempt.
std::string ClaudeOAuthClient::authorizationURL(const OAuthAttempt& attempt) const {
    return std::string(endpoints::kClaudeAuthorizeURL) + "?" +
           encodeQueryItems({
               {"code", "true"},
               {"client_id", endpoints::kClaudeOAuthClientID},
               {"response_type", "code"},
               {"redirect_uri", kRedirectURI},
               {"scope", endpoints::kClaudeOAuthScope},
               {"code_challenge", attempt.codeChallenge},
               {"code_challenge_method", "S256"},
               {"state", attempt.state},
           });
}

ClaudeCredentials ClaudeOAuthClient::exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                                  std::stop_token stop) const {
    // Runs before anything is sent, so a callback that makes it throw never reaches the token
    // endpoint.
    const std::string& returned = validateOAuthCallback(callback, attempt);

    // The service may hand back "code#state"; a state after the "#" is the one to send.
    std::string code = returned;
    std::string state = attempt.state;
    if (const auto hash = returned.find('#'); hash != std::string::npos) {
        code = returned.substr(0, hash);
        // "abc#xyz" sends code "abc" with state "xyz". "abc#" also sends "abc" but keeps the
        // attempt's state, because nothing follows the "#". The split is at the first "#", so
        // "a#b#c" gives the state "b#c".
        if (hash + 1 < returned.size()) state = returned.substr(hash + 1);
    }

    const ClaudeTokenResponse answer = postJSON(
        {
            {"code", code},
            {"state", state},
            {"grant_type", "authorization_code"},
            {"client_id", endpoints::kClaudeOAuthClientID},
            {"redirect_uri", kRedirectURI},
            {"code_verifier", attempt.codeVerifier},
        },
        stop);
    // Stricter than refresh(): a new record has no earlier refresh token to fall back on, so an
    // answer without one could never be renewed.
    if (answer.accessToken.empty() || !nonEmpty(answer.refreshToken)) throw OAuthError::invalidTokenResponse();

    ClaudeCredentials record;
    record.accessToken = answer.accessToken;
    record.refreshToken = *answer.refreshToken;
    // The clock is read after the answer has arrived, and the lifetime is added to that moment:
    // 3600 received at 12:00 expires at 13:00.
    record.expiresAt = now_().adding(answer.expiresIn);
    if (answer.account) {
        record.accountID = answer.account->uuid.value_or("");
        record.email = answer.account->emailAddress.value_or("");
    }
    if (answer.organization) {
        record.organizationID = answer.organization->uuid.value_or("");
        record.organizationName = answer.organization->name.value_or("");
    }
    return record;
}

ClaudeCredentials ClaudeOAuthClient::refresh(const ClaudeCredentials& stored, std::stop_token stop) const {
    // Without a refresh token there is nothing to trade, so this fails before any request is made.
    if (stored.refreshToken.empty()) throw OAuthError::missingRefreshToken();

    const ClaudeTokenResponse answer = postJSON(
        {
            {"client_id", endpoints::kClaudeOAuthClientID},
            {"grant_type", "refresh_token"},
            {"refresh_token", stored.refreshToken},
        },
        stop);
    if (answer.accessToken.empty()) throw OAuthError::invalidTokenResponse();

    // Starting from a copy keeps the identity and the refresh token wherever the answer is silent.
    ClaudeCredentials record = stored;
    record.accessToken = answer.accessToken;
    record.expiresAt = now_().adding(answer.expiresIn);
    // A refresh token in the answer replaces the stored one, so the caller has to save the
    // returned record and not just its access token.
    if (auto value = nonEmpty(answer.refreshToken)) record.refreshToken = *value;
    if (answer.account) {
        // Each member is judged on its own: an answer with a uuid but a blank email updates the
        // account ID and keeps the stored email.
        if (auto value = nonEmpty(answer.account->uuid)) record.accountID = *value;
        if (auto value = nonEmpty(answer.account->emailAddress)) record.email = *value;
    }
    if (answer.organization) {
        if (auto value = nonEmpty(answer.organization->uuid)) record.organizationID = *value;
        if (auto value = nonEmpty(answer.organization->name)) record.organizationName = *value;
    }
    return record;
}

ClaudeTokenResponse ClaudeOAuthClient::postJSON(const std::map<std::string, std::string>& members,
                                                std::stop_token stop) const {
    Json body = Json::object();
    for (const auto& [name, value] : members) body[name] = value;

    const HttpRequest request =
        oauthTokenRequest(claudeTokenEndpoint(), requestTimeout_, "application/json", compactJson(body));
    return sendOAuthTokenRequest<ClaudeTokenResponse>(*session_, request, &errorMessage, stop);
}

// Looks through the known shapes in turn, and a member of an unexpected type is passed over
// without ending the search: {"message": 5, "error": "denied"} yields "denied". A "message" string
// ends the search even when it is empty.
std::string ClaudeOAuthClient::errorMessage(std::string_view body) {
    try {
        const Json json = parseJson(body);
        if (json.is_object()) {
            const auto message = json.find("message");
            if (message != json.end() && message->is_string()) {
                return serverErrorTextPrefix(message->get<std::string>());
            }
            const auto error = json.find("error");
            if (error != json.end() && error->is_object()) {
                const auto nested = error->find("message");
                if (nested != error->end() && nested->is_string()) {
                    return serverErrorTextPrefix(nested->get<std::string>());
                }
            }
            if (error != json.end() && error->is_string()) return serverErrorTextPrefix(error->get<std::string>());
        }
    } catch (const JsonDecodeError&) {
    }
    // Reached when the body is not JSON, is not an object or has none of the three texts. The
    // parse error is swallowed above, so an HTML error page still produces a message.
    return localized("Unknown server error");
}

}  // namespace tallimo
