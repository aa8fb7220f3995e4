/*
 * Fetches the usage figures of one Claude account with a bearer token. fetchUsage takes the
 * request from makeRequest, sends it through a guard created for that call, applies the shared
 * status rule and then decodes the body. That order matters: a refused status is reported as such
 * and not as a decoding failure.
 */
#include "core/services/providers/claude/ClaudeUsageService.h"

#include "core/platform/Logger.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageServiceError.h"

namespace tallimo {

namespace {

const Logger& logger() {
    static const Logger instance("ClaudeUsageService");
    return instance;
}

}  // namespace

std::string ClaudeUsageService::defaultEndpoint() {
    return std::string("https://") + endpoints::kClaudeApiHost + "/api/oauth/usage";
}

// The clock is kept as a plain pointer, so it must outlive this service; the loader is co-owned.
ClaudeUsageService::ClaudeUsageService(std::shared_ptr<UrlLoader> session, double timeout, std::string endpoint,
                                       const Clock& clock)
    : session_(std::move(session)), timeout_(timeout), endpoint_(std::move(endpoint)), clock_(&clock) {}

HttpRequest ClaudeUsageService::makeRequest(const std::string& accessToken) const {
    HttpRequest request;
    request.url = endpoint_;
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"anthropic-beta", "oauth-2025-04-20"},
        {"Accept", "application/json"},
    };
    return request;
}

ClaudeUsageResponse ClaudeUsageService::fetchUsage(const std::string& accessToken, std::stop_token stop) const {
    const HttpRequest request = makeRequest(accessToken);
    logger().info("Requesting Claude usage");

    const HttpResponse response = UsageRequestGuard(*session_, *clock_).send(request, stop);
    // Logs the status and size but not the body. An answer that is not HTTP has no status to log
    // and goes straight to the status rule.
    if (isHttpResponse(response)) {
        logger().info("Claude usage response status: {}, bytes: {}", Public(response.status),
                      Public(response.body.size()));
    }
    UsageServiceError::statusRule().apply(response);

    try {
        return ClaudeUsageResponse::decode(response.body);
    } catch (const JsonDecodeError& error) {
        // The decoder's detail goes to the log, while the caller gets the provider error type.
        logger().error("Claude usage decoding failed: {}", Public(error.message()));
        throw UsageServiceError::decoding("Claude usage response");
    }
}

}  // namespace tallimo
