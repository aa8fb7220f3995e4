/*
 * Builds the failures of a Command Code fetch and words each for the user. statusRule hands the
 * shared HTTP rule one factory per outcome, and message later fills the stored plan identifier or
 * status into its text.
 */
#include "core/services/providers/commandcode/CommandCodeUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

// The public constructor sets the kind alone, so this case should be made here; otherwise the
// message would show an empty plan name.
CommandCodeUsageError CommandCodeUsageError::unknownPlan(std::string planID) {
    CommandCodeUsageError error(Case::unknownPlan);
    error.planID_ = std::move(planID);
    return error;
}

CommandCodeUsageError CommandCodeUsageError::server(std::int64_t status) {
    CommandCodeUsageError error(Case::server);
    error.status_ = status;
    return error;
}

UsageStatusRule<CommandCodeUsageError> CommandCodeUsageError::statusRule() {
    // The server factory ignores the response body, so the error keeps just the status.
    return {
        .invalidResponse = [] { return CommandCodeUsageError(Case::invalidResponse); },
        .unauthorized = [] { return CommandCodeUsageError(Case::unauthorized); },
        .server = [](int status, const std::string&) { return server(status); },
    };
}

std::string CommandCodeUsageError::message() const {
    switch (case_) {
        case Case::unknownPlan:
            return localizedFormat("Command Code reported an unsupported plan (%@). Update Tallimo to show its quota.",
                                   {planID_});
        case Case::server:
            return localizedFormat("Command Code quota request failed (HTTP %lld). Try again later.", {status_});
        case Case::invalidKey:
            return localized("Enter a valid Command Code API key.");
        case Case::unauthorized:
            return localized("Command Code could not verify this API key. Check the key and try again.");
        case Case::invalidResponse:
            return localized("Command Code returned an unreadable quota response. Try again later.");
    }
    // Each listed case returns above; this covers a value outside the enumeration.
    return {};
}

}  // namespace tallimo
