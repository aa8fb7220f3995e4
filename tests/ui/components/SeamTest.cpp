// The seam every view builds on: theme resolution, the appearance rule, the core bridges and the
// shared minute tick.
#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SettingsPortalBus.h"
#include "ui/components/AppearanceService.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/MinuteTick.h"
#include "ui/components/Theme.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {
namespace {

// Counts emissions of a signal (Qt's own spy lives in a module we do not link).
struct Spy {
    // Raised by the lambda a test connects. That lambda holds a pointer or reference to the spy,
    // so the spy has to live as long as signals can still arrive.
    int count = 0;
    // Stays empty unless a test's own lambda fills it, as the minute tick test does with the times
    // it is handed.
    std::vector<double> values;
};

// HexRgb leaves the alpha out, so it is appended with two decimals: black at 0.05 reads
// "#0000000.05", six hex digits and then the opacity. The rounding also absorbs the small error of
// QColor's integer alpha channel.
QString hexWithAlpha(const QColor& c) { return c.name(QColor::HexRgb) + QString::number(c.alphaF(), 'f', 2); }

// Gives each test a Qt application and a folder of its own on disk, in which suite() opens
// preference stores by file name. The folder is made before the test body and removed after it, so
// nothing stored by one test is found by the next.
class SeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets, palettes and queued deliveries all need an application object, so this comes
        // before anything else a test makes.
        testing::ensureQtApplication("test_ui_components");
        // The process id keeps apart test processes running side by side, and the test's name
        // keeps apart the tests within one process.
        folder_ =
            std::filesystem::temp_directory_path() / ("tallimo-seam-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    // Runs once the test body has returned, when the suites held in its local variables have been
    // let go.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The name is a file name within this test's folder, so a test that wants two separate stores
    // has to pass two names.
    std::shared_ptr<PreferencesSuite> suite(const char* name) {
        return PreferencesSuite::open((folder_ / name).string());
    }
    std::filesystem::path folder_;
};

TEST_F(SeamTest, ThemeResolvesEachSideAndItsContrastValues) {
    struct Case {
        ThemeColor color;
        ThemeAppearance appearance;
        const char* expected;
    };
    // The first flag is the dark side, the second is increased contrast. The four values cover
    // each combination.
    const ThemeAppearance light{false, false}, dark{true, false}, hcLight{false, true}, hcDark{true, true};
    // Each expected string is six hex digits followed directly by the opacity, so "#1111111.00" is
    // #111111 at 1.00.
    const Case cases[] = {
        {ThemeColor::windowBackground, light, "#fcfcfc1.00"},
        {ThemeColor::windowBackground, dark, "#1111111.00"},
        {ThemeColor::windowBackground, hcDark, "#1111111.00"},  // no contrast value: the plain side
        {ThemeColor::warningText, hcLight, "#4f34221.00"},
        {ThemeColor::warningText, hcDark, "#ffe7b31.00"},
        {ThemeColor::divider, hcLight, "#8383831.00"},
        {ThemeColor::divider, hcDark, "#7b7b7b1.00"},
        {ThemeColor::shadow, light, "#0000000.05"},
        {ThemeColor::shadow, dark, "#0000000.35"},
        {ThemeColor::edgeHighlight, light, "#ffffff0.65"},
        {ThemeColor::edgeHighlight, hcDark, "#ffffff0.16"},
        {ThemeColor::menuBarButtonBackground, dark, "#2929290.94"},
        {ThemeColor::dangerText, hcLight, "#6417231.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Theme::name(c.color)));
        EXPECT_EQ(hexWithAlpha(Theme::color(c.color, c.appearance)), c.expected);
    }
    // High-contrast values take the opacity of their own side.
    const ThemePaletteEntry entry{0x000000, 0x000000, 0x111111, 0x222222, 0.3, 0.7};
    // Both plain colours of the entry are black, so falling back to the plain side would show at
    // once. The light side gives 0x111111 with 0.3 and the dark side 0x222222 with 0.7.
    EXPECT_EQ(hexWithAlpha(Theme::resolve(entry, hcLight)), "#1111110.30");
    EXPECT_EQ(hexWithAlpha(Theme::resolve(entry, hcDark)), "#2222220.70");
}

TEST_F(SeamTest, AppearanceRuleTakesTheSettingThenTheDesktopThenThePalette) {
    using S = DesktopColorScheme;
    struct Case {
        AppTheme theme;
        std::optional<S> scheme;
        bool paletteDark;
        bool dark;
    };
    // In the first four rows the inputs of lower rank contradict the one that decides: a dark
    // setting wins over a light desktop and a light palette, and on "system" a dark desktop wins
    // over a light palette. The last two rows show that a desktop without a preference and one
    // that says nothing both leave the choice to the palette.
    const Case cases[] = {
        {AppTheme::dark, S::light, false, true},         {AppTheme::light, S::dark, true, false},
        {AppTheme::system, S::dark, false, true},        {AppTheme::system, S::light, true, false},
        {AppTheme::system, S::noPreference, true, true}, {AppTheme::system, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Contrast and motion are left absent here, and absent has to come out as false for both.
        const auto state = AppearanceService::resolve(c.theme, DesktopAppearance{c.scheme, {}, {}}, c.paletteDark);
        EXPECT_EQ(state.theme.dark, c.dark);
        EXPECT_FALSE(state.theme.increasedContrast);
        EXPECT_FALSE(state.reducedMotion);
    }
    // The theme setting outranks the desktop only for light or dark. Contrast and reduced motion
    // still come from the desktop, even with the app set to light.
    const auto state = AppearanceService::resolve(AppTheme::light, DesktopAppearance{{}, true, true}, false);
    EXPECT_TRUE(state.theme.increasedContrast);
    EXPECT_TRUE(state.reducedMotion);
}

TEST_F(SeamTest, SwitchingAppThemeRecoloursAtOnceAndFollowsOtherWriters) {
    auto standard = suite("standard.sqlite");
    // The service takes ownership on the next line. The raw pointer is kept so that the test can
    // play the desktop later, and it is valid only while the service lives.
    auto* desktop = new StaticDesktopAppearanceSource(DesktopAppearance{DesktopColorScheme::light, {}, {}});
    AppearanceService service(standard, std::unique_ptr<DesktopAppearanceSource>(desktop), false);
    Spy spy;
    QObject::connect(&service, &AppearanceService::changed, [&] { ++spy.count; });
    EXPECT_FALSE(service.theme().dark);

    service.setAppTheme(AppTheme::dark);
    EXPECT_TRUE(service.theme().dark);
    EXPECT_EQ(standard->string(kAppThemeKey), "dark");
    EXPECT_EQ(spy.count, 1);

    // Another writer (the settings page) stores "system": the desktop's light scheme decides again.
    standard->setString(kAppThemeKey, "system");
    // A turn of the event loop, so that a notice of the write that arrives queued has reached the
    // service before it is asked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.theme().dark);
    // No turn follows this one: the source's change has to be taken up within the call. Scheme and
    // contrast change together here.
    desktop->set(DesktopAppearance{DesktopColorScheme::dark, true, {}});
    EXPECT_TRUE(service.theme().dark);
    EXPECT_TRUE(service.theme().increasedContrast);
    // One for the switch to dark, one for the return to the desktop's light, and one for the
    // desktop's change, which counts once although it alters two values.
    EXPECT_EQ(spy.count, 3);
}

TEST_F(SeamTest, PortalSettingsAreReadAsTheDesktopSaysThem) {
    PortalDesktopAppearanceSource source;  // no portal on the test bus: everything stays absent
    Spy spy;
    QObject::connect(&source, &DesktopAppearanceSource::changed, [&] { ++spy.count; });
    source.applySetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)));
    source.applySetting("org.freedesktop.appearance", "contrast", QVariant::fromValue(uint(1)));
    // The sense is reversed on the way in: animations switched off become reduced motion switched
    // on.
    source.applySetting("org.gnome.desktop.interface", "enable-animations", QVariant(false));
    source.applySetting("org.example", "color-scheme", QVariant::fromValue(uint(2)));  // not ours
    source.applySetting("org.freedesktop.appearance", "color-scheme", QVariant(QStringLiteral("dark")));
    const auto now = source.current();
    EXPECT_EQ(now.colorScheme, DesktopColorScheme::dark);
    EXPECT_EQ(now.highContrast, true);
    EXPECT_EQ(now.reducedMotion, true);
    // Five settings were handed in but only three changed anything. The one from a foreign
    // namespace and the scheme given as a string caused no emission.
    EXPECT_EQ(spy.count, 3);
    // Zero is an answer in its own right: it becomes noPreference, which is distinct from the
    // empty optional of a setting never heard of.
    source.applySetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(0)));
    EXPECT_EQ(source.current().colorScheme, DesktopColorScheme::noPreference);
}

// The desktop switches its scheme while the app runs on "System": the portal's SettingChanged
// reaches the app over the bus, and the app's palette turns dark and back.
TEST_F(SeamTest, TheDesktopsSchemeSwitchReachesTheAppOverTheBus) {
    testing::SettingsPortalBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no private session bus (dbus-daemon)";
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    bus.set(appearance, "color-scheme", QVariant::fromValue(uint(2)), false);  // light at start
    // The service is about to recolour the whole application, which later tests share. The palette
    // is put back after the inner block, once the service is gone and can no longer change it.
    const QPalette before = QApplication::palette();
    {
        auto source = std::make_unique<PortalDesktopAppearanceSource>(bus.client());
        EXPECT_TRUE(source->followsChanges());
        AppearanceService service(nullptr, std::move(source), true);  // a dark palette: only the desktop says light
        service.setAppliesToApplication(true);
        // Lightness runs from 0 to 255, so 128 splits it into a dark and a light half.
        const auto windowIsDark = [] { return QApplication::palette().color(QPalette::Window).lightness() < 128; };
        ASSERT_TRUE(testing::processEventsUntil([&] { return !service.theme().dark; })) << "Read answered";
        EXPECT_FALSE(windowIsDark());
        // The bus starts at light, so dark has to come first. With light first, the wait below
        // would be met at once without any change having arrived.
        for (const uint scheme : {1u, 2u}) {
            const bool dark = scheme == 1;
            SCOPED_TRACE(dark ? "to dark" : "back to light");
            bus.set(appearance, "color-scheme", QVariant::fromValue(scheme));
            ASSERT_TRUE(testing::processEventsUntil([&] { return service.theme().dark == dark; }));
            EXPECT_EQ(windowIsDark(), dark);
        }
    }
    QApplication::setPalette(before);
}

// A window that notes the colour its first frame is painted in.
class FirstFrame final : public QWidget {
public:
    // No separate flag is needed: a default QColor is invalid, and it becomes valid with the first
    // paint.
    bool painted() const { return first_.isValid(); }
    const QColor& firstWindowColor() const { return first_; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Later paints leave the colour alone, so a window that starts light and is recoloured
        // afterwards still reports light.
        if (!first_.isValid()) first_ = palette().color(QPalette::Window);
    }

private:
    QColor first_;
};

// A dark desktop whose portal answers late: the first window waits for it and its first frame is
// dark, also when the reads were sent ahead as the program started, and when the bus has to start
// the portal for them (at a session's first start), which then answers later than a running portal
// is waited for.
TEST_F(SeamTest, APortalThatAnswersLateStillGivesADarkFirstFrame) {
    using Start = testing::SettingsPortalBus::Start;
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    struct Case {
        const char* name;
        Start start;
        std::chrono::milliseconds answersAfter;
        // Whether the reads are sent before the source is made, rather than left to the source.
        bool readAhead;
    } cases[] = {
        {"running, answered after 50 ms", Start::running, std::chrono::milliseconds(50), false},
        {"running, read ahead, answered after 50 ms", Start::running, std::chrono::milliseconds(50), true},
        {"started by the first read, answered past a running portal's bound", Start::onDemand,
         std::chrono::milliseconds(2 * PortalDesktopAppearanceSource::kFirstAnswerBoundMs), true},
    };
    const QPalette before = QApplication::palette();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bus, so neither a portal already started nor an answer already
        // given carries over to the next one.
        testing::SettingsPortalBus bus(c.start);
        if (!bus.ready()) GTEST_SKIP() << "no private session bus (dbus-daemon)";
        bus.set(appearance, "color-scheme", QVariant::fromValue(uint(1)), false);
        bus.answerAfter(c.answersAfter);
        {
            if (c.readAhead) PortalDesktopAppearanceSource::readAhead(bus.client());
            // The palette is given as light, so a dark first frame can only come from the portal's
            // answer.
            AppearanceService service(nullptr, std::make_unique<PortalDesktopAppearanceSource>(bus.client()), false);
            service.setAppliesToApplication(true);
            FirstFrame window;
            window.resize(80, 40);
            window.show();
            ASSERT_TRUE(testing::processEventsUntil([&] { return window.painted(); }));
            EXPECT_LT(window.firstWindowColor().lightness(), 128) << "the first frame was light";
        }
        // Only the on-demand case may have had its portal started by the bus. This shows that the
        // case really took the slower path.
        EXPECT_EQ(bus.started(), c.start == Start::onDemand);
        // Restored within the loop, so that the dark look of one case is not what the next one
        // starts from.
        QApplication::setPalette(before);
    }
}

// The look is asked for as the program starts and the window is built meanwhile: the source is made
// without waiting for the portal, takes the answers that come while the window is built, and the
// window's first frame is in them.
TEST_F(SeamTest, TheWindowIsBuiltWhileThePortalAnswers) {
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    testing::SettingsPortalBus bus;
    ASSERT_TRUE(bus.ready());
    bus.set(appearance, "color-scheme", QVariant::fromValue(uint(1)), false);
    bus.holdAnswers();
    const QPalette before = QApplication::palette();
    {
        PortalDesktopAppearanceSource::readAhead(bus.client());
        auto source = std::make_unique<PortalDesktopAppearanceSource>(bus.client());
        // Kept to watch the source after it has moved into the service, which owns it until the
        // end of this block.
        auto* portal = source.get();
        // The portal is holding its answers, so getting here unsettled shows that the constructor
        // did not wait for them.
        EXPECT_FALSE(portal->settled());
        EXPECT_FALSE(portal->current().colorScheme) << "made with an answer the portal has not given";
        AppearanceService service(nullptr, std::move(source), false);
        service.setAppliesToApplication(true);
        FirstFrame window;
        window.resize(80, 40);
        // Answers are let go only after three questions have reached the portal, so the source
        // takes them while the window exists but is not yet shown.
        ASSERT_TRUE(testing::processEventsUntil([&] { return bus.questions() == 3; }));
        bus.releaseAnswers();
        ASSERT_TRUE(testing::processEventsUntil([&] { return portal->settled(); }));
        EXPECT_EQ(portal->current().colorScheme, DesktopColorScheme::dark);
        // Shown only after the source has settled, so the first frame has its answer already.
        window.show();
        ASSERT_TRUE(testing::processEventsUntil([&] { return window.painted(); }));
        EXPECT_LT(window.firstWindowColor().lightness(), 128) << "the first frame was light";
    }
    QApplication::setPalette(before);
}

// A running portal that does not answer within its bound holds the first window no longer: it shows
// in the palette's look, and turns dark once the answer comes.
TEST_F(SeamTest, ARunningPortalLaterThanItsBoundIsHeardAsAChange) {
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    testing::SettingsPortalBus bus;
    ASSERT_TRUE(bus.ready());
    bus.set(appearance, "color-scheme", QVariant::fromValue(uint(1)), false);
    bus.holdAnswers();
    const QPalette before = QApplication::palette();
    {
        AppearanceService service(nullptr, std::make_unique<PortalDesktopAppearanceSource>(bus.client()), false);
        service.setAppliesToApplication(true);
        FirstFrame window;
        window.resize(80, 40);
        // The answers are still held, so the first frame can come only after the source has given
        // up waiting.
        window.show();
        ASSERT_TRUE(testing::processEventsUntil([&] { return window.painted(); }));
        EXPECT_GE(window.firstWindowColor().lightness(), 128) << "the first frame waited for the late answer";
        // Released only after the first paint, so the answer can reach the service in no other way
        // than as a later change.
        bus.releaseAnswers();
        ASSERT_TRUE(testing::processEventsUntil([&] { return service.theme().dark; })) << "the late answer was lost";
    }
    QApplication::setPalette(before);
}

TEST_F(SeamTest, PreferenceChangesFromAWorkerArriveQueuedOnTheGuiThread) {
    auto shared = suite("shared.sqlite");
    PreferencesBridge bridge(shared);
    QStringList keys;
    Qt::HANDLE deliveredOn = nullptr;
    // Connected without a context object, the lambda runs directly on whichever thread emits. The
    // thread id it notes is therefore the one the bridge emitted on.
    QObject::connect(&bridge, &PreferencesBridge::keyChanged, [&](const QString& key) {
        keys << key;
        deliveredOn = QThread::currentThreadId();
    });
    std::thread writer([&] { shared->setString("widgetUsageDisplay", "used"); });
    // Once joined, the write is complete, and this thread has not turned its event loop since. An
    // empty list then means the change is waiting in the queue.
    writer.join();
    EXPECT_TRUE(keys.isEmpty());  // queued, never delivered on the writer's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(keys, QStringList{"widgetUsageDisplay"});
    EXPECT_EQ(deliveredOn, QThread::currentThreadId());
}

TEST_F(SeamTest, ABurstOfChangesFromAWorkerArrivesCoalescedWithTheLastStateOnTheGuiThread) {
    enum class Property { a, b };
    // Declared before the bridge, so it is destroyed after it and the bridge can still take its
    // slot back.
    Signal<Property> signal;
    CoreChangeBridge bridge(signal);
    // Written by the worker and read in deliveries on the GUI thread, hence atomic.
    std::atomic<int> state{0};
    std::vector<std::pair<int, int>> deliveries;  // property, state seen
    bool offGuiThread = false;
    QObject::connect(&bridge, &CoreChangeBridge::changed, [&](int property) {
        deliveries.emplace_back(property, state.load());
        offGuiThread = offGuiThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    const auto burst = [&] {
        // The state is stored before the change is emitted, so a delivery caused by change i sees
        // i or later. Changes 1 and 2 are b and 3 is the first a, so b comes first. 1000 leaves a
        // remainder of 1 when divided by 3, so the last change is b.
        for (int i = 1; i <= 1000; ++i) {
            state = i;
            signal.emit(i % 3 == 0 ? Property::a : Property::b);
        }
    };

    // All of it between two turns: one delivery per property, in the order they first changed.
    std::thread(burst).join();
    EXPECT_TRUE(deliveries.empty());
    QCoreApplication::processEvents();
    // A thousand changes fold into one entry per property. Both deliveries run after the burst has
    // ended, so both see 1000 and not the state at the time of their own change.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0], std::make_pair(static_cast<int>(Property::b), 1000));
    EXPECT_EQ(deliveries[1], std::make_pair(static_cast<int>(Property::a), 1000));

    // While the GUI thread keeps turning: far fewer deliveries than changes, the last after the last.
    deliveries.clear();
    state = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        burst();
        done = true;
    });
    EXPECT_TRUE(testing::processEventsUntil([&] { return done.load(); }));
    worker.join();
    // The worker may have raised its last changes after the loop above last turned. With the
    // worker joined nothing more can come, and this turn delivers what is left.
    QCoreApplication::processEvents();
    ASSERT_FALSE(deliveries.empty());
    EXPECT_LE(deliveries.size(), 2000u);
    EXPECT_EQ(deliveries.back().second, 1000);
    EXPECT_FALSE(offGuiThread);
    std::printf("[ bridge   ] 2000 changes while turning became %zu deliveries\n", deliveries.size());

    // A change made while views update is not swallowed by the delivery under way.
    deliveries.clear();
    bool again = true;
    QObject::connect(&bridge, &CoreChangeBridge::changed, [&] {
        // The exchange lets only the first delivery emit again. Without it each delivery would
        // cause another, without end.
        if (std::exchange(again, false)) signal.emit(Property::a);
    });
    signal.emit(Property::a);
    QCoreApplication::processEvents();
    // The change emitted from within the delivery has to wait for the next turn: it is neither
    // delivered in this one nor merged into the delivery already running. The second turn then
    // brings the count to 2.
    EXPECT_EQ(deliveries.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveries.size(), 2u);
}

TEST_F(SeamTest, ABridgeThatDiesDropsItsQueuedChangesAndItsSlot) {
    enum class Property { a, b };
    Signal<Property> signal;
    int received = 0;
    {
        // Held by pointer so that the bridge dies at the end of the block, while the signal lives
        // on.
        auto bridge = std::make_unique<CoreChangeBridge>(signal);
        QObject::connect(bridge.get(), &CoreChangeBridge::changed, [&](int property) {
            EXPECT_EQ(property, static_cast<int>(Property::b));
            ++received;
        });
        signal.emit(Property::b);
        QCoreApplication::processEvents();
        EXPECT_EQ(received, 1);
        signal.emit(Property::b);  // still queued when the bridge goes away
    }
    // The bridge has to take its slot off the signal as it dies, or a later emit would call into a
    // destroyed object.
    EXPECT_EQ(signal.size(), 0u);
    // The turn in which the second change would have been delivered. The count stays at 1, so it
    // went with the bridge.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 1);
}

TEST_F(SeamTest, ViewsConnectedWithThemselvesAsContextAreDisconnectedWhenTheyDie) {
    enum class Property { a };
    Signal<Property> signal;
    CoreChangeBridge bridge(signal);
    int received = 0;
    auto* view = new QWidget;
    // With the view as context, Qt drops the connection when the view is destroyed, so a lambda
    // using the view could not outlive it.
    QObject::connect(&bridge, &CoreChangeBridge::changed, view, [&](int) { ++received; });
    signal.emit(Property::a);
    // The change is already queued at this point. The bridge still delivers it on the next turn,
    // but no longer to this view.
    delete view;
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

TEST_F(SeamTest, MinuteTickFiresOncePerMinuteOfTheInjectedClock) {
    // The clock reads 630 s, so the running minute began at 600 and ends at 660.
    testing::FakeClock clock(Date{600.0 + 30});  // half a minute in
    MinuteTick tick(clock, false);
    Spy spy;
    QObject::connect(&tick, &MinuteTick::tick, [&](double now) {
        ++spy.count;
        spy.values.push_back(now);
    });
    // The first poll within a minute already under way does not tick. The test drives the tick by
    // poll alone and never turns the event loop.
    tick.poll();
    EXPECT_EQ(spy.count, 0);
    clock.advance(29);
    tick.poll();
    EXPECT_EQ(spy.count, 0);
    // 630 + 29 + 1 lands exactly on 660, and the boundary itself already belongs to the new
    // minute. The second poll in the same minute adds nothing.
    clock.advance(1);
    tick.poll();
    tick.poll();
    EXPECT_EQ(spy.count, 1);
    EXPECT_DOUBLE_EQ(spy.values.at(0), 660.0);
    // From 660 to 785 the clock passes both 720 and 780, yet one poll gives one tick: minutes that
    // were missed are not made up for.
    clock.advance(125);
    tick.poll();
    EXPECT_EQ(spy.count, 2);
    // 30 s remain at 630, and a full 60 s at 660, which counts as the start of a minute. Both
    // carry 50 ms more, so a timer set to this wakes just past the boundary.
    EXPECT_EQ(MinuteTick::millisecondsToNextMinute(Date{630}), 30050);
    EXPECT_EQ(MinuteTick::millisecondsToNextMinute(Date{660}), 60050);
}

TEST_F(SeamTest, EnvironmentReadsTheDisplayChoiceFromTheSharedSuite) {
    testing::FakeClock clock;
    auto shared = suite("shared.sqlite");
    ViewEnvironmentHost::Options options;
    // Only the address is handed over, so the clock is declared first and outlives the host.
    options.clock = &clock;
    options.shared = shared;
    options.runsMinuteTimer = false;
    ViewEnvironmentHost host(std::move(options));
    const auto& env = host.environment();
    // Nothing is stored under the key yet, so this is the default, which also returns once the key
    // is removed.
    EXPECT_EQ(env.display(), UsageDisplayPreference::remaining);
    shared->setString(kUsageDisplayPreferenceKey, "used");
    // Read straight after the write, without a turn of the event loop: a write has to be visible
    // to the very next read.
    EXPECT_EQ(env.display(), UsageDisplayPreference::used);
    // The choice is kept between reads; every later write, from any thread, is still seen.
    std::thread([&] { shared->remove(kUsageDisplayPreferenceKey); }).join();
    EXPECT_EQ(env.display(), UsageDisplayPreference::remaining);
    shared->setString(kUsageDisplayPreferenceKey, "used");
    EXPECT_EQ(env.display(), UsageDisplayPreference::used);
    EXPECT_EQ(env.now().secondsSinceReferenceDate, clock.now().secondsSinceReferenceDate);
    EXPECT_FALSE(env.locale.empty());
    // The options were given no model, and the environment then holds a null pointer, which a view
    // has to expect.
    EXPECT_EQ(env.model, nullptr);
}

}  // namespace
}  // namespace tallimo
