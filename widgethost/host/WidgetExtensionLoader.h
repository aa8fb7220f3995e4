#pragma once
// Loads the widget extension: only from the places the host accepts it from (the program's plug-in
// folder, then beside the program; or the one path configured as an override), only through the
// trusted loader (core/platform/LoadableModule: nobody but root or this user can have changed it),
// and only when it was built against our widget API version. Anything else is refused with a message
// the user can act on.
#include <filesystem>
#include <string>
#include <vector>

#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

struct LoadedWidgetExtension {
    const WidgetBundle* bundle = nullptr;
    /// Where it was loaded from.
    std::filesystem::path path;
    /// Empty when loaded; otherwise why not, in words for the user.
    std::string error;
};

class WidgetExtensionLoader {
public:
    /// `accepted` are the paths the host takes the extension from, in order of preference.
    explicit WidgetExtensionLoader(std::vector<std::filesystem::path> accepted);
    explicit WidgetExtensionLoader(std::filesystem::path accepted)
        : WidgetExtensionLoader(std::vector<std::filesystem::path>{std::move(accepted)}) {}

    /// Loads `path`, which must be one of the accepted paths. The library stays loaded for the
    /// process's life.
    LoadedWidgetExtension load(const std::filesystem::path& path) const;
    /// Loads the first accepted path where a file is.
    LoadedWidgetExtension load() const;

    const std::vector<std::filesystem::path>& accepted() const { return accepted_; }

private:
    std::vector<std::filesystem::path> accepted_;
};

}  // namespace tallimo
