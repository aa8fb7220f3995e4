#pragma once
// The widgets the user placed on the desktop: which kind, which size, where, and the configuration
// exactly as chosen. Kept in one JSON file in the user's configuration folder, replaced atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "widgethost/widgetkit/WidgetConfiguration.h"
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

struct PlacedWidget {
    std::string id;
    std::string kind;
    WidgetFamily family = WidgetFamily::systemSmall;
    int x = 0;
    int y = 0;
    WidgetConfigurationValues configuration;

    bool operator==(const PlacedWidget&) const = default;
};

class WidgetPlacementStore {
public:
    /// `file` is usually <config folder>/widgets.json.
    explicit WidgetPlacementStore(std::filesystem::path file);

    /// The placed widgets in placing order. A file that cannot be read as a whole is moved aside
    /// (widgets.json.unreadable-<time>) and reads as empty, so the next save cannot destroy it;
    /// single entries of an unknown family or without id or kind are skipped.
    std::vector<PlacedWidget> load();
    /// Replaces the file. Returns false (and logs) when it cannot be written.
    bool save(const std::vector<PlacedWidget>& widgets);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace tallimo
