/*
 * Chooses the localized text for each MiniMax failure; the server and api cases also print their
 * stored number.
 */
#include "core/services/providers/minimax/MiniMaxUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string MiniMaxUsageError::message() const {
    switch (case_) {
        case Case::server:
            // This text says HTTP and the next one says code, so a user's report shows whether the
            // transport or the service's own status failed.
            return localizedFormat("MiniMax quota request failed (HTTP %lld). Try again later.", {code_});
        case Case::api:
            return localizedFormat("MiniMax quota request failed (code %lld). Try again later.", {code_});
        case Case::invalidKey:
            return localized("Enter a valid MiniMax Token Plan key.");
        case Case::unauthorized:
            return localized("MiniMax could not verify this key. Check the Token Plan key and selected region.");
        case Case::unavailable:
            return localized("No MiniMax Token Plan quota is available for this key and region.");
        case Case::invalidResponse:
            return localized("MiniMax returned an unreadable quota response. Try again later.");
    }
    // Only a value outside the enum gets here, and it reads like invalidResponse.
    return localized("MiniMax returned an unreadable quota response. Try again later.");
}

}  // namespace tallimo
