#pragma once
// What the snapshot builders' tests share: a fixed "now" and lookups of rows by id.
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo::testing {

inline Date utc(int year, int month, int day, int hour, int minute = 0) {
    return dateFromFields(year, month, day, hour, minute, 0, "UTC").value();
}

inline std::vector<std::string> rowIds(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& row : snapshot.rows) result.push_back(row.id);
    return result;
}

inline const UsageInfoRow* rowWithId(const ConnectionUsageSnapshot& snapshot, const std::string& id) {
    for (const auto& candidate : snapshot.rows)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

}  // namespace tallimo::testing
