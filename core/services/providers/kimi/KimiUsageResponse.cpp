/*
 * Decodes a Kimi usage reply and reduces it to weekly, session and monthly rate windows. A reply
 * is either plain or an envelope whose quota object goes through the same decoding again, and a
 * malformed part is dropped without losing its siblings. The window methods then choose between
 * two sources, the absolute amounts of a detail and the ratio of a pool; a usable pool wins except
 * in one narrow case where it reads zero. Reset moments stay text until a window is built.
 */
#include "core/services/providers/kimi/KimiUsageResponse.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"

namespace tallimo {

namespace {

// Two reset moments further apart than this describe different windows.
constexpr double kSameResetTolerance = 2;

// The pointer refers into the reader's JSON and must not outlive it. A member holding null still
// gives a pointer, so callers check the value's type themselves.
const Json* member(const JsonReader& reader, const char* key) {
    if (!reader.isObject()) return nullptr;
    const auto found = reader.json().find(key);
    return found == reader.json().end() ? nullptr : &*found;
}

std::optional<double> lenientMember(const JsonReader& reader, const char* key) {
    const Json* value = member(reader, key);
    return value ? kimiLenientNumber(*value) : std::nullopt;
}

std::string childPath(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// The shortest text that reads back as the same double, with ".0" on whole numbers.
std::string decimalText(double value) {
    std::string text = fmt::format("{}", value);
    // The characters searched for also occur in exponents, "nan" and "inf", which therefore stay
    // as they are: 1700000000 becomes "1700000000.0", while 1e+20 gets no suffix.
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

// A text that does not parse costs only the reset moment; the window is still built, with its
// percentage.
std::optional<double> resetMoment(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto date = parseInternetDateTime(*text);
    return date ? std::optional(date->unixSeconds()) : std::nullopt;
}

double clampedPercent(double percent) {
    // NaN needs its own test because it fails both comparisons and would otherwise be returned
    // unchanged.
    if (std::isnan(percent) || percent < 0) return 0;
    return percent >= 100 ? 100 : percent;
}

// A missing, negative or non-finite ratio counts as no pool at all, which lets the callers fall
// back to the detail. A ratio above 1 is capped instead: 0.25 gives 25 percent, 1.3 gives 100.
std::optional<RateWindow> poolWindow(const std::optional<KimiRatioPool>& pool, std::int64_t windowSeconds) {
    if (!pool || !pool->usedRatio || !std::isfinite(*pool->usedRatio) || *pool->usedRatio < 0) return std::nullopt;
    return RateWindow{std::min(*pool->usedRatio, 1.0) * 100, resetMoment(pool->resetTime), windowSeconds};
}

// Two windows without reset moments do not coincide, since nothing shows that they are the same
// window.
bool resetsCoincide(const RateWindow& a, const RateWindow& b) {
    return a.resetAt && b.resetAt && std::fabs(*a.resetAt - *b.resetAt) <= kSameResetTolerance;
}

// A detail is preferred over a pool that reports zero use of the very same window.
bool detailReplacesPool(const KimiUsageResponse::ResolvedWindow& detail, const RateWindow& pool) {
    return pool.usedPercent == 0 && detail.window.usedPercent > 0 && resetsCoincide(detail.window, pool);
}

// Only decoding errors become an empty result; other exceptions pass through. Callers spell out T
// because it cannot be deduced from a lambda through std::function.
template <class T>
std::optional<T> swallowing(const std::function<T()>& read) {
    try {
        return read();
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

// Takes a JSON number, or a text that is a number from its first to its last character: "12.5" is
// accepted, "12 " and "12%" are not. strtod also reads "inf" and "nan", so the result need not be
// finite and users of it must cope with that.
std::optional<double> kimiLenientNumber(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // An empty text would pass the end check below and read as 0, and strtod skips leading blanks
    // by itself, so both are refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // The fixed "C" locale keeps the decimal point a point whatever the process locale is. It is
    // created once, on first use, and kept for the life of the process.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double number = ::strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;  // also refuses an embedded NUL
    return number;
}

KimiUsageDetail KimiUsageDetail::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    KimiUsageDetail detail;
    const auto limit = lenientMember(reader, "limit");
    // The limit is the one required member, as no share can be computed without it. Inside a reply
    // the error is caught further up: it drops the usage part, or the entire list of limits when
    // it comes from one entry.
    if (!limit) {
        throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, childPath(reader.path(), "limit"),
                              "Missing Kimi limit");
    }
    detail.limit = *limit;
    detail.used = lenientMember(reader, "used");
    detail.remaining = lenientMember(reader, "remaining");
    // The first spelling that holds a text or a number wins; null or another type moves the search
    // on to the next spelling.
    for (const char* key : {"resetTime", "resetAt", "reset_time", "reset_at"}) {
        const Json* value = member(reader, key);
        if (value == nullptr) continue;
        if (value->is_string()) {
            detail.resetTime = value->get<std::string>();
            break;
        }
        if (value->is_number()) {
            detail.resetTime = decimalText(value->get<double>());
            break;
        }
    }
    return detail;
}

// The used amount takes precedence, and the remaining amount is consulted only without it: limit
// 200 with 150 remaining means 50 used, so 25 percent. A limit of zero or less gives 0 percent and
// avoids the division, as does a NaN limit, which fails the comparison. With neither amount
// present the window also reads 0.
RateWindow KimiUsageDetail::rateWindow(std::int64_t windowSeconds) const {
    double percent = 0;
    if (limit > 0) {
        double amount = 0;
        if (used) {
            amount = *used < 0 ? 0 : *used;
        } else if (remaining) {
            const double difference = limit - *remaining;
            amount = difference < 0 ? 0 : difference;
        }
        percent = clampedPercent(amount / limit * 100);
    }
    return RateWindow{percent, resetMoment(resetTime), windowSeconds};
}

KimiLimitWindow KimiLimitWindow::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    KimiLimitWindow window;
    if (const auto duration = reader.optional("duration")) {
        try {
            window.duration = duration->integer();
        } catch (const JsonDecodeError&) {
            window.duration = 0;  // a text or a fraction is no length
        }
    }
    window.timeUnit = reader.lenientString("timeUnit").value_or(reader.lenientString("time_unit").value_or(""));
    return window;
}

std::int64_t KimiLimitWindow::seconds() const {
    const std::string unit = uppercased(timeUnit, "en_US_POSIX");
    // Minutes are the default and also stand in for an unrecognised unit, whereas windowSeconds()
    // refuses such a unit. A duration of 300 with "MINUTE" gives 18000.
    std::int64_t factor = 60;
    if (unit == "TIME_UNIT_SECOND" || unit == "SECOND" || unit == "SECONDS") {
        factor = 1;
    } else if (unit == "TIME_UNIT_HOUR" || unit == "HOUR" || unit == "HOURS") {
        factor = 3600;
    } else if (unit == "TIME_UNIT_DAY" || unit == "DAY" || unit == "DAYS") {
        factor = 86400;
    }
    std::int64_t product = 0;
    // Signed overflow is undefined in C++, so the product is checked, and a length that does not
    // fit becomes 0.
    if (__builtin_mul_overflow(duration, factor, &product)) return 0;
    return product;
}

KimiRateLimit KimiRateLimit::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    KimiRateLimit limit;
    if (const auto window = reader.optional("window")) limit.window = KimiLimitWindow::fromJson(*window);
    // Unlike the window, the detail is mandatory: an entry without a readable one throws.
    limit.detail = KimiUsageDetail::fromJson(reader.at("detail"));
    return limit;
}

KimiRatioPool KimiRatioPool::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    KimiRatioPool pool;
    pool.usedRatio = lenientMember(reader, "used_ratio");
    // The second spelling is tried not only when the first is absent but also when its value is
    // not readable as a number.
    if (!pool.usedRatio) pool.usedRatio = lenientMember(reader, "usedRatio");
    // The first spelling holding a string (numbers are not accepted here).
    for (const char* key : {"reset_time", "resetTime", "resetAt", "reset_at"}) {
        // The assignment inside the condition is intended: it stores the result and ends the loop
        // once there is a text. If no spelling matches, the last assignment leaves the field
        // empty.
        if ((pool.resetTime = reader.lenientString(key))) break;
    }
    return pool;
}

KimiUsagePools KimiUsagePools::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    // The plain reply names its pools in snake case, the envelope's in camel case; the first
    // spelling holding an object wins.
    const auto pool = [&](const char* key, const char* camelKey) -> std::optional<KimiRatioPool> {
        for (const char* name : {key, camelKey}) {
            const auto value = reader.optional(name);
            if (value && value->isObject()) return KimiRatioPool::fromJson(*value);
        }
        return std::nullopt;
    };
    // The values are matched to members by position, so this order has to follow the declaration
    // of KimiUsagePools.
    return KimiUsagePools{pool("limit_5h", "limit5h"), pool("limit_7d", "limit7d"),
                          pool("limit_month_total", "limitMonthTotal")};
}

KimiUsageResponse KimiUsageResponse::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) {
        throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, reader.path(), "Expected an object", "Dictionary");
    }
    // The envelope form: {"code":N,"data":{"quota":{...}}}. Its quota object holds the same parts
    // as the plain reply; a missing or malformed quota reads as a reply without parts.
    // A reply that carries parts of its own is the plain form, whatever else it holds.
    const bool plain = member(reader, "usage") || member(reader, "limits") || member(reader, "usages");
    if (const Json* data = member(reader, "data"); !plain && data && data->is_object()) {
        // An absent or null code keeps this 0; only a code that is present and unreadable becomes
        // -1.
        std::optional<std::int64_t> code = 0;
        if (const Json* value = member(reader, "code"); value && !value->is_null()) {
            // Converting a double outside the 64-bit range is undefined, hence the bound of 9e18,
            // just under the maximum of about 9.22e18, before the cast. The text "200" gives 200,
            // while "abc" and 1e19 both give -1.
            const auto number = kimiLenientNumber(*value);
            // A code that is no number at all still is no success.
            code = number && std::isfinite(*number) && std::fabs(*number) < 9e18 ? static_cast<std::int64_t>(*number)
                                                                                 : std::int64_t{-1};
        }
        const JsonReader dataReader = reader.at("data");
        KimiUsageResponse response;
        if (const auto quota = dataReader.optional("quota"); quota && quota->isObject()) {
            response = fromJson(*quota);
        }
        // This has to follow the reading of the quota, because the assignment above replaces the
        // whole response, its code included.
        response.envelopeCode = code;
        return response;
    }
    KimiUsageResponse response;
    if (const auto usage = reader.optional("usage")) {
        response.usage = swallowing<KimiUsageDetail>([&] { return KimiUsageDetail::fromJson(*usage); });
    }
    if (const auto limits = reader.optional("limits")) {
        // The list is kept whole or not at all. Skipping just a bad entry could move a later
        // window into first place, which sessionWindow() takes for the session.
        response.limits = swallowing<std::vector<KimiRateLimit>>([&] {
            std::vector<KimiRateLimit> entries;
            for (const auto& element : limits->elements()) entries.push_back(KimiRateLimit::fromJson(element));
            return entries;
        });
    }
    if (const auto pools = reader.optional("usages")) {
        response.pools = swallowing<KimiUsagePools>([&] { return KimiUsagePools::fromJson(*pools); });
    }
    return response;
}

// The strict counterpart of KimiLimitWindow::seconds(): a missing or non-positive duration, an
// unknown unit or an overflow gives no length instead of a substitute. 5 with "hours" gives 18000,
// 5 with "weeks" gives nothing.
std::optional<std::int64_t> windowSeconds(std::optional<std::int64_t> duration,
                                          const std::optional<std::string>& unit) {
    if (!duration || *duration < 1 || !unit) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 12> kUnits = {{
        {"TIME_UNIT_SECOND", 1},
        {"SECOND", 1},
        {"SECONDS", 1},
        {"TIME_UNIT_MINUTE", 60},
        {"MINUTE", 60},
        {"MINUTES", 60},
        {"TIME_UNIT_HOUR", 3600},
        {"HOUR", 3600},
        {"HOURS", 3600},
        {"TIME_UNIT_DAY", 86400},
        {"DAY", 86400},
        {"DAYS", 86400},
    }};
    // Upper-casing follows the root rules, not the user's locale (a Turkish "i" must still match).
    const std::string upper = uppercased(*unit, "en_US_POSIX");
    for (const auto& [name, perUnit] : kUnits) {
        if (upper != name) continue;
        std::int64_t product = 0;
        if (__builtin_mul_overflow(*duration, perUnit, &product)) return std::nullopt;
        return product;
    }
    return std::nullopt;
}

// A top level that is no object throws to the caller; only the parts inside it are read
// forgivingly.
KimiUsageResponse KimiUsageResponse::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

// Without a usable pool the detail is the answer, even if that is empty. With one, the detail wins
// only if the pool reads exactly 0, the detail shows use, both resets lie within the tolerance and
// the reply has no monthly pool. For example, 30 of 100 used against a zero pool resetting one
// second later gives 30 percent.
std::optional<KimiUsageResponse::ResolvedWindow> KimiUsageResponse::weeklyWindow() const {
    std::optional<ResolvedWindow> detail;
    if (usage) detail = ResolvedWindow{usage->rateWindow(kKimiWeeklyWindowSeconds), usage};
    const auto pool = poolWindow(pools ? pools->weekly : std::nullopt, kKimiWeeklyWindowSeconds);
    if (!pool) return detail;
    const bool hasMonthlyPool = pools && pools->monthly;
    if (!hasMonthlyPool && detail && detailReplacesPool(*detail, *pool)) return detail;
    // No detail is attached here, because its amounts do not belong to the pool's percentage.
    return ResolvedWindow{*pool, std::nullopt};
}

std::optional<KimiUsageResponse::ResolvedWindow> KimiUsageResponse::sessionWindow(LimitLength lengthRule) const {
    // Only the first limit describes the session; later entries are other windows.
    const KimiRateLimit* first = limits && !limits->empty() ? &limits->front() : nullptr;
    // The standard length applies when the first limit names no window. Under standardUnitsOnly it
    // also replaces a length that windowSeconds() refuses; the other rule takes seconds() as it
    // comes, including 0.
    std::int64_t length = kKimiSessionWindowSeconds;
    if (first && first->window) {
        length =
            lengthRule == LimitLength::standardUnitsOnly
                ? windowSeconds(first->window->duration, first->window->timeUnit).value_or(kKimiSessionWindowSeconds)
                : first->window->seconds();
    }
    std::optional<ResolvedWindow> limit;
    if (first) limit = ResolvedWindow{first->detail.rateWindow(length), first->detail};
    const auto pool = poolWindow(pools ? pools->session : std::nullopt, kKimiSessionWindowSeconds);
    if (!pool) return limit;
    const bool hasMonthlyPool = pools && pools->monthly;
    // The length check is extra compared with weeklyWindow(): a limit of another length describes
    // a different window, so its use must not stand in for the pool's.
    if (!hasMonthlyPool && length == kKimiSessionWindowSeconds && limit && detailReplacesPool(*limit, *pool)) {
        return limit;
    }
    return ResolvedWindow{*pool, std::nullopt};
}

// The month has no detail to fall back on, so an unusable pool means no window.
std::optional<RateWindow> KimiUsageResponse::monthlyWindow() const {
    return poolWindow(pools ? pools->monthly : std::nullopt, kKimiMonthlyWindowSeconds);
}

}  // namespace tallimo
