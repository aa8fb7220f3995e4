/*
 * Turns an API key into the list of usage windows. fetchUsage checks the key, sends the request
 * through UsageRequestGuard, sorts out status 403 by its body, leaves the other statuses to a
 * UsageStatusRule and passes the body to usage(). There the JSON is first read in full and then
 * converted window by window, so a wrong type fails the whole answer while a window without a
 * usable percent is merely left out.
 */
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"

#include "core/services/providers/APIKeySyntax.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <unicode/uchar.h>

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

namespace {

// The answer's members, read strictly: a member of the wrong type makes the whole answer unreadable.
struct Payload {
    // May be absent without an error; usage() then drops this window.
    std::optional<double> percent;
    std::optional<std::string> resetsAt;
};

// A missing member gives nothing, while a mistyped one throws JsonDecodeError, which usage() turns
// into invalidResponse.
std::optional<Payload> readPayload(const JsonReader& windows, const char* key) {
    const auto member = windows.optional(key);
    if (!member) return std::nullopt;
    return Payload{member->optReal("percent"), member->optString("resetsAt")};
}

// True only for an error answer whose "error"."type" is exactly "EntitlementError".
bool isEntitlementError(std::string_view body) {
    try {
        const Json json = parseJson(body);
        const JsonReader reader(json);
        const auto error = reader.optional("error");
        if (!error) return false;
        // A missing "type" is an empty optional, which never equals the text, so it gives false.
        return error->optString("type") == "EntitlementError";
    } catch (const JsonDecodeError&) {
        // A 403 with an unreadable body thus counts as unauthorized, not as a missing
        // subscription.
        return false;
    }
}

}  // namespace

// Built on the first call and kept from then on, so the returned reference stays valid.
const std::string& OpenCodeGoUsageService::usageURL() {
    static const std::string url = std::string(endpoints::kOpenCodeGoBaseURL) + "/zen/go/v1/usage";
    return url;
}

const std::string& OpenCodeGoUsageService::apiKeysPageURL() {
    static const std::string url = std::string(endpoints::kOpenCodeGoBaseURL) + "/auth";
    return url;
}

// The clock is held by pointer and must outlive the service.
OpenCodeGoUsageService::OpenCodeGoUsageService(double timeout, const Clock& clock)
    : timeout_(timeout), clock_(&clock) {}

HttpRequest OpenCodeGoUsageService::makeRequest(const OpenCodeGoCredentials& credentials) const {
    HttpRequest request;
    request.url = usageURL();
    request.timeoutSeconds = timeout_;
    // A redirect answer comes back to us as it is and ends as a server error.
    request.followRedirects = false;
    request.maxBodyBytes = kMaxBodyBytes;
    request.headers = {
        {"Authorization", "Bearer " + credentials.apiKey},
        {"Accept", "application/json"},
        {"User-Agent", "Tallimo"},
    };
    return request;
}

OpenCodeGoUsage OpenCodeGoUsageService::fetchUsage(const OpenCodeGoCredentials& credentials, UrlLoader& session,
                                                   std::stop_token stop) const {
    // The key goes into the Authorization header unchanged, so it has to pass this test before
    // makeRequest is called.
    if (credentials.apiKey.empty() || containsWhitespaceOrControlCharacters(credentials.apiKey)) {
        throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidKey);
    }

    HttpResponse response;
    try {
        response = UsageRequestGuard(session, *clock_).send(makeRequest(credentials), stop);
    } catch (const UrlError& error) {
        // The loader stops receiving at the cap; such an answer is not decoded.
        if (error.code() == UrlError::Code::bodyTooLarge) {
            throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidResponse);
        }
        throw;
    }

    // Must run before the rule below, which lists only 401 as unauthorized and cannot look into
    // the body to tell a missing subscription from a refused key.
    if (isHttpResponse(response) && response.status == 403) {
        throw OpenCodeGoUsageError(isEntitlementError(response.body) ? OpenCodeGoUsageError::Case::subscriptionRequired
                                                                     : OpenCodeGoUsageError::Case::unauthorized);
    }
    const UsageStatusRule<OpenCodeGoUsageError> rule{
        .invalidResponse = [] { return OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidResponse); },
        .unauthorized = [] { return OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unauthorized); },
        .server = [](int status, const std::string&) { return OpenCodeGoUsageError::server(status); },
        .accepts = [](int status) { return status == 200; },
        .unauthorizedStatuses = {401},
    };
    rule.apply(response);
    return usage(response.body);
}

OpenCodeGoUsage OpenCodeGoUsageService::usage(std::string_view body) {
    // Needed besides the request's cap because this function is public and may get a body from
    // elsewhere.
    if (body.size() > kMaxBodyBytes) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidResponse);

    std::optional<Payload> weekly, rolling, monthly;
    bool hasUsage = false;
    try {
        const Json json = parseJson(body);
        const JsonReader reader(json);
        if (const auto windows = reader.optional("usage")) {
            hasUsage = true;
            rolling = readPayload(*windows, "rolling");
            weekly = readPayload(*windows, "weekly");
            monthly = readPayload(*windows, "monthly");
        }
    } catch (const JsonDecodeError&) {
        throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidResponse);
    }
    // An answer without "usage" was readable but reports nothing, hence unavailable and not
    // invalidResponse.
    if (!hasUsage) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unavailable);

    OpenCodeGoUsage result;
    // This order becomes the order of the result, on which secondaryWindow relies. The answer's
    // "rolling" window is the session kind. The pointers refer to the locals above and spare
    // copies.
    const std::pair<const std::optional<Payload>*, OpenCodeGoWindowKind> visits[] = {
        {&weekly, OpenCodeGoWindowKind::weekly},
        {&rolling, OpenCodeGoWindowKind::session},
        {&monthly, OpenCodeGoWindowKind::monthly},
    };
    for (const auto& [payload, kind] : visits) {
        // The finite test has to precede the clamp, which would pass NaN on. With weekly at 130,
        // rolling at 40 and monthly without a percent, the result is weekly 100 and session 40.
        if (!*payload || !(*payload)->percent || !std::isfinite(*(*payload)->percent)) continue;
        OpenCodeGoUsage::Window window;
        window.kind = kind;
        window.usedPercent = std::clamp(*(*payload)->percent, 0.0, 100.0);
        // An unreadable reset time leaves the window without one; the window itself stays.
        if ((*payload)->resetsAt) window.resetsAt = parseInternetDateTime(*(*payload)->resetsAt);
        result.windows.push_back(window);
    }
    // Reached with an empty list when each window was missing or had no usable percent.
    if (result.windows.empty()) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unavailable);
    return result;
}

}  // namespace tallimo
