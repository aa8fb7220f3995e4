#include "core/platform/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace tallimo {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temporaryCounter{0};

// A folder is looked through for abandoned temporaries at most once a minute: a refresh of thousands
// of connections writes thousands of files into one folder, and looking through all of them before
// each write made the refresh cost the square of the library.
constexpr std::chrono::seconds kSweepInterval{60};

bool sweepDue(const fs::path& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> swept;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    const auto [at, added] = swept.try_emplace(folder.string(), now);
    if (!added && now - at->second < kSweepInterval) return false;
    at->second = now;
    return true;
}

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::optional<pid_t> parsePid(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value <= 0 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void syncFolder(const fs::path& folder) {
    // Best effort: the new contents are already in place; this only makes the rename survive a crash.
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

pid_t AtomicFile::temporaryFileWriter(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return 0;
    name.remove_suffix(suffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2) return 0;  // ".<name>." with a name
    std::string_view writer = name.substr(dot + 1);
    // "<pid>-<n>" from this helper; a bare "<pid>" from earlier versions of the cooldown store.
    if (const auto dash = writer.find('-'); dash != std::string_view::npos) {
        if (!isDigits(writer.substr(dash + 1))) return 0;
        writer = writer.substr(0, dash);
    }
    if (!isDigits(writer)) return 0;
    return parsePid(writer).value_or(0);
}

void AtomicFile::removeAbandonedTemporaries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    const pid_t self = ::getpid();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const pid_t writer = temporaryFileWriter(name);
        if (writer == 0 || writer == self) continue;
        // Only a writer that is gone: a running one (or one we may not signal) may still rename it.
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored) || entry.is_symlink(ignored)) ::unlink(entry.path().c_str());
    }
}

AtomicFile::AtomicFile(fs::path target, mode_t mode) : target_(std::move(target)) {
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    if (sweepDue(folder)) removeAbandonedTemporaries(folder);
    // Built by appending: "." + text trips a false -Wrestrict of GCC 12 at -O3.
    std::string name = ".";
    name += target_.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(++temporaryCounter);
    name += ".tmp";
    temporary_ = folder / name;
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd_ < 0) throwErrno(errno, "open");
    // The umask may have taken bits away; the caller's mode is the file's mode.
    if (::fchmod(fd_, mode & 07777) != 0) {
        const int error = errno;
        discard();
        throwErrno(error, "fchmod");
    }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void AtomicFile::append(std::string_view bytes) {
    if (fd_ < 0) throwErrno(EBADF, "write");
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            discard();
            throwErrno(error, "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) throwErrno(EBADF, "commit");
    if (::fsync(fd_) != 0) {
        const int error = errno;
        discard();
        throwErrno(error, "fsync");
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        const int error = errno;
        discard();
        throwErrno(error, "close");
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throwErrno(error, "rename");
    }
    temporary_.clear();
    syncFolder(target_.parent_path().empty() ? fs::path(".") : target_.parent_path());
}

void AtomicFile::write(const fs::path& target, std::string_view bytes, mode_t mode) {
    AtomicFile file(target, mode);
    file.append(bytes);
    file.commit();
}

}  // namespace tallimo
