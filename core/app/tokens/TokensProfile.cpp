/*
 * Answers questions about a filled profile without changing it: the text form of its period, a
 * day's rows regrouped per agent, and the days it covers. Rows pass through Client::modelEntries
 * into Day::clientDetails, which merges them by agent and model. The range members build on
 * latestDayKey when the period is all and a chart start exists, and otherwise on dateRange. Day
 * keys are compared as text, so their text order has to match calendar order.
 */
#include "core/app/tokens/TokensProfile.h"

#include <algorithm>
#include <unordered_map>

#include "core/app/tokens/TokensUrl.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {
namespace {

// NaN is not below zero and passes through unchanged.
double clampedAtZero(double value) { return value < 0 ? 0 : value; }

void addModel(TokensDayClientDetail::Model& into, const TokensDayClientDetail::Model& entry) {
    into.tokens += entry.tokens;
    into.totalTokens += entry.totalTokens;
    into.cost += entry.cost;
    into.messages += entry.messages;
}

}  // namespace

std::string_view rawValue(TokensProfilePeriod period) {
    switch (period) {
        case TokensProfilePeriod::all:
            return "all";
        case TokensProfilePeriod::month:
            return "month";
        case TokensProfilePeriod::week:
            return "week";
    }
    // Reached just for a value outside the three enumerators.
    return "all";
}

std::optional<TokensProfilePeriod> tokensProfilePeriodFromRaw(std::string_view raw) {
    // Searching through rawValue keeps both directions in step: a new period needs its text there
    // and an entry in the array.
    for (auto period : kAllTokensProfilePeriods) {
        if (rawValue(period) == raw) return period;
    }
    return std::nullopt;
}

// --- day rows ---

std::vector<TokensDayClientDetail::Model> TokensProfile::Client::modelEntries() const {
    std::vector<TokensDayClientDetail::Model> entries;
    // A row without a per-model map stands for one model, its own modelId. If that is blank after
    // trimming, the row adds no model entry, though its tokens and cost still count for the agent.
    if (models.empty()) {
        std::string identifier = trimWhitespaceAndNewlines(modelId);
        if (identifier.empty()) return entries;
        entries.push_back(
            {std::move(identifier), tokens, tokens.total(), clampedAtZero(cost), clampedAtZero(messages)});
        return entries;
    }
    entries.reserve(models.size());
    for (const auto& [identifier, slice] : models) {
        const TokensTokenParts parts{slice.input, slice.output, slice.cacheRead, slice.cacheWrite, slice.reasoning};
        // A slice's own token count wins when positive; otherwise the total of its parts is used.
        // A slice with tokens 0 and only input 100 thus counts 100.
        entries.push_back({identifier, parts, slice.tokens > 0 ? slice.tokens : parts.total(),
                           clampedAtZero(slice.cost), clampedAtZero(slice.messages)});
    }
    return entries;
}

TokensProfile::Day TokensProfile::Day::empty(std::string key) {
    Day day;
    day.date = std::move(key);
    return day;
}

std::vector<TokensDayClientDetail> TokensProfile::Day::clientDetails() const {
    std::vector<TokensDayClientDetail> details;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto& row : clients) {
        // Positions are stored instead of pointers because details may reallocate as it grows.
        // They hold until the final sort, after the last lookup.
        auto [found, inserted] = indexOf.try_emplace(row.client, details.size());
        if (inserted) {
            details.emplace_back();
            details.back().client = row.client;
        }
        auto& detail = details[found->second];
        detail.tokens += row.tokens;
        // Taken anew from the merged parts on each row, so it must be replaced, not added to.
        detail.totalTokens = detail.tokens.total();
        detail.cost += clampedAtZero(row.cost);
        detail.messages += clampedAtZero(row.messages);
        for (const auto& entry : row.modelEntries()) {
            auto existing = std::find_if(detail.models.begin(), detail.models.end(),
                                         [&](const auto& model) { return model.modelId == entry.modelId; });
            if (existing != detail.models.end()) {
                addModel(*existing, entry);
            } else {
                detail.models.push_back(entry);
            }
        }
        // Costliest first, then most tokens, then by name, so equal figures still give a
        // repeatable order.
        std::sort(detail.models.begin(), detail.models.end(), [](const auto& a, const auto& b) {
            if (a.cost != b.cost) return a.cost > b.cost;
            if (a.totalTokens != b.totalTokens) return a.totalTokens > b.totalTokens;
            return a.modelId < b.modelId;
        });
    }
    // Runs once all rows are merged. An agent whose rows carry no token parts takes the sum of its
    // models instead: models of 300 and 200 give 500. Messages are filled the same way, and
    // figures that are not zero stay as they are.
    for (auto& detail : details) {
        if (detail.totalTokens == 0) {
            detail.totalTokens = 0;
            for (const auto& model : detail.models) detail.totalTokens += model.totalTokens;
        }
        if (detail.messages == 0) {
            for (const auto& model : detail.models) detail.messages += model.messages;
        }
    }
    std::sort(details.begin(), details.end(), [](const auto& a, const auto& b) {
        if (a.cost != b.cost) return a.cost > b.cost;
        if (a.totalTokens != b.totalTokens) return a.totalTokens > b.totalTokens;
        return a.client < b.client;
    });
    return details;
}

// --- computed members ---

std::optional<std::string> TokensProfile::avatarURL() const {
    if (isDemo) return std::nullopt;
    // An avatar address that does not parse is passed over for the GitHub picture built from the
    // user name, which must parse as well.
    if (user.avatarUrl && TokensUrl::parse(*user.avatarUrl)) return user.avatarUrl;
    std::string github = std::string(endpoints::kGitHubWebBaseURL) + "/" + user.username + ".png";
    if (!TokensUrl::parse(github)) return std::nullopt;
    return github;
}

const std::string& TokensProfile::leaderboardURL() {
    static const std::string url = std::string(endpoints::kTokenLeaderboardBaseURL) + "/leaderboard";
    return url;
}

// The later of the newest contribution and the chart end wins, and contributions may come in any
// order. With neither, the result is empty.
std::optional<std::string> TokensProfile::latestDayKey() const {
    const std::string* latest = nullptr;
    for (const auto& day : contributions) {
        if (!latest || day.date > *latest) latest = &day.date;
    }
    if (!latest) return chartRange.end;
    if (chartRange.end && *chartRange.end > *latest) return chartRange.end;
    return *latest;
}

// A chart start without any latest day falls back to dateRange, as does a month or week period.
TokensProfile::DateRange TokensProfile::displayRange() const {
    if (period == TokensProfilePeriod::all && chartRange.start) {
        if (auto latest = latestDayKey()) return DateRange{chartRange.start, std::move(latest)};
    }
    return dateRange;
}

bool TokensProfile::includesDay(std::string_view key) const {
    const DateRange range = displayRange();
    if (range.start && key < *range.start) return false;
    if (range.end && key > *range.end) return false;
    return true;
}

TokensProfile::Day TokensProfile::day(std::string_view key) const {
    for (const auto& entry : contributions) {
        if (entry.date == key) return entry;
    }
    return Day::empty(std::string(key));
}

// Agrees with the end of displayRange() where that has one. With an open end it goes further and
// takes the newest contribution not before the start; no upper check is needed, since
// dateRange.end is absent by then.
std::optional<std::string> TokensProfile::rangeEndDayKey() const {
    if (period == TokensProfilePeriod::all && chartRange.start) {
        if (auto latest = latestDayKey()) return latest;
    }
    if (dateRange.end) return dateRange.end;
    const std::string* largest = nullptr;
    for (const auto& entry : contributions) {
        if (dateRange.start && entry.date < *dateRange.start) continue;
        if (!largest || entry.date > *largest) largest = &entry.date;
    }
    if (!largest) return std::nullopt;
    return *largest;
}

}  // namespace tallimo
