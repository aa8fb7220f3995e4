/*
 * Builds two views of one usage metric: a full one with title, reset time and note beside a large
 * figure, and a compact one with title and figure on one line. Both draw their segmented scale
 * through scaleValues and makeScale, with the fill following the same highlight metric as the
 * figure. A metric without a used percentage gets no scale. The compact view can be rearranged
 * after construction: titleFitsWithin measures the title next to the figure, and
 * placeFigureAfterScale moves the figure down to the scale.
 */
#include "widget/views/MiniMaxWidgetMetric.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <cmath>

#include "core/platform/Text.h"
#include "ui/components/Theme.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// Used both as the spacing of the compact title row and in titleFitsWithin's sum; the two must
// agree for the measurement to hold.
constexpr int kCompactTitleSpacing = 3;

// Gathers what both views share. The included share is not set here; the full view adds it to the
// result.
WidgetSegmentedScaleValues scaleValues(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                       const UsageWidgetPalette& palette, QColor tint, double tickHeight,
                                       double labelHeight, QFont labelFont, double labelOpacity) {
    WidgetSegmentedScaleValues v;
    v.progress = meterFraction(data.entry.highlightMetric, metric.usedPercent);
    v.tint = std::move(tint);
    v.foreground = WidgetStyle::color(palette.foreground);
    v.secondary = WidgetStyle::color(palette.secondary);
    v.tickHeight = tickHeight;
    v.labelHeight = labelHeight;
    v.labelFont = std::move(labelFont);
    v.labelOpacity = labelOpacity;
    return v;
}

WidgetSegmentedScale* makeScale(WidgetSegmentedScaleValues values) {
    auto* scale = new WidgetSegmentedScale(values);
    // tickHeight is an optional and must be set, which scaleValues does. Widget heights are whole
    // pixels, so rounding up keeps a fraction from being cut off: 12.5 becomes 13.
    scale->setFixedHeight(int(std::ceil(*values.tickHeight)));
    scale->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return scale;
}

}  // namespace

// fontSize applies to the large figure alone; the other fonts and the spacings follow compact.
MiniMaxWidgetMetric::MiniMaxWidgetMetric(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                         const WidgetRenderEnvironment& environment, double fontSize, bool compact,
                                         std::optional<double> tickHeight, QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);

    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(compact ? 2 : 6);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* column = new QVBoxLayout;
    column->setSpacing(compact ? 2 : 3);
    auto* title =
        new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(compact ? 9.5 : 12, QFont::DemiBold),
                       WidgetStyle::withOpacity(foreground, 0.82));
    title->setMinimumScaleFactor(0.8);
    column->addWidget(title);
    if (metric.resetAt)
        column->addWidget(
            new WidgetMetricReset(metric.resetAt, compact ? 7.5 : 10, QFont::Normal, secondary, environment));
    // Without an included tint the note uses the secondary colour, which goes through the same
    // contrast adjustment.
    if (metric.note) {
        // Small text in the share's tint, deepened where the tint alone would not read.
        auto* note = new WidgetText(
            WidgetStyle::text(*metric.note), WidgetStyle::font(compact ? 7.5 : 10, QFont::Medium),
            Theme::withContrast(metric.includedTint ? WidgetStyle::color(*metric.includedTint) : secondary,
                                WidgetStyle::color(palette.background), 4.5));
        note->setMinimumScaleFactor(0.7);
        column->addWidget(note);
    }
    // The column takes all spare width, which keeps the figure at the right edge.
    top->addLayout(column, 1);
    top->addSpacing(2);

    // The figure and its "%" share a baseline; the figure text is the bare number.
    auto* figure = new WidgetBaselineRow(1);
    // The dash stays when there is no figure to show. The percent sign below depends on
    // usedPercent, so a metric without one shows the dash alone.
    QString number = QStringLiteral("\u2014");
    if (const auto shown = shownPercentFigure(data.entry.highlightMetric, metric.usedPercent))
        number = WidgetStyle::text(formatNumber(*shown, 0, 0, environment.locale));
    auto* value = new WidgetText(number, WidgetStyle::monospacedDigits(WidgetStyle::font(fontSize)), foreground);
    value->setTracking(-0.7);
    value->setMinimumScaleFactor(0.7);
    // Minimum keeps the figure at least as wide as its size hint, so the title column gives way
    // first.
    value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    figure->addWidget(value);
    if (metric.usedPercent) {
        // In the figure's colour: the sign's thin strokes at 9 px never reach a lighter colour's full
        // value, and read at 3.56:1 in the secondary one.
        auto* percent = new WidgetText(QStringLiteral("%"), WidgetStyle::font(compact ? 9 : 11), foreground);
        percent->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        figure->addWidget(percent);
    }
    top->addLayout(figure);
    stack->addLayout(top);

    if (metric.usedPercent) {
        // An explicit tickHeight overrides the default of 12 for compact and 25 otherwise; the
        // label height and font still follow compact.
        auto values = scaleValues(metric, data, palette, WidgetStyle::tint(data.item().provider, environment),
                                  tickHeight.value_or(compact ? 12 : 25), compact ? 9 : 12,
                                  WidgetStyle::font(compact ? 7 : 8), 0.9);
        // The included share has to be filled in before makeScale, which hands the values to the
        // scale as it is constructed.
        values.includedProgress = metric.includedProgress;
        if (metric.includedTint) values.includedTint = WidgetStyle::color(*metric.includedTint);
        scale_ = makeScale(values);
        stack->addWidget(scale_);
    }
    setLayout(stack);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(WidgetStyle::title(metric.title));
    // Reads out the same text as the figure, without the percent sign, or the dash when there is
    // none.
    setAccessibleDescription(number);
}

MiniMaxCompactWidgetMetric::MiniMaxCompactWidgetMetric(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                                       const WidgetRenderEnvironment& environment, bool showsReset,
                                                       std::optional<QColor> progressTint, QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    top_ = new WidgetBaselineRow(kCompactTitleSpacing);
    title_ = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(9, QFont::DemiBold), secondary);
    title_->setMinimumScaleFactor(0.7);
    // The title gets the spare width and can shrink to 0.7 of its size before it runs out of room.
    top_->addWidget(title_, 1);
    value_ = new WidgetMetricValue(metric, data.entry.highlightMetric, WidgetStyle::font(13), foreground,
                                   environment.locale);
    top_->addWidget(value_);
    stack->addLayout(top_);
    // The scale and its row exist only with a used percentage; placeFigureAfterScale tests
    // scaleRow_ to tell the two cases apart.
    if (metric.usedPercent) {
        scale_ = makeScale(scaleValues(metric, data, palette,
                                       progressTint.value_or(WidgetStyle::tint(data.item().provider, environment)), 8,
                                       12, WidgetStyle::font(8, QFont::Medium), 1.0));
        scaleRow_ = new QHBoxLayout;
        scaleRow_->setSpacing(4);
        scaleRow_->addWidget(scale_, 1, Qt::AlignVCenter);
        stack->addLayout(scaleRow_);
    }
    if (showsReset && metric.resetAt)
        stack->addWidget(new WidgetMetricReset(metric.resetAt, 8, QFont::Normal, secondary, environment));
    setLayout(stack);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(WidgetStyle::title(metric.title));
}

// Tells whether the title, at its smallest allowed size, still fits on one line beside the figure.
// With a width of 150 and a figure 50 wide, the room is 150 - 3 - 50 = 97.
bool MiniMaxCompactWidgetMetric::titleFitsWithin(int width) const {
    const double room = width - kCompactTitleSpacing - value_->sizeHint().width();
    const QFont smallest = WidgetText::fitted(title_->text(), title_->font(), room, 0.7);
    // Rounded up to whole pixels: an advance of 96.4 counts as 97 and fits in 97, while 97.2
    // counts as 98 and does not.
    return std::ceil(QFontMetricsF(smallest).horizontalAdvance(title_->text())) <= room;
}

void MiniMaxCompactWidgetMetric::placeFigureAfterScale() {
    // With no scale row to move to, the figure stays beside the title, which may then wrap onto a
    // second line.
    if (!scaleRow_) {
        title_->setMaximumLines(2);
        return;
    }
    // removeWidget only takes the figure out of the row; it neither deletes nor hides it, so the
    // same widget can join the scale row. There the scale keeps the stretch and the figure sits to
    // its right.
    top_->removeWidget(value_);
    scaleRow_->addWidget(value_, 0, Qt::AlignVCenter);
}

}  // namespace tallimo
