#include "core/app/presentation/UsageMetricLine.h"

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

UsageLevel usageLevel(std::optional<double> usedPercent) {
    if (!usedPercent || std::isnan(*usedPercent)) return UsageLevel::normal;
    if (*usedPercent >= 95) return UsageLevel::critical;
    if (*usedPercent >= 80) return UsageLevel::high;
    return UsageLevel::normal;
}

int meterTickCount(double width) {
    if (!std::isfinite(width)) return 1;
    const double count = std::floor((width + 2) / 5);
    return count < 1 ? 1 : static_cast<int>(std::min(count, 10000.0));
}

UsageMetricLine usageMetricLine(const UsageMetricInput& input, const std::string& locale, const std::string& timeZone,
                                Date now) {
    UsageMetricLine line;
    line.runOut = input.runOut;
    line.level = usageLevel(input.usedPercent);
    const bool hasPercent = input.usedPercent && std::isfinite(*input.usedPercent);
    if (hasPercent) {
        const double used = *input.usedPercent;
        line.caption = localized(input.display == UsageDisplayPreference::remaining ? "Left" : "Used", locale);
        line.shownPercent = shownPercent(input.display, used);
        line.valueText = percentText(*shownPercentFigure(input.display, used));
        line.meterFraction = meterFraction(input.display, used);
        line.showsMeter = true;
        line.amountLine = input.amount;
        line.valueUsesLevelColor = line.level != UsageLevel::normal;
        if (input.resetAt) line.resetText = resetDateText(input.resetAt, locale, timeZone, now, true);
    } else {
        line.valueText = input.amount ? *input.amount : std::string("\u2014");
        line.showsMeter = !input.amount;
    }
    return line;
}

}  // namespace tallimo
