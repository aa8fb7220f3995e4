/*
 * Supplies the localized text for a request refused during a cooldown.
 */
#include "corvaneMac/providers/UsageRequestCooldownError.h"

#include "platform/Localization.h"

namespace tallimo {

std::string UsageRequestCooldownError::message() const { return localized("too many requests"); }

}  // namespace tallimo
