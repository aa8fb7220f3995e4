#pragma once
// The one reading of a usage figure that the app's views show the same way: the tray label, the
// panel's rows and the overview's cards (the desktop widgets read the share through the same
// shownPercent, in WidgetMetricValue). Given a used percent (or an amount text), the user's
// used-or-remaining choice, a reset date and the quota window's run-out status, it says what the
// caption, the value, the meter and the reset text are, and how urgent the figure looks.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/snapshots/QuotaWindow.h"

namespace tallimo {

/// How alarming a used percent is: `high` from 80, `critical` from 95 (in both display forms).
enum class UsageLevel { normal, high, critical };

struct UsageMetricInput {
    /// Used percent on the 0–100 scale (may exceed 100); absent when the metric has none.
    std::optional<double> usedPercent;
    /// A ready-made amount text ("1,260 / 2,000"); absent when there is none.
    std::optional<std::string> amount;
    std::optional<Date> resetAt;
    UsageDisplayPreference display = UsageDisplayPreference::remaining;
    /// The run-out prediction of the window, when the caller has one.
    QuotaWindow::Status::Case runOut = QuotaWindow::Status::Case::unknown;
};

struct UsageMetricLine {
    /// "Used" or "Left" (localised) beside a percentage; empty without one.
    std::string caption;
    /// The percentage in the chosen form, in the language of the caption ("43%", "43 %"), else the
    /// amount, else "—".
    std::string valueText;
    /// The percentage as shown: used, or 100 − used but not below 0; absent without a percent.
    std::optional<double> shownPercent;
    /// Fill of the meter, 0 to 1 (0 without a percent).
    double meterFraction = 0;
    /// A meter is drawn with a percent, and also when neither percent nor amount exists (empty).
    bool showsMeter = false;
    /// The amount goes on its own line under the meter only when there is a percent as well.
    std::optional<std::string> amountLine;
    /// The reset text ("42m", "Today 09:05", "2d 09:05"); only when both percent and reset exist.
    std::optional<std::string> resetText;
    UsageLevel level = UsageLevel::normal;
    /// The value is drawn in the level's colour (from 80 %) instead of the primary text colour.
    bool valueUsesLevelColor = false;
    QuotaWindow::Status::Case runOut = QuotaWindow::Status::Case::unknown;

    bool operator==(const UsageMetricLine&) const = default;
};

/// The level of a used percent; `normal` when absent or not a number.
UsageLevel usageLevel(std::optional<double> usedPercent);

/// The line of `input` at `now` in `locale` and `timeZone`; countdowns are used for resets less
/// than a day away.
UsageMetricLine usageMetricLine(const UsageMetricInput& input, const std::string& locale, const std::string& timeZone,
                                Date now);

/// A shown percent figure (shownPercentFigure) written in `locale`, as the words beside it read:
/// "43%" in English, "43 %" in German; "—" when absent or not a writable number.
std::string percentFigureText(std::optional<double> figure, const std::string& locale);

/// Number of meter segments that fit `width` points with 3-point segments 2 points apart: the whole
/// part of (width + 2) / 5, at least 1.
int meterTickCount(double width);

}  // namespace tallimo
