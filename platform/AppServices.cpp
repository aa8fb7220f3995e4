/*
 * Gathers the real services the app runs on into one value. production() only builds the set; the
 * keychain becomes the backend in use when installKeychain() is called.
 */
#include "platform/AppServices.h"

namespace tallimo {

AppServices AppServices::production(MainQueue& mainQueue) {
    return AppServices{
        .loader = makeCurlUrlLoader(),
        .keychain = makeSecretServiceKeychain(),
        .standardDefaults = PreferencesSuite::standard(),
        .sharedDefaults = PreferencesSuite::shared(),
        .clock = SystemClock::shared(),
        .mainQueue = mainQueue,
        .notifications = UserNotificationCenter::current(),
    };
}

void AppServices::installKeychain() const { useKeychainBackend(keychain); }

}  // namespace tallimo
