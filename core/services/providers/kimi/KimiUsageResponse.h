#pragma once
// The Kimi coding-usage reply and the quota windows read from it. The service offers the same
// quantities in several places (a detailed usage record, a list of rate limits, three ratio pools)
// under several key names; each part is read on its own and a malformed part only goes missing.
// Only a reply whose top level is not a JSON object fails to decode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Json.h"
#include "core/services/providers/codex/RateWindow.h"

namespace tallimo {

/// Window lengths of the three Kimi quotas.
inline constexpr std::int64_t kKimiSessionWindowSeconds = 18000;
inline constexpr std::int64_t kKimiWeeklyWindowSeconds = 604800;
inline constexpr std::int64_t kKimiMonthlyWindowSeconds = 2592000;

/// One quota with absolute numbers.
struct KimiUsageDetail {
    double limit = 0;
    std::optional<double> used;
    std::optional<double> remaining;
    std::optional<std::string> resetTime;  // as sent; a number is kept as its decimal text

    /// The window this detail describes, with `windowSeconds` as its length.
    RateWindow rateWindow(std::int64_t windowSeconds) const;

    /// Throws JsonDecodeError (keyNotFound "Missing Kimi limit") when "limit" gives no number.
    static KimiUsageDetail fromJson(const JsonReader& reader);
    bool operator==(const KimiUsageDetail&) const = default;
};

/// The length of a rate limit's window.
/// Length in seconds of a window given as a count and a unit ("TIME_UNIT_HOUR", "hours", …; any
/// letter case). Nothing for a count below 1, a missing or unknown unit, or a product that overflows.
/// Defined with the Kimi reply, whose session window needs it; the views find it in UsageTexts.h.
std::optional<std::int64_t> windowSeconds(std::optional<std::int64_t> duration, const std::optional<std::string>& unit);

struct KimiLimitWindow {
    std::int64_t duration = 0;
    std::string timeUnit;

    /// `duration` times the unit's seconds (minutes for an unknown unit); 0 when the product does
    /// not fit in 64 bits, so such a window never passes for a known length.
    std::int64_t seconds() const;

    static KimiLimitWindow fromJson(const JsonReader& reader);
    bool operator==(const KimiLimitWindow&) const = default;
};

/// One entry of "limits".
struct KimiRateLimit {
    std::optional<KimiLimitWindow> window;
    KimiUsageDetail detail;

    static KimiRateLimit fromJson(const JsonReader& reader);
    bool operator==(const KimiRateLimit&) const = default;
};

/// A pool reported as a used fraction.
struct KimiRatioPool {
    std::optional<double> usedRatio;
    std::optional<std::string> resetTime;

    static KimiRatioPool fromJson(const JsonReader& reader);
    bool operator==(const KimiRatioPool&) const = default;
};

/// The three ratio pools of "usages".
struct KimiUsagePools {
    std::optional<KimiRatioPool> session;  // "limit_5h" or "limit5h"
    std::optional<KimiRatioPool> weekly;   // "limit_7d" or "limit7d"
    std::optional<KimiRatioPool> monthly;  // "limit_month_total" or "limitMonthTotal"

    static KimiUsagePools fromJson(const JsonReader& reader);
    bool operator==(const KimiUsagePools&) const = default;
};

struct KimiUsageResponse {
    /// A session or weekly window, with the detail it was computed from (none for a ratio pool).
    struct ResolvedWindow {
        RateWindow window;
        std::optional<KimiUsageDetail> counts;
        bool operator==(const ResolvedWindow&) const = default;
    };

    std::optional<KimiUsageDetail> usage;
    std::optional<std::vector<KimiRateLimit>> limits;
    std::optional<KimiUsagePools> pools;  // "usages"
    /// The "code" of the envelope form {"code":N,"data":{"quota":{...}}}, whose quota object is
    /// read as the reply itself; none for the plain form. A code other than 0 is the service's
    /// refusal (KimiUsageService throws server(code)).
    std::optional<std::int64_t> envelopeCode;

    /// How the first rate limit's window length is read. The application reads an unknown unit as
    /// minutes (KimiLimitWindow::seconds); the widget host knows the standard units only
    /// (windowSeconds) and takes five hours for anything else, a count below 1 included.
    enum class LimitLength { unknownUnitAsMinutes, standardUnitsOnly };

    /// The short window: the first rate limit, or the "limit_5h" pool.
    std::optional<ResolvedWindow> sessionWindow(LimitLength length = LimitLength::unknownUnitAsMinutes) const;
    /// The seven-day window: the usage detail, or the "limit_7d" pool.
    std::optional<ResolvedWindow> weeklyWindow() const;
    /// The thirty-day window of the "limit_month_total" pool.
    std::optional<RateWindow> monthlyWindow() const;

    /// Throws JsonDecodeError when this is not an object; everything inside is read tolerantly.
    static KimiUsageResponse fromJson(const JsonReader& reader);
    /// Parses and reads `bytes`; throws JsonDecodeError.
    static KimiUsageResponse decode(std::string_view bytes);
    bool operator==(const KimiUsageResponse&) const = default;
};

/// A number, or a text that converts completely to one in the C locale ("12.5", "1e3", "inf").
std::optional<double> kimiLenientNumber(const Json& value);

}  // namespace tallimo
