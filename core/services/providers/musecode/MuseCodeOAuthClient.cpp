/*
 * Runs a device sign-in in two calls: startDeviceAuthorization obtains and checks the codes, then
 * pollForToken waits for approval and proves the token with a usage fetch. Both send through
 * postForm, which hands back any HTTP status for its caller to judge. Each token answer goes
 * through tokenPollResult, which returns the outcomes that continue or finish the loop and throws
 * those that end the sign-in.
 */
#include "core/services/providers/musecode/MuseCodeOAuthClient.h"

#include <algorithm>
#include <cmath>

#include "core/platform/Json.h"
#include "core/platform/UrlText.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/musecode/MuseCodeError.h"

namespace tallimo {

namespace {

// The finite test is needed for infinity, which would pass the comparison; NaN fails either way.
bool isUsableSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0; }

}  // namespace

std::string MuseCodeOAuthClient::deviceEndpoint(std::string_view path) {
    return std::string("https://") + endpoints::kMuseCodeSignInHost + "/oidc/device/" + std::string(path) + "/";
}

const std::string& MuseCodeOAuthClient::clientID() {
    static const std::string id = endpoints::kMuseCodeOAuthClientID;
    return id;
}

// The clock is kept as a pointer, so it must outlive the client.
MuseCodeOAuthClient::MuseCodeOAuthClient(std::shared_ptr<UrlLoader> session, MuseCodeUsageService usageService,
                                         Clock& clock)
    : session_(std::move(session)), usageService_(std::move(usageService)), clock_(&clock) {}

std::pair<std::string, int> MuseCodeOAuthClient::postForm(std::string_view path,
                                                          const std::map<std::string, std::string>& parameters,
                                                          std::stop_token stop) const {
    HttpRequest request;
    request.method = "POST";
    request.url = deviceEndpoint(path);
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept", "application/json"},
        {"x-api-version", "1.0.0"},
    };
    request.body = formBody(parameters);
    // A redirect comes back as its 3xx answer, which the callers refuse.
    request.followRedirects = false;
    request.maxBodyBytes = MuseCodeUsageService::kMaxBodyBytes;

    HttpResponse response;
    try {
        response = session_->send(request, stop);
    } catch (const UrlError& error) {
        // An oversized body is reported as an unreadable answer; every other loader error passes
        // through unchanged.
        if (error.code() == UrlError::Code::bodyTooLarge) throw MuseCodeError::invalidResponse();
        throw;
    }
    // The size is checked again here, so the limit holds even if a loader returns a longer body
    // instead of throwing.
    if (!isHttpResponse(response) || response.body.size() > MuseCodeUsageService::kMaxBodyBytes) {
        throw MuseCodeError::invalidResponse();
    }
    return {std::move(response.body), response.status};
}

MuseCodeDeviceAuthorization MuseCodeOAuthClient::startDeviceAuthorization(std::stop_token stop) const {
    const auto [body, status] = postForm("authorization", {{"client_id", clientID()}}, stop);
    if (status != 200) throw MuseCodeError::server(status);

    MuseCodeDeviceAuthorization authorization;
    try {
        authorization = MuseCodeDeviceAuthorization::decode(body);
    } catch (const JsonDecodeError&) {
        throw MuseCodeError::invalidResponse();
    }
    // Without both codes, an acceptable page and a positive lifetime the sign-in could not be
    // completed, so it stops before anything is shown.
    if (authorization.deviceCode.empty() || authorization.userCode.empty() || !authorization.verificationURL() ||
        !isUsableSeconds(authorization.expiresIn)) {
        throw MuseCodeError::invalidResponse();
    }
    // A missing interval is fine, but one that is present must be usable: 900 passes, while 0 and
    // 901 are refused.
    if (authorization.interval &&
        !(isUsableSeconds(*authorization.interval) && *authorization.interval <= kMaximumPollSeconds)) {
        throw MuseCodeError::invalidResponse();
    }
    return authorization;
}

MuseCodeOAuthClient::SignIn MuseCodeOAuthClient::pollForToken(const MuseCodeDeviceAuthorization& authorization,
                                                              std::stop_token stop) const {
    // Counted on the clock that a change of the wall clock does not move.
    const double deadline = clock_->elapsedSeconds() + std::min(authorization.expiresIn, kMaximumPollSeconds);
    // A missing interval or one of 2 seconds becomes 5; one of 8 stays 8.
    double interval = std::max(authorization.interval.value_or(kMinimumPollInterval), kMinimumPollInterval);
    const auto deadlinePassed = [&] { return clock_->elapsedSeconds() >= deadline; };

    std::string token;
    // Cleared only after a slow-down answer, whose branch has just tested the deadline itself, so
    // the test at the top of the loop is skipped once.
    bool checkDeadline = true;
    while (true) {
        if (checkDeadline && deadlinePassed()) throw MuseCodeError(MuseCodeError::Case::expired);
        // The wait comes before the first poll too. A stop request is tested ahead of the
        // deadline, so a cancelled sign-in is reported as cancelled, not expired. The deadline is
        // then tested again so that no poll starts after it: with a lifetime of 12 seconds, an
        // interval of 5 and instant answers, polls go out at 5 and 10, and the wake-up at 15
        // throws expired.
        clock_->sleepFor(interval, stop);
        throwIfStopRequested(stop);
        if (deadlinePassed()) throw MuseCodeError(MuseCodeError::Case::expired);

        const auto [body, status] = postForm("token",
                                             {
                                                 {"client_id", clientID()},
                                                 {"device_code", authorization.deviceCode},
                                                 {"grant_type", kDeviceCodeGrantType},
                                             },
                                             stop);
        const TokenPollResult result = tokenPollResult(body, status);
        if (result.kind == TokenPollResult::Kind::token) {
            token = result.accessToken;
            break;
        }
        checkDeadline = true;
        if (result.kind == TokenPollResult::Kind::slowDown) {
            if (deadlinePassed()) throw MuseCodeError(MuseCodeError::Case::expired);
            // The longer interval lasts for the rest of the sign-in, so repeated slow-down answers
            // add up: 5, 10, 15, with 900 as the ceiling.
            interval = std::min(interval + kSlowDownIncrement, kMaximumPollSeconds);
            checkDeadline = false;
        }
    }

    // Only the token is known at this point; the e-mail and account ID of the returned credentials
    // come from the usage answer. If this fetch throws, the sign-in fails although a token was
    // issued.
    MuseCodeCredentials probe;
    probe.accessToken = token;
    const MuseCodeUsage usage = usageService_.fetchUsage(probe, *session_, stop);
    // A cancelled sign-in never returns credentials, even when the proof came through.
    throwIfStopRequested(stop);
    return {MuseCodeCredentials{token, usage.email, usage.accountID}, usage};
}

MuseCodeOAuthClient::TokenPollResult MuseCodeOAuthClient::tokenPollResult(std::string_view body, int statusCode) {
    // Decided before the body is parsed, so a 429 with an empty or non-JSON body still only slows
    // the polling.
    if (statusCode == 429) return {TokenPollResult::Kind::slowDown, {}};
    // 400 is let through because its body can name an error such as a pending authorization, which
    // must not end the loop.
    if (statusCode != 200 && statusCode != 400) throw MuseCodeError::server(statusCode);

    std::optional<std::string> accessToken;
    std::optional<std::string> error;
    try {
        const Json json = parseJson(body);
        const JsonReader reader(json);
        if (!reader.isObject()) reader.fail("expected an object");
        accessToken = reader.optString("access_token");
        error = reader.optString("error");
    } catch (const JsonDecodeError&) {
        throw MuseCodeError::invalidResponse();
    }

    // An error member takes precedence over a token in the same answer, even with status 200.
    // Names not listed here end the sign-in as unauthorized.
    if (error) {
        if (*error == "authorization_pending") return {TokenPollResult::Kind::pending, {}};
        if (*error == "slow_down") return {TokenPollResult::Kind::slowDown, {}};
        if (*error == "expired_token") throw MuseCodeError(MuseCodeError::Case::expired);
        if (*error == "access_denied") throw MuseCodeError(MuseCodeError::Case::denied);
        throw MuseCodeError(MuseCodeError::Case::unauthorized);
    }
    // A 400 that names no error ends here, even if it carries a token, as does a 200 whose token
    // is missing or invalid.
    if (statusCode != 200 || !accessToken || !MuseCodeUsageService::isValidToken(*accessToken)) {
        throw MuseCodeError::invalidResponse();
    }
    return {TokenPollResult::Kind::token, *accessToken};
}

std::string MuseCodeOAuthClient::formBody(const std::map<std::string, std::string>& parameters) {
    std::string body;
    // The map iterates in key order, which makes the body the same for the same parameters: b = "x
    // y" and a = "1" give "a=1&b=x%20y". Encoding names and values separately keeps an "&" or "="
    // inside a value from splitting the pair.
    for (const auto& [name, value] : parameters) {
        if (!body.empty()) body += '&';
        body += percentEncoded(name);
        body += '=';
        body += percentEncoded(value);
    }
    return body;
}

}  // namespace tallimo
