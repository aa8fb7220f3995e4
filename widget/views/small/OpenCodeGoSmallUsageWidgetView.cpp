/*
 * Builds the OpenCode Go card in the constructor, from the outside in: a painted background, a
 * margin, the shared card, then the usage blocks in the card's content layout. The metrics are
 * looked up by id, and which of them exist decides the arrangement. The weekly and session pair
 * share one row of rings; if either is missing, the remaining metrics fall back to stacked bars.
 * The monthly metric is kept out of both and added last, so it ends up at the bottom.
 */
#include "widget/views/small/OpenCodeGoSmallUsageWidgetView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "widget/content/ProviderWidgetContent.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/views/SmallUsageWidgetCard.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricRing.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// The palette's background with the mark 104 square, 20 past the trailing edge and 20 below.
class CardBackground final : public QWidget {
public:
    CardBackground(UsageWidgetPalette palette, bool dark) : palette_(palette), dark_(dark) {}

protected:
    // Fills the whole widget first, at full opacity; the opacity set afterwards applies to the
    // mark alone.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), WidgetStyle::color(palette_.background));
        painter.setOpacity(0.12);
        // On a 160 by 160 widget the square starts at 160 - 104 + 20 = 76 and would end at 180, so
        // the last 20 pixels are cut off at the right and bottom edges.
        WidgetStyle::paintServiceWatermark(painter, QRectF(width() - 104 + 20, height() - 104 + 20, 104, 104),
                                           UsageProvider::opencodego, WidgetStyle::color(palette_.secondary), dark_,
                                           false);
    }

private:
    UsageWidgetPalette palette_;
    bool dark_;
};

}  // namespace

OpenCodeGoSmallUsageWidgetView::OpenCodeGoSmallUsageWidgetView(const UsageEntry& entry,
                                                               const WidgetRenderEnvironment& env, Date now,
                                                               QWidget* parent)
    : QWidget(parent) {
    const auto content = ProviderWidgetContent::buildOpenCodeGo(entry);
    const UsageWidgetPalette palette = WidgetStyle::palette(content, env);
    const QColor fg = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    const bool dark = env.colorScheme == WidgetRenderColorScheme::dark;
    const auto pref = entry.highlightMetric;
    const QString updated = WidgetStyle::text(updatedText(content.item().snapshot.updatedAt, env.locale, now));

    auto* background = new CardBackground(palette, dark);
    auto* outer = new QVBoxLayout(background);
    const int m = env.contentMargin;
    // The margin sits inside the background widget, so the colour reaches the widget's edges while
    // the card keeps its distance.
    outer->setContentsMargins(m, m, m, m);
    auto* card = new SmallUsageWidgetCard(UsageProvider::opencodego, updated, palette, dark);
    outer->addWidget(card);
    auto* stack = card->contentLayout();
    stack->setSpacing(8);
    // Clears any alignment on the layout; an aligned layout keeps to its preferred size, and the
    // stretch factors below need the full area to share out.
    stack->setAlignment(Qt::Alignment());

    // A lookup gives null for a window the entry lacks, so each pointer is tested before use.
    const WidgetMetric* weekly = content.metric("weekly");
    const WidgetMetric* session = content.metric("session");
    const WidgetMetric* monthly = content.metric("monthly");
    const QColor tint = WidgetStyle::tint(UsageProvider::opencodego, env);
    if (weekly && session) {
        auto* rings = new QHBoxLayout;
        rings->setSpacing(12);
        // The order of the pairs is the order on screen: weekly first in the full tint, then the
        // session at 0.55 of it.
        for (const auto& [metric, color] :
             {std::pair{weekly, tint}, std::pair{session, WidgetStyle::withOpacity(tint, 0.55)}}) {
            auto* column = new QVBoxLayout;
            column->setSpacing(4);
            column->addWidget(new WidgetMetricRing(*metric, content, env, 0, {0.1, 0.32, 10, 18, color}), 1);
            auto* title = new WidgetText(WidgetStyle::title(metric->title), SmallUsageWidgetCard::labelFont(), fg);
            title->setMinimumScaleFactor(0.75);
            title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            column->addWidget(title);
            auto* reset = new QHBoxLayout;
            // Equal stretches on both sides centre the reset text under its ring.
            reset->addStretch(1);
            reset->addWidget(new WidgetMetricReset(metric->resetAt, 8, QFont::Medium, secondary, env));
            reset->addStretch(1);
            column->addLayout(reset);
            rings->addLayout(column, 1);
        }
        stack->addLayout(rings, 1);
    } else {
        for (const auto& metric : content.metrics) {
            // The monthly window gets its own line further down and would otherwise show twice.
            if (metric.id == "monthly") continue;
            auto* row = new QVBoxLayout;
            row->setSpacing(3);
            auto* top = new WidgetBaselineRow(4);
            top->addWidget(new WidgetText(WidgetStyle::title(metric.title), SmallUsageWidgetCard::labelFont(), fg), 1);
            top->addWidget(new WidgetMetricValue(metric, pref, SmallUsageWidgetCard::captionFont(), fg, env.locale));
            row->addLayout(top);
            row->addWidget(new WidgetMetricBar(metric, content, env, 8));
            auto* reset = new QHBoxLayout;
            reset->addStretch(1);
            reset->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondary, env));
            row->addLayout(reset);
            stack->addLayout(row, 1);
        }
    }
    if (monthly) {
        auto* line = new QVBoxLayout;
        line->setSpacing(3);
        auto* top = new WidgetBaselineRow(4);
        top->addWidget(new WidgetText(WidgetStyle::title(monthly->title), SmallUsageWidgetCard::labelFont(), fg));
        top->addWidget(new WidgetMetricValue(*monthly, pref, SmallUsageWidgetCard::captionFont(), fg, env.locale));
        top->addStretch(1);
        auto* reset = new WidgetMetricReset(monthly->resetAt, 8, QFont::Medium, secondary, env);
        // Together with the stretch before it, this keeps the reset text at its natural width
        // against the trailing edge.
        reset->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        top->addWidget(reset);
        line->addLayout(top);
        line->addWidget(new WidgetMetricBar(*monthly, content, env, 6));
        // Added without a stretch factor, so this line keeps its natural height and the rings or
        // rows above take the rest.
        stack->addLayout(line);
    }
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(background);
}

}  // namespace tallimo
