#pragma once
// Which windowing system the widget host runs on. A Wayland client cannot place its own windows,
// yet widgets must stay where the user put them: in a Wayland session with XWayland the host runs
// as an X client, while the app itself runs natively.
#include <optional>
#include <string>

namespace tallimo {

struct SessionEnvironment {
    const char* qpaPlatform = nullptr;     // QT_QPA_PLATFORM
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    const char* display = nullptr;         // DISPLAY
    const char* sessionType = nullptr;     // XDG_SESSION_TYPE

    /// The process's own environment.
    static SessionEnvironment current();
};

/// The Qt platform to ask for: "xcb" in a Wayland session that has an X display; nothing when the
/// user chose a platform, outside Wayland, or without XWayland (then the compositor places the
/// widgets).
std::optional<std::string> widgetHostPlatform(const SessionEnvironment& session);

}  // namespace tallimo
