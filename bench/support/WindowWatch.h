#pragma once
// What the benchmarks that start the real programs see of their windows on a virtual display.
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallimo::bench {

// Watches the display for top-level windows: when each is mapped, and when its first frame is drawn
// into it (the display's damage notice; Qt leaves a new window's background undrawn, so the first
// damage is the program's own first frame). Both moments are taken from the server's notices as they
// arrive, rather than by polling with separate programs: a poll finds a window only at its next round
// (several milliseconds apart), and each round starts processes that compete with the program timed.
class WindowWatch {
public:
    WindowWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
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
            handle(event, std::chrono::steady_clock::now());
            std::free(event);
        }
        drawn_.clear();
    }

    struct Shown {
        xcb_window_t window = XCB_NONE;
        std::chrono::steady_clock::time_point mapped;
        std::chrono::steady_clock::time_point drawn;
    };

    /// Asks the program of `window` to close it, as a window manager's close button does.
    void close(xcb_window_t window) {
        const auto atom = [this](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
            const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return value;
        };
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
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (reply == nullptr) return {};
        const std::uint8_t* data = xcb_get_image_data(reply);
        std::vector<std::uint8_t> copy(data, data + xcb_get_image_data_length(reply));
        std::free(reply);
        return copy;
    }

    /// Waits until a top-level window named `title` is mapped and has its first frame drawn; nothing
    /// by `deadline`.
    std::optional<Shown> waitForShown(const std::string& title, std::chrono::steady_clock::time_point deadline) {
        pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
        xcb_window_t window = XCB_NONE;
        std::optional<std::chrono::steady_clock::time_point> mapped;
        while (std::chrono::steady_clock::now() < deadline) {
            if (window != XCB_NONE) {
                if (const auto drawn = drawn_.find(window); drawn != drawn_.end())
                    return Shown{window, *mapped, drawn->second};
            }
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                ::poll(&watched, 1, static_cast<int>(std::max<long long>(1, left.count())));
                continue;
            }
            const auto arrived = std::chrono::steady_clock::now();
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
    // Records what `event` tells; a top-level window just mapped is returned.
    xcb_window_t handle(xcb_generic_event_t* event, std::chrono::steady_clock::time_point arrived) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Damage is watched from the window's creation, so no frame can come before the watch.
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == root_ && !created->override_redirect) {
                xcb_damage_create(connection_, xcb_generate_id(connection_), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection_);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->event == root_ && !map->override_redirect) return map->window;
        } else if (damageNotify_ != 0 && type == damageNotify_) {
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            drawn_.emplace(damage->drawable, arrived);
        }
        return XCB_NONE;
    }

    std::string name(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply == nullptr) return {};
        std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return text;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    uint8_t damageNotify_ = 0;
    bool valid_ = false;
    std::map<xcb_window_t, std::chrono::steady_clock::time_point> drawn_;  // the first damage notice of each window
};

}  // namespace tallimo::bench
