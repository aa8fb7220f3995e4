#pragma once
// The application's side of the widget contract: one connection's usage snapshot copied into the
// shared preferences suite under the connection's key prefix (and its service's legacy prefix while
// it still uses the old single-account credentials), then a reload request for the usage widget.
// The connection catalog calls exportWidgetSnapshot after each successful refresh and after saving
// a connection with its first snapshot.
#include <optional>
#include <string>
#include <vector>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/WidgetResetCredit.h"

namespace tallimo {

class PreferencesSuite;

/// The prefix of a legacy connection's second copy: none for "codex" (its keys stand bare), else
/// the service string and ".".
std::string legacyWidgetKeyPrefix(const std::string& providerRaw);

/// For "codex" and "grok": one credit per available reset credit of the snapshot, in order, with
/// its expiry (possibly an empty list). Nothing for every other service.
std::optional<std::vector<WidgetResetCredit>> widgetResetCredits(const ConnectionUsageSnapshot& snapshot,
                                                                 const std::string& providerRaw);

/// Writes the nineteen snapshot keys under `prefix` in one transaction: numbers and dates (seconds
/// since 1970) as preference numbers, the service records and the credit list as JSON data; a key
/// whose value is absent (or whose record cannot be encoded) is removed; "weeklyUsedPercent" falls
/// back to 0, and an absent lastUpdated leaves "usageUpdatedAt" as it was. Returns false, with
/// nothing changed, when the suite refused a write.
bool writeWidgetSnapshot(PreferencesSuite& widgetDefaults, const ConnectionUsageSnapshot& snapshot,
                         const std::string& prefix, const std::optional<std::vector<WidgetResetCredit>>& resetCredits);

/// Writes the snapshot under the connection's prefix and, for a legacy connection, under its legacy
/// prefix too, all in one transaction; then asks the host to reload the "weeklyUsage" timelines,
/// also when nothing could be written. A missing suite (nullptr) writes nothing. Returns whether
/// the keys landed; never throws.
bool exportWidgetSnapshot(PreferencesSuite* widgetDefaults, const ConnectionUsageSnapshot& snapshot,
                          const AccountConnectionRecord& connection);

}  // namespace tallimo
