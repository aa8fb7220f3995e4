/*
 * Paints a compact quota card for one account onto the caller's painter, keeping no state between
 * calls. The palette for the provider and scheme comes first, then background and watermark, then
 * the header, and the height left over is divided equally among the account's metrics. One helper
 * draws the service mark for both the watermark and the header. All drawing sits between a save
 * and a restore, so the caller's clip, font, pen and opacity come back unchanged.
 */
#include "ui/onboarding/ShowcaseSmallUsageWidget.h"

#include <QFontMetricsF>

#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/ShowcaseMetricText.h"

namespace tallimo {

namespace {
// Feeds both the scale's tick height and the row height, so a change here also moves the rows.
constexpr double kScaleHeight = 12;
}

void ShowcaseSmallUsageWidget::paintMark(QPainter& painter, const QRectF& rect, UsageProvider provider,
                                         const QColor& foreground, const QColor& knockout, bool dark) {
    // This mark goes through ProviderIcon, so foreground and knockout have no effect on it; its
    // scheme comes from the dark argument, not from the window.
    if (provider == UsageProvider::kimi) {
        ProviderIcon::paint(painter, rect, provider, ThemeAppearance{dark, false});
        return;
    }
    // Services without a mark of their own on the phone wear Codex's, as the phone app does.
    const UsageProvider shown =
        (provider == UsageProvider::claude || provider == UsageProvider::glm) ? provider : UsageProvider::codex;
    // Only the letters fall back to another service; paint() still writes the account's own
    // provider name beside them.
    const QString letters = MonogramBadge::lettersOf(QString::fromStdString(displayName(shown)));
    MonogramBadge::paint(painter, rect, letters, foreground, knockout);
}

void ShowcaseSmallUsageWidget::paint(QPainter& painter, const QRectF& rect, const ShowcaseAccount& account,
                                     UsageDisplayPreference highlightMetric, bool dark,
                                     const ViewEnvironment& environment) {
    const ShowcasePalette palette = ShowcasePalette::make(account.provider, dark);
    painter.save();
    // Intersecting keeps a clip the caller has already set, where replacing it would let the card
    // draw outside that area.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, palette.background);
    // The watermark, cut by the widget's edges.
    painter.setOpacity(0.04);
    // The 120 point square starts 100 points left of the right edge and 104 above the bottom, so
    // 20 points run past the right and 16 past the bottom.
    paintMark(painter, QRectF(rect.right() - 100, rect.bottom() - 104, 120, 120), account.provider, palette.foreground,
              palette.background, dark);
    // Opacity stays on the painter, so without this the header and rows would be drawn at 0.04
    // too.
    painter.setOpacity(1);

    const QRectF content = rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    // Header: mark, name, update line.
    const QRectF header(content.left(), content.top(), content.width(), 15);
    paintMark(painter, QRectF(header.left(), header.top(), 15, 15), account.provider, palette.foreground,
              palette.background, dark);
    const QFont updateFont = Fonts::system(8);
    const Date now = environment.now();
    const QString updated =
        OnboardingDrawing::qt(account.updatedAt ? showcaseUpdatedText(*account.updatedAt, environment.locale, now)
                                                : localized("Not updated", environment.locale));
    // The update line is measured first because it ends at the right edge, and both its symbol and
    // the room for the name are derived from where it starts.
    const double updatedWidth = OnboardingDrawing::textWidth(updated, updateFont);
    const QRectF updatedRect(header.right() - updatedWidth, header.top(), updatedWidth, header.height());
    OnboardingDrawing::text(painter, updated, updatedRect, updateFont, palette.secondary);
    OnboardingDrawing::symbol(painter, "arrow.clockwise", QRectF(updatedRect.left() - 11, header.top() + 3, 8, 8),
                              palette.secondary);
    // With a 134 point header and a 50 point update line, the name may run from 20 to 65 while the
    // symbol takes 73 to 81, which leaves 8 points between them.
    OnboardingDrawing::text(
        painter, OnboardingDrawing::qt(displayName(account.provider)),
        QRectF(header.left() + 20, header.top(), updatedRect.left() - 15 - header.left() - 20 - 4, header.height()),
        Fonts::system(11, QFont::Medium), palette.foreground);

    // The rows share the height under the header; each is centred in its share.
    const double top = header.bottom() + 6;
    const auto count = static_cast<double>(account.metrics.size());
    if (count == 0) {
        // An account without metrics ends at its header. Leaving here keeps the division below
        // from meeting a zero count, and this exit needs its own restore to match the save.
        painter.restore();
        return;
    }
    const double share = (content.bottom() - top - 6 * (count - 1)) / count;
    // Reset texts are worked out against the time the account was last updated; the clock is used
    // only when there is no such time.
    const Date reference = account.updatedAt.value_or(now);
    const QFont titleFont = Fonts::system(10, QFont::DemiBold);
    const QFont resetFont = Fonts::system(8);
    const QFont numberFont = Fonts::monospacedDigits(Fonts::system(28));
    const QFont percentFont = Fonts::system(9);
    const double lineHeight = 30;
    for (std::size_t i = 0; i < account.metrics.size(); ++i) {
        const ShowcaseMetric& metric = account.metrics[i];
        // A metric with a percentage is 44 points high (30 for the text, 2 for the gap, 12 for the
        // scale); one without is 30 and has no scale.
        const double rowHeight = lineHeight + (metric.usedPercent ? 2 + kScaleHeight : 0);
        // For example, 113 points under the header and two metrics give shares of 53.5, so a 44
        // point row starts 4.75 points into its share.
        const double rowTop = top + static_cast<double>(i) * (share + 6) + (share - rowHeight) / 2;
        // Value at the trailing edge, baseline-aligned with its percent sign.
        const QString number =
            OnboardingDrawing::qt(ShowcaseMetricText::number(metric, highlightMetric, environment.locale));
        const QString percent = metric.usedPercent ? QStringLiteral("%") : QString();
        // The extra point is the gap between number and sign; with no sign the width is 0 and the
        // number itself reaches the right edge.
        const double percentWidth = percent.isEmpty() ? 0 : OnboardingDrawing::textWidth(percent, percentFont) + 1;
        const double numberWidth = OnboardingDrawing::textWidth(number, numberFont);
        const double baseline = rowTop + QFontMetricsF(numberFont).ascent() - 2;
        painter.setFont(numberFont);
        painter.setPen(palette.foreground);
        painter.drawText(QPointF(content.right() - percentWidth - numberWidth, baseline), number);
        if (!percent.isEmpty()) {
            painter.setFont(percentFont);
            painter.setPen(palette.secondary);
            painter.drawText(QPointF(content.right() - percentWidth + 1, baseline), percent);
        }
        const double titleWidth = content.width() - percentWidth - numberWidth - 6;
        const bool hasReset = metric.resetAt.has_value();
        const double titleTop = rowTop + (hasReset ? 4 : 9);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized(metric.title, environment.locale)),
                                QRectF(content.left(), titleTop, titleWidth, 12), titleFont,
                                OnboardingDrawing::withAlpha(palette.foreground, 0.82));
        if (hasReset) {
            const QRectF resetRect(content.left(), titleTop + 14, titleWidth, 10);
            OnboardingDrawing::symbol(painter, "clock.arrow.circlepath",
                                      QRectF(resetRect.left(), resetRect.top() + 1, 8, 8), palette.secondary);
            OnboardingDrawing::text(painter,
                                    OnboardingDrawing::qt(ShowcaseMetricText::reset(metric, environment.locale,
                                                                                    environment.timeZone, reference)),
                                    resetRect.adjusted(10, 0, 0, 0), resetFont, palette.secondary);
        }
        if (metric.usedPercent) {
            WidgetSegmentedScaleValues values;
            // The fraction takes the same highlightMetric as the number above, so changing one
            // call without the other could make scale and number disagree.
            values.progress = ShowcaseMetricText::fraction(metric, highlightMetric);
            values.tint = StatusColors::serviceTint(account.provider, ThemeAppearance{dark, false});
            values.foreground = palette.foreground;
            values.secondary = palette.secondary;
            values.tickHeight = kScaleHeight;
            values.labelHeight = 9;
            values.labelFont = Fonts::system(7);
            values.labelOpacity = 0.9;
            WidgetSegmentedScale::paintSegments(
                painter, QRectF(content.left(), rowTop + lineHeight + 2, content.width(), kScaleHeight), values);
        }
    }
    painter.restore();
}

}  // namespace tallimo
