#include "core/platform/Error.h"

namespace tallimo {

const char* Error::what() const noexcept {
    try {
        whatCache_ = message();
    } catch (...) {
        return "error";
    }
    return whatCache_.c_str();
}

}  // namespace tallimo
