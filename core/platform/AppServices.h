#pragma once
// The process's outside world in one set: the URL loader, the keyring, the standard and shared
// preference suites, the clock, the main queue and the notification centre. The application builds
// it once (ui/app) and passes it down to the catalog, the model, the fetcher and the
// services; tests build one of fakes (tests/support/TestEnvironment). The singletons behind
// production() are the application's production defaults and nothing else's.
#include <memory>

#include "core/platform/Clock.h"
#include "core/platform/Keychain.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/UserNotificationCenter.h"

namespace tallimo {

struct AppServices {
    /// Every HTTP request of the process goes through this loader.
    std::shared_ptr<UrlLoader> loader;
    /// The keyring the credential store reads and writes (installed by installKeychain()).
    std::shared_ptr<KeychainBackend> keychain;
    /// The application's standard suite; null when it cannot be opened.
    std::shared_ptr<PreferencesSuite> standardDefaults;
    /// The suite shared with the widget host; null when it cannot be opened.
    std::shared_ptr<PreferencesSuite> sharedDefaults;
    Clock& clock;
    MainQueue& mainQueue;
    UserNotificationCenter& notifications;

    /// The production set over `mainQueue`: one libcurl loader, the Secret Service, the two suites
    /// on disk, the system clock and the desktop's notification server.
    static AppServices production(MainQueue& mainQueue);

    /// Makes `keychain` the keyring of the process's credential store (KeychainStore).
    void installKeychain() const;
};

}  // namespace tallimo
