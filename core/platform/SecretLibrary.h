#pragma once
// libsecret, with libgio and the libraries under it, is opened the first time the keyring is read
// or written (on a worker thread), not when the program starts. Only the functions we call are
// looked up; the GObject and GIO ones come through libsecret's own dependencies.
#include <libsecret/secret.h>

#include <string>

#include "core/platform/SystemLibrary.h"

namespace tallimo {

struct SecretLibrary : OnDemandLibrary<SecretLibrary> {
    static constexpr const char* kSoname = "libsecret-1.so.0";

    decltype(&::secret_service_get_sync) service_get_sync = nullptr;
    decltype(&::secret_service_lookup_sync) service_lookup_sync = nullptr;
    decltype(&::secret_service_search_sync) service_search_sync = nullptr;
    decltype(&::secret_service_store_sync) service_store_sync = nullptr;
    decltype(&::secret_service_clear_sync) service_clear_sync = nullptr;
    decltype(&::secret_item_get_locked) item_get_locked = nullptr;
    decltype(&::secret_item_set_secret_sync) item_set_secret_sync = nullptr;
    decltype(&::secret_value_new) value_new = nullptr;
    decltype(&::secret_value_get) value_get = nullptr;
    decltype(&::secret_value_unref) value_unref = nullptr;
    /// The domain of libsecret's own errors.
    decltype(&::secret_error_get_quark) error_quark = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
    /// The domains of GIO's I/O and D-Bus errors.
    decltype(&::g_io_error_quark) io_error_quark = nullptr;
    decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;

    /// Opens the library under `soname` afresh, for callers that must tell a missing library apart;
    /// the process's own goes through `load()`.
    static bool open(const char* soname, SecretLibrary& into, std::string& error);
};

}  // namespace tallimo
