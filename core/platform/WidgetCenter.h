#pragma once
// Requests that reach the widget host (and any other process watching the container): timeline
// reloads and the credentials-changed notice. Each is a file rewritten atomically under the container
// (widget-reload/<kind> or widget-reload/all; notify/<name>), which the host watches with inotify.
#include <string>

namespace tallimo {

inline constexpr const char* kCredentialsChangedNotification = "org.pelmark.tallimo.credentials.changed";

class WidgetCenter {
public:
    /// Asks the host to reload the timelines of widgets of `kind` ("weeklyUsage", "tokensToday").
    static void reloadTimelines(const std::string& kind);
    /// Asks the host to reload every timeline.
    static void reloadAllTimelines();
    /// Posts the notice `name` (for example the credentials-changed notice).
    static void postNotification(const std::string& name);
};

}  // namespace tallimo
