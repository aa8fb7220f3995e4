/*
 * Fetches a GLM key's quota and turns the service's list of limits into weekly, 5-hour and
 * time-based windows. The key is checked, the request goes through the shared guard, and the body
 * is decoded against the clock's time after the answer arrives. Decoding first reads the JSON
 * leniently into optional fields, then judges the success flag and code, and only then looks for
 * windows. Each window is found by limit type, and for the first two also by unit and count, then
 * reduced to a percentage and an optional reset time.
 */
#include "core/services/providers/glm/GLMUsageService.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/services/providers/APIKeySyntax.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/glm/GLMUsageError.h"

namespace tallimo {

namespace {

GLMUsageError failure(GLMUsageError::Case kind) { return GLMUsageError(kind); }

// A number as text, read like strtod in the C locale (whatever locale the process runs in); the
// whole text must be the number, without blanks on either side.
std::optional<double> numberFromText(const std::string& text) {
    // Created once and kept for the life of the process, so parsing does not build a locale each
    // time.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod skips leading blanks by itself, so they are refused here. Empty text would also pass
    // the end test below, as zero.
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The end test refuses "12 " and "12,5", where parsing stops early. The finite test refuses
    // "inf", "nan" and overflow such as "1e999", while "1e3" is read as 1000.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The service sends its figures as numbers or as numeric text; anything else leaves them absent.
std::optional<double> lenientNumber(const JsonReader& object, const char* key) {
    const Json& json = object.json();
    const auto found = json.find(key);
    if (found == json.end()) return std::nullopt;
    if (found->is_number()) {
        const double value = found->get<double>();
        return std::isfinite(value) ? std::optional(value) : std::nullopt;
    }
    if (found->is_string()) return numberFromText(found->get_ref<const std::string&>());
    return std::nullopt;
}

// One entry of the service's list. The fields are optional so that a missing figure can be told
// from zero.
struct Limit {
    std::optional<std::string> type;
    std::optional<std::int64_t> unit;
    std::optional<std::int64_t> number;
    std::optional<double> percentage;
    std::optional<double> usage;
    std::optional<double> currentValue;
    std::optional<double> remaining;
    std::optional<double> nextResetTime;  // milliseconds since 1970

    static Limit decode(const JsonReader& reader) {
        if (!reader.isObject()) reader.fail("Expected an object");
        // Values are matched to members by position, so this list must follow the order of the
        // declarations above.
        return Limit{reader.optString("type"),           reader.optInteger("unit"),
                     reader.optInteger("number"),        lenientNumber(reader, "percentage"),
                     lenientNumber(reader, "usage"),     lenientNumber(reader, "currentValue"),
                     lenientNumber(reader, "remaining"), lenientNumber(reader, "nextResetTime")};
    }
};

struct Payload {
    std::optional<std::vector<Limit>> limits;
    std::vector<std::optional<std::string>> planCandidates;  // planName, plan, plan_type, packageName, level

    static Payload decode(const JsonReader& reader) {
        if (!reader.isObject()) reader.fail("Expected an object");
        Payload payload;
        if (const auto limits = reader.optional("limits")) {
            payload.limits.emplace();
            for (const JsonReader& element : limits->elements()) payload.limits->push_back(Limit::decode(element));
        }
        // The order of the keys is their priority: decodeUsage takes the first that is not blank.
        for (const char* key : {"planName", "plan", "plan_type", "packageName", "level"}) {
            payload.planCandidates.push_back(reader.optString(key));
        }
        return payload;
    }
};

struct Response {
    std::optional<bool> success;
    std::optional<std::int64_t> code;
    std::optional<Payload> data;

    static Response decode(const JsonReader& reader) {
        if (!reader.isObject()) reader.fail("Expected an object");
        Response response{reader.optBoolean("success"), reader.optInteger("code"), std::nullopt};
        if (const auto data = reader.optional("data")) response.data = Payload::decode(*data);
        return response;
    }
};

// Reduces one limit to a percentage and a reset time, or to nothing when it carries no usable
// figures.
std::optional<GLMUsageWindow> windowOf(const Limit& limit, Date now) {
    std::optional<double> percent;
    // Here `usage` is the whole allowance, the divisor below, and not the amount used. Zero or
    // less cannot be divided by and leads to the service's own percentage.
    if (limit.usage && *limit.usage > 0) {
        // The larger of the two readings of what was used, where the service sent them.
        std::optional<double> used = limit.currentValue;
        if (limit.remaining) {
            const double fromRemaining = *limit.usage - *limit.remaining;
            // With usage 1000, currentValue 250 and remaining 700, the readings are 250 and 300;
            // the larger gives 30 percent.
            used = used ? std::max(*used, fromRemaining) : fromRemaining;
        }
        if (used) {
            const double ratio = *used / *limit.usage;
            // Overuse such as 1200 of 1000 counts as 100, and a negative amount, from a remainder
            // above the allowance, as 0.
            percent = ratio <= 0 ? 0 : std::min(ratio, 1.0) * 100;
        }
    }
    // Reached without a value when the allowance is not positive, or when neither currentValue nor
    // remaining was sent.
    if (!percent) percent = limit.percentage;
    if (!percent) return std::nullopt;

    // The clamp matters for the service's own percentage, which has not been bounded yet: 130
    // becomes 100.
    GLMUsageWindow window{std::clamp(*percent, 0.0, 100.0), std::nullopt};
    if (limit.nextResetTime && *limit.nextResetTime > 0) {
        const Date reset = Date::fromUnix(*limit.nextResetTime / 1000);
        // An absent unit or number compares unequal to a value, so such a limit is not taken for
        // the 5-hour quota.
        const bool isFiveHourQuota = limit.type != "TIME_LIMIT" && limit.unit == 3 && limit.number == 5;
        // A 5-hour reset 18060 seconds ahead is kept and one 18061 seconds ahead is dropped,
        // though the percentage stays. Other limits keep whatever positive reset they have.
        if (!isFiveHourQuota || reset <= now.adding(GLMUsageService::kSessionResetHorizonSeconds)) {
            window.resetsAt = reset;
        }
    }
    return window;
}

// The first limit of `type` among `limits` that `accepts` and that yields a window.
std::optional<GLMUsageWindow> firstWindow(const std::vector<Limit>& limits, const std::string& type, Date now,
                                          const std::function<bool(const Limit&)>& accepts) {
    for (const Limit& limit : limits) {
        if (limit.type != type || !accepts(limit)) continue;
        // A matching limit without usable figures does not end the search; a later one may still
        // supply the window.
        if (auto window = windowOf(limit, now)) return window;
    }
    return std::nullopt;
}

// The window of a unit and count: a credit limit is preferred to a token limit of the same length.
std::optional<GLMUsageWindow> limitWindow(const std::vector<Limit>& limits, std::int64_t unit, std::int64_t number,
                                          Date now) {
    const auto matches = [&](const Limit& limit) { return limit.unit == unit && limit.number == number; };
    // The token limit is also used when a credit limit exists but yields no window.
    if (auto window = firstWindow(limits, "CREDIT_LIMIT", now, matches)) return window;
    return firstWindow(limits, "TOKENS_LIMIT", now, matches);
}

}  // namespace

GLMUsageService::GLMUsageService(double timeout, const Clock& clock,
                                 std::optional<std::filesystem::path> cooldownDirectory)
    : timeout_(timeout), clock_(&clock), cooldownDirectory_(std::move(cooldownDirectory)) {}

HttpRequest GLMUsageService::makeRequest(const GLMCredentials& credentials) const {
    HttpRequest request;
    request.url = quotaURL(credentials.region);
    request.timeoutSeconds = timeout_;
    request.headers = {{"Authorization", "Bearer " + credentials.apiKey}, {"Accept", "application/json"}};
    return request;
}

GLMUsage GLMUsageService::fetchUsage(const GLMCredentials& credentials, UrlLoader& session,
                                     std::stop_token stop) const {
    if (!isValidAPIKeySyntax(credentials.apiKey)) throw failure(GLMUsageError::Case::invalidKey);
    const HttpResponse response = UsageRequestGuard(session, *clock_, cooldownDirectory_)
                                      .sendAccepted(makeRequest(credentials), GLMUsageError::statusRule(), stop);
    // The time is read after the request has finished, so a slow answer does not shift the bound
    // on the 5-hour reset.
    return decodeUsage(response.body, clock_->now());
}

GLMUsage GLMUsageService::decodeUsage(std::string_view body, Date now) {
    Response response;
    try {
        const Json json = parseJson(body);
        response = Response::decode(JsonReader(json));
    } catch (const JsonDecodeError&) {
        throw failure(GLMUsageError::Case::invalidResponse);
    }

    // The body carries its own verdict besides the HTTP status. An absent flag or code compares
    // unequal and so counts as failure.
    if (response.success != true || response.code != 200) {
        // A 200 answer whose body has code 401 is thus reported as a key problem, not as an
        // unreadable response.
        if (response.code == 401 || response.code == 403) throw failure(GLMUsageError::Case::unauthorized);
        throw failure(GLMUsageError::Case::invalidResponse);
    }
    if (!response.data || !response.data->limits) throw failure(GLMUsageError::Case::unavailable);
    const std::vector<Limit>& limits = *response.data->limits;

    GLMUsage usage;
    for (const auto& candidate : response.data->planCandidates) {
        // A blank name gives way to the next candidate: planName "  " with plan "Pro" yields
        // "Pro". With none left the plan stays absent.
        if (!candidate) continue;
        std::string trimmed = trimWhitespaceAndNewlines(*candidate);
        if (!trimmed.empty()) {
            usage.plan = std::move(trimmed);
            break;
        }
    }
    // Unit 6 with count 1 selects the weekly limit, and unit 3 with count 5 the 5-hour one;
    // windowOf tests the same 3 and 5.
    usage.weekly = limitWindow(limits, 6, 1, now);
    usage.session = limitWindow(limits, 3, 5, now);
    usage.mcp = firstWindow(limits, "TIME_LIMIT", now, [](const Limit&) { return true; });
    // Either of the two windows is enough, but a time-based limit alone is not.
    if (!usage.weekly && !usage.session) throw failure(GLMUsageError::Case::unavailable);
    return usage;
}

}  // namespace tallimo
