#pragma once
// libsecret, with libgio and the libraries under it, is opened the first time the keyring is read
// or written (on a worker thread), not when the program starts. Only the functions we call are
// looked up; the GObject and GIO ones come through libsecret's own dependencies.
// The reads by D-Bus path (secret-paths.h) are declared only for callers that accept their
// unstable status.
#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE
#endif
#include <libsecret/secret.h>

#include <string>

#include "core/platform/SystemLibrary.h"

namespace tallimo {

struct SecretLibrary : OnDemandLibrary<SecretLibrary> {
    static constexpr const char* kSoname = "libsecret-1.so.0";

    // Only the asynchronous forms: the blocking ones leave clean-up behind on every call (see
    // SecretServiceKeychain).
    decltype(&::secret_service_get_type) service_get_type = nullptr;
    decltype(&::secret_service_open) service_open = nullptr;
    decltype(&::secret_service_open_finish) service_open_finish = nullptr;
    decltype(&::secret_service_search) service_search = nullptr;
    decltype(&::secret_service_search_finish) service_search_finish = nullptr;
    decltype(&::secret_service_store) service_store = nullptr;
    decltype(&::secret_service_store_finish) service_store_finish = nullptr;
    decltype(&::secret_service_clear) service_clear = nullptr;
    decltype(&::secret_service_clear_finish) service_clear_finish = nullptr;
    /// Items by their D-Bus paths, and their secrets decoded with libsecret's own session.
    decltype(&::secret_service_search_for_dbus_paths) service_search_for_dbus_paths = nullptr;
    decltype(&::secret_service_search_for_dbus_paths_finish) service_search_for_dbus_paths_finish = nullptr;
    decltype(&::secret_service_ensure_session) service_ensure_session = nullptr;
    decltype(&::secret_service_ensure_session_finish) service_ensure_session_finish = nullptr;
    decltype(&::secret_service_get_session_dbus_path) service_get_session_dbus_path = nullptr;
    decltype(&::secret_service_decode_dbus_secret) service_decode_dbus_secret = nullptr;
    decltype(&::secret_item_get_locked) item_get_locked = nullptr;
    decltype(&::secret_item_get_secret) item_get_secret = nullptr;
    decltype(&::secret_item_get_attributes) item_get_attributes = nullptr;
    decltype(&::secret_item_load_secrets) item_load_secrets = nullptr;
    decltype(&::secret_item_load_secrets_finish) item_load_secrets_finish = nullptr;
    decltype(&::secret_item_set_secret) item_set_secret = nullptr;
    decltype(&::secret_item_set_secret_finish) item_set_secret_finish = nullptr;
    decltype(&::secret_value_new) value_new = nullptr;
    decltype(&::secret_value_get) value_get = nullptr;
    decltype(&::secret_value_unref) value_unref = nullptr;
    /// The domain of libsecret's own errors.
    decltype(&::secret_error_get_quark) error_quark = nullptr;
    decltype(&::g_object_ref) object_ref = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
    /// A call of the service's own D-Bus methods, where libsecret's would not do.
    decltype(&::g_dbus_proxy_call) dbus_proxy_call = nullptr;
    decltype(&::g_dbus_proxy_call_finish) dbus_proxy_call_finish = nullptr;
    /// An item's attributes asked by its path, without making an item object.
    decltype(&::g_dbus_proxy_get_connection) dbus_proxy_get_connection = nullptr;
    decltype(&::g_dbus_proxy_get_name) dbus_proxy_get_name = nullptr;
    decltype(&::g_dbus_connection_call) dbus_connection_call = nullptr;
    decltype(&::g_dbus_connection_call_finish) dbus_connection_call_finish = nullptr;
    /// What ends a call a quit gives up on (the keyring behind its unlock prompt).
    decltype(&::g_cancellable_new) cancellable_new = nullptr;
    decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
    /// The domains of GIO's I/O and D-Bus errors.
    decltype(&::g_io_error_quark) io_error_quark = nullptr;
    decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;

    /// Opens the library under `soname` afresh, for callers that must tell a missing library apart;
    /// the process's own goes through `load()`.
    static bool open(const char* soname, SecretLibrary& into, std::string& error);
};

}  // namespace tallimo
