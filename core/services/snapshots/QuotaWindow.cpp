/*
 * Describes a service's quotas as windows with a percentage, a reset and, where it can be derived,
 * a start, then judges how pressing each one is. windows() collects them from a snapshot, status()
 * projects the usage so far to the reset, and mostUrgent() ranks the results. The start matters
 * most: without it no projection is possible, so such a window can only be unknown, exhausted or
 * fine. Nothing here reads the clock; callers pass the current time.
 */
#include "core/services/snapshots/QuotaWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/Localization.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"

namespace tallimo {

namespace {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must lie in 1 to 12, since it indexes the table; oneMonthBefore checks this before
// calling.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kDays[month - 1];
}

// Lower is more urgent in both fields. The sort value only has meaning between equal ranks,
// because each rank puts a different quantity in it.
struct Urgency {
    int rank;
    double sortValue;
};

Urgency urgencyOf(const QuotaWindow& window, Date now) {
    const auto status = QuotaWindow::status(window, now);
    switch (status.kind) {
        // Among exhausted windows the latest reset wins, hence the negated time: the later the
        // reset, the smaller the value.
        case QuotaWindow::Status::Case::exhausted:
            // A missing reset counts as the distant future: blocked the longest.
            return {0, window.resetAt ? -window.resetAt->secondsSinceReferenceDate
                                      : -std::numeric_limits<double>::infinity()};
        case QuotaWindow::Status::Case::runsOut:
            // The window that runs out soonest comes first.
            return {1, status.runOutAt.secondsSinceReferenceDate};
        case QuotaWindow::Status::Case::fine:
            // Negated so that the fullest window sorts first: 80 percent gives -80, ahead of -50.
            return {2, -window.usedPercent.value_or(0)};
        case QuotaWindow::Status::Case::unknown:
            break;
    }
    return {3, 0};
}

}  // namespace

// Compares the average pace since the window's start with the time left. For example, 60 percent
// used 2 hours into a 5-hour window is 30 percent an hour; the other 40 percent lasts 1 hour 20
// minutes, so it runs out at 3:20, before the reset. At 30 percent used the projection ends after
// the reset and the window is fine. Both minimums must be met first, so that a few early requests
// do not raise an alarm.
QuotaWindow::Status QuotaWindow::status(const QuotaWindow& window, Date now) {
    if (!window.usedPercent) return Status::unknown();
    const double used = *window.usedPercent;
    if (used >= kExhaustedPercent) return Status::exhausted();
    // A reset at or before the start would make the length zero or negative and the fraction
    // meaningless, so no projection is tried.
    if (window.startAt && window.resetAt && *window.resetAt > *window.startAt) {
        const double elapsed = now.secondsSince(*window.startAt);
        const double fraction = elapsed / window.resetAt->secondsSince(*window.startAt);
        // Requiring a positive fraction also keeps elapsed above zero for the division below,
        // whatever the minimum is, even when now lies at or before the start.
        if (fraction > 0 && fraction >= kMinimumElapsedFraction && used >= kMinimumProjectionPercent) {
            const Date runOut = now.adding((100 - used) / (used / elapsed));
            if (runOut < *window.resetAt) return Status::runsOut(runOut);
        }
    }
    // Also the result when nothing could be projected: an unknown start, too little time elapsed
    // or too little used.
    return Status::fine();
}

std::optional<QuotaWindow> QuotaWindow::mostUrgent(const std::vector<QuotaWindow>& windows, Date now) {
    const auto* found = mostUrgentIn(windows, now);
    if (!found) return std::nullopt;
    return *found;
}

// Returns a pointer into the caller's vector, valid only while that vector lives and is not
// changed; mostUrgent returns a copy instead. The comparison is strict, so on a full tie the
// earlier window wins and the list order matters.
const QuotaWindow* QuotaWindow::mostUrgentIn(const std::vector<QuotaWindow>& windows, Date now) {
    if (windows.empty()) return nullptr;
    std::size_t best = 0;
    Urgency bestUrgency = urgencyOf(windows[0], now);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        const Urgency urgency = urgencyOf(windows[i], now);
        if (urgency.rank < bestUrgency.rank ||
            (urgency.rank == bestUrgency.rank && urgency.sortValue < bestUrgency.sortValue)) {
            best = i;
            bestUrgency = urgency;
        }
    }
    return &windows[best];
}

// Steps back one calendar month at the same local time and clamps the day to the shorter month: 31
// March becomes 28 February, or 29 in a leap year, and 15 January becomes 15 December of the year
// before. Empty when the date is not finite or the calendar cannot form the result.
std::optional<Date> QuotaWindow::oneMonthBefore(Date date, const std::string& timeZone) {
    if (!std::isfinite(date.secondsSinceReferenceDate)) return std::nullopt;
    const CalendarFields fields = calendarFields(date, timeZone);
    if (fields.month < 1 || fields.month > 12) return std::nullopt;
    const int year = fields.month == 1 ? fields.year - 1 : fields.year;
    const int month = fields.month == 1 ? 12 : fields.month - 1;
    const int day = std::min(fields.day, daysInMonth(year, month));
    auto moved = dateFromFields(year, month, day, fields.hour, fields.minute, fields.second, timeZone);
    if (!moved) return std::nullopt;
    // The calendar works in whole seconds; keep the instant's fraction of a second.
    const double fraction = date.secondsSinceReferenceDate - std::floor(date.secondsSinceReferenceDate);
    // Using floor keeps the fraction between 0 and 1 for dates before the reference date too:
    // -1.25 gives 0.75.
    return moved->adding(fraction);
}

namespace {

// Services listed here get their windows from the metrics they offer; the others are handled case
// by case in windows(). A service added to neither place yields no windows.
bool windowsComeFromMetrics(UsageProvider service) {
    switch (service) {
        case UsageProvider::codex:
        case UsageProvider::antigravity:
        case UsageProvider::kimi:
        case UsageProvider::glm:
        case UsageProvider::minimax:
        case UsageProvider::opencodego:
        case UsageProvider::musecode:
        case UsageProvider::commandcode:
            return true;
        default:
            return false;
    }
}

std::optional<Date> before(std::optional<Date> date, double seconds) {
    if (!date) return std::nullopt;
    return date->adding(-seconds);
}

std::optional<Date> monthBefore(std::optional<Date> date, const std::string& timeZone) {
    if (!date) return std::nullopt;
    return QuotaWindow::oneMonthBefore(*date, timeZone);
}

// Derives a window's start by going back from its reset by the window's length. An empty result
// means the length or the reset is unknown, which rules out a projection in status().
std::optional<Date> metricStart(WindowMenuBarMetric metric, UsageProvider service,
                                const ConnectionUsageSnapshot& snapshot, std::optional<Date> resetAt,
                                const std::string& timeZone) {
    if (!resetAt) return std::nullopt;
    switch (metric) {
        case WindowMenuBarMetric::weekly:
        case WindowMenuBarMetric::geminiWeekly:
        case WindowMenuBarMetric::otherWeekly:
            return before(resetAt, QuotaWindow::kWeekSeconds);
        case WindowMenuBarMetric::geminiSession:
        case WindowMenuBarMetric::otherSession:
            return before(resetAt, QuotaWindow::kFiveHourSeconds);
        case WindowMenuBarMetric::session:
            switch (service) {
                case UsageProvider::codex:
                case UsageProvider::glm:
                case UsageProvider::minimax:
                case UsageProvider::opencodego:
                case UsageProvider::commandcode:
                    return before(resetAt, QuotaWindow::kFiveHourSeconds);
                case UsageProvider::kimi:
                case UsageProvider::musecode: {
                    // Their short window has no fixed length; a lone window reports its length as the primary one.
                    const auto length =
                        snapshot.shortWindowSeconds ? snapshot.shortWindowSeconds : snapshot.primaryWindowSeconds;
                    // Without a reported length no start is guessed; the window is still listed,
                    // just without a projection.
                    if (!length) return std::nullopt;
                    return before(resetAt, static_cast<double>(*length));
                }
                default:
                    return std::nullopt;
            }
        case WindowMenuBarMetric::monthly:
            // Months differ in length, so this steps back by the calendar in the given time zone
            // rather than by a fixed number of seconds.
            return monthBefore(resetAt, timeZone);
        case WindowMenuBarMetric::mcp:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The order of the result is the order in which windows are added, and mostUrgentIn uses it to
// break ties. In both paths a window is added only when a percentage is known, except that Qoder's
// own quotas are copied as they are.
std::vector<QuotaWindow> QuotaWindow::windows(std::optional<UsageProvider> service,
                                              const ConnectionUsageSnapshot& snapshot, const std::string& locale,
                                              const std::string& timeZone) {
    std::vector<QuotaWindow> result;
    if (!service) return result;

    if (windowsComeFromMetrics(*service)) {
        for (auto metric : offeredMetrics(*service, snapshot)) {
            const auto used = tallimo::usedPercent(metric, snapshot, *service);
            if (!used) continue;
            const auto reset = tallimo::resetAt(metric, snapshot, *service);
            result.push_back(QuotaWindow{std::string(rawValue(metric)),
                                         tallimo::title(metric, *service, snapshot, locale), used, reset,
                                         metricStart(metric, *service, snapshot, reset, timeZone)});
        }
        return result;
    }

    switch (*service) {
        case UsageProvider::claude:
            // For Claude, resetAt belongs to the weekly window and nearestResetAt to the session;
            // swapping them would shift both derived starts.
            if (snapshot.weeklyUsedPercent)
                result.push_back({"weekly", localized("Weekly", locale), snapshot.weeklyUsedPercent, snapshot.resetAt,
                                  before(snapshot.resetAt, kWeekSeconds)});
            if (snapshot.sessionUsedPercent)
                result.push_back({"session", localized("Session", locale), snapshot.sessionUsedPercent,
                                  snapshot.nearestResetAt, before(snapshot.nearestResetAt, kFiveHourSeconds)});
            // No reset is passed for this window, so it is never projected. Once exhausted, it
            // ranks ahead of exhausted windows with a known reset.
            if (snapshot.fableUsedPercent)
                result.push_back({"fable", "Fable", snapshot.fableUsedPercent, std::nullopt, std::nullopt});
            break;
        case UsageProvider::grok:
            // The reset is known but the start is not derived, so this window can be exhausted or
            // fine but never projected to run out.
            if (snapshot.usedPercent)
                result.push_back({"grok", snapshot.segmentLabel, snapshot.usedPercent, snapshot.resetAt, std::nullopt});
            break;
        case UsageProvider::cursor: {
            // The first three windows share one billing reset, so the start is computed once for
            // them. The last has its own reset and gets no start.
            const auto start = monthBefore(snapshot.resetAt, timeZone);
            if (snapshot.usedPercent)
                result.push_back(
                    {"total", localized("Included usage", locale), snapshot.usedPercent, snapshot.resetAt, start});
            if (snapshot.sessionUsedPercent)
                result.push_back({"auto", "Auto", snapshot.sessionUsedPercent, snapshot.resetAt, start});
            if (snapshot.apiUsedPercent)
                result.push_back({"api", "API", snapshot.apiUsedPercent, snapshot.resetAt, start});
            if (snapshot.botUsedPercent)
                result.push_back({"grokBot", "Grok Bot", snapshot.botUsedPercent, snapshot.botResetAt, std::nullopt});
            break;
        }
        case UsageProvider::qoder:
            // The separate quotas are preferred; the overall percentage serves as a single credits
            // window only when none are listed, so the same usage is not counted twice.
            if (snapshot.qoderUsage && !snapshot.qoderUsage->quotas.empty()) {
                for (const auto& quota : snapshot.qoderUsage->quotas)
                    result.push_back({std::string(quota.id()), tallimo::title(quota.kind, locale), quota.usedPercent,
                                      std::nullopt, std::nullopt});
            } else if (snapshot.usedPercent) {
                result.push_back(
                    {"credits", localized("Credits", locale), snapshot.usedPercent, std::nullopt, std::nullopt});
            }
            break;
        default:  // DeepSeek's balance has no quota window
            break;
    }
    return result;
}

}  // namespace tallimo
