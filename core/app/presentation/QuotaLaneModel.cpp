/*
 * Works out the texts, fill, pace and tone of one quota lane, and joins the texts into a footer
 * and an accessible description. The window's status is computed once and drives the metric line,
 * the tone and the warning, so these agree with each other. Label and time are set in pairs for
 * the reset and the run-out, and the joining methods rely on which of them are present.
 */
#include "core/app/presentation/QuotaLaneModel.h"

#include <algorithm>

#include "core/app/presentation/QuotaLaneGeometry.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {
constexpr const char* kMiddleDot = "\u00B7";
}  // namespace

// An unknown status gets the normal tone, so a window that cannot be judged raises no alarm.
QuotaTone quotaTone(const QuotaWindow::Status& status) {
    switch (status.kind) {
        case QuotaWindow::Status::Case::exhausted:
            return QuotaTone::danger;
        case QuotaWindow::Status::Case::runsOut:
            return QuotaTone::warning;
        case QuotaWindow::Status::Case::fine:
        case QuotaWindow::Status::Case::unknown:
            break;
    }
    return QuotaTone::normal;
}

std::optional<double> QuotaLaneModel::paceOf(const QuotaWindow& window, UsageDisplayPreference display, Date now) {
    // Requiring a reset later than the start also keeps the division below from having a zero or
    // negative divisor.
    if (!window.startAt || !window.resetAt || !(*window.resetAt > *window.startAt)) return std::nullopt;
    // Two hours into a five-hour window gives 0.4, shown as 0.4 for used and 0.6 for remaining.
    // The clamp holds the marker at an end when the moment lies before the start or after the
    // reset.
    const double elapsed =
        std::clamp(now.secondsSince(*window.startAt) / window.resetAt->secondsSince(*window.startAt), 0.0, 1.0);
    return display == UsageDisplayPreference::used ? elapsed : 1 - elapsed;
}

QuotaLaneModel QuotaLaneModel::make(const QuotaWindow& window, UsageDisplayPreference display, Date now,
                                    bool isProminent, const std::string& locale, const std::string& timeZone) {
    QuotaLaneModel lane;
    lane.title = window.title;
    lane.isProminent = isProminent;
    const auto status = QuotaWindow::status(window, now);
    // The figure reads as it does everywhere else (panel, tray, widgets).
    const auto line = usageMetricLine({window.usedPercent, std::nullopt, window.resetAt, display, status.kind}, locale,
                                      timeZone, now);
    // The lane's figure sits beside its title, so it reads in the title's language ("Weekly 42%"),
    // where the card's headline figure follows its German caption ("42 % Übrig").
    lane.percentText = line.shownPercent ? percentFigureText(shownPercentFigure(display, window.usedPercent),
                                                             shownTextLocale(window.title, locale))
                                         : line.valueText;
    // Taken from the same metric line as the text, so the fill follows the used-or-remaining
    // choice too.
    lane.progress = line.meterFraction;
    lane.pace = paceOf(window, display, now);
    lane.lineHeight = isProminent ? QuotaLaneGeometry::kProminentLineHeight : QuotaLaneGeometry::kOrdinaryLineHeight;
    lane.spacing = isProminent ? 10 : 6;
    // A time reads in the language of the words before it: "Reset at 2h 0m" where "Reset at" has
    // no translation, never half in each.
    if (window.resetAt) {
        const std::string resetIn = textLocale("Reset at", locale);
        lane.resetLabel = localized("Reset at", resetIn);
        lane.resetTime = resetDateText(window.resetAt, resetIn, timeZone, now, true);
    }
    lane.tone = quotaTone(status);
    if (status.kind == QuotaWindow::Status::Case::runsOut) {
        const std::string runsOutIn = textLocale("Runs out at", locale);
        lane.warningLabel = localized("Runs out at", runsOutIn);
        lane.warningTime = resetDateText(status.runOutAt, runsOutIn, timeZone, now, true);
    } else if (status.kind == QuotaWindow::Status::Case::exhausted) {
        // No time is set here; the joining code below tests for that before appending one.
        lane.warningLabel = localized("Out of quota", locale);
    }
    return lane;
}

// A prominent lane gives "Weekly · Reset at 2h 0m", an ordinary one "Reset at 2h 0m". Without a
// reset the result is the bare title or an empty string.
std::string QuotaLaneModel::footerLeadingText() const {
    std::string text;
    if (isProminent) {
        text = title;
        // The dot is added only when a reset follows, so the title never ends in a dangling
        // separator.
        if (resetTime) text += std::string(" ") + kMiddleDot;
    }
    if (resetLabel && resetTime) {
        if (!text.empty()) text += " ";
        text += *resetLabel + " " + *resetTime;
    }
    return text;
}

// An ordinary lane reads "Weekly, 42%, Reset at 2h 0m". A prominent one starts from the footer,
// which already holds title and reset, and leaves the percentage out.
std::string QuotaLaneModel::accessibleText() const {
    std::string text = isProminent ? footerLeadingText() : title + ", " + percentText;
    // Tests the reset time first, because an empty footer would leave a trailing comma.
    if (!isProminent && resetTime) text += ", " + footerLeadingText();
    if (warningLabel) text += ", " + *warningLabel + (warningTime ? " " + *warningTime : std::string());
    return text;
}

}  // namespace tallimo
