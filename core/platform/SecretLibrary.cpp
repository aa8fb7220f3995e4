#include "core/platform/SecretLibrary.h"

namespace tallimo {

bool SecretLibrary::open(const char* soname, SecretLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("secret_service_get_sync", into.service_get_sync);
    library.resolve("secret_service_lookup_sync", into.service_lookup_sync);
    library.resolve("secret_service_search_sync", into.service_search_sync);
    library.resolve("secret_service_store_sync", into.service_store_sync);
    library.resolve("secret_service_clear_sync", into.service_clear_sync);
    library.resolve("secret_item_get_locked", into.item_get_locked);
    library.resolve("secret_item_set_secret_sync", into.item_set_secret_sync);
    library.resolve("secret_value_new", into.value_new);
    library.resolve("secret_value_get", into.value_get);
    library.resolve("secret_value_unref", into.value_unref);
    library.resolve("secret_error_get_quark", into.error_quark);
    library.resolve("g_object_unref", into.object_unref);
    library.resolve("g_io_error_quark", into.io_error_quark);
    library.resolve("g_dbus_error_quark", into.dbus_error_quark);
    error = library.error();
    return error.empty();
}

}  // namespace tallimo
