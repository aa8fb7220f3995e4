#pragma once
// A virtual X display (Xvfb), optionally with a system tray host (trayer) on it, for tests that
// need real windows. Header-only, because the shared test support library is Qt-free. Register it
// once per test program with ::testing::AddGlobalTestEnvironment: Qt connects to one display only.
#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ChildProcesses.h"

extern char** environ;

namespace tallimo::testing {

inline bool programOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const auto folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

inline pid_t spawnProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

class VirtualDisplay : public ::testing::Environment {
public:
    explicit VirtualDisplay(bool withTray) : withTray_(withTray) {}

    void SetUp() override {
        if (!programOnPath("Xvfb") || (withTray_ && !programOnPath("trayer"))) return;
        const auto server = startXServer(87, 119);
        xvfb_ = server.pid;
        if (xvfb_ <= 0) return;
        ::setenv("DISPLAY", (":" + std::to_string(server.display)).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (withTray_) {
            tray_ = spawnProgram({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"});
            available_ = tray_ > 0;
        } else {
            available_ = true;
        }
    }
    void TearDown() override {
        stopProcess(tray_);
        stopProcess(xvfb_);
    }
    /// Whether the display (and the tray, when asked for) came up.
    static bool available() { return available_; }

private:
    bool withTray_;
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    static inline bool available_ = false;
};

}  // namespace tallimo::testing
