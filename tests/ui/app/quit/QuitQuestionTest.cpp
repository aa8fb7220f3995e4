// The Quit question in a process of its own over a full data disk, after the user's acts through the
// window (renames, a removal) with sync off or on, or none at all, and after another computer's edits
// arrived meanwhile: the question counts the user's changes, never the stores and retries behind
// them, and is not asked when the user changed nothing. Quit shows at once that it is saving; kept
// running with no window shown and no tray, the window comes back.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/UserChanges.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "ui/window/AccountsView.h"

namespace tallimo {
namespace {
// Its own names: the folder's test files are compiled together.
namespace question {

namespace fs = std::filesystem;

constexpr const char* kRowVariable = "TALLIMO_QUESTION_ROW";
constexpr const char* kHomeVariable = "TALLIMO_QUESTION_HOME";
constexpr const char* kReportVariable = "TALLIMO_QUESTION_REPORT";

int reportFd = -1;

void report(const std::string& line) {
    if (reportFd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(reportFd, text.data(), text.size());
}

struct Row {
    const char* name;
    bool sync;
    int renames;
    bool removal;
    // Fetches that each bring another computer's edits of every connection, on the full disk.
    int incomingFetches;
    // What Quit asks (nothing: it quits without asking).
    const char* asked;
};

const Row kRows[] = {
    {"one rename, sync off", false, 1, false, 0,
     "Tallimo has not saved 1 change yet. The disk is full. If you quit now, it is lost."},
    {"one rename, sync on", true, 1, false, 0,
     "Tallimo has not saved 1 change yet. The disk is full. If you quit now, it is lost."},
    {"twelve renames", false, 12, false, 0,
     "Tallimo has not saved 12 changes yet. The disk is full. If you quit now, they are lost."},
    {"a removal", false, 0, true, 0,
     "Tallimo has not saved 1 change yet. The disk is full. If you quit now, it is lost."},
    {"no change, the app's own writes refused", false, 0, false, 0, nullptr},
    {"one rename, then incoming edits", true, 1, false, 20,
     "Tallimo has not saved 1 change yet. The disk is full. If you quit now, it is lost."},
};

const Row& rowNamed(const std::string& name) {
    for (const auto& row : kRows) {
        if (name == row.name) return row;
    }
    std::abort();
}

// Another computer's version `revision` of `record` in the sync folder, as its sync leaves it.
void writeOtherComputersVersion(const fs::path& folder, const AccountConnectionRecord& record, std::int64_t revision) {
    const std::string writer = "DDDDDDDD-0000-4000-8000-000000000001";
    const auto place = folder / CloudConnectionSyncController::kZoneName / writer;
    fs::create_directories(place);
    const std::string name = record.id.uuidString() + ".json";
    const auto partial = place / ("." + name + ".tmp");
    std::ofstream(partial, std::ios::binary) << SyncedConnection{record, revision, writer, false}.encoded();
    fs::rename(partial, place / name);
}

// The copy: the real shell over its own home with two connections ("Work", "Spare"), stored locally
// or, with sync, by another computer in the sync folder; everything of the start stored before the
// disk fills; then the row's acts through the window, and Quit.
void playTheApp(const Row& row) {
    reportFd = ::open(std::getenv(kReportVariable), O_WRONLY | O_APPEND | O_CLOEXEC);
    testing::ensureQtApplication("test_ui_app_quit");
    testing::TestEnvironment env;
    testing::FailingDisk disk;  // before the suites open, so that their files go through it
    const fs::path home = std::getenv(kHomeVariable);
    Container::overrideRootForTesting(home);
    PreferencesSuite::resetForTesting();
    const fs::path folder = home / "sync";
    std::vector<AccountConnectionRecord> records(2);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].id = Uuid::random();
        records[i].providerRaw = "claude";
        records[i].name = i == 0 ? "Work" : "Spare";
        records[i].createdAt = Date{800000000.0 + static_cast<double>(i)};
        records[i].accountIdentity = "user-" + std::to_string(i) + "@example.com";
    }
    if (row.sync) {
        for (const auto& record : records) writeOtherComputersVersion(folder, record, 1);
        const auto shared = PreferencesSuite::shared();
        shared->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        shared->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
    } else {
        testing::storeLibrary(records);
    }
    BackgroundWriter::shared().drain();

    testing::HeldFetch fetch{true, testing::fifthUsed()};
    auto shell = testing::makeTestApp(env, fetch);
    auto& catalog = shell->model().catalog();
    auto& sync = static_cast<CloudConnectionSyncController&>(catalog.cloudSync());
    const auto up = testing::processEventsUntil([&] {
        return catalog.connections().size() == 2u && (!row.sync || (sync.enabled() && !sync.isBusy())) &&
               BackgroundWriter::shared().queued() == 0 && UserChanges::unsaved() == 0;
    });
    report(std::string("up: ") + (up ? "yes" : "no"));

    disk.failWrites(SQLITE_FULL, ENOSPC);
    auto& view = shell->accountsView();
    const auto work = catalog.connections().front().id;
    for (int i = 1; i <= row.renames; ++i) {
        view.rename(*catalog.connection(work));
        auto* dialog = view.renameDialog();
        dialog->findChild<QLineEdit*>("accountName")->setText(QString::fromStdString("Rename " + std::to_string(i)));
        dialog->findChild<QPushButton*>("save")->click();
        QApplication::processEvents();
    }
    if (row.removal) catalog.removeConnection(catalog.connections().back().id);
    // The app's own writes the disk refuses: a refresh's exports.
    fetch.release();
    catalog.refreshAll(false);
    testing::processEventsUntil([&] { return catalog.refreshingIDs().empty(); });
    for (int fetchNumber = 1; fetchNumber <= row.incomingFetches; ++fetchNumber) {
        for (auto record : records) {
            record.name = "Edited elsewhere " + std::to_string(fetchNumber);
            writeOtherComputersVersion(folder, record, 1 + fetchNumber);
        }
        bool fetched = false;
        sync.syncNow([&] { fetched = true; });
        testing::processEventsUntil([&] { return fetched; });
    }
    // And the app's own bookkeeping, which the disk refuses and owes too.
    shell->storeWindowGeometry();
    testing::processEventsUntil([&] { return BackgroundWriter::shared().queued() == 0; });
    report("owed: " + std::string(PreferencesSuite::owedEverywhere() ? "yes" : "no"));

    // No tray: the window is the way to the app. It is closed; Quit from the menu (the panel's,
    // say) asks; kept running, the window comes back; Quit again, and the user quits anyway.
    shell->window().hide();
    shell->commands().quit()->trigger();
    QApplication::processEvents();  // the command's turn
    report(std::string("saving shown at once: ") + (shell->quitSaving() ? "yes" : "no"));
    int asked = 0;
    auto* look = new QTimer(qApp);
    QObject::connect(look, &QTimer::timeout, [&, look] {
        auto* question = shell->quitQuestion();
        if (!question || !question->isVisible()) return;
        ++asked;
        report("asked: " + question->text().toStdString());
        if (asked == 1) {
            question->findChild<QAbstractButton*>("keepRunning")->click();
            report(std::string("window shown when kept running: ") + (shell->window().isVisible() ? "yes" : "no"));
            QTimer::singleShot(0, [&] { shell->commands().quit()->trigger(); });
        } else {
            look->stop();
            question->findChild<QAbstractButton*>("quitAnyway")->click();
        }
    });
    look->start(20);
    QApplication::exec();
    report("quit");
    ::close(reportFd);
    // What the quit then stores is the quit table's; this copy ends here.
    std::_Exit(0);
}

TEST(QuitQuestionTest, TheQuestionCountsTheUsersChangesAndIsNotAskedWithoutAny) {
    if (const char* row = std::getenv(kRowVariable)) return playTheApp(rowNamed(row));
    testing::ensureQtApplication("test_ui_app_quit");
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        testing::TestEnvironment scratch;
        const auto home = scratch.root() / "home";
        fs::create_directories(home);
        const auto reportFile = scratch.root() / "report";
        std::ofstream(reportFile).close();
        const pid_t app = testing::startThisProgram(
            "QuitQuestionTest.*", {},
            {std::string(kRowVariable) + "=" + row.name, std::string(kHomeVariable) + "=" + home.string(),
             std::string(kReportVariable) + "=" + reportFile.string()});
        ASSERT_GT(app, 0);
        const auto status = testing::waitForProcess(app, testing::kProgramHangGuard);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        std::vector<std::string> lines;
        std::ifstream file(reportFile);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        const auto said = [&](const std::string& text) {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };
        EXPECT_TRUE(said("up: yes")) << all;
        EXPECT_TRUE(said("owed: yes")) << "the disk refused nothing\n" << all;
        EXPECT_TRUE(said("quit")) << all;
        if (row.asked) {
            EXPECT_TRUE(said("saving shown at once: yes")) << all;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("asked: ") + row.asked), 2) << all;
            EXPECT_TRUE(said("window shown when kept running: yes")) << all;
        } else {
            EXPECT_TRUE(said("saving shown at once: no")) << all;
            EXPECT_EQ(all.find("asked: "), std::string::npos) << all;
        }
    }
}

}  // namespace question
}  // namespace
}  // namespace tallimo
