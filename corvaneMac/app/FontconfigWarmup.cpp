/*
 * Runs FcInit on the member thread; destroying the std::jthread joins it.
 */
#include "corvaneMac/app/FontconfigWarmup.h"

#include <fontconfig/fontconfig.h>

namespace tallimo {

FontconfigWarmup::FontconfigWarmup() : thread_([] { FcInit(); }) {}

FontconfigWarmup::~FontconfigWarmup() = default;

}  // namespace tallimo
