// CursorUsageClient: the readers of tokens and token replies, and the renewal requests.
#include <cmath>
#include <optional>
#include <vector>

#include "core/platform/Crypto.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

namespace {

// Pieces of `text` split at `separator`, empty pieces kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The JSON object in `body`; a body that is no JSON object reads as an empty one.
Json objectOrEmpty(std::string_view body) {
    try {
        Json json = parseJson(body);
        if (json.is_object()) return json;
    } catch (const JsonDecodeError&) {
    }
    return Json::object();
}

}  // namespace

// Only reads the claims of a token the service gave us, to schedule its renewal and to name the
// account; nothing is trusted on it, so the signature is not checked.
std::optional<Json> CursorUsageClient::jwtPayload(std::string_view token) {
    const auto pieces = splitKeepingEmpty(token, '.');
    if (pieces.size() < 2) return std::nullopt;
    std::string payload(pieces[1]);
    for (char& c : payload) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    const auto bytes = base64Decode(payload);
    if (!bytes) return std::nullopt;
    try {
        Json json = parseJson(*bytes);
        if (json.is_object()) return json;
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

std::optional<Date> CursorUsageClient::expirationDate(std::string_view accessToken) {
    const auto payload = jwtPayload(accessToken);
    if (!payload) return std::nullopt;
    const auto seconds = numberValue(member(&*payload, "exp"));
    // A value that is not finite would be stored as JSON null and make the record unreadable.
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return Date::fromUnix(*seconds);
}

std::optional<std::string> CursorUsageClient::jwtSubject(std::string_view token) {
    const auto payload = jwtPayload(token);
    if (!payload) return std::nullopt;
    return stringValue(member(&*payload, "sub"));
}

std::optional<std::string> CursorUsageClient::userID(std::string_view accessToken) {
    const auto subject = jwtSubject(accessToken);
    if (!subject) return std::nullopt;
    const auto pieces = splitKeepingEmpty(*subject, '|');
    // "provider|user" and "provider|user|extra" both name the user second.
    const std::string_view user = pieces.size() >= 2 ? pieces[1] : pieces[0];
    if (user.empty()) return std::nullopt;
    return std::string(user);
}

std::optional<CursorTokenPair> CursorUsageClient::tokenPair(std::string_view body) {
    const Json json = objectOrEmpty(body);
    auto access = stringValue(member(&json, "accessToken"));
    if (!access) access = stringValue(member(&json, "access_token"));
    if (!access) return std::nullopt;
    auto refresh = stringValue(member(&json, "refreshToken"));
    if (!refresh) refresh = stringValue(member(&json, "refresh_token"));
    return CursorTokenPair{*access, refresh.value_or("")};
}

CursorTokenPair CursorUsageClient::refreshTokens(const std::string& refreshToken, std::stop_token stop) const {
    if (refreshToken.empty()) throw CursorUsageError::missingRefreshToken();

    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.keyExchange;
    request.timeoutSeconds = timeout_;
    // The exchange takes the refresh token as its bearer credential, not the access token.
    request.headers = {
        {"Authorization", "Bearer " + refreshToken},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
    };
    request.body = "{}";

    std::optional<HttpResponse> exchanged;
    try {
        exchanged = send(request, stop);
    } catch (const CursorUsageError& error) {
        // The sender's own refusals leave the grant to try; cooldowns, transport failures and
        // cancellation are not CursorUsageError and pass on.
        if (error.kind() != CursorUsageError::Case::unauthorized &&
            error.kind() != CursorUsageError::Case::invalidResponse) {
            throw;
        }
    }
    if (exchanged) {
        if (exchanged->status == 401 || exchanged->status == 403) throw CursorUsageError::unauthorized();
        if (isSuccessStatus(exchanged->status)) {
            if (auto pair = tokenPair(exchanged->body)) {
                if (pair->refreshToken.empty()) pair->refreshToken = refreshToken;
                return *pair;
            }
        }
        // A success without tokens, or any other status: the grant may still work.
    }
    return refreshGrant(refreshToken, stop);
}

CursorTokenPair CursorUsageClient::refreshGrant(const std::string& refreshToken, std::stop_token stop) const {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.token;
    request.timeoutSeconds = timeout_;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    Json body = Json::object();
    body["grant_type"] = "refresh_token";
    body["client_id"] = endpoints::kCursorOAuthClientID;
    body["refresh_token"] = refreshToken;
    request.body = compactJson(body);

    const HttpResponse response = send(request, stop);
    if (response.status == 400 || response.status == 401) throw CursorUsageError::unauthorized();
    validateStatus(response.status, response.body);
    auto pair = tokenPair(response.body);
    if (!pair) throw CursorUsageError::missingTokens();
    if (pair->refreshToken.empty()) pair->refreshToken = refreshToken;
    return *pair;
}

}  // namespace tallimo
