/*
 * Turns one profile and a moment into the finished texts and bar fractions of a card. make finds
 * the day in the given time zone, sorts its agent rows by tokens and then leaves in one of three
 * ways: no rows keep the panel empty, a single agent with two or more models lists those models,
 * and anything else lists the agents.
 */
#include "core/app/presentation/TokensTodayCardModel.h"

#include <algorithm>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

std::optional<std::string> TokensTodayCardModel::overflowText(int count, int shown) {
    // Also covers `shown` above `count`, so the number in the text is at least 1: 5 rows with 3
    // shown give "+2 more".
    if (shown >= count) return std::nullopt;
    return localizedFormat("+%lld more", {std::int64_t(count - shown)});
}

TokensTodayCardModel TokensTodayCardModel::make(const TokensProfile& profile, Date date, const std::string& locale,
                                                const std::string& timeZone) {
    // The card's figures read in the language of its words ("Tokens today"): "44.5M" beside English
    // words, never "44,5 Mio.".
    const std::string figures = textLocale("Tokens today", tokensDisplayLocale());
    const TokensProfile::Day day = profile.day(tokensLocalDayKey(date, timeZone));
    auto sources = day.clientDetails();
    sortSourcesByTokens(sources);

    TokensTodayCardModel card;
    card.totalTokens = formatTokenCount(day.totals.tokens, figures);
    card.totalCost = formatCost(day.totals.cost, figures);
    if (profile.updatedAt) {
        // Calendar days count, not hours: an update at 23:50 seen at 00:10 is from another day and
        // is shown with its date.
        const bool sameDay = calendarDaysBetween(*profile.updatedAt, date, timeZone) == 0;
        const std::string when = sameDay ? formatDateSkeleton(*profile.updatedAt, "jmm", locale, timeZone)
                                         : formatDateSkeleton(*profile.updatedAt, "MMMdjmm", locale, timeZone);
        card.updatedLine = localizedFormat("Updated %@", {when});
    }

    // The totals and the update line are already filled in, so a day without agents still shows
    // them.
    if (sources.empty()) return card;
    if (sources.size() == 1 && sources.front().models.size() >= 2) {
        card.panel = Panel::models;
        const auto& source = sources.front();
        card.header = tokensClientDisplayName(source.client);
        auto models = source.models;
        sortModelsByTokens(models);
        double sum = 0;
        for (const auto& m : models) sum += m.totalTokens;
        // The models' sum may exceed the agent's own total; taking the larger keeps the fractions
        // within 1, and the 1.0 avoids dividing by zero. A total of 80 over models of 60 and 40
        // gives 0.6 and 0.4.
        const double denominator = std::max({source.totalTokens, sum, 1.0});
        for (const auto& m : models)
            card.rows.push_back({m.modelId,
                                 m.modelId,
                                 formatTokenCount(m.totalTokens, figures),
                                 formatCost(m.cost, figures),
                                 {},
                                 0,
                                 m.totalTokens / denominator});
        return card;
    }
    card.panel = Panel::sources;
    double sum = 0;
    for (const auto& s : sources) sum += s.totalTokens;
    // When the day's total is larger than the agents' sum the bars stay short: 200 over agents of
    // 100 and 50 gives 0.5 and 0.25.
    const double denominator = std::max({day.totals.tokens, sum, 1.0});
    for (const auto& s : sources)
        card.rows.push_back({s.client, tokensClientDisplayName(s.client), formatTokenCount(s.totalTokens, figures),
                             formatCost(s.cost, figures), s.models.empty() ? std::string() : s.models.front().modelId,
                             s.models.size() >= 2 ? int(s.models.size()) - 1 : 0, s.totalTokens / denominator});
    return card;
}

}  // namespace tallimo
