#pragma once
// Everything a view needs from outside itself, handed to its constructor: the model and catalog with
// their change bridges, the preference suites' bridges, the appearance, the clock with the shared
// minute tick, the locale and time zone, and the used-or-remaining choice. Views read these instead
// of reaching for singletons, so tests and the gallery give them a world of their own.
#include <QColor>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/components/AppearanceService.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/MinuteTick.h"

namespace tallimo {

class AppModel;
class ConnectionCatalog;
class TokensReceiptPrinter;
class UrlLoader;
class UrlOpener;

struct ViewEnvironment {
    /// Absent in the gallery and in tests of views that do not need them.
    AppModel* model = nullptr;
    ConnectionCatalog* catalog = nullptr;
    /// `changed` of the model and the catalog, queued onto the GUI thread (int = the Property).
    CoreChangeBridge* modelChanges = nullptr;
    CoreChangeBridge* catalogChanges = nullptr;
    /// `changed` of the model's two tokens-profile stores (real and demo).
    CoreChangeBridge* tokensProfileChanges = nullptr;
    CoreChangeBridge* demoTokensProfileChanges = nullptr;
    /// Key changes of the standard and the shared preference suites (suites may be absent).
    PreferencesBridge* standardPreferences = nullptr;
    PreferencesBridge* sharedPreferences = nullptr;

    AppearanceService* appearance = nullptr;
    const Clock* clock = nullptr;
    MinuteTick* minuteTick = nullptr;
    std::string locale;
    std::string timeZone;
    /// The current used-or-remaining choice ("widgetUsageDisplay"); views re-read it when the shared
    /// suite announces that key.
    std::function<UsageDisplayPreference()> displayPreference;
    /// Prints usage receipts; absent: one that finishes at once.
    TokensReceiptPrinter* receiptPrinter = nullptr;
    /// Loads profile pictures (off the GUI thread; a load under way shares it); absent: none are loaded.
    std::shared_ptr<UrlLoader> imageLoader;
    /// Opens web pages in the user's browser; absent: the desktop's URL handler.
    UrlOpener* urlOpener = nullptr;
    /// Opens `url` through urlOpener or the desktop's handler.
    void openUrl(const std::string& url) const;

    ThemeAppearance theme() const { return appearance ? appearance->theme() : ThemeAppearance{}; }
    QColor color(ThemeColor role) const { return Theme::color(role, theme()); }
    bool reducedMotion() const { return appearance && appearance->state().reducedMotion; }
    bool reducedTransparency() const { return appearance && appearance->state().reducedTransparency; }
    UsageDisplayPreference display() const {
        return displayPreference ? displayPreference() : UsageDisplayPreference::remaining;
    }
    Date now() const { return clock ? clock->now() : Date{}; }
};

/// Builds and owns the pieces of one environment: the bridges, the appearance service and the
/// minute tick. The application makes one; tests and the gallery make their own.
class ViewEnvironmentHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// Views follow this model (the application's): its changes and its catalog's are bridged.
        /// A template, so these shared components never depend on the application's model.
        template <class Model>
        void useModel(Model& model) {
            attachModel = [&model](ViewEnvironmentHost& host) { host.attach(model); };
        }
        std::function<void(ViewEnvironmentHost&)> attachModel;
        const Clock* clock = nullptr;  // required
        std::shared_ptr<PreferencesSuite> standard;
        std::shared_ptr<PreferencesSuite> shared;
        /// Null: a static source with nothing to say (the palette's lightness decides).
        std::unique_ptr<DesktopAppearanceSource> desktop;
        std::optional<bool> paletteIsDark;
        bool appliesToApplication = false;
        bool runsMinuteTimer = true;
        /// Set: the minute tick waits on this queue (with the app's other periodic ticks).
        MainQueue* mainQueue = nullptr;
        /// Empty: the current locale and time zone.
        std::string locale;
        std::string timeZone;
        /// Set: this choice always, whatever the shared suite holds (gallery, tests).
        std::optional<UsageDisplayPreference> fixedDisplay;
    };

    explicit ViewEnvironmentHost(Options options, QObject* parent = nullptr);
    ~ViewEnvironmentHost() override;

    const ViewEnvironment& environment() const { return environment_; }
    ViewEnvironment& environment() { return environment_; }
    AppearanceService& appearance() { return *appearance_; }
    MinuteTick& minuteTick() { return *minuteTick_; }

private:
    template <class Model>
    void attach(Model& model) {
        modelChanges_ = std::make_unique<CoreChangeBridge>(model.changed);
        catalogChanges_ = std::make_unique<CoreChangeBridge>(model.catalog().changed);
        tokensProfileChanges_ = std::make_unique<CoreChangeBridge>(model.tokensProfile().changed);
        demoTokensProfileChanges_ = std::make_unique<CoreChangeBridge>(model.demoTokensProfile().changed);
        environment_.model = &model;
        environment_.catalog = &model.catalog();
    }

    std::unique_ptr<CoreChangeBridge> modelChanges_;
    std::unique_ptr<CoreChangeBridge> catalogChanges_;
    std::unique_ptr<CoreChangeBridge> tokensProfileChanges_;
    std::unique_ptr<CoreChangeBridge> demoTokensProfileChanges_;
    std::unique_ptr<PreferencesBridge> standardPreferences_;
    std::unique_ptr<PreferencesBridge> sharedPreferences_;
    std::unique_ptr<AppearanceService> appearance_;
    std::unique_ptr<MinuteTick> minuteTick_;
    ScopedConnection displayPreferenceWrites_;
    ViewEnvironment environment_;
};

}  // namespace tallimo
