#pragma once
// Everything a receipt prints, as texts: the title, the issue rows, the headline figure, the streak
// rows, the agent table, the details and the footer. The receipt view lays these out; this decides
// which rows exist and what they say, for a snapshot, a metric and a form (printed or share card).
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/ReceiptAgent.h"
#include "core/app/tokens/TokensReceiptSnapshot.h"

namespace tallimo {

struct ReceiptRow {
    std::string label;
    std::string value;
    bool operator==(const ReceiptRow&) const = default;
};

struct ReceiptAgentLine {
    std::string client;
    /// The agent's shown name, upper-cased.
    std::string name;
    std::string value;
    /// Label: the model id upper-cased; value: its tokens or cost.
    std::vector<ReceiptRow> models;
    /// The models' own ids, for their marks.
    std::vector<std::string> modelIds;
    bool operator==(const ReceiptAgentLine&) const = default;
};

struct ReceiptContent {
    std::string title;
    std::string motto;
    std::vector<ReceiptRow> issueRows;
    std::string totalLabel;
    std::string totalValue;
    /// Under the headline: the disclaimer (metric cost) or the exact token count (metric tokens).
    std::string totalNote;
    bool totalNoteIsDisclaimer = false;
    std::vector<ReceiptRow> streakRows;
    ReceiptRow tableHeading;
    std::vector<ReceiptAgentLine> agents;
    /// Shown in place of the agents when there are none.
    std::string emptyTable;
    std::vector<ReceiptRow> detailRows;
    /// Metric tokens: the disclaimer line printed after the first detail row.
    std::optional<std::string> detailDisclaimer;
    /// The footer lines; text between "**" pairs is bold.
    std::vector<std::string> footer;
    /// Printed form only: the closing lines.
    std::vector<std::string> closing;

    bool operator==(const ReceiptContent&) const = default;

    /// The receipt's texts. Dates and the "%lld days" texts use `locale`; the issue time is shown in
    /// `timeZone`; each count and amount reads in the language of its label (`textLocale`).
    static ReceiptContent make(const TokensReceiptSnapshot& receipt, ReceiptMetric metric, bool isShareCard,
                               const std::string& locale, const std::string& timeZone);

    /// The days a receipt covers: the scope's day, or the profile's days within its range.
    static std::vector<TokensProfile::Day> days(const TokensReceiptSnapshot& receipt);
    /// Cache read over input + cache read + cache write; nothing without a positive sum.
    static std::optional<double> cacheHitRate(const TokensReceiptSnapshot& receipt);
    /// The "DATE" text of a day key: the abbreviated date, upper-cased; the key itself when unreadable.
    static std::string dateText(const std::string& key, const std::string& locale);
};

}  // namespace tallimo
