#pragma once
// A token leaderboard user's profile: totals of a period, agents, model spending and one entry per
// calendar day. A plain value: made whole (from a reply, the demo generator, an analysis range or
// the cache file) and never changed afterwards. Compiled into the app and the widget extension.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/tokens/TokensAnalysisRange.h"
#include "core/app/tokens/TokensDayClientDetail.h"
#include "core/app/tokens/TokensProfileError.h"
#include "core/app/tokens/TokensTokenParts.h"
#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"

namespace tallimo {

enum class TokensProfilePeriod { all, month, week };

inline constexpr std::array<TokensProfilePeriod, 3> kAllTokensProfilePeriods = {
    TokensProfilePeriod::all, TokensProfilePeriod::month, TokensProfilePeriod::week};

/// "all", "month", "week".
std::string_view rawValue(TokensProfilePeriod period);
/// The period of a raw text (case-sensitive); nothing for any other text.
std::optional<TokensProfilePeriod> tokensProfilePeriodFromRaw(std::string_view raw);

struct TokensProfile {
    struct User {
        std::string username;
        std::optional<std::string> displayName;
        std::optional<std::string> avatarUrl;
        std::optional<Date> createdAt;
        std::optional<std::int64_t> rank;
        bool verified = false;
        bool operator==(const User&) const = default;
    };

    struct Stats {
        double totalTokens = 0;
        double totalCost = 0;
        double inputTokens = 0;
        double outputTokens = 0;
        double cacheReadTokens = 0;
        double cacheWriteTokens = 0;
        double reasoningTokens = 0;
        double submissionCount = 0;
        double activeDays = 0;
        double sessionCount = 0;
        bool operator==(const Stats&) const = default;
    };

    /// First and last day key; either end may be absent.
    struct DateRange {
        std::optional<std::string> start;
        std::optional<std::string> end;
        bool operator==(const DateRange&) const = default;
    };

    struct ModelTotal {
        std::string model;
        double tokens = 0;
        double cost = 0;
        double percentage = 0;
        bool operator==(const ModelTotal&) const = default;
    };

    struct Totals {
        double tokens = 0;
        double cost = 0;
        double messages = 0;
        bool operator==(const Totals&) const = default;
    };

    struct ModelSlice {
        double tokens = 0;
        double cost = 0;
        double input = 0;
        double output = 0;
        double cacheRead = 0;
        double cacheWrite = 0;
        double reasoning = 0;
        double messages = 0;
        bool operator==(const ModelSlice&) const = default;
    };

    /// One row of a day: one agent and model as the service reports it.
    struct Client {
        std::string client;
        std::string modelId;
        std::map<std::string, ModelSlice> models;
        TokensTokenParts tokens;
        double cost = 0;
        double messages = 0;
        bool operator==(const Client&) const = default;

        /// The per-model entries this row contributes to its agent's detail.
        std::vector<TokensDayClientDetail::Model> modelEntries() const;
    };

    struct Day {
        std::string date;
        std::optional<double> timestampMs;
        Totals totals;
        std::int64_t intensity = 0;
        TokensTokenParts tokenBreakdown;
        std::vector<Client> clients;
        bool operator==(const Day&) const = default;

        /// A day of `key` with nothing in it.
        static Day empty(std::string key);
        /// The day's rows grouped per agent, ordered by spending.
        std::vector<TokensDayClientDetail> clientDetails() const;
    };

    /// One row of the demo generator's model mix.
    struct DemoModel {
        std::string client;
        std::string model;
        double share = 0;
        double price = 0;
        bool operator==(const DemoModel&) const = default;
    };

    User user;
    bool isBanned = false;
    std::optional<std::string> banReason;
    Stats stats;
    DateRange dateRange;
    DateRange chartRange;
    TokensProfilePeriod period = TokensProfilePeriod::all;
    std::optional<Date> updatedAt;
    std::vector<std::string> clients;
    std::vector<std::string> mcpServers;
    bool hasBackfill = false;
    std::vector<ModelTotal> modelUsage;
    std::vector<Day> contributions;
    bool isDemo = false;

    bool operator==(const TokensProfile&) const = default;

    // --- computed members ---

    /// The avatar image address; nothing for the demo profile.
    std::optional<std::string> avatarURL() const;
    /// The leaderboard page of the service.
    static const std::string& leaderboardURL();
    /// The day range the heatmap and the insights cover.
    DateRange displayRange() const;
    /// The latest day the profile has data for.
    std::optional<std::string> latestDayKey() const;
    /// Whether `key` lies within displayRange() (both ends included; an absent end does not limit).
    bool includesDay(std::string_view key) const;
    /// The first contribution of `key`, or an empty day of that key.
    Day day(std::string_view key) const;
    /// The last day of the profile's range.
    std::optional<std::string> rangeEndDayKey() const;

    // --- analysis ---

    /// The profile of one window ending at the latest day; the profile unchanged when the window
    /// cannot be placed.
    TokensProfile analysis(TokensAnalysisRange range) const;
    /// The same analysis without a copy of the days (contributions left empty): its ranges, stats
    /// and model usage, which read the same as the full analysis's over this profile's days.
    /// Nothing when the window cannot be placed (the analysis is then the profile itself).
    std::optional<TokensProfile> analysisWithoutDays(TokensAnalysisRange range) const;

    // --- stored form (the cache file) ---

    /// The stored JSON form. Throws std::domain_error for a number that is not finite.
    Json storedJson() const;
    /// The stored form as compact UTF-8 bytes. Throws like storedJson().
    std::string encoded() const;
    /// Reads the stored form; throws JsonDecodeError when it breaks the format.
    static TokensProfile fromStoredJson(const Json& json);
    /// Parses and reads stored bytes; throws JsonDecodeError.
    static TokensProfile decoded(std::string_view bytes);

    // --- the leaderboard service ---

    /// The profile address of a user name and period, or nothing.
    static std::optional<std::string> apiURL(std::string_view username, TokensProfilePeriod period);
    /// The GET request of apiURL(), or nothing exactly when apiURL() gives nothing.
    static std::optional<HttpRequest> request(std::string_view username, TokensProfilePeriod period);
    /// Fetches the profile. Throws TokensProfileError (notFound, ambiguous, unavailable) or
    /// CancelledError. Callers pass a name that isValidUsername() accepts.
    static TokensProfile fetch(std::string_view username, TokensProfilePeriod period, UrlLoader& loader,
                               std::stop_token stop = {});
    /// Reads the body of a 200 reply (the service's wire form). Throws JsonDecodeError.
    static TokensProfile fromServiceReply(std::string_view body);
    /// A user name from what the user typed (a name, "@name", a profile link of the service or a
    /// GitHub link), or nothing.
    static std::optional<std::string> normalizedUsername(std::string_view input);
    /// 1 to 39 ASCII letters, digits and "-", not starting or ending with "-".
    static bool isValidUsername(std::string_view text);

    // --- the cache file ---

    /// "<app-group container>/TokensProfile", or nothing without a container. Not created here.
    static std::optional<std::filesystem::path> cacheDirectory();
    /// The cache file of `username` in `folder`: the name in lower case + ".json". Nothing when the
    /// name is not a valid user name, so no outside text ever becomes a path.
    static std::optional<std::filesystem::path> cacheFile(const std::filesystem::path& folder,
                                                          std::string_view username);
    /// Writes the cache file of `username` atomically (temp file, fsync, rename). Never fails: any
    /// problem leaves the previous file as it was.
    static void writeCache(const TokensProfile& profile, std::string_view username,
                           const std::optional<std::filesystem::path>& folder);
    /// The cached profile of `username`, or nothing when missing, unreadable or not decodable.
    static std::optional<TokensProfile> readCache(std::string_view username,
                                                  const std::optional<std::filesystem::path>& folder);

    // --- demo ---

    /// The model mix of the demo at progress `t` (0 for the oldest day, 1 for today).
    static std::vector<DemoModel> demoModels(double t);
    /// A reproducible year of plausible spending, in the user's current calendar.
    static TokensProfile demo(TokensProfilePeriod period, Date now);
};

}  // namespace tallimo
