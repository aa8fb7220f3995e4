// Another program holds the migration's lock from before the start and does not let go: the app
// waits for it aside, so the renames made through the window land while it runs; the window's notice
// names the program and the lock while the wait lasts; and once the lock goes the held migration is
// stored too. Nothing is dropped and nothing waits for a quit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/platform/Preferences.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "ui/app/DataFolderNotice.h"
#include "ui/window/AccountsView.h"

extern char** environ;

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// The lock's holder: `flock` holding `file` while it runs a sleep (which does not inherit the lock),
// killed when this goes.
class OtherProgramsLock {
public:
    explicit OtherProgramsLock(const fs::path& file) {
        std::vector<std::string> words = {"flock", "--close", file.string(), "sleep", "600"};
        std::vector<char*> arguments;
        for (auto& word : words) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        // A group of its own, so that its sleep goes with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, "flock", nullptr, &attributes, arguments.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~OtherProgramsLock() { letGo(); }
    OtherProgramsLock(const OtherProgramsLock&) = delete;
    OtherProgramsLock& operator=(const OtherProgramsLock&) = delete;
    bool started() const { return pid_ > 0; }
    void letGo() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(HeldMigrationLockTest, RenamesLandBesideALockHeldFromBeforeTheStartAndTheHeldMigrationLandsOnceItGoes) {
    testing::ensureQtApplication("test_ui_app_quit");
    testing::TestEnvironment env;
    PreferencesSuite::resetForTesting();
    testing::saveOneConnection();
    BackgroundWriter::shared().drain();
    const auto group = Container::appGroupFolder();
    ASSERT_TRUE(group.has_value());
    const auto lockFile = *group / AccountConnectionRecord::kLegacyMigrationLockFileName;
    OtherProgramsLock other(lockFile);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(testing::waitForState([&] { return FileLock::holderName(lockFile).has_value(); }))
        << "hang guard: the other program never took the lock";

    testing::HeldFetch fetch{true};
    auto shell = testing::makeTestApp(env, fetch);
    auto& catalog = shell->model().catalog();
    ASSERT_TRUE(testing::processEventsUntil([&] { return catalog.connections().size() == 1u; }));
    auto& view = shell->accountsView();
    const auto id = catalog.connections().front().id;
    const std::vector<std::string> names = {"First", "Second", "Third"};
    for (const auto& name : names) {
        view.rename(*catalog.connection(id));
        auto* dialog = view.renameDialog();
        dialog->findChild<QLineEdit*>("accountName")->setText(QString::fromStdString(name));
        dialog->findChild<QPushButton*>("save")->click();
        QApplication::processEvents();
    }

    // What the next start would read: a connection of its own to the file.
    const auto storedFile = (*group / "group.org.pelmark.tallimo.sqlite").string();
    const auto stored = [&](const std::function<bool(PreferencesSuite&)>& holds) {
        const auto file = PreferencesSuite::open(storedFile);
        return file && holds(*file);
    };
    const auto storedName = [&](PreferencesSuite& file) {
        const auto library = AccountConnectionRecord::readLibrary(file, kLocalLibraryKey);
        return library && library->size() == 1 && library->front().name.str() == names.back();
    };
    // The wait is named once it has lasted as long as a refused store waits for its retry.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !shell->dataFolderNotice().text().isEmpty(); }));
    ASSERT_TRUE(testing::processEventsUntil([&] { return stored(storedName); }))
        << "the renames never landed while the lock was held";
    const auto said = shell->dataFolderNotice().text().toStdString();
    EXPECT_NE(said.find("Another program (flock) is holding"), std::string::npos) << said;
    EXPECT_NE(said.find(lockFile.string()), std::string::npos) << said;
    const auto migrated = [](PreferencesSuite& file) {
        return file.boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false);
    };
    EXPECT_FALSE(stored(migrated)) << "the migration ran without its lock";

    other.letGo();
    EXPECT_TRUE(testing::processEventsUntil([&] { return stored(migrated); }))
        << "the held migration was not stored once the lock went";
    EXPECT_TRUE(testing::processEventsUntil([&] { return shell->dataFolderNotice().text().isEmpty(); }));
    EXPECT_TRUE(stored(storedName));
    shell.reset();
    BackgroundWriter::shared().drain();
}

}  // namespace
}  // namespace tallimo
