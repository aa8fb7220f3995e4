// A start made while the previous instance still stores what the user did: two copies of the app,
// each started as main() starts it (runApplication), over one home. The first renames "Work"
// through its window while another program holds the database's write lock, and quits; the second is
// started once the first's event loop has ended, and the lock is let go once it has decided how to
// run. The second must wait for the first to be gone, take up what it stored, and rename "Spare";
// the next start then finds both changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteLockHolder.h"
#include "ui/app/ApplicationRun.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/StartupWarmup.h"
#include "ui/components/TerminationSignals.h"
#include "ui/window/AccountsView.h"

namespace tallimo {
// Its own namespace: the programs compile in batches, and the quit tables name their helpers alike.
namespace beside_quit {

namespace fs = std::filesystem;

constexpr const char* kRoleVariable = "TALLIMO_BESIDE_ROLE";
constexpr const char* kHomeVariable = "TALLIMO_BESIDE_HOME";
constexpr const char* kReportVariable = "TALLIMO_BESIDE_REPORT";
// Each copy says on descriptor 4 that it is ready, and waits on 3 for the parent's word.
constexpr int kFromParent = 3;
constexpr int kToParent = 4;

const std::vector<std::string> kFirstRenames = {"First rename", "Second rename", "Third rename"};
constexpr const char* kSecondRename = "Spare renamed";

int reportFd = -1;

void report(const std::string& line) {
    if (reportFd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(reportFd, text.data(), text.size());
}

void reportLogLine(LogLevel, const std::string& category, const std::string& line) { report(category + ": " + line); }

std::string roleName(SingleInstance::Role role) {
    switch (role) {
        case SingleInstance::Role::primary:
            return "primary";
        case SingleInstance::Role::forwarded:
            return "forwarded";
        case SingleInstance::Role::unanswered:
            return "unanswered";
        case SingleInstance::Role::alone:
            return "alone";
        case SingleInstance::Role::waiting:
            return "waiting";
    }
    return "?";
}

void renameThroughTheWindow(CorvaneApp& shell, const Uuid& id, const std::string& name) {
    auto& view = shell.accountsView();
    view.rename(*shell.model().catalog().connection(id));
    auto* dialog = view.renameDialog();
    dialog->findChild<QLineEdit*>("accountName")->setText(QString::fromStdString(name));
    dialog->findChild<QPushButton*>("save")->click();
    QApplication::processEvents();
}

std::optional<Uuid> idNamed(CorvaneApp& shell, const std::string& name) {
    for (const auto& record : shell.model().catalog().connections()) {
        if (record.name.str() == name) return record.id;
    }
    return std::nullopt;
}

// A copy of the app: "first" renames Work three times once the parent holds the lock, "second"
// starts only at the parent's word and renames Spare. Both quit by SIGTERM, as a session's end does.
void playAStart(const std::string& role) {
    reportFd = ::open(std::getenv(kReportVariable), O_WRONLY | O_APPEND | O_CLOEXEC);
    testing::ensureQtApplication("test_ui_app_quit");
    catchTerminationSignals();
    quitOnTerminationSignals(*qApp);
    testing::TestEnvironment env;
    const fs::path home = std::getenv(kHomeVariable);
    Container::overrideRootForTesting(home);
    PreferencesSuite::resetForTesting();
    Logger::setSinkForTesting(&reportLogLine);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [role] { report(role + ": event loop ended"); });
    testing::HeldFetch fetch{false, testing::fifthUsed()};
    // The socket and the claim live beside the report, as the app's live in the runtime folder.
    const auto serverName =
        QString::fromStdString((fs::path(std::getenv(kReportVariable)).parent_path() / "instance").string());
    if (role == "second") {
        [[maybe_unused]] const auto ready = ::write(kToParent, "r", 1);
        testing::readByte(kFromParent);
    }
    // As main() starts: a running instance takes the request, or this start owns the data, or waits.
    SingleInstance instance(serverName);
    const auto handedOver = SingleInstance::handOver(serverName, "activate");
    std::optional<PreferencesLoad> preferences;
    if (!handedOver && instance.claim()) preferences.emplace();
    ApplicationRun run;
    run.message = "activate";
    run.role = handedOver ? *handedOver : instance.start(run.message);
    report(role + ": role " + roleName(run.role));
    run.makeShell = [&] { return testing::makeTestApp(env, fetch); };
    run.built = [&](CorvaneApp& shell) {
        auto& catalog = shell.model().catalog();
        testing::processEventsUntil([&] { return catalog.connections().size() == 2u; });
        std::string names;
        for (const auto& record : catalog.connections()) names += record.name.str() + ";";
        report(role + ": loaded " + names);
        if (role == "first") {
            [[maybe_unused]] const auto ready = ::write(kToParent, "r", 1);
            testing::readByte(kFromParent);  // the lock is held now
            const auto work = idNamed(shell, "Work");
            for (const auto& name : kFirstRenames) {
                if (work) renameThroughTheWindow(shell, *work, name);
            }
        } else if (const auto spare = idNamed(shell, "Spare")) {
            renameThroughTheWindow(shell, *spare, kSecondRename);
        }
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    };
    const int status = runApplication(run, instance, preferences);
    report(role + ": ended");
    ::close(reportFd);
    std::_Exit(status);
}

std::string storedLibraryFile(const fs::path& home) {
    return (home / "data" / "tallimo" / "group.org.pelmark.tallimo" / "group.org.pelmark.tallimo.sqlite").string();
}

class StartBesideQuitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication("test_ui_app_quit"); }
};

TEST_F(StartBesideQuitTest, AStartWhileAQuitStillStoresWaitsForItAndKeepsWhatItStored) {
    if (const char* role = std::getenv(kRoleVariable)) return playAStart(role);
    testing::TestEnvironment scratch;
    const fs::path home = scratch.root() / "home";
    fs::create_directories(home);
    const auto reportFile = scratch.root() / "report";
    std::ofstream(reportFile).close();
    // The library a user's earlier session left.
    Container::overrideRootForTesting(home);
    PreferencesSuite::resetForTesting();
    AccountConnectionRecord work, spare;
    for (auto* record : {&work, &spare}) {
        record->id = Uuid::random();
        record->providerRaw = "claude";
        record->createdAt = Date{800000000};
    }
    work.name = "Work";
    spare.name = "Spare";
    testing::storeLibrary({work, spare});
    BackgroundWriter::shared().drain();
    PreferencesSuite::resetForTesting();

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
    const auto all = [&] {
        std::string text;
        for (const auto& line : lines()) text += line + "\n";
        return text;
    };
    struct Copy {
        pid_t pid = -1;
        int toChild = -1;
        int fromChild = -1;
    };
    const auto start = [&](const std::string& role) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(fromChild), 0);
        Copy copy;
        copy.pid = testing::startThisProgram(
            "StartBesideQuitTest.*", {},
            {std::string(kRoleVariable) + "=" + role, std::string(kHomeVariable) + "=" + home.string(),
             std::string(kReportVariable) + "=" + reportFile.string()},
            {toChild[0], fromChild[1]});
        ::close(toChild[0]);
        ::close(fromChild[1]);
        copy.toChild = toChild[1];
        copy.fromChild = fromChild[0];
        EXPECT_GT(copy.pid, 0);
        return copy;
    };

    const auto first = start("first");
    // Started now, so that it is ready to start the moment the first has begun to quit.
    const auto second = start("second");
    ASSERT_TRUE(testing::readByte(first.fromChild)) << "the first copy never came up\n" << all();
    ASSERT_TRUE(testing::readByte(second.fromChild)) << "the second copy never came up\n" << all();
    std::optional<testing::WriteLockHolder> held(storedLibraryFile(home));
    ASSERT_TRUE(held->locked());
    [[maybe_unused]] const auto go = ::write(first.toChild, "g", 1);
    // Its renames wait behind the lock when its quit begins; then the second start is made.
    ASSERT_TRUE(testing::waitForState([&] { return said("first: event loop ended") || said("first: ended"); }))
        << all();
    [[maybe_unused]] const auto goSecond = ::write(second.toChild, "g", 1);
    ASSERT_TRUE(testing::waitForState([&] { return said("second: role"); })) << all();
    // The other program lets go while the first still stores: its renames land within its quit.
    held.reset();
    const auto firstStatus = testing::waitForProcess(first.pid);
    const auto secondStatus = testing::waitForProcess(second.pid);
    for (const auto& copy : {first, second}) {
        ::close(copy.toChild);
        ::close(copy.fromChild);
    }
    ASSERT_TRUE(firstStatus && secondStatus) << all();
    const auto text = all();
    EXPECT_NE(text.find("second: role waiting"), std::string::npos) << "the second start ran beside the quit\n" << text;
    EXPECT_NE(text.find("second: loaded " + kFirstRenames.back() + ";Spare;"), std::string::npos)
        << "the second start did not take up what the first stored\n"
        << text;

    // The next start's reading of the file: every change of both.
    const auto file = PreferencesSuite::open(storedLibraryFile(home));
    ASSERT_TRUE(file);
    const auto library = AccountConnectionRecord::readLibrary(*file, kLocalLibraryKey);
    ASSERT_TRUE(library);
    std::vector<std::string> names;
    for (const auto& record : *library) names.push_back(record.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{kFirstRenames.back(), kSecondRename})) << text;
}

}  // namespace beside_quit
}  // namespace tallimo
