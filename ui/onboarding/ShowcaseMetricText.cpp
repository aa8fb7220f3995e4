/*
 * Turns one sample metric into the strings and the fill that the widgets draw. The percentage and
 * the bare number both start from shownShare(), so they agree on rounding and on when a dash
 * stands in for a missing value.
 */
#include "ui/onboarding/ShowcaseMetricText.h"

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

std::optional<double> ShowcaseMetricText::shownShare(const ShowcaseMetric& metric, UsageDisplayPreference preference) {
    return shownPercentFigure(preference, metric.usedPercent);
}

// The share is on a 0 to 100 scale and formatPercent() takes a fraction, so 62 is passed as 0.62.
std::string ShowcaseMetricText::value(const ShowcaseMetric& metric, UsageDisplayPreference preference,
                                      const std::string& locale) {
    const auto share = shownShare(metric, preference);
    if (!share) return "\u2014";
    // Drawn under the metric's title, so written in the title's language.
    return formatPercent(*share / 100, 0, textLocale(metric.title, locale));
}

std::string ShowcaseMetricText::number(const ShowcaseMetric& metric, UsageDisplayPreference preference,
                                       const std::string& locale) {
    const auto share = shownShare(metric, preference);
    if (!share) return "\u2014";
    return formatNumber(*share, 0, 0, textLocale(metric.title, locale));
}

std::string ShowcaseMetricText::reset(const ShowcaseMetric& metric, const std::string& locale,
                                      const std::string& timeZone, Date now) {
    return showcaseResetText(metric.resetAt, locale, timeZone, now);
}

// Works from the unrounded usedPercent. The clamp keeps a window used beyond 100% at a full ring.
double ShowcaseMetricText::fraction(const ShowcaseMetric& metric, UsageDisplayPreference preference) {
    return std::clamp(meterFraction(preference, metric.usedPercent), 0.0, 1.0);
}

}  // namespace tallimo
