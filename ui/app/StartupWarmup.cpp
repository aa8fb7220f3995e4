#include "ui/app/StartupWarmup.h"

#include <fontconfig/fontconfig.h>

#include "core/platform/Preferences.h"
#include "core/platform/Text.h"

namespace tallimo {

void StartupWarmup::openPreferences() {
    (void)PreferencesSuite::standard();
    (void)PreferencesSuite::shared();
    (void)currentTimeZone();
}

void StartupWarmup::loadFontconfig() { FcInit(); }

StartupWarmup::StartupWarmup(void (*work)()) : thread_(work) {}

StartupWarmup::~StartupWarmup() = default;

}  // namespace tallimo
