/*
 * Looks up the refusal's text on each call and stores none.
 */
#include "core/services/providers/UsageRequestCooldownError.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string UsageRequestCooldownError::message() const { return localized("too many requests"); }

}  // namespace tallimo
