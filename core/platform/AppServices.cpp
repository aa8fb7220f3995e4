#include "core/platform/AppServices.h"

#include "core/platform/BackgroundWriter.h"

namespace tallimo {

AppServices AppServices::production(MainQueue& mainQueue) {
    auto loader = makeCurlUrlLoader();
    // The main thread must not wait for the database lock, which the widget host may hold.
    for (const auto& suite : {PreferencesSuite::standard(), PreferencesSuite::shared()}) {
        if (suite) suite->writeBehind(BackgroundWriter::shared());
    }
    return AppServices{
        .loader = std::move(loader),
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
