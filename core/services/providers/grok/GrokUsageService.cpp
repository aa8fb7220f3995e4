/*
 * Fetches an account's credit use, plan label and, on request, its reset tokens, with the requests
 * running side by side. fetchUsage() starts one task for each, ties them to a shared stop source
 * and collects the results, credits first. A failed credits call fails the whole fetch, while a
 * failed settings or resets request only leaves a fallback label or an empty list. The two billing
 * calls share sendBillingRequest() and speak gRPC-web; the settings answer is plain JSON, searched
 * for a plan name. Requests go out through UsageRequestGuard.
 */
#include "core/services/providers/grok/GrokUsageService.h"

#include "core/platform/Logger.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageServiceError.h"

namespace tallimo {

namespace {

const Logger& logger() {
    static const Logger instance("GrokUsageService");
    return instance;
}

// Scheme and authority of `url`, without path, query or fragment.
std::string originOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    // Starting at scheme + 3 steps over the slashes of "://". With no later delimiter, end is npos
    // and substr returns the whole string.
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// The last path segment of `url` ("GetGrokCreditsConfig").
std::string lastPathComponent(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart == std::string::npos) return {};
    // Without a query or fragment the count is npos minus pathStart, still large enough for substr
    // to run to the end. "/v1/settings/?x" is cut to "/v1/settings/", loses its last slash and
    // gives "settings"; a lone "/" gives an empty string.
    std::string path = url.substr(pathStart, url.find_first_of("?#", pathStart) - pathStart);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

// The error's user-facing text, for log lines.
std::string describe(const std::exception& error) {
    // The application's own errors carry their text in message(), so they are asked before the
    // general what().
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
    return error.what();
}

// The letters of the lower-cased label, everything else dropped ("SuperGrok-Heavy!" -> "supergrokheavy").
std::string comparisonKey(const std::string& label) {
    std::u32string letters;
    // The fixed locale keeps the key independent of the user's language, so it can be compared
    // with constants. Each code point is tested alone, which lets accented and non-Latin letters
    // through too.
    for (const char32_t c : utf8ToCodePoints(lowercased(label, "en_US_POSIX"))) {
        const std::u32string one(1, c);
        if (regexFullMatch("\\p{L}", codePointsToUtf8(one))) letters.push_back(c);
    }
    return codePointsToUtf8(letters);
}

// Children of one fetch: they share a stop source, and leaving the scope for any reason stops the
// ones still running before their tasks join them.
struct FetchChildren {
    // Declared ahead of the tasks because members are destroyed in reverse order: the source
    // outlives the threads that watch it.
    std::stop_source stop;
    Task<GrokBillingParser::Snapshot> credits;
    Task<std::string> plan;
    Task<std::vector<GrokBillingParser::ResetToken>> resets;

    FetchChildren() = default;
    FetchChildren(const FetchChildren&) = delete;
    FetchChildren& operator=(const FetchChildren&) = delete;
    ~FetchChildren() { stop.request_stop(); }  // runs before the members' destructors join the threads
};

}  // namespace

// gRPC paths have the form "/package.Service/Method"; the last segment is the name that
// sendBillingRequest() logs.
std::string GrokUsageService::defaultEndpoint() {
    return std::string("https://") + endpoints::kGrokWebHost + "/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig";
}

std::string GrokUsageService::defaultRemainingResetsURL() {
    return std::string("https://") + endpoints::kGrokWebHost + "/prod_mc_billing.ConsumerUiSvc/GetRemainingResets";
}

std::string GrokUsageService::defaultSettingsURL() {
    return std::string("https://") + endpoints::kGrokCliProxyHost + "/v1/settings";
}

// The session is shared, but the clock is kept as a bare pointer, so it must outlive the service.
GrokUsageService::GrokUsageService(std::shared_ptr<UrlLoader> session, double timeout, std::string endpoint,
                                   std::string remainingResetsURL, std::string settingsURL, const Clock& clock)
    : session_(std::move(session)),
      timeout_(timeout),
      endpoint_(std::move(endpoint)),
      remainingResetsURL_(std::move(remainingResetsURL)),
      settingsURL_(std::move(settingsURL)),
      clock_(&clock) {}

GrokUsageResponse GrokUsageService::fetchUsage(const std::string& accessToken, bool includeResetTokens,
                                               std::stop_token stop) const {
    FetchChildren children;
    // Passes the caller's stop on to the children. It is declared after `children` and so
    // destroyed before them, which keeps the callback from touching a stop source that is gone.
    const std::stop_callback forward(stop, [&children] { children.stop.request_stop(); });
    const std::stop_token token = children.stop.get_token();

    // The tasks hold accessToken by reference. That works because leaving this function, by return
    // or by exception, joins them while the caller's string still exists.
    children.credits = Task<GrokBillingParser::Snapshot>(
        [this, &accessToken, token] { return fetchCreditsConfig(accessToken, token); });
    children.plan = Task<std::string>([this, &accessToken, token] { return fetchPlanName(accessToken, token); });
    if (includeResetTokens) {
        children.resets = Task<std::vector<GrokBillingParser::ResetToken>>(
            [this, &accessToken, token] { return fetchRemainingResets(accessToken, token); });
    }

    // A failed credits call leaves at once: the others are stopped and joined on the way out.
    const GrokBillingParser::Snapshot snapshot = children.credits.get();
    std::vector<GrokBillingParser::ResetToken> resetTokens;
    // No task was started when reset tokens were not asked for; valid() is then false and the list
    // stays empty.
    if (children.resets.valid()) resetTokens = children.resets.get();
    std::string planName = children.plan.get();

    return GrokUsageResponse{
        .usedPercent = snapshot.usedPercent,
        .resetsAt = snapshot.resetsAt,
        .resetTokens = std::move(resetTokens),
        .planName = std::move(planName),
    };
}

HttpRequest GrokUsageService::makeBillingRequest(const std::string& url, const std::string& accessToken) const {
    // Taken from endpoint_ and not from `url`, so both billing calls name the same origin even if
    // the resets address is on another host.
    const std::string origin = originOf(endpoint_);
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = timeout_;
    // An empty gRPC-web data frame: flag 0, then length 0 in four big-endian bytes.
    request.body = std::string(5, '\0');
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Origin", origin},
        {"Referer", origin + "/?_s=usage"},
        {"Accept", "application/grpc-web+proto"},
        {"Content-Type", "application/grpc-web+proto"},
        {"x-grpc-web", "1"},
        {"x-user-agent", "connect-es/2.1.1"},
        {"User-Agent", "Tallimo"},
    };
    return request;
}

HttpRequest GrokUsageService::makeSettingsRequest(const std::string& accessToken) const {
    HttpRequest request;
    request.url = settingsURL_;
    // Has its own limit, separate from the timeout_ of the billing calls, because fetchUsage()
    // waits for the label before it can return.
    request.timeoutSeconds = kSettingsTimeoutSeconds;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"X-XAI-Token-Auth", "xai-grok-cli"},
        {"Accept", "application/json"},
    };
    return request;
}

HttpResponse GrokUsageService::sendBillingRequest(const std::string& url, const std::string& accessToken,
                                                  std::stop_token stop) const {
    const HttpRequest request = makeBillingRequest(url, accessToken);
    const std::string method = lastPathComponent(url);
    logger().info("Requesting {}", Public(method));

    const HttpResponse response = UsageRequestGuard(*session_, *clock_).send(request, stop);
    // Logged ahead of the status rule, so an answer the rule rejects still leaves its status and
    // size in the log.
    if (isHttpResponse(response)) {
        logger().info("Grok {} status: {}, bytes: {}", Public(method), Public(response.status),
                      Public(response.body.size()));
    }
    UsageServiceError::statusRule().apply(response);
    return response;
}

GrokBillingParser::Snapshot GrokUsageService::fetchCreditsConfig(const std::string& accessToken,
                                                                 std::stop_token stop) const {
    // Stands outside the try block, so transport and status errors reach the caller unchanged
    // instead of turning into a decoding error.
    const HttpResponse response = sendBillingRequest(endpoint_, accessToken, stop);
    logger().info("Grok billing response status: {}, bytes: {}", Public(response.status), Public(response.body.size()));

    // Read once and captured by value, so the whole payload is interpreted against a single time.
    const Date now = clock_->now();
    try {
        return GrokBillingParser::parseReply(response.body, response.headers, [now](std::string_view payload) {
            return GrokBillingParser::parseCreditsConfig(payload, now);
        });
    } catch (const GrokBillingParser::Error& error) {
        // gRPC can report a refusal inside an HTTP answer that looks successful, so the status
        // rule alone would miss it. Such a refusal becomes unauthorized; the throw leaves the
        // function directly, as the catch below does not handle exceptions from this one.
        if (error.kind() == GrokBillingParser::Error::Case::rpcFailed &&
            GrokBillingParser::isAuthFailure(error.status(), error.rpcMessage())) {
            throw UsageServiceError::unauthorized();
        }
        logger().error("Grok billing parse failed: {}", Public(error.description()));
    } catch (const std::exception& error) {
        logger().error("Grok billing parse failed: {}", Public(describe(error)));
    }
    // Reached only after a logged parse failure, since the try block otherwise returns or throws.
    throw UsageServiceError::decoding("Grok billing response");
}

std::vector<GrokBillingParser::ResetToken> GrokUsageService::fetchRemainingResets(const std::string& accessToken,
                                                                                  std::stop_token stop) const {
    try {
        const HttpResponse response = sendBillingRequest(remainingResetsURL_, accessToken, stop);
        logger().info("Grok remaining resets status: {}, bytes: {}", Public(response.status),
                      Public(response.body.size()));
        return GrokBillingParser::parseRemainingResets(response.body, response.headers, clock_->now());
    } catch (const std::exception& error) {
        // When set, the hook takes the place of the log line; it runs on the task's thread.
        if (resetsUnavailable_)
            resetsUnavailable_();
        else
            logger().error("Grok remaining resets unavailable: {}", Public(describe(error)));
        return {};
    }
}

// Each request failure, bad status or unreadable body ends in kFallbackPlanName, so a settings
// problem does not cost the caller the usage figures.
std::string GrokUsageService::fetchPlanName(const std::string& accessToken, std::stop_token stop) const {
    const HttpRequest request = makeSettingsRequest(accessToken);
    HttpResponse response;
    try {
        // Cooldown check, send, and the record of a rate-limit answer (which throws here too).
        response = UsageRequestGuard(*session_, *clock_).send(request, stop);
    } catch (const std::exception& error) {
        logger().info("Grok settings unavailable: {}; using OIDC plan label", Public(describe(error)));
        return kFallbackPlanName;
    }
    if (!isHttpResponse(response)) {
        logger().info("Grok settings status: {}; using OIDC plan label", Public(-1));
        return kFallbackPlanName;
    }
    if (!isSuccessStatus(response.status)) {
        logger().info("Grok settings status: {}; using OIDC plan label", Public(response.status));
        return kFallbackPlanName;
    }

    std::string label = kFallbackPlanName;
    try {
        const Json settings = parseJson(response.body);
        // The display keys are searched through the whole document before the plain tier keys get
        // a turn. A nested "subscriptionTierDisplay" therefore wins over a top-level
        // "subscription_tier".
        std::optional<std::string> found =
            findPlanName(settings, {"subscription_tier_display", "subscriptionTierDisplay"}, 0);
        if (!found) found = findPlanName(settings, {"subscription_tier", "subscriptionTier"}, 0);
        if (found) label = normalizedPlanName(found).value_or(kFallbackPlanName);
    } catch (const JsonDecodeError&) {
        // Not JSON: the fallback label stands.
    }
    logger().info("Grok settings plan: {}", Public(label));
    return label;
}

// Looks at an object's own keys, in the order given, before going into its members. The root has
// depth 0, so a name inside {"a":{"b":{"c":{...}}}} is found at depth 3, and one level further
// down is not. Arrays are not entered.
std::optional<std::string> GrokUsageService::findPlanName(const Json& value, const std::vector<std::string>& keys,
                                                          int depth) {
    if (depth > 3 || !value.is_object()) return std::nullopt;
    for (const std::string& key : keys) {
        const auto member = value.find(key);
        // A value of another type, like a blank string below, does not end the search; the next
        // key or a nested object may still supply the name.
        if (member == value.end() || !member->is_string()) continue;
        std::string trimmed = trimWhitespaceAndNewlines(member->get_ref<const std::string&>());
        if (!trimmed.empty()) return trimmed;
    }
    for (const auto& member : value) {
        if (auto found = findPlanName(member, keys, depth + 1)) return found;
    }
    return std::nullopt;
}

// Maps spelling variants to one label: "supergrok_heavy" and "SuperGrok Heavy" both reduce to
// "supergrokheavy". An unknown label comes back trimmed but otherwise as the service wrote it, so
// a new plan still shows a name.
std::optional<std::string> GrokUsageService::normalizedPlanName(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    std::string trimmed = trimWhitespaceAndNewlines(*label);
    if (trimmed.empty()) return std::nullopt;
    const std::string key = comparisonKey(trimmed);
    if (key == "supergrokheavy" || key == "heavy") return "SuperGrok Heavy";
    if (key == "supergrokplus") return "SuperGrok Plus";
    if (key == "supergrok") return "SuperGrok";
    return trimmed;
}

}  // namespace tallimo
