/*
 * Decodes the service's reply about reset credits and turns its usable entries into the form the
 * widget stores. The count is required and the list optional, and the two are not checked against
 * each other. A bad entry fails the whole decode with JsonDecodeError.
 */
#include "core/services/snapshots/WidgetResetCreditsResponse.h"

#include "core/services/providers/InternetDateTime.h"

namespace tallimo {

namespace {

Date expiryDate(const JsonReader& value) {
    const std::string text = value.string();
    if (auto date = parseInternetDateTime(text)) return *date;
    throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, value.path(), "Invalid reset-card expiry");
}

}  // namespace

WidgetResetCreditsResponse WidgetResetCreditsResponse::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    const JsonReader reader(json);
    WidgetResetCreditsResponse response;
    response.availableCount_ = reader.integer("available_count");
    // Without a list the member stays empty, which availableResetCredits passes on as nothing,
    // distinct from an empty list.
    if (const auto list = reader.optional("credits")) {
        std::vector<Credit> credits;
        for (const auto& element : list->elements()) {
            Credit credit;
            credit.status = element.string("status");
            if (const auto expiry = element.optional("expires_at")) credit.expiresAt = expiryDate(*expiry);
            credits.push_back(std::move(credit));
        }
        response.credits_ = std::move(credits);
    }
    if (response.availableCount_ < 0) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, "", "Negative reset-card count");
    }
    return response;
}

std::optional<std::vector<WidgetResetCredit>> WidgetResetCreditsResponse::availableResetCredits(Date date) const {
    if (!credits_) return std::nullopt;
    std::vector<WidgetResetCredit> available;
    for (const auto& credit : *credits_) {
        // The status must match exactly, including letter case; other entries are skipped before
        // expiry is considered.
        if (credit.status == "available") available.push_back(WidgetResetCredit{credit.expiresAt});
    }
    return WidgetResetCredit::unexpired(available, date);
}

}  // namespace tallimo
