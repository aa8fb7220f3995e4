/*
 * Turns a failed refresh lock into a localized message that includes the system's reason.
 */
#include "corvaneMac/providers/antigravity/AntigravityRefreshLockError.h"

#include <cerrno>
#include <system_error>

#include "platform/Localization.h"

namespace tallimo {

// Zero or negative numbers become EIO, so message() has a real error to describe.
AntigravityRefreshLockError::AntigravityRefreshLockError(Case kind, int errorNumber)
    : case_(kind), errorNumber_(errorNumber > 0 ? errorNumber : EIO) {}

std::string AntigravityRefreshLockError::message() const {
    const std::string reason = std::generic_category().message(errorNumber_);
    switch (case_) {
        case Case::noContainer:
            return localizedFormat("The shared data folder is not available (%@).", {reason});
        case Case::lockUnavailable:
            return localizedFormat("The sign-in could not be locked for renewal (%@).", {reason});
    }
    // Reached only if case_ holds neither enumerator.
    return reason;
}

}  // namespace tallimo
