/*
 * Fills the medium surface with the Codex windows and, below them, an optional line of reset
 * credits. The count decides whether that line exists, and the expiry text only adds detail to it.
 * Both are worked out from the first item's snapshot at the entry's date, not at the drawing time,
 * so they agree with each other.
 */
#include "widget/views/medium/CodexMediumUsageWidgetView.h"

#include <QPalette>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/medium/CodexResetCreditLine.h"
#include "widget/views/medium/MediumWidgetMetricLayout.h"

namespace tallimo {

CodexMediumUsageWidgetView::CodexMediumUsageWidgetView(const UsageEntry& entry,
                                                       const WidgetRenderEnvironment& environment, Date now,
                                                       QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildCodex(entry), environment, now, {}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricLayout(content(), environment), 1);
    const std::int64_t count = creditCount(entry);
    // A snapshot with just a stored count still gets the line, but without expiry times.
    if (count <= 0) return;
    const auto palette = WidgetStyle::palette(content(), environment);
    contentLayout()->addWidget(
        new CodexResetCreditLine(count, expiryText(entry, environment.locale, environment.timeZone),
                                 WidgetStyle::color(palette.foreground), WidgetStyle::color(palette.secondary)));
}

// A listed set of credits takes precedence even when it is empty or all expired: the result is
// then 0, and the stored count is not consulted.
std::int64_t CodexMediumUsageWidgetView::creditCount(const UsageEntry& entry) {
    if (entry.items.empty()) return 0;
    const UsageSnapshot& snapshot = entry.items.front().snapshot;
    if (snapshot.availableResetCredits)
        return std::int64_t(WidgetResetCredit::unexpired(*snapshot.availableResetCredits, entry.date).size());
    return snapshot.resetCredits;
}

// Uses the same filter and date as `creditCount`, so with a list there are as many parts as
// credits counted.
std::optional<QString> CodexMediumUsageWidgetView::expiryText(const UsageEntry& entry, const std::string& locale,
                                                              const std::string& timeZone) {
    if (entry.items.empty() || !entry.items.front().snapshot.availableResetCredits) return std::nullopt;
    const auto credits = WidgetResetCredit::unexpired(*entry.items.front().snapshot.availableResetCredits, entry.date);
    if (credits.empty()) return std::nullopt;
    QStringList parts;
    for (const WidgetResetCredit& credit : credits) {
        if (!credit.expiresAt) {
            parts << WidgetStyle::text(localized("Does not expire", locale));
            continue;
        }
        // Counts calendar days in the given time zone, not spans of 24 hours: from 23:00 to 09:05
        // the next morning is "1d 09:05", though only about ten hours away. The lower bound of 0
        // keeps a negative day count out of the text.
        const std::int64_t days = std::max(0, calendarDaysBetween(entry.date, *credit.expiresAt, timeZone));
        // The time is written the same in every language: 24-hour, two digits each.
        const std::string time = formatDatePattern(*credit.expiresAt, "HH:mm", "en_US_POSIX", timeZone);
        parts << WidgetStyle::text(localizedFormat("%lldd %@", {days, time}, textLocale("Resets", locale)));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

}  // namespace tallimo
