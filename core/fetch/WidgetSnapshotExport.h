#pragma once
// The application's side of the widget contract: one connection's usage snapshot copied into the
// shared preferences suite under the connection's key prefix (and its service's legacy prefix while
// it still uses the old single-account credentials). The connection catalog calls
// exportWidgetSnapshot after each successful refresh and after saving a connection with its first
// snapshot, and asks the host to reload once the whole refresh has landed: a widget that looked
// after the first of several exports would find the others a whole interval old and fetch them.
// Beside the snapshots the app announces its refresh schedule, so the widget can tell an export
// that the app is about to renew from one the app has stopped renewing.
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"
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
/// prefix too, all in one transaction. Asks for no reload (the caller does, once per refresh). A
/// missing suite (nullptr) writes nothing. Returns whether the keys landed; never throws.
bool exportWidgetSnapshot(PreferencesSuite* widgetDefaults, const ConnectionUsageSnapshot& snapshot,
                          const AccountConnectionRecord& connection);

/// The app's automatic refresh interval in seconds (absent: the app named none; 0 or less: the app
/// refreshes only when asked) and the start of the refresh it has under way, if any.
inline constexpr const char* kAppRefreshIntervalKey = "appRefreshIntervalSeconds";
inline constexpr const char* kAppRefreshStartedAtKey = "appRefreshStartedAt";

struct AppRefreshSchedule {
    std::optional<double> intervalSeconds;
    std::optional<Date> refreshStartedAt;
};

/// Announces a refresh starting at `startedAt` (and the interval, when known) in one transaction.
bool writeAppRefreshStarted(PreferencesSuite& widgetDefaults, Date startedAt, std::optional<double> intervalSeconds);
/// Announces that the refresh has ended.
bool writeAppRefreshEnded(PreferencesSuite& widgetDefaults);
/// What the app announced; nothing without a suite.
AppRefreshSchedule readAppRefreshSchedule(const PreferencesSuite* widgetDefaults);

}  // namespace tallimo
