#pragma once
// The token-endpoint exchange the browser sign-ins share: one POST with a form or JSON body, then the
// same answer rule everywhere (no HTTP answer or an unreadable body is an invalid token response, a
// refused status carries the service's own error text).
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/OAuthError.h"

namespace tallimo {

/// A POST of `body` (of `contentType`) to `url`, asking for JSON.
inline HttpRequest oauthTokenRequest(const std::string& url, double timeoutSeconds, const std::string& contentType,
                                     std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    request.headers = {{"Content-Type", contentType}, {"Accept", "application/json"}};
    request.body = std::move(body);
    return request;
}

/// Sends `request` and decodes the answer as `Answer` (which has `fromJson(JsonReader)`); a refused
/// status throws tokenRequestFailed with `errorMessage(body)`.
template <class Answer>
Answer sendOAuthTokenRequest(UrlLoader& session, const HttpRequest& request,
                             std::string (*errorMessage)(std::string_view body), std::stop_token stop) {
    const HttpResponse response = session.send(request, stop);
    if (response.status < 100) throw OAuthError::invalidTokenResponse();
    if (!response.isSuccess()) throw OAuthError::tokenRequestFailed(response.status, errorMessage(response.body));
    try {
        const Json json = parseJson(response.body);
        return Answer::fromJson(JsonReader(json));
    } catch (const JsonDecodeError&) {
        throw OAuthError::invalidTokenResponse();
    }
}

}  // namespace tallimo
