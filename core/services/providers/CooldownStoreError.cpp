/*
 * Carries which step of the cooldown store failed together with its errno, and turns both into one
 * localised sentence.
 */
#include "core/services/providers/CooldownStoreError.h"

#include <cerrno>
#include <system_error>

#include "core/platform/Localization.h"

namespace tallimo {

CooldownStoreError::CooldownStoreError(Case kind, int errorNumber)
    : case_(kind), errorNumber_(errorNumber > 0 ? errorNumber : EIO) {}

std::string CooldownStoreError::message() const {
    // The reason comes from the POSIX error table and goes into the sentence without a string
    // table lookup of its own.
    const std::string reason = std::generic_category().message(errorNumber_);
    switch (case_) {
        case Case::folderUnavailable:
            return localizedFormat("The rate-limit folder could not be created (%@).", {reason});
        case Case::lockUnavailable:
            return localizedFormat("The rate-limit store could not be locked (%@).", {reason});
        case Case::writeFailed:
            return localizedFormat("The rate-limit store could not be written (%@).", {reason});
    }
    // Reached only if case_ holds a value outside the enumeration.
    return reason;
}

}  // namespace tallimo
