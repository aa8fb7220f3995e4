/*
 * Fetches the quota windows and plan name of one connection, renewing its access token when
 * needed. fetchUsage loads the stored record, renews it under a lock shared with the other process
 * if it is due, and asks for the quota; a refused token leads to one more attempt. Each request
 * goes through post, which walks the list of hosts and separates answers that end the search from
 * failures that let the next host try. The two parsers tolerate odd entries, so a partly
 * unreadable answer can still give a usable result.
 */
#include "core/services/providers/antigravity/AntigravityUsageService.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/platform/Json.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"
#include "core/services/providers/OAuthRefreshLock.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"

namespace tallimo {

namespace {

AntigravityError notSignedIn() { return AntigravityError(AntigravityError::Case::notSignedIn); }

// A member of an object, or null when it is absent.
const Json& member(const Json& object, const char* key) {
    // Absent members are answered with a reference to this one static null, so lookups can be
    // chained without checks between them. A found member is returned by reference too, so the
    // object must outlive the result.
    static const Json null;
    if (!object.is_object()) return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// An empty array passes, which makes an answer with no groups readable but without windows.
bool isArrayOfObjects(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_object(); });
}

// A decimal number written out in full ("0.4", " 1e-3 "): no hexadecimal, no "inf" or "nan".
std::optional<double> decimalFromText(const std::string& raw) {
    // The "C" locale fixes the decimal point as "."; under a user locale with a decimal comma,
    // plain strtod would stop at the point in "0.4". It is created once and kept for the life of
    // the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text = trimWhitespaceAndNewlines(raw);
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The character test above lets text such as "1.5-2" through; strtod_l stops after "1.5", and
    // this comparison rejects the rest.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> remainingFraction(const Json& value) {
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = decimalFromText(value.get<std::string>());
    }
    // Also catches text that overflows: "1e999" passes as a decimal number but converts to
    // infinity.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// An absent or unreadable time gives nothing, and the window is still reported without a reset
// date.
std::optional<Date> resetTime(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parseInternetDateTime(trimWhitespaceAndNewlines(value.get<std::string>()));
}

bool isCancellation(const std::stop_token& stop) { return stop.stop_requested(); }

}  // namespace

// The order matters: post asks the daily host first and turns to the production host only when the
// first gives no final answer.
const std::vector<std::string>& AntigravityUsageService::cloudCodeBaseURLs() {
    static const std::vector<std::string> urls = {endpoints::kAntigravityDailyCloudCodeBaseURL,
                                                  endpoints::kAntigravityProductionCloudCodeBaseURL};
    return urls;
}

// The clock is held by pointer and must outlive the service. When no client secret is given, the
// configured one is read at each renewal, so a changed setting takes effect without a new service.
AntigravityUsageService::AntigravityUsageService(double timeout, const Clock& clock,
                                                 std::optional<std::filesystem::path> cooldownDirectory,
                                                 std::optional<std::string> clientSecret)
    : timeout_(timeout),
      clock_(&clock),
      cooldownDirectory_(std::move(cooldownDirectory)),
      clientSecret_(std::move(clientSecret)) {}

// Asks for the quota at most twice. The first refusal, unauthorized or forbidden, is handled here;
// an error of the second request goes to the caller as it is.
AntigravityUsage AntigravityUsageService::fetchUsage(const std::string& credentialKey,
                                                     std::shared_ptr<UrlLoader> session, const CredentialLoader& load,
                                                     const CredentialSaver& save, std::stop_token stop) const {
    const auto stored = load();
    if (!stored || stored->refreshToken.empty()) throw notSignedIn();

    AntigravityCredentials record = *stored;
    // No token has been refused yet, so only an empty token or a near expiry triggers this
    // renewal.
    if (record.needsRefresh(std::nullopt, clock_->now())) {
        record = renewUnderLock(credentialKey, session, load, save, std::nullopt, stop);
    }

    try {
        return fetchQuotaSummary(record.accessToken, *session, stop);
    } catch (const AntigravityError& error) {
        if (error.kind() != AntigravityError::Case::unauthorized && error.kind() != AntigravityError::Case::forbidden) {
            throw;
        }
    }

    // Cloud Code refused the token: renew once (unless the other process already stored a fresh
    // one) and ask once more.
    const std::string refused = record.accessToken;
    // Loads again because the record may have been replaced while the request ran. If the stored
    // token now differs from the refused one and is not about to expire, it is used without a
    // renewal.
    const auto reread = load();
    if (!reread || reread->refreshToken.empty()) throw notSignedIn();
    record = *reread;
    if (record.needsRefresh(refused, clock_->now())) {
        record = renewUnderLock(credentialKey, session, load, save, refused, stop);
    }
    return fetchQuotaSummary(record.accessToken, *session, stop);
}

AntigravityCredentials AntigravityUsageService::renewUnderLock(
    const std::string& credentialKey, const std::shared_ptr<UrlLoader>& session, const CredentialLoader& load,
    const CredentialSaver& save, const std::optional<std::string>& refusedToken, std::stop_token stop) const {
    // The same lock file the other credentials' renewals take, so the widget host waits for us and
    // we for it.
    std::optional<AntigravityCredentials> result;
    withOAuthRefreshLock(
        credentialKey,
        [&]() -> std::string {
            // The record seen before the lock may be out of date, so the decision and the renewal
            // both rest on this fresh load.
            const auto stored = load();
            if (!stored || stored->refreshToken.empty()) throw notSignedIn();
            // The other process may have renewed the token while we waited for the lock.
            if (!stored->needsRefresh(refusedToken, clock_->now())) {
                result = *stored;
                return {};
            }
            const Clock* clock = clock_;
            const AntigravityTokenClient client(
                session, timeout_, [clock] { return clock->now(); },
                clientSecret_ ? *clientSecret_ : AntigravityTokenClient::configuredClientSecret(), *clock_);
            AntigravityCredentials renewed = client.refresh(*stored, stop);
            // Saving happens while the lock is still held, so the next holder loads the new tokens
            // instead of renewing again with the old refresh token. If saving throws, the error
            // leaves before result is set.
            save(renewed);
            result = std::move(renewed);
            return {};
        },
        stop);
    // Each normal return of the callback sets result, while a missing record, a failed renewal or
    // a failed save leaves by exception. The callback's own string return is empty in both cases
    // and carries no token.
    return *result;
}

AntigravityUsage AntigravityUsageService::fetchQuotaSummary(const std::string& accessToken, UrlLoader& session,
                                                            std::stop_token stop) const {
    // The plan is optional: any failure of its request, a cooldown included, only leaves it out.
    Task<std::optional<std::string>> planTask([&](std::stop_token planStop) -> std::optional<std::string> {
        try {
            return post(kPlanMethod, accessToken, kPlanUserAgent, session, planStop);
        } catch (...) {
            return std::nullopt;
        }
    });
    // Passes the caller's stop on to the plan request. Being declared after planTask, it is
    // destroyed first, so the callback can never touch a task that is already gone.
    const std::stop_callback cancelPlan(stop, [&planTask] { planTask.cancel(); });

    std::string quotaBody;
    try {
        quotaBody = post(kQuotaMethod, accessToken, kQuotaUserAgent, session, stop);
    } catch (...) {
        // The task holds references to this call's arguments, so it is cancelled and awaited
        // before the error leaves the function.
        planTask.cancel();
        (void)planTask.get();
        throw;
    }
    const auto windows = parseQuotaSummary(quotaBody);
    const std::optional<std::string> planBody = planTask.get();
    // The plan task turns its own cancellation into a missing plan. Without this check, a stop
    // during that wait would pass for a successful fetch without a plan name.
    throwIfStopRequested(stop);
    if (!windows) throw invalidResponse();

    AntigravityUsage usage;
    usage.windows = *windows;
    if (planBody) usage.planName = parsePlanName(*planBody);
    return usage;
}

// The slash is added here, so the base addresses must not end in one.
HttpRequest AntigravityUsageService::makeRequest(const std::string& baseURL, const std::string& method,
                                                 const std::string& accessToken, const std::string& userAgent) const {
    HttpRequest request;
    request.method = "POST";
    request.url = baseURL + "/" + method;
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", userAgent},
    };
    request.body = "{}";
    // Larger answers are refused while they arrive rather than held in memory first.
    request.maxBodyBytes = kMaxBodyBytes;
    return request;
}

std::string AntigravityUsageService::post(const std::string& method, const std::string& accessToken,
                                          const std::string& userAgent, UrlLoader& session,
                                          std::stop_token stop) const {
    const UsageRequestGuard guard(session, *clock_, cooldownDirectory_);
    // Stands if no host leaves a better reason. Each later failure replaces it, so when the first
    // host answers 503 and the second cannot be reached, the caller gets the second error.
    std::exception_ptr lastError = std::make_exception_ptr(AntigravityError(AntigravityError::Case::invalidResponse));
    for (const std::string& baseURL : cloudCodeBaseURLs()) {
        const HttpRequest request = makeRequest(baseURL, method, accessToken, userAgent);
        HttpResponse response;
        try {
            response = guard.send(request, stop);
        } catch (const UsageRequestCooldownError&) {
            throw;  // the other host is not asked while this one cools down
        } catch (const CancelledError&) {
            throw;
        } catch (const UrlError& error) {
            // A cancelled transfer is reported as CancelledError whichever way it shows up, and
            // the next host is not tried after it.
            if (isCancellation(stop) || error.code() == UrlError::Code::cancelled) throw CancelledError();
            // The guard returns any other status over the cap as its head; a success that large is unreadable.
            if (error.code() == UrlError::Code::bodyTooLarge) throw invalidResponse();
            lastError = std::current_exception();
            continue;
        } catch (const Error&) {
            // A failure of the cooldown store counts like a failed send.
            if (isCancellation(stop)) throw CancelledError();
            lastError = std::current_exception();
            continue;
        }

        // Leaves lastError as it was, so such an answer never hides an earlier host's error.
        if (!isHttpResponse(response)) continue;
        const int status = response.status;
        // A refusal of the token ends the loop without asking the other host. fetchUsage
        // recognises these two kinds and reacts with its second attempt.
        if (status == 403) throw AntigravityError(AntigravityError::Case::forbidden);
        if (status == 401) throw AntigravityError(AntigravityError::Case::unauthorized);
        if (!isSuccessStatus(status)) {
            lastError = std::make_exception_ptr(AntigravityError::server(status));
            continue;
        }
        if (response.body.size() > kMaxBodyBytes) throw invalidResponse();
        // The explicit move is needed because returning a member of a local variable would copy
        // the body.
        return std::move(response.body);
    }
    std::rethrow_exception(lastError);
}

// Nothing means the body is unreadable, which the caller reports as an error; an empty list means
// it was readable but held no usable bucket.
std::optional<std::vector<AntigravityUsage::Window>> AntigravityUsageService::parseQuotaSummary(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;

    const Json& response = member(json, "response");
    const Json* groups = nullptr;
    // A "groups" inside "response" takes precedence even when it is malformed; the top-level one
    // is consulted only when the nested one is absent.
    if (response.is_object() && response.contains("groups")) {
        groups = &response["groups"];
    } else if (json.contains("groups")) {
        groups = &json["groups"];
    }
    if (!groups || !isArrayOfObjects(*groups)) return std::nullopt;

    // One slot per kind, indexed by the enumerator's value, so those values must run from 0
    // without gaps. Reading the slots in order later sorts the windows by kind, however the answer
    // arranged them.
    std::optional<AntigravityUsage::Window> byKind[kAllAntigravityWindowKinds.size()];
    for (const Json& group : *groups) {
        const Json& buckets = member(group, "buckets");
        // A group without a proper bucket list is skipped and the others still count.
        if (!isArrayOfObjects(buckets)) continue;
        for (const Json& bucket : buckets) {
            const Json& bucketID = member(bucket, "bucketId");
            if (!bucketID.is_string()) continue;
            const auto kind = antigravityWindowKindFromRaw(bucketID.get<std::string>());
            if (!kind) continue;
            auto& slot = byKind[static_cast<std::size_t>(*kind)];
            if (slot) continue;  // the first usable bucket of a kind wins
            const auto fraction = remainingFraction(member(bucket, "remainingFraction"));
            if (!fraction) continue;
            // Turns the share left into percent used: 0.25 remaining gives 75. Shares outside 0 to
            // 1 are clamped, so 1.2 gives -20 and then 0.
            double used = (1 - *fraction) * 100;
            used = std::isfinite(used) ? std::clamp(used, 0.0, 100.0) : 0.0;
            slot = AntigravityUsage::Window{*kind, used, resetTime(member(bucket, "resetTime"))};
        }
    }

    std::vector<AntigravityUsage::Window> windows;
    for (const auto& window : byKind) {
        if (window) windows.push_back(*window);
    }
    return windows;
}

// Each failure gives nothing rather than an error, so an odd plan answer never costs the user the
// quota windows.
std::optional<std::string> AntigravityUsageService::parsePlanName(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;

    const auto tierName = [&json](const char* tier) -> std::optional<std::string> {
        const Json& name = member(member(json, tier), "name");
        if (!name.is_string()) return std::nullopt;
        return name.get<std::string>();
    };
    auto candidate = tierName("paidTier");
    // Used when the paid tier is missing or its name is not a string.
    if (!candidate) candidate = tierName("currentTier");
    if (!candidate) return std::nullopt;

    // A blank paid tier name means no plan; it does not fall back to the current tier.
    std::string name = trimWhitespaceAndNewlines(*candidate);
    if (name.empty()) return std::nullopt;
    static constexpr std::string_view kPrefix = "Google AI ";
    // Shortens "Google AI Pro" to "Pro"; the match is case-sensitive, and other names stay whole.
    if (name.starts_with(kPrefix)) name.erase(0, kPrefix.size());
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace tallimo
