/*
 * Paints a card with one day's token count and cost on the left and a seven-bar chart on the
 * right. The day's figures and the bars are looked up in the same profile by a local day key, so
 * the date and the environment's time zone decide which days appear. Nothing is kept between
 * calls, and the painter's state is restored at the end.
 */
#include "ui/onboarding/ShowcaseTokensTodayWidget.h"

#include <QLinearGradient>

#include <algorithm>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/ShowcasePalette.h"

namespace tallimo {

QColor ShowcaseTokensTodayWidget::foreground(bool dark) {
    return dark ? QColor::fromRgbF(1, 1, 1, 0.95f) : QColor::fromRgbF(0, 0, 0, 0.88f);
}

void ShowcaseTokensTodayWidget::paint(QPainter& painter, const QRectF& rect, const TokensProfile& profile, Date date,
                                      bool dark, const ViewEnvironment& environment) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    QLinearGradient background(rect.topLeft(), rect.bottomRight());
    background.setColorAt(0, dark ? QColor(28, 30, 36) : QColor(255, 255, 255));
    background.setColorAt(1, dark ? QColor(12, 12, 14) : ShowcasePalette::standard(false).background);
    painter.fillRect(rect, background);
    const QColor ink = foreground(dark);
    const QColor secondary = OnboardingDrawing::withAlpha(ink, 0.55);
    const QRectF content = rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);

    // The key is formed in the environment's time zone, so the same instant can fall on different
    // days for different zones.
    const std::string key = tokensLocalDayKey(date, environment.timeZone);
    const TokensProfile::Day today = profile.day(key);
    OnboardingDrawing::symbol(painter, "chart.bar", QRectF(content.left(), content.top() + 1, 12, 12), secondary);
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Today's Usage", environment.locale)),
                            QRectF(content.left() + 17, content.top(), content.width() / 2, 14),
                            Fonts::system(11, QFont::DemiBold), secondary);
    // The left column takes 0.55 of the content width and the chart starts at 0.58, so the
    // remaining 0.03 keeps the figures apart from the bars.
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(formatTokenCount(today.totals.tokens, environment.locale)),
                            QRectF(content.left(), content.top() + 26, content.width() * 0.55, 36),
                            Fonts::monospacedDigits(Fonts::system(30, QFont::Bold)), ink);
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("tokens", environment.locale)),
                            QRectF(content.left(), content.top() + 62, content.width() * 0.55, 14), Fonts::system(11),
                            secondary);
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(formatCost(today.totals.cost, environment.locale)),
                            QRectF(content.left(), content.bottom() - 22, content.width() * 0.55, 22),
                            Fonts::monospacedDigits(Fonts::system(17, QFont::DemiBold)), ink);

    // The week up to today as bars, today's in full ink.
    const QRectF chart(content.left() + content.width() * 0.58, content.top() + 24, content.width() * 0.42,
                       content.height() - 24);
    std::vector<double> tokens;
    for (int back = 6; back >= 0; --back) {
        // Counting back from 6 to 0 puts the oldest day first; the last entry uses the same key as
        // the figures on the left.
        tokens.push_back(
            profile.day(tokensLocalDayKey(date.adding(-86400.0 * back), environment.timeZone)).totals.tokens);
    }
    // The loop has pushed seven values, so the maximum exists. The floor of 1 keeps the division
    // below valid when every day is zero.
    const double highest = std::max(1.0, *std::max_element(tokens.begin(), tokens.end()));
    // Seven bars with six gaps of 5 points: a chart 135 points wide gives bars of 15.
    const double barWidth = (chart.width() - 6 * 5) / 7;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // In a chart 80 points high with a peak of 4000, a day of 1000 gets 20 points, while a day
        // of 0 still gets a 3 point stub.
        const double height = std::max(3.0, chart.height() * tokens[i] / highest);
        const QRectF bar(chart.left() + static_cast<double>(i) * (barWidth + 5), chart.bottom() - height, barWidth,
                         height);
        OnboardingDrawing::fillRounded(painter, bar, std::min(3.0, barWidth / 2),
                                       i + 1 == tokens.size() ? ink : OnboardingDrawing::withAlpha(ink, 0.22));
    }
    painter.restore();
}

}  // namespace tallimo
