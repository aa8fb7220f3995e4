#include "core/platform/Error.h"

#include <mutex>

namespace tallimo {

namespace {

// One lock for every error's text: what() is rare and cheap, and threads handed the same error (one
// failure shared by several waiters) must not write its text under each other. Recursive, as a
// message may read the text of an error it wraps.
std::recursive_mutex& whatMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

const char* Error::what() const noexcept {
    // Made once, on the first call: the text a reader holds is never rewritten under it.
    std::lock_guard lock(whatMutex());
    if (whatCache_.empty()) {
        try {
            whatCache_ = message();
        } catch (...) {
            return "error";
        }
    }
    return whatCache_.c_str();
}

}  // namespace tallimo
