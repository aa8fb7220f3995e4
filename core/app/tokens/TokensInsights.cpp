/*
 * Computes a profile's usage figures: streaks, averages per active day, recent pace, agent shares
 * and ratios of its totals. make lists the day keys of the range, indexes the contributions by
 * date and walks the keys once; the helpers then reuse the keys, the index or the collected day
 * pointers. Index and pointers borrow from the contribution vector, which must stay unchanged
 * until make returns. The range limits the averages, the longest streak and the agents, while the
 * current streak reads the whole index and the ratios come from the profile's stats.
 */
#include "core/app/tokens/TokensInsights.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {
namespace {

using DayIndex = std::unordered_map<std::string_view, const TokensProfile::Day*>;

// Contributions by day key; the first of a repeated date wins.
DayIndex indexDays(const std::vector<TokensProfile::Day>& days) {
    DayIndex index;
    index.reserve(days.size());
    for (const auto& day : days) index.try_emplace(day.date, &day);
    return index;
}

const TokensProfile::Day* lookup(const DayIndex& index, std::string_view key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

// Keeps a negative daily cost from lowering the window and range sums.
double nonNegative(double value) { return value < 0 ? 0 : value; }

std::optional<std::string> smallestDate(const std::vector<TokensProfile::Day>& days) {
    const std::string* smallest = nullptr;
    for (const auto& day : days) {
        if (!smallest || day.date < *smallest) smallest = &day.date;
    }
    if (!smallest) return std::nullopt;
    return *smallest;
}

struct WindowSums {
    double cost = 0;
    double tokens = 0;
};

// Days without a contribution add nothing, so the keys may include gaps.
template <class Keys>
WindowSums sumOver(const DayIndex& index, const Keys& keys) {
    WindowSums sums;
    for (const auto& key : keys) {
        if (const auto* day = lookup(index, key)) {
            sums.cost += nonNegative(day->totals.cost);
            sums.tokens += day->totals.tokens;
        }
    }
    return sums;
}

// Compares the last days of the range, 30 at most, with the equally long window just before them.
// The change stays absent when that earlier window cannot be judged.
std::optional<TokensInsights::Pace> paceOf(const std::vector<std::string>& keys, const DayIndex& index,
                                           const std::optional<std::string>& firstContribution) {
    if (keys.empty()) return std::nullopt;
    TokensInsights::Pace pace;
    // The minimum also keeps the iterator subtraction below inside the vector when the range is
    // shorter than 30 days.
    const std::size_t window = std::min<std::size_t>(keys.size(), 30);
    pace.window = static_cast<std::int64_t>(window);
    const std::vector<std::string> windowKeys(keys.end() - static_cast<std::ptrdiff_t>(window), keys.end());
    const WindowSums now = sumOver(index, windowKeys);
    pace.cost = now.cost;
    pace.tokens = now.tokens;
    // Scales a short window to 30 days: a cost of 5 over 10 days becomes 15.
    pace.monthlyCost = now.cost * 30 / static_cast<double>(window);
    pace.monthlyTokens = now.tokens * 30 / static_cast<double>(window);

    const auto before = tokensPreviousDayKeys(windowKeys.front(), pace.window);
    std::string floor = keys.front();
    if (firstContribution && *firstContribution < floor) floor = *firstContribution;
    // An earlier window that begins before both the range and the first contribution would count
    // unrecorded days as zero. With 40 keys it begins 20 days before the range, so a change needs
    // contributions reaching back that far; 60 keys are enough by themselves.
    if (before.empty() || before.front() < floor) return pace;
    const WindowSums previous = sumOver(index, before);
    // Cost decides whenever either window has any; tokens only when neither has.
    if (now.cost + previous.cost > 0) {
        // 12 after 10 gives 0.2. With no earlier cost there is nothing to divide by, and the
        // change stays absent instead of switching to tokens.
        if (previous.cost > 0) pace.change = now.cost / previous.cost - 1;
    } else if (previous.tokens > 0) {
        pace.change = now.tokens / previous.tokens - 1;
    }
    return pace;
}

// Walks back day by day from today, or from yesterday when today has no tokens, until a day is
// missing or has none. The range plays no part, so a streak may reach back past its start.
std::int64_t currentStreakOf(const DayIndex& index, const std::string& today) {
    const auto todayDate = tokensDate(today);
    if (!todayDate) return 0;
    const auto used = [&](const std::string& key) {
        const auto* day = lookup(index, key);
        return day && day->totals.tokens > 0;
    };
    // No usage yet today does not break the streak.
    std::optional<Date> cursor = used(today) ? todayDate : tokensAddingDays(*todayDate, -1);
    std::int64_t streak = 0;
    while (cursor && used(tokensDayKey(*cursor))) {
        ++streak;
        cursor = tokensAddingDays(*cursor, -1);
    }
    return streak;
}

// Groups the days by agent and by model, then derives each agent's share and its top model.
std::vector<TokensInsights::Provider> providersOf(const std::vector<const TokensProfile::Day*>& days) {
    struct ModelSums {
        double cost = 0;
        double tokens = 0;
    };
    struct AgentSums {
        double tokens = 0;
        double cost = 0;
        std::map<std::string, ModelSums> models;
    };
    std::unordered_map<std::string, AgentSums> agents;
    for (const auto* day : days) {
        // The caller passes one entry per day of the range, null where that day has no
        // contribution.
        if (!day) continue;
        for (const auto& detail : day->clientDetails()) {
            auto& agent = agents[detail.client];
            agent.tokens += detail.totalTokens;
            agent.cost += detail.cost;
            for (const auto& model : detail.models) {
                auto& sums = agent.models[model.modelId];
                sums.cost += model.cost;
                sums.tokens += model.totalTokens;
            }
        }
    }
    // The totals must be complete before the first share is worked out, hence the separate pass.
    double totalCost = 0;
    double totalTokens = 0;
    for (const auto& [client, agent] : agents) {
        totalCost += agent.cost;
        totalTokens += agent.tokens;
    }
    std::vector<TokensInsights::Provider> providers;
    for (const auto& [client, agent] : agents) {
        if (!(agent.tokens > 0) && !(agent.cost > 0)) continue;
        TokensInsights::Provider provider{client, agent.tokens, agent.cost, 0, std::nullopt};
        // One basis serves all agents: as soon as there is cost in total, an agent with tokens but
        // no cost gets a share of 0. Costs of 3 and 1 give 0.75 and 0.25.
        if (totalCost > 0) {
            provider.share = agent.cost / totalCost;
        } else if (totalTokens > 0) {
            provider.share = agent.tokens / totalTokens;
        }
        const std::pair<const std::string, ModelSums>* top = nullptr;
        for (const auto& entry : agent.models) {  // ascending identifiers: the first wins full ties
            if (!top || entry.second.cost > top->second.cost ||
                (entry.second.cost == top->second.cost && entry.second.tokens > top->second.tokens)) {
                top = &entry;
            }
        }
        if (top) provider.topModel = top->first;
        providers.push_back(std::move(provider));
    }
    // Identifiers are unique here, so ending on them gives a full order that does not depend on
    // how the hash map iterates.
    std::sort(providers.begin(), providers.end(), [](const auto& a, const auto& b) {
        if (a.share != b.share) return a.share > b.share;
        if (a.tokens != b.tokens) return a.tokens > b.tokens;
        return a.client < b.client;
    });
    return providers;
}

}  // namespace

TokensInsights TokensInsights::make(const TokensProfile& profile, const std::string& today) {
    return make(profile, profile.contributions, today);
}

// Daily figures come from the days passed in, while the display range and the stats still come
// from the profile.
TokensInsights TokensInsights::make(const TokensProfile& profile, const std::vector<TokensProfile::Day>& days,
                                    const std::string& today) {
    TokensInsights insights;
    const auto firstContribution = smallestDate(days);
    auto range = profile.displayRange();
    if (!range.start) range.start = firstContribution;
    // Makes the end certain to be set before it is dereferenced below. A start that is still
    // absent yields no keys, leaving the range figures at their defaults.
    if (!range.end) range.end = today;

    const auto keys = tokensDayKeys(range.start, *range.end);
    insights.rangeDays = static_cast<std::int64_t>(keys.size());
    const DayIndex index = indexDays(days);

    std::vector<const TokensProfile::Day*> rangeDays;
    rangeDays.reserve(keys.size());
    double activeCost = 0;
    double activeTokens = 0;
    std::int64_t run = 0;
    for (const auto& key : keys) {
        const auto* day = lookup(index, key);
        rangeDays.push_back(day);
        if (day && day->totals.tokens > 0) {
            ++insights.activeDays;
            activeCost += nonNegative(day->totals.cost);
            activeTokens += day->totals.tokens;
            // The run counts the current day before it is compared, so three used days, a gap and
            // two more give 3.
            insights.longestStreak = std::max(insights.longestStreak, ++run);
        } else {
            run = 0;
        }
    }
    if (insights.activeDays > 0) {
        insights.costPerActiveDay = activeCost / static_cast<double>(insights.activeDays);
        insights.tokensPerActiveDay = activeTokens / static_cast<double>(insights.activeDays);
    }

    insights.pace = paceOf(keys, index, firstContribution);
    insights.currentStreak = currentStreakOf(index, today);

    const auto& stats = profile.stats;
    // Output tokens are left out of the base: 60 read from cache, 30 input and 10 written to cache
    // give 0.6.
    const double cacheBase = stats.inputTokens + stats.cacheReadTokens + stats.cacheWriteTokens;
    if (cacheBase > 0) insights.cacheHitRate = stats.cacheReadTokens / cacheBase;
    if (stats.totalTokens > 0 && stats.totalCost > 0) {
        // A cost of 6 for 3000000 tokens gives 2.
        insights.costPerMillionTokens = stats.totalCost / stats.totalTokens * 1000000;
    }
    insights.providers = providersOf(rangeDays);
    return insights;
}

// Supplies the basis for versusAverageDay, which needs only its tokens per active day.
TokensInsights TokensInsights::averageDayBasis(const TokensProfile& profile, const std::string& today) {
    return make(profile.analysis(TokensAnalysisRange::month), today);
}

// A day of 300 tokens against an average of 100 gives 3. Nothing comes back unless both are above
// zero, which also rules out dividing by zero.
std::optional<double> TokensInsights::versusAverageDay(double dayTokens, const TokensInsights& basis) {
    if (!(dayTokens > 0) || !(basis.tokensPerActiveDay > 0)) return std::nullopt;
    return dayTokens / basis.tokensPerActiveDay;
}

}  // namespace tallimo
