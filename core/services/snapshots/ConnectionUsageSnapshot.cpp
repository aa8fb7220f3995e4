#include "core/services/snapshots/ConnectionUsageSnapshot.h"

#include "core/platform/Text.h"

namespace tallimo {

std::optional<std::string> ConnectionUsageSnapshot::planName() const {
    for (const auto& row : rows) {
        if (row.id != "plan") continue;
        // Only the first plan row counts, even when it is blank.
        std::string trimmed = trimWhitespaceAndNewlines(row.value);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    return std::nullopt;
}

}  // namespace tallimo
