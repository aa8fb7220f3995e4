/*
 * Gathers what views need (model, change bridges, preferences, appearance, clock, locale) into one
 * environment. The host creates and owns the bridges and services, then fills environment_ with
 * plain pointers to them, so these pointers must not be used after the host is gone. Links go
 * through openUrl, which prefers an injected opener over the desktop.
 */
#include "corvaneMac/components/ViewEnvironment.h"

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

#include "corvaneMac/catalog/MacAppModel.h"
#include "platform/Text.h"
#include "platform/UrlOpener.h"

namespace tallimo {

void ViewEnvironment::openUrl(const std::string& url) const {
    if (urlOpener) {
        urlOpener->open(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

ViewEnvironmentHost::ViewEnvironmentHost(Options options, QObject* parent) : QObject(parent) {
    // Checked before anything is built, because the clock is dereferenced below for the minute
    // tick.
    if (!options.clock) throw std::invalid_argument("ViewEnvironmentHost needs a clock");
    // Without a model these four bridges stay null, and so do the matching environment_ pointers;
    // a view has to test them before connecting.
    if (options.model) {
        modelChanges_ = std::make_unique<CoreChangeBridge>(options.model->changed);
        catalogChanges_ = std::make_unique<CoreChangeBridge>(options.model->catalog().changed);
        tokensProfileChanges_ = std::make_unique<CoreChangeBridge>(options.model->tokensProfile().changed);
        demoTokensProfileChanges_ = std::make_unique<CoreChangeBridge>(options.model->demoTokensProfile().changed);
    }
    standardPreferences_ = std::make_unique<PreferencesBridge>(options.standard);
    sharedPreferences_ = std::make_unique<PreferencesBridge>(options.shared);
    appearance_ = std::make_unique<AppearanceService>(options.standard, std::move(options.desktop),
                                                      options.paletteIsDark);
    appearance_->setAppliesToApplication(options.appliesToApplication);
    // MinuteTick keeps a reference to this clock, so the clock must outlive the host.
    minuteTick_ = std::make_unique<MinuteTick>(*options.clock, options.runsMinuteTimer);

    environment_.model = options.model;
    environment_.catalog = options.model ? &options.model->catalog() : nullptr;
    environment_.modelChanges = modelChanges_.get();
    environment_.catalogChanges = catalogChanges_.get();
    environment_.tokensProfileChanges = tokensProfileChanges_.get();
    environment_.demoTokensProfileChanges = demoTokensProfileChanges_.get();
    environment_.standardPreferences = standardPreferences_.get();
    environment_.sharedPreferences = sharedPreferences_.get();
    environment_.appearance = appearance_.get();
    environment_.clock = options.clock;
    environment_.minuteTick = minuteTick_.get();
    // An empty locale or time zone is replaced by the current one, once, at construction.
    environment_.locale = options.locale.empty() ? currentLocale() : options.locale;
    environment_.timeZone = options.timeZone.empty() ? currentTimeZone() : options.timeZone;
    if (options.fixedDisplay) {
        environment_.displayPreference = [display = *options.fixedDisplay] { return display; };
    } else {
        // Reads the suite anew on each call, so a changed setting shows at the next call. A
        // missing suite, an absent value and an unknown text all give `remaining`.
        environment_.displayPreference = [suite = options.shared] {
            if (!suite) return UsageDisplayPreference::remaining;
            const auto raw = suite->string(kUsageDisplayPreferenceKey);
            if (!raw) return UsageDisplayPreference::remaining;
            return usageDisplayPreferenceFromRaw(*raw).value_or(UsageDisplayPreference::remaining);
        };
    }
}

ViewEnvironmentHost::~ViewEnvironmentHost() = default;

}  // namespace tallimo
