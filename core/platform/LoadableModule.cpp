#include "core/platform/LoadableModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallimo {

LoadableModule LoadableModule::open(const std::filesystem::path& path) {
    LoadableModule module;
    std::error_code error;
    module.path = std::filesystem::canonical(path, error);
    if (error) {
        module.path = path;
        module.problem = Problem::missing;
        return module;
    }
    struct stat info {};
    if (::stat(module.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        module.problem = Problem::notRegularFile;
        return module;
    }
    // Code that others could have replaced is never run.
    if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        module.problem = Problem::writableByOthers;
        return module;
    }
    module.handle = ::dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle) {
        const char* reason = ::dlerror();
        module.problem = Problem::unloadable;
        module.loaderMessage = reason ? reason : "unknown error";
    }
    return module;
}

void* LoadableModule::symbol(const char* name) const { return handle ? ::dlsym(handle, name) : nullptr; }

void LoadableModule::close() {
    if (handle) ::dlclose(handle);
    handle = nullptr;
}

}  // namespace tallimo
