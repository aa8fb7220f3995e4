// Starts the real application offscreen and asks it to quit the way a session manager does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "ui/app/SingleInstance.h"

extern char** environ;

TEST(AppSmoke, StartsShowsItsWindowAndQuitsCleanlyOnSigterm) {
    const std::string app = std::string(TALLIMO_BINARY_DIR) + "/tallimo";
    ASSERT_TRUE(std::filesystem::exists(app)) << app;

    const auto home = std::filesystem::temp_directory_path() / ("tallimo-smoke-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // A running Tallimo of this user would otherwise take the start over as a second instance.
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    // Offscreen, keeping a screen this program chose (the shell's tests give it a desktop's).
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !std::string_view(platform).starts_with("offscreen")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    pid_t pid = 0;
    char* args[] = {const_cast<char*>(app.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, app.c_str(), nullptr, nullptr, args, environ), 0);

    // Its single-instance socket appears once it has taken over as the instance, after its quit
    // handler is in place; a loaded machine may take a while to get there.
    const auto socket = home / "run" / ("org.pelmark.tallimo-" + std::to_string(::geteuid()));
    int status = 0;
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < started) {
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the app exited during start-up";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the app did not take over as the running instance";
    // A later start's request is answered only once the event loop runs, after the window was
    // built: two in a row (each brings the window forward) are answered, and the app still runs.
    // The minute only guards against a hang.
    const QString server = QString::fromStdString(socket.string());
    for (int request = 0; request < 2; ++request) {
        const auto answer = tallimo::SingleInstance::send(server, "activate", 60000);
        ASSERT_TRUE(answer.has_value()) << "the app did not answer a later start (request " << request << ")";
        EXPECT_EQ(answer->toStdString(), "ok");
    }
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the app exited after answering";

    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) ::kill(pid, SIGKILL);
    ASSERT_EQ(done, pid) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(home);
}
