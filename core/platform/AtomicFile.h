#pragma once
// Replaces a file so that a reader (in this process or another) sees the old contents or the new,
// never a part: a temporary file in the same folder, fsync, rename over the target, fsync of the
// folder. The temporary is named ".<name>.<pid>-<n>.tmp", so watchers can skip it and a later writer
// can tell whether the process that made it still runs.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallimo {

class AtomicFile {
public:
    /// Creates the temporary file beside `target` with exactly `mode` (the umask does not apply).
    /// Temporaries left in the folder by writers that no longer run are removed first (by the first
    /// write into a folder, then at most once a minute).
    /// Throws std::system_error.
    AtomicFile(std::filesystem::path target, mode_t mode);
    /// Removes the temporary file unless commit() has put it in place.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends `bytes` to the temporary file. Throws std::system_error.
    void append(std::string_view bytes);
    /// Flushes the temporary file, renames it over the target and flushes the folder. Throws
    /// std::system_error; the temporary file is gone either way.
    void commit();

    const std::filesystem::path& temporaryPath() const { return temporary_; }

    /// Writes `bytes` as the whole new contents of `target`. Throws std::system_error.
    static void write(const std::filesystem::path& target, std::string_view bytes, mode_t mode);
    /// Removes the temporary files in `folder` whose writing process has ended (killed mid-write).
    static void removeAbandonedTemporaries(const std::filesystem::path& folder);
    /// The writing process named by a temporary file name, or 0 when `name` is not one.
    static pid_t temporaryFileWriter(std::string_view name);

private:
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

}  // namespace tallimo
