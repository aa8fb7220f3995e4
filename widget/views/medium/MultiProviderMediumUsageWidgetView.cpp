#include "widget/views/medium/MultiProviderMediumUsageWidgetView.h"

#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetConcentricRings.h"
#include "widget/views/WidgetDot.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/small/DeepSeekWidgetBalanceValue.h"

namespace tallimo {

using Form = MultiProviderMediumUsageWidgetView::CardForm;

namespace {

constexpr double kSecondRingOpacity = 0.55;

ProviderWidgetContent standardContent(const UsageEntry& entry) {
    ProviderWidgetContent content;
    content.entry = entry;
    return content;
}

struct CardColors {
    QColor foreground;
    QColor secondary;
    QColor background;
};

WidgetText* shrinking(const QString& text, const QFont& font, const QColor& color, double minimumScale) {
    auto* label = new WidgetText(text, font, color);
    label->setMinimumScaleFactor(minimumScale);
    return label;
}

QWidget* barColumns(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, const CardColors& c) {
    std::vector<WidgetMetric> metrics = content.metrics;
    // Antigravity's four windows do not fit a card: its first two stand for it.
    if (content.item().provider == UsageProvider::antigravity && metrics.size() > 2) metrics.resize(2);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (const auto& metric : metrics) {
        auto* column = new QWidget;
        column->setAccessibleName(WidgetStyle::title(metric.title));
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(3);
        stack->addWidget(
            shrinking(WidgetStyle::title(metric.title), WidgetStyle::font(9, QFont::Medium), c.foreground, 0.7));
        stack->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric,
                                               WidgetStyle::font(12, QFont::DemiBold), c.foreground, env.locale));
        stack->addWidget(new WidgetMetricBar(metric, content, env, 5));
        row->addWidget(column, 1, Qt::AlignTop);
    }
    return body;
}

QWidget* compactMetrics(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env) {
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& metric : content.metrics)
        row->addWidget(new MiniMaxCompactWidgetMetric(metric, content, env, true), 1, Qt::AlignTop);
    return body;
}

// The label lines of one window of a ring group.
void labelLines(QVBoxLayout* labels, const WidgetMetric& metric, std::size_t groupSize, bool cursorBot,
                const QColor& tint, const ProviderWidgetContent& content, const WidgetRenderEnvironment& env,
                const CardColors& c) {
    const QString title = WidgetStyle::title(metric.title);
    if (cursorBot) labels->addWidget(shrinking(title, WidgetStyle::font(8), c.secondary, 0.6));
    auto* line = new QHBoxLayout;
    line->setSpacing(3);
    if (groupSize >= 2) {
        line->addWidget(
            new WidgetDot(3, metric.id == "auto" ? tint : WidgetStyle::withOpacity(tint, kSecondRingOpacity)), 0,
            Qt::AlignVCenter);
    }
    line->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(10, QFont::DemiBold),
                                          c.foreground, env.locale),
                    0, Qt::AlignVCenter);
    if (groupSize >= 2) {
        // Beside its value the title gets what is left: in a card a quarter of the widget wide that
        // is a dozen pixels, and then it is left out (the dot's shade still tells the rings apart)
        // rather than shrunk to a smudge.
        auto* beside = new WidgetText(title, WidgetStyle::font(9), c.secondary);
        beside->setDroppedWhenTooNarrow(true);
        line->addWidget(beside, 1, Qt::AlignVCenter);
    } else {
        line->addStretch(1);
    }
    labels->addLayout(line);
    if (groupSize == 1 && !cursorBot)
        labels->addWidget(shrinking(title, WidgetStyle::font(9, QFont::Medium), c.secondary, 0.6));
}

QWidget* ringGroups(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, const CardColors& c,
                    int side) {
    const UsageProvider provider = content.item().provider;
    const QColor tint = WidgetStyle::tint(provider, env);
    const QColor track = WidgetStyle::color(WidgetStyle::palette(content, env).track);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& group : MultiProviderMediumUsageWidgetView::metricGroups(content)) {
        auto* view = new QVBoxLayout;
        view->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(5);
        std::vector<WidgetConcentricRings::Ring> rings;
        for (std::size_t j = 0; j < group.size(); ++j) {
            const WidgetMetric& m = group[j];
            WidgetConcentricRings::Ring ring{meterFraction(content.entry.highlightMetric, m.usedPercent),
                                             j == 0 ? tint : WidgetStyle::withOpacity(tint, kSecondRingOpacity),
                                             3,
                                             1.5 + 6.0 * double(j),
                                             std::nullopt,
                                             {}};
            if (m.includedProgress && m.includedTint) {
                ring.includedFraction = *m.includedProgress;
                ring.includedTint = WidgetStyle::color(*m.includedTint);
            }
            rings.push_back(ring);
        }
        top->addWidget(new WidgetConcentricRings(std::move(rings), track, side), 0, Qt::AlignVCenter);
        auto* labels = new QVBoxLayout;
        labels->setSpacing(2);
        for (const auto& m : group)
            labelLines(labels, m, group.size(), provider == UsageProvider::cursor && m.id == "bot", tint, content, env,
                       c);
        top->addLayout(labels, 1);
        view->addLayout(top);
        if (!group.empty() && provider != UsageProvider::qoder)
            view->addWidget(new WidgetMetricReset(group.front().resetAt, 8, QFont::Medium, c.secondary, env));
        row->addLayout(view, 1);
    }
    return body;
}

QWidget* card(const UsageEntry& entry, const ProviderUsageItem& item, const WidgetRenderEnvironment& env,
              const CardColors& c, int side) {
    const auto content = ProviderWidgetContent::build(ProviderWidgetContent::singleItemEntry(entry, item), env.locale);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("connectionCard"));
    card->setAccessibleName(WidgetStyle::text(item.name));
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(5);
    nameRow->addWidget(new WidgetServiceMark(item.provider, 12, c.foreground, c.background,
                                             env.colorScheme == WidgetRenderColorScheme::dark));
    // The connection's own name, never looked up in the string table.
    nameRow->addWidget(
        shrinking(WidgetStyle::text(item.name), WidgetStyle::font(10, QFont::DemiBold), c.foreground, 0.8), 1);
    stack->addLayout(nameRow);
    QWidget* body = nullptr;
    switch (MultiProviderMediumUsageWidgetView::cardForm(item)) {
        case Form::setUp:
            body = new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(11), c.secondary);
            break;
        case Form::bars:
            body = barColumns(content, env, c);
            break;
        case Form::compactMetrics:
            body = compactMetrics(content, env);
            break;
        case Form::balance:
            body = new DeepSeekWidgetBalanceValue(item.snapshot.deepSeekBalance, true, 23, c.foreground, c.secondary,
                                                  entry.items.size() < 3, env);
            break;
        case Form::rings:
            body = ringGroups(content, env, c, side);
            break;
    }
    stack->addWidget(body);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    linkWidgetAccount(card, item);
    return card;
}

QWidget* grid(const UsageEntry& entry, const WidgetRenderEnvironment& env, const CardColors& c, int side) {
    auto* grid = new QWidget;
    auto* rows = new QVBoxLayout(grid);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    const std::size_t n = entry.items.size();
    for (std::size_t r = 0; r < (n + 1) / 2; ++r) {
        auto* row = new QHBoxLayout;
        row->setSpacing(18);
        for (std::size_t column = 0; column < 2; ++column) {
            const std::size_t index = r * 2 + column;
            if (index < n) {
                // Centred in the row's share of the height.
                row->addWidget(card(entry, entry.items[index], env, c, side), 1, Qt::AlignVCenter);
            } else {
                // An empty right half keeps a lone last card on the left.
                auto* empty = new QWidget;
                empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                row->addWidget(empty, 1);
            }
        }
        rows->addLayout(row, 1);
    }
    return grid;
}

}  // namespace

// The two grids, one above the other; the first one that fits the height is shown.
class MultiProviderMediumUsageWidgetView::FittingGrids : public QWidget {
public:
    FittingGrids(QWidget* preferred, QWidget* fallback) : preferred_(preferred), fallback_(fallback) {
        stack_ = new QStackedLayout(this);
        stack_->addWidget(preferred);
        stack_->addWidget(fallback);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize minimumSizeHint() const override { return fallback_->minimumSizeHint(); }
    bool showsPreferred() const { return stack_->currentWidget() == preferred_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const bool fits = preferred_->minimumSizeHint().height() <= event->size().height();
        stack_->setCurrentWidget(fits ? preferred_ : fallback_);
    }

private:
    QWidget* preferred_;
    QWidget* fallback_;
    QStackedLayout* stack_;
};

MultiProviderMediumUsageWidgetView::MultiProviderMediumUsageWidgetView(const UsageEntry& entry,
                                                                       const WidgetRenderEnvironment& environment, Date,
                                                                       QWidget* parent)
    : ProviderWidgetSurface(standardContent(entry), environment, std::nullopt, parent) {
    const UsageWidgetPalette palette = UsageWidgetPalette::standard(environment.colorScheme);
    const CardColors colors{WidgetStyle::color(palette.foreground), WidgetStyle::color(palette.secondary),
                            WidgetStyle::color(palette.background)};
    grids_ = new FittingGrids(grid(entry, environment, colors, kPreferredRingSide),
                              grid(entry, environment, colors, kFallbackRingSide));
    contentLayout()->addWidget(grids_, 1);
}

int MultiProviderMediumUsageWidgetView::shownRingSide() const {
    return grids_->showsPreferred() ? kPreferredRingSide : kFallbackRingSide;
}

MultiProviderMediumUsageWidgetView::CardForm MultiProviderMediumUsageWidgetView::cardForm(
    const ProviderUsageItem& item) {
    if (!item.hasToken) return Form::setUp;
    switch (item.provider) {
        case UsageProvider::opencodego:
        case UsageProvider::commandcode:
        case UsageProvider::antigravity:
            return Form::bars;
        case UsageProvider::minimax:
        case UsageProvider::musecode:
            return Form::compactMetrics;
        case UsageProvider::deepseek:
            return Form::balance;
        case UsageProvider::codex:
        case UsageProvider::claude:
        case UsageProvider::grok:
        case UsageProvider::kimi:
        case UsageProvider::cursor:
        case UsageProvider::glm:
        case UsageProvider::qoder:
            return Form::rings;
    }
    return Form::rings;
}

std::vector<std::vector<WidgetMetric>> MultiProviderMediumUsageWidgetView::metricGroups(
    const ProviderWidgetContent& content) {
    std::vector<std::vector<WidgetMetric>> groups;
    if (content.item().provider == UsageProvider::cursor) {
        groups.resize(2);
        for (const auto& metric : content.metrics) groups[metric.id == "bot" ? 1 : 0].push_back(metric);
        return groups;
    }
    for (const auto& metric : content.metrics) groups.push_back({metric});
    return groups;
}

}  // namespace tallimo
