/*
 * Turns a receipt snapshot into the finished strings of a receipt, from the title down to the
 * closing lines. make() works in print order and branches on two independent choices: a single day
 * or a period, and tokens or cost as the headline. days() yields the one list of days that feeds
 * both the biggest-day row and the agent table, while the totals come from the day itself or from
 * the profile's stats. periodBounds() serves both days() and the printed range, so the dates shown
 * are the ones the days were filtered by.
 */
#include "core/app/presentation/ReceiptContent.h"

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensHabits.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

// Printed from two places in make(), each time through localized(), so this English text is also
// the lookup key.
constexpr const char* kDisclaimer = "API-EQUIVALENT COST · NOT AN INVOICE";
// These two limits shorten period receipts only; a day receipt lists its agents and models in
// full.
constexpr std::size_t kPeriodAgents = 6;
constexpr std::size_t kPeriodModels = 3;

// Both ends are inclusive day keys. A missing end leaves that side open when days() filters.
struct Bounds {
    std::optional<std::string> lower;
    std::optional<std::string> upper;
};

// The period "all" runs from the chart's start to the latest day with a key, but only when both
// are known. Otherwise, as for the other periods, the profile's own date range is used, and either
// end of it may be absent.
Bounds periodBounds(const TokensProfile& profile) {
    const auto latest = profile.latestDayKey();
    if (profile.period == TokensProfilePeriod::all && profile.chartRange.start && latest) {
        return {profile.chartRange.start, latest};
    }
    return {profile.dateRange.start, profile.dateRange.end};
}

// Upper-casing comes after the format is filled in, so the translated word is capitalised too, by
// the rules of the same locale.
std::string daysText(std::int64_t days, const std::string& locale) {
    return uppercased(localizedFormat("%lld days", {days}, locale), locale);
}

// Each figure reads in the language of its label, as the exact count under the headline does.
std::string tokenText(double value, std::string_view label, const std::string& locale) {
    // Callers pass the same untranslated key here that they pass to localized() for the label,
    // which keeps figure and label in one language.
    return formatTokenCount(value, textLocale(label, locale));
}
std::string costText(double value, std::string_view label, const std::string& locale) {
    return formatCost(value, textLocale(label, locale));
}

}  // namespace

// Keys are compared as plain strings, so the filter follows the calendar only while keys sort as
// text in date order. The profile's own order of days is kept.
std::vector<TokensProfile::Day> ReceiptContent::days(const TokensReceiptSnapshot& receipt) {
    // A day scope always gives exactly one element, which make() relies on when it calls front().
    if (receipt.scope.isDay()) return {receipt.profile.day(receipt.scope.dayKey)};
    const auto bounds = periodBounds(receipt.profile);
    std::vector<TokensProfile::Day> days;
    for (const auto& day : receipt.profile.contributions) {
        if (bounds.lower && day.date < *bounds.lower) continue;
        if (bounds.upper && day.date > *bounds.upper) continue;
        days.push_back(day);
    }
    return days;
}

// Output tokens play no part in the rate. With input 100, cache read 300 and cache write 100 the
// sum is 500 and the result 0.6, a fraction rather than a percentage.
std::optional<double> ReceiptContent::cacheHitRate(const TokensReceiptSnapshot& receipt) {
    double read = 0, input = 0, write = 0;
    if (receipt.scope.isDay()) {
        const auto day = receipt.profile.day(receipt.scope.dayKey);
        read = day.tokenBreakdown.cacheRead;
        input = day.tokenBreakdown.input;
        write = day.tokenBreakdown.cacheWrite;
    } else {
        read = receipt.profile.stats.cacheReadTokens;
        input = receipt.profile.stats.inputTokens;
        write = receipt.profile.stats.cacheWriteTokens;
    }
    const double sum = input + read + write;
    // Written as a negated comparison so that a NaN sum also ends here instead of passing through
    // the division.
    if (!(sum > 0)) return std::nullopt;
    return read / sum;
}

std::string ReceiptContent::dateText(const std::string& key, const std::string& locale) {
    if (!tokensDate(key)) return key;
    return uppercased(tokensDayTitle(key, locale), locale);
}

ReceiptContent ReceiptContent::make(const TokensReceiptSnapshot& receipt, ReceiptMetric metric, bool isShareCard,
                                    const std::string& locale, const std::string& timeZone) {
    const auto& profile = receipt.profile;
    const bool isDay = receipt.scope.isDay();
    const bool byTokens = metric == ReceiptMetric::tokens;
    const auto days = ReceiptContent::days(receipt);
    // For a period this is an empty placeholder; each later use of `day` sits behind isDay.
    const auto day = isDay ? days.front() : TokensProfile::Day{};
    const double totalTokens = isDay ? day.totals.tokens : profile.stats.totalTokens;
    const double totalCost = isDay ? day.totals.cost : profile.stats.totalCost;
    const double input = isDay ? day.tokenBreakdown.input : profile.stats.inputTokens;
    const double output = isDay ? day.tokenBreakdown.output : profile.stats.outputTokens;

    ReceiptContent content;
    content.title = localized(isDay ? "DAILY AI STATEMENT" : "AI USAGE STATEMENT", locale);
    // Not passed through localized(), so the motto reads the same in every language.
    content.motto = "Vibe something wonderful.";

    // The test looks at the profile's period and not at the scope, so a day receipt taken from an
    // "all" profile shows the rank as well.
    if (profile.period == TokensProfilePeriod::all && profile.user.rank) {
        content.issueRows.push_back({localized("RANK", locale), "#" + std::to_string(*profile.user.rank)});
    }
    if (isDay) {
        content.issueRows.push_back(
            {localized("DATE", locale), dateText(receipt.scope.dayKey, textLocale("DATE", locale))});
    } else {
        const auto bounds = periodBounds(profile);
        // The row needs both ends. With only one known it is dropped, although days() still
        // filters by that one.
        if (bounds.lower && bounds.upper) {
            content.issueRows.push_back(
                {localized("DAY RANGE", locale), dateText(*bounds.lower, textLocale("DAY RANGE", locale)) + " \u2013 " +
                                                     dateText(*bounds.upper, textLocale("DAY RANGE", locale))});
        }
    }
    // In the calendar of the dates above it.
    content.issueRows.push_back({localized("ISSUED", locale),
                                 uppercased(formatDateSkeleton(receipt.issued, "yMMMdjm",
                                                               gregorianLocale(textLocale("ISSUED", locale)), timeZone),
                                            "en_US")});

    content.totalLabel = localized(byTokens ? "TOTAL TOKENS" : "TOTAL API COST", locale);
    content.totalValue =
        byTokens ? tokenText(totalTokens, "TOTAL TOKENS", locale) : costText(totalCost, "TOTAL API COST", locale);
    // The note swaps with the metric: a cost headline carries the disclaimer, a token headline the
    // full count. The flag must change together with the text below.
    content.totalNoteIsDisclaimer = !byTokens;
    content.totalNote =
        byTokens ? formatCount(totalTokens, textLocale("TOTAL TOKENS", locale)) : localized(kDisclaimer, locale);

    const auto& insights = receipt.insights;
    content.streakRows.push_back({localized("STREAK", locale), daysText(insights.currentStreak, locale)});
    if (isDay) {
        double messages = day.totals.messages;
        // A day total that is zero, negative or NaN is replaced by the sum over the day's clients.
        // A total of 0 with clients at 12 and 8 prints 20. The reset to 0 keeps the unusable total
        // out of that sum.
        if (!(messages > 0)) {
            messages = 0;
            for (const auto& detail : day.clientDetails()) messages += detail.messages;
        }
        content.streakRows.push_back(
            {localized("MESSAGES", locale), formatCount(messages, textLocale("MESSAGES", locale))});
        // Measured as the Usage page measures the same day, not against the whole profile's average.
        if (const auto versus = TokensInsights::versusAverageDay(
                day.totals.tokens, TokensInsights::averageDayBasis(receipt.profile, receipt.scope.dayKey))) {
            // Without a ratio to show, the row is left out rather than printed empty.
            content.streakRows.push_back({localized("VS AVERAGE DAY", locale), formatMultiplier(*versus)});
        }
    } else {
        content.streakRows.push_back({localized("LONGEST STREAK", locale), daysText(insights.longestStreak, locale)});
        content.streakRows.push_back({localized("ACTIVE DAYS", locale), std::to_string(insights.activeDays) + " / " +
                                                                            std::to_string(insights.rangeDays)});
        // Built from the filtered days, so the biggest day lies inside the printed range. When no
        // habits can be made, the row is missing.
        if (auto habits = TokensHabits::make(days)) {
            content.streakRows.push_back(
                {localized("BIGGEST DAY", locale), tokenText(habits->biggestDay.totals.tokens, "BIGGEST DAY", locale)});
        }
    }

    content.tableHeading = {localized("AGENT / MODEL", locale), localized(byTokens ? "TOKENS" : "COST", locale)};
    content.emptyTable = localized("NO TOKENS YET. A FRESH START.", locale);
    // Aggregation sees all the covered days before anything is cut. resize() then keeps the front
    // of the list, so the order aggregate() returns decides which agents stay. No line sums up
    // those removed, so the table can add up to less than the headline.
    auto agents = ReceiptAgent::aggregate(days, metric);
    if (!isDay && agents.size() > kPeriodAgents) agents.resize(kPeriodAgents);
    for (auto& agent : agents) {
        if (!isDay && agent.models.size() > kPeriodModels) agent.models.resize(kPeriodModels);
        ReceiptAgentLine line;
        // The raw id is kept beside the display name, which is upper-cased for print and no longer
        // serves as an id.
        line.client = agent.client;
        line.name = uppercased(tokensClientDisplayName(agent.client), locale);
        // Under the table's heading: "TOKENS" or "COST".
        const auto value = [&](double tokens, double cost) {
            return byTokens ? tokenText(tokens, "TOKENS", locale) : costText(cost, "COST", locale);
        };
        // The agent's value covers all its models, including those cut above, so the model lines
        // may add up to less.
        line.value = value(agent.tokens, agent.cost);
        for (const auto& model : agent.models) {
            line.models.push_back({uppercased(model.id, locale), value(model.tokens, model.cost)});
            // Pushed in step with `models`: index i in both lists means the same model.
            line.modelIds.push_back(model.id);
        }
        content.agents.push_back(std::move(line));
    }

    // The details open with the metric that is not the headline. The cost row must stay first in
    // this branch, because the disclaimer is printed after the first detail row. Either way the
    // receipt carries the disclaimer once, near its total cost.
    if (byTokens) {
        content.detailRows.push_back(
            {localized("TOTAL API COST", locale), costText(totalCost, "TOTAL API COST", locale)});
        content.detailDisclaimer = localized(kDisclaimer, locale);
    } else {
        content.detailRows.push_back(
            {localized("TOTAL TOKENS", locale), tokenText(totalTokens, "TOTAL TOKENS", locale)});
    }
    content.detailRows.push_back({localized("INPUT", locale), tokenText(input, "INPUT", locale)});
    content.detailRows.push_back({localized("OUTPUT", locale), tokenText(output, "OUTPUT", locale)});
    // No rate means there was nothing to divide by; the row then stays and shows a dash, so it is
    // not mistaken for a rate of 0.
    const auto rate = cacheHitRate(receipt);
    content.detailRows.push_back(
        {localized("CACHE HIT RATE", locale),
         rate ? formatFixedPercent(*rate, 0, textLocale("CACHE HIT RATE", locale)) : "\u2014"});
    // Sessions are counted for the whole profile, so the row appears only on a receipt for the
    // period "all", and only with a positive count.
    if (!isDay && profile.period == TokensProfilePeriod::all && profile.stats.sessionCount > 0) {
        content.detailRows.push_back(
            {localized("SESSIONS", locale), formatCount(profile.stats.sessionCount, textLocale("SESSIONS", locale))});
    }

    content.footer = {localized("Search **Tallimo** for your Linux desktop", locale),
                      localized("Track AI usage anytime on this computer", locale)};
    // A share card leaves `closing` empty; the footer above is in both forms.
    if (!isShareCard) {
        content.closing = {localized("KEEP MAKING. KEEP THE RECEIPT.", locale),
                           localized("\u2014  BUILDER'S COPY  \u2014", locale)};
    }
    return content;
}

}  // namespace tallimo
