// The tray icon and its panel on a real X display with a real system tray: a virtual X server
// (Xvfb) with a tray host (trayer) in front of it. Skipped where either program is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvaneMac/app/CorvaneMacApp.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"

// Handed to posix_spawnp below, so the started programs inherit this process's environment,
// including a DISPLAY set before the call.
extern char** environ;

namespace tallimo {
namespace {

// Looks through PATH folder by folder for an executable of that name, with two usual folders when
// PATH is unset.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // In "/usr/bin:/bin" the colon is at 8, so the first folder is the 8 characters from 0 and the
    // next search starts at 9. After a trailing colon start equals the size, which substr still
    // accepts, and the empty folder is skipped.
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const auto folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Taken by value because argv needs writable character pointers. They point into these strings,
// which must not change until the call is done. The result is the child's pid, or -1 when it could
// not be started.
pid_t spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void stop(pid_t pid) {
    // Must come before kill: a pid of -1 would signal every process this user may signal, and 0
    // the test's own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waiting after the signal reaps the child, so it does not stay behind as a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Checks the condition first, then runs Qt events in slices of up to 20 ms until it holds or the
// time is up. A sleep would not do, because the awaited changes arrive as events.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// One virtual display with a tray for the whole program: Qt connects to its display only once.
class TrayDisplay : public ::testing::Environment {
public:
    // The order matters: the X server's socket must exist, then the variables are set, then the
    // tray host starts as its client. Each early return leaves available_ false, which makes the
    // test skip.
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("trayer")) return;
        for (int display = 87; display < 120; ++display) {
            // An existing socket file means that display number is taken, so the next one is
            // tried.
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) continue;
            const std::string name = ":" + std::to_string(display);
            xvfb_ = spawn({"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            if (xvfb_ <= 0) return;
            // Xvfb needs a moment to open its socket; the file is polled every 50 ms for up to 10
            // seconds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) return;
            ::setenv("DISPLAY", name.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            tray_ = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"});
            // This says that the tray host was started, not that it is ready, so the test waits
            // for the system tray itself.
            available_ = tray_ > 0;
            return;
        }
    }
    void TearDown() override {
        // The tray host goes first, as it is a client of the X server. Both calls do nothing for a
        // pid still at -1.
        stop(tray_);
        stop(xvfb_);
    }
    static bool available() { return available_; }

private:
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    static inline bool available_ = false;
};

// Registered during static initialization, before the tests run, so the display is ready when the
// test creates the Qt application. GoogleTest takes ownership of the object and deletes it.
const auto* const trayDisplay = ::testing::AddGlobalTestEnvironment(new TrayDisplay);

TEST(TrayIconTest, TheTrayIconOpensItsPanelAndClosingTheWindowKeepsTheAppRunning) {
    if (!TrayDisplay::available()) GTEST_SKIP() << "no Xvfb or trayer";
    testing::ensureQtApplication("test_corvaneMac_app_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "the tray host did not come up";

    // Declared before the shell, so it is destroyed after it: the services function keeps a
    // reference to it.
    testing::TestEnvironment environment;
    CorvaneMacApp::Options options;
    // Every fetch answers with an empty snapshot, so the test needs no account and no network.
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) { return ConnectionUsageSnapshot{}; };
    options.services = [&environment](MainQueue& queue) { return environment.services(queue); };
    CorvaneMacApp shell(std::move(options));
    ASSERT_NE(shell.trayIcon(), nullptr);
    EXPECT_TRUE(shell.trayIcon()->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the tray keeps the app running";
    EXPECT_EQ(shell.trayIcon()->toolTip(), "Tallimo");
    // Our own mark, not a generic one.
    EXPECT_EQ(shell.trayIcon()->icon().pixmap(QSize(22, 22)).toImage(),
              CorvaneMacApp::applicationIcon().pixmap(QSize(22, 22)).toImage());
    EXPECT_FALSE(shell.trayIcon()->icon().isNull());
    ASSERT_NE(shell.trayIcon()->contextMenu(), nullptr);
    EXPECT_TRUE(shell.trayIcon()->contextMenu()->actions().contains(shell.commands().refreshAll()));

    // Docked: the tray host gives the icon a place on the screen.
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->geometry().isValid(); }));
    const QRect icon = shell.trayIcon()->geometry();

    // Emits the signal a left click causes, so no mouse event has to travel through the tray host.
    Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
    auto& panel = shell.panel();
    ASSERT_TRUE(processEventsUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(panel.objectName(), "MacMenuBarView");
    // Next to the icon (below it, or above it when there is no room) and on the screen.
    const QRect placed = panel.frameGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(placed.top() >= icon.bottom() || placed.bottom() <= icon.top())
        << "icon " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height() << "; panel "
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
    // Only a rough bound on the horizontal distance: on the 1280 pixel wide screen the left edges
    // may be up to 640 pixels apart.
    EXPECT_LE(std::abs(placed.left() - icon.left()), screen.width() / 2);
    Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(panel.isVisible()) << "a second click closes it";

    shell.window().close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.window().isVisible());
    EXPECT_TRUE(shell.trayIcon()->isVisible());
}

}  // namespace
}  // namespace tallimo
