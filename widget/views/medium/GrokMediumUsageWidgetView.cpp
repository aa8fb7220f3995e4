/*
 * Builds Grok's content, gives the bar layout the stretch, and appends a badge with stretch 0 when
 * the content carries reset credits.
 */
#include "widget/views/medium/GrokMediumUsageWidgetView.h"

#include "widget/views/WidgetResetCredits.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/medium/MediumWidgetMetricLayout.h"

namespace tallimo {

GrokMediumUsageWidgetView::GrokMediumUsageWidgetView(const UsageEntry& entry,
                                                     const WidgetRenderEnvironment& environment, Date now,
                                                     QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildGrok(entry), environment, now, {}, parent) {
    contentLayout()->addWidget(new MediumWidgetMetricLayout(content(), environment), 1);
    // Tests that a count is present, not that it is above zero.
    if (content().resetCredits) {
        auto* badge = new WidgetResetCredits(
            *content().resetCredits, WidgetStyle::color(WidgetStyle::palette(content(), environment).foreground));
        // Maximum keeps the badge from growing wider than its size hint.
        badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        contentLayout()->addWidget(badge, 0, Qt::AlignLeft);
    }
}

}  // namespace tallimo
