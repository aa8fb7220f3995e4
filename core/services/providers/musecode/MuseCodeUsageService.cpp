/*
 * Turns an access token into a MuseCodeUsage. fetchUsage checks the token's form, builds the
 * request, sends it through UsageRequestGuard, applies the status rule and hands the body to
 * decodeUsage. That reads the JSON into plain Payload values first, then judges payment and
 * subscription, and only after that lets window() check and convert the figures.
 */
#include "core/services/providers/musecode/MuseCodeUsageService.h"

#include "core/services/providers/APIKeySyntax.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/musecode/MuseCodeError.h"

namespace tallimo {

namespace {

// An absent member gives nothing here; decodeUsage decides whether that is an error. A member that
// is present must be an object with a percent, while its length and reset time may be missing.
std::optional<MuseCodeUsageService::Payload> payload(const JsonReader& windows, const std::string& key) {
    const auto reader = windows.optional(key);
    if (!reader) return std::nullopt;
    if (!reader->isObject()) reader->fail("expected an object");
    MuseCodeUsageService::Payload result;
    result.usedPercent = reader->real("used_percent");
    result.windowDurationMins = reader->optReal("window_duration_mins");
    result.resetsAt = reader->optReal("resets_at");
    return result;
}

}  // namespace

const std::string& MuseCodeUsageService::keyEndpoint() {
    static const std::string url = std::string(endpoints::kMuseCodeApiBaseURL) + "/muse-code/key";
    return url;
}

bool MuseCodeUsageService::isValidToken(std::string_view token) {
    const std::string_view prefix = endpoints::kMuseCodeTokenPrefix;
    // The size test refuses the bare prefix. The UTF-8 test comes before the character test, so
    // that one only sees well-formed text.
    return token.starts_with(prefix) && token.size() > prefix.size() && isValidUtf8(token) &&
           !containsWhitespaceOrControlCharacters(token);
}

// The clock is kept as a pointer, so it must outlive the service.
MuseCodeUsageService::MuseCodeUsageService(double timeout, std::optional<std::filesystem::path> cooldownDirectory,
                                           const Clock& clock)
    : timeout_(timeout), cooldownDirectory_(std::move(cooldownDirectory)), clock_(&clock) {}

HttpRequest MuseCodeUsageService::makeRequest(const std::string& accessToken) const {
    HttpRequest request;
    request.method = "POST";
    request.url = keyEndpoint();
    request.timeoutSeconds = timeout_;
    request.body = "{}";
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"x-api-version", "1.0.0"},
        {"User-Agent", "Tallimo"},
    };
    // A redirect comes back as its 3xx answer (a server error), so the token never travels on.
    request.followRedirects = false;
    request.maxBodyBytes = kMaxBodyBytes;
    return request;
}

MuseCodeUsage MuseCodeUsageService::fetchUsage(const MuseCodeCredentials& credentials, UrlLoader& session,
                                               std::stop_token stop) const {
    // Must come before makeRequest, which joins the token into a header line as it stands.
    if (!isValidToken(credentials.accessToken)) throw MuseCodeError(MuseCodeError::Case::unauthorized);
    const HttpRequest request = makeRequest(credentials.accessToken);
    HttpResponse response;
    try {
        response = UsageRequestGuard(session, *clock_, cooldownDirectory_).send(request, stop);
    } catch (const UrlError& error) {
        // Only this error concerns the answer itself, so it ends like an oversized body in
        // decodeUsage.
        if (error.code() == UrlError::Code::bodyTooLarge) throw MuseCodeError::invalidResponse();
        throw;
    }
    MuseCodeError::statusRule().apply(response);
    return decodeUsage(response.body);
}

MuseCodeUsage MuseCodeUsageService::decodeUsage(std::string_view body) {
    // Repeats the request's cap because this public function can also be given a body that no
    // loader has limited. Exactly 1048576 bytes still pass.
    if (body.size() > kMaxBodyBytes) throw MuseCodeError::invalidResponse();

    std::optional<bool> requirePayment;
    std::optional<bool> subscriptionActive;
    MuseCodeUsage usage;
    // Tells a missing "subs_usage", which gives a usage without windows, from one that is present
    // but lacks a window, which is an error.
    bool hasWindows = false;
    std::optional<Payload> session;
    std::optional<Payload> weekly;
    // All members are read before any verdict, so a member of the wrong type gives invalidResponse
    // even when a payment is due.
    try {
        const Json json = parseJson(body);
        const JsonReader reader(json);
        if (!reader.isObject()) reader.fail("expected an object");
        requirePayment = reader.optBoolean("require_payment");
        subscriptionActive = reader.optBoolean("is_subs_active");
        usage.plan = reader.optString("subs_tier_name");
        usage.email = reader.optString("user_email");
        usage.accountID = reader.optString("user_id");
        if (const auto windows = reader.optional("subs_usage")) {
            if (!windows->isObject()) windows->fail("expected an object");
            hasWindows = true;
            session = payload(*windows, "window");
            weekly = payload(*windows, "weekly");
        }
    } catch (const JsonDecodeError&) {
        throw MuseCodeError::invalidResponse();
    }

    // An unpaid bill wins over an active subscription.
    if (requirePayment == true) throw MuseCodeError(MuseCodeError::Case::paymentRequired);
    // A missing flag counts as inactive, whereas a missing "require_payment" above does not count
    // as a payment due.
    if (subscriptionActive != true) throw MuseCodeError(MuseCodeError::Case::subscriptionRequired);
    if (hasWindows) {
        if (!session || !weekly) throw MuseCodeError::invalidResponse();
        usage.session = window(session, false);
        usage.weekly = window(weekly, true);
    }
    return usage;
}

std::optional<MuseCodeUsage::Window> MuseCodeUsageService::window(const std::optional<Payload>& payload,
                                                                  bool isWeekly) {
    if (!payload) return std::nullopt;
    // Checked before the clamp, which would let NaN through and turn infinity into a believable
    // 100.
    if (!std::isfinite(payload->usedPercent)) throw MuseCodeError::invalidResponse();

    double minutes = kWeeklyWindowMinutes;
    if (!isWeekly) {
        if (!payload->windowDurationMins) throw MuseCodeError::invalidResponse();
        minutes = *payload->windowDurationMins;
    }
    // Whole minutes within the limits make the cast below exact: 300 becomes 18000 seconds, while
    // 300.5, 0 and 525601 are refused.
    if (!std::isfinite(minutes) || minutes != std::round(minutes) || minutes < 1 || minutes > kMaximumWindowMinutes) {
        throw MuseCodeError::invalidResponse();
    }

    MuseCodeUsage::Window window;
    window.usedPercent = std::clamp(payload->usedPercent, 0.0, 100.0);
    window.durationSeconds = static_cast<std::int64_t>(minutes) * 60;
    // An unusable reset time leaves the window without one; it never fails the fetch.
    if (const auto resetsAt = payload->resetsAt;
        resetsAt && std::isfinite(*resetsAt) && *resetsAt > 0 && *resetsAt <= kLatestResetUnixSeconds) {
        window.resetsAt = Date::fromUnix(*resetsAt);
    }
    return window;
}

}  // namespace tallimo
