#pragma once
// Everything one quota lane shows, worked out from a window, the used-or-remaining choice and the
// moment to judge it at: the percentage, the fill and pace of its line, the reset time and the
// warning when the window is used up or predicted to run out before it resets.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/snapshots/QuotaWindow.h"

namespace tallimo {

/// The status colour of a quota: the views map it to the theme (line: primary text, warning or
/// danger; warning texts: warning text or danger text).
enum class QuotaTone { normal, warning, danger };

/// The tone of a window's status: exhausted is danger, a predicted run-out a warning.
QuotaTone quotaTone(const QuotaWindow::Status& status);

struct QuotaLaneModel {
    /// The window's title, verbatim.
    std::string title;
    bool isProminent = false;
    /// "63%" in the chosen form, or an em dash without a used percent (ordinary lanes show it).
    std::string percentText;
    /// Fill fraction of the line, 0…1.
    double progress = 0;
    /// Where the line's pace marker stands (0…1); absent without a start and a later reset.
    std::optional<double> pace;
    QuotaTone tone = QuotaTone::normal;
    /// Track thickness and the spacing of the lane's rows.
    double lineHeight = 0;
    double spacing = 0;
    /// "Reset at" and the reset time text; absent without a reset time.
    std::optional<std::string> resetLabel;
    std::optional<std::string> resetTime;
    /// "Runs out at" (with `warningTime`) or "Out of quota" (without); absent otherwise.
    std::optional<std::string> warningLabel;
    std::optional<std::string> warningTime;

    /// The footer's leading text: on a prominent lane the title (with " ·" before a reset), then the
    /// reset label and time.
    std::string footerLeadingText() const;
    /// The lane's texts joined for assistive technology.
    std::string accessibleText() const;

    static QuotaLaneModel make(const QuotaWindow& window, UsageDisplayPreference display, Date now, bool isProminent,
                               const std::string& locale = currentLocale(),
                               const std::string& timeZone = currentTimeZone());

    /// The pace marker's place: the elapsed share of the window (0…1), reversed for `remaining`.
    static std::optional<double> paceOf(const QuotaWindow& window, UsageDisplayPreference display, Date now);

    bool operator==(const QuotaLaneModel&) const = default;
};

}  // namespace tallimo
