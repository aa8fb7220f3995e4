/*
 * Turns the reason for a failed link or load into a localized sentence for the user. Where a
 * sentence names the leaderboard, the name comes from the endpoint constants and fills the %@ of
 * the translated text.
 */
#include "core/app/tokens/TokensProfileError.h"

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

std::string TokensProfileError::message() const {
    switch (case_) {
        case Case::notFound:
            return localized(
                "No usage found for this GitHub username yet. Finish step 1 on your computer, then try again.");
        case Case::ambiguous:
            return localized("That username matches more than one profile.");
        case Case::invalidUsername:
            return localizedFormat("Enter a GitHub username or a %@ profile link.",
                                   {std::string(endpoints::kTokenLeaderboardName)});
        case Case::unavailable:
            return localized("Could not load usage. Check the connection and try again.");
        case Case::notConfigured:
            return localizedFormat("Could not load usage: this build of Tallimo has no %@ address configured.",
                                   {std::string(endpoints::kTokenLeaderboardName)});
    }
    // Reached only if case_ holds a value outside the enumeration. The switch has no default,
    // which lets a compiler warn when a new case lacks its sentence.
    return localized("Could not load usage. Check the connection and try again.");
}

}  // namespace tallimo
