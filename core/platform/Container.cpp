/*
 * Works out where the data and configuration folders lie, and creates them on request. A location
 * starts from the test root when one is set, else from an XDG variable, else from the home folder.
 * The test settings are process-wide and guarded by one mutex, so a change affects later lookups
 * but not paths already returned.
 */
#include "core/platform/Container.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tallimo {

namespace fs = std::filesystem;

namespace {

// An empty `root` means no redirection. `missing` affects the app-group folder only, not the
// configuration folder.
struct Overrides {
    std::mutex mutex;
    fs::path root;
    bool missing = false;
};

Overrides& overrides() {
    static Overrides state;
    return state;
}

std::optional<fs::path> homeFolder() {
    // An unset, empty or relative HOME falls through to the user's password entry.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir == '/') {
        return fs::path(entry->pw_dir);
    }
    return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid and
// ignored), else the default below the home folder.
std::optional<fs::path> xdgFolder(const char* variable, const char* defaultBelowHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
    const auto home = homeFolder();
    if (!home) return std::nullopt;
    return *home / defaultBelowHome;
}

std::optional<fs::path> created(std::optional<fs::path> path) {
    if (!path || !Container::createFolders(*path, 0700)) return std::nullopt;
    return path;
}

}  // namespace

// Walks up from `path` to the nearest existing folder, then creates the missing ones from the top
// down. With only /a present, /a/b/c collects /a/b/c and then /a/b; the reverse pass makes /a/b
// first, because mkdir needs the parent.
bool Container::createFolders(const fs::path& path, mode_t mode) {
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            break;
        }
        // Only absence can be mended by creating folders; a denied lookup, for example, fails
        // here.
        if (errno != ENOENT) return false;
        missing.push_back(p);
        // The root is its own parent, so without this the walk would never end.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), mode) != 0) {
            if (errno != EEXIST) return false;
            continue;  // made by someone else meanwhile: theirs to set
        }
        // mkdir's mode passes through the umask; ours is the folder's mode.
        if (chmod(it->c_str(), mode) != 0) return false;
    }
    // Catches an empty path, and a name that met EEXIST above but is not a folder.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<fs::path> Container::appGroupFolderLocation() {
    std::optional<fs::path> base;
    {
        auto& state = overrides();
        std::lock_guard lock(state.mutex);
        if (state.missing) return std::nullopt;
        // With the root /tmp/t the base is /tmp/t/data.
        base = state.root.empty() ? xdgFolder("XDG_DATA_HOME", ".local/share") : state.root / "data";
    }
    if (!base) return std::nullopt;
    return *base / "tallimo" / kAppGroupIdentifier;
}

std::optional<fs::path> Container::configFolderLocation() {
    std::optional<fs::path> base;
    {
        auto& state = overrides();
        std::lock_guard lock(state.mutex);
        base = state.root.empty() ? xdgFolder("XDG_CONFIG_HOME", ".config") : state.root / "config";
    }
    if (!base) return std::nullopt;
    return *base / "tallimo";
}

std::optional<fs::path> Container::appGroupFolder() { return created(appGroupFolderLocation()); }

std::optional<fs::path> Container::configFolder() { return created(configFolderLocation()); }

void Container::overrideRootForTesting(const fs::path& root) {
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.root = root;
}

void Container::simulateMissingContainerForTesting(bool missing) {
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.missing = missing;
}

}  // namespace tallimo
