#pragma once
// libgio (with libgobject, libgmodule and the mount, device and security libraries under it) is
// opened the first time the session bus is needed (a notification), not when the program starts.
// libglib itself is linked: the toolkit loads it anyway. Only the functions we call are looked up;
// the GObject ones come through libgio's own dependencies.
#include <gio/gio.h>

#include <string>

#include "core/platform/SystemLibrary.h"

namespace tallimo {

struct GioLibrary : OnDemandLibrary<GioLibrary> {
    static constexpr const char* kSoname = "libgio-2.0.so.0";

    decltype(&::g_object_ref) object_ref = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
    decltype(&::g_dbus_address_get_for_bus_sync) dbus_address_get_for_bus_sync = nullptr;
    decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync = nullptr;
    decltype(&::g_dbus_connection_is_closed) dbus_connection_is_closed = nullptr;
    decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close = nullptr;
    decltype(&::g_dbus_connection_add_filter) dbus_connection_add_filter = nullptr;
    decltype(&::g_dbus_connection_remove_filter) dbus_connection_remove_filter = nullptr;
    decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync = nullptr;
    decltype(&::g_dbus_message_get_message_type) dbus_message_get_message_type = nullptr;
    decltype(&::g_dbus_message_get_interface) dbus_message_get_interface = nullptr;
    decltype(&::g_dbus_message_get_member) dbus_message_get_member = nullptr;
    decltype(&::g_dbus_message_get_path) dbus_message_get_path = nullptr;
    decltype(&::g_dbus_message_get_sender) dbus_message_get_sender = nullptr;
    decltype(&::g_dbus_message_get_body) dbus_message_get_body = nullptr;

    /// Opens the library under `soname` afresh, for callers that must tell a missing library apart;
    /// the process's own goes through `load()`.
    static bool open(const char* soname, GioLibrary& into, std::string& error);
};

}  // namespace tallimo
