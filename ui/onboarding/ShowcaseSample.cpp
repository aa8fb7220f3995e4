/*
 * Builds the made-up accounts and the texts that tell when their windows reset. All dates are
 * offsets from the moment passed in. A reset text tries the countdown first and turns to a
 * calendar day with a clock time only when the countdown gives nothing.
 */
#include "ui/onboarding/ShowcaseSample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/app/presentation/AgeText.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

// The weekly window resets 3 days after `now` and the short one 2 hours after it, so the two take
// different paths in showcaseResetText().
ShowcaseAccount account(UsageProvider provider, Date now, const char* shortTitle, double weekly, double session) {
    const Date weeklyReset = now.adding(259200);
    const Date sessionReset = now.adding(7200);
    return ShowcaseAccount{provider,
                           now,
                           {ShowcaseMetric{"weekly", "Weekly", weekly, weeklyReset},
                            ShowcaseMetric{"session", shortTitle, session, sessionReset}}};
}

}  // namespace

// `multiple` copies `codex` and `claude`, so those two must stay declared before it in the struct.
ShowcaseSample::ShowcaseSample(Date now_)
    : now(now_),
      codex(account(UsageProvider::codex, now_, "Session", 38, 62)),
      claude(account(UsageProvider::claude, now_, "Session", 64, 27)),
      multiple{codex, claude, account(UsageProvider::glm, now_, "5 hour", 33, 58),
               account(UsageProvider::kimi, now_, "5 hour", 42, 73)},
      tokens(TokensProfile::demo(TokensProfilePeriod::all, now_)) {}

// Minutes are rounded up: 61 seconds read "2m", and 0 seconds are raised to "1m". The day limit is
// tested after rounding, so 86,370 seconds already count as 1440 minutes and give nothing. The
// negated comparison also turns away a NaN interval.
std::optional<std::string> showcaseCountdownText(Date until, const std::string& locale, Date now) {
    const double interval = until.secondsSince(now);
    if (!(interval >= 0)) return std::nullopt;
    const auto m = static_cast<std::int64_t>(std::ceil(interval / 60));
    const std::int64_t minutes = std::max<std::int64_t>(m, 1);
    if (minutes * 60 >= 86400) return std::nullopt;
    if (m > 59) return localizedFormat("%lldh %lldm", {minutes / 60, minutes % 60}, locale);
    return localizedFormat("%lldm", {minutes}, locale);
}

std::string showcaseResetText(std::optional<Date> resetAt, const std::string& locale, const std::string& timeZone,
                              Date now) {
    if (!resetAt) return localized("Unknown");
    if (auto countdown = showcaseCountdownText(*resetAt, locale, now)) return *countdown;
    // Days are counted by the calendar in `timeZone`, not in blocks of 24 hours. A reset that
    // passed earlier today has no countdown but counts as day 0, so it reads "Today" with its
    // time.
    const int days = calendarDaysBetween(now, *resetAt, timeZone);
    if (days < 0) return localized("Unknown");
    // The time in the language of the words around it.
    const char* key = days == 0 ? "Today %@" : "%lldd %@";
    const std::string time = formatHourMinute(*resetAt, textLocale(key, locale), timeZone);
    if (days == 0) return localizedFormat(key, {time}, locale);
    return localizedFormat(key, {std::int64_t{days}, time}, locale);
}

std::string showcaseUpdatedText(Date updatedAt, const std::string& locale, Date now) {
    return shortAgeText(updatedAt, now, locale);
}

}  // namespace tallimo
