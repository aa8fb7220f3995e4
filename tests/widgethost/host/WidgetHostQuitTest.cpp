#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcesses.h"
#include "tests/support/LockWaiters.h"

extern char** environ;

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// A logout's SIGTERM reaches the host's quit path, as the tray's Quit does: the host ends by
// itself with status 0 instead of being killed by the signal.
TEST(WidgetHostQuitTest, ATerminationSignalEndsTheHostThroughItsQuit) {
    char pattern[] = "/tmp/tallimo-widgethost-quit-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    } cleanup{home};
    const fs::path runtime = home / "run";
    for (const char* folder : {"data", "config", "cache", "state", "run"}) fs::create_directories(home / folder);
    fs::permissions(runtime, fs::perms::owner_all);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (name == "HOME" || name.starts_with("XDG_") || name == "QT_QPA_PLATFORM") continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + home.string());
    for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", "data"},
                                                                                       {"XDG_CONFIG_HOME", "config"},
                                                                                       {"XDG_CACHE_HOME", "cache"},
                                                                                       {"XDG_STATE_HOME", "state"},
                                                                                       {"XDG_RUNTIME_DIR", "run"}}) {
        environment.push_back(name + "=" + (home / folder).string());
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = std::string(TALLIMO_BINARY_DIR) + "/tallimo-widgets";
    char* argv[] = {program.data(), nullptr};

    pid_t host = -1;
    ASSERT_EQ(::posix_spawn(&host, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The host holds its one-per-session lock once it is set up, its handlers long in place.
    const bool started = testing::waitForState([&] {
        int status = 0;
        return fs::exists(runtime / "tallimo-widgets.lock") || ::waitpid(host, &status, WNOHANG) != 0;
    });
    ASSERT_TRUE(started) << "the host did not start";
    ASSERT_TRUE(fs::exists(runtime / "tallimo-widgets.lock")) << "the host ended before it was asked to";

    ASSERT_EQ(::kill(host, SIGTERM), 0);
    // A host that ignored the signal fails here at the hang guard (and is killed), not at ctest's
    // time-out.
    const auto status = testing::waitForProcess(host);
    ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "killed by signal " << WTERMSIG(*status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tallimo
