/*
 * Merges the per-day client details into one row per client with its models nested inside, then
 * drops empty rows and sorts both levels. All days must be merged before the dropping, since a
 * client at zero on one day may have usage on another.
 */
#include "core/app/presentation/ReceiptAgent.h"

#include <algorithm>
#include <unordered_map>

namespace tallimo {

namespace {

// Names are passed in because the two row types keep theirs in different fields. Equal amounts
// fall back to ascending names, which keeps the order stable between runs.
template <class Row>
bool receiptOrder(const Row& a, const Row& b, const std::string& nameA, const std::string& nameB,
                  ReceiptMetric metric) {
    const double keyA = metric == ReceiptMetric::tokens ? a.tokens : a.cost;
    const double keyB = metric == ReceiptMetric::tokens ? b.tokens : b.cost;
    if (keyA != keyB) return keyA > keyB;
    return nameA < nameB;
}

}  // namespace

std::vector<ReceiptAgent> ReceiptAgent::aggregate(const std::vector<TokensProfile::Day>& days, ReceiptMetric metric) {
    std::vector<ReceiptAgent> rows;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto& day : days) {
        for (const auto& detail : day.clientDetails()) {
            // Stores an index, not a pointer, because growing the vector may move its rows.
            auto [found, inserted] = indexOf.try_emplace(detail.client, rows.size());
            if (inserted) rows.push_back(ReceiptAgent{detail.client});
            auto& row = rows[found->second];
            for (const auto& line : detail.models) {
                auto model = std::find_if(row.models.begin(), row.models.end(),
                                          [&](const Model& m) { return m.id == line.modelId; });
                if (model == row.models.end()) {
                    row.models.push_back(Model{line.modelId, line.totalTokens, line.cost});
                } else {
                    model->tokens += line.totalTokens;
                    model->cost += line.cost;
                }
            }
            // Row totals come from the client's own figures, not from adding up its models.
            row.tokens += detail.totalTokens;
            row.cost += detail.cost;
        }
    }
    // Shifts the rows, so the indices in the map are no longer valid after this.
    std::erase_if(rows, [](const ReceiptAgent& row) { return !(row.tokens > 0) && !(row.cost > 0); });
    for (auto& row : rows) {
        std::sort(row.models.begin(), row.models.end(),
                  [metric](const Model& a, const Model& b) { return receiptOrder(a, b, a.id, b.id, metric); });
    }
    std::sort(rows.begin(), rows.end(), [metric](const ReceiptAgent& a, const ReceiptAgent& b) {
        return receiptOrder(a, b, a.client, b.client, metric);
    });
    return rows;
}

}  // namespace tallimo
