/*
 * Sends one Kimi usage request and ends in either a reply with at least one quota window or an
 * exception that names the kind of failure. The cooldown guard is asked before the send and is
 * given the response afterwards, under the same key. Status, body, envelope code and windows are
 * then judged in that order, and the first one that fails decides which KimiUsageServiceError is
 * thrown. The service writes to none of its members during a fetch.
 */
#include "core/services/providers/kimi/KimiUsageService.h"

#include <fmt/format.h>

#include "core/platform/Crypto.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/kimi/KimiAPIErrorResponse.h"
#include "core/services/providers/kimi/KimiLog.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"

namespace tallimo {

namespace {

// Used by both the request header and the log line, so the log shows the platform value that was
// sent.
constexpr const char* kPlatform = "kimi_code_cli";

// A 403 body that does not decode counts as giving no reason, so fetchUsage reports
// permissionDenied and the JsonDecodeError does not escape.
bool hasSubscriptionReason(const std::string& body) {
    try {
        return KimiAPIErrorResponse::decode(body).hasFeatureNoPermission();
    } catch (const JsonDecodeError&) {
        return false;
    }
}

}  // namespace

// The clock is kept as a plain pointer, so it must outlive the service, while the loader is kept
// alive through shared ownership.
KimiUsageService::KimiUsageService(std::shared_ptr<UrlLoader> session, double timeout, std::string deviceModel,
                                   const Clock& clock, std::optional<std::filesystem::path> cooldownDirectory)
    : session_(std::move(session)),
      timeout_(timeout),
      deviceModel_(std::move(deviceModel)),
      clock_(&clock),
      cooldownDirectory_(std::move(cooldownDirectory)) {}

HttpRequest KimiUsageService::usageRequest(const std::string& accessToken, const std::string& deviceID) const {
    // Read once, so that X-Msh-Version and User-Agent carry the same version within a request.
    const std::string version = kimiClientVersion();
    HttpRequest request;
    request.method = "GET";
    request.url = kimiUsageEndpoint();
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Accept", "application/json"},
        {"X-Msh-Platform", kPlatform},
        {"X-Msh-Version", version},
        {"X-Msh-Device-Name", "Tallimo"},
        {"X-Msh-Device-Model", deviceModel_},
        {"X-Msh-Device-Id", deviceID},
        {"User-Agent", "Tallimo/" + version},
    };
    return request;
}

KimiUsageResponse KimiUsageService::fetchUsage(const std::string& accessToken, const std::string& deviceID,
                                               std::stop_token stop) const {
    const Logger& log = kimiUsageLogger();
    // The token and the device ID are logged as fingerprints. The token's fingerprint appears on
    // both the request and the response line, which lets the two be matched.
    const std::string access = tokenFingerprint(accessToken);
    log.info("Requesting usage endpoint={} platform={} version={} access={} device={}", Public(kimiUsageEndpoint()),
             Public(kPlatform), Public(kimiClientVersion()), Public(access), Public(tokenFingerprint(deviceID)));

    const HttpRequest request = usageRequest(accessToken, deviceID);
    const UsageRequestGuard guard(*session_, *clock_, cooldownDirectory_);
    // Must come before the send: if it throws, no request goes out. The key it returns is needed
    // again by recordRateLimit below.
    const std::string key = guard.checkCooldown(request, std::nullopt, stop);
    const HttpResponse response = session_->send(request, stop);
    if (!isHttpResponse(response)) {
        log.error("Usage endpoint returned a non-HTTP response");
        throw KimiUsageServiceError::invalidResponse();
    }
    // Comes before the status test because every non-success status throws there; placed later,
    // the guard would not see a 429.
    guard.recordRateLimit(response, key, stop);

    const int status = response.status;
    log.info("Usage response status={} bytes={} access={}", Public(status), Public(response.body.size()),
             Public(access));
    if (!isSuccessStatus(status)) {
        const std::string preview = kimiBodyPreview(response.body, {accessToken});
        if (status == 401) {
            log.error("Usage authentication rejected status={} body={}", Public(status), Public(preview));
            throw KimiUsageServiceError::unauthorized();
        }
        if (status == 403) {
            // Both 403 outcomes throw, but they tell the user different things: a missing
            // subscription or a plain request failure.
            if (hasSubscriptionReason(response.body)) {
                log.error(
                    "Usage subscription rejected reason=REASON_FEATURE_NO_PERMISSION body={}; will not refresh or "
                    "retry",
                    Public(preview));
                throw KimiUsageServiceError::subscriptionRequired();
            }
            log.error("Usage permission denied without subscription reason body={}; will not refresh or retry",
                      Public(preview));
            throw KimiUsageServiceError::permissionDenied();
        }
        log.error("Usage request failed status={} body={}", Public(status), Public(preview));
        // Takes each remaining failure status, for example 429 or 500, and keeps its number for
        // the message.
        throw KimiUsageServiceError::server(status);
    }

    KimiUsageResponse reply;
    try {
        reply = KimiUsageResponse::decode(response.body);
    } catch (const JsonDecodeError& error) {
        log.error("Usage response decoding failed reason={}", Public(decodingErrorDescription(error)));
        throw KimiUsageServiceError::decoding();
    }
    // A refusal can arrive with a successful HTTP status: an envelope code of 5 becomes server(5),
    // so the number in that error is then not an HTTP status. A plain reply has no code and
    // passes.
    if (reply.envelopeCode && *reply.envelopeCode != 0) {
        log.error("Usage envelope refused code={}", Public(*reply.envelopeCode));
        throw KimiUsageServiceError::server(*reply.envelopeCode);
    }

    // The windows are resolved here only to test and log them. The reply is returned as decoded,
    // so a caller resolves them again with the same methods.
    const auto weekly = reply.weeklyWindow();
    const auto monthly = reply.monthlyWindow();
    const auto session = reply.sessionWindow();
    if (!weekly && !monthly && !session) {
        log.error("Usage response decoded but has no usable window: usagePresent={} limitsCount={} poolsPresent={}",
                  Public(reply.usage.has_value()),
                  Public(reply.limits ? static_cast<long long>(reply.limits->size()) : -1LL),
                  Public(reply.pools.has_value()));
        throw KimiUsageServiceError::noUsageData();
    }
    // A weekly value of -1.000000 in the log stands for an absent window, which keeps it apart
    // from a real 0 percent.
    log.info("Usage decoded weekly={} sessionPresent={} monthlyPresent={} ratioPools={}",
             Public(fmt::format("{:f}", weekly ? weekly->window.usedPercent : -1.0)), Public(session.has_value()),
             Public(monthly.has_value()), Public(reply.pools.has_value()));
    return reply;
}

}  // namespace tallimo
