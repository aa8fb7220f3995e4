#pragma once
// The few questions the benchmarks ask an X display directly, each a request and its reply.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tallimo::bench::xcb {

/// The atom named `name`; XCB_ATOM_NONE when the display gives none.
inline xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

/// The text of `window`'s property `which` (at most 1 KB); empty when it has none.
inline std::string textProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t which) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, which, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (reply == nullptr) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

/// The pixels of a rectangle of `window` as the display holds them (32 bits each); empty when the
/// display gives none.
inline std::vector<std::uint8_t> pixels(xcb_connection_t* connection, xcb_window_t window, int x, int y, int width,
                                        int height) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (reply == nullptr) return {};
    const std::uint8_t* data = xcb_get_image_data(reply);
    std::vector<std::uint8_t> copy(data, data + xcb_get_image_data_length(reply));
    std::free(reply);
    return copy;
}

}  // namespace tallimo::bench::xcb
