/*
 * Picks the Qt platform from four environment variables, where one set to an empty string counts
 * as unset.
 */
#include "widgethost/host/WidgetHostPlatform.h"

#include <cstdlib>
#include <string_view>

namespace tallimo {

namespace {
bool set(const char* value) { return value && *value; }
}  // namespace

SessionEnvironment SessionEnvironment::current() {
    return {std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
            std::getenv("XDG_SESSION_TYPE")};
}

std::optional<std::string> widgetHostPlatform(const SessionEnvironment& session) {
    if (set(session.qpaPlatform)) return std::nullopt;
    // Either variable marks a Wayland session; the null check comes first because a string_view
    // cannot be built from null.
    const bool wayland =
        set(session.waylandDisplay) || (set(session.sessionType) && std::string_view(session.sessionType) == "wayland");
    if (!wayland || !set(session.display)) return std::nullopt;
    return "xcb";
}

}  // namespace tallimo
