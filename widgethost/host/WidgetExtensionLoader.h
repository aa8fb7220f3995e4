#pragma once
// Loads the widget extension: only the plug-in at its one fixed install path, only when the file is
// not writable by anyone but its owner (root or this user), and only when it was built against our
// widget API version. Anything else is refused with a message the user can act on.
#include <filesystem>
#include <string>

#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

struct LoadedWidgetExtension {
    const WidgetBundle* bundle = nullptr;
    /// Empty when loaded; otherwise why not, in words for the user.
    std::string error;
};

class WidgetExtensionLoader {
public:
    /// `fixedPath` is where the host accepts the extension from (its install path).
    explicit WidgetExtensionLoader(std::filesystem::path fixedPath);

    /// Loads `path` (usually the fixed path itself). The library stays loaded for the process's life.
    LoadedWidgetExtension load(const std::filesystem::path& path) const;
    LoadedWidgetExtension load() const { return load(fixedPath_); }

    const std::filesystem::path& fixedPath() const { return fixedPath_; }

private:
    std::filesystem::path fixedPath_;
};

}  // namespace tallimo
