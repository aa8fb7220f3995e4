#pragma once
// A folder on a disk that stops answering when told to: a small ext4 image mounted through a loop
// device, frozen with fsfreeze. A frozen file system holds every write (and every open that
// creates) in the kernel, uninterruptibly, until it is thawed: what a user meets with a share that
// went away or a disk that hangs. Needs root, a loop device and the tools; without them available()
// is false and the test skips. Header-only, because the shared test support library is Qt-free.
//
// Put it in the test's own scratch folder (scripts/test points the temporary folder into the run's
// scratch home). A frozen or mounted disk must never outlive the test, whatever ends it: a process
// of its own, outside the test's process tree (so that a time-out that kills the tree spares it),
// holds one end of a pipe before anything is mounted, and once the pipe closes (the object went
// away, or the test program ended: it returned, crashed or was killed) it thaws, unmounts and
// removes the image. The object waits for it to be done.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/ChildProcesses.h"
#include "tests/support/HangGuard.h"

namespace tallimo::testing {

class FrozenFolder {
public:
    /// Mounts a fresh file system at `place`/"disk" (an image beside it holds it).
    explicit FrozenFolder(const std::filesystem::path& place) : image_(place / "disk.img"), path_(place / "disk") {
        if (::geteuid() != 0) {
            unavailable_ = "mounting a disk image needs root";
            return;
        }
        for (const char* tool : {"mkfs.ext4", "fsfreeze", "mount", "setsid"}) {
            if (!onPath(tool)) {
                unavailable_ = std::string(tool) + " is not installed";
                return;
            }
        }
        unavailable_ = "no disk image could be made in " + place.string();
        std::error_code error;
        std::filesystem::create_directories(path_, error);
        if (error) return;
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const bool sized = ::ftruncate(fd, 32 * 1024 * 1024) == 0;
        ::close(fd);
        if (!sized || !run({"mkfs.ext4", "-q", "-F", image_.string()}) || !startWatchdog()) return;
        mounted_ = run({"mount", "-o", "loop", image_.string(), path_.string()});
        unavailable_ = mounted_ ? "" : "the disk image could not be mounted (no loop device?)";
    }
    ~FrozenFolder() {
        // The watchdog thaws, unmounts and removes the image once its pipe closes; done when its
        // own output closes.
        if (toWatchdog_ >= 0) ::close(toWatchdog_);
        if (fromWatchdog_ >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            bool done = false;
            while (!done && std::chrono::steady_clock::now() < deadline) {
                pollfd watched{fromWatchdog_, POLLIN, 0};
                if (::poll(&watched, 1, 100) < 0 && errno != EINTR) break;
                char byte = 0;
                if (watched.revents != 0) done = ::read(fromWatchdog_, &byte, 1) == 0;
            }
            if (!done)
                std::fprintf(stderr, "hang guard: the frozen folder %s was not let go within a minute\n",
                             path_.c_str());
            ::close(fromWatchdog_);
        }
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    /// Whether the folder is mounted and can be frozen.
    bool available() const { return mounted_; }
    /// Why it is not available, for the test's skip; empty when it is.
    const std::string& unavailableReason() const { return unavailable_; }
    /// The mounted folder.
    const std::filesystem::path& path() const { return path_; }
    /// From now on every write below path() waits until thaw().
    bool freeze() {
        frozen_ = mounted_ && run({"fsfreeze", "-f", path_.string()});
        return frozen_;
    }
    /// The writes held go through.
    bool thaw() {
        if (!frozen_) return true;
        frozen_ = !run({"fsfreeze", "-u", path_.string()});
        return !frozen_;
    }

private:
    // Each tool ends within the hang guard, or the step fails (and the tool is killed).
    static bool run(const std::vector<std::string>& command) { return exitedCleanly(spawnProcess(command)); }

    // The watchdog is a shell started through `setsid --fork`, so that it runs in a session of its
    // own and is nobody's child here: a time-out kills the test program with every process below it.
    // It waits for the end of its standard input, then lets the disk go: thawed first (a process
    // the disk holds, which the unmount waits for, ends then), unmounted (lazily when something
    // still holds it open after a while), the image and the mount point removed.
    bool startWatchdog() {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        static const std::string script =
            "cd / || exit 1\n"
            "cat >/dev/null\n"
            "fsfreeze -u \"$1\" 2>/dev/null\n"
            "tries=0\n"
            "while mountpoint -q \"$1\" && ! umount \"$1\" 2>/dev/null && [ $tries -lt 50 ]; do\n"
            "  tries=$((tries + 1)); sleep 0.1\n"
            "done\n"
            "if mountpoint -q \"$1\"; then umount -l \"$1\"; fi\n"
            "rm -f \"$2\"\n"
            "rmdir \"$1\" 2>/dev/null\n"
            "exit 0\n";
        std::vector<std::string> args{"setsid",       "--fork",       "sh", "-c", script, "frozen-folder-watchdog",
                                      path_.string(), image_.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // setsid itself ends at once, its shell going on alone.
        if (pid <= 0 || !exitedCleanly(pid)) {
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        toWatchdog_ = in[1];
        fromWatchdog_ = out[0];
        return true;
    }

    std::filesystem::path image_;
    std::filesystem::path path_;
    int toWatchdog_ = -1;
    int fromWatchdog_ = -1;
    bool mounted_ = false;
    bool frozen_ = false;
    std::string unavailable_;
};

}  // namespace tallimo::testing
