#pragma once
// What the tokens-today card shows of one profile on one calendar day: the day's figures, the
// update line, and which panel (sources, one source's models, or the empty-day message) with which
// bar fractions. Shared by the panel's today card, the tokens-today widget and the phone showcase.
#include <optional>
#include <string>
#include <vector>
#include "core/app/presentation/MenuBarTokensTodayFigures.h"

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {

/// Larger totals first; equal totals keep their order.

struct TokensTodayCardModel {
    enum class Panel { empty, sources, models };

    struct Row {
        std::string key;   // client key or model id
        std::string name;  // display name or model id
        std::string tokens;
        std::string cost;
        /// Sources: the first model's id (empty without models) and the count of further models.
        std::string firstModel;
        int moreModels = 0;
        double fraction = 0;
    };

    std::string totalTokens;
    std::string totalCost;
    std::optional<std::string> updatedLine;
    Panel panel = Panel::empty;
    /// The breakdown's header: the one source's name.
    std::string header;
    std::vector<Row> rows;

    /// The card of `profile` for the calendar day of `date` in `timeZone`.
    static TokensTodayCardModel make(const TokensProfile& profile, Date date, const std::string& locale,
                                     const std::string& timeZone);
    /// "+2 more" when `shown` of `count` rows fit; nothing when all do.
    static std::optional<std::string> overflowText(int count, int shown);
};

}  // namespace tallimo
