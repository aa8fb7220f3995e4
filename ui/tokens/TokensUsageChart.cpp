/*
 * Paints a model of daily usage that stays fixed after construction; the geometry is worked out
 * from the widget's current size at each paint. The value labels are measured first, because their
 * widest text decides where the plot begins. Painting then runs from back to front: day tint, grid
 * and value labels, bars, average line, date labels. labelledMarks supplies both the positions and
 * the texts of the date labels, which keeps the two in step.
 */
#include "ui/tokens/TokensUsageChart.h"
#include "core/app/presentation/TokensDayText.h"
#include "core/platform/Localization.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "ui/components/Fonts.h"
#include "ui/components/TokensColors.h"
#include "ui/components/TrendChartPainter.h"

namespace tallimo {

TokensUsageChart::TokensUsageChart(const ViewEnvironment& env, TokensUsageChartModel model,
                                   TokensUsageSeries::Metric metric, std::optional<std::size_t> displayedDay,
                                   QWidget* parent)
    : QWidget(parent), env_(env), model_(std::move(model)), metric_(metric), displayedDay_(displayedDay) {
    setObjectName(QStringLiteral("usageChart"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Returns one label per value mark in the same order, as paintEvent pairs labels and marks by
// index.
std::vector<QString> TokensUsageChart::valueLabels() const {
    std::vector<QString> labels;
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    for (const double value : model_.valueMarks) {
        labels.push_back(QString::fromStdString(metric_ == TokensUsageSeries::Metric::tokens
                                                    ? formatTokenCount(value, locale)
                                                    : formatCompactCost(value, locale)));
    }
    return labels;
}

std::vector<std::pair<double, std::size_t>> TokensUsageChart::labelledMarks() const {
    std::vector<std::pair<double, std::size_t>> marks;
    const auto count = model_.series.dates.size();
    for (const double mark : TokensUsageChartModel::dayMarks(count)) {
        const auto day = TokensUsageChartModel::markDay(mark, count);
        // Marks that meet (a one-day chart) get one label.
        if (day && (marks.empty() || marks.back().first != mark)) marks.emplace_back(mark, *day);
    }
    return marks;
}

std::vector<QString> TokensUsageChart::dateLabels() const {
    std::vector<QString> labels;
    for (const auto& [mark, day] : labelledMarks()) {
        labels.push_back(TokensColors::dayTitle(tokensDayKey(model_.series.dates[day]), tokensDateLocale(env_.locale)));
    }
    return labels;
}

ChartRect TokensUsageChart::plotArea() const {
    // Has to be the font paintEvent draws the labels with, or the space reserved beside the plot
    // would not fit them.
    const QFontMetricsF metrics(Fonts::caption());
    double labelWidth = 0;
    for (const auto& label : valueLabels()) labelWidth = std::max(labelWidth, metrics.horizontalAdvance(label));
    return TokensUsageChartModel::plotArea(width(), height(), labelWidth);
}

void TokensUsageChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto theme = env_.theme();
    const ChartRect plot = plotArea();
    const QFont font = Fonts::caption();
    const QColor secondary = env_.color(ThemeColor::secondaryText);

    if (displayedDay_ && *displayedDay_ < model_.series.dates.size()) {
        // Day d fills the slot from d to d + 1, so day 3 spans 3 to 4. The first point is the
        // bottom left corner and the second the top right, and since y grows downwards the height
        // is left.y - right.y. An absent or out-of-range day gets no tint.
        const auto left = model_.position(static_cast<double>(*displayedDay_), 0, plot);
        const auto right = model_.position(static_cast<double>(*displayedDay_) + 1, model_.valueTop, plot);
        QColor tint = env_.color(ThemeColor::primaryText);
        tint.setAlphaF(0.06);
        painter.fillRect(QRectF(left.x, right.y, right.x - left.x, left.y - right.y), tint);
    }

    TrendChartPainter::paintGrid(painter, plot, model_.valueMarks, model_.valueTop, env_.color(ThemeColor::divider));
    const auto labels = valueLabels();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(secondary);
    for (std::size_t i = 0; i < labels.size() && i < model_.valueMarks.size(); ++i) {
        const double y = model_.position(0, model_.valueMarks[i], plot).y;
        // Centres the text on its grid line and ends it 6 pixels before the plot: with y at 100, a
        // text height of 14 and plot.x at 46, the box runs from 93 to 107 and is 40 wide.
        painter.drawText(QRectF(0, y - metrics.height() / 2, plot.x - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, labels[i]);
    }

    // The saved state keeps the bars' opacity from reaching the average line and the date labels.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(model_.barOpacity());
    for (const auto& bar : model_.bars) {
        painter.fillRect(TrendChartPainter::rect(model_.barRect(bar, plot)), TokensColors::series(bar.series, theme));
    }
    painter.restore();

    if (!model_.averagePoints.empty()) {
        // The points are turned into pixels before the curve is fitted, so its shape follows the
        // plot's current size.
        std::vector<ChartPoint> points;
        for (const auto& point : model_.averagePoints) points.push_back(model_.position(point.x, point.value, plot));
        TrendChartPainter::paintLine(painter, TrendChartGeometry::monotoneCurve(points),
                                     env_.color(ThemeColor::primaryText), 2);
    }

    std::vector<ChartPoint> markPoints;
    std::vector<std::size_t> indices;
    for (const auto& [mark, day] : labelledMarks()) {
        // Three marks give the indices 0, 1 and 2: each point gets a label, and dateLabels() walks
        // the same marks in the same order.
        indices.push_back(markPoints.size());
        markPoints.push_back(model_.position(mark, 0, plot));
    }
    TrendChartPainter::paintDateLabels(painter, plot, width(), markPoints, indices, dateLabels(), font, secondary);
}

}  // namespace tallimo
