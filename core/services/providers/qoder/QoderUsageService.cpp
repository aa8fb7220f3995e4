/*
 * Fetches Qoder usage in two steps: the personal access token buys a job token, and the job token
 * authorises the usage request. fetchUsage decides whether the stored job token will do and renews
 * it once if it is refused; exchangeToken and attemptUsage build their requests with makeRequest
 * and pass them through send. The static parsers then turn the bodies into values, accepting
 * several spellings of each member. The object holds only its settings, so the current job token
 * travels in the credentials passed from step to step.
 */
#include "core/services/providers/qoder/QoderUsageService.h"

#include "core/services/providers/APIKeySyntax.h"

#include <locale.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <unicode/uchar.h>

#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

namespace {

// Applied to both tokens before they are sent; the job token becomes part of a header value, where
// a line break must not occur.
bool isUsableText(std::string_view text) { return !text.empty() && !containsWhitespaceOrControlCharacters(text); }

// The job token was refused by the usage endpoint (401). It never leaves fetchUsage: the first time
// it leads to one renewal, the second time it becomes unauthorized.
struct TokenRejected {};

// Plain strtod follows the process locale, and under one with a decimal comma it would stop at the
// point in "12.5". The static is created once, on first use, and then shared.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod skips leading blanks by itself, so they have to be tested for separately.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A floating-point text in the C locale, consumed whole, without surrounding blanks.
std::optional<double> floatingNumber(const std::string& text) {
    if (text.empty() || isCSpace(text.front())) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    // The whole text must be used: "12.5" gives 12.5, while "12.5 " and "12.5%" give nothing.
    // "inf" and "nan" do pass here; numberValue drops them.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The result points into `object` and is valid only while that object lives unchanged.
const Json* findMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A share given either as a fraction (at most 1) or as a percentage, capped at 100.
double percentFromShare(double share) { return std::min(share <= 1 ? share * 100 : share, 100.0); }

// Order matters: parseQuota takes the first name that holds an object, so an organization package
// is preferred to a shared quota when both are present.
std::vector<const char*> memberNames(QoderQuota::Kind kind) {
    switch (kind) {
        case QoderQuota::Kind::plan:
            return {"user_quota", "userQuota"};
        case QoderQuota::Kind::addOn:
            return {"add_on_quota", "addOnQuota"};
        case QoderQuota::Kind::organization:
            return {"org_resource_package", "orgResourcePackage", "shared_quota", "sharedQuota"};
    }
    return {};
}

// Both endpoints share this mapping and differ only in the statuses that mean a refused
// credential.
UsageStatusRule<QoderUsageError> statusRule(std::vector<int> unauthorizedStatuses) {
    return UsageStatusRule<QoderUsageError>{
        .invalidResponse = [] { return QoderUsageError(QoderUsageError::Case::invalidResponse); },
        .unauthorized = [] { return QoderUsageError(QoderUsageError::Case::unauthorized); },
        .server = [](int status, const std::string&) { return QoderUsageError::server(status); },
        .accepts = isSuccessStatus,
        .unauthorizedStatuses = std::move(unauthorizedStatuses),
    };
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the service.
QoderUsageService::QoderUsageService(double timeout, std::optional<std::filesystem::path> cooldownDirectory,
                                     const Clock& clock)
    : timeout_(timeout), cooldownDirectory_(std::move(cooldownDirectory)), clock_(&clock) {}

HttpRequest QoderUsageService::makeRequest(const std::string& url) const {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeout_;
    // A redirect is not a success status, so it ends as an error instead of carrying the token to
    // another address.
    request.followRedirects = false;
    request.headers = {
        {"Accept", "application/json"}, {"User-Agent", "qoder/1.1.49"},  {"Cosy-Version", "1.1.49"},
        {"Cosy-ClientType", "5"},       {"Cosy-MachineOS", machineOS()},
    };
    return request;
}

HttpResponse QoderUsageService::send(const HttpRequest& request, UrlLoader& session,
                                     const std::optional<std::string>& cooldownExtra, std::stop_token stop) const {
    throwIfStopRequested(stop);
    HttpResponse response = UsageRequestGuard(session, *clock_, cooldownDirectory_).send(request, stop, cooldownExtra);
    // An answer that arrives after cancellation is dropped here, before its status is judged.
    throwIfStopRequested(stop);
    if (!isHttpResponse(response)) throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    return response;
}

QoderAccessToken QoderUsageService::exchangeToken(const QoderCredentials& credentials, UrlLoader& session,
                                                  std::stop_token stop) const {
    const std::string& personalAccessToken = credentials.personalAccessToken;
    // Repeats the check in fetchUsage because this method is public and can be called on its own.
    if (!isUsableText(personalAccessToken)) throw QoderUsageError(QoderUsageError::Case::invalidPAT);

    HttpRequest request = makeRequest(apiBaseURL(credentials.region) + "/api/v1/jobToken/exchange");
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    Json body = Json::object();
    body["personal_token"] = personalAccessToken;
    request.body = compactJson(body);

    // The token travels only in the body, so it joins the cooldown key: accounts must not share one.
    const HttpResponse response = send(request, session, personalAccessToken, stop);
    statusRule({400, 401, 403}).apply(response);
    // The clock is read after the answer has arrived, so a relative lifetime counts from receipt.
    return parseAccessToken(response.body, clock_->now());
}

QoderAccessToken QoderUsageService::parseAccessToken(std::string_view body, Date now) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    }
    if (!json.is_object()) throw QoderUsageError(QoderUsageError::Case::invalidResponse);

    const auto value = stringValue({"token", "device_token", "access_token"}, json);
    // stringValue has already trimmed the ends, so this catches blanks inside the token.
    if (!value || containsWhitespaceOrControlCharacters(*value))
        throw QoderUsageError(QoderUsageError::Case::invalidResponse);

    // An absolute expiry takes precedence; "expires_in" is consulted only when none can be read.
    std::optional<Date> expiresAt = dateValue({"expires_at", "expiresAt", "expire_time", "expireTime"}, json);
    if (!expiresAt) {
        // 3600 means one hour from now; 3600000 is above 86400, is divided by 1000 and means the
        // same hour. Exactly 86400 still counts as seconds.
        if (const auto lifetime = numberValue({"expires_in"}, json); lifetime && *lifetime > 0) {
            // Lifetimes beyond one day can only be milliseconds.
            expiresAt = now.adding(*lifetime > 86400 ? *lifetime / 1000 : *lifetime);
        }
    }
    // A token without an expiry is accepted, but fetchUsage will not reuse it later, since reuse
    // needs a known expiry.
    if (expiresAt && *expiresAt <= now) throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    return QoderAccessToken{*value, expiresAt};
}

QoderUsageService::Result QoderUsageService::fetchUsage(const QoderCredentials& credentials, UrlLoader& session,
                                                        std::stop_token stop) const {
    // Checked before the stored job token is considered, so a malformed personal access token
    // fails even while that job token is still valid.
    if (!isUsableText(credentials.personalAccessToken)) throw QoderUsageError(QoderUsageError::Case::invalidPAT);

    const Date now = clock_->now();
    QoderCredentials current = credentials;
    const auto& stored = current.accessToken;
    // With the margin of 60 seconds, a token expiring in 45 seconds is exchanged first and one
    // expiring in 61 is reused; exactly 60 is not enough.
    const bool reusable = stored && !stored->value.empty() && stored->expiresAt &&
                          *stored->expiresAt > now.adding(kTokenReuseMarginSeconds);
    if (!reusable) current.accessToken = exchangeToken(current, session, stop);

    // Only a 401 on the usage request leads to renewal; other errors leave fetchUsage from here.
    try {
        return attemptUsage(current, session, stop);
    } catch (const TokenRejected&) {
        // A token refused with 401 is renewed once, whether it was stored or fresh.
    }
    throwIfStopRequested(stop);
    // The new token replaces the refused one in `current`, so the result carries the token that
    // worked.
    current.accessToken = exchangeToken(current, session, stop);
    try {
        return attemptUsage(current, session, stop);
    } catch (const TokenRejected&) {
        throw QoderUsageError(QoderUsageError::Case::unauthorized);
    }
}

QoderUsageService::Result QoderUsageService::attemptUsage(const QoderCredentials& credentials, UrlLoader& session,
                                                          std::stop_token stop) const {
    const std::string token = credentials.accessToken ? credentials.accessToken->value : std::string();
    // A missing token has become an empty string and fails here, without a request being sent.
    if (!isUsableText(token)) throw QoderUsageError(QoderUsageError::Case::unauthorized);

    HttpRequest request = makeRequest(apiBaseURL(credentials.region) + "/api/v2/quota/usage");
    request.headers.emplace_back("Authorization", "Bearer " + token);
    const HttpResponse response = send(request, session, std::nullopt, stop);
    // Must come before the status rule, which lists only 403 as unauthorized here and knows
    // nothing of renewal.
    if (response.status == 401) throw TokenRejected{};
    statusRule({403}).apply(response);
    return Result{parseUsage(response.body), credentials};
}

QoderUsage QoderUsageService::parseUsage(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    }
    if (!json.is_object()) throw QoderUsageError(QoderUsageError::Case::invalidResponse);

    QoderUsage usage;
    const auto userID = stringValue({"user_id", "userId"}, json);
    if (!userID) throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    const auto plan = stringValue({"user_type", "userType"}, json);
    if (!plan) throw QoderUsageError(QoderUsageError::Case::invalidResponse);
    usage.userID = *userID;
    usage.plan = *plan;

    // The fixed order of kinds gives the list its order and holds each kind to one entry, whatever
    // the order in the answer.
    for (const QoderQuota::Kind kind : kAllQoderQuotaKinds) {
        if (auto quota = parseQuota(kind, json)) usage.quotas.push_back(*quota);
    }
    if (const auto share = numberValue({"total_usage_percentage", "totalUsagePercentage"}, json)) {
        // A share of 0.42 becomes 42, 42 stays 42 and 130 is capped at 100; exactly 1 counts as a
        // fraction and becomes 100.
        usage.usedPercent = percentFromShare(*share);
    }
    // Either an overall share or one readable pool is enough; an answer with neither is well
    // formed but has nothing to show.
    if (!usage.usedPercent && usage.quotas.empty()) throw QoderUsageError(QoderUsageError::Case::unavailable);
    usage.expiresAt = dateValue({"expires_at", "expiresAt"}, json);
    return usage;
}

std::optional<QoderQuota> QoderUsageService::parseQuota(QoderQuota::Kind kind, const Json& object) {
    const Json* pool = nullptr;
    for (const char* name : memberNames(kind)) {
        const Json* candidate = findMember(object, name);
        // A name that holds null or a plain number is passed over, so a later spelling can still
        // match.
        if (candidate && candidate->is_object()) {
            pool = candidate;
            break;
        }
    }
    if (!pool) return std::nullopt;

    QoderQuota quota;
    quota.kind = kind;
    quota.total = numberValue({"total", "cap"}, *pool);
    quota.used = numberValue({"used"}, *pool);
    quota.remaining = numberValue({"remaining"}, *pool);
    // Amounts the answer gives are kept; only missing ones are derived.
    if (!quota.used && quota.total && quota.remaining) quota.used = std::max(*quota.total - *quota.remaining, 0.0);
    // At most one of these two derivations runs, since each needs the amount the other fills in.
    // Total 100 and remaining 30 give used 70; used 120 of 100 gives remaining 0, not -20.
    if (!quota.remaining && quota.total && quota.used) quota.remaining = std::max(*quota.total - *quota.used, 0.0);

    // The amounts outrank the reported percentage. The test for a positive total avoids dividing
    // by zero, and 150 used of 100 is capped at 100 percent.
    if (quota.total && *quota.total > 0 && quota.used) {
        quota.usedPercent = std::min(*quota.used / *quota.total * 100, 100.0);
    } else if (const auto share = numberValue({"percentage"}, *pool)) {
        quota.usedPercent = percentFromShare(*share);
    } else if (!quota.used && !quota.total && !quota.remaining) {
        // Only a pool without a single readable number is dropped; one with just a total is kept,
        // without a percentage.
        return std::nullopt;
    }
    return quota;
}

std::optional<std::string> QoderUsageService::stringValue(std::initializer_list<const char*> keys, const Json& object) {
    for (const char* key : keys) {
        const Json* value = findMember(object, key);
        if (!value || !value->is_string()) continue;
        std::string trimmed = trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
        // A blank string counts as missing, and the search goes on to the next key.
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<double> QoderUsageService::numberValue(std::initializer_list<const char*> keys, const Json& object) {
    for (const char* key : keys) {
        const Json* value = findMember(object, key);
        if (!value) continue;
        std::optional<double> number;
        if (value->is_number()) {
            number = value->get<double>();
        } else if (value->is_string()) {
            number = floatingNumber(value->get_ref<const std::string&>());
        }
        // An unusable value does not end the search: with "total" null and "cap" "500", the keys
        // total and cap give 500.
        if (number && std::isfinite(*number) && *number >= 0) return number;
    }
    return std::nullopt;
}

std::optional<Date> QoderUsageService::dateValue(std::initializer_list<const char*> keys, const Json& object) {
    if (const auto number = numberValue(keys, object); number && *number > 0) {
        // 1700000000 is taken as seconds; 1700000000000 is above 10^12 and is divided by 1000,
        // giving the same moment.
        return Date::fromUnix(*number > 1e12 ? *number / 1000 : *number);
    }
    // Texts get a second pass of their own, so a usable number under a later key wins over a date
    // text under an earlier one.
    for (const char* key : keys) {
        const Json* value = findMember(object, key);
        if (!value || !value->is_string()) continue;
        if (const auto date = parseInternetDateTime(value->get_ref<const std::string&>())) return date;
    }
    return std::nullopt;
}

}  // namespace tallimo
