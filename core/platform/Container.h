#pragma once
// Where the app keeps its files: the app-group container shared with the widget host, and the
// per-user configuration folder. Tests point both at a temporary folder.
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace tallimo {

inline constexpr const char* kAppGroupIdentifier = "group.org.pelmark.tallimo";

class Container {
public:
    /// The app-group container ($XDG_DATA_HOME/tallimo/group.org.pelmark.tallimo), created with mode 0700.
    /// Nothing when it cannot be created.
    static std::optional<std::filesystem::path> appGroupFolder();
    /// The application's own configuration folder ($XDG_CONFIG_HOME/tallimo), created with mode 0700.
    static std::optional<std::filesystem::path> configFolder();
    /// Where appGroupFolder() and configFolder() are, worked out from the environment alone: nothing
    /// on the disk is looked at or made, so a folder that does not answer cannot hold the caller.
    static std::optional<std::filesystem::path> appGroupFolderLocation();
    static std::optional<std::filesystem::path> configFolderLocation();
    /// Creates every missing folder of `path` with exactly `mode` (not reduced by the umask);
    /// folders that exist are left as they are. False when `path` is not (and cannot become) a folder.
    static bool createFolders(const std::filesystem::path& path, mode_t mode);
    /// Redirects both folders below `root` (root/data/..., root/config/...); an empty path restores the defaults.
    static void overrideRootForTesting(const std::filesystem::path& root);
    /// Makes appGroupFolder() report that there is no container (true) or restores it (false).
    static void simulateMissingContainerForTesting(bool missing);
};

}  // namespace tallimo
