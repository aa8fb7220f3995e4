#pragma once
// Readable failure messages for rows in the snapshot tests.
#include <ostream>

#include "core/services/snapshots/UsageInfoRow.h"

namespace tallimo {

inline void PrintTo(const UsageInfoRow& row, std::ostream* out) {
    *out << "{id: \"" << row.id << "\", label: \"" << row.label << "\", value: \"" << row.value << "\"";
    if (row.remainingValue) *out << ", remainingValue: \"" << *row.remainingValue << "\"";
    if (row.remainingLabel) *out << ", remainingLabel: \"" << *row.remainingLabel << "\"";
    *out << "}";
}

}  // namespace tallimo
