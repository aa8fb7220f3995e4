// The real application over a data folder whose disk stops answering (a frozen file system): a
// start names the folder in a small window instead of hanging unseen, a second start is answered,
// SIGTERM takes the window and the single-instance socket away while the disk still holds a
// write, a start made then says it waits for the first to finish saving (the first still owns the
// data), and once the disk answers the first process ends and that start opens its window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FrozenFolder.h"
#include "tests/support/HangGuard.h"
#include "tests/support/QtTestApplication.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/SingleInstance.h"

extern char** environ;

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Polls `done` until it holds; false only when the hang guard passes first.
bool eventually(const std::function<bool()>& done) {
    const auto guard = Steady::now() + testing::kHangGuard;
    while (!done()) {
        if (Steady::now() > guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

class FrozenDataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "runtime");
        ::chmod((home / "runtime").c_str(), 0700);
        fs::create_directories(home / "home");
        disk.emplace(home);
        if (!testing::onPath("Xvfb") || !testing::onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
        server = testing::startXServer(140, 180);
        ASSERT_GT(server.pid, 0) << "no X server came up";
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto name = text.substr(0, text.find('='));
            if (name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME" &&
                name != "QT_QPA_PLATFORM" && name != "DISPLAY" && name != "HOME")
                environment.push_back(text);
        }
        environment.push_back("HOME=" + (home / "home").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
        environment.push_back("XDG_CONFIG_HOME=" + (disk->path() / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (disk->path() / "data").string());
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("DISPLAY=:" + std::to_string(server.display));
    }

    void TearDown() override {
        if (HasFailure()) {
            for (std::size_t start = 1; start <= started.size(); ++start)
                std::fprintf(
                    stderr, "start %zu said:\n%s\n", start,
                    testing::commandOutput("cat " + (home / ("start-" + std::to_string(start) + ".log")).string())
                        .c_str());
        }
        // Thawed first: a process the disk holds cannot end before.
        if (disk) disk->thaw();
        for (pid_t pid : started) {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        testing::stopProcess(server.pid);
        disk.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    pid_t spawn() {
        const std::string app = std::string(TALLIMO_BINARY_DIR) + "/tallimo";
        std::vector<char*> argv{const_cast<char*>(app.c_str()), nullptr};
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // What a start says goes to a file of its own, shown when the test fails.
        const auto log = home / ("start-" + std::to_string(started.size() + 1) + ".log");
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const bool spawned = ::posix_spawn(&pid, app.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) return -1;
        started.push_back(pid);
        return pid;
    }

    // The visible windows of the display whose title matches `pattern`.
    std::size_t windowsNamed(const std::string& pattern) const {
        const auto ids = testing::commandOutput("DISPLAY=:" + std::to_string(server.display) +
                                                " xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
        return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
    }
    std::size_t waitingWindows() const { return windowsNamed("^Tallimo is waiting for its data folder$"); }
    std::size_t mainWindows() const { return windowsNamed("^Tallimo$"); }
    std::size_t finishingWindows() const { return windowsNamed("^Tallimo is finishing saving$"); }
    bool listening() const { return fs::exists(socket()); }
    fs::path socket() const { return home / "runtime" / ("org.pelmark.tallimo-" + std::to_string(::geteuid())); }

    // Each thread of `pid` with its state and what it waits in, for a wait that ran out: which one
    // the disk holds, which one waits for a lock, whether the event loop is idle.
    static std::string threadsOf(pid_t pid) {
        return "threads of " + std::to_string(pid) + ":\n" +
               testing::commandOutput("for t in /proc/" + std::to_string(pid) +
                                      "/task/*; do echo \"$(cat $t/comm) $(cut -d' ' -f3 $t/stat) "
                                      "$(cat $t/wchan)\"; cat $t/stack 2>/dev/null | head -8; done 2>/dev/null");
    }

    // Whether `pid` has ended its work: gone, or left only as a zombie whose last thread the disk
    // holds (the kernel reaps it once the disk answers).
    static bool ended(pid_t pid) {
        const auto stat = testing::commandOutput("cat /proc/" + std::to_string(pid) + "/stat 2>/dev/null");
        const auto state = stat.rfind(") ");
        return state == std::string::npos || stat.size() <= state + 2 || stat[state + 2] == 'Z';
    }

    static std::optional<int> exitStatus(pid_t pid) {
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path home = fs::temp_directory_path() / ("tallimo-frozen-" + std::to_string(::getpid()));
    std::optional<testing::FrozenFolder> disk;
    testing::XServer server;
    std::vector<std::string> environment;
    std::vector<pid_t> started;
};

TEST_F(FrozenDataFolderTest, AStartNamesTheFolderQuitsAtOnceAndTheNextStartWaitsUntilItHasGone) {
    if (!disk->available()) GTEST_SKIP() << "no file system to freeze here: " << disk->unavailableReason();
    ASSERT_TRUE(disk->freeze());
    const pid_t first = spawn();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(eventually([&] { return waitingWindows() == 1 || ::waitpid(first, nullptr, WNOHANG) != 0; }))
        << threadsOf(first);
    EXPECT_EQ(waitingWindows(), 1u) << "the start hangs unseen";
    EXPECT_TRUE(listening());

    // A second start is answered by the first, which is waiting but not stuck, and ends.
    const pid_t second = spawn();
    ASSERT_GT(second, 0);
    EXPECT_TRUE(eventually([&] { return ended(second); }));
    EXPECT_EQ(waitingWindows(), 1u);

    // SIGTERM: the window and the socket go while the disk still holds the first's files.
    ::kill(first, SIGTERM);
    ASSERT_TRUE(eventually([&] { return !listening() && waitingWindows() == 0; }))
        << "the quit waits for the disk before it lets go of the window or the socket";
    EXPECT_TRUE(ended(first));
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the disk let the first start end while frozen";

    // A start made now takes no request of others (nobody listens), and says that it waits for the
    // first, which still owns the data while its write is held.
    const pid_t third = spawn();
    ASSERT_GT(third, 0);
    ASSERT_TRUE(eventually([&] { return finishingWindows() == 1 || ::waitpid(third, nullptr, WNOHANG) != 0; }))
        << threadsOf(third);
    EXPECT_EQ(finishingWindows(), 1u) << "the start waits unseen, or ran beside the first";
    EXPECT_FALSE(listening());

    // Once the disk answers, the first process ends and the third goes on to its main window.
    ASSERT_TRUE(disk->thaw());
    EXPECT_EQ(exitStatus(first), 0);
    EXPECT_EQ(exitStatus(second), 0) << "the second start did not hand over";
    ASSERT_TRUE(eventually([&] {
        return (mainWindows() == 1 && finishingWindows() == 0) || ::waitpid(third, nullptr, WNOHANG) != 0;
    })) << threadsOf(third);
    EXPECT_EQ(mainWindows(), 1u);
    EXPECT_EQ(finishingWindows(), 0u);
    EXPECT_TRUE(listening());
    ::kill(third, SIGTERM);
    EXPECT_EQ(exitStatus(third), 0);
}

// An instance that takes a start's request into its socket but never answers (its event loop
// stuck): the start says so in a window instead of ending unseen, and leaves the request waiting.
TEST_F(FrozenDataFolderTest, AStartHandedToAnInstanceThatNeverAnswersSaysSo) {
    const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stuck, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socket().string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(stuck, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck, 4), 0);

    const pid_t start = spawn();
    ASSERT_GT(start, 0);
    ASSERT_TRUE(eventually(
        [&] { return windowsNamed("^Tallimo is not answering$") == 1 || ::waitpid(start, nullptr, WNOHANG) != 0; }));
    // Stops here when the start ended without its window: no request may be waiting then, and the
    // accept below would wait for ever.
    ASSERT_EQ(windowsNamed("^Tallimo is not answering$"), 1u) << "the start ended unseen";
    pollfd incoming{stuck, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, static_cast<int>(std::chrono::milliseconds(testing::kHangGuard).count())), 1)
        << "hang guard: the start's request never came";
    const int waiting = ::accept(stuck, nullptr, nullptr);
    ASSERT_GE(waiting, 0);
    char line[16] = {};
    EXPECT_EQ(::recv(waiting, line, sizeof line - 1, MSG_DONTWAIT), 9);
    EXPECT_STREQ(line, "activate\n");
    ::close(waiting);
    ::close(stuck);
    ::kill(start, SIGTERM);
    EXPECT_EQ(exitStatus(start), 0);
}

}  // namespace
}  // namespace tallimo
