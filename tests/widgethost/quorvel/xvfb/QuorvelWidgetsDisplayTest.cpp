// The widget extension's two widgets on a real X display: added from the gallery, each shows as a
// desktop window with its entry; the tokens-today widget shows the profile the application cached.
// Skipped where Xvfb is missing.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WidgetWindowTexts.h"
#include "widget/QuorvelWidgetBundle.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo {
namespace {

const auto* const display = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(false));
using testing::shownTexts;

using testing::processEventsUntil;

TEST(QuorvelWidgetsDisplayTest, BothWidgetsAreAddedFromTheGalleryAndShowOnTheDesktop) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    testing::ensureQtApplication("test_widgethost_quorvel_xvfb");
    testing::TestEnvironment environment;
    auto network = std::make_shared<testing::FakeUrlLoader>();  // nothing leaves this machine
    QuorvelBundle made = makeQuorvelBundle(network, SystemClock::shared());

    // Connections of the usage widget show their demonstration; the tokens-today widget reads the
    // profile the application cached for the linked user (its own fetch fails here).
    PreferencesSuite::shared()->setBoolean("demonstrationModeEnabled", true);

    WidgetHost::Options options;
    options.placementFile = environment.root() / "widgets.json";
    options.container = *Container::appGroupFolder();
    // The reload below would otherwise wait out the 15-second floor, most of the test's patience.
    options.minimumInterval = 1;
    WidgetHost host(made.bundle, options);
    ASSERT_TRUE(testing::startHost(host));

    WidgetGalleryDialog gallery(made.bundle);
    std::vector<QString> added;
    QObject::connect(&gallery, &WidgetGalleryDialog::addRequested, [&](const QString& kind, int family) {
        added.push_back(host.addWidget(kind.toStdString(), static_cast<WidgetFamily>(family),
                                       QPoint(40, 40 + 200 * static_cast<int>(added.size()))));
    });
    gallery.show();
    Q_EMIT gallery.addRequested("weeklyUsage", static_cast<int>(WidgetFamily::systemMedium));
    Q_EMIT gallery.addRequested("tokensToday", static_cast<int>(WidgetFamily::systemMedium));
    ASSERT_EQ(added.size(), 2u);
    for (const auto& id : added) ASSERT_FALSE(id.isEmpty());

    WidgetWindow* usage = host.window(added[0]);
    WidgetWindow* tokens = host.window(added[1]);
    ASSERT_TRUE(processEventsUntil([&] { return usage->isVisible() && tokens->isVisible(); }));
    EXPECT_TRUE(usage->windowFlags() & Qt::FramelessWindowHint);
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(usage).contains('%'); }));
    const Date now = SystemClock::shared().now();
    const QString demoTotal =
        QString::fromStdString(TokensTodayCardModel::make(TokensProfile::demo(TokensProfilePeriod::all, now), now,
                                                          currentLocale(), currentTimeZone())
                                   .totalTokens);
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(tokens).contains(demoTotal); }))
        << shownTexts(tokens).toStdString();

    // Out of demonstration, linked to a user whose profile the application cached.
    PreferencesSuite::shared()->setBoolean("demonstrationModeEnabled", false);
    PreferencesSuite::shared()->setString(kTokensProfileUsernameKey, "coder1");
    TokensProfile profile = TokensProfile::demo(TokensProfilePeriod::all, SystemClock::shared().now());
    TokensProfile::Day today =
        TokensProfile::Day::empty(tokensLocalDayKey(SystemClock::shared().now(), currentTimeZone()));
    today.totals.tokens = 4321;
    profile.contributions = {today};
    TokensProfile::writeCache(profile, "coder1", TokensProfile::cacheDirectory());
    host.reload("tokensToday");
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(tokens).startsWith("4.3K\n$0.00\n"); }))
        << shownTexts(tokens).toStdString();
}

}  // namespace
}  // namespace tallimo
