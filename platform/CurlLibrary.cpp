/*
 * Binds libcurl at run time by soname and hands the rest of the program a table of its functions.
 * The first load() or loadError() call runs open(), which fills the table, runs libcurl's global
 * set-up and records either success or an error text. Both accessors read that one stored result,
 * so the pointer and the error text agree.
 */
#include "platform/CurlLibrary.h"

#include <mutex>

#include "platform/Crypto.h"
#include "platform/SystemLibrary.h"

namespace tallimo {

namespace {

// The runtime name of the libcurl we build against (its soname).
constexpr const char* kSoname = "libcurl.so.4";

using Loaded = LoadedLibrary<CurlLibrary>;

Loaded open() {
    Loaded loaded;
    // libcurl's TLS sets OpenSSL up too; ours comes first, so OpenSSL's own exit handler is never
    // registered (see initializeCrypto).
    initializeCrypto();
    SystemLibrary library = SystemLibrary::open(kSoname);
    // Each C symbol name must stand beside the field whose signature it has, because the lookup
    // goes by string.
    auto& l = loaded.functions;
    library.resolve("curl_global_init", l.global_init);
    library.resolve("curl_free", l.free);
    library.resolve("curl_easy_init", l.easy_init);
    library.resolve("curl_easy_cleanup", l.easy_cleanup);
    library.resolve("curl_easy_reset", l.easy_reset);
    library.resolve("curl_easy_setopt", l.easy_setopt);
    library.resolve("curl_easy_getinfo", l.easy_getinfo);
    library.resolve("curl_easy_strerror", l.easy_strerror);
    library.resolve("curl_multi_init", l.multi_init);
    library.resolve("curl_multi_add_handle", l.multi_add_handle);
    library.resolve("curl_multi_remove_handle", l.multi_remove_handle);
    library.resolve("curl_multi_perform", l.multi_perform);
    library.resolve("curl_multi_info_read", l.multi_info_read);
    library.resolve("curl_multi_poll", l.multi_poll);
    library.resolve("curl_multi_wakeup", l.multi_wakeup);
    library.resolve("curl_share_init", l.share_init);
    library.resolve("curl_share_setopt", l.share_setopt);
    library.resolve("curl_slist_append", l.slist_append);
    library.resolve("curl_slist_free_all", l.slist_free_all);
    library.resolve("curl_url", l.url);
    library.resolve("curl_url_cleanup", l.url_cleanup);
    library.resolve("curl_url_dup", l.url_dup);
    library.resolve("curl_url_get", l.url_get);
    library.resolve("curl_url_set", l.url_set);
    library.resolve("curl_url_strerror", l.url_strerror);
    std::string& e = loaded.error;
    // Read once after the whole list of lookups, and before global_init runs, since that pointer
    // is itself one of the looked-up symbols.
    e = library.error();
    if (!e.empty()) return loaded;
    // Once, before any handle exists; the library stays loaded for the process's life.
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        e = std::string(kSoname) + " could not be initialised";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

// The function-local static makes open() run once even when several threads arrive together. A
// failure that open() returns is kept as well, so later calls do not try again.
const Loaded& loaded() {
    static const Loaded instance = open();
    return instance;
}

}  // namespace

const CurlLibrary* CurlLibrary::load() { return loaded().ok ? &loaded().functions : nullptr; }

const std::string& CurlLibrary::loadError() { return loaded().error; }

}  // namespace tallimo
