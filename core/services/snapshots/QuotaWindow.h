#pragma once
// One lane of a connection's card in the quota overview: a quota window with its use, reset and
// start, and the prediction whether it runs out before it resets. Pure values and functions.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo {

struct QuotaWindow {
    /// Unique within one connection's list; the lane's identity.
    std::string id;
    std::string title;
    /// Percent used as the snapshot reports it (never clamped here).
    std::optional<double> usedPercent;
    std::optional<Date> resetAt;
    /// When the current window began; absent for windows without a fixed length.
    std::optional<Date> startAt;

    bool operator==(const QuotaWindow&) const = default;

    struct Status {
        enum class Case { runsOut, unknown, fine, exhausted };
        Case kind = Case::unknown;
        /// The projected moment the quota is used up; meaningful only for `runsOut`.
        Date runOutAt{};

        static Status runsOut(Date at) { return Status{Case::runsOut, at}; }
        static Status unknown() { return Status{Case::unknown, {}}; }
        static Status fine() { return Status{Case::fine, {}}; }
        static Status exhausted() { return Status{Case::exhausted, {}}; }

        bool operator==(const Status& other) const {
            return kind == other.kind && (kind != Case::runsOut || runOutAt == other.runOutAt);
        }
    };

    /// Used percent at or above which a window counts as used up.
    static constexpr double kExhaustedPercent = 99.5;
    /// Below this much use, or this share of the window gone, a projection is too noisy to show.
    static constexpr double kMinimumProjectionPercent = 10;
    static constexpr double kMinimumElapsedFraction = 0.1;
    static constexpr double kWeekSeconds = 604800;
    static constexpr double kFiveHourSeconds = 18000;

    /// Exhausted, projected to run out before the reset (at the average rate since the window
    /// began), fine, or unknown without a used percent.
    static Status status(const QuotaWindow& window, Date now);
    /// The most pressing window: exhausted (blocked longest first), then the earliest run-out, then
    /// the highest use, then unknown; ties keep the earlier window. Absent for an empty list.
    static std::optional<QuotaWindow> mostUrgent(const std::vector<QuotaWindow>& windows, Date now);
    /// The same window, in place; null for an empty list.
    static const QuotaWindow* mostUrgentIn(const std::vector<QuotaWindow>& windows, Date now);
    /// The card's lanes for a connection of `service`, in display order. `timeZone` is the calendar's
    /// zone for monthly windows; `locale` is used for the titles.
    static std::vector<QuotaWindow> windows(std::optional<UsageProvider> service,
                                            const ConnectionUsageSnapshot& snapshot,
                                            const std::string& locale = currentLocale(),
                                            const std::string& timeZone = currentTimeZone());

    /// `date` moved back one calendar month in `timeZone`, keeping the wall-clock time; a day past
    /// the end of the earlier month becomes its last day (31 March -> 28 or 29 February). Absent
    /// when the calendar cannot form the date.
    static std::optional<Date> oneMonthBefore(Date date, const std::string& timeZone);
};

}  // namespace tallimo
