#pragma once
// A model with stored connections and the view environment that shows it, for the tray's view tests.
#include <QCoreApplication>

#include <memory>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestAppModel.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

class MenuBarTestWorld {
public:
    MenuBarTestWorld() { ensureQtApplication("test_ui_tray"); }

    /// Made on first use, after the connections were stored.
    const ViewEnvironment& environment() {
        if (!host_) {
            ViewEnvironmentHost::Options options;
            options.useModel(world.model());
            options.clock = &world.clock();
            options.standard = world.standard();
            options.shared = PreferencesSuite::shared();
            options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
                DesktopAppearance{DesktopColorScheme::light, false, reducedMotion});
            options.paletteIsDark = false;
            options.runsMinuteTimer = false;
            options.locale = "en_US";
            options.timeZone = "UTC";
            host_ = std::make_unique<ViewEnvironmentHost>(std::move(options));
        }
        return host_->environment();
    }
    AppModel& model() { return world.model(); }
    /// Delivers what the core announced and what the views queued.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            world.queue().drain();
            QCoreApplication::processEvents();
        }
    }

    TestAppModel world;
    /// What the desktop says; set before the environment is first asked for.
    bool reducedMotion = false;

private:
    std::unique_ptr<ViewEnvironmentHost> host_;
};

}  // namespace tallimo::testing
