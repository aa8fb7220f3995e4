// The widget extension in our host, in-process and offscreen: the two widgets are offered by the
// gallery, can be placed, and show their demonstration, sample or real entries.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QListWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Container.h"
#include "core/platform/Error.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/HeldWidgetProvider.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetWindowTexts.h"
#include "ui/components/PaintedItem.h"
#include "ui/components/WindowCorners.h"
#include "widget/QuorvelWidgetBundle.h"
#include "widget/TokensTodayWidget.h"
#include "widget/UsageWidget.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/views/MissingTokenWidgetView.h"
#include "widgethost/host/WidgetEditDialog.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetWindow.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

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

// A usage widget configured with no connection shows the first four of the library; its editor
// offers all five and ticks those four, in the library's order.
TEST_F(QuorvelWidgetsTest, TheEditorTicksTheConnectionsAWidgetShowsByDefault) {
    std::vector<AccountConnectionRecord> library;
    for (const char* name : {"One", "Two", "Three", "Four", "Five"}) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = "codex";
        record.name = name;
        record.createdAt = clock.now();
        library.push_back(record);
    }
    testing::storeLibrary(library);
    PreferencesSuite::shared()->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);

    WidgetEditDialog editor(made.bundle.widgets.at(0), WidgetConfigurationValues{});
    QListWidget* list = editor.entityList(ConfigurationAppIntent::kConnectionsKey);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return list->count() == 5; }));
    QStringList ticked;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked) ticked << list->item(row)->text();
    EXPECT_EQ(ticked, QStringList({"One", "Two", "Three", "Four"}));
    EXPECT_EQ(list->item(4)->text(), "Five");
    EXPECT_EQ(editor.values().entities(ConfigurationAppIntent::kConnectionsKey), std::nullopt);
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
    ASSERT_TRUE(testing::startHost(host));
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

// Until a placed widget's own timeline comes (its service slow, or never answering), the extension's
// placeholder shows redacted in every family: none of the sample's names, figures or texts (no
// "Codex · Just now · 38 %", no "44.5M tokens · $30.21" for a user without such an account); the
// widget's own entry replaces it when it comes.
TEST_F(QuorvelWidgetsTest, UntilTheirTimelinesComeWidgetsShowNoSampleFigures) {
    WidgetBundle bundle = made.bundle;
    std::vector<std::shared_ptr<testing::HeldWidgetProvider>> held;
    for (auto& widget : bundle.widgets) {
        held.push_back(std::make_shared<testing::HeldWidgetProvider>(widget.provider));
        widget.provider = held.back();
    }
    WidgetHost host(bundle, hostOptions());
    ASSERT_TRUE(testing::startHost(host));
    struct Case {
        const char* kind;
        WidgetFamily family;
        QPoint at;
    } cases[] = {
        {"weeklyUsage", WidgetFamily::systemSmall, {0, 0}},
        {"weeklyUsage", WidgetFamily::systemMedium, {180, 0}},
        {"weeklyUsage", WidgetFamily::systemLarge, {0, 180}},
        {"weeklyUsage", WidgetFamily::systemExtraLarge, {0, 0}},
        {"tokensToday", WidgetFamily::systemMedium, {380, 180}},
    };
    std::vector<QString> ids;
    for (const auto& c : cases) ids.push_back(host.addWidget(c.kind, c.family, c.at));
    ASSERT_TRUE(processEventsUntil([&] { return held[0]->waiting() == 4 && held[1]->waiting() == 1; }));

    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].kind) + " " + std::string(rawValue(cases[i].family)));
        WidgetWindow* window = host.window(ids[i]);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->view(), nullptr) << "nothing shows";
        EXPECT_EQ(shownTexts(window), QString());
        const auto painted = recordPainting(*window->view());
        for (const auto& item : painted) {
            EXPECT_NE(item.kind, PaintedItem::Kind::text) << "\"" << item.text.toStdString() << "\" is drawn";
        }
        EXPECT_GE(std::count_if(painted.begin(), painted.end(),
                                [](const PaintedItem& item) { return item.kind == PaintedItem::Kind::fill; }),
                  3)
            << "the family's shapes";
    }

    for (const auto& provider : held) provider->release();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(processEventsUntil([&] { return !shownTexts(host.window(ids[i])).isEmpty(); }))
            << cases[i].kind << " never showed its own entry";
    }
    EXPECT_EQ(labelText(host.window(ids[0]), "missingTokenText"), "Set up to show usage");
    EXPECT_TRUE(shownTexts(host.window(ids[4])).startsWith("Track your AI agent usage"));
}

TEST_F(QuorvelWidgetsTest, WithoutCredentialsTheUsageWidgetAsksToSetUpAndTokensTodayAsksToLink) {
    WidgetHost host(made.bundle, hostOptions());
    ASSERT_TRUE(testing::startHost(host));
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

// The app stored a library of two, but the migration's flag is missing (its write was refused by a
// full disk, or cut short by a quit): placing a usage widget runs the host's migration, which sets
// the flag and leaves the library as it is.
TEST_F(QuorvelWidgetsTest, TheHostsMigrationNeverReplacesAStoredLibrary) {
    const auto suite = PreferencesSuite::shared();
    std::vector<AccountConnectionRecord> library;
    for (const auto& answer : testing::serviceanswers::serviceAnswers()) {
        if (answer.provider != "codex" && answer.provider != "claude") continue;
        library.push_back(testing::serviceanswers::connectionOf(answer.provider));
    }
    ASSERT_EQ(library.size(), 2u);
    ASSERT_TRUE(suite->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary(library)));
    suite->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);

    WidgetHost host(made.bundle, hostOptions());
    ASSERT_TRUE(testing::startHost(host));
    ASSERT_FALSE(host.addWidget("weeklyUsage", WidgetFamily::systemSmall, QPoint(20, 20)).isEmpty());
    ASSERT_TRUE(processEventsUntil(
        [&] { return suite->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false); }));
    const auto fresh =
        PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
    ASSERT_TRUE(fresh);
    const auto stored = AccountConnectionRecord::readLibrary(*fresh, kLocalLibraryKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, library);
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
    ASSERT_TRUE(testing::startHost(host));
    const QString tokens = host.addWidget("tokensToday", WidgetFamily::systemMedium, QPoint(20, 20));
    // The placeholder (the demonstration) shows first, then the timeline's entry.
    ASSERT_TRUE(processEventsUntil([&] { return shownTexts(host.window(tokens)).startsWith("123.5K\n$7.50\n"); }))
        << shownTexts(host.window(tokens)).toStdString();
    EXPECT_EQ(network->requestsTo(*TokensProfile::apiURL("Coder1", TokensProfilePeriod::all)).size(), 1u);
}

// Counts the timelines the host asks of the provider it wraps, with the clock's time of each.
class CountingTimelines final : public WidgetTimelineProvider {
public:
    CountingTimelines(std::shared_ptr<WidgetTimelineProvider> inner, const Clock& clock)
        : inner_(std::move(inner)), clock_(clock) {}
    WidgetEntryPointer placeholder(const WidgetTimelineContext& context) override {
        return inner_->placeholder(context);
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                                std::stop_token stop) override {
        return inner_->snapshot(context, configuration, stop);
    }
    WidgetTimeline timeline(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                            std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(clock_.now());
        }
        return inner_->timeline(context, configuration, stop);
    }
    std::vector<Date> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::shared_ptr<WidgetTimelineProvider> inner_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Date> asked_;
};

// Every service with a connection of its own, answered on `network`, saved as the app's library.
std::vector<AccountConnectionRecord> saveEveryService(testing::FakeUrlLoader& network) {
    std::vector<AccountConnectionRecord> library;
    for (const auto& answer : testing::serviceanswers::serviceAnswers()) {
        auto record = testing::serviceanswers::connectionOf(answer.provider);
        record.name = AccountConnectionRecord::providerDisplayName(answer.provider);
        answer.arrange(record, network);
        library.push_back(record);
    }
    testing::storeLibrary(library);
    return library;
}

// The usage widget's timelines, counted on the way to its own provider.
std::shared_ptr<CountingTimelines> countTimelines(QuorvelBundle& widgets, Clock& clock) {
    auto& usageWidget = widgets.bundle.widgets.at(0);
    auto timelines = std::make_shared<CountingTimelines>(usageWidget.provider, clock);
    usageWidget.provider = timelines;
    return timelines;
}

std::vector<std::string> urlsOf(const testing::FakeUrlLoader& network) {
    std::vector<std::string> urls;
    for (const auto& request : network.requests()) urls.push_back(request.url);
    return urls;
}

// A quarter of an hour with the app running: it refreshes every five minutes (each a little late,
// as a loaded machine makes it) and three usage widgets are placed. Every look of the host, after
// the app's reload request or on its own schedule, finds the app's export fresh, so the services
// see each request once per app refresh and nothing from the widgets.
TEST_F(QuorvelWidgetsTest, WhileTheAppRefreshesTheWidgetsShowItsExportAndSendNothing) {
    using testing::serviceanswers::kStart;
    testing::FakeClock fakeClock{kStart};
    auto appNetwork = std::make_shared<testing::FakeUrlLoader>();
    const auto library = saveEveryService(*appNetwork);

    // The app: its fetcher and catalog over the services' answers, exporting to the shared suite
    // and asking the host to reload as it does after every refresh.
    testing::ManualMainQueue appQueue;
    testing::FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, fakeClock, nullptr};
    const AppServices services = environment.services(appQueue, fakeClock, appNetwork);
    ConnectionSnapshotFetcher fetcher{services, notifier};
    ConnectionCatalog::Options catalogOptions;
    catalogOptions.fetch = [&fetcher](const AccountConnectionRecord& connection, std::stop_token stop) {
        return fetcher.fetchSnapshot(connection, stop);
    };
    ConnectionCatalog catalog(services, std::move(catalogOptions));
    int appRefreshes = 0;
    std::vector<Date> appRefreshedAt;
    const auto refreshApp = [&] {
        appRefreshedAt.push_back(fakeClock.now());
        bool done = false;
        catalog.refreshAll(false, [&done] { done = true; });
        ASSERT_TRUE(appQueue.drainUntil([&done] { return done; }));
        // The exports land on the catalog's writer: the host placed after the first refresh must
        // find them there, as widgets placed after a running app's refresh do.
        catalog.waitForWidgetWrites();
        ++appRefreshes;
    };
    refreshApp();

    // The host, on the same clock, with the widgets' own network answering nothing.
    auto widgetNetwork = std::make_shared<testing::FakeUrlLoader>();
    QuorvelBundle widgets = makeQuorvelBundle(widgetNetwork, fakeClock);
    const auto timelines = countTimelines(widgets, fakeClock);
    WidgetHost::Options options = hostOptions();
    options.clock = &fakeClock;
    WidgetHost host(widgets.bundle, options);
    ASSERT_TRUE(testing::startHost(host));
    std::vector<QString> placed;
    for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
        placed.push_back(host.addWidget("weeklyUsage", family));
        ASSERT_FALSE(placed.back().isEmpty());
    }
    const auto settled = [&] {
        return std::none_of(placed.begin(), placed.end(),
                            [&](const QString& id) { return host.isRequestInFlight(id); });
    };

    double nextAppRefresh = 307;
    for (double second = 1; second <= 15 * 60; ++second) {
        fakeClock.set(kStart.adding(second));
        if (second >= nextAppRefresh) {
            const std::size_t before = timelines->asked().size();
            refreshApp();
            nextAppRefresh += 307;
            // The reload request arrives through the container's folder.
            ASSERT_TRUE(processEventsUntil([&] { return timelines->asked().size() >= before + placed.size(); }));
        }
        host.evaluate();
        ASSERT_TRUE(processEventsUntil(settled));
    }

    EXPECT_EQ(appRefreshes, 3);
    const auto asked = timelines->asked();
    for (const Date refreshed : appRefreshedAt) {
        // The app's reload request after each export: every widget asked for a new timeline.
        const auto followed = std::count_if(asked.begin(), asked.end(), [&](Date date) {
            return date >= refreshed && date.secondsSince(refreshed) < 60;
        });
        EXPECT_GE(followed, static_cast<std::ptrdiff_t>(placed.size())) << refreshed.secondsSince(kStart);
    }
    for (const auto& id : placed) {
        EXPECT_TRUE(shownTexts(host.window(id)).contains('%')) << shownTexts(host.window(id)).toStdString();
    }
    // Each service's usage on every refresh, no request twice in one; a token exchanged for a
    // longer-lived one (Qoder's job token) is asked once and kept.
    std::map<std::string, int> perUrl;
    for (const auto& request : appNetwork->requests()) ++perUrl[request.url];
    std::size_t askedEveryTime = 0;
    for (const auto& [url, count] : perUrl) {
        EXPECT_LE(count, appRefreshes) << url;
        if (count == appRefreshes) ++askedEveryTime;
    }
    EXPECT_GE(askedEveryTime, library.size());
    EXPECT_TRUE(widgetNetwork->requests().empty()) << ::testing::PrintToString(urlsOf(*widgetNetwork));
}

// Three usage widgets over every service's export, minute after minute while resets near: the host
// draws each minute's entry into the pixels of a picture its window showed before, and what each
// window shows is its entry's view drawn into a fresh image, nothing of an earlier minute left.
TEST_F(QuorvelWidgetsTest, EachMinutesPictureIsItsViewDrawnAfresh) {
    using testing::serviceanswers::kStart;
    testing::FakeClock fakeClock{kStart};
    auto appNetwork = std::make_shared<testing::FakeUrlLoader>();
    saveEveryService(*appNetwork);
    testing::ManualMainQueue appQueue;
    testing::FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, fakeClock, nullptr};
    const AppServices services = environment.services(appQueue, fakeClock, appNetwork);
    ConnectionSnapshotFetcher fetcher{services, notifier};
    ConnectionCatalog::Options catalogOptions;
    catalogOptions.fetch = [&fetcher](const AccountConnectionRecord& connection, std::stop_token stop) {
        return fetcher.fetchSnapshot(connection, stop);
    };
    ConnectionCatalog catalog(services, std::move(catalogOptions));
    bool refreshed = false;
    catalog.refreshAll(false, [&refreshed] { refreshed = true; });
    ASSERT_TRUE(appQueue.drainUntil([&refreshed] { return refreshed; }));
    catalog.waitForWidgetWrites();

    QuorvelBundle widgets = makeQuorvelBundle(std::make_shared<testing::FakeUrlLoader>(), fakeClock);
    WidgetHost::Options options = hostOptions();
    options.clock = &fakeClock;
    WidgetHost host(widgets.bundle, options);
    ASSERT_TRUE(testing::startHost(host));
    const WidgetFamily families[] = {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge};
    std::vector<QString> placed;
    for (const auto family : families) {
        placed.push_back(host.addWidget("weeklyUsage", family));
        ASSERT_FALSE(placed.back().isEmpty());
    }
    const auto settled = [&] {
        return std::none_of(placed.begin(), placed.end(),
                            [&](const QString& id) { return host.isRequestInFlight(id) || !host.window(id)->view(); });
    };
    ASSERT_TRUE(processEventsUntil(settled));
    std::vector<QImage> before(placed.size());
    bool anyRedrawn = false;
    for (int minute = 1; minute <= 6; ++minute) {
        fakeClock.set(kStart.adding(minute * 60.0 + 1));
        host.evaluate();
        ASSERT_TRUE(processEventsUntil(settled)) << minute;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            WidgetWindow* window = host.window(placed[i]);
            const QImage fresh = renderWidgetView(window->view(), families[i], window->devicePixelRatioF(),
                                                  DesktopCompositing::shared().active());
            EXPECT_EQ(window->image(), fresh) << "minute " << minute << ", family " << static_cast<int>(families[i]);
            anyRedrawn = anyRedrawn || (!before[i].isNull() && window->image() != before[i]);
            before[i] = window->image().copy();
        }
    }
    EXPECT_TRUE(anyRedrawn) << "no minute changed a picture: nothing was drawn over an earlier one";
}

// Lets the app's answers through one at a time, so a refresh lands over several seconds as it
// does against real services; the app's own stop ends a wait as a cancellation.
class AnswerGate {
public:
    void pass(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        if (!opened_.wait(lock, stop, [this] { return taken_ < allowed_; })) throw CancelledError();
        ++taken_;
    }
    void allowOne() {
        std::lock_guard lock(mutex_);
        ++allowed_;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    int allowed_ = 0;
    int taken_ = 0;
};

// The running app as it behaves: its refresh loop checks every 30 seconds whether 300 have passed
// since its last refresh ended, so refreshes start 300 to 330 seconds after the last one ended;
// each refresh's answers arrive a second or two apart, each exported as it arrives, and after each
// export the host gets a reload request (the app's, and one more as an app would send per export).
// The host looks at every request and on its own schedule. Over three refreshes, the three usage
// widgets show the app's exports and their own network sees nothing.
TEST_F(QuorvelWidgetsTest, AnAppWhoseAnswersArriveOverSecondsKeepsThreeWidgetsOffTheNetwork) {
    using testing::serviceanswers::kStart;
    testing::FakeClock fakeClock{kStart};
    auto appNetwork = std::make_shared<testing::FakeUrlLoader>();
    const auto library = saveEveryService(*appNetwork);

    testing::ManualMainQueue appQueue;
    testing::FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, fakeClock, nullptr};
    const AppServices services = environment.services(appQueue, fakeClock, appNetwork);
    ConnectionSnapshotFetcher fetcher{services, notifier};
    AnswerGate gate;
    ConnectionCatalog::Options catalogOptions;
    catalogOptions.fetch = [&](const AccountConnectionRecord& connection, std::stop_token stop) {
        gate.pass(stop);
        return fetcher.fetchSnapshot(connection, stop);
    };
    ConnectionCatalog catalog(services, std::move(catalogOptions));
    catalog.setWidgetRefreshInterval(300);

    auto widgetNetwork = std::make_shared<testing::FakeUrlLoader>();
    QuorvelBundle widgets = makeQuorvelBundle(widgetNetwork, fakeClock);
    const auto timelines = countTimelines(widgets, fakeClock);
    WidgetHost::Options options = hostOptions();
    options.clock = &fakeClock;
    std::unique_ptr<WidgetHost> host;
    std::vector<QString> placed;
    const auto settled = [&] {
        return std::none_of(placed.begin(), placed.end(),
                            [&](const QString& id) { return host->isRequestInFlight(id); });
    };
    double second = 0;
    const auto advance = [&](double seconds) {
        for (const double end = second + seconds; second < end;) {
            fakeClock.set(kStart.adding(++second));
            if (!host) continue;
            host->evaluate();
            ASSERT_TRUE(processEventsUntil(settled));
        }
    };

    // One refresh: every answer `spacing` seconds after the last, the export and the reload
    // requests landing before the next. Returns when the refresh ended.
    const auto refreshApp = [&](double spacing) {
        bool done = false;
        catalog.refreshAll(false, [&done] { done = true; });
        for (std::size_t answered = 1; answered <= library.size(); ++answered) {
            ASSERT_NO_FATAL_FAILURE(advance(spacing));
            gate.allowOne();
            ASSERT_TRUE(appQueue.drainUntil(
                [&] { return done || catalog.refreshingIDs().size() == library.size() - answered; }, 30));
            catalog.waitForWidgetWrites();
            if (!host) continue;
            const std::size_t before = timelines->asked().size();
            WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
            ASSERT_TRUE(processEventsUntil([&] { return timelines->asked().size() >= before + placed.size(); }));
            ASSERT_TRUE(processEventsUntil(settled));
        }
        ASSERT_TRUE(appQueue.drainUntil([&done] { return done; }));
        catalog.waitForWidgetWrites();
    };
    // The next refresh starts on the first 30-second tick at least 300 seconds after the last ended.
    const auto waitForNextRefresh = [&] {
        const double due = second + 300;
        ASSERT_NO_FATAL_FAILURE(advance(std::ceil(due / 30) * 30 - second));
    };

    ASSERT_NO_FATAL_FAILURE(refreshApp(1));
    host = std::make_unique<WidgetHost>(widgets.bundle, options);
    ASSERT_TRUE(testing::startHost(*host));
    for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
        placed.push_back(host->addWidget("weeklyUsage", family));
        ASSERT_FALSE(placed.back().isEmpty());
    }
    ASSERT_TRUE(processEventsUntil(settled));
    std::vector<double> startedAfterEnd;
    for (const double spacing : {1.0, 2.0, 1.0}) {
        const double ended = second;
        ASSERT_NO_FATAL_FAILURE(waitForNextRefresh());
        startedAfterEnd.push_back(second - ended);
        ASSERT_NO_FATAL_FAILURE(refreshApp(spacing));
    }
    ASSERT_NO_FATAL_FAILURE(advance(60));

    for (const double gap : startedAfterEnd) {
        EXPECT_GE(gap, 300);
        EXPECT_LE(gap, 330);
    }
    for (const auto& id : placed) {
        EXPECT_TRUE(shownTexts(host->window(id)).contains('%')) << shownTexts(host->window(id)).toStdString();
    }
    EXPECT_TRUE(widgetNetwork->requests().empty()) << ::testing::PrintToString(urlsOf(*widgetNetwork));
}

// A keyring whose reads of the named items wait while it holds, until the test lets them go: one
// widget's look at a connection's credential outlasting another widget's whole round.
class HeldCredentialReads final : public KeychainBackend {
public:
    HeldCredentialReads(KeychainBackend& inner, std::set<std::string> items)
        : inner_(inner), items_(std::move(items)) {}
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        if (items_.contains(query.account)) wait();
        return inner_.copyMatching(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        return inner_.update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        return inner_.add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override { return inner_.remove(query); }

    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    /// Reads from now on pass; those held so far wait for release().
    void stopHolding() {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void wait() {
        std::unique_lock lock(mutex_);
        if (!holding_) return;
        ++held_;
        changed_.wait(lock, [this] { return released_; });
    }
    KeychainBackend& inner_;
    const std::set<std::string> items_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = true;
    bool released_ = false;
    int held_ = 0;
};

// Without the app the host fetches for itself, and two widgets (a small and a medium one, each
// showing the Codex and the Claude connection) ask each service once in a round: also when one
// widget judged the stored readings stale before the other's fetches ended and reaches its own
// fetches after them, as a slow keyring lookup makes it.
TEST_F(QuorvelWidgetsTest, WithoutTheAppEachConnectionIsAskedOnceARoundHoweverTheWidgetsInterleave) {
    using testing::serviceanswers::kStart;
    testing::FakeClock fakeClock{kStart};
    auto widgetNetwork = std::make_shared<testing::FakeUrlLoader>();
    std::vector<AccountConnectionRecord> library;
    std::set<std::string> credentialItems;
    for (const auto& answer : testing::serviceanswers::serviceAnswers()) {
        if (answer.provider != "codex" && answer.provider != "claude") continue;
        auto record = testing::serviceanswers::connectionOf(answer.provider);
        answer.arrange(record, *widgetNetwork);
        credentialItems.insert(record.oauthCredentialKey());
        library.push_back(record);
    }
    testing::storeLibrary(library);
    // As the app leaves it after its first start: the single-account credentials were converted.
    PreferencesSuite::shared()->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
    auto keyring = std::make_shared<HeldCredentialReads>(environment.keychain(), credentialItems);
    useKeychainBackend(keyring);

    QuorvelBundle widgets = makeQuorvelBundle(widgetNetwork, fakeClock);
    WidgetHost::Options options = hostOptions();
    options.clock = &fakeClock;
    WidgetHost host(widgets.bundle, options);
    // Held lookups end before the host waits for its widgets' threads, whatever the test comes to.
    const std::shared_ptr<void> releaseAtTheEnd(nullptr, [&keyring](void*) { keyring->release(); });
    ASSERT_TRUE(testing::startHost(host));
    // The medium widget reads both stored readings (none yet) and waits in its credential lookups…
    const QString late = host.addWidget("weeklyUsage", WidgetFamily::systemMedium);
    ASSERT_TRUE(processEventsUntil([&] { return keyring->held() == 2; })) << keyring->held();
    // …while the small one fetches both connections and shows them.
    keyring->stopHolding();
    const QString early = host.addWidget("weeklyUsage", WidgetFamily::systemSmall);
    ASSERT_TRUE(processEventsUntil([&] { return !host.isRequestInFlight(early); }));
    keyring->release();
    ASSERT_TRUE(processEventsUntil([&] { return !host.isRequestInFlight(late); }));

    const auto asked = urlsOf(*widgetNetwork);
    EXPECT_EQ(widgetNetwork->requestsTo(UsageService::defaultUsageURL()).size(), 1u) << ::testing::PrintToString(asked);
    EXPECT_EQ(widgetNetwork->requestsTo(ClaudeUsageService::defaultEndpoint()).size(), 1u)
        << ::testing::PrintToString(asked);
    for (const auto& id : {early, late}) {
        EXPECT_TRUE(shownTexts(host.window(id)).contains('%')) << shownTexts(host.window(id)).toStdString();
    }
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
    // The request fills the widget, so its circle runs off the widget's corner, and holds its text
    // the margin in.
    view->resize(329, 155);
    view->layout()->activate();
    EXPECT_EQ(missing->geometry(), view->rect());
    const int margin = UsageWidget::contentMargin(dark, light);
    EXPECT_EQ(missing->layout()->contentsMargins(), QMargins(margin, margin, margin, margin));
}

}  // namespace
}  // namespace tallimo
