// The cache file of a profile: "<container>/TokensProfile/<name in lower case>.json", shared with
// the widget extension. Both processes replace it atomically, so neither ever reads half a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "corvaneMac/tokens/TokensProfile.h"
#include "platform/Container.h"

namespace tallimo {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Temp file in the target's folder, flushed to disk, then renamed over the target.
bool writeAtomically(const std::filesystem::path& target, std::string_view bytes) {
    // Built by appending: "." + text trips a false -Wrestrict of GCC 12 at -O3.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (target.parent_path() / hidden).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> TokensProfile::cacheDirectory() {
    const auto container = Container::appGroupFolder();
    if (!container) return std::nullopt;
    return *container / "TokensProfile";
}

std::optional<std::filesystem::path> TokensProfile::cacheFile(const std::filesystem::path& folder,
                                                              std::string_view username) {
    // Only a valid user name (ASCII letters, digits, "-") may name a file: a name from outside can
    // then never point outside the folder.
    if (!isValidUsername(username)) return std::nullopt;
    std::string name(username);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folder / (name + ".json");
}

void TokensProfile::writeCache(const TokensProfile& profile, std::string_view username,
                               const std::optional<std::filesystem::path>& folder) {
    if (!folder) return;
    const auto file = cacheFile(*folder, username);
    if (!file) return;
    std::string bytes;
    try {
        bytes = profile.encoded();
    } catch (const std::exception&) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    writeAtomically(*file, bytes);
}

std::optional<TokensProfile> TokensProfile::readCache(std::string_view username,
                                                      const std::optional<std::filesystem::path>& folder) {
    if (!folder) return std::nullopt;
    const auto file = cacheFile(*folder, username);
    if (!file) return std::nullopt;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    try {
        return decoded(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tallimo
