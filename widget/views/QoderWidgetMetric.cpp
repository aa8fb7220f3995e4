/*
 * Builds the pieces that show one metric as a title, a figure and, when a used percentage exists,
 * a bar: a row with the figure beside the title and a column with it underneath. Both get their
 * figure from the same factory, which falls back to the note or a dash, and both leave out the bar
 * and separate note in that case. A footer factory adds the expiry date when the first item has
 * one.
 */
#include "widget/views/QoderWidgetMetric.h"

#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// This helper and the next resolve the palette on each call, so both colours follow the same data
// and environment.
QColor secondaryOf(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment) {
    return WidgetStyle::color(WidgetStyle::palette(data, environment).secondary);
}
QColor foregroundOf(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment) {
    return WidgetStyle::color(WidgetStyle::palette(data, environment).foreground);
}

}  // namespace

// Chooses the figure in order: the percentage under the user's display preference, then the
// metric's note, then an em dash. The result has no parent until the caller adds it to a layout.
WidgetText* QoderWidgetMetricValue::make(const WidgetMetric& metric, UsageDisplayPreference preference, double fontSize,
                                         QColor color, const std::string& locale) {
    const QFont font = WidgetStyle::font(fontSize, QFont::Bold);
    if (metric.usedPercent) return new WidgetMetricValue(metric, preference, font, color, locale);
    auto* text = new WidgetText(metric.note ? WidgetStyle::text(*metric.note) : QStringLiteral("\u2014"),
                                WidgetStyle::monospacedDigits(font), color);
    text->setMinimumScaleFactor(0.6);
    // Keeps the fallback text at its size hint or wider, so in a row the title yields space to it.
    text->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return text;
}

QoderWidgetMetricRow::QoderWidgetMetricRow(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                           const WidgetRenderEnvironment& environment, double fontSize, bool compact,
                                           QWidget* parent)
    : QWidget(parent) {
    const QColor secondary = secondaryOf(data, environment);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(compact ? 3 : 6);
    auto* top = new WidgetBaselineRow(6);
    auto* title = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(compact ? 10 : 12, QFont::Medium),
                                 secondary);
    title->setMinimumScaleFactor(0.7);
    // The title takes the spare width, which pushes the figure to the trailing edge, and it may
    // shrink to 0.7 before text is lost.
    top->addWidget(title, 1);
    top->addSpacing(4);
    top->addWidget(QoderWidgetMetricValue::make(metric, data.entry.highlightMetric, fontSize,
                                                foregroundOf(data, environment), environment.locale));
    stack->addLayout(top);
    // Without a percentage there is nothing to fill a bar with, and the note already stands in the
    // figure's place; adding it here would show it twice.
    if (metric.usedPercent) {
        stack->addWidget(new WidgetMetricBar(metric, data, environment, compact ? 5 : 10));
        // The compact row drops the note even when a percentage exists, leaving only the title,
        // figure and bar.
        if (!compact && metric.note) {
            auto* note = new WidgetText(WidgetStyle::text(*metric.note),
                                        WidgetStyle::monospacedDigits(WidgetStyle::font(10)), secondary);
            note->setMinimumScaleFactor(0.7);
            note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            stack->addWidget(note);
        }
    }
    setAccessibleName(WidgetStyle::title(metric.title));
}

QoderWidgetMetricColumn::QoderWidgetMetricColumn(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                                 const WidgetRenderEnvironment& environment, double fontSize,
                                                 QWidget* parent)
    : QWidget(parent) {
    const QColor secondary = secondaryOf(data, environment);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* title = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(11, QFont::Medium), secondary);
    // The column is narrow and the title has a line of its own, so it may wrap once instead of
    // shrinking.
    title->setMaximumLines(2);
    stack->addWidget(title);
    stack->addWidget(QoderWidgetMetricValue::make(metric, data.entry.highlightMetric, fontSize,
                                                  foregroundOf(data, environment), environment.locale));
    // The same rule as in the row: bar and note appear only with a percentage. There is no compact
    // form here, so an existing note is then shown whatever the size.
    if (metric.usedPercent) {
        stack->addWidget(new WidgetMetricBar(metric, data, environment, 8));
        if (metric.note) {
            auto* note = new WidgetText(WidgetStyle::text(*metric.note),
                                        WidgetStyle::monospacedDigits(WidgetStyle::font(10, QFont::Medium)), secondary);
            note->setMinimumScaleFactor(0.7);
            stack->addWidget(note);
        }
    }
    // Lets columns placed side by side grow to fill the width available to them.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(WidgetStyle::title(metric.title));
}

// Returns null when the entry has no items, or when its first item has no Qoder usage or no expiry
// date, so callers must check before adding the result to a layout. Later items are not consulted.
QWidget* QoderWidgetFooter::make(const UsageEntry& entry, QColor color, const WidgetRenderEnvironment& environment) {
    if (entry.items.empty()) return nullptr;
    const auto& usage = entry.items.front().snapshot.qoderUsage;
    if (!usage || !usage->expiresAt) return nullptr;
    // The date's locale is looked up with the same "Expires at" key as the label, which ties the
    // date's language to that of the words before it. The skeleton asks for an abbreviated month
    // and a day without a year, and the environment's time zone decides which day an instant near
    // midnight falls on.
    const QString text =
        WidgetStyle::title("Expires at") + QStringLiteral(" ") +
        WidgetStyle::text(formatDateSkeleton(*usage->expiresAt, "MMMd", textLocale("Expires at", environment.locale),
                                             environment.timeZone));
    auto* footer = new WidgetText(text, WidgetStyle::font(9, QFont::Medium), color);
    footer->setMinimumScaleFactor(0.75);
    footer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return footer;
}

}  // namespace tallimo
