#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>

#include "core/platform/AtomicFile.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/Tasks.h"
#include "tests/support/HeldWidgetProvider.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/SettingsPortalBus.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetWindowTexts.h"
#include "ui/components/AppearanceService.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/PaintedItem.h"
#include "ui/components/Theme.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/components/WindowCorners.h"
#include "widgethost/host/WidgetEditDialog.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetGalleryOpener.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetHostIcon.h"
#include "widgethost/host/WidgetHostPlatform.h"
#include "widgethost/host/WidgetHostQuit.h"
#include "widgethost/host/WidgetHostTray.h"
#include "widgethost/host/WidgetPlacement.h"
#include "widgethost/host/WidgetPlacementStore.h"
#include "widgethost/host/WidgetWindow.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

const fs::path kPlugins = TEST_WIDGET_PLUGIN_DIR;
const fs::path kCurrent = kPlugins / "test_widget_plugin_current.so";
const fs::path kOld = kPlugins / "test_widget_plugin_old.so";

using testing::processEventsUntil;

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/tallimo-widgethost-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const LoadedWidgetExtension& testExtension() {
    static const auto loaded = WidgetExtensionLoader(kCurrent).load();
    return loaded;
}

// Only in a WidgetHostTest, whose set-up has failed the test when the plug-in was refused.
const WidgetBundle& testBundle() { return *testExtension().bundle; }

class WidgetHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureQtApplication("test_widgethost_host");
        // A refused plug-in fails each test here, as a failure that leaves the others to report.
        ASSERT_NE(testExtension().bundle, nullptr) << testExtension().error;
    }
};

TEST_F(WidgetHostTest, loadsTheExtensionOnlyFromItsFixedPathWithTheSameApiVersion) {
    EXPECT_EQ(testBundle().widgets.size(), 1u);
    EXPECT_EQ(testBundle().widgets[0].kind, "test");

    TempFolder folder;
    const fs::path copy = folder.path() / "quorvel.so";
    fs::copy_file(kCurrent, copy);
    struct Case {
        const char* name;
        fs::path fixed;
        fs::path given;
        std::string expectedWords;
    } cases[] = {
        {"another path", kCurrent, copy, "widgets load only from"},
        {"another API version", kOld, kOld,
         "widget API version 0; this host needs version " + std::to_string(kWidgetKitAbiVersion)},
        {"not installed", folder.path() / "missing.so", folder.path() / "missing.so", "is not installed"},
    };
    for (const auto& c : cases) {
        const auto result = WidgetExtensionLoader(c.fixed).load(c.given);
        EXPECT_EQ(result.bundle, nullptr) << c.name;
        EXPECT_NE(result.error.find(c.expectedWords), std::string::npos) << c.name << ": " << result.error;
    }

    fs::permissions(copy, fs::perms::others_write, fs::perm_options::add);
    const auto writable = WidgetExtensionLoader(copy).load();
    EXPECT_EQ(writable.bundle, nullptr);
    EXPECT_NE(writable.error.find("may be changed by other users"), std::string::npos) << writable.error;
}

TEST_F(WidgetHostTest, placementsRoundTripAndADamagedFileIsKeptAsideNotOverwritten) {
    TempFolder folder;
    WidgetPlacementStore store(folder.path() / "widgets.json");
    EXPECT_TRUE(store.load().empty());
    PlacedWidget placed{"id-1", "test", WidgetFamily::systemMedium, 40, 60, {}};
    placed.configuration.setEntities("connections",
                                     std::vector<WidgetEntity>{{"B", "Home", "", ""}, {"A", "Work", "", ""}});
    ASSERT_TRUE(store.save({placed}));
    EXPECT_EQ(store.load(), std::vector<PlacedWidget>{placed});
    EXPECT_EQ(fs::status(store.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    AtomicFile::write(store.file(), "{\"widgets\": [ {\"id\": \"x\"", 0600);
    EXPECT_TRUE(store.load().empty());
    bool keptAside = false;
    for (const auto& file : fs::directory_iterator(folder.path())) {
        keptAside |= file.path().filename().string().starts_with("widgets.json.unreadable-");
    }
    EXPECT_TRUE(keptAside);

    // Single bad entries are skipped, the rest survive.
    AtomicFile::write(store.file(),
                      R"({"widgets":[{"id":"a","kind":"test","family":"systemHuge"},
                                     {"id":"b","kind":"test","family":"systemSmall","x":5,"y":6}]})",
                      0600);
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "b");
}

TEST_F(WidgetHostTest, placesStoredWidgetsRendersTimelinesFollowsReloadRequestsAndOpensLinks) {
    TempFolder folder;
    const fs::path placements = folder.path() / "widgets.json";
    const fs::path container = folder.path() / "container";
    PlacedWidget stored{"stored", "test", WidgetFamily::systemSmall, 10, 20, {}};
    stored.configuration.setEntities("connections",
                                     std::vector<WidgetEntity>{{"B", "Home", "", ""}, {"A", "Work", "", ""}});
    ASSERT_TRUE(WidgetPlacementStore(placements).save({stored, {"gone", "retired-kind", WidgetFamily::systemSmall}}));

    std::vector<QUrl> opened;
    WidgetHost::Options options;
    options.placementFile = placements;
    options.container = container;
    options.openUrl = [&](const QUrl& url) { opened.push_back(url); };
    options.minimumInterval = 0;
    options.showWindows = false;
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));

    ASSERT_EQ(host.placedWidgets().size(), 1u) << "a kind the extension no longer offers is skipped";
    WidgetWindow* window = host.window("stored");
    ASSERT_NE(window, nullptr);
    auto countText = [&] {
        auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(
        processEventsUntil([&] { return countText().startsWith("count ") && !countText().startsWith("count 0"); }));
    EXPECT_TRUE(countText().endsWith("B,A,")) << "the configuration reaches the provider as stored";
    EXPECT_EQ(window->image().size(), QSize(170, 170) * window->devicePixelRatioF());
    EXPECT_EQ(window->image().pixelColor(85, 85), QColor(20, 120, 220));
    const QString first = countText();

    // The app writes a reload request for the kind: a new timeline is asked for and shown.
    AtomicFile::write(container / "widget-reload" / "test", "1", 0600);
    ASSERT_TRUE(processEventsUntil([&] { return countText() != first; })) << countText().toStdString();

    // A click on the link region reaches the URL handler; a drag does not.
    auto* link = window->view()->findChild<QLabel*>("link");
    ASSERT_NE(link, nullptr);
    const QPointF at = QPointF(link->mapTo(window->view(), link->rect().center()));
    QMouseEvent press(QEvent::MouseButtonPress, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(window, &press);
    QApplication::sendEvent(window, &release);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("tallimo://connection/TEST"));

    // A click outside every link opens the app itself.
    auto* count = window->view()->findChild<QLabel*>("count");
    const QPointF off = QPointF(count->mapTo(window->view(), count->rect().center()));
    QMouseEvent pressOff(QEvent::MouseButtonPress, off, window->mapToGlobal(off), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent releaseOff(QEvent::MouseButtonRelease, off, window->mapToGlobal(off), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(window, &pressOff);
    QApplication::sendEvent(window, &releaseOff);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl("tallimo://"));

    // Added, moved and removed widgets are what the placement file holds.
    const QString added = host.addWidget("test", WidgetFamily::systemMedium, QPoint(300, 40));
    ASSERT_FALSE(added.isEmpty());
    EXPECT_TRUE(host.addWidget("test", WidgetFamily::systemLarge, QPoint(0, 0)).isEmpty()) << "family not offered";
    host.moveWidget(added, {310, 50});
    host.removeWidget("stored");
    const auto saved = testing::storedPlacements(host);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].family, WidgetFamily::systemMedium);
    EXPECT_EQ(saved[0].x, 310);
    EXPECT_EQ(saved[0].configuration.enumCase("appearance"), "system") << "new widgets start with the defaults";
}

// A placed widget's window is the one window of the platform it has: every entry after the first
// is drawn into an image and shown in that window, never through a window made (or made again) for
// the drawing. The host drew each widget through a window of its own at every refresh, a window on
// the display each minute per widget.
TEST_F(WidgetHostTest, aPlacedWidgetIsDrawnAgainWithoutAWindowMadeForTheDrawing) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.container = folder.path() / "container";
    options.minimumInterval = 0;
    options.area = QRect(0, 0, 800, 600);
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    const QString id = host.addWidget("test", WidgetFamily::systemMedium);
    ASSERT_FALSE(id.isEmpty());
    WidgetWindow* window = host.window(id);
    ASSERT_NE(window, nullptr);
    const auto count = [&] {
        auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
        const QStringList words = label ? label->text().split(' ') : QStringList();
        return words.size() > 1 ? words[1].toInt() : 0;
    };
    ASSERT_TRUE(processEventsUntil([&] { return window->isVisible() && count() > 0; }));

    struct WindowEvents final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::WinIdChange || event->type() == QEvent::PlatformSurface;
            return false;
        }
    } made;
    qApp->installEventFilter(&made);
    const auto windows = QGuiApplication::allWindows();
    for (int refresh = 0; refresh < 3; ++refresh) {
        const int before = count();
        const QImage shown = window->image();
        host.reload("test");
        ASSERT_TRUE(processEventsUntil([&] { return count() > before; })) << refresh;
        EXPECT_NE(window->image(), shown) << "each entry is drawn";
    }
    qApp->removeEventFilter(&made);
    EXPECT_EQ(made.count, 0) << "a window of the platform was made or changed for a drawing";
    EXPECT_EQ(QGuiApplication::allWindows(), windows);
    EXPECT_FALSE(window->view()->testAttribute(Qt::WA_WState_Created)) << "the drawn view has a window";
}

// The host draws each entry into the pixels of the picture the window stopped showing: every picture
// it shows is the one its view draws into a fresh image, nothing of an earlier entry left in it, and
// a picture handed out before (a copy the window shares) stays as it was.
TEST_F(WidgetHostTest, eachPictureIsItsViewDrawnAfreshAndEarlierPicturesKeepTheirPixels) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.container = folder.path() / "container";
    options.minimumInterval = 0;
    options.area = QRect(0, 0, 800, 600);
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
        const QString id = host.addWidget("test", family);
        ASSERT_FALSE(id.isEmpty());
        WidgetWindow* window = host.window(id);
        ASSERT_NE(window, nullptr);
        const auto count = [&] {
            auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
            const QStringList words = label ? label->text().split(' ') : QStringList();
            return words.size() > 1 ? words[1].toInt() : 0;
        };
        ASSERT_TRUE(processEventsUntil([&] { return count() > 0; }));
        std::vector<std::pair<QImage, QImage>> handedOut;  // a shared copy, and a copy of its pixels
        for (int refresh = 0; refresh < 4; ++refresh) {
            const int before = count();
            handedOut.emplace_back(window->image(), window->image().copy());
            host.reload("test");
            ASSERT_TRUE(processEventsUntil([&] { return count() > before; })) << refresh;
            const QImage fresh = renderWidgetView(window->view(), family, window->devicePixelRatioF(),
                                                  DesktopCompositing::shared().active());
            EXPECT_EQ(window->image(), fresh) << static_cast<int>(family) << " refresh " << refresh;
            EXPECT_NE(window->image(), handedOut.back().second) << "each entry is drawn";
        }
        for (const auto& [shared, pixels] : handedOut) EXPECT_EQ(shared, pixels) << static_cast<int>(family);
    }
}

// The app asks for a reload while a request slower than the floor runs: the widget asks again as
// soon as that request answers, not at the host's next minute look.
TEST_F(WidgetHostTest, aReloadAskedForDuringASlowRequestIsServedWhenItAnswers) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.container = folder.path() / "container";
    options.minimumInterval = 0.2;
    // No look of the host's own comes while the test runs: only the reload can ask again.
    options.safetyTickInterval = 3600;
    options.showWindows = false;
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    const QString id = host.addWidget("test", WidgetFamily::systemSmall, QPoint(0, 0));
    ASSERT_FALSE(id.isEmpty());
    const auto count = [&] {
        auto* window = host.window(id);
        auto* label = window && window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
        const QStringList words = label ? label->text().split(' ') : QStringList();
        return words.size() > 1 ? words[1].toInt() : 0;
    };
    ASSERT_TRUE(processEventsUntil([&] { return count() > 0; }));
    const int first = count();

    // The next request waits in the extension until the test opens it, as on a slow network.
    const fs::path gate = folder.path() / "gate";
    fs::create_directories(gate);
    ::setenv("TEST_WIDGET_PLUGIN_GATE", gate.c_str(), 1);
    host.reload("test");
    const bool entered = processEventsUntil([&] { return fs::exists(gate / "entered"); });
    host.reload("test");  // asked for while that request runs
    ::unsetenv("TEST_WIDGET_PLUGIN_GATE");
    std::ofstream(gate / "open").put('\n');
    ASSERT_TRUE(entered);
    EXPECT_TRUE(processEventsUntil([&] { return count() >= first + 2; })) << "shown " << count() << " after " << first;
}

TEST_F(WidgetHostTest, newWidgetsOverlapNoneAndARestartedHostShowsEachWhereItWas) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    options.area = QRect(0, 0, 800, 600);
    auto rectOf = [](const PlacedWidget& placed) {
        const WidgetSize size = widgetSize(placed.family);
        return QRect(placed.x, placed.y, size.width, size.height);
    };

    std::vector<PlacedWidget> placed;
    {
        WidgetHost host(testBundle(), options);
        int firsts = 0;
        QObject::connect(&host, &WidgetHost::firstWidgetPlaced, [&] { ++firsts; });
        ASSERT_TRUE(testing::startHost(host));
        // One placed by hand where the first free place would be: the others go around it.
        ASSERT_FALSE(host.addWidget("test", WidgetFamily::systemSmall, QPoint(16, 16)).isEmpty());
        ASSERT_FALSE(host.addWidget("test", WidgetFamily::systemMedium).isEmpty());
        ASSERT_FALSE(host.addWidget("test", WidgetFamily::systemSmall).isEmpty());
        placed = host.placedWidgets();
        EXPECT_EQ(firsts, 1) << "only the first widget placed turns starting at login on";
        EXPECT_EQ(testing::storedPlacements(host), placed);
    }
    ASSERT_EQ(placed.size(), 3u);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(options.area.contains(rectOf(placed[i]))) << i;
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            EXPECT_FALSE(rectOf(placed[i]).intersects(rectOf(placed[j]))) << i << " and " << j << " overlap";
        }
    }

    WidgetHost restarted(testBundle(), options);
    ASSERT_TRUE(testing::startHost(restarted));
    EXPECT_EQ(restarted.placedWidgets(), placed);
    for (const auto& widget : placed) {
        const WidgetWindow* window = restarted.window(QString::fromStdString(widget.id));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->pos(), QPoint(widget.x, widget.y));
    }
}

TEST(WidgetPlacement, aNewWidgetTakesTheFirstFreeSpotElseSitsOffTheLastOneOnScreen) {
    const QRect screen(0, 0, 1366, 768);
    const QSize small(170, 170);
    struct Case {
        const char* name;
        QRect area;
        std::vector<QRect> taken;
        std::optional<QRect> last;
        QSize size;
        QPoint expected;
    } cases[] = {
        {"an empty screen: its corner, inside the gap", screen, {}, std::nullopt, small, {16, 16}},
        {"beside the first one, a gap apart", screen, {{16, 16, 170, 170}}, QRect(16, 16, 170, 170), small, {208, 16}},
        {"on a second screen, its own corner",
         QRect(1366, 0, 1920, 1080),
         {{16, 16, 170, 170}},
         std::nullopt,
         small,
         {1382, 16}},
        {"no room: set off from the last one",
         QRect(0, 0, 400, 230),
         {{16, 16, 170, 170}, {202, 16, 170, 170}},
         QRect(16, 16, 170, 170),
         small,
         {48, 48}},
        {"no room near the edge: the offset stays on the screen",
         QRect(0, 0, 400, 230),
         {{16, 16, 170, 170}, {202, 16, 170, 170}},
         QRect(202, 16, 170, 170),
         small,
         {230, 48}},
        {"an offset that would hide one exactly moves to the nearest spot",
         QRect(0, 0, 202, 202),
         {{16, 16, 170, 170}, {32, 32, 170, 170}},
         QRect(32, 32, 170, 170),
         small,
         {32, 24}},
        {"never inside a larger one",
         QRect(0, 0, 400, 420),
         {{16, 16, 364, 382}},
         QRect(16, 16, 364, 382),
         small,
         {48, 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widgetPlacement(c.area, c.taken, c.last, c.size), c.expected) << c.name;
    }
}

// A widget stored where no screen shows all of it comes back inside the screens' available areas
// (the screen less its panels), the shortest way into the screen it shares most with.
TEST(WidgetPlacement, aWidgetStoredOffTheScreensComesBackOnOne) {
    const QSize small(170, 170);
    const QSize medium(364, 170);
    // 1366×768 with a 32 px panel along the bottom, and a 1920×1080 screen to its right.
    const QRect laptop(0, 0, 1366, 736);
    const QRect monitor(1366, 0, 1920, 1080);
    struct Case {
        const char* name;
        std::vector<QRect> areas;
        QPoint stored;
        QSize size;
        QPoint expected;
    } cases[] = {
        {"whole on the screen: where it was", {laptop}, {100, 120}, small, {100, 120}},
        {"flush with the panel's edge: where it was", {laptop}, {1196, 566}, small, {1196, 566}},
        {"stored on a bigger screen, off to the right and below", {laptop}, {2200, 1200}, small, {1180, 550}},
        {"17 px showing under the panel", {laptop}, {1349, 751}, small, {1180, 550}},
        {"partly under a panel along the top", {QRect(0, 32, 1366, 736)}, {400, 10}, small, {400, 48}},
        {"across two screens side by side: where it was", {laptop, monitor}, {1200, 100}, medium, {1200, 100}},
        {"its screen removed", {laptop}, {2000, 300}, small, {1180, 300}},
        {"a screen on the left removed", {laptop}, {-900, 200}, small, {16, 200}},
        {"off every screen: into the nearest", {laptop, monitor}, {4000, 200}, small, {3100, 200}},
        {"mostly on the second screen, partly off it", {laptop, monitor}, {3200, 500}, small, {3100, 500}},
        {"wider than the screen: at its left edge", {QRect(0, 0, 300, 200)}, {50, 50}, medium, {0, 30}},
        {"no screens known: where it was", {}, {5000, 5000}, small, {5000, 5000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widgetPositionOnScreens(c.stored, c.size, c.areas), c.expected) << c.name;
    }
}

// Widgets brought back from a bigger screen, or gathered, never land on one another: one stays where
// it was stored only while it shows whole there and no widget placed before it covers it; every
// other one takes the free room nearest to where it alone would come back. Each clamped into the
// screen alone, two from a bigger screen's corner once landed one under the other.
TEST(WidgetPlacement, widgetsBroughtBackTakeFreeRoomAndNoneCoversAnother) {
    const QSize small(170, 170);
    const QSize medium(364, 170);
    const QSize large(364, 382);
    // 1366×768 with a 32 px panel along the bottom, and a 1920×1080 screen to its right.
    const QRect laptop(0, 0, 1366, 736);
    const QRect monitor(1366, 0, 1920, 1080);
    struct Case {
        const char* name;
        std::vector<QRect> areas;
        std::vector<QRect> stored;
        /// Where each must show; nothing: anywhere inside the screens, clear of the others.
        std::vector<std::optional<QPoint>> expected;
        /// Whether the screens have room for all of them apart.
        bool room = true;
    } cases[] = {
        {"two from the bottom-right of 2560×1440 into one corner",
         {laptop},
         {QRect({2180, 1254}, medium), QRect({2374, 1254}, small)},
         {QPoint(986, 550), QPoint(1180, 364)}},
        {"three from the bottom-right of 2560×1440",
         {laptop},
         {QRect({2180, 1042}, large), QRect({1800, 1254}, medium), QRect({2374, 1254}, small)},
         {QPoint(986, 338), std::nullopt, std::nullopt}},
        {"one on the screen and one off it to where the first is",
         {laptop},
         {QRect({1000, 300}, medium), QRect({2000, 320}, small)},
         {QPoint(1000, 300), QPoint(1180, 486)}},
        {"one off the screen to where one placed after it is: the one on the screen stays",
         {laptop},
         {QRect({2000, 320}, small), QRect({1000, 300}, medium)},
         {std::nullopt, QPoint(1000, 300)}},
        {"whole and apart, across two screens: each where it was",
         {laptop, monitor},
         {QRect({100, 100}, small), QRect({2000, 500}, large), QRect({1200, 400}, medium)},
         {QPoint(100, 100), QPoint(2000, 500), QPoint(1200, 400)}},
        {"stored over one another on the screen: the first stays",
         {laptop},
         {QRect({400, 200}, medium), QRect({420, 220}, small)},
         {QPoint(400, 200), std::nullopt}},
        {"no room left on its own screen: on the next one",
         {QRect(0, 0, 400, 230), monitor},
         {QRect({16, 16}, small), QRect({202, 16}, small), QRect({300, 100}, small)},
         {QPoint(16, 16), QPoint(202, 16), QPoint(1382, 44)}},
        {"no room anywhere: inside, overlapping, covering none whole",
         {QRect(0, 0, 400, 230)},
         {QRect({16, 16}, small), QRect({202, 16}, small), QRect({900, 900}, small)},
         {QPoint(16, 16), QPoint(202, 16), std::nullopt},
         false},
    };
    for (const auto& c : cases) {
        const auto positions = widgetPositionsOnScreens(c.stored, c.areas);
        ASSERT_EQ(positions.size(), c.stored.size()) << c.name;
        std::vector<QRect> shown;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            shown.emplace_back(positions[i], c.stored[i].size());
            if (c.expected[i]) EXPECT_EQ(positions[i], *c.expected[i]) << c.name << ": widget " << i;
            EXPECT_TRUE(std::any_of(c.areas.begin(), c.areas.end(),
                                    [&](const QRect& area) { return area.contains(shown.back()); }) ||
                        c.stored[i] == shown.back())
                << c.name << ": widget " << i << " is not on a screen";
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                if (c.room) {
                    EXPECT_FALSE(shown[i].intersects(shown[j])) << c.name << ": " << i << " and " << j << " overlap";
                } else {
                    EXPECT_FALSE(shown[i].contains(shown[j]) || shown[j].contains(shown[i]))
                        << c.name << ": " << i << " and " << j << " cover one another";
                }
            }
        }
    }
    EXPECT_EQ(widgetPositionsOnScreens({QRect({5000, 5000}, small)}, {}), std::vector<QPoint>{QPoint(5000, 5000)})
        << "no screens known: where it was";
}

// The desktop's screens change under placed widgets: each one is shown inside the screens there are,
// and goes back to its own place when its screen comes back; the tray's entry gathers every widget
// onto the primary screen, where each then stays.
TEST_F(WidgetHostTest, widgetsStayOnTheScreensAsTheyChangeAndTheTrayGathersThem) {
    TempFolder folder;
    const fs::path placements = folder.path() / "widgets.json";
    const QRect laptop(0, 0, 1366, 736);
    const QRect monitor(1366, 0, 1920, 1080);
    ASSERT_TRUE(WidgetPlacementStore(placements)
                    .save({{"home", "test", WidgetFamily::systemSmall, 100, 100, {}},
                           {"right", "test", WidgetFamily::systemMedium, 2400, 700, {}},
                           {"under-panel", "test", WidgetFamily::systemSmall, 1000, 751, {}}}));
    std::vector<QRect> screens{laptop, monitor};
    WidgetHost::Options options;
    options.placementFile = placements;
    options.showWindows = false;
    options.screens = [&screens] { return screens; };
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    const auto shownAt = [&](const char* id) { return host.window(id)->pos(); };
    EXPECT_EQ(shownAt("home"), QPoint(100, 100));
    EXPECT_EQ(shownAt("right"), QPoint(2400, 700));
    EXPECT_EQ(shownAt("under-panel"), QPoint(1000, 550)) << "stored partly under the panel";

    // The monitor is unplugged: the desktop says its screens changed.
    screens = {laptop};
    Q_EMIT QGuiApplication::primaryScreen()->availableGeometryChanged(laptop);
    ASSERT_TRUE(processEventsUntil([&] { return shownAt("right") != QPoint(2400, 700); }));
    EXPECT_TRUE(laptop.contains(QRect(shownAt("right"), QSize(364, 170))));
    EXPECT_FALSE(QRect(shownAt("right"), QSize(364, 170)).intersects(QRect(shownAt("under-panel"), QSize(170, 170))))
        << "it came back onto another widget";
    EXPECT_EQ(shownAt("home"), QPoint(100, 100));
    EXPECT_EQ(testing::storedPlacements(host)[1].x, 2400) << "its own place is kept for the monitor";

    // And plugged in again: the widget goes back to its place there.
    screens = {laptop, monitor};
    Q_EMIT QGuiApplication::primaryScreen()->availableGeometryChanged(laptop);
    ASSERT_TRUE(processEventsUntil([&] { return shownAt("right") == QPoint(2400, 700); }));

    // "Gather Widgets on the Primary Screen" in the tray's menu, wired as the host's program wires it.
    WidgetHostTray tray;
    QObject::connect(&tray, &WidgetHostTray::gatherRequested, &host, &WidgetHost::gatherOnPrimaryScreen);
    QAction* gather = nullptr;
    for (QAction* action : tray.menu().actions()) {
        if (action->text() == QStringLiteral("Gather Widgets on the Primary Screen")) gather = action;
    }
    ASSERT_NE(gather, nullptr) << "no such entry in the tray's menu";
    gather->trigger();
    std::vector<QRect> shown;
    for (const char* id : {"home", "right", "under-panel"}) {
        const QRect rect(shownAt(id), host.window(id)->image().deviceIndependentSize().toSize());
        EXPECT_TRUE(laptop.contains(rect)) << id;
        for (const QRect& other : shown) EXPECT_FALSE(rect.intersects(other)) << id << " covers another";
        shown.push_back(rect);
    }
    EXPECT_EQ(shownAt("home"), QPoint(100, 100)) << "one already there stays";
    const auto stored = testing::storedPlacements(host);
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(QPoint(stored[i].x, stored[i].y), shown[i].topLeft()) << stored[i].id << " is stored where it went";
    }

    // A widget dropped partly under the panel lands whole above it.
    screens = {laptop};
    host.moveWidget("home", QPoint(600, 700));
    EXPECT_EQ(shownAt("home"), QPoint(600, 550));
    EXPECT_EQ(testing::storedPlacements(host)[0].y, 550);
}

// On the desktop's own screen: a widget stored far off it shows inside its available area at start.
TEST_F(WidgetHostTest, aWidgetStoredOffTheDesktopsScreenShowsOnIt) {
    TempFolder folder;
    const fs::path placements = folder.path() / "widgets.json";
    ASSERT_TRUE(WidgetPlacementStore(placements).save({{"far", "test", WidgetFamily::systemMedium, 5000, 5000, {}}}));
    WidgetHost::Options options;
    options.placementFile = placements;
    options.showWindows = false;
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    ASSERT_NE(host.window("far"), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(QRect(host.window("far")->pos(), QSize(364, 170))))
        << host.window("far")->x() << "," << host.window("far")->y();
}

TEST_F(WidgetHostTest, fillingAScreenKeepsEveryWidgetOnItAndNoneCoversAnotherWhole) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    options.area = QRect(0, 0, 1366, 768);
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    // Far more than fit side by side: the screen fills, then new ones overlap.
    for (int i = 0; i < 40; ++i) {
        const auto family = i % 3 == 1 ? WidgetFamily::systemMedium : WidgetFamily::systemSmall;
        ASSERT_FALSE(host.addWidget("test", family).isEmpty()) << i;
    }
    std::vector<QRect> rects;
    for (const auto& placed : host.placedWidgets()) {
        const WidgetSize size = widgetSize(placed.family);
        rects.emplace_back(placed.x, placed.y, size.width, size.height);
        const WidgetWindow* window = host.window(QString::fromStdString(placed.id));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->pos(), rects.back().topLeft());
    }
    ASSERT_EQ(rects.size(), 40u);
    int overlapping = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(options.area.contains(rects[i])) << i << " leaves the screen";
        for (std::size_t j = 0; j < rects.size(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(rects[i].contains(rects[j])) << i << " covers " << j << " whole";
            overlapping += rects[i].intersects(rects[j]);
        }
    }
    EXPECT_GT(overlapping, 0) << "the screen never filled";
}

TEST(WidgetHostPlatform, aWaylandSessionWithXWaylandRunsTheHostAsAnXClient) {
    struct Case {
        const char* name;
        SessionEnvironment session;
        std::optional<std::string> platform;
    } cases[] = {
        {"Wayland with XWayland", {nullptr, "wayland-0", ":0", "wayland"}, "xcb"},
        {"Wayland known from the session type only", {nullptr, nullptr, ":1", "wayland"}, "xcb"},
        {"Wayland without XWayland", {nullptr, "wayland-0", nullptr, "wayland"}, std::nullopt},
        {"an X session", {nullptr, nullptr, ":0", "x11"}, std::nullopt},
        {"the user's own choice", {"wayland", "wayland-0", ":0", "wayland"}, std::nullopt},
        {"an empty choice is none", {"", "wayland-0", ":0", nullptr}, "xcb"},
    };
    for (const auto& c : cases) EXPECT_EQ(widgetHostPlatform(c.session), c.platform) << c.name;
}

// The tray shows two gauges side by side (the app's and the host's): the host's is the app's gauge
// with a badge of four tiles that reads at the tray's 22 px and at 2x.
TEST_F(WidgetHostTest, theTrayShowsTheAppsGaugeWithABadgeOfItsOwn) {
    QSvgRenderer renderer(QStringLiteral(TALLIMO_SOURCE_DIR "/resources/icons/org.pelmark.tallimo.svg"));
    ASSERT_TRUE(renderer.isValid());
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
                   std::abs(a.alpha() - b.alpha()) <=
               24;
    };
    for (const int size : {22, 44, 64}) {
        SCOPED_TRACE(size);
        QImage app(size, size, QImage::Format_ARGB32_Premultiplied);
        app.fill(Qt::transparent);
        QPainter painter(&app);
        renderer.render(&painter);
        painter.end();
        const QImage shown = widgetHostIcon().pixmap(size, size).toImage().convertToFormat(app.format());
        ASSERT_EQ(shown.size(), app.size());

        // Away from the badge, the app's gauge.
        const QRectF badge = widgetHostBadgeRect(size);
        int differing = 0, compared = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (QLineF(QPointF(x + 0.5, y + 0.5), badge.center()).length() < badge.width() / 2 + size / 11.0) {
                    continue;
                }
                ++compared;
                differing += !near(shown.pixelColor(x, y), app.pixelColor(x, y));
            }
        }
        EXPECT_GT(compared, size * size / 2);
        EXPECT_EQ(differing, 0);

        // The badge: a light face with four dark tiles, apart from each other by light gaps.
        const QPointF c = badge.center();
        const double quarter = badge.width() * 0.18;
        for (const QPointF tile : {c + QPointF(-quarter, -quarter), c + QPointF(quarter, -quarter),
                                   c + QPointF(-quarter, quarter), c + QPointF(quarter, quarter)}) {
            EXPECT_LT(shown.pixelColor(tile.toPoint()).lightness(), 80) << tile.x() << "," << tile.y();
        }
        const QPoint face = (c + QPointF(0, badge.height() * 0.35)).toPoint();
        EXPECT_GT(shown.pixelColor(face).lightness(), 200);
        EXPECT_FALSE(near(shown.pixelColor(face), app.pixelColor(face))) << "the badge is not the app's icon";
    }
}

TEST_F(WidgetHostTest, theEditorKeepsTheChosenOrderAndTheGalleryShowsPreviews) {
    const auto& descriptor = testBundle().widgets[0];
    WidgetConfigurationValues values;
    values.setEntities("connections", std::vector<WidgetEntity>{{"B", "Home (as chosen)", "Claude", "{}"}});
    WidgetEditDialog editor(descriptor, values);
    QListWidget* list = editor.entityList("connections");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return list->count() == 2; }));
    EXPECT_EQ(list->item(0)->text(), "Home") << "the query's current title";
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    list->item(1)->setCheckState(Qt::Checked);
    editor.choice("appearance")->setSelection(QStringLiteral("dark"));
    EXPECT_EQ(editor.values().entityIds("connections"), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(editor.values().entities("connections")->at(1).payload, "{\"id\":\"A\"}")
        << "the query's own description";
    EXPECT_EQ(editor.values().enumCase("appearance"), "dark");

    list->item(0)->setCheckState(Qt::Unchecked);
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(editor.values().entityIds("connections"), std::nullopt) << "nothing ticked is no choice";

    WidgetGalleryDialog gallery(testBundle());
    QLabel* small = gallery.preview("test", WidgetFamily::systemSmall);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(gallery.preview("test", WidgetFamily::systemMedium), nullptr);
    EXPECT_EQ(gallery.preview("test", WidgetFamily::systemLarge), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !small->pixmap().isNull(); }));
}

// Five connections, of which a widget configured with none shows the first four.
class FourByDefault final : public WidgetEntityQuery {
public:
    std::vector<WidgetEntity> suggestedEntities(std::stop_token) override {
        std::vector<WidgetEntity> all;
        for (const char* id : {"A", "B", "C", "D", "E"})
            all.push_back({id, std::string("Account ") + id, "Codex", "{}"});
        return all;
    }
    std::vector<WidgetEntity> entities(const std::vector<std::string>&, std::stop_token) override { return {}; }
    std::optional<WidgetEntity> defaultResult(std::stop_token stop) override { return suggestedEntities(stop)[0]; }
    std::vector<WidgetEntity> defaultEntities(std::stop_token stop) override {
        auto shown = suggestedEntities(stop);
        shown.pop_back();
        return shown;
    }
};

// A widget whose configuration names no connection shows its defaults, and Edit Widget ticks
// exactly those; Done without a change keeps following the defaults, a change is stored. Every row
// holds its check box and the box's focus ring clear of the next row and of the list's frame.
TEST_F(WidgetHostTest, theEditorTicksWhatTheWidgetShowsOnRowsApart) {
    WidgetKindDescriptor kind;
    kind.kind = "defaults";
    WidgetConfigurationParameter connections;
    connections.key = "connections";
    connections.title = "Connection";
    connections.kind = WidgetConfigurationParameter::Kind::entityList;
    connections.query = std::make_shared<FourByDefault>();
    kind.parameters = {connections};
    WidgetEditDialog editor(kind, {});
    editor.show();
    QListWidget* list = editor.entityList("connections");
    ASSERT_TRUE(processEventsUntil([&] { return list->count() == 5; }));
    std::vector<std::string> ticked;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked) ticked.push_back(list->item(row)->text().toStdString());
    EXPECT_EQ(ticked, (std::vector<std::string>{"Account A", "Account B", "Account C", "Account D"}));
    EXPECT_EQ(list->item(4)->checkState(), Qt::Unchecked);
    EXPECT_EQ(editor.values().entities("connections"), std::nullopt) << "the defaults as shown stay no choice";
    list->item(3)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(editor.values().entityIds("connections"), (std::vector<std::string>{"A", "B", "C"}));

    const int ring = 2;  // how far a focused check box draws outside its box
    const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    const auto inside = [&] { return list->viewport()->rect().adjusted(ring, ring, -ring, -ring); };
    // The list takes its height from its rows once the dialog has laid them out, a turn or more
    // after they arrive.
    EXPECT_TRUE(processEventsUntil([&] { return inside().contains(list->visualItemRect(list->item(4))); }))
        << "the list never grew to its rows";
    for (int row = 0; row < list->count(); ++row) {
        const QRect place = list->visualItemRect(list->item(row));
        EXPECT_GE(place.height(), indicator + 2 * ring) << "row " << row;
        EXPECT_TRUE(inside().contains(place)) << "row " << row << " reaches the frame";
        if (row > 0) {
            EXPECT_GE(place.top() - list->visualItemRect(list->item(row - 1)).bottom() - 1, 2 * ring)
                << "rows " << row - 1 << " and " << row << " touch";
        }
    }
}

// "Add Widget…" asked for three times opens one gallery, brought to the front each time; a size
// added from it is placed; once closed, the next ask opens a new one.
TEST_F(WidgetHostTest, addWidgetRaisesTheOpenGalleryInsteadOfOpeningAnother) {
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));
    WidgetGalleryOpener opener(host, defaultDialogEnvironment());
    const auto galleries = [] {
        int shown = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            shown += qobject_cast<WidgetGalleryDialog*>(window) && window->isVisible() ? 1 : 0;
        return shown;
    };

    WidgetGalleryDialog* first = opener.open();
    ASSERT_NE(first, nullptr);
    QWidget other;
    other.show();
    for (int ask = 0; ask < 2; ++ask) {
        // Something else comes to the front, then Add Widget is asked for again.
        other.activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return other.isActiveWindow(); }));
        EXPECT_EQ(opener.open(), first);
        EXPECT_TRUE(processEventsUntil([&] { return first->isActiveWindow(); })) << "ask " << ask;
        EXPECT_EQ(galleries(), 1);
    }

    QPointer<WidgetGalleryDialog> closed = first;
    Q_EMIT first->addRequested(QStringLiteral("test"), static_cast<int>(WidgetFamily::systemSmall));
    EXPECT_EQ(host.placedWidgets().size(), 1u);
    first->close();
    ASSERT_TRUE(processEventsUntil([&] { return closed.isNull(); })) << "closing lets it go";
    EXPECT_EQ(opener.gallery(), nullptr);
    WidgetGalleryDialog* second = opener.open();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(galleries(), 1);
}

class NothingToOffer final : public WidgetEntityQuery {
public:
    std::vector<WidgetEntity> suggestedEntities(std::stop_token) override { return {}; }
    std::vector<WidgetEntity> entities(const std::vector<std::string>&, std::stop_token) override { return {}; }
    std::optional<WidgetEntity> defaultResult(std::stop_token) override { return std::nullopt; }
};

TEST_F(WidgetHostTest, theDialogsShowEveryPreviewWholeAndSharpAndSayWhatToDoWhenEmpty) {
    WidgetGalleryDialog gallery(testBundle());
    gallery.show();
    for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
        SCOPED_TRACE(std::string(rawValue(family)));
        gallery.chooseFamily("test", family);
        QLabel* preview = gallery.preview("test", family);
        ASSERT_NE(preview, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return !preview->pixmap().isNull() && preview->isVisible(); }));
        // The size it takes on the desktop, drawn at the window's pixel density, inside the dialog.
        const WidgetSize size = widgetSize(family);
        EXPECT_EQ(preview->size(), QSize(size.width, size.height));
        EXPECT_EQ(preview->pixmap().devicePixelRatio(), gallery.devicePixelRatioF());
        EXPECT_EQ(preview->pixmap().deviceIndependentSize().toSize(), preview->size());
        const QRect shown(preview->mapTo(&gallery, QPoint(0, 0)), preview->size());
        EXPECT_TRUE(gallery.rect().contains(shown));
    }
    EXPECT_EQ(gallery.emptyNotice(), nullptr);
    EXPECT_TRUE(gallery.findChildren<QPushButton*>().size() == 1 &&
                qobject_cast<PrimaryButton*>(gallery.findChildren<QPushButton*>()[0]))
        << "one Add Widget button, the app's prominent one";

    const WidgetBundle nothing;
    WidgetGalleryDialog empty(nothing);
    ASSERT_NE(empty.emptyNotice(), nullptr);
    EXPECT_TRUE(empty.emptyNotice()->text().contains("Reinstall"));

    // An entity list with nothing to offer says how to fill it, instead of an empty box.
    for (const bool withQuery : {false, true}) {
        SCOPED_TRACE(withQuery);
        WidgetKindDescriptor kind;
        kind.kind = "empty";
        WidgetConfigurationParameter connections;
        connections.key = "connections";
        connections.title = "Connection";
        connections.kind = WidgetConfigurationParameter::Kind::entityList;
        if (withQuery) connections.query = std::make_shared<NothingToOffer>();
        kind.parameters = {connections};
        WidgetEditDialog editor(kind, {});
        editor.show();
        QLabel* notice = editor.emptyNotice("connections");
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return notice->text().contains("Connect an account"); }));
        EXPECT_TRUE(notice->isVisible());
        EXPECT_FALSE(editor.entityList("connections")->isVisible());
        for (auto* button : editor.findChildren<QPushButton*>()) EXPECT_TRUE(button->icon().isNull());
    }
}

// Shows one entry at once; its view is black when drawn for a dark look and white for a light one.
class SchemeProvider final : public WidgetTimelineProvider {
public:
    WidgetEntryPointer placeholder(const WidgetTimelineContext&) override {
        return std::make_shared<WidgetEntry>(Date{});
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                                std::stop_token) override {
        return nullptr;
    }
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues&, std::stop_token) override {
        return {};
    }
};

// One kind, small and large, drawn by a SchemeProvider; a list to choose from when edited.
WidgetBundle schemeBundle() {
    WidgetBundle bundle;
    WidgetKindDescriptor kind;
    kind.kind = "scheme";
    kind.displayName = "Scheme";
    kind.description = "Drawn in the look it is shown in.";
    kind.supportedFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemLarge};
    kind.provider = std::make_shared<SchemeProvider>();
    kind.makeView = [](const WidgetEntry&, const WidgetRenderEnvironment& environment) -> QWidget* {
        auto* view = new QWidget;
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window,
                         environment.colorScheme == WidgetRenderColorScheme::dark ? Qt::black : Qt::white);
        view->setPalette(palette);
        view->setAutoFillBackground(true);
        return view;
    };
    WidgetConfigurationParameter connections;
    connections.key = "connections";
    connections.title = "Connections";
    connections.kind = WidgetConfigurationParameter::Kind::entityList;
    kind.parameters = {connections};
    bundle.widgets = {kind};
    return bundle;
}

// The preview's stage is as tall as the chosen size: a small preview leaves no empty block under
// it where a larger size would go, and a larger one shows whole.
TEST_F(WidgetHostTest, theGalleryStageIsAsTallAsTheChosenSize) {
    const WidgetBundle bundle = schemeBundle();
    WidgetGalleryDialog gallery(bundle);
    gallery.show();
    auto* stage = gallery.findChild<QWidget*>("scheme.stage");
    ASSERT_NE(stage, nullptr);
    for (const auto family : {WidgetFamily::systemLarge, WidgetFamily::systemSmall, WidgetFamily::systemLarge}) {
        SCOPED_TRACE(std::string(rawValue(family)));
        gallery.chooseFamily("scheme", family);
        QApplication::processEvents();
        EXPECT_EQ(stage->height(), widgetSize(family).height);
        QLabel* preview = gallery.preview("scheme", family);
        EXPECT_EQ(preview->mapTo(stage, QPoint(0, 0)).y(), 0);
        EXPECT_EQ(preview->height(), stage->height());
    }
}

// Opened in the light look, the dialogs are shown on while the desktop turns dark and back: their
// texts take the new look's colours and the previews are drawn again in it, as the app's views are.
TEST_F(WidgetHostTest, theDialogsFollowAChangeOfLookWhileOpen) {
    ViewEnvironmentHost::Options options;
    options.clock = &SystemClock::shared();
    auto desktop = std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{});
    StaticDesktopAppearanceSource* desktopSource = desktop.get();
    options.desktop = std::move(desktop);
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    options.locale = "en_US";
    options.timeZone = "UTC";
    ViewEnvironmentHost views(std::move(options));

    const WidgetBundle bundle = schemeBundle();

    WidgetGalleryDialog gallery(bundle, views.environment());
    WidgetEditDialog editor(bundle.widgets[0], {}, views.environment());
    QLabel* small = gallery.preview("scheme", WidgetFamily::systemSmall);
    QLabel* large = gallery.preview("scheme", WidgetFamily::systemLarge);
    ASSERT_TRUE(small && large);
    const auto middle = [](const QLabel* preview) {
        const QImage image = preview->pixmap().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const auto texts = [](const QDialog& dialog) {
        std::vector<QLabel*> shown;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) shown.push_back(label);
        }
        return shown;
    };
    ASSERT_TRUE(processEventsUntil([&] { return !small->pixmap().isNull() && !large->pixmap().isNull(); }));
    ASSERT_GE(texts(gallery).size(), 4u) << "heading, guide, kind's title and description";
    ASSERT_GE(texts(editor).size(), 3u) << "heading, list title and guide, empty list notice";

    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "to dark" : "back to light");
        desktopSource->set(DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, true});
        const ThemeAppearance look{dark, false};
        const QColor background = Theme::color(ThemeColor::windowBackground, look);
        for (const QDialog* dialog : {static_cast<const QDialog*>(&gallery), static_cast<const QDialog*>(&editor)}) {
            for (QLabel* label : texts(*dialog)) {
                const QColor text = label->palette().color(QPalette::WindowText);
                EXPECT_GE(Theme::contrastRatio(text, background), 4.5)
                    << label->text().toStdString() << ": " << text.name().toStdString();
                EXPECT_TRUE(text == Theme::color(ThemeColor::primaryText, look) ||
                            text == Theme::color(ThemeColor::secondaryText, look))
                    << label->text().toStdString();
            }
        }
        // Both sizes, the hidden one too: it shows in the new look when chosen.
        EXPECT_EQ(middle(small), dark ? QColor(Qt::black) : QColor(Qt::white));
        EXPECT_EQ(middle(large), dark ? QColor(Qt::black) : QColor(Qt::white));
    }
}

// The desktop switches its scheme while a widget is placed, as the host runs with it (the portal's
// signal over the bus, the host's palette following it): the widget is drawn in the new look at
// once, not at its next scheduled redraw.
TEST_F(WidgetHostTest, aPlacedWidgetTurnsWithTheDesktopsSchemeAtOnce) {
    testing::SettingsPortalBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no private session bus (dbus-daemon)";
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    bus.set(appearance, "color-scheme", QVariant::fromValue(uint(2)), false);
    const QPalette before = QApplication::palette();
    {
        ViewEnvironmentHost::Options options;
        options.clock = &SystemClock::shared();
        options.desktop = std::make_unique<PortalDesktopAppearanceSource>(bus.client());
        options.paletteIsDark = false;
        options.appliesToApplication = true;
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        ViewEnvironmentHost views(std::move(options));
        int changes = 0;
        QObject::connect(&views.appearance(), &AppearanceService::changed, [&] { ++changes; });

        TempFolder folder;
        WidgetHost::Options hostOptions;
        hostOptions.placementFile = folder.path() / "widgets.json";
        hostOptions.area = QRect(0, 0, 800, 600);
        const WidgetBundle bundle = schemeBundle();
        WidgetHost host(bundle, hostOptions);
        ASSERT_TRUE(testing::startHost(host));
        const QString id = host.addWidget("scheme", WidgetFamily::systemSmall);
        WidgetWindow* window = host.window(id);
        ASSERT_NE(window, nullptr);
        // Just inside the rounded top-left corner.
        const auto corner = [&] { return window->grab().toImage().pixelColor(kWidgetCornerRadius, 2); };
        EXPECT_EQ(corner(), QColor(Qt::white));

        for (const uint scheme : {1u, 2u}) {
            const bool dark = scheme == 1;
            SCOPED_TRACE(dark ? "to dark" : "back to light");
            const int seen = changes;
            bus.set(appearance, "color-scheme", QVariant::fromValue(scheme));
            ASSERT_TRUE(processEventsUntil([&] { return changes > seen; })) << "the desktop's switch arrives";
            EXPECT_EQ(views.appearance().theme().dark, dark);
            QApplication::processEvents();
            EXPECT_EQ(corner(), dark ? QColor(Qt::black) : QColor(Qt::white));
        }
    }
    QApplication::setPalette(before);
}

// The darkest pixel of `image` where it is opaque: the test widget's texts are black on grey.
int darkestOpaquePixel(const QImage& image) {
    int darkest = 255;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, y);
            if (pixel.alpha() == 255) darkest = std::min(darkest, pixel.lightness());
        }
    }
    return darkest;
}

// Until a widget's own entry comes (its service slow, or never answering), the host shows its
// placeholder redacted, as the widget platform does: the sample's background and shapes, none of
// its texts or figures; the entry replaces it once it comes. The Add Widget gallery shows the same
// shapes until its preview comes.
TEST_F(WidgetHostTest, aWidgetShowsNoSampleFiguresUntilItsOwnEntryComes) {
    WidgetBundle bundle = testBundle();
    auto held = std::make_shared<testing::HeldWidgetProvider>(bundle.widgets[0].provider);
    bundle.widgets[0].provider = held;
    TempFolder folder;
    ASSERT_TRUE(WidgetPlacementStore(folder.path() / "widgets.json")
                    .save({{"slow", "test", WidgetFamily::systemMedium, 20, 20, {}}}));
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    WidgetHost host(bundle, options);
    ASSERT_TRUE(testing::startHost(host));
    ASSERT_TRUE(processEventsUntil([&] { return held->waiting() == 1; }));

    WidgetWindow* window = host.window("slow");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->view(), nullptr);
    EXPECT_TRUE(window->view()->findChildren<QLabel*>().isEmpty());
    const auto painted = recordPainting(*window->view());
    EXPECT_TRUE(std::none_of(painted.begin(), painted.end(), [](const PaintedItem& item) {
        return item.kind == PaintedItem::Kind::text;
    })) << "the placeholder's texts are drawn";
    const QRectF whole(QPointF(0, 0), QSizeF(window->view()->size()));
    EXPECT_EQ(std::count_if(
                  painted.begin(), painted.end(),
                  [&](const PaintedItem& item) { return item.kind == PaintedItem::Kind::fill && item.area != whole; }),
              2)
        << "a shape for each of its two lines";
    EXPECT_EQ(window->image().pixelColor(window->image().rect().center()), QColor(128, 128, 128))
        << "the placeholder's own background";
    EXPECT_GT(darkestOpaquePixel(window->image()), 80) << "a letter of the placeholder's text shows";

    // The gallery's preview of the kind: the same shapes while its preview is on its way.
    {
        WidgetGalleryDialog gallery(bundle);
        QLabel* preview = gallery.preview("test", WidgetFamily::systemSmall);
        ASSERT_NE(preview, nullptr);
        ASSERT_FALSE(preview->pixmap().isNull());
        EXPECT_GT(darkestOpaquePixel(preview->pixmap().toImage()), 80);
    }

    held->release();
    auto countText = [&] {
        auto* label = window->view() ? window->view()->findChild<QLabel*>("count") : nullptr;
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(processEventsUntil([&] { return countText().startsWith("count ") && countText() != "count 0 "; }))
        << countText().toStdString();
    EXPECT_EQ(window->image().pixelColor(window->image().rect().center()), QColor(20, 120, 220));
    EXPECT_LT(darkestOpaquePixel(window->image()), 60) << "the entry's texts show";
}

// Notes, for every window of the application, a colour of the first frame it paints (when the first
// of its widgets paints): a placed widget's from the picture it shows (just inside its rounded
// top-left corner), another window's from its palette.
class FirstFrames final : public QObject {
public:
    FirstFrames() { qApp->installEventFilter(this); }
    ~FirstFrames() override { qApp->removeEventFilter(this); }
    QColor of(const QWidget* window) const {
        const auto found = colors_.find(window);
        return found == colors_.end() ? QColor() : found->second;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* painted = qobject_cast<QWidget*>(object);
        if (event->type() != QEvent::Paint || !painted) return false;
        QWidget* window = painted->window();
        if (colors_.count(window)) return false;
        if (auto* placed = qobject_cast<WidgetWindow*>(window)) {
            colors_[window] = placed->image().pixelColor(QPoint(kWidgetCornerRadius, 2) * placed->devicePixelRatio());
        } else {
            colors_[window] = window->palette().color(QPalette::Window);
        }
        return false;
    }

private:
    std::map<const QWidget*, QColor> colors_;
};

// A dark desktop whose portal answers 50 ms late, as at a session's first start: the host's placed
// widgets and its Add Widget gallery are dark from their first frame, not light for a moment.
TEST_F(WidgetHostTest, onADarkDesktopWidgetsAndTheGalleryAreDarkFromTheFirstFrame) {
    testing::SettingsPortalBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no private session bus (dbus-daemon)";
    bus.set(QStringLiteral("org.freedesktop.appearance"), "color-scheme", QVariant::fromValue(uint(1)), false);
    bus.answerAfter(std::chrono::milliseconds(50));
    const QPalette before = QApplication::palette();
    {
        // As the host's main makes its look: the reads sent as it starts, the source before anything shows.
        PortalDesktopAppearanceSource::readAhead(bus.client());
        ViewEnvironmentHost::Options options;
        options.clock = &SystemClock::shared();
        options.desktop = std::make_unique<PortalDesktopAppearanceSource>(bus.client());
        options.paletteIsDark = false;
        options.appliesToApplication = true;
        options.runsMinuteTimer = false;
        ViewEnvironmentHost views(std::move(options));

        FirstFrames frames;
        TempFolder folder;
        ASSERT_TRUE(WidgetPlacementStore(folder.path() / "widgets.json")
                        .save({{"dark", "scheme", WidgetFamily::systemSmall, 20, 20, {}}}));
        WidgetHost::Options hostOptions;
        hostOptions.placementFile = folder.path() / "widgets.json";
        hostOptions.area = QRect(0, 0, 800, 600);
        const WidgetBundle bundle = schemeBundle();
        WidgetHost host(bundle, hostOptions);
        ASSERT_TRUE(testing::startHost(host));
        ASSERT_NE(host.window("dark"), nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return frames.of(host.window("dark")).isValid(); }));
        EXPECT_EQ(frames.of(host.window("dark")), QColor(Qt::black)) << "the widget's first frame was light";

        WidgetGalleryDialog gallery(bundle, views.environment());
        gallery.show();
        ASSERT_TRUE(processEventsUntil([&] { return frames.of(&gallery).isValid(); }));
        EXPECT_LT(frames.of(&gallery).lightness(), 128) << "the gallery's first frame was light";
    }
    QApplication::setPalette(before);
}

// An entity query and a preview provider that sit in a call no stop request reaches (a D-Bus call,
// a keyring) until the test opens them.
struct StuckCalls {
    std::atomic<int> entered = 0;
    std::latch open{1};
    void sit() {
        ++entered;
        open.wait();
    }
};

class StuckQuery final : public WidgetEntityQuery {
public:
    explicit StuckQuery(std::shared_ptr<StuckCalls> calls) : calls_(std::move(calls)) {}
    std::vector<WidgetEntity> suggestedEntities(std::stop_token) override {
        calls_->sit();
        return {{"A", "Work", "", "{}"}};
    }
    std::vector<WidgetEntity> entities(const std::vector<std::string>&, std::stop_token) override { return {}; }
    std::optional<WidgetEntity> defaultResult(std::stop_token) override { return std::nullopt; }

private:
    std::shared_ptr<StuckCalls> calls_;
};

class StuckProvider final : public WidgetTimelineProvider {
public:
    explicit StuckProvider(std::shared_ptr<StuckCalls> calls) : calls_(std::move(calls)) {}
    WidgetEntryPointer placeholder(const WidgetTimelineContext&) override { return nullptr; }
    WidgetEntryPointer snapshot(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                                std::stop_token) override {
        calls_->sit();
        return std::make_shared<WidgetEntry>(Date{});
    }
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues&, std::stop_token) override {
        return {};
    }

private:
    std::shared_ptr<StuckCalls> calls_;
};

TEST_F(WidgetHostTest, theEditorAndTheGalleryGoAtOnceWhileTheirQueryAndPreviewAreStuck) {
    auto calls = std::make_shared<StuckCalls>();
    WidgetBundle bundle;
    WidgetKindDescriptor kind;
    kind.kind = "stuck";
    kind.displayName = "Stuck";
    kind.supportedFamilies = {WidgetFamily::systemSmall};
    WidgetConfigurationParameter connections;
    connections.key = "connections";
    connections.title = "Connections";
    connections.kind = WidgetConfigurationParameter::Kind::entityList;
    connections.query = std::make_shared<StuckQuery>(calls);
    kind.parameters = {connections};
    kind.provider = std::make_shared<StuckProvider>(calls);
    bundle.widgets = {kind};
    const std::weak_ptr<WidgetEntityQuery> query = bundle.widgets[0].parameters[0].query;
    const std::weak_ptr<WidgetTimelineProvider> provider = bundle.widgets[0].provider;

    auto editor = std::make_unique<WidgetEditDialog>(bundle.widgets[0], WidgetConfigurationValues{});
    auto gallery = std::make_unique<WidgetGalleryDialog>(bundle);
    ASSERT_TRUE(processEventsUntil([&] { return calls->entered == 2; }));

    // Both calls are held until the test opens them below: a dialog that waited would never go.
    editor.reset();
    gallery.reset();

    // The extension's objects go from everywhere but the stuck calls, which still hold them.
    bundle.widgets.clear();
    kind = {};
    connections = {};
    EXPECT_FALSE(query.expired());
    EXPECT_FALSE(provider.expired());

    // Once they return, their answers find the dialogs gone and touch nothing.
    calls->open.count_down();
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    QApplication::processEvents();
    EXPECT_TRUE(query.expired());
    EXPECT_TRUE(provider.expired());
}

// The test widget's requests, made to sit where no stop request reaches (a keyring call, say).
class StuckTimeline final : public WidgetTimelineProvider {
public:
    StuckTimeline(std::shared_ptr<StuckCalls> calls, std::shared_ptr<WidgetTimelineProvider> real)
        : calls_(std::move(calls)), real_(std::move(real)) {}
    WidgetEntryPointer placeholder(const WidgetTimelineContext& context) override {
        return real_->placeholder(context);
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                                std::stop_token stop) override {
        return real_->snapshot(context, configuration, stop);
    }
    WidgetTimeline timeline(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                            std::stop_token stop) override {
        calls_->sit();
        return real_->timeline(context, configuration, stop);
    }

private:
    std::shared_ptr<StuckCalls> calls_;
    std::shared_ptr<WidgetTimelineProvider> real_;
};

// At quit the host stops its widgets' requests and waits for them only until its limit: a request
// stuck where no stop reaches makes it say so (the program then ends without destroying it), and
// once that request returns the host is done.
// The placements' disk does not answer: the writer is held in a wait no stop ends (as a frozen disk
// holds a write in the kernel). Adding, moving and removing widgets go on at once, the quit ends
// within its limit and logs the change it could not store, and the change lands once the writer
// goes on.
TEST_F(WidgetHostTest, aChangeOfTheWidgetsNeverWaitsForTheDiskAndTheQuitSaysWhatItLeftUnstored) {
    testing::TestEnvironment environment;  // keeps the log's lines
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    WidgetHost host(testBundle(), options);
    ASSERT_TRUE(testing::startHost(host));

    struct Disk {
        std::mutex mutex;
        std::condition_variable answered;
        bool held = true;
        std::atomic<bool> waiting = false;
        void answer() {
            std::lock_guard lock(mutex);
            held = false;
            answered.notify_all();
        }
    };
    auto disk = std::make_shared<Disk>();
    struct Answers {
        std::shared_ptr<Disk> disk;
        ~Answers() { disk->answer(); }  // however the test ends
    } answers{disk};
    BackgroundWriter::shared().post([disk] {
        BackgroundWriter::StoppableWait wait;
        disk->waiting = true;
        std::unique_lock lock(disk->mutex);
        disk->answered.wait(lock, [&] { return !disk->held; });
    });
    ASSERT_TRUE(testing::waitForState([&] { return disk->waiting.load(); }));

    const QString added = host.addWidget("test", WidgetFamily::systemSmall, QPoint(300, 40));
    ASSERT_FALSE(added.isEmpty());
    host.moveWidget(added, {320, 60});
    const QString gone = host.addWidget("test", WidgetFamily::systemSmall, QPoint(40, 300));
    host.removeWidget(gone);
    EXPECT_TRUE(host.placementsOwed());
    EXPECT_FALSE(fs::exists(options.placementFile)) << "written by the GUI thread";

    EXPECT_FALSE(finishWidgetHostAtQuit(host, std::chrono::milliseconds(100)));
    const auto lines = testing::TestEnvironment::logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("Quit without storing the last change of the placed widgets") != std::string::npos &&
               line.find(options.placementFile.string()) != std::string::npos;
    })) << "the quit did not say what it left unstored";

    disk->answer();
    const auto stored = testing::storedPlacements(host);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QPoint(stored[0].x, stored[0].y), QPoint(320, 60));
    EXPECT_FALSE(host.placementsOwed());
}

TEST_F(WidgetHostTest, quittingWaitsForTheWidgetsRequestsOnlyUntilItsLimit) {
    auto calls = std::make_shared<StuckCalls>();
    WidgetBundle bundle = testBundle();
    bundle.widgets[0].provider = std::make_shared<StuckTimeline>(calls, bundle.widgets[0].provider);
    TempFolder folder;
    WidgetHost::Options options;
    options.placementFile = folder.path() / "widgets.json";
    options.showWindows = false;
    WidgetHost host(bundle, options);
    ASSERT_TRUE(testing::startHost(host));
    ASSERT_FALSE(host.addWidget("test", WidgetFamily::systemSmall, QPoint(0, 0)).isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return calls->entered == 1; }));

    // Held until the test opens it: a wait without a limit would never return here.
    EXPECT_FALSE(host.finishWorkers(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    calls->open.count_down();
    EXPECT_TRUE(host.finishWorkers(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
}

}  // namespace
}  // namespace tallimo
