/*
 * Draws several accounts in a two-column grid, each cell with a service mark, a name and one ring
 * per quota window. paint() first asks ringSize() which ring fits the height, and then derives row
 * heights, cell positions and text offsets from that one number. Texts and fills come from
 * ShowcaseMetricText, and paintRing() draws the gauge. Both painting methods restore the painter's
 * state before they return.
 */
#include "ui/onboarding/ShowcaseMultiMediumUsageWidget.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/ShowcaseMetricText.h"
#include "ui/onboarding/ShowcasePalette.h"
#include "ui/onboarding/ShowcaseSmallUsageWidget.h"

namespace tallimo {

namespace {
constexpr double kHeaderHeight = 12;
constexpr double kHeaderGap = 8;
constexpr double kResetGap = 3;
constexpr double kResetHeight = 10;
constexpr double kCellSpacing = 18;

// Height of one account's block: 12 + 8 + 26 + 3 + 10 = 59 with the large ring, 55 with the small
// one. ringSize() and paint() both rely on it, so a change to the cell's layout belongs in these
// constants.
double cellHeight(double ring) { return kHeaderHeight + kHeaderGap + ring + kResetGap + kResetHeight; }
}  // namespace

// Four accounts make two rows, which need 2 * 59 + 12 = 130. A content height of 126 is too little
// for that, so the ring is 22 and the rows take 122. The small ring is the last resort and is not
// checked for fit.
double ShowcaseMultiMediumUsageWidget::ringSize(std::size_t count, double contentHeight) {
    const double rows = static_cast<double>((count + 1) / 2);
    if (rows == 0) return 26;
    const double needed = rows * cellHeight(26) + (rows - 1) * kRowSpacing;
    return needed <= contentHeight ? 26 : 22;
}

void ShowcaseMultiMediumUsageWidget::paintRing(QPainter& painter, const QRectF& rect, double fraction,
                                               const QColor& color, const QColor& track) {
    // Inset by half the 3-point pen, so the stroke stays inside `rect`.
    const QRectF circle = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, 3));
    painter.drawEllipse(circle);
    if (fraction > 0) {
        painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. So 90
        // * 16 is the top and a negative span runs clockwise: a fraction of 0.25 gives -1440.
        painter.drawArc(circle, 90 * 16, -static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 360 * 16));
    }
    painter.restore();
}

void ShowcaseMultiMediumUsageWidget::paint(QPainter& painter, const QRectF& rect,
                                           const std::vector<ShowcaseAccount>& accounts,
                                           UsageDisplayPreference highlightMetric, bool dark,
                                           const ViewEnvironment& environment) {
    const ShowcasePalette standard = ShowcasePalette::standard(dark);
    painter.save();
    // Intersecting keeps a clip the caller has already set, such as the rounded widget frame.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, standard.background);
    const QRectF content = rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const std::size_t rows = (accounts.size() + 1) / 2;
    // Must come before the layout below: with no rows, the unsigned `rows - 1` would wrap around
    // and the row height would be divided by zero.
    if (rows == 0) {
        painter.restore();
        return;
    }
    const double ring = ringSize(accounts.size(), content.height());
    const double rowHeight =
        (content.height() - kRowSpacing * static_cast<double>(rows - 1)) / static_cast<double>(rows);
    const double cellWidth = (content.width() - kCellSpacing) / 2;
    const QColor secondary = OnboardingDrawing::withAlpha(standard.foreground, 0.6);
    const Date now = environment.now();
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        const ShowcaseAccount& account = accounts[index];
        // Accounts fill the grid row by row: index 2 is row 1, column 0. An odd count leaves the
        // last right-hand cell empty.
        const double row = static_cast<double>(index / 2);
        const double column = static_cast<double>(index % 2);
        // Centres the block in its row. With 126 points of content and two rows, a row is (126 -
        // 12) / 2 = 57 high and a 55-point block starts 1 point down.
        const double top = content.top() + row * (rowHeight + kRowSpacing) + (rowHeight - cellHeight(ring)) / 2;
        const QRectF cell(content.left() + column * (cellWidth + kCellSpacing), top, cellWidth, cellHeight(ring));
        ShowcaseSmallUsageWidget::paintMark(painter, QRectF(cell.left(), cell.top(), 12, 12), account.provider,
                                            standard.foreground, standard.background, dark);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(displayName(account.provider)),
                                QRectF(cell.left() + 17, cell.top() - 1, cell.width() - 17, 14),
                                Fonts::system(10, QFont::DemiBold), standard.foreground);
        // Counted as at least one, so an account without metrics does not divide by zero.
        const auto metricCount = static_cast<double>(std::max<std::size_t>(account.metrics.size(), 1));
        const double columnWidth = (cell.width() - 8 * (metricCount - 1)) / metricCount;
        const QColor tint = StatusColors::serviceTint(account.provider, ThemeAppearance{dark, false});
        // Only the track follows the service's palette; background and text stay standard for all
        // cells.
        const QColor track = ShowcasePalette::make(account.provider, dark).track;
        for (std::size_t m = 0; m < account.metrics.size(); ++m) {
            const ShowcaseMetric& metric = account.metrics[m];
            const double left = cell.left() + static_cast<double>(m) * (columnWidth + 8);
            const double ringTop = cell.top() + kHeaderHeight + kHeaderGap;
            paintRing(painter, QRectF(left, ringTop, ring, ring), ShowcaseMetricText::fraction(metric, highlightMetric),
                      tint, track);
            const double valuesLeft = left + ring + 5;
            const double valuesWidth = columnWidth - ring - 5;
            // 23 is the height of the two lines beside the ring: 12 for the value, a gap of 1 and
            // 10 for the title.
            const double valuesTop = ringTop + (ring - 23) / 2;
            OnboardingDrawing::text(
                painter, OnboardingDrawing::qt(ShowcaseMetricText::value(metric, highlightMetric, environment.locale)),
                QRectF(valuesLeft, valuesTop, valuesWidth, 12),
                Fonts::monospacedDigits(Fonts::system(10, QFont::DemiBold)), standard.foreground);
            OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized(metric.title, environment.locale)),
                                    QRectF(valuesLeft, valuesTop + 13, valuesWidth, 10),
                                    Fonts::system(9, QFont::Medium), secondary);
            // Without a reset date the line is left out, where reset() would have returned
            // "Unknown". The time left is counted from the account's own update time, and from
            // `now` only if it has none.
            if (metric.resetAt) {
                const QRectF resetRect(left, ringTop + ring + kResetGap, columnWidth, kResetHeight);
                OnboardingDrawing::symbol(painter, "clock.arrow.circlepath",
                                          QRectF(resetRect.left(), resetRect.top() + 1, 8, 8), secondary);
                OnboardingDrawing::text(
                    painter,
                    OnboardingDrawing::qt(ShowcaseMetricText::reset(metric, environment.locale, environment.timeZone,
                                                                    account.updatedAt.value_or(now))),
                    resetRect.adjusted(10, 0, 0, 0), Fonts::system(8, QFont::Medium), secondary);
            }
        }
    }
    painter.restore();
}

}  // namespace tallimo
