#pragma once
// Whether meters and percentages show the used or the remaining share of a quota. Kept as text
// under "widgetUsageDisplay" in the shared suite, so the app and the widget host show the same.
#include <optional>
#include <string_view>

namespace tallimo {
class PreferencesSuite;
}

namespace tallimo {

enum class UsageDisplayPreference { used, remaining };

inline constexpr const char* kUsageDisplayPreferenceKey = "widgetUsageDisplay";

/// "used" or "remaining".
std::string_view rawValue(UsageDisplayPreference display);
/// The case whose raw value equals `raw` exactly (case-sensitive); nothing otherwise.
std::optional<UsageDisplayPreference> usageDisplayPreferenceFromRaw(std::string_view raw);
/// The choice stored in `sharedDefaults` (the shared suite); `remaining` when there is no suite,
/// it holds nothing, or it holds a text that is neither raw value.
UsageDisplayPreference storedUsageDisplayPreference(const PreferencesSuite* sharedDefaults);
/// Stores `display` in `sharedDefaults` (nothing when there is no suite).
void storeUsageDisplayPreference(PreferencesSuite* sharedDefaults, UsageDisplayPreference display);

/// The one rule for the figure shown for a used percent on the 0–100 scale, in the panel, the cards,
/// the tray label and every widget: the used share as reported (130 stays 130) for `used`, the
/// remaining share 100 − used kept within 0 … 100 for `remaining`. A negative share counts as 0 used;
/// a share that is not a number shows 0 either way, as the meter draws it empty.
double shownPercent(UsageDisplayPreference display, double usedPercent);

/// The figure every view writes for a used percent, the app's and the widgets' alike (each in its
/// own number format): shownPercent rounded to a whole number, halves away from zero, so a
/// remaining 62.5 reads 63 everywhere; a locale's formatter, which rounds halves to even, only ever
/// sees the whole number. Nothing when the percent is absent (a dash).
std::optional<double> shownPercentFigure(UsageDisplayPreference display, std::optional<double> usedPercent);

/// Fill fraction (0 … 1) of a meter for a used percent: the shown percent over 100, within 0 … 1;
/// 0 when the percent is absent.
double meterFraction(UsageDisplayPreference display, std::optional<double> usedPercent);

}  // namespace tallimo
