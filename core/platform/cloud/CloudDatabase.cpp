#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo {

std::string CloudError::message() const { return "Sync error " + std::to_string(code_); }

bool isCloudRecordName(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tallimo
