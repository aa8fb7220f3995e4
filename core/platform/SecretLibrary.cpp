/*
 * Fills a table of function pointers from a shared library named at run time, so that the keychain
 * code can call libsecret, GObject and GIO through the table. One function opens the library,
 * looks up each symbol by its name into the matching field, and then turns the library's error
 * text into the result. The keychain backend makes its asynchronous calls through these pointers,
 * pairing each start with its finish function.
 */
#include "core/platform/SecretLibrary.h"

namespace tallimo {

// Nothing returns early, so every lookup is tried even after a failure; use `into` only when the
// result is true. The compiler cannot check a name string against its field, so keep each pair in
// step with the header.
bool SecretLibrary::open(const char* soname, SecretLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("secret_service_get_type", into.service_get_type);
    library.resolve("secret_service_open", into.service_open);
    library.resolve("secret_service_open_finish", into.service_open_finish);
    library.resolve("secret_service_search", into.service_search);
    library.resolve("secret_service_search_finish", into.service_search_finish);
    library.resolve("secret_service_store", into.service_store);
    library.resolve("secret_service_store_finish", into.service_store_finish);
    library.resolve("secret_service_clear", into.service_clear);
    library.resolve("secret_service_clear_finish", into.service_clear_finish);
    // These serve the batch read: paths come from the search, and the secrets are decoded with the
    // same session whose path went into the request.
    library.resolve("secret_service_search_for_dbus_paths", into.service_search_for_dbus_paths);
    library.resolve("secret_service_search_for_dbus_paths_finish", into.service_search_for_dbus_paths_finish);
    library.resolve("secret_service_ensure_session", into.service_ensure_session);
    library.resolve("secret_service_ensure_session_finish", into.service_ensure_session_finish);
    library.resolve("secret_service_get_session_dbus_path", into.service_get_session_dbus_path);
    library.resolve("secret_service_decode_dbus_secret", into.service_decode_dbus_secret);
    library.resolve("secret_item_get_locked", into.item_get_locked);
    library.resolve("secret_item_get_secret", into.item_get_secret);
    library.resolve("secret_item_get_attributes", into.item_get_attributes);
    library.resolve("secret_item_load_secrets", into.item_load_secrets);
    library.resolve("secret_item_load_secrets_finish", into.item_load_secrets_finish);
    library.resolve("secret_item_set_secret", into.item_set_secret);
    library.resolve("secret_item_set_secret_finish", into.item_set_secret_finish);
    library.resolve("secret_value_new", into.value_new);
    library.resolve("secret_value_get", into.value_get);
    // Used as the deleter of the keychain's secret values, so it must match what `value_new`
    // returns.
    library.resolve("secret_value_unref", into.value_unref);
    library.resolve("secret_error_get_quark", into.error_quark);
    // The keychain takes a reference to each awaited result inside the callback, because it reads
    // the result after the callback has returned.
    library.resolve("g_object_ref", into.object_ref);
    library.resolve("g_object_unref", into.object_unref);
    library.resolve("g_dbus_proxy_call", into.dbus_proxy_call);
    library.resolve("g_dbus_proxy_call_finish", into.dbus_proxy_call_finish);
    library.resolve("g_dbus_proxy_get_connection", into.dbus_proxy_get_connection);
    library.resolve("g_dbus_proxy_get_name", into.dbus_proxy_get_name);
    library.resolve("g_dbus_connection_call", into.dbus_connection_call);
    library.resolve("g_dbus_connection_call_finish", into.dbus_connection_call_finish);
    library.resolve("g_cancellable_new", into.cancellable_new);
    library.resolve("g_cancellable_cancel", into.cancellable_cancel);
    // Error domains are numbered at run time, so they are fetched by call and compared with
    // `error->domain`.
    library.resolve("g_io_error_quark", into.io_error_quark);
    library.resolve("g_dbus_error_quark", into.dbus_error_quark);
    // Read after the last lookup; an empty text is the sole sign of success, and whatever `error`
    // held before is overwritten.
    error = library.error();
    return error.empty();
}

}  // namespace tallimo
