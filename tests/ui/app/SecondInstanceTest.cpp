// Starts the real application twice: the second start must hand over and end at once, while the
// first keeps running.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ChildProcesses.h"
#include "tests/support/HangGuard.h"

// Runs the built binary as real child processes inside a private set of folders and judges it by
// exit statuses and by the socket it creates. The fixture prepares the folders and the
// environment, spawn() starts a child and records its pid, and waitForExit() polls until that
// child ends. The test must see the first child's socket before it starts others, since that
// socket is what they find. Whatever still runs at the end is killed in TearDown.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tallimo::testing::kHangGuard;

class SecondInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the name keeps test processes that run at the same time apart.
        home = fs::temp_directory_path() / ("tallimo-second-" + std::to_string(::getpid()));
        fs::create_directories(home / "runtime");
        ::chmod((home / "runtime").c_str(), 0700);
        // The children get our environment with their own folders, so they meet only each other.
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto name = text.substr(0, text.find('='));
            // Inherited values are dropped, not just followed by ours: with a name listed twice,
            // getenv() usually returns the first entry.
            if (name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME" &&
                name != "QT_QPA_PLATFORM")
                environment.push_back(text);
        }
        environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
        environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
        environment.push_back("QT_QPA_PLATFORM=offscreen");
    }

    void TearDown() override {
        for (pid_t pid : started) {
            // 0 means still running. A child already reaped by waitForExit() gives -1 here and is
            // left alone.
            if (::waitpid(pid, nullptr, WNOHANG) == 0) tallimo::testing::killAndReap(pid);
        }
        // Only after the children have gone, as a live one could still write here.
        fs::remove_all(home);
    }

    pid_t spawn(const std::vector<std::string>& arguments) {
        const std::string app = std::string(TALLIMO_BINARY_DIR) + "/tallimo";
        std::vector<char*> argv{const_cast<char*>(app.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // These pointers borrow from the strings in environment, which must stay unchanged until
        // posix_spawn returns.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns an error number and leaves errno alone. A failed start is not
        // recorded, so TearDown never waits for it.
        if (::posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        started.push_back(pid);
        return pid;
    }

    // The exit status, or nothing when the process still runs after the hang guard.
    static std::optional<int> waitForExit(pid_t pid) {
        const auto guard = Clock::now() + kHangGuard;
        int status = 0;
        while (Clock::now() < guard) {
            // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit code 1
            // arrives as 256 on Linux. Success also reaps the child, so a pid can be waited for
            // only once.
            if (::waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }

    fs::path home;
    std::vector<std::string> environment;
    std::vector<pid_t> started;
};

TEST_F(SecondInstanceTest, SecondStartHandsOverAndExitsWhileTheFirstKeepsRunning) {
    ASSERT_TRUE(fs::exists(std::string(TALLIMO_BINARY_DIR) + "/tallimo"));
    const pid_t first = spawn({});
    ASSERT_GT(first, 0);

    // The first instance is ready once its socket exists; one that ends before is a failure at once.
    const auto socket = home / "runtime" / ("org.pelmark.tallimo-" + std::to_string(::geteuid()));
    const auto guard = Clock::now() + kHangGuard;
    while (!fs::exists(socket) && ::waitpid(first, nullptr, WNOHANG) == 0 && Clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(socket)) << "the first instance never listened";

    // Unknown arguments and malformed links must end with 0 too, just like a plain start.
    const std::vector<std::vector<std::string>> starts = {
        {}, {"tallimo://provider/codex"}, {"--some-unknown-argument"}, {"tallimo://connection/not-a-uuid"}};
    for (const auto& arguments : starts) {
        const pid_t second = spawn(arguments);
        ASSERT_GT(second, 0);
        const auto status = waitForExit(second);
        ASSERT_TRUE(status) << "a second start did not end";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance ended";
    }

    ::kill(first, SIGTERM);
    // WIFEXITED is false for a process killed by the signal itself, so the application has to
    // catch SIGTERM and quit normally.
    const auto status = waitForExit(first);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
