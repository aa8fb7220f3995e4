/*
 * Touches both preference suites and then the time zone on one std::jthread, whose destructor
 * joins it.
 */
#include "corvaneMac/app/StartupWarmup.h"

#include "platform/Preferences.h"
#include "platform/Text.h"

namespace tallimo {

StartupWarmup::StartupWarmup()
    : thread_([] {
          (void)PreferencesSuite::standard();
          (void)PreferencesSuite::shared();
          (void)currentTimeZone();
      }) {}

StartupWarmup::~StartupWarmup() = default;

}  // namespace tallimo
