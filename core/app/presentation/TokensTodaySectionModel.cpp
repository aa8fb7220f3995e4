/*
 * Works out everything the Today section draws for one displayed day. make reads that day's
 * amounts, passes them through `amount`, and then looks up the days named by barDays to build the
 * strip. Whether the strip compares costs or tokens is settled once for all its days, then the
 * maximum is found, and only then can barHeight scale each bar.
 */
#include "core/app/presentation/TokensTodaySectionModel.h"

#include <algorithm>
#include <cmath>

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

namespace {
// A damaged reply's negative or undefined amounts count as nothing spent.
double amount(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }
}  // namespace

// Goes from key to date, moves the date and writes it as a key again; a move that fails gives
// nothing too.
std::optional<std::string> TokensTodaySectionModel::shiftedDayKey(std::string_view key, int days) {
    const auto date = tokensDate(key);
    if (!date) return std::nullopt;
    const auto moved = tokensAddingDays(*date, days);
    if (!moved) return std::nullopt;
    return tokensDayKey(*moved);
}

std::vector<std::string> TokensTodaySectionModel::barDays(const TokensProfile& profile, const std::string& displayedDay,
                                                          const std::string& today) {
    // The anchor is today if the range holds it, else the range's last day, else the displayed day
    // itself.
    std::string anchor = displayedDay;
    if (profile.includesDay(today)) {
        anchor = today;
    } else if (auto end = profile.rangeEndDayKey()) {
        anchor = *end;
    }
    const std::string start = shiftedDayKey(anchor, -6).value_or(anchor);
    // The keys are compared as text, which relies on text order being date order. With the anchor
    // on the 10th the strip starts on the 4th: showing the 6th leaves it in place, showing the 1st
    // makes it end on the 1st.
    const std::string& end = displayedDay > anchor || displayedDay < start ? displayedDay : anchor;
    std::vector<std::string> keys;
    for (int offset = -6; offset <= 0; ++offset) {
        // A key that cannot be shifted is left out, so an unreadable end day gives an empty strip.
        if (auto key = shiftedDayKey(end, offset)) keys.push_back(std::move(*key));
    }
    return keys;
}

double TokensTodaySectionModel::barHeight(double value, double maximum) {
    const double minimum = value > 0 ? 3 : 2;
    const double scaled = maximum > 0 ? kBarAreaHeight * value / maximum : 0;
    // The minimum is applied last and so wins over the scale: with a maximum of 100, a value of 50
    // is 28 high, while 1 would be 0.56 and is raised to 3.
    return std::max(minimum, std::min(kBarAreaHeight, scaled));
}

double TokensTodaySectionModel::messagesOf(const TokensProfile::Day& day) {
    if (day.totals.messages > 0) return day.totals.messages;
    double sum = 0;
    for (const auto& detail : day.clientDetails()) sum += detail.messages;
    return sum;
}

TokensTodaySectionModel TokensTodaySectionModel::make(const TokensProfile& profile, const std::string& displayedDay,
                                                      const std::string& today, const TokensInsights& monthInsights) {
    TokensTodaySectionModel model;
    const auto day = profile.day(displayedDay);
    model.dayKey = displayedDay;
    model.isToday = displayedDay == today;
    model.showsTodayButton = !model.isToday && profile.includesDay(today);
    model.cost = amount(day.totals.cost);
    model.tokens = amount(day.totals.tokens);
    model.messages = amount(messagesOf(day));
    model.comparison = TokensInsights::versusAverageDay(model.tokens, monthInsights);
    model.canShare = model.tokens > 0;

    std::vector<TokensProfile::Day> days;
    for (const auto& key : barDays(profile, displayedDay, today)) days.push_back(profile.day(key));
    // Must be set before valueOf is called, which reads it through its reference to the model.
    // Once one day has a cost, days with tokens but no cost draw as stubs.
    model.barsShowCost = std::any_of(days.begin(), days.end(), [](const auto& d) { return d.totals.cost > 0; });
    const auto valueOf = [&model](const TokensProfile::Day& d) {
        return amount(model.barsShowCost ? d.totals.cost : d.totals.tokens);
    };
    double maximum = 0;
    for (const auto& d : days) maximum = std::max(maximum, valueOf(d));
    // A strip of zeros still draws its stubs; the scale never divides by zero.
    if (!(maximum > 1e-9)) maximum = 1e-9;
    for (const auto& d : days) {
        const double value = valueOf(d);
        model.bars.push_back(
            Bar{d.date, value, barHeight(value, maximum), d.date == displayedDay, profile.includesDay(d.date)});
    }
    return model;
}

}  // namespace tallimo
