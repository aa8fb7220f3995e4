/*
 * Builds a small widget from ready-made strings, fractions and colours: a header row, then two
 * stacked windows that share the remaining height. Both windows come from one helper, whose
 * `upper` flag decides whether the included share and the accessory text are used. Everything is
 * laid out once in the constructor, so new values need a new widget.
 */
#include "widget/views/ModernSmallWidgetTwoMetricLayout.h"

#include <QVBoxLayout>

#include "ui/components/Theme.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/SharedSmallWidgetProgressBar.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// Returns a box without a parent; it gets one when the caller's layout is added to the widget's
// own. Only the bar stretches vertically, so it absorbs whatever height the text rows leave.
QWidget* makeWindow(const QString& label, const QString& value, const std::optional<QString>& resetText,
                    double progress, const ModernSmallWidgetTwoMetricValues& v, bool upper) {
    const auto& p = v.palette;
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* title = new WidgetBaselineRow(5);
    auto* labelText = new WidgetText(label, WidgetStyle::font(9, QFont::DemiBold), p.accent);
    // The label takes the spare width and may shrink to 0.8 of its size, while the figure's
    // Minimum policy keeps it from going below its size hint. In a narrow window the label
    // therefore gives way first.
    labelText->setMinimumScaleFactor(0.8);
    title->addWidget(labelText, 1);
    title->addSpacing(4);
    auto* valueText =
        new WidgetText(value, WidgetStyle::monospacedDigits(WidgetStyle::font(11, QFont::DemiBold)), p.foreground);
    valueText->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    title->addWidget(valueText);
    stack->addLayout(title);
    stack->addSpacing(2);
    SmallWidgetProgressBarValues bar{progress, v.tint, true, std::nullopt, std::nullopt, std::nullopt};
    // Only the upper window has an included share; the lower bar leaves both fields empty.
    if (upper) {
        bar.includedProgress = v.primaryIncludedProgress;
        bar.includedTint = v.primaryIncludedTint;
    }
    auto* barView = new SharedSmallWidgetProgressBar(bar);
    // The bar can grow from 8 to 36 high, so it stays visible in a tight widget without filling a
    // tall one.
    barView->setMinimumHeight(8);
    barView->setMaximumHeight(36);
    barView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack->addWidget(barView, 1);
    // The accessory belongs to the upper window alone, so the lower one gets a foot line only when
    // it has a reset text. With neither text, the line and its spacing of 6 are left out and the
    // bar gets that height.
    const std::optional<QString> accessory = upper ? v.primaryAccessory : std::nullopt;
    if (accessory || resetText) {
        stack->addSpacing(6);
        auto* line = new QHBoxLayout;
        line->setSpacing(3);
        const QFont font = WidgetStyle::font(9, QFont::Medium);
        if (accessory) {
            // Small text in the share's tint, deepened where the tint alone would not read.
            auto* text = new WidgetText(
                *accessory, font, Theme::withContrast(v.primaryIncludedTint.value_or(p.secondary), p.background, 4.5));
            text->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
            line->addWidget(text);
        }
        // The stretch keeps the reset text at the trailing edge even when no accessory stands
        // before it.
        line->addStretch(1);
        line->addSpacing(4);
        if (resetText) {
            line->addWidget(new WidgetSymbol("clock.arrow.circlepath", 9, p.secondary));
            auto* reset = new WidgetText(*resetText, font, p.secondary);
            reset->setMinimumScaleFactor(0.75);
            reset->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            line->addWidget(reset);
        }
        stack->addLayout(line);
    }
    return box;
}

}  // namespace

ModernSmallWidgetTwoMetricLayout::ModernSmallWidgetTwoMetricLayout(const ModernSmallWidgetTwoMetricValues& v,
                                                                   QWidget* parent)
    : QWidget(parent) {
    const auto& p = v.palette;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // The mark's dark flag is taken from the background's lightness on a scale of 0 to 255:
    // QColor(28, 28, 30) gives 29 and counts as dark, white gives 255 and does not.
    header->addWidget(new WidgetServiceMark(v.mark, 16, p.accent, p.background, p.background.lightness() < 128));
    header->addStretch(1);
    header->addSpacing(4);
    header->addWidget(new WidgetSymbol("arrow.clockwise", 9, p.secondary));
    auto* updated =
        new WidgetText(v.updatedText, WidgetStyle::monospacedDigits(WidgetStyle::font(9, QFont::Medium)), p.secondary);
    updated->setMinimumScaleFactor(0.75);
    updated->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    header->addWidget(updated);
    stack->addLayout(header);
    stack->addSpacing(10);
    auto* windows = new QVBoxLayout;
    windows->setSpacing(8);
    // Equal stretch factors divide the height evenly between the windows, so a window without a
    // foot line can show a taller bar than its neighbour.
    windows->addWidget(makeWindow(v.primaryLabel, v.primaryValue, v.primaryResetText, v.primaryProgress, v, true), 1);
    windows->addWidget(
        makeWindow(v.secondaryLabel, v.secondaryValue, v.secondaryResetText, v.secondaryProgress, v, false), 1);
    stack->addLayout(windows, 1);
}

}  // namespace tallimo
