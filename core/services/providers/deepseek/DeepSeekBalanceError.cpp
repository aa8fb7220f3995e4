/*
 * Sorts refused HTTP statuses of a balance request into error kinds and gives each kind its
 * user-facing sentence. Only the server kind carries a status, which its message prints.
 */
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"

#include "core/platform/Localization.h"

namespace tallimo {

// The public constructor takes only the kind, so the status is filled in afterwards.
DeepSeekBalanceError DeepSeekBalanceError::server(std::int64_t status) {
    DeepSeekBalanceError error(Case::server);
    error.status_ = status;
    return error;
}

// Other success statuses are refused too: a 204 becomes a server error with status 204. The
// response text handed to the server handler is dropped.
UsageStatusRule<DeepSeekBalanceError> DeepSeekBalanceError::statusRule() {
    return {
        .invalidResponse = [] { return DeepSeekBalanceError(Case::invalidResponse); },
        .unauthorized = [] { return DeepSeekBalanceError(Case::unauthorized); },
        .server = [](int status, const std::string&) { return server(status); },
        .accepts = [](int status) { return status == 200; },
    };
}

std::string DeepSeekBalanceError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("DeepSeek balance request failed (HTTP %lld). Try again later.", {status_});
        case Case::invalidKey:
            return localized("Enter a valid DeepSeek API key.");
        case Case::unauthorized:
            return localized("DeepSeek could not verify this API key. Check the key and try again.");
        case Case::invalidResponse:
            return localized("DeepSeek returned an unreadable balance response. Try again later.");
        case Case::unavailable:
            return localized("No DeepSeek balance is available for this key.");
    }
    // Reached only by a value outside the enumeration, which gets an empty message.
    return {};
}

}  // namespace tallimo
