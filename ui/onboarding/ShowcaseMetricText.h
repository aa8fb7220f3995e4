#pragma once
// The texts a phone sample widget prints for one metric: its share as a percentage and its number
// alone, under the used-or-remaining choice, and the reset line.
#include <string>

#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/onboarding/ShowcaseSample.h"

namespace tallimo {

class ShowcaseMetricText {
public:
    ShowcaseMetricText() = delete;

    /// The share shown, as a whole number by the app's one rule (shownPercentFigure): 100 − used (not
    /// below 0) for remaining, used (not capped) for used.
    static std::optional<double> shownShare(const ShowcaseMetric& metric, UsageDisplayPreference preference);
    /// "62%" in `locale`; "—" without a value.
    static std::string value(const ShowcaseMetric& metric, UsageDisplayPreference preference,
                             const std::string& locale);
    /// The number alone ("62"); "—" without a value.
    static std::string number(const ShowcaseMetric& metric, UsageDisplayPreference preference,
                              const std::string& locale);
    /// The reset line's text for the metric, measured from `now`.
    static std::string reset(const ShowcaseMetric& metric, const std::string& locale, const std::string& timeZone,
                             Date now);
    /// The scale's fill for the metric, 0…1.
    static double fraction(const ShowcaseMetric& metric, UsageDisplayPreference preference);
};

}  // namespace tallimo
