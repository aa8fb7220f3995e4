// The application and the widget host ask at the same moment for the token of one expired
// credential, each from its own process and two threads, against a token endpoint on 127.0.0.1 that
// accepts each refresh token once. The shared refresh lock and the re-read under it must make
// exactly one refresh happen, and every caller in both processes must end with the new token.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/platform/Clock.h"
#include "tests/support/RefreshRaceFixture.h"
#include "widget/fetch/WidgetCredentialStore.h"

namespace tallimo {
namespace {

constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 12;

using WidgetRefreshRace = testing::RefreshRaceFixture;

TEST_F(WidgetRefreshRace, TheApplicationAndTheWidgetRefreshOneRotatingTokenOnceAndBothUseTheNewOne) {
    const int port = server_.port();
    raceForOneRefresh(kRounds, kThreadsPerProcess, [&](const AccountConnectionRecord& connection) {
        return std::vector<Racer>{
            applicationRacer(connection),
            // The widget host's resolution (the single-account road when the record is legacy).
            [connection, port] {
                auto store = std::make_shared<WidgetCredentialStore>(std::make_shared<testing::LoopbackForwarder>(port),
                                                                     SystemClock::shared());
                return TokenCall([store, connection] {
                    return connection.usesLegacyCredentials ? store->validLegacyAccessToken(UsageProvider::claude)
                                                            : store->validAccessToken(connection);
                });
            },
        };
    });
}

}  // namespace
}  // namespace tallimo
