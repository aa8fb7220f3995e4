#pragma once
// A library of the system opened at run time by its soname, for libraries the program needs only
// now and then (libcurl for requests, libqrencode for the phone page): the program starts without
// them and the libraries under them, and runs on where one is missing.
#include <string>

namespace tallimo {

/// A library's functions as the process opened them once, or why it could not.
template <class Functions>
struct LoadedLibrary {
    Functions functions;
    bool ok = false;
    std::string error;
};

/// The process's copy of a library whose `Functions::open(soname, into, error)` looks its functions
/// up: opened on the first call (thread-safe) and kept for the process's life.
template <class Functions>
const LoadedLibrary<Functions>& loadedOnce(const char* soname) {
    static const auto instance = [soname] {
        LoadedLibrary<Functions> result;
        result.ok = Functions::open(soname, result.functions, result.error);
        return result;
    }();
    return instance;
}

/// Gives a library's function table `Functions` its process-wide `load()` and `loadError()`, opened
/// once from `Functions::kSoname` through `Functions::open`.
template <class Functions>
struct OnDemandLibrary {
    /// The process's copy, opened once (thread-safe); null when it cannot be loaded, with the
    /// reason in `loadError()`.
    static const Functions* load() {
        const auto& loaded = loadedOnce<Functions>(Functions::kSoname);
        return loaded.ok ? &loaded.functions : nullptr;
    }
    static const std::string& loadError() { return loadedOnce<Functions>(Functions::kSoname).error; }
    /// The process's copy when `soname` is empty, else the library under `soname` opened afresh into
    /// `own` (tests name a missing one); null when it cannot be loaded, with the reason in `reason`.
    static const Functions* loadNamed(const std::string& soname, Functions& own, std::string& reason) {
        if (soname.empty()) {
            const Functions* process = load();
            if (!process) reason = loadError();
            return process;
        }
        return Functions::open(soname.c_str(), own, reason) ? &own : nullptr;
    }
};

class SystemLibrary {
public:
    /// Opens `soname` (RTLD_NOW | RTLD_LOCAL); on failure `error()` says why. The library stays loaded
    /// for the process's life.
    static SystemLibrary open(const char* soname);

    bool isOpen() const { return handle_ != nullptr; }
    /// Looks `name` up into `into` (null when the library is not open); the first name missing is
    /// kept in `error()`.
    template <class Function>
    bool resolve(const char* name, Function& into) {
        into = reinterpret_cast<Function>(symbol(name));
        return into != nullptr;
    }
    /// Empty while every step succeeded.
    const std::string& error() const { return error_; }

private:
    void fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
    }
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string error_;
};

}  // namespace tallimo
