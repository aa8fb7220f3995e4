/*
 * Converts a used percentage into the figure and bar fill to show, as used or as remaining, and
 * keeps that choice as text in a preferences suite. A null suite, a missing entry or unknown text
 * all read as remaining. shownPercent does the conversion; the other two functions round or scale
 * its result.
 */
#include "core/services/credentials/UsageDisplayPreference.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/platform/Preferences.h"

namespace tallimo {

std::string_view rawValue(UsageDisplayPreference display) {
    return display == UsageDisplayPreference::used ? "used" : "remaining";
}

std::optional<UsageDisplayPreference> usageDisplayPreferenceFromRaw(std::string_view raw) {
    if (raw == "used") return UsageDisplayPreference::used;
    if (raw == "remaining") return UsageDisplayPreference::remaining;
    return std::nullopt;
}

UsageDisplayPreference storedUsageDisplayPreference(const PreferencesSuite* suite) {
    if (!suite) return UsageDisplayPreference::remaining;
    const auto text = suite->string(kUsageDisplayPreferenceKey);
    if (!text) return UsageDisplayPreference::remaining;
    return usageDisplayPreferenceFromRaw(*text).value_or(UsageDisplayPreference::remaining);
}

void storeUsageDisplayPreference(PreferencesSuite* suite, UsageDisplayPreference display) {
    if (suite) suite->setString(kUsageDisplayPreferenceKey, std::string(rawValue(display)));
}

double shownPercent(UsageDisplayPreference display, double usedPercent) {
    // Every comparison with NaN is false, so it is caught first rather than slipping through a clamp.
    if (std::isnan(usedPercent)) return 0;
    // Only the lower end is bounded here: 130 used shows as 130, while remaining turns 100 - 130
    // into 0.
    const double used = std::max(usedPercent, 0.0);
    if (display == UsageDisplayPreference::used) return used;
    return std::clamp(100 - used, 0.0, 100.0);
}

std::optional<double> shownPercentFigure(UsageDisplayPreference display, std::optional<double> usedPercent) {
    if (!usedPercent) return std::nullopt;
    // Halves round away from zero: 97.5 used leaves 2.5 remaining, shown as 3.
    return std::round(shownPercent(display, *usedPercent));
}

double meterFraction(UsageDisplayPreference display, std::optional<double> usedPercent) {
    if (!usedPercent) return 0;
    // The clamp matters for overuse, where 130 used would fill 1.3 of the bar.
    return std::clamp(shownPercent(display, *usedPercent) / 100, 0.0, 1.0);
}

}  // namespace tallimo
