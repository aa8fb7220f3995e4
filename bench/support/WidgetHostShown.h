#pragma once
// Whether the widget host a benchmark measures does what it is there for: it has loaded the widget
// extension (the plug-in is mapped into it) and shows the widgets placed for it, each a window of its
// own mapped on the display. A host that refused its extension (a plug-in folder others may write,
// one that belongs to nobody it trusts) stays up with its refusal on screen and costs nothing: its
// figures would meet every goal while measuring nothing, so a benchmark that measures the host
// fails without this.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/support/XcbQueries.h"

namespace tallimo::bench {

/// How many windows of the process `pid` are mapped at the top of the display `connection` serves
/// (a window manager's frames aside: a window placed by a program, not a menu or a tooltip).
inline int mappedWindowsOf(xcb_connection_t* connection, pid_t pid) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = xcb::atom(connection, "_NET_WM_PID");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) return 0;
    int mapped = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                           attributes->override_redirect == 0;
        std::free(attributes);
        if (!shown) continue;
        xcb_get_property_reply_t* owner = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (owner != nullptr && xcb_get_property_value_length(owner) == 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, xcb_get_property_value(owner), sizeof value);
            if (static_cast<pid_t>(value) == pid) ++mapped;
        }
        std::free(owner);
    }
    std::free(tree);
    return mapped;
}

/// Whether `pid` has mapped a library whose file name is `name` (a plug-in it loaded).
inline bool mapsFile(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
            line[line.size() - name.size() - 1] == '/')
            return true;
    }
    return false;
}

/// Waits until the widget host `host` has loaded the widget extension and shows `widgets` windows of
/// its own on the display DISPLAY names, looking every 100 ms until `deadline` (`between` runs
/// between looks: a benchmark that is the display's window manager maps the windows asked for
/// there). Empty once it does, else what it lacks, worded for the benchmark's report.
inline std::string widgetHostShows(pid_t host, int widgets, std::chrono::steady_clock::time_point deadline,
                                   const std::function<void()>& between = {}) {
    if (host <= 0) return "the widget host did not start";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool display = xcb_connection_has_error(connection) == 0;
    bool loaded = false;
    int shown = 0;
    while (display) {
        loaded = mapsFile(host, "quorvel.so");
        shown = mappedWindowsOf(connection, host);
        if ((loaded && shown >= widgets) || std::chrono::steady_clock::now() >= deadline) break;
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    xcb_disconnect(connection);
    if (!display) return "no display to see the widget host's widgets on";
    if (!loaded) return "the widget host never loaded the widget extension";
    if (shown < widgets)
        return "the widget host shows " + std::to_string(shown) + " of its " + std::to_string(widgets) +
               " placed widgets";
    return {};
}

}  // namespace tallimo::bench
