/*
 * Wraps dlopen and dlsym, keeping a failure as text in the object.
 */
#include "core/platform/SystemLibrary.h"

#include <dlfcn.h>

namespace tallimo {

SystemLibrary SystemLibrary::open(const char* soname) {
    SystemLibrary library;
    library.soname_ = soname;
    library.handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        // Read once into a variable: dlerror() clears its message when called.
        const char* reason = ::dlerror();
        library.fail(std::string(soname) + " could not be loaded: " + (reason ? reason : "unknown error"));
    }
    return library;
}

void* SystemLibrary::symbol(const char* name) {
    void* found = handle_ ? ::dlsym(handle_, name) : nullptr;
    // Without a handle nothing is recorded here, as open() has already stored the reason.
    if (!found && handle_) fail(soname_ + " has no " + name);
    return found;
}

}  // namespace tallimo
