#include "core/services/credentials/UsageDisplayPreference.h"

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

double meterFraction(UsageDisplayPreference display, std::optional<double> usedPercent) {
    // A NaN percent would otherwise slip through the clamp below (every comparison with it is false).
    if (!usedPercent || std::isnan(*usedPercent)) return 0;
    double fraction = 0;
    if (display == UsageDisplayPreference::used) {
        fraction = *usedPercent / 100;
    } else {
        const double left = 100 - *usedPercent;
        fraction = left < 0 ? 0 : left / 100;
    }
    if (fraction <= 0) return 0;
    if (fraction > 1) return 1;
    return fraction;
}

}  // namespace tallimo
