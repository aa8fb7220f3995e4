#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace tallimo {

namespace {

// The runtime name of the libcurl we build against (its soname).
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
    CurlLibrary library;
    bool ok = false;
    std::string error;
};

template <class Function>
bool resolve(void* handle, const char* name, Function& into, std::string& error) {
    into = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!into && error.empty()) error = std::string(kSoname) + " has no " + name;
    return into != nullptr;
}

Loaded open() {
    Loaded loaded;
    void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        loaded.error = std::string(kSoname) + " could not be loaded: " + (reason ? reason : "unknown error");
        return loaded;
    }
    auto& l = loaded.library;
    std::string& e = loaded.error;
    bool ok = true;
    ok &= resolve(handle, "curl_global_init", l.global_init, e);
    ok &= resolve(handle, "curl_free", l.free, e);
    ok &= resolve(handle, "curl_easy_init", l.easy_init, e);
    ok &= resolve(handle, "curl_easy_cleanup", l.easy_cleanup, e);
    ok &= resolve(handle, "curl_easy_reset", l.easy_reset, e);
    ok &= resolve(handle, "curl_easy_setopt", l.easy_setopt, e);
    ok &= resolve(handle, "curl_easy_getinfo", l.easy_getinfo, e);
    ok &= resolve(handle, "curl_easy_strerror", l.easy_strerror, e);
    ok &= resolve(handle, "curl_multi_init", l.multi_init, e);
    ok &= resolve(handle, "curl_multi_add_handle", l.multi_add_handle, e);
    ok &= resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, e);
    ok &= resolve(handle, "curl_multi_perform", l.multi_perform, e);
    ok &= resolve(handle, "curl_multi_info_read", l.multi_info_read, e);
    ok &= resolve(handle, "curl_multi_poll", l.multi_poll, e);
    ok &= resolve(handle, "curl_multi_wakeup", l.multi_wakeup, e);
    ok &= resolve(handle, "curl_share_init", l.share_init, e);
    ok &= resolve(handle, "curl_share_setopt", l.share_setopt, e);
    ok &= resolve(handle, "curl_slist_append", l.slist_append, e);
    ok &= resolve(handle, "curl_slist_free_all", l.slist_free_all, e);
    ok &= resolve(handle, "curl_url", l.url, e);
    ok &= resolve(handle, "curl_url_cleanup", l.url_cleanup, e);
    ok &= resolve(handle, "curl_url_dup", l.url_dup, e);
    ok &= resolve(handle, "curl_url_get", l.url_get, e);
    ok &= resolve(handle, "curl_url_set", l.url_set, e);
    ok &= resolve(handle, "curl_url_strerror", l.url_strerror, e);
    if (!ok) return loaded;
    // Once, before any handle exists; the library stays loaded for the process's life.
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        e = std::string(kSoname) + " could not be initialised";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

const Loaded& loaded() {
    static const Loaded instance = open();
    return instance;
}

}  // namespace

const CurlLibrary* CurlLibrary::load() { return loaded().ok ? &loaded().library : nullptr; }

const std::string& CurlLibrary::loadError() { return loaded().error; }

}  // namespace tallimo
