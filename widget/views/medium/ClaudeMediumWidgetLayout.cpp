/*
 * Builds the whole Claude medium widget in one constructor pass: Claude content is made from the
 * entry, its first two metrics become the weekly and session windows, and these fill a ring block
 * and a column of details. Both sit in a single grid cell that the "Updated" line shares, laid
 * over the corner. Missing windows simply leave their parts out, while the "Updated" line is added
 * in every case. Nothing is refreshed later, so a new entry needs a new widget.
 */
#include "widget/views/medium/ClaudeMediumWidgetLayout.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/components/Theme.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/views/WidgetConcentricRings.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

WidgetText* oneLine(const QString& text, const QFont& font, const QColor& color, double minimumScale) {
    auto* label = new WidgetText(text, font, color);
    label->setMinimumScaleFactor(minimumScale);
    return label;
}

// A symbol and a text on one line, read as one element with `accessibleLabel`.
QWidget* symbolLine(const char* symbol, int symbolSize, int spacing, const QString& text, const QFont& font,
                    const QColor& color, const char* accessibleLabel) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(new WidgetSymbol(symbol, symbolSize, color), 0, Qt::AlignVCenter);
    row->addWidget(oneLine(text, WidgetStyle::monospacedDigits(font), color, 0.75), 1);
    // The label becomes the name and the visible text the description, so "Reset at" is heard
    // together with its time although only the symbol stands for it on screen.
    line->setAccessibleName(WidgetStyle::title(accessibleLabel));
    line->setAccessibleDescription(text);
    // Maximum keeps the line from growing past its natural width, so it stays compact where it is
    // aligned to a side or corner.
    line->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return line;
}

}  // namespace

// Gives nothing for an entry without items or a snapshot without a Fable share, and the caller
// then leaves the line out.
std::optional<QString> ClaudeMediumWidgetLayout::fableText(const UsageEntry& entry, const std::string& locale) {
    if (entry.items.empty()) return std::nullopt;
    // Asks for the remaining share whatever the entry's `highlightMetric` says, because the
    // wording is fixed to "left". With 30 used the figure is 70, which is divided by 100 to 0.7
    // for `formatPercent` and comes out as 70%.
    const auto remaining =
        shownPercentFigure(UsageDisplayPreference::remaining, entry.items.front().snapshot.fableUsedPercent);
    if (!remaining) return std::nullopt;
    constexpr const char* kNote = "Fable %@ left";
    return WidgetStyle::text(
        localizedFormat(kNote, {formatPercent(*remaining / 100, 0, textLocale(kNote, locale))}, locale));
}

ClaudeMediumWidgetLayout::ClaudeMediumWidgetLayout(const UsageEntry& entry, const UsageWidgetPalette& palette,
                                                   const WidgetRenderEnvironment& environment, Date now,
                                                   QWidget* parent)
    : QWidget(parent) {
    const ProviderWidgetContent content = ProviderWidgetContent::buildClaude(entry, environment.locale);
    // Relies on the order `buildClaude` delivers: weekly at index 0, session at index 1. A session
    // therefore never appears without a weekly window. Both pointers lead into the local `content`
    // and must not be kept beyond this constructor.
    const WidgetMetric* weekly = content.metrics.empty() ? nullptr : &content.metrics[0];
    const WidgetMetric* session = content.metrics.size() > 1 ? &content.metrics[1] : nullptr;
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    const QColor accent = WidgetStyle::color(palette.accent);
    const QColor sessionAccent = WidgetStyle::color(palette.sessionAccent);
    const auto preference = entry.highlightMetric;
    const auto resetOf = [&](const WidgetMetric& metric) {
        return WidgetStyle::text(resetText(metric.resetAt, textLocale("Reset at", environment.locale),
                                           environment.timeZone, environment.entryDate));
    };

    // The grid has one cell, used twice: first for the row of content, at the end for the
    // "Updated" line. Items in the same cell overlap, so that line takes no height from the
    // content.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    grid->addLayout(row, 0, 0);

    // Without a weekly window this block is skipped and `rings_` stays null, which callers of
    // `rings()` have to expect.
    if (weekly) {
        auto* block = new QWidget;
        block->setFixedWidth(108);
        block->setAccessibleName(WidgetStyle::title(weekly->title));
        auto* stack = new QVBoxLayout(block);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        std::vector<WidgetConcentricRings::Ring> rings{
            {meterFraction(preference, weekly->usedPercent), accent, 6, 4, std::nullopt, {}}};
        if (session)
            rings.push_back({meterFraction(preference, session->usedPercent), sessionAccent, 5, 16, std::nullopt, {}});
        rings_ = new WidgetConcentricRings(std::move(rings), WidgetStyle::color(palette.track), 100);
        // The figure shrinks from 28 to 22, and its space from 68 to 48, when the session ring
        // takes up part of the inside. Only the weekly value stands in the centre; the session
        // value is written in the details.
        auto* value = new WidgetMetricValue(*weekly, preference, WidgetStyle::font(session ? 22 : 28, QFont::DemiBold),
                                            foreground, environment.locale);
        value->setAlignment(Qt::AlignCenter);
        rings_->setCenter(value, session ? 48 : 68);
        stack->addWidget(rings_, 0, Qt::AlignHCenter);
        auto* title =
            new WidgetText(WidgetStyle::title(weekly->title), WidgetStyle::font(11, QFont::Medium), secondary);
        title->setAlignment(Qt::AlignCenter);
        stack->addWidget(title);
        row->addWidget(block, 0, Qt::AlignVCenter);
    }

    auto* details = new QVBoxLayout;
    details->setSpacing(8);
    // The bottom margin of 18 keeps the details clear of the "Updated" line, which overlaps this
    // cell and would otherwise be drawn over the last text.
    details->setContentsMargins(0, 0, 0, 18);
    if (weekly) {
        auto* group = new QVBoxLayout;
        group->setSpacing(4);
        // Small text in the accent, deepened where the accent alone would not read.
        group->addWidget(new WidgetText(WidgetStyle::title("Weekly reset"), WidgetStyle::font(10, QFont::Medium),
                                        Theme::withContrast(accent, WidgetStyle::color(palette.background), 4.5)));
        group->addWidget(oneLine(resetOf(*weekly), WidgetStyle::monospacedDigits(WidgetStyle::font(13, QFont::Medium)),
                                 foreground, 0.75));
        // Nested in the weekly group, so the Fable line is shown only beside a weekly reset.
        if (const auto fable = fableText(entry, environment.locale)) {
            group->addSpacing(2);
            group->addWidget(oneLine(*fable, WidgetStyle::font(10), secondary, 0.75));
        }
        details->addLayout(group);
    }
    if (session) {
        // The title and figure use the session ring's accent, which ties this group to the inner
        // ring without a legend.
        auto* group = new QVBoxLayout;
        group->setSpacing(4);
        auto* top = new WidgetBaselineRow(6);
        top->addWidget(
            new WidgetText(WidgetStyle::title(session->title), WidgetStyle::font(12, QFont::Medium), sessionAccent));
        top->addWidget(new WidgetMetricValue(*session, preference, WidgetStyle::font(12, QFont::DemiBold),
                                             sessionAccent, environment.locale));
        top->addStretch(1);
        group->addLayout(top);
        group->addWidget(
            symbolLine("clock.arrow.circlepath", 9, 3, resetOf(*session), WidgetStyle::font(10), secondary, "Reset at"),
            0, Qt::AlignLeft);
        details->addLayout(group);
    }
    // The details are wrapped in a widget so that the row can centre them vertically as one block;
    // the stretch of 1 gives them the width left over by the fixed 108 of the ring block.
    auto* column = new QWidget;
    column->setLayout(details);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(column, 1, Qt::AlignVCenter);

    // An entry without items has no update time; `updatedText` receives the empty value and still
    // supplies the line's text.
    const std::optional<Date> updatedAt = entry.items.empty() ? std::nullopt : entry.items.front().snapshot.updatedAt;
    // Added last, so it lies above the content in the shared cell. The alignment also keeps it at
    // its own size; without it the item would be stretched over the whole cell.
    grid->addWidget(
        symbolLine("arrow.clockwise", 9, 4, WidgetStyle::text(updatedText(updatedAt, environment.locale, now)),
                   WidgetStyle::font(9), secondary, "Updated"),
        0, 0, Qt::AlignBottom | Qt::AlignRight);
}

}  // namespace tallimo
