#pragma once
// The view environment most view tests want: a given clock, the standard suite, a light desktop with
// nothing to say, no minute timer, English texts in UTC. Header-only, because the shared test
// support library is Qt-free.
#include <memory>

#include "core/platform/Preferences.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

/// Options to adjust before making the host (a model, a fixed display, another locale).
inline ViewEnvironmentHost::Options testViewEnvironmentOptions(const Clock& clock) {
    ViewEnvironmentHost::Options options;
    options.clock = &clock;
    options.standard = PreferencesSuite::standard();
    options.desktop = std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{});
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    options.locale = "en_US";
    options.timeZone = "UTC";
    return options;
}

}  // namespace tallimo::testing
