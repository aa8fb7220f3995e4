/*
 * Decodes the list of reset credits and picks out the usable ones for a given moment. The
 * service's own count is stored as sent and is not compared with the list, so the two may differ.
 */
#include "core/services/providers/codex/ResetCreditsResponse.h"

#include <algorithm>

namespace tallimo {

std::vector<ResetCredit> ResetCreditsResponse::availableCredits(Date at) const {
    std::vector<ResetCredit> usable;
    for (const ResetCredit& credit : credits) {
        if (credit.status.kind() != ResetCreditStatus::Case::available) continue;
        if (credit.expiresAt && *credit.expiresAt <= at) continue;
        usable.push_back(credit);
    }
    std::stable_sort(usable.begin(), usable.end(), [](const ResetCredit& a, const ResetCredit& b) {
        if (a.expiresAt && b.expiresAt) return *a.expiresAt < *b.expiresAt;
        // At most one side has an expiry here, so a difference means exactly one does. Ids decide
        // only between two credits without expiry: b and a without expiry and c with one sort as
        // c, a, b.
        if (a.expiresAt != b.expiresAt) return a.expiresAt.has_value();  // an expiring credit comes first
        return a.id < b.id;
    });
    return usable;
}

ResetCreditsResponse ResetCreditsResponse::decode(std::string_view body) {
    const Json document = parseJson(body);
    return fromJson(JsonReader(document));
}

ResetCreditsResponse ResetCreditsResponse::fromJson(const JsonReader& reader) {
    ResetCreditsResponse response;
    // One unreadable credit fails the whole answer.
    for (const JsonReader& element : reader.at("credits").elements())
        response.credits.push_back(ResetCredit::fromJson(element));
    response.availableCount = reader.integer("available_count");
    return response;
}

}  // namespace tallimo
