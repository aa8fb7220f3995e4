/*
 * Builds fixed sample answers in the shapes of the service responses, along with the demo account
 * name and two page addresses. Percentages, amounts and plans are constants, while reset and
 * expiry times are derived from the given `now`, so the windows look current whenever the data is
 * built. Most day offsets follow the calendar of the given time zone, and hour offsets are elapsed
 * time. Where a calendar date cannot be computed, Codex and Claude windows use `now` and the
 * optional dates stay empty.
 */
#include "core/fetch/DemoSampleData.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

// Placeholders under the reserved ".invalid" domain until the product's real pages exist; they
// are valid https addresses that can never resolve to someone else's site.
constexpr std::string_view kPrivacyPageText = "https://tallimo.invalid/privacy";
constexpr std::string_view kTermsPageText = "https://tallimo.invalid/terms";

constexpr double kSecondsPerHour = 3600;
// For plain elapsed offsets. Unlike addingCalendarDays, a multiple of this can shift the local
// time of day when a daylight-saving change lies between.
constexpr double kSecondsPerDay = 86400;

bool isFinite(Date date) { return std::isfinite(date.secondsSinceReferenceDate); }

// `days` calendar days after `now` in `timeZone`; nothing when the calendar cannot place it.
std::optional<Date> addingCalendarDays(Date now, int days, const std::string& timeZone) {
    // A non-finite `now` is stopped before it reaches the calendar.
    if (!isFinite(now)) return std::nullopt;
    // Zero days may rightly return `now`, so an unchanged date counts as a failure only for other
    // offsets.
    const Date result = addingDays(now, days, timeZone);
    // addingDays hands `now` back when the calendar fails.
    if (!isFinite(result) || (days != 0 && result == now)) return std::nullopt;
    return result;
}

// `hours` elapsed hours after `now`, as a calendar adds hours.
std::optional<Date> addingHours(Date now, int hours) {
    const Date result = now.adding(hours * kSecondsPerHour);
    if (!isFinite(result)) return std::nullopt;
    return result;
}

// The services' own form: 2026-01-05T14:30:00Z, UTC, no fraction.
std::string isoText(Date date) { return formatDatePattern(date, "yyyy-MM-dd'T'HH:mm:ss'Z'", "en_US_POSIX", "UTC"); }

// Codex and Claude windows fall back to `now` so a window never loses its reset.
Date orNow(std::optional<Date> date, Date now) { return date.value_or(now); }

RateWindow codexWindow(double usedPercent, Date resetAt, std::int64_t windowSeconds) {
    return RateWindow{usedPercent, resetAt.unixSeconds(), windowSeconds};
}

ClaudeUsageWindow claudeWindow(double utilization, Date resetAt) {
    return ClaudeUsageWindow{utilization, isoText(resetAt)};
}

// Keeps a missing date missing, where orNow would replace it. The Kimi samples rely on this, so a
// failed calculation leaves the reset time out.
std::optional<std::string> optionalIsoText(std::optional<Date> date) {
    if (!date) return std::nullopt;
    return isoText(*date);
}

}  // namespace

GrokUsageResponse DemoSampleData::demoGrokUsage(Date now, const std::string& timeZone) {
    GrokUsageResponse grok;
    grok.usedPercent = 41;
    grok.resetsAt = addingCalendarDays(now, 6, timeZone);
    // The reset token expires on day 5, a day before the quota itself resets on day 6, so its
    // expiry falls inside the current period.
    grok.resetTokens = {GrokBillingParser::ResetToken{
        .id = "demo-reset", .startsAt = std::nullopt, .expiresAt = addingCalendarDays(now, 5, timeZone)}};
    grok.planName = "SuperGrok";
    return grok;
}

CursorUsageResponse DemoSampleData::demoCursorUsage(Date now, const std::string& timeZone) {
    CursorUsageResponse cursor;
    cursor.planName = "Pro";
    cursor.usedPercent = 28;
    // These shares are set independently: 12 and 8 do not add up to the 28 percent above.
    cursor.autoPercent = 12;
    cursor.apiPercent = 8;
    // Three days here are 259200 elapsed seconds, so this date needs neither calendar nor time
    // zone.
    cursor.botQuota = CursorBotQuota{.usedPercent = 37, .resetsAt = now.adding(3 * kSecondsPerDay)};
    cursor.onDemandUsedDollars = 12.4;
    cursor.onDemandLimitDollars = 50;
    cursor.creditsRemainingDollars = 18.75;
    cursor.usesDollarTotal = false;
    cursor.resetsAt = addingCalendarDays(now, 18, timeZone);
    return cursor;
}

UsageResponse DemoSampleData::demoCodexUsage(Date now, const std::string& timeZone) {
    const auto inDays = [&](int days) { return orNow(addingCalendarDays(now, days, timeZone), now); };
    UsageResponse codex;
    // The primary window is 18000 seconds, or 5 hours, and resets in 2, so it reads as 3 hours old
    // with 36 percent used.
    codex.rateLimit = RateLimitInfo{
        .primaryWindow = codexWindow(36, orNow(addingHours(now, 2), now), 18000),
        .secondaryWindow = codexWindow(58, inDays(3), kWeeklyWindowSeconds),
    };
    codex.additionalRateLimits = std::vector<AdditionalRateLimit>{
        {.limitName = "GPT-5-Codex",
         .meteredFeature = "codex",
         .rateLimit = {.primaryWindow = codexWindow(24, inDays(4), kWeeklyWindowSeconds)}},
        {.limitName = "Code-review",
         .meteredFeature = "code_review",
         .rateLimit = {.primaryWindow = codexWindow(71, inDays(1), kWeeklyWindowSeconds)}},
    };
    codex.credits = CreditInfo{.balance = 12.5, .unlimited = false};
    codex.planType = "plus";
    return codex;
}

ResetCreditsResponse DemoSampleData::demoCodexResetCredits(Date now, const std::string& timeZone) {
    ResetCreditsResponse response;
    // Has to agree with the list below, which holds two credits with available status.
    response.availableCount = 2;
    // Grant dates lie a fixed 24 or 48 hours back, while expiry dates follow the calendar. Titles
    // and descriptions are looked up again on each call, unlike the demo account name.
    response.credits = {
        ResetCredit{.id = "demo-weekly-reset",
                    .resetType = "weekly",
                    .status = ResetCreditStatus::available(),
                    .grantedAt = now.adding(-kSecondsPerDay),
                    .expiresAt = addingCalendarDays(now, 12, timeZone),
                    .title = localized("Weekly limit reset"),
                    .description = localized("Resets the weekly usage window")},
        ResetCredit{.id = "demo-review-reset",
                    .resetType = "code_review",
                    .status = ResetCreditStatus::available(),
                    .grantedAt = now.adding(-2 * kSecondsPerDay),
                    .expiresAt = addingCalendarDays(now, 25, timeZone),
                    .title = localized("Code review reset"),
                    .description = localized("Resets the code review usage window")},
    };
    return response;
}

ClaudeUsageResponse DemoSampleData::demoClaudeUsage(Date now, const std::string& timeZone) {
    // claudeWindow needs a date, so a failed calendar result is replaced by `now` here.
    const auto inDays = [&](int days) { return orNow(addingCalendarDays(now, days, timeZone), now); };
    ClaudeUsageResponse claude;
    claude.fiveHour = claudeWindow(32, orNow(addingHours(now, 3), now));
    claude.sevenDay = claudeWindow(61, inDays(4));
    claude.sevenDayOAuthApps = claudeWindow(18, inDays(5));
    claude.sevenDayOpus = claudeWindow(47, inDays(4));
    claude.sevenDaySonnet = claudeWindow(69, inDays(2));
    claude.sevenDayCowork = claudeWindow(12, inDays(6));
    claude.sevenDayFable = claudeWindow(46, inDays(4));
    // utilization is usedCredits over monthlyLimit in percent, 525 / 2000 = 26.25, so the three
    // values change together.
    claude.extraUsage =
        ClaudeExtraUsage{.isEnabled = true, .monthlyLimit = 2000, .usedCredits = 525, .utilization = 26.25};
    return claude;
}

KimiUsageResponse DemoSampleData::demoKimiUsage(Date now, const std::string& timeZone) {
    KimiUsageResponse kimi;
    // used and remaining add up to limit: 742 + 1306 = 2048 here, and 57 + 143 = 200 in the rate
    // limit below.
    kimi.usage = KimiUsageDetail{.limit = 2048,
                                 .used = 742,
                                 .remaining = 1306,
                                 .resetTime = optionalIsoText(addingCalendarDays(now, 4, timeZone))};
    // A duration of 300 minutes is a 5-hour window; with its reset 3 hours ahead, 2 hours have
    // passed.
    kimi.limits = std::vector<KimiRateLimit>{KimiRateLimit{
        .window = KimiLimitWindow{.duration = 300, .timeUnit = "TIME_UNIT_MINUTE"},
        .detail = KimiUsageDetail{
            .limit = 200, .used = 57, .remaining = 143, .resetTime = optionalIsoText(addingHours(now, 3))}}};
    return kimi;
}

const std::string& DemoSampleData::demoAccountName() {
    // Localized once, on the first call, and kept for the life of the process, so a later language
    // change does not alter it. Initialization of a local static is thread-safe.
    static const std::string name = localized("Tallimo Demo");
    return name;
}

const std::string& DemoSampleData::privacyPageURL() {
    // The static string keeps the returned reference valid after the call; a string built per call
    // would leave it dangling.
    static const std::string url(kPrivacyPageText);
    return url;
}

const std::string& DemoSampleData::termsPageURL() {
    static const std::string url(kTermsPageText);
    return url;
}

}  // namespace tallimo
