/*
 * Builds the display form of one usage figure from a used percent, an amount text and a reset
 * date. The urgency level comes from the used percent even when the remaining share is shown, so
 * 96 used reads as 4 left and is still critical. Without a finite percent the amount takes the
 * value's place, and without either a dash stands over an empty meter.
 */
#include "core/app/presentation/UsageMetricLine.h"

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

UsageLevel usageLevel(std::optional<double> usedPercent) {
    if (!usedPercent || std::isnan(*usedPercent)) return UsageLevel::normal;
    if (*usedPercent >= 95) return UsageLevel::critical;
    if (*usedPercent >= 80) return UsageLevel::high;
    return UsageLevel::normal;
}

std::string percentFigureText(std::optional<double> figure, const std::string& locale) {
    if (!figure) return "\u2014";
    // English keeps the plain form every English view has always written ("1234%").
    const std::string plain = percentText(*figure);
    // An unwritable figure keeps its dash in every language. formatPercent is given a fraction, so
    // 43 goes in as 0.43.
    if (plain == "\u2014" || locale.starts_with("en")) return plain;
    return formatPercent(*figure / 100, 0, locale);
}

int meterTickCount(double width) {
    if (!std::isfinite(width)) return 1;
    // The last segment has no gap after it, hence the added 2: a width of 98 gives 100 / 5 = 20
    // segments. The cap is applied before the cast because converting a double beyond int's range
    // is undefined.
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
        const char* caption = input.display == UsageDisplayPreference::remaining ? "Left" : "Used";
        line.caption = localized(caption, locale);
        line.shownPercent = shownPercent(input.display, used);
        // "42 % Übrig", never "42% Übrig": the figure reads in the caption's language.
        line.valueText = percentFigureText(shownPercentFigure(input.display, used), textLocale(caption, locale));
        line.meterFraction = meterFraction(input.display, used);
        line.showsMeter = true;
        line.amountLine = input.amount;
        line.valueUsesLevelColor = line.level != UsageLevel::normal;
        // The time under the reset symbol stands for "Reset at …" and reads as the cards write it.
        if (input.resetAt)
            line.resetText = resetDateText(input.resetAt, textLocale("Reset at", locale), timeZone, now, true);
    } else {
        line.valueText = input.amount ? *input.amount : std::string("\u2014");
        // An amount without a percent has nothing to fill a meter with, so the meter is left out.
        line.showsMeter = !input.amount;
    }
    return line;
}

}  // namespace tallimo
