/*
 * Assembles the environment that views read. The host owns the bridges and services and puts plain
 * pointers to them into environment_, so those pointers, and copies of them, are good only while
 * the host lives. The display choice is a function instead, backed by a small cache that a write
 * to the preference empties.
 */
#include "ui/components/ViewEnvironment.h"

#include <QDesktopServices>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/platform/Text.h"
#include "core/platform/UrlOpener.h"
#include "ui/components/FocusInView.h"

namespace tallimo {

void ViewEnvironment::openUrl(const std::string& url) const {
    if (urlOpener) {
        urlOpener->open(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

ViewEnvironmentHost::ViewEnvironmentHost(Options options, QObject* parent) : QObject(parent) {
    if (!options.clock) throw std::invalid_argument("ViewEnvironmentHost needs a clock");
    // Whatever shows views keeps the keyboard's focus in view in every scroll area.
    keepFocusInView();
    // Must run before the pointers are copied below: it creates the four change bridges and sets
    // the model and catalog. Without it all of these stay null.
    if (options.attachModel) options.attachModel(*this);
    standardPreferences_ = std::make_unique<PreferencesBridge>(options.standard);
    sharedPreferences_ = std::make_unique<PreferencesBridge>(options.shared);
    appearance_ =
        std::make_unique<AppearanceService>(options.standard, std::move(options.desktop), options.paletteIsDark);
    appearance_->setAppliesToApplication(options.appliesToApplication);
    minuteTick_ = std::make_unique<MinuteTick>(*options.clock, options.runsMinuteTimer, options.mainQueue);

    environment_.modelChanges = modelChanges_.get();
    environment_.catalogChanges = catalogChanges_.get();
    environment_.tokensProfileChanges = tokensProfileChanges_.get();
    environment_.demoTokensProfileChanges = demoTokensProfileChanges_.get();
    environment_.standardPreferences = standardPreferences_.get();
    environment_.sharedPreferences = sharedPreferences_.get();
    environment_.appearance = appearance_.get();
    environment_.clock = options.clock;
    environment_.minuteTick = minuteTick_.get();
    environment_.locale = options.locale.empty() ? currentLocale() : options.locale;
    environment_.timeZone = options.timeZone.empty() ? currentTimeZone() : options.timeZone;
    if (options.fixedDisplay) {
        environment_.displayPreference = [display = *options.fixedDisplay] { return display; };
    } else {
        // Every card asks on every catalog change; the stored choice is read once and again only
        // after it is written, so the GUI thread does not run a database read per card.
        struct Cache {
            std::mutex mutex;
            std::uint64_t writes = 0;
            std::optional<UsageDisplayPreference> value;
        };
        // Shared by the listener and the function, because copies of the environment carry the
        // function with them and may outlast this constructor's scope by far.
        auto cache = std::make_shared<Cache>();
        if (options.shared) {
            displayPreferenceWrites_ = options.shared->changed.connectScoped([cache](const std::string& key) {
                if (key != kUsageDisplayPreferenceKey) return;
                const std::lock_guard lock(cache->mutex);
                ++cache->writes;
                cache->value.reset();
            });
        }
        environment_.displayPreference = [suite = options.shared, cache] {
            if (!suite) return UsageDisplayPreference::remaining;
            std::uint64_t writes = 0;
            {
                const std::lock_guard lock(cache->mutex);
                if (cache->value) return *cache->value;
                // The count is noted and the lock released before the suite is read, so the
                // listener need not wait for the read. If writes is 4 here and 5 afterwards, the
                // value read is returned this once but not cached, and the next call reads again.
                writes = cache->writes;
            }
            const auto raw = suite->string(kUsageDisplayPreferenceKey);
            // A missing or unrecognised stored value counts as remaining, and that answer is
            // cached too.
            const auto display = raw ? usageDisplayPreferenceFromRaw(*raw).value_or(UsageDisplayPreference::remaining)
                                     : UsageDisplayPreference::remaining;
            const std::lock_guard lock(cache->mutex);
            // A write while reading makes what was read old news.
            if (cache->writes == writes) cache->value = display;
            return display;
        };
    }
}

// Members go in reverse order of declaration: the environment first, then the preference listener,
// then the services and bridges.
ViewEnvironmentHost::~ViewEnvironmentHost() = default;

}  // namespace tallimo
