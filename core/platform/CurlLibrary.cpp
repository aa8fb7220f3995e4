/*
 * Fills the table of libcurl function pointers at run time and initialises the library. The order
 * is fixed: OpenSSL is set up first, then the symbols are looked up, and libcurl's global
 * initialisation runs last, through a pointer just resolved. A failure at either of the last two
 * stages returns false with the reason in `error`.
 */
#include "core/platform/CurlLibrary.h"

#include "core/platform/Crypto.h"

namespace tallimo {

bool CurlLibrary::open(const char* soname, CurlLibrary& into, std::string& error) {
    // libcurl's TLS sets OpenSSL up too; ours comes first, so OpenSSL's own exit handler is never
    // registered (see initializeCrypto).
    initializeCrypto();
    // Reached even if OpenSSL could not be set up, as initializeCrypto() reports nothing back.
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("curl_global_init", into.global_init);
    library.resolve("curl_free", into.free);
    library.resolve("curl_easy_init", into.easy_init);
    library.resolve("curl_easy_cleanup", into.easy_cleanup);
    library.resolve("curl_easy_reset", into.easy_reset);
    library.resolve("curl_easy_setopt", into.easy_setopt);
    library.resolve("curl_easy_getinfo", into.easy_getinfo);
    library.resolve("curl_easy_strerror", into.easy_strerror);
    library.resolve("curl_multi_init", into.multi_init);
    library.resolve("curl_multi_add_handle", into.multi_add_handle);
    library.resolve("curl_multi_remove_handle", into.multi_remove_handle);
    library.resolve("curl_multi_perform", into.multi_perform);
    library.resolve("curl_multi_info_read", into.multi_info_read);
    library.resolve("curl_multi_poll", into.multi_poll);
    library.resolve("curl_multi_wakeup", into.multi_wakeup);
    library.resolve("curl_share_init", into.share_init);
    library.resolve("curl_share_setopt", into.share_setopt);
    library.resolve("curl_slist_append", into.slist_append);
    library.resolve("curl_slist_free_all", into.slist_free_all);
    library.resolve("curl_url", into.url);
    library.resolve("curl_url_cleanup", into.url_cleanup);
    library.resolve("curl_url_dup", into.url_dup);
    library.resolve("curl_url_get", into.url_get);
    library.resolve("curl_url_set", into.url_set);
    library.resolve("curl_url_strerror", into.url_strerror);
    // Read after the last lookup, so one check covers opening the library and resolving its
    // functions. Leaving on an error keeps global_init from being called through a pointer that
    // may still be null.
    error = library.error();
    if (!error.empty()) return false;
    // Once, before any handle exists; the library stays loaded for the process's life.
    if (into.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        // Here every function was found, but `into` must still not be used.
        error = std::string(soname) + " could not be initialised";
        return false;
    }
    return true;
}

}  // namespace tallimo
