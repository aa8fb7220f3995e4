// The application's quit in a process of its own, with three renames made through the window queued
// behind each fault a user meets (another program's lock that is never let go, a keyring that never
// answers, a disk slow to write, a frozen disk, a full disk, a full disk that has room again by the
// quit, the database held by another program), read back afterwards from the file as the next start
// reads it. A row runs as on a desktop with a tray where the quit must not owe its result to the
// window's closing (without a tray, hiding the last window at quit asks the app's Quit as well). Nothing drains the
// writer but the quit itself: every write the disk can take within the limit is stored, and the rest is said, asked
// about by Quit and logged by SIGTERM. Each quit ends within its limit and a wait's patience, with room for a busy
// machine: one that hangs on the disk fails however it ends.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/QuitLimit.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/FrozenFolder.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LatchedKeychain.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteLockHolder.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/SingleInstance.h"
#include "ui/components/TerminationSignals.h"
#include "ui/window/AccountsView.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// What the copy that plays the app is told: its fault, how it quits, where its data lives and where
// it reports (log lines and the question Quit asked, a line each, written as they come).
constexpr const char* kRowVariable = "TALLIMO_QUIT_ROW";
constexpr const char* kPathVariable = "TALLIMO_QUIT_PATH";
constexpr const char* kHomeVariable = "TALLIMO_QUIT_HOME";
constexpr const char* kReportVariable = "TALLIMO_QUIT_REPORT";
// The copy says on descriptor 4 that its app is up with the renames about to be made, and waits on 3
// for the parent's word that the fault is in place.
constexpr int kFromParent = 3;
constexpr int kToParent = 4;

const std::vector<std::string> kRenames = {"First rename", "Second rename", "Third rename"};

// How long a quit may take: its limit, a wait's patience, and room for a busy machine running the
// sanitized build. Not a goal of speed: a quit the disk holds goes on for as long as the disk does.
constexpr auto kQuitBound = kQuitLimit + kQuitPatience + std::chrono::seconds(10);

int reportFd = -1;

void report(const std::string& line) {
    if (reportFd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(reportFd, text.data(), text.size());
}

void reportLogLine(LogLevel, const std::string& category, const std::string& line) { report(category + ": " + line); }

// The copy's own scratch folder and when its quit began: the quit may end the process without
// returning (std::quick_exit), and the folder goes and the quit's time is said either way.
std::filesystem::path copyScratch;
std::chrono::steady_clock::time_point quitBegun;

long long millisecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void quitEnded() {
    report("quit ended after " + std::to_string(millisecondsSince(quitBegun)) + " ms");
    std::error_code ignored;
    std::filesystem::remove_all(copyScratch, ignored);
}

std::string storedLibraryFile(const fs::path& home) {
    return (home / "data" / "tallimo" / "group.org.pelmark.tallimo" / "group.org.pelmark.tallimo.sqlite").string();
}

// The copy: the real shell over `home`, two connections ("Work", "Spare"), the fault, three renames
// of "Work" through the window, then the quit as main() does it.
void playTheApp(const std::string& row, const std::string& path) {
    reportFd = ::open(std::getenv(kReportVariable), O_WRONLY | O_APPEND | O_CLOEXEC);
    testing::ensureQtApplication("test_ui_app_quit");
    catchTerminationSignals();
    quitOnTerminationSignals(*qApp);
    testing::TestEnvironment env;
    copyScratch = env.root();
    std::at_quick_exit(&quitEnded);
    // Before the suites open, so that their files go through it.
    std::optional<testing::FailingDisk> disk;
    if (row == "full" || row == "room again" || row == "slow") disk.emplace();
    const fs::path home = std::getenv(kHomeVariable);
    Container::overrideRootForTesting(home);
    PreferencesSuite::resetForTesting();
    AccountConnectionRecord work, spare, other;
    for (auto* record : {&work, &spare, &other}) {
        record->id = Uuid::random();
        record->providerRaw = "claude";
        record->createdAt = Date{800000000};
    }
    work.name = "Work";
    spare.name = "Spare";
    other.name = "Spare too";
    testing::storeLibrary({work, spare, other});
    BackgroundWriter::shared().drain();  // the library a user's earlier session left, before the app

    testing::HeldFetch fetch{false, testing::fifthUsed()};
    const bool tray = std::getenv("DISPLAY") != nullptr;
    auto shell = testing::makeTestApp(env, fetch, tray);
    Logger::setSinkForTesting(&reportLogLine);
    // The socket lives beside the report, as the app's lives in the runtime folder, never on the data disk.
    SingleInstance instance(
        QString::fromStdString((fs::path(std::getenv(kReportVariable)).parent_path() / "instance").string()));
    instance.listen();
    auto& catalog = shell->model().catalog();
    testing::processEventsUntil([&] { return catalog.connections().size() == 3u; });
    if (tray && testing::processEventsUntil([&] { return shell->trayIcon() && shell->trayIcon()->isVisible(); }))
        report("tray icon shown");
    // Every fault but the held lock starts once the app is up (the lock holds its start-up).
    std::shared_ptr<testing::LatchedKeychain> keyring;
    const bool keyringRow = row.find("keyring") != std::string::npos;
    if (keyringRow) {
        keyring = std::make_shared<testing::LatchedKeychain>(env.keychain());
        useKeychainBackend(keyring);
    }
    if (row == "full" || row == "room again") disk->failWrites(SQLITE_FULL, ENOSPC);
    // Each write waits a while: slow, yet well within the quit's limit however busy the machine.
    if (row == "slow") disk->slowWrites(std::chrono::milliseconds(10));
    [[maybe_unused]] const auto ready = ::write(kToParent, "r", 1);
    testing::readByte(kFromParent);

    auto& view = shell->accountsView();
    if (keyringRow) {
        // A Disconnect whose keyring call never answers goes first (two, one behind the other).
        catalog.removeConnection(spare.id);
        if (row == "keyring, keyring") catalog.removeConnection(other.id);
    }
    for (const auto& name : kRenames) {
        view.rename(*catalog.connection(work.id));
        auto* dialog = view.renameDialog();
        dialog->findChild<QLineEdit*>("accountName")->setText(QString::fromStdString(name));
        dialog->findChild<QPushButton*>("save")->click();
        QApplication::processEvents();
    }
    report("shown: " + catalog.connection(work.id)->name.str());
    if (row == "room again") {
        // The renames were refused and are owed; then the disk has room again, and nothing but the
        // quit tries them once more.
        testing::processEventsUntil(
            [] { return BackgroundWriter::shared().queued() == 0 && PreferencesSuite::owedEverywhere(); });
        const auto owed = PreferencesSuite::owedEverywhere();
        report("owed before the quit: " + std::to_string(owed ? owed->changes : 0));
        disk->heal();
    }

    const auto quitChosen = std::chrono::steady_clock::now();
    if (path == "sigterm") {
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    } else {
        QTimer::singleShot(0, [&] { shell->commands().quit()->trigger(); });
        // Quit asks when something is left: the question is reported, and the user quits anyway.
        auto* look = new QTimer(qApp);
        QObject::connect(look, &QTimer::timeout, [&, look] {
            if (auto* question = shell->quitQuestion()) {
                report("asked: " + question->text().toStdString());
                look->stop();
                question->findChild<QAbstractButton*>("quitAnyway")->click();
            }
        });
        look->start(20);
    }
    const int status = QApplication::exec();
    report("event loop ended after " + std::to_string(millisecondsSince(quitChosen)) + " ms");
    quitBegun = std::chrono::steady_clock::now();
    const int ended = endApplication(status, instance, shell, true);
    quitEnded();
    keyring.reset();
    disk.reset();
    ::close(reportFd);
    // The process ends here, as main() would return: the test's own checks are the parent's.
    std::_Exit(ended);
}

struct Row {
    const char* name;
    // Whether the disk can take the renames within the quit's limit: then the last is stored.
    bool stored;
    // What the quit's log line says of what it leaves or gave up on (a line of its own, "WorkerThreads:
    // Quitting ..."), and what Quit asks then.
    const char* logged;
    const char* asked;
    // A second cause the log names.
    const char* alsoLogged = nullptr;
    // Whether the copy runs on a display of its own with a tray host, as on a desktop with a tray.
    bool tray = false;
};

// A display with a tray host, for one copy of the app; nothing runs when Xvfb or trayer is missing.
class TrayDesktop {
public:
    TrayDesktop() {
        if (!testing::onPath("Xvfb") || !testing::onPath("trayer")) return;
        server_ = testing::startXServer(120, 139);
        if (server_.pid <= 0) return;
        tray_ = testing::spawnProcess({"env", "DISPLAY=" + display(), "trayer", "--edge", "bottom", "--align", "right",
                                       "--widthtype", "request"});
    }
    ~TrayDesktop() {
        testing::stopProcess(tray_);
        testing::stopProcess(server_.pid);
    }
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    bool available() const { return tray_ > 0; }
    std::string display() const { return ":" + std::to_string(server_.display); }

private:
    testing::XServer server_;
    pid_t tray_ = -1;
};

// The number in a reported line "<prefix><number>...", or nothing when no line says it.
std::optional<long long> reportedNumber(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
    }
    return std::nullopt;
}

// Whether the quit logged a line of its own that says `text`.
bool quitLogged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.rfind("WorkerThreads: Quitting ", 0) == 0 && line.find(text) != std::string::npos) return true;
    }
    return false;
}

class OwedWritesQuitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication("test_ui_app_quit"); }

    // Runs the app over a home of its own with `row`'s fault, quitting by `path`; the report's lines.
    std::vector<std::string> run(const Row& row, const std::string& path, std::string& storedName) {
        testing::TestEnvironment scratch;
        std::optional<testing::FrozenFolder> frozen;
        fs::path home = scratch.root() / "home";
        if (std::string(row.name) == "frozen") {
            frozen.emplace(scratch.root());
            if (!frozen->available()) {
                skipped_ = "no file system to freeze here: " + frozen->unavailableReason();
                return {};
            }
            home = frozen->path() / "home";
        }
        std::optional<TrayDesktop> desktop;
        std::vector<std::string> onDisplay = {"QT_QPA_PLATFORM=offscreen"};
        if (row.tray) {
            desktop.emplace();
            if (!desktop->available()) {
                skipped_ = "no display with a tray here (needs Xvfb and trayer)";
                return {};
            }
            onDisplay = {"DISPLAY=" + desktop->display(), "QT_QPA_PLATFORM=xcb"};
        }
        fs::create_directories(home);
        const auto reportFile = scratch.root() / "report";
        std::ofstream(reportFile).close();
        // Another program's migration lock, held before the app starts and never let go.
        int migrationLock = -1;
        if (std::string(row.name).starts_with("lock")) {
            const auto group = home / "data" / "tallimo" / "group.org.pelmark.tallimo";
            fs::create_directories(group);
            migrationLock = ::open((group / "connection-migration.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::flock(migrationLock, LOCK_EX), 0);
        }
        int toChild[2], fromChild[2];
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(fromChild), 0);
        std::vector<std::string> told = {
            std::string(kRowVariable) + "=" + row.name, std::string(kPathVariable) + "=" + path,
            std::string(kHomeVariable) + "=" + home.string(), std::string(kReportVariable) + "=" + reportFile.string()};
        told.insert(told.end(), onDisplay.begin(), onDisplay.end());
        const pid_t app = testing::startThisProgram("OwedWritesQuitTest.*", {"DISPLAY", "QT_QPA_PLATFORM"}, told,
                                                    {toChild[0], fromChild[1]});
        ::close(toChild[0]);
        ::close(fromChild[1]);
        EXPECT_GT(app, 0);
        std::optional<testing::WriteLockHolder> held;
        if (testing::readByte(fromChild[0])) {
            if (frozen) EXPECT_TRUE(frozen->freeze());
            if (std::string(row.name) == "held") held.emplace(storedLibraryFile(home));
            [[maybe_unused]] const auto go = ::write(toChild[1], "g", 1);
        } else {
            ADD_FAILURE() << "the app never came up";
        }
        ::close(toChild[1]);
        ::close(fromChild[0]);
        const auto lines = [&] {
            std::ifstream file(reportFile);
            std::vector<std::string> read;
            for (std::string line; std::getline(file, line);) read.push_back(line);
            return read;
        };
        const auto said = [&](const std::string& text) {
            for (const auto& line : lines())
                if (line.find(text) != std::string::npos) return true;
            return false;
        };
        // The quit ends (returns, or ends the process where something is stuck) whatever the disk
        // does; the process then ends, or, a thread held by a frozen disk, once the disk answers.
        EXPECT_TRUE(testing::waitForState([&] { return said("quit ended after "); })) << "the quit did not end";
        if (frozen) frozen->thaw();
        EXPECT_TRUE(testing::waitForProcess(app).has_value());
        held.reset();
        if (migrationLock >= 0) ::close(migrationLock);
        // The next start's reading of the file.
        const auto file = PreferencesSuite::open(storedLibraryFile(home));
        const auto library = file ? AccountConnectionRecord::readLibrary(*file, kLocalLibraryKey) : std::nullopt;
        storedName.clear();
        for (const auto& record : library.value_or(std::vector<AccountConnectionRecord>{})) {
            if (!record.name.str().starts_with("Spare")) storedName = record.name.str();
        }
        return lines();
    }

    // Why the last row could not make its world, or empty.
    std::string skipped_;
};

TEST_F(OwedWritesQuitTest, EveryWriteTheDiskCanTakeWithinTheLimitLandsAndTheRestIsSaid) {
    if (const char* row = std::getenv(kRowVariable)) return playTheApp(row, std::getenv(kPathVariable));
    const Row rows[] = {
        // The quit stores every rename behind the wait it stops, so Quit asks nothing (the removal
        // the keyring holds is kept by its note whatever becomes of the deletion).
        {"lock", true, "waiting for another program's lock on", nullptr},
        {"keyring", true, "waiting for the keyring", nullptr},
        // Two waits in a row: the second is stopped as it begins, the quit's patience being spent,
        // and each is named by what held it.
        {"keyring, keyring", true, "gave up on 2 writes waiting for the keyring", nullptr},
        {"lock, keyring", true, "waiting for another program's lock on", nullptr,
         "gave up on 1 writes waiting for the keyring"},
        {"slow", true, nullptr, nullptr},
        {"frozen", false, "queued writes: the disk holding", "is not answering"},
        {"full", false, "changes the disk refused", "The disk is full."},
        {"room again", true, nullptr, nullptr, nullptr, true},
        {"held", false, "changes the disk refused: database is locked", "has not saved"},
    };
    for (const auto& row : rows) {
        for (const std::string path : {"sigterm", "quit"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + path);
            std::string stored;
            const auto lines = run(row, path, stored);
            if (!skipped_.empty()) {
                std::fprintf(stderr, "%s: skipped: %s\n", row.name, skipped_.c_str());
                skipped_.clear();
                continue;
            }
            std::string all;
            for (const auto& line : lines) all += line + "\n";
            EXPECT_NE(all.find("shown: " + kRenames.back()), std::string::npos) << all;
            if (row.tray) EXPECT_NE(all.find("tray icon shown"), std::string::npos) << all;
            if (std::string(row.name) == "room again") {
                EXPECT_GT(reportedNumber(lines, "owed before the quit: ").value_or(0), 0)
                    << "the renames were not refused before the quit\n"
                    << all;
            }
            // Each quit ends within its bound: the wait before Quit asks (or the event loop ends), and
            // the quit once the event loop has ended.
            const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kQuitBound).count();
            const auto untilLoopEnded = reportedNumber(lines, "event loop ended after ");
            const auto quitTook = reportedNumber(lines, "quit ended after ");
            EXPECT_LE(untilLoopEnded.value_or(bound + 1), bound) << "the quit was not chosen in time\n" << all;
            EXPECT_LE(quitTook.value_or(bound + 1), bound) << "the quit took longer than its bound\n" << all;
            if (row.stored) {
                EXPECT_EQ(stored, kRenames.back()) << all;
            } else {
                EXPECT_EQ(stored, "Work") << "a write the disk could not take was stored\n" << all;
            }
            if (path == "sigterm" && row.logged) EXPECT_TRUE(quitLogged(lines, row.logged)) << all;
            if (path == "sigterm" && row.alsoLogged) EXPECT_TRUE(quitLogged(lines, row.alsoLogged)) << all;
            if (path == "sigterm" && !row.logged) EXPECT_FALSE(quitLogged(lines, "")) << all;
            // What the disk can take lands within the limit: nothing is left for want of time.
            if (row.stored) EXPECT_EQ(all.find("Quitting without"), std::string::npos) << all;
            if (path == "quit" && row.asked) {
                EXPECT_NE(all.find("asked: "), std::string::npos) << "Quit did not ask\n" << all;
                EXPECT_NE(all.find(row.asked), std::string::npos) << all;
            }
            if (path == "quit" && !row.asked) EXPECT_EQ(all.find("asked: "), std::string::npos) << all;
        }
    }
}

}  // namespace
}  // namespace tallimo
