#pragma once
// The view environment the receipt tests draw in: the test's clock, a light desktop, en_US in UTC,
// remaining values and no minute timer.
#include <memory>

#include "core/platform/Preferences.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

inline std::unique_ptr<ViewEnvironmentHost> makeReceiptTestHost(const Clock& clock,
                                                                std::shared_ptr<PreferencesSuite> standard = nullptr) {
    ViewEnvironmentHost::Options options;
    options.clock = &clock;
    options.standard = std::move(standard);
    options.desktop = std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{});
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    options.locale = "en_US";
    options.timeZone = "UTC";
    options.fixedDisplay = UsageDisplayPreference::remaining;
    return std::make_unique<ViewEnvironmentHost>(std::move(options));
}

}  // namespace tallimo::testing
