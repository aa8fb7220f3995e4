#pragma once
// What the benchmarks that start the real programs see of the virtual display: top-level windows
// mapped and first drawn, a window asked to close, and how long a program's GUI thread takes to
// answer a ping, as a window manager asks one to tell whether it hangs.
#include <poll.h>
#include <sys/types.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/XcbQueries.h"
#include "tests/support/ChildProcesses.h"

namespace tallimo::bench {

/// Starts Xvfb on the first display from :140 it can take (testing::startXServer) and points
/// DISPLAY at it; the X server's pid, or -1 when none could start.
inline pid_t startVirtualDisplay() {
    const auto server = testing::startXServer(140, 199);
    if (server.pid > 0) ::setenv("DISPLAY", (":" + std::to_string(server.display)).c_str(), 1);
    return server.pid;
}

// Watches the display for top-level windows: when each is mapped, and when its first frame is drawn
// into it (the display's damage notice; Qt leaves a new window's background undrawn, so the first
// damage is the program's own first frame). Both moments are taken from the server's notices as they
// arrive, rather than by polling with separate programs: a poll finds a window only at its next round
// (several milliseconds apart), and each round starts processes that compete with the program timed.
class WindowWatch {
public:
    using Steady = std::chrono::steady_clock;

    /// With `manageWindows` the watch is the display's window manager, the least one: it maps and
    /// places windows as their programs ask, and only a window manager hears the answers to pings.
    explicit WindowWatch(bool manageWindows = false) : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | (manageWindows ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT : 0);
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage != nullptr && damage->present != 0) {
            std::free(
                xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
            damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        }
        valid_ = error == nullptr && damage != nullptr && damage->present != 0;
        std::free(error);
    }
    ~WindowWatch() { xcb_disconnect(connection_); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool valid() const { return valid_; }

    /// Forgets the notices of windows so far.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handle(event, Steady::now());
            std::free(event);
        }
        drawn_.clear();
    }

    struct Shown {
        xcb_window_t window = XCB_NONE;
        Steady::time_point mapped;
        Steady::time_point drawn;
    };

    /// Asks the program of `window` to close it, as a window manager's close button does.
    void close(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    /// The pixels of a rectangle of `window` as the display holds them (32 bits each); empty when
    /// the display gives none.
    std::vector<std::uint8_t> pixels(xcb_window_t window, int x, int y, int width, int height) {
        return xcb::pixels(connection_, window, x, y, width, height);
    }

    /// The size of `window` in pixels; nothing once it is gone.
    std::optional<std::pair<int, int>> size(xcb_window_t window) {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (reply == nullptr) return std::nullopt;
        const std::pair<int, int> extent{reply->width, reply->height};
        std::free(reply);
        return extent;
    }

    /// Pings the program of `window` as a window manager does to tell whether it hangs (its GUI
    /// thread answers), one ping at a time, the next `gap` after an answer, until `deadline` or
    /// until `done` (asked between pings) says so. Returns the longest wait for an answer, an
    /// unanswered one counted until the end, in seconds; nothing when the display went away.
    std::optional<double> longestPingWait(xcb_window_t window, Steady::time_point deadline,
                                          std::chrono::milliseconds gap, const std::function<bool()>& done) {
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        const xcb_atom_t ping = atom("_NET_WM_PING");
        pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
        std::uint32_t serial = 0;
        // The moment the ping that waits for its answer was sent, if one waits.
        bool waiting = false;
        Steady::time_point sent;
        Steady::time_point next = Steady::now();
        double longest = 0;
        for (;;) {
            const auto now = Steady::now();
            if (!waiting) {
                if (now >= deadline || (done && done())) break;
                if (now >= next) {
                    xcb_client_message_event_t message{};
                    message.response_type = XCB_CLIENT_MESSAGE;
                    message.format = 32;
                    message.window = window;
                    message.type = protocols;
                    message.data.data32[0] = ping;
                    message.data.data32[1] = ++serial;
                    message.data.data32[2] = window;
                    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&message));
                    xcb_flush(connection_);
                    sent = Steady::now();
                    waiting = true;
                }
            } else if (now >= deadline) {
                longest = std::max(longest, std::chrono::duration<double>(now - sent).count());
                break;
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const auto arrived = Steady::now();
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == protocols &&
                    message->data.data32[0] == ping && message->window == root_) {
                    if (waiting && message->data.data32[1] == serial) {
                        longest = std::max(longest, std::chrono::duration<double>(arrived - sent).count());
                        waiting = false;
                        next = arrived + gap;
                    }
                } else {
                    handle(event, arrived);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
            const auto wake = std::min(waiting ? deadline : std::min(next, deadline), Steady::now() + gap);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Steady::now());
            ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        }
        return longest;
    }

    /// Waits until a top-level window named `title` is mapped and has its first frame drawn; nothing
    /// by `deadline`.
    std::optional<Shown> waitForShown(const std::string& title, Steady::time_point deadline) {
        pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
        xcb_window_t window = XCB_NONE;
        std::optional<Steady::time_point> mapped;
        while (Steady::now() < deadline) {
            if (window != XCB_NONE) {
                if (const auto drawn = drawn_.find(window); drawn != drawn_.end())
                    return Shown{window, *mapped, drawn->second};
            }
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
                ::poll(&watched, 1, static_cast<int>(std::max<long long>(1, left.count())));
                continue;
            }
            const auto arrived = Steady::now();
            const xcb_window_t newlyMapped = handle(event, arrived);
            std::free(event);
            if (window == XCB_NONE && newlyMapped != XCB_NONE && name(newlyMapped) == title) {
                window = newlyMapped;
                mapped = arrived;
            }
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) { return xcb::atom(connection_, name); }

    // Records what `event` tells; a top-level window just mapped is returned.
    xcb_window_t handle(xcb_generic_event_t* event, Steady::time_point arrived) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Damage is watched from the window's creation, so no frame can come before the watch.
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == root_ && !created->override_redirect) {
                xcb_damage_create(connection_, xcb_generate_id(connection_), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection_);
            }
        } else if (type == XCB_MAP_REQUEST) {
            xcb_map_window(connection_, reinterpret_cast<const xcb_map_request_event_t*>(event)->window);
            xcb_flush(connection_);
        } else if (type == XCB_CONFIGURE_REQUEST) {
            // Granted as asked: the values follow in the order of their bits.
            const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
            const std::pair<uint16_t, uint32_t> fields[] = {
                {XCB_CONFIG_WINDOW_X, static_cast<uint32_t>(request->x)},
                {XCB_CONFIG_WINDOW_Y, static_cast<uint32_t>(request->y)},
                {XCB_CONFIG_WINDOW_WIDTH, request->width},
                {XCB_CONFIG_WINDOW_HEIGHT, request->height},
                {XCB_CONFIG_WINDOW_BORDER_WIDTH, request->border_width},
                {XCB_CONFIG_WINDOW_SIBLING, request->sibling},
                {XCB_CONFIG_WINDOW_STACK_MODE, request->stack_mode},
            };
            uint32_t values[7];
            int count = 0;
            for (const auto& [bit, value] : fields) {
                if ((request->value_mask & bit) != 0) values[count++] = value;
            }
            xcb_configure_window(connection_, request->window, request->value_mask, values);
            xcb_flush(connection_);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->event == root_ && !map->override_redirect) return map->window;
        } else if (damageNotify_ != 0 && type == damageNotify_) {
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            drawn_.emplace(damage->drawable, arrived);
        }
        return XCB_NONE;
    }

    std::string name(xcb_window_t window) { return xcb::textProperty(connection_, window, XCB_ATOM_WM_NAME); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    uint8_t damageNotify_ = 0;
    bool valid_ = false;
    std::map<xcb_window_t, Steady::time_point> drawn_;  // the first damage notice of each window
};

}  // namespace tallimo::bench
