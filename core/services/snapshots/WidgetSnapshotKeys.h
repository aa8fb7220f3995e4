#pragma once
// The names of the nineteen keys under which one connection's usage stands in the shared suite,
// behind its key prefix. The app's export writes them; the widget reads them and writes back its
// own fetches. One list, so neither side can add a key the other does not know.
namespace tallimo::widgetkeys {

inline constexpr const char* weeklyUsedPercent = "weeklyUsedPercent";
inline constexpr const char* sessionUsedPercent = "sessionUsedPercent";
inline constexpr const char* shortWindowSeconds = "shortWindowSeconds";
inline constexpr const char* primaryWindowSeconds = "primaryWindowSeconds";
inline constexpr const char* apiUsedPercent = "apiUsedPercent";
inline constexpr const char* fableUsedPercent = "fableUsedPercent";
inline constexpr const char* botUsedPercent = "botUsedPercent";
inline constexpr const char* botResetAt = "botResetAt";
inline constexpr const char* weeklyResetAt = "weeklyResetAt";
inline constexpr const char* nearestResetAt = "nearestResetAt";
inline constexpr const char* resetCreditCount = "resetCreditCount";
inline constexpr const char* resetCreditDetails = "resetCreditDetails";
inline constexpr const char* usageUpdatedAt = "usageUpdatedAt";
inline constexpr const char* openCodeGoUsage = "openCodeGoUsage";
inline constexpr const char* commandCodeUsage = "commandCodeUsage";
inline constexpr const char* antigravityUsage = "antigravityUsage";
inline constexpr const char* deepSeekBalance = "deepSeekBalance";
inline constexpr const char* miniMaxUsage = "miniMaxUsage";
inline constexpr const char* qoderUsage = "qoderUsage";

/// Written by the widget alone under a service's single-account prefix; nothing reads them.
inline constexpr const char* lastFetchAttemptAt = "lastFetchAttemptAt";
inline constexpr const char* lastFetchError = "lastFetchError";

}  // namespace tallimo::widgetkeys
