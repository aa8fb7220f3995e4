#pragma once
// Programs that tests and benchmarks start beside themselves: a private session bus and a keyring
// daemon on it, among others. Their output goes nowhere; what they are asked is said in arguments
// and, for the keyring's password, on their standard input.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HangGuard.h"

extern char** environ;

namespace tallimo::testing {

inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

/// Starts `args` with this process's environment; `input`, when given, is written to its standard
/// input. The pid, or -1 when it could not start.
inline pid_t spawnProcess(const std::vector<std::string>& args, const std::string* input = nullptr) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (input && ::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        ::close(pipeFds[0]);
        if (pid > 0 && ::write(pipeFds[1], input->data(), input->size()) < 0) pid = -pid;
        ::close(pipeFds[1]);
    }
    return pid;
}

/// Starts a fresh copy of this test program on the tests `filter` names, with this environment less
/// the variables named in `dropped` and plus `added` ("NAME=value"); `passed[i]` becomes its
/// descriptor 3 + i. The pid, or -1 when it could not start. A copy forked without exec would
/// inherit locks that threads of this program held at the fork (the allocator's, SQLite's) and
/// wait on them for ever, and GLib caches its bus connection, so a test that needs another process
/// of its own, another bus or none runs in such a copy.
inline pid_t startThisProgram(const std::string& filter, const std::set<std::string>& dropped,
                              const std::vector<std::string>& added, const std::vector<int>& passed = {}) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!dropped.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    variables.insert(variables.end(), added.begin(), added.end());
    std::vector<char*> environment;
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filterArgument = "--gtest_filter=" + filter;
    char* arguments[] = {program.data(), filterArgument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Moved out of the way first, so that no descriptor is overwritten before it has been passed.
    constexpr int kAside = 100;
    for (std::size_t i = 0; i < passed.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, passed[i], kAside + static_cast<int>(i));
    for (std::size_t i = 0; i < passed.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, kAside + static_cast<int>(i), 3 + static_cast<int>(i));
        posix_spawn_file_actions_addclose(&actions, kAside + static_cast<int>(i));
    }
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

/// The wait status of `pid` once it has ended within `guard`, or nothing (it is left running).
inline std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds guard) {
    if (pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// Kills `pid` and reaps it. A process the kernel holds (a write to a frozen disk) does not die on
/// SIGKILL until the disk answers: after the hang guard it is left, and said on stderr.
inline void killAndReap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    if (!reapWithin(pid, kHangGuard))
        std::fprintf(stderr, "hang guard: process %d had not ended a minute after SIGKILL\n", static_cast<int>(pid));
}

/// The wait status of `pid` once it has ended, or nothing when it was still running after `guard`:
/// then it is killed, and the hang said on stderr.
inline std::optional<int> waitForProcess(pid_t pid, std::chrono::seconds guard = kHangGuard) {
    if (pid <= 0) return std::nullopt;
    if (const auto status = reapWithin(pid, guard)) return status;
    std::fprintf(stderr, "hang guard: process %d had not ended after %lld s; killed\n", static_cast<int>(pid),
                 static_cast<long long>(guard.count()));
    killAndReap(pid);
    return std::nullopt;
}

/// Whether a process ended with exit status 0 within `guard`.
inline bool exitedCleanly(pid_t pid, std::chrono::seconds guard = kHangGuard) {
    const auto status = waitForProcess(pid, guard);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

/// The next byte on `fd`; nothing when its other end closed (the process that held it ended) or
/// when none came within `guard`.
inline std::optional<char> readByte(int fd, std::chrono::milliseconds guard = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

/// Runs a fresh copy of this test program (see startThisProgram); whether it ended with success
/// within the program's hang guard.
inline bool runThisProgram(const std::string& filter, const std::set<std::string>& dropped,
                           const std::vector<std::string>& added) {
    return exitedCleanly(startThisProgram(filter, dropped, added), kProgramHangGuard);
}

/// Asks `pid` to end, and after five seconds makes it.
inline void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!reapWithin(pid, std::chrono::seconds(5))) killAndReap(pid);
}

/// An X server (Xvfb, one 1280x800 screen, no TCP) and the display it serves.
struct XServer {
    pid_t pid = -1;
    int display = -1;
};

/// Starts an X server on the first display from `first` to `last` that it can take; pid -1 when
/// none came up. Programs elsewhere on the machine (other test runs, benchmarks) look for a free
/// display too, and two may pick the same one at once: the X server's lock file decides, and the
/// one that loses it quits before it touches the display's sockets. So a display is ours once our
/// server says it is ready to serve it (on its -displayfd, once set up); a server that quit first
/// lost it, and the next is tried. Xvfb is not left to pick a free display itself: it then takes
/// the socket of a display whose server runs in another network namespace (a benchmark's world).
/// It never resets (-noreset): by default the server resets whenever its last client leaves and
/// drops every connection still being set up then, so a program starting while a poll (xdotool)
/// ended would fail with "could not connect to display".
inline XServer startXServer(int first, int last) {
    for (int display = first; display <= last; ++display) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) return {};
        std::vector<std::string> args{"Xvfb",       ":" + std::to_string(display),
                                      "-displayfd", "3",
                                      "-noreset",   "-screen",
                                      "0",          "1280x800x24",
                                      "-nolisten",  "tcp"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Through a descriptor aside, so that descriptor 3 never keeps the close-on-exec mark.
        posix_spawn_file_actions_adddup2(&actions, ready[1], 100);
        posix_spawn_file_actions_adddup2(&actions, 100, 3);
        posix_spawn_file_actions_addclose(&actions, 100);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The display's number and a line end once it serves; the pipe's end when it quit first.
        std::string said;
        bool hung = false;
        while (pid > 0 && said.find('\n') == std::string::npos) {
            const auto byte = readByte(ready[0], kHangGuard);
            if (!byte) {
                pollfd still{ready[0], POLLIN, 0};
                hung = ::poll(&still, 1, 0) == 0;
                break;
            }
            said += *byte;
        }
        ::close(ready[0]);
        if (pid <= 0) return {};
        if (said == std::to_string(display) + "\n") return {pid, display};
        if (hung) {
            std::fprintf(stderr, "hang guard: Xvfb on :%d neither came up nor quit within a minute\n", display);
            stopProcess(pid);
            return {};
        }
        stopProcess(pid);
    }
    return {};
}

/// What `command` (a shell command line) writes to its standard output.
inline std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
}

namespace detail {

// Whether a connection to the Unix socket at `path` is taken. Its file appears when the daemon binds
// it, a moment before it listens: a client that came in between would be refused.
inline bool acceptsConnections(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
}

// A start bounded by the hang guard that ran out is a hang, said beside the caller's failure
// (its -1): this header serves programs without a test framework too.
inline void reportHungStart(double seconds, pid_t pid, const char* what) {
    if (pid > 0 && seconds >= kHangGuardSeconds)
        std::fprintf(stderr, "hang guard: %s did not come up within %.0f s\n", what, seconds);
}

// `bus` once its socket takes connections; -1 (and `bus` stopped) when it ended first or did not
// within `seconds`.
inline pid_t busWhenListening(pid_t bus, const std::filesystem::path& socket, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (bus > 0 && std::chrono::steady_clock::now() < deadline) {
        if (acceptsConnections(socket)) return bus;
        int status = 0;
        if (::waitpid(bus, &status, WNOHANG) == bus) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reportHungStart(seconds, bus, "the private bus");
    stopProcess(bus);
    return -1;
}

}  // namespace detail

/// A session bus of its own listening on `socket`, started and answering; -1 when it did not come up
/// within `seconds` (the hang guard). The desktop's services it knows of
/// start on demand, as on a desktop's bus.
inline pid_t startSessionBus(const std::filesystem::path& socket, double seconds = kHangGuardSeconds) {
    const pid_t bus =
        spawnProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()});
    return detail::busWhenListening(bus, socket, seconds);
}

/// A bus of its own listening on `socket` that starts nothing on demand but the services described
/// in `services` (none when empty): only what the test puts on it answers there, whatever this
/// machine has installed (a notification daemon, a portal). Its configuration is written beside the
/// socket. -1 when it did not come up within `seconds` (the hang guard).
inline pid_t startBareBus(const std::filesystem::path& socket, double seconds = kHangGuardSeconds,
                          const std::filesystem::path& services = {}) {
    const std::filesystem::path config = socket.string() + ".conf";
    {
        std::ofstream file(config);
        file << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:path="
             << socket.string()
             << "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
             << (services.empty() ? std::string() : "  <servicedir>" + services.string() + "</servicedir>\n")
             << "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n";
        if (!file) return -1;
    }
    const pid_t bus = spawnProcess({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
    return detail::busWhenListening(bus, socket, seconds);
}

/// GNOME Keyring's secrets on the session bus of the environment, its login keyring (under
/// XDG_DATA_HOME) unlocked with `password`; -1 when it did not take the Secret Service's name within
/// `seconds` (the hang guard). Nothing may ask for the keyring before:
/// the bus would start another, locked one.
inline pid_t startKeyringDaemon(const std::string& password, double seconds = kHangGuardSeconds) {
    const pid_t keyring =
        spawnProcess({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &password);
    const std::string owned =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (keyring > 0 && std::chrono::steady_clock::now() < deadline) {
        if (commandOutput(owned).find("boolean true") != std::string::npos) return keyring;
        int status = 0;
        if (::waitpid(keyring, &status, WNOHANG) == keyring) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    detail::reportHungStart(seconds, keyring, "the keyring daemon");
    stopProcess(keyring);
    return -1;
}

}  // namespace tallimo::testing
