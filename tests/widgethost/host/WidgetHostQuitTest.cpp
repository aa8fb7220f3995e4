// The real widget host's quit: a logout's SIGTERM reaches it as the tray's Quit does, and ends it
// whatever the disk its files are on does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcesses.h"
#include "tests/support/FrozenFolder.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"
#include "widgethost/host/WidgetPlacementStore.h"

extern char** environ;

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// One start of tallimo-widgets in a home of its own: its configuration and data folders where the
// test puts them, what it says kept in a file.
class HostProcess {
public:
    HostProcess(const fs::path& home, const fs::path& config, const fs::path& data) : home_(home) {
        for (const char* folder : {"cache", "state", "run"}) fs::create_directories(home / folder);
        fs::permissions(home / "run", fs::perms::owner_all);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto name = text.substr(0, text.find('='));
            if (name == "HOME" || name.starts_with("XDG_") || name == "QT_QPA_PLATFORM") continue;
            environment.push_back(text);
        }
        environment.push_back("HOME=" + home.string());
        for (const auto& [name, folder] :
             std::vector<std::pair<std::string, fs::path>>{{"XDG_DATA_HOME", data},
                                                           {"XDG_CONFIG_HOME", config},
                                                           {"XDG_CACHE_HOME", home / "cache"},
                                                           {"XDG_STATE_HOME", home / "state"},
                                                           {"XDG_RUNTIME_DIR", home / "run"}}) {
            environment.push_back(name + "=" + folder.string());
        }
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = std::string(TALLIMO_BINARY_DIR) + "/tallimo-widgets";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProcess() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// Once it holds its one-per-session lock its handlers are long in place; false when it ended
    /// first.
    bool waitUntilSetUp() const {
        const bool settled = testing::waitForState([&] {
            int status = 0;
            return fs::exists(home_ / "run" / "tallimo-widgets.lock") || ::waitpid(pid_, &status, WNOHANG) != 0;
        });
        return settled && fs::exists(home_ / "run" / "tallimo-widgets.lock");
    }
    /// Sends SIGTERM and waits for the end under the hang guard: a host that ignores it fails there,
    /// not at ctest's time-out. One still there is killed when this goes (after the disk that may
    /// hold it has been thawed: until then it could not end).
    std::optional<int> terminate() {
        if (::kill(pid_, SIGTERM) != 0) return std::nullopt;
        return waitForEnd();
    }
    /// Waits under the hang guard until the host's own quit is done: its main thread has left (the
    /// process may linger while the kernel holds another of its threads on a disk that does not
    /// answer; none can end before). False when it never gets there.
    bool waitUntilQuit() const {
        const std::string stat = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat";
        return testing::waitForState([&] {
            std::ifstream in(stat);
            std::string line;
            if (!std::getline(in, line)) return true;
            const auto state = line.find(") ");
            return state != std::string::npos && state + 2 < line.size() &&
                   (line[state + 2] == 'Z' || line[state + 2] == 'X');
        });
    }
    /// Waits (under the hang guard) for the process to end; its status, or nothing when it did not.
    std::optional<int> waitForEnd() {
        int status = 0;
        if (!testing::waitForState([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
        pid_ = -1;
        return status;
    }
    std::string said() const { return testing::commandOutput("cat " + log().string()); }

private:
    fs::path log() const { return home_ / "host.log"; }

    fs::path home_;
    pid_t pid_ = -1;
};

bool endedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A logout's SIGTERM reaches the host's quit path, as the tray's Quit does: the host ends by
// itself with status 0 instead of being killed by the signal.
TEST(WidgetHostQuitTest, ATerminationSignalEndsTheHostThroughItsQuit) {
    testing::TestEnvironment environment;
    const fs::path home = environment.root();
    HostProcess host(home, home / "config", home / "data");
    ASSERT_GT(host.pid(), 0);
    ASSERT_TRUE(host.waitUntilSetUp()) << "the host ended before it was asked to:\n" << host.said();

    const auto status = host.terminate();
    ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_TRUE(endedCleanly(status)) << host.said();
}

// Started with its configuration and data on a disk that does not answer (a share gone, a disk that
// hangs), the host never waits on it on its GUI thread: SIGTERM runs its quit to the end while the
// disk still holds what its workers asked of it, and the process is gone as soon as the disk answers.
// Its folders there already (a widget stored), or not yet (a first start).
TEST(WidgetHostQuitTest, AHostStartedOnADiskThatDoesNotAnswerEndsOnSigterm) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "a widget stored" : "a first start");
        testing::TestEnvironment environment;
        testing::FrozenFolder disk(environment.root());
        if (!disk.available()) GTEST_SKIP() << "no loop-mounted file system to freeze (needs root and fsfreeze)";
        const fs::path config = disk.path() / "config";
        const fs::path data = disk.path() / "data";
        fs::create_directories(config);
        fs::create_directories(data);
        if (stored) {
            ASSERT_TRUE(WidgetPlacementStore(config / "tallimo" / "widgets.json")
                            .save({{"stored", "weeklyUsage", WidgetFamily::systemSmall, 40, 40, {}}}));
        }
        ASSERT_TRUE(disk.freeze());

        HostProcess host(environment.root() / "home", config, data);
        // Thawed before a host that is still there is killed: one the disk holds cannot end before.
        struct Thaw {
            testing::FrozenFolder& disk;
            ~Thaw() { disk.thaw(); }
        } thaw{disk};
        ASSERT_GT(host.pid(), 0);
        ASSERT_TRUE(host.waitUntilSetUp()) << "the host ended before it was asked to:\n" << host.said();
        ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
        ASSERT_TRUE(host.waitUntilQuit()) << "the host's quit waited for the disk:\n" << host.said();
        ASSERT_TRUE(disk.thaw());
        const auto status = host.waitForEnd();
        ASSERT_TRUE(status.has_value()) << "the host did not end once the disk answered";
        EXPECT_TRUE(endedCleanly(status)) << host.said();
    }
}

}  // namespace
}  // namespace tallimo
