/*
 * Writes the record to a new temporary file in the target's own folder, flushes it and renames it
 * over the target, so a reader finds either the old content or the new one. A failure up to and
 * including the rename is thrown as std::system_error. Once the temporary file exists, such a
 * failure removes it first.
 */
#include "platform/cloud/AtomicRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace tallimo {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

void writeRecordFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const auto folder = target.parent_path();
    // Process id and counter keep parallel writers apart: a.rec becomes .a.rec.4711-0.tmp, then
    // .a.rec.4711-1.tmp. The same folder means the same file system, which rename needs.
    const auto temporary =
        folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                  std::to_string(counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throwErrno("open");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close and unlink may overwrite errno, so the cause is kept first.
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(saved, std::generic_category(), "write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throw std::system_error(saved, std::generic_category(), "fsync");
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(saved, std::generic_category(), "rename");
    }
    // Best effort: the new content is already in place, so a failure here is not reported.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace tallimo
