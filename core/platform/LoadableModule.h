#pragma once
// Opens a plug-in of our own (a shared library loaded at run time) only when nobody but its owner
// (root or this user) could have replaced it: a regular file, not writable by group or others. The
// caller words the refusal for its user.
#include <filesystem>
#include <string>

namespace tallimo {

struct LoadableModule {
    enum class Problem { none, missing, notRegularFile, writableByOthers, unloadable };

    /// The dlopen handle (RTLD_NOW | RTLD_LOCAL), or null with `problem` saying why.
    void* handle = nullptr;
    Problem problem = Problem::none;
    /// The resolved path that was (or would have been) loaded.
    std::filesystem::path path;
    /// The dynamic loader's own words when `problem` is unloadable.
    std::string loaderMessage;

    static LoadableModule open(const std::filesystem::path& path);
    /// A function the module exports, or null.
    void* symbol(const char* name) const;
    /// Unloads a module found unsuitable; loaded modules otherwise stay for the process's life.
    void close();
};

}  // namespace tallimo
