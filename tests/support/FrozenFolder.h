#pragma once
// A folder on a disk that stops answering when told to: a small ext4 image mounted through a loop
// device, frozen with fsfreeze. A frozen file system holds every write (and every open that
// creates) in the kernel, uninterruptibly, until it is thawed: what a user meets with a share that
// went away or a disk that hangs. Needs root, a loop device and the tools; without them available()
// is false and the test skips. Header-only, because the shared test support library is Qt-free.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/ChildProcesses.h"

namespace tallimo::testing {

class FrozenFolder {
public:
    /// Mounts a fresh file system at `place`/"disk" (an image beside it holds it).
    explicit FrozenFolder(const std::filesystem::path& place) : image_(place / "disk.img"), path_(place / "disk") {
        if (::geteuid() != 0 || !onPath("mkfs.ext4") || !onPath("fsfreeze") || !onPath("mount")) return;
        std::filesystem::create_directories(path_);
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const bool sized = ::ftruncate(fd, 32 * 1024 * 1024) == 0;
        ::close(fd);
        if (!sized || !run({"mkfs.ext4", "-q", "-F", image_.string()})) return;
        mounted_ = run({"mount", "-o", "loop", image_.string(), path_.string()});
    }
    ~FrozenFolder() {
        thaw();
        if (mounted_) run({"umount", path_.string()});
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    /// Whether the folder is mounted and can be frozen.
    bool available() const { return mounted_; }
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
    static bool run(const std::vector<std::string>& command) {
        const pid_t pid = spawnProcess(command);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path image_;
    std::filesystem::path path_;
    bool mounted_ = false;
    bool frozen_ = false;
};

}  // namespace tallimo::testing
