/*
 * Fills a table of libgio and libgobject function pointers by looking each one up by its symbol
 * name at run time. The lookups run one after another on a single library object, and its error
 * text is read once at the end to decide the outcome.
 */
#include "core/platform/GioLibrary.h"

namespace tallimo {

// The table is written before the outcome is known, so its pointers count only when this returns
// true. `error` is overwritten either way, and an empty text means success.
bool GioLibrary::open(const char* soname, GioLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("g_object_ref", into.object_ref);
    library.resolve("g_object_unref", into.object_unref);
    library.resolve("g_dbus_address_get_for_bus_sync", into.dbus_address_get_for_bus_sync);
    library.resolve("g_dbus_connection_new_for_address_sync", into.dbus_connection_new_for_address_sync);
    library.resolve("g_dbus_connection_is_closed", into.dbus_connection_is_closed);
    library.resolve("g_dbus_connection_set_exit_on_close", into.dbus_connection_set_exit_on_close);
    library.resolve("g_dbus_connection_add_filter", into.dbus_connection_add_filter);
    library.resolve("g_dbus_connection_remove_filter", into.dbus_connection_remove_filter);
    library.resolve("g_dbus_connection_call_sync", into.dbus_connection_call_sync);
    library.resolve("g_dbus_message_get_message_type", into.dbus_message_get_message_type);
    library.resolve("g_dbus_message_get_interface", into.dbus_message_get_interface);
    library.resolve("g_dbus_message_get_member", into.dbus_message_get_member);
    library.resolve("g_dbus_message_get_path", into.dbus_message_get_path);
    library.resolve("g_dbus_message_get_sender", into.dbus_message_get_sender);
    library.resolve("g_dbus_message_get_body", into.dbus_message_get_body);
    error = library.error();
    return error.empty();
}

}  // namespace tallimo
