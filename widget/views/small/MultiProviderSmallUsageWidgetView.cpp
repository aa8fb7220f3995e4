#include "widget/views/small/MultiProviderSmallUsageWidgetView.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <vector>

#include "ui/components/Theme.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "widget/content/MultiProviderSmallWidgetRow.h"
#include "widget/content/ProviderWidgetContent.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/ProviderWidgetSurface.h"
#include "widget/views/SharedSmallWidgetProgressBar.h"
#include "widget/views/SmallWidgetLayoutPalette.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {
namespace {

QWidget* flexibleBar(SmallWidgetProgressBarValues values) {
    auto* bar = new SharedSmallWidgetProgressBar(std::move(values));
    bar->setMinimumHeight(8);
    bar->setMaximumHeight(36);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return bar;
}

// How far a row without credentials fades: its mark, bars and symbols; its texts fade only as far as
// they stay readable: at 1x the strokes of a 9 px caption reach about nine tenths of their colour,
// so its colour keeps more than 4.5:1 (at exactly that, "Total balance" read at 4.33:1).
constexpr double kUnsetRowOpacity = 0.55;
constexpr double kUnsetTextContrast = 5.5;

// A row's view; its reset line, when it has one, goes to `resetLines` so that the widget can give
// it up when the rows need the room.
QWidget* rowView(const MultiProviderSmallWidgetRow& row, const SmallWidgetLayoutPalette& p, bool dark,
                 std::vector<QWidget*>& resetLines) {
    const auto ink = [&](const QColor& color) {
        return row.isEnabled ? color
                             : Theme::withContrast(WidgetStyle::withOpacity(color, kUnsetRowOpacity), p.background,
                                                   kUnsetTextContrast);
    };
    const auto faded = [&](QWidget* shape) {
        if (!row.isEnabled) {
            auto* dim = new QGraphicsOpacityEffect(shape);
            dim->setOpacity(kUnsetRowOpacity);
            shape->setGraphicsEffect(dim);
        }
        return shape;
    };
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    auto* title = new QHBoxLayout;
    title->setSpacing(5);
    title->addWidget(faded(new WidgetServiceMark(row.provider, 12, p.foreground, p.background, dark)));
    auto* name =
        new WidgetText(WidgetStyle::text(row.title), WidgetStyle::font(11, QFont::DemiBold), ink(p.foreground));
    name->setMinimumScaleFactor(0.7);
    title->addWidget(name, 1);
    title->addSpacing(4);
    auto* value =
        new WidgetText(WidgetStyle::text(row.value),
                       WidgetStyle::monospacedDigits(WidgetStyle::font(11, QFont::DemiBold)), ink(p.foreground));
    value->setMinimumScaleFactor(0.6);
    value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    title->addWidget(value);
    stack->addLayout(title);

    const QColor tint = row.tint ? WidgetStyle::color(*row.tint) : p.foreground;
    const QColor track = WidgetStyle::withOpacity(tint, row.trackOpacity);
    if (!row.showsProgress) {
        stack->addWidget(new WidgetText(WidgetStyle::text(row.resetText), WidgetStyle::font(9), ink(p.secondary)));
    } else {
        if (row.usesSegmentedScale) {
            WidgetSegmentedScaleValues v;
            v.progress = row.progress;
            v.tint = tint;
            v.foreground = p.foreground;
            v.secondary = p.secondary;
            v.labelHeight = 12;
            v.labelFont = WidgetStyle::font(8, QFont::Medium);
            auto* scale = new WidgetSegmentedScale(v);
            scale->setMinimumHeight(8);
            scale->setMaximumHeight(36);
            scale->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            stack->addWidget(faded(scale), 1);
        } else if (row.secondaryProgress) {
            // Each bar after the name of its window, so the two figures above read as which is which.
            auto* bars = new QHBoxLayout;
            bars->setSpacing(4);
            const auto titled = [&](const std::string& key, double progress) {
                if (row.barTitles) {
                    bars->addWidget(
                        new WidgetText(WidgetStyle::title(key), WidgetStyle::font(9, QFont::Medium), ink(p.secondary)),
                        0, Qt::AlignVCenter);
                }
                bars->addWidget(faded(flexibleBar({progress, tint, true, track, {}, {}})));
            };
            titled(row.barTitles ? row.barTitles->first : std::string(), row.progress);
            bars->addSpacing(6);
            titled(row.barTitles ? row.barTitles->second : std::string(), *row.secondaryProgress);
            stack->addLayout(bars, 1);
        } else {
            std::optional<QColor> included;
            if (row.includedTint) included = WidgetStyle::color(*row.includedTint);
            stack->addWidget(faded(flexibleBar({row.progress, tint, true, track, row.includedProgress, included})), 1);
        }
        auto* lineBox = new QWidget;
        auto* line = new QHBoxLayout(lineBox);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        const QFont font = WidgetStyle::font(9, QFont::Medium);
        if (row.footerLeading) {
            // Small text in the share's tint, deepened where the tint alone would not read.
            auto* leading = new WidgetText(
                WidgetStyle::text(*row.footerLeading), font,
                Theme::withContrast(ink(row.includedTint ? WidgetStyle::color(*row.includedTint) : p.secondary),
                                    p.background, 4.5));
            leading->setMinimumScaleFactor(0.7);
            line->addWidget(leading);
        }
        line->addStretch(1);
        line->addWidget(faded(new WidgetSymbol("clock.arrow.circlepath", 9, p.secondary)));
        auto* reset =
            new WidgetText(WidgetStyle::text(row.resetText), WidgetStyle::monospacedDigits(font), ink(p.secondary));
        reset->setMinimumScaleFactor(0.7);
        reset->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        line->addWidget(reset);
        stack->addWidget(lineBox);
        resetLines.push_back(lineBox);
    }
    return box;
}

}  // namespace

int MultiProviderSmallUsageWidgetView::rowSpacing(int rows) { return rows < 3 ? 8 : rows == 3 ? 6 : 4; }

MultiProviderSmallUsageWidgetView::MultiProviderSmallUsageWidgetView(const UsageEntry& entry,
                                                                     const WidgetRenderEnvironment& env, Date now,
                                                                     QWidget* parent)
    : QWidget(parent) {
    ProviderWidgetContent content;  // the standard palette for every row and the background
    content.entry = entry;
    const auto palette = SmallWidgetLayoutPalette::from(UsageWidgetPalette::standard(env.colorScheme));
    const bool dark = env.colorScheme == WidgetRenderColorScheme::dark;
    auto* surface = new ProviderWidgetSurface(content, env, std::nullopt);
    auto* updated = new QHBoxLayout;
    updated->setSpacing(3);
    updated->addStretch(1);
    updated->addWidget(new WidgetSymbol("arrow.clockwise", 8, palette.secondary));
    auto* updatedText =
        new WidgetText(WidgetStyle::text(MultiProviderSmallWidgetRow::updatedText(entry, env.locale, now)),
                       WidgetStyle::monospacedDigits(WidgetStyle::font(8.5, QFont::Medium)), palette.secondary);
    updatedText->setMinimumScaleFactor(0.75);
    updatedText->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updated->addWidget(updatedText);
    updated->addStretch(1);
    surface->contentLayout()->addLayout(updated);
    surface->contentLayout()->addSpacing(2);
    const auto rows =
        MultiProviderSmallWidgetRow::rows(entry, env.colorScheme, env.locale, env.timeZone, env.entryDate);
    auto* list = new QVBoxLayout;
    list->setSpacing(rowSpacing(int(rows.size())));
    std::vector<QWidget*> resetLines;
    for (const auto& row : rows) {
        list->addWidget(rowView(row, palette, dark, resetLines), 1);
    }
    surface->contentLayout()->addLayout(list, 1);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(surface);
    // Four rows of name, meter and reset line need more height than the widget has, and squeezed
    // they run into one another. Text cannot get smaller than is legible, so the reset lines, the
    // least of each row, give way together (every row keeps its name, figure and meter).
    if (minimumSizeHint().height() > widgetSize(env.family).height) {
        for (QWidget* line : resetLines) line->hide();
    }
    compact_ = resetLines.empty() || resetLines.front()->isHidden();
}

}  // namespace tallimo
