/*
 * Writes one quota window as a JSON object and reads it back under the same two keys, which must
 * stay in step for saved windows to load.
 */
#include "core/services/providers/minimax/MiniMaxUsageWindow.h"

namespace tallimo {

Json MiniMaxUsageWindow::toJson() const {
    Json json = Json::object();
    json["usedPercent"] = usedPercent;
    if (resetsAt) json["resetsAt"] = jsonDate(*resetsAt);
    return json;
}

MiniMaxUsageWindow MiniMaxUsageWindow::fromJson(const JsonReader& reader) {
    MiniMaxUsageWindow window;
    window.usedPercent = reader.real("usedPercent");
    window.resetsAt = reader.optDate("resetsAt");
    return window;
}

}  // namespace tallimo
