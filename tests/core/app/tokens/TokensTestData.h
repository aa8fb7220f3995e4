/*
 * Builds usage data in layers: row() makes one client entry, day() wraps entries with totals given
 * by hand, dayOfRows() sums its entries and hands the result to day(), and profileOf() puts days
 * into a profile. fullProfile() combines the same builders with fixed figures. The functions share
 * no state and return fresh values, so a test may change a result before using it.
 */
#pragma once
// Small builders for profiles, days and rows, so each test states only what it is about.
#include <string>
#include <utility>
#include <vector>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo::testing {

/// A row of one agent and model whose tokens are all input tokens.
inline TokensProfile::Client row(std::string client, std::string modelId, double tokens, double cost = 0,
                                 double messages = 0) {
    TokensProfile::Client result;
    result.client = std::move(client);
    result.modelId = std::move(modelId);
    result.tokens.input = tokens;
    result.cost = cost;
    result.messages = messages;
    return result;
}

/// A day whose totals are given directly.
inline TokensProfile::Day day(std::string key, double tokens, double cost = 0,
                              std::vector<TokensProfile::Client> clients = {}, std::int64_t intensity = 0) {
    TokensProfile::Day result = TokensProfile::Day::empty(std::move(key));
    result.totals.tokens = tokens;
    result.totals.cost = cost;
    // The whole amount goes into the input bucket, whatever kinds of token the rows hold, so the
    // breakdown matches the total but not the rows' own split.
    result.tokenBreakdown.input = tokens;
    result.intensity = intensity;
    result.clients = std::move(clients);
    return result;
}

/// A day whose totals are the sums of its rows.
inline TokensProfile::Day dayOfRows(std::string key, std::vector<TokensProfile::Client> clients) {
    double tokens = 0;
    double cost = 0;
    for (const auto& client : clients) {
        tokens += client.tokens.total();
        cost += client.cost;
    }
    // The sums are finished before this move, which leaves `clients` unusable.
    return day(std::move(key), tokens, cost, std::move(clients));
}

inline TokensProfile profileOf(std::vector<TokensProfile::Day> days, TokensProfile::DateRange dateRange = {},
                               TokensProfile::DateRange chartRange = {},
                               TokensProfilePeriod period = TokensProfilePeriod::all) {
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.contributions = std::move(days);
    profile.dateRange = std::move(dateRange);
    profile.chartRange = std::move(chartRange);
    profile.period = period;
    return profile;
}

/// A profile with every field set, for round trips and equality.
inline TokensProfile fullProfile() {
    TokensProfile profile;
    // The fractions .125 and .5 used for the dates are exact in binary, so a round trip can be
    // compared without rounding.
    profile.user = {"Sample-User", "Sample User", "https://example.invalid/a.png", Date{700000000.125}, 7, true};
    profile.isBanned = false;
    profile.banReason = "none";
    // The figures agree with the days below: 1000 + 500 tokens give 1500, and costs of 10 + 2.5
    // give 12.5. The five numbers after the cost also add up to 1500.
    profile.stats = {1500, 12.5, 100, 200, 1100, 50, 50, 3, 2, 11};
    profile.dateRange = {"2025-03-01", "2025-03-07"};
    profile.chartRange = {"2025-01-01", std::nullopt};
    profile.period = TokensProfilePeriod::month;
    profile.updatedAt = Date{760000000.5};
    profile.clients = {"claude", "codex"};
    profile.mcpServers = {"github"};
    profile.hasBackfill = true;
    profile.modelUsage = {{"claude-opus", 1000, 10, 66.6}, {"gpt", 500, 2.5, 33.3}};
    TokensProfile::Client claude = row("claude", "claude-opus", 1000, 10, 4);
    claude.models["claude-opus"] = {1000, 10, 100, 200, 600, 50, 50, 4};
    claude.models["claude-sonnet"] = {0, 0.5, 1, 2, 3, 4, 5, 1};
    profile.contributions = {dayOfRows("2025-03-06", {claude, row("codex", "gpt", 500, 2.5, 1)}), day("2025-03-07", 0)};
    // Midnight UTC of 2025-03-06 in milliseconds, matching the day's key.
    profile.contributions[0].timestampMs = 1741219200000;
    profile.contributions[0].intensity = 3;
    profile.isDemo = false;
    return profile;
}

}  // namespace tallimo::testing
