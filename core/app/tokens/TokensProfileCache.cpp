// The cache file of a profile: "<container>/TokensProfile/<name in lower case>.json", shared with
// the widget extension. Both processes replace it atomically, so neither ever reads half a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"

namespace tallimo {
namespace {

bool writeAtomically(const std::filesystem::path& target, std::string_view bytes) {
    try {
        AtomicFile::write(target, bytes, 0600);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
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
    if (!Container::createFolders(*folder, 0700)) return;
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
