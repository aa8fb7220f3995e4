/*
 * Keeps the placed widgets as one JSON object whose "widgets" array has an entry per widget, in
 * order. Loading judges in two stages: trouble with the file as a whole throws and ends in one
 * catch, which sets the file aside, while a bad entry is just left out of the result. Saving
 * writes the same keys that loading looks up, so the two must change together.
 */
#include "widgethost/host/WidgetPlacementStore.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"
#include "core/platform/Json.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

// Placed widgets carry no secrets, but they live beside the app's own settings: owner only.
constexpr mode_t kFileMode = 0600;
// A file of exactly 4194304 bytes is still read; one byte more is refused before its content is
// loaded into memory.
constexpr std::uintmax_t kMaximumFileSize = 4 * 1024 * 1024;

Logger& placementLog() {
    static Logger logger("WidgetHost");
    return logger;
}

void moveAside(const std::filesystem::path& file) {
    const auto stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    auto aside = file;
    aside += ".unreadable-" + stamp;
    // The overload with an error code does not throw on a failed rename. That matters because load
    // calls this from its catch block, where a new exception would reach load's caller.
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    placementLog().error("Kept an unreadable widget placement file aside as {}", Public(aside.filename().string()));
}

// Id, kind and a known family are required; the rest falls back to defaults, so an entry with only
// those three still gives a widget at 0, 0.
std::optional<PlacedWidget> decodeWidget(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    PlacedWidget widget;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    // Only JSON integers count: 12 gives 12, while 12.5, "12" or a missing key gives 0.
    const auto number = [&](const char* key) -> int {
        auto found = json.find(key);
        return found != json.end() && found->is_number_integer() ? found->get<int>() : 0;
    };
    auto id = text("id");
    auto kind = text("kind");
    auto family = text("family");
    if (!id || id->empty() || !kind || kind->empty() || !family) return std::nullopt;
    auto parsedFamily = widgetFamilyFromRaw(*family);
    if (!parsedFamily) return std::nullopt;
    widget.id = *id;
    widget.kind = *kind;
    widget.family = *parsedFamily;
    widget.x = number("x");
    widget.y = number("y");
    if (auto configuration = json.find("configuration"); configuration != json.end()) {
        widget.configuration = WidgetConfigurationValues::fromJson(*configuration);
    }
    return widget;
}

}  // namespace

WidgetPlacementStore::WidgetPlacementStore(std::filesystem::path file) : file_(std::move(file)) {}

std::vector<PlacedWidget> WidgetPlacementStore::load() {
    std::error_code error;
    // No file is the ordinary first start, so it returns before the try block and nothing is moved
    // aside.
    if (!std::filesystem::exists(file_, error)) return {};
    const auto size = std::filesystem::file_size(file_, error);
    std::vector<PlacedWidget> widgets;
    try {
        if (error || size > kMaximumFileSize) throw std::runtime_error("size");
        std::ifstream in(file_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const Json json = parseJson(bytes.str());
        // The order matters: the key is subscripted only once it is known to exist, since a const
        // object cannot add a missing one.
        if (!json.is_object() || !json.contains("widgets") || !json["widgets"].is_array()) {
            throw std::runtime_error("shape");
        }
        for (const auto& element : json["widgets"]) {
            if (auto widget = decodeWidget(element)) widgets.push_back(std::move(*widget));
        }
    } catch (const std::exception&) {
        moveAside(file_);
        return {};
    }
    return widgets;
}

// An empty list is written as an empty "widgets" array, which load accepts as a valid file with no
// widgets.
bool WidgetPlacementStore::save(const std::vector<PlacedWidget>& widgets) {
    Json list = Json::array();
    for (const auto& widget : widgets) {
        list.push_back(Json{{"id", widget.id},
                            {"kind", widget.kind},
                            {"family", std::string(rawValue(widget.family))},
                            {"x", widget.x},
                            {"y", widget.y},
                            {"configuration", widget.configuration.toJson()}});
    }
    try {
        // The configuration folder, as the app makes it: the user's alone.
        Container::createFolders(file_.parent_path(), 0700);
        AtomicFile::write(file_, Json{{"widgets", list}}.dump(2), kFileMode);
        return true;
    } catch (const std::exception& failure) {
        placementLog().error("Could not save the placed widgets: {}", Public(failure.what()));
        return false;
    }
}

}  // namespace tallimo
