/*
 * Turns per-day usage rows into the data of a stacked bar chart with a trailing average. One pass
 * over the calendar, starting 29 days ahead of the requested range, collects daily sums for the
 * average and, for range days, the amounts behind the bars. The range totals then rank the agents
 * and settle the segment order, after which the bars are stacked and the average follows from a
 * sliding sum. Dates, totals and average run in step, and a sample's day index points into them.
 */
#include "core/app/tokens/TokensUsageSeries.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

std::string TokensUsageSeries::Sample::id() const { return fmt::format("{}-{}", dayIndex, series); }

std::string_view rawValue(TokensUsageSeries::Metric metric) {
    return metric == TokensUsageSeries::Metric::cost ? "cost" : "tokens";
}

TokensUsageSeries TokensUsageSeries::make(const std::vector<TokensProfile::Day>& days,
                                          const std::optional<std::string>& startKey,
                                          const std::optional<std::string>& endKey, Metric metric,
                                          const std::optional<std::string>& agent, int limit) {
    constexpr int kLeadIn = 29;
    constexpr int kAverageDays = 30;
    // A missing key, a key that does not parse or a reversed range gives an empty series, not an
    // error.
    if (!startKey || !endKey) return {};
    const auto start = tokensDate(*startKey);
    const auto end = tokensDate(*endKey);
    if (!start || !end || *start > *end) return {};

    std::unordered_map<std::string_view, const TokensProfile::Day*> index;
    index.reserve(days.size());
    // The map's keys are views into `days`. When a date occurs twice, try_emplace keeps the first
    // record and ignores the later one.
    for (const auto& day : days) index.try_emplace(day.date, &day);

    const auto leadInStart = tokensAddingDays(*start, -kLeadIn);
    if (!leadInStart) return {};

    // Bounds the average: no average reaches before the first data.
    std::string dataStart = *startKey;
    for (const auto& day : days) {
        // Keys are compared as text, so their text order has to be date order. All records count
        // here, even when one agent is selected.
        if (day.date < dataStart) dataStart = day.date;
    }

    std::vector<Date> list;
    for (std::optional<Date> day = leadInStart; day && *day <= *end; day = tokensAddingDays(*day, 1)) {
        list.push_back(*day);
    }
    // The minimum keeps the subtraction and the iterator offset below valid if a failed calendar
    // step ended the list early.
    const std::size_t leadInCount = std::min<std::size_t>(kLeadIn, list.size());

    std::vector<double> dailyTotals(list.size(), 0);
    std::vector<std::string> listKeys(list.size());
    // Per range day: the amount of each agent, in first-seen order.
    std::vector<std::vector<std::pair<std::string, double>>> rangeAmounts;
    rangeAmounts.reserve(list.size() - leadInCount);
    std::unordered_map<std::string, double> rangeTotals;

    for (std::size_t k = 0; k < list.size(); ++k) {
        listKeys[k] = tokensDayKey(list[k]);
        std::vector<std::pair<std::string, double>> amounts;
        if (const auto found = index.find(listKeys[k]); found != index.end()) {
            for (const auto& row : found->second->clients) {
                if (agent && row.client != *agent) continue;
                const double value = metric == Metric::tokens ? row.tokens.total() : row.cost;
                // Written as a negation so that NaN is dropped along with zero and negative
                // amounts.
                if (!(value > 0)) continue;
                auto existing = std::find_if(amounts.begin(), amounts.end(),
                                             [&](const auto& entry) { return entry.first == row.client; });
                if (existing == amounts.end()) {
                    amounts.emplace_back(row.client, value);
                } else {
                    existing->second += value;
                }
                // Lead-in days feed the average but must not influence how agents rank in the
                // visible range.
                if (k >= leadInCount) rangeTotals[row.client] += value;
            }
        }
        double total = 0;
        for (const auto& [client, amount] : amounts) total += amount;
        dailyTotals[k] = total;
        if (k >= leadInCount) rangeAmounts.push_back(std::move(amounts));
    }

    TokensUsageSeries series;
    series.dates.assign(list.begin() + static_cast<std::ptrdiff_t>(leadInCount), list.end());

    std::vector<std::pair<std::string, double>> ranking(rangeTotals.begin(), rangeTotals.end());
    // The map's order is unspecified, so equal totals are ordered by name to keep the result
    // stable.
    std::sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    std::unordered_set<std::string> folded;
    if (agent) {
        for (const auto& [client, total] : ranking) series.seriesIDs.push_back(client);
    } else {
        // With limit 2 and totals a=50, b=30, c=20, a and b are named and c is folded. A negative
        // limit counts as 0.
        const std::size_t named = std::min<std::size_t>(static_cast<std::size_t>(std::max(limit, 0)), ranking.size());
        for (std::size_t i = 0; i < ranking.size(); ++i) {
            if (i < named) {
                series.seriesIDs.push_back(ranking[i].first);
            } else {
                folded.insert(ranking[i].first);
            }
        }
        if (!folded.empty()) series.seriesIDs.push_back(kOtherSeries);
    }

    series.totals.reserve(rangeAmounts.size());
    for (std::size_t i = 0; i < rangeAmounts.size(); ++i) {
        const auto& amounts = rangeAmounts[i];
        // Values 5, 3 and 2 get bases 0, 5 and 8, and the day's total is 10. An empty day has no
        // samples but still gets a total of 0, which keeps totals aligned with dates.
        double base = 0;
        for (std::size_t j = 0; j < series.seriesIDs.size(); ++j) {
            const auto& id = series.seriesIDs[j];
            // The folded segment is the one appended last (an agent may itself be named "__other__").
            const bool isFolded = !folded.empty() && j + 1 == series.seriesIDs.size();
            double value = 0;
            if (isFolded) {
                for (const auto& [client, amount] : amounts) {
                    if (folded.contains(client)) value += amount;
                }
            } else {
                for (const auto& [client, amount] : amounts) {
                    if (client == id) value += amount;
                }
            }
            if (!(value > 0)) continue;
            series.samples.push_back({static_cast<int>(i), series.dates[i], id, value, base});
            base += value;
        }
        series.totals.push_back(base);
    }

    series.average.reserve(rangeAmounts.size());
    double sliding = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        sliding += dailyTotals[k];
        // From k = 30 on, the day that left the window is removed, so the sum covers days k-29 to
        // k.
        if (k >= kAverageDays) sliding -= dailyTotals[k - kAverageDays];
        if (k < leadInCount) continue;
        // If the earliest record falls on the start key, range days 0 to 28 get no average and day
        // 29 gets the first.
        const bool reachesBeforeData = k < kLeadIn || listKeys[k - kLeadIn] < dataStart;
        // Floating-point subtraction can leave a tiny negative sum, which is clamped to 0.
        series.average.push_back(reachesBeforeData ? std::nullopt
                                                   : std::optional<double>((sliding < 0 ? 0 : sliding) / kAverageDays));
    }
    return series;
}

}  // namespace tallimo
