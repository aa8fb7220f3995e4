// The widget extension in our host, in-process and offscreen: the two widgets are offered by the
// gallery, can be placed, and show their demonstration, sample or real entries.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetWindowTexts.h"
#include "widget/QuorvelWidgetBundle.h"
#include "widget/TokensTodayWidget.h"
#include "widget/UsageWidget.h"
#include "widget/views/MissingTokenWidgetView.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::labelText;
using testing::shownTexts;

using testing::processEventsUntil;

class QuorvelWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_widgethost_quorvel"); }

    WidgetHost::Options hostOptions() const {
        WidgetHost::Options options;
        options.placementFile = environment.root() / "widgets.json";
        options.container = *Container::appGroupFolder();
        options.minimumInterval = 0;
        options.showWindows = false;
        return options;
    }

    testing::TestEnvironment environment;
    // Nothing leaves this machine: every request the widgets send is answered "not found" here.
    std::shared_ptr<testing::FakeUrlLoader> network = std::make_shared<testing::FakeUrlLoader>();
    SystemClock& clock = SystemClock::shared();
    QuorvelBundle made = makeQuorvelBundle(network, clock);
};

TEST_F(QuorvelWidgetsTest, ThePluginExportsTheTwoWidgetsTheUsageWidgetFirst) {
    const auto loaded = WidgetExtensionLoader(QUORVEL_MODULE_PATH).load();
    ASSERT_NE(loaded.bundle, nullptr) << loaded.error;
    ASSERT_EQ(loaded.bundle->widgets.size(), 2u);

    const auto& usage = made.bundle.widgets.at(0);
    EXPECT_EQ(loaded.bundle->widgets[0].kind, "weeklyUsage");
    EXPECT_EQ(usage.kind, "weeklyUsage");
    EXPECT_EQ(usage.displayName, "Usage Display");
    EXPECT_EQ(usage.description, "View used and remaining usage for connected accounts.");
    EXPECT_EQ(usage.supportedFamilies,
              (std::vector<WidgetFamily>{WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                         WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge}));
    EXPECT_FALSE(usage.keepsContentMargins);
    ASSERT_EQ(usage.parameters.size(), 2u);
    EXPECT_EQ(usage.parameters[0].title, "Connection");
    EXPECT_EQ(usage.parameters[1].title, "Color Scheme");

    const auto& tokens = made.bundle.widgets.at(1);
    EXPECT_EQ(loaded.bundle->widgets[1].kind, "tokensToday");
    EXPECT_EQ(tokens.displayName, "Today's Usage");
    EXPECT_EQ(tokens.supportedFamilies, std::vector<WidgetFamily>{WidgetFamily::systemMedium});
}

TEST_F(QuorvelWidgetsTest, TheGalleryOffersBothWidgetsAndPlacedOnesShowTheirDemonstration) {
    PreferencesSuite::shared()->setBoolean("demonstrationModeEnabled", true);

    WidgetGalleryDialog gallery(made.bundle);
    QLabel* usagePreview = gallery.preview("weeklyUsage", WidgetFamily::systemSmall);
    QLabel* tokensPreview = gallery.preview("tokensToday", WidgetFamily::systemMedium);
    ASSERT_NE(usagePreview, nullptr);
    ASSERT_NE(tokensPreview, nullptr);
    EXPECT_NE(gallery.preview("weeklyUsage", WidgetFamily::systemExtraLarge), nullptr);
    EXPECT_EQ(gallery.preview("tokensToday", WidgetFamily::systemSmall), nullptr);
    ASSERT_TRUE(
        processEventsUntil([&] { return !usagePreview->pixmap().isNull() && !tokensPreview->pixmap().isNull(); }));
    // Every size of preview lies inside the dialog, none cut off at its edge.
    gallery.show();
    QApplication::processEvents();
    for (const auto family : kAllWidgetFamilies) {
        QLabel* preview = gallery.preview("weeklyUsage", family);
        ASSERT_NE(preview, nullptr);
        const QRect shown(preview->mapTo(&gallery, QPoint(0, 0)), preview->size());
        EXPECT_LE(shown.right(), gallery.width()) << rawValue(family);
    }

    WidgetHost host(made.bundle, hostOptions());
    host.start();
    const QString usage = host.addWidget("weeklyUsage", WidgetFamily::systemMedium, QPoint(20, 20));
    const QString tokens = host.addWidget("tokensToday", WidgetFamily::systemMedium, QPoint(20, 240));
    ASSERT_FALSE(usage.isEmpty());
    ASSERT_FALSE(tokens.isEmpty());
    EXPECT_TRUE(host.addWidget("tokensToday", WidgetFamily::systemSmall, QPoint(0, 0)).isEmpty());

    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(host.window(usage)).contains('%'); }));
    // The card of the demonstration profile for today.
    const QString demoTotal =
        QString::fromStdString(TokensTodayCardModel::make(TokensProfile::demo(TokensProfilePeriod::all, clock.now()),
                                                          clock.now(), currentLocale(), currentTimeZone())
                                   .totalTokens);
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(host.window(tokens)).contains(demoTotal); }))
        << shownTexts(host.window(tokens)).toStdString();
    EXPECT_TRUE(network->requests().empty()) << "demonstration sends nothing";
}

TEST_F(QuorvelWidgetsTest, WithoutCredentialsTheUsageWidgetAsksToSetUpAndTokensTodayAsksToLink) {
    WidgetHost host(made.bundle, hostOptions());
    host.start();
    const QString usage = host.addWidget("weeklyUsage", WidgetFamily::systemSmall, QPoint(20, 20));
    const QString tokens = host.addWidget("tokensToday", WidgetFamily::systemMedium, QPoint(20, 240));
    ASSERT_TRUE(processEventsUntil([&] {
        auto* window = host.window(usage);
        return window && window->view() && window->view()->findChild<QWidget*>("missingToken");
    }));
    EXPECT_EQ(labelText(host.window(usage), "missingTokenText"), "Set up to show usage");
    ASSERT_TRUE(processEventsUntil([&] {
        return shownTexts(host.window(tokens)) ==
               "Track your AI agent usage\nSet it up on the Usage page in Tallimo.\n";
    })) << shownTexts(host.window(tokens)).toStdString();
}

TEST_F(QuorvelWidgetsTest, TokensTodayShowsTheProfileTheApplicationCached) {
    // The application linked a user and cached the profile; the widget's own fetch fails.
    PreferencesSuite::shared()->setString(kTokensProfileUsernameKey, "Coder1");
    TokensProfile profile = TokensProfile::demo(TokensProfilePeriod::all, clock.now());
    TokensProfile::Day today = TokensProfile::Day::empty(tokensLocalDayKey(clock.now(), currentTimeZone()));
    today.totals.tokens = 123456;
    today.totals.cost = 7.5;
    profile.contributions = {today};
    TokensProfile::writeCache(profile, "Coder1", TokensProfile::cacheDirectory());

    WidgetHost host(made.bundle, hostOptions());
    host.start();
    const QString tokens = host.addWidget("tokensToday", WidgetFamily::systemMedium, QPoint(20, 20));
    // The placeholder (the demonstration) shows first, then the timeline's entry.
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(host.window(tokens)).startsWith("123.5K\n$7.50\n"); }))
        << shownTexts(host.window(tokens)).toStdString();
    EXPECT_EQ(network->requestsTo(*TokensProfile::apiURL("Coder1", TokensProfilePeriod::all)).size(), 1u);
}

TEST(UsageWidgetRootView, MarginsFollowTheItemsAndTheFamily) {
    testing::ensureQtApplication("test_widgethost_quorvel");
    auto item = [](UsageProvider provider, bool hasToken) {
        return ProviderUsageItem{Uuid::random(), provider, "x", UsageSnapshot::empty(), hasToken, std::nullopt};
    };
    struct Case {
        std::string name;
        std::vector<ProviderUsageItem> items;
        WidgetFamily family;
        int margin;
    };
    const std::vector<Case> cases = {
        {"no token, small", {item(UsageProvider::codex, false)}, WidgetFamily::systemSmall, 12},
        {"no token, medium", {item(UsageProvider::codex, false)}, WidgetFamily::systemMedium, kWidgetContentMargin},
        {"lone DeepSeek with a token", {item(UsageProvider::deepseek, true)}, WidgetFamily::systemSmall, 0},
        {"lone DeepSeek without",
         {item(UsageProvider::deepseek, false)},
         WidgetFamily::systemLarge,
         kWidgetContentMargin},
        {"DeepSeek first of two",
         {item(UsageProvider::deepseek, true), item(UsageProvider::glm, true)},
         WidgetFamily::systemSmall,
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsageEntry entry{Date{}, WidgetColorScheme::system, UsageDisplayPreference::used, c.items};
        WidgetRenderEnvironment environment;
        environment.family = c.family;
        EXPECT_EQ(UsageWidget::contentMargin(entry, environment), c.margin);
    }
    UsageEntry dark{Date{}, WidgetColorScheme::dark, UsageDisplayPreference::used, {item(UsageProvider::codex, false)}};
    WidgetRenderEnvironment light;
    EXPECT_TRUE(UsageWidget::rendersDark(dark, light));
    std::unique_ptr<QWidget> view(UsageWidget::makeView(dark, light));
    auto* missing = dynamic_cast<MissingTokenWidgetView*>(view->findChild<QWidget*>("missingToken"));
    ASSERT_NE(missing, nullptr);
    EXPECT_LT(missing->background().lightness(), 64);
}

}  // namespace
}  // namespace tallimo
