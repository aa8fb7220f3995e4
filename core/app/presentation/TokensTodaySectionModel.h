#pragma once
// What the tokens page's Today section shows of its displayed day: the day's cost, tokens and
// messages, whether it is today (and whether a "Today" button can bring today back), the comparison
// with the average active day, whether the day can be printed, and the strip of seven day bars that
// steps between recent days.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

struct TokensTodaySectionModel {
    /// The height of the area a day bar grows in; the largest value fills it.
    static constexpr double kBarAreaHeight = 56;

    struct Bar {
        std::string key;
        double value = 0;
        /// Points high: at least 3 for a value above 0, 2 otherwise.
        double height = 0;
        bool selected = false;
        /// Only days of the profile's range can be chosen; the others are still drawn.
        bool enabled = false;
        bool operator==(const Bar&) const = default;
    };

    std::string dayKey;
    bool isToday = false;
    /// Another day is shown and the profile's range holds today.
    bool showsTodayButton = false;
    double cost = 0;
    double tokens = 0;
    double messages = 0;
    /// The day's tokens over the average active day's; nothing without tokens or without an average.
    std::optional<double> comparison;
    /// A day without tokens has no receipt.
    bool canShare = false;
    /// The bars compare costs when any of their days has one, else tokens.
    bool barsShowCost = false;
    std::vector<Bar> bars;

    bool operator==(const TokensTodaySectionModel&) const = default;

    /// The section of `displayedDay` of `profile`, `today` being the user's local day key.
    static TokensTodaySectionModel make(const TokensProfile& profile, const std::string& displayedDay,
                                        const std::string& today, const TokensInsights& monthInsights);
    /// `key` moved by `days` in the analysis calendar; nothing when it does not parse.
    static std::optional<std::string> shiftedDayKey(std::string_view key, int days);
    /// The keys of the bar strip: the seven days ending with today (or the range's last day), moved so
    /// that they end with the displayed day when that lies outside them. Oldest first.
    static std::vector<std::string> barDays(const TokensProfile& profile, const std::string& displayedDay,
                                            const std::string& today);
    static double barHeight(double value, double maximum);
    /// A day's messages: its totals' count, else the sum over its agents.
    static double messagesOf(const TokensProfile::Day& day);
};

}  // namespace tallimo
