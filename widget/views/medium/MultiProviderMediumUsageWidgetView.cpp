/*
 * Lays out one card per connection, two to a row, and does so twice: once with the preferred ring
 * side and once with the fallback side. cardForm picks a card's body from the token, the reading
 * and the service, and card() builds it. FittingGrids holds both grids and swaps them on resize by
 * the height available. metricGroups decides which windows share rings; ringKey, ringGroups and
 * labelLines follow its groups and take their shades from ringShade, so arcs, dots and key agree.
 */
#include "widget/views/medium/MultiProviderMediumUsageWidgetView.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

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
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

using Form = MultiProviderMediumUsageWidgetView::CardForm;

namespace {

constexpr double kSecondRingOpacity = 0.55;
// The grid's spacing: between the two cards of a row, between a card's ring groups or metric
// columns, and between a ring and its labels.
constexpr int kCardSpacing = 18;
constexpr int kGroupSpacing = 8;
constexpr int kRingLabelSpacing = 5;

// The width of one card: two to a row inside the content margin of the widget's size.
int cardWidth(const WidgetRenderEnvironment& env) {
    // Both margins and the one gap come off before halving: a widget width of 338 with a margin of
    // 16 gives (338 - 32 - 18) / 2 = 144. This has to match the spacing that grid() sets, since
    // text is measured against it before any layout has run.
    return (widgetSize(env.family).width - 2 * env.contentMargin - kCardSpacing) / 2;
}

// The width of each of `count` equal parts of a card.
int partWidth(const WidgetRenderEnvironment& env, std::size_t count) {
    // A count of zero is treated as one to avoid dividing by zero. In a card of 144, two parts get
    // (144 - 8) / 2 = 68 and three get (144 - 16) / 3 = 42, rounded down.
    const int parts = std::max(1, static_cast<int>(count));
    return (cardWidth(env) - kGroupSpacing * (parts - 1)) / parts;
}

// A title given a second line where its width will not hold it on one, so it is read whole.
WidgetText* wrapping(const QString& text, const QFont& font, const QColor& color, int width) {
    auto* label = new WidgetText(text, font, color);
    // Measured with the font the label holds, and rounded up so that a fraction of a pixel over
    // the width counts as not fitting.
    const bool fits = std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)) <= width;
    label->setMaximumLines(fits ? 1 : 2);
    return label;
}

// The surface wants a content, but here it stands for several services, so just the entry is
// filled in; each card builds the metrics of its own connection.
ProviderWidgetContent standardContent(const UsageEntry& entry) {
    ProviderWidgetContent content;
    content.entry = entry;
    return content;
}

// The standard palette's colours, converted once in the constructor and shared by the cards of
// both grids.
struct CardColors {
    QColor foreground;
    QColor secondary;
    QColor background;
};

// Counterpart of wrapping(): the text may scale down to the given factor instead of taking a
// second line.
WidgetText* shrinking(const QString& text, const QFont& font, const QColor& color, double minimumScale) {
    auto* label = new WidgetText(text, font, color);
    label->setMinimumScaleFactor(minimumScale);
    return label;
}

QWidget* barColumns(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, const CardColors& c) {
    // A copy, because it may be cut to two below while the content passed on to the bars stays
    // whole.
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

// Works in two passes: the first creates the columns and measures their titles, the second moves
// the figures once the answer for the whole card is known.
QWidget* compactMetrics(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env) {
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGroupSpacing);
    std::vector<MiniMaxCompactWidgetMetric*> columns;
    bool titlesFit = true;
    for (const auto& metric : content.metrics) {
        auto* column = new MiniMaxCompactWidgetMetric(metric, content, env, true);
        // Once one title has failed, the && skips measuring the rest; their columns are still
        // created and remembered for the second pass.
        titlesFit = titlesFit && column->titleFitsWithin(partWidth(env, content.metrics.size()));
        columns.push_back(column);
        row->addWidget(column, 1, Qt::AlignTop);
    }
    // One title too long to share its line: every figure of the card moves beside its scale, so
    // the columns stay alike.
    if (!titlesFit) {
        for (auto* column : columns) column->placeFigureAfterScale();
    }
    return body;
}

// The shade of a ring group's window: the first ring in the service's tint, the second lighter.
QColor ringShade(const QColor& tint, std::size_t index) {
    return index == 0 ? tint : WidgetStyle::withOpacity(tint, kSecondRingOpacity);
}

// The label lines of one window of a ring group, in `width` beside the ring. A window sharing its
// rings has a dot of its ring's shade before its value; the card's name row says which is which.
void labelLines(QVBoxLayout* labels, const WidgetMetric& metric, std::size_t groupSize, std::size_t index,
                bool cursorBot, const QColor& tint, const ProviderWidgetContent& content,
                const WidgetRenderEnvironment& env, const CardColors& c, int width) {
    // The title has three possible places: above the value for Cursor's bot window, below it for a
    // window alone in its group, and in the card's name row for windows that share rings.
    const QString title = WidgetStyle::title(metric.title);
    if (cursorBot) labels->addWidget(wrapping(title, WidgetStyle::font(9), c.secondary, width));
    auto* line = new QHBoxLayout;
    line->setSpacing(3);
    // A window alone in its group needs no dot, as there is no second ring to tell it from.
    if (groupSize >= 2) line->addWidget(new WidgetDot(3, ringShade(tint, index)), 0, Qt::AlignVCenter);
    line->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(10, QFont::DemiBold),
                                          c.foreground, env.locale),
                    0, Qt::AlignVCenter);
    line->addStretch(1);
    labels->addLayout(line);
    if (groupSize == 1 && !cursorBot)
        labels->addWidget(wrapping(title, WidgetStyle::font(9, QFont::Medium), c.secondary, width));
}

// The key to a card's shared rings, for its name row: a dot of each ring's shade and the title of
// its window. Beside the values it would not fit a card a quarter of the widget wide.
QLayout* ringKey(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, const CardColors& c) {
    const QColor tint = WidgetStyle::tint(content.item().provider, env);
    auto* key = new QHBoxLayout;
    key->setSpacing(3);
    for (const auto& group : MultiProviderMediumUsageWidgetView::metricGroups(content)) {
        // Lone windows carry their title beside the ring, so a card without shared rings gets an
        // empty key.
        if (group.size() < 2) continue;
        for (std::size_t j = 0; j < group.size(); ++j) {
            // Extra room between pairs, so that a dot reads with the title after it and not with
            // the one before.
            if (j > 0) key->addSpacing(4);
            key->addWidget(new WidgetDot(3, ringShade(tint, j)), 0, Qt::AlignVCenter);
            key->addWidget(new WidgetText(WidgetStyle::title(group[j].title), WidgetStyle::font(9), c.secondary), 0,
                           Qt::AlignVCenter);
        }
    }
    return key;
}

QWidget* ringGroups(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, const CardColors& c,
                    int side) {
    const UsageProvider provider = content.item().provider;
    const QColor tint = WidgetStyle::tint(provider, env);
    const QColor track = WidgetStyle::color(WidgetStyle::palette(content, env).track);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGroupSpacing);
    const auto groups = MultiProviderMediumUsageWidgetView::metricGroups(content);
    // What a group's share leaves beside its ring: a share of 68 with a side of 30 gives 68 - 30 -
    // 5 = 33. Titles wrap against this number, so it must follow the spacings used below.
    const int labelWidth = partWidth(env, groups.size()) - side - kRingLabelSpacing;
    for (const auto& group : groups) {
        auto* view = new QVBoxLayout;
        view->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(kRingLabelSpacing);
        std::vector<WidgetConcentricRings::Ring> rings;
        for (std::size_t j = 0; j < group.size(); ++j) {
            const WidgetMetric& m = group[j];
            // The fraction depends on which figure the entry highlights, as the printed value
            // does. The fourth field steps by 6 per window, 1.5 for the first and 7.5 for the
            // second, which sets the rings of a group apart.
            WidgetConcentricRings::Ring ring{meterFraction(content.entry.highlightMetric, m.usedPercent),
                                             ringShade(tint, j),
                                             3,
                                             1.5 + 6.0 * double(j),
                                             std::nullopt,
                                             {}};
            // The included part needs both its progress and its tint; with one missing the ring
            // keeps the empty defaults set above.
            if (m.includedProgress && m.includedTint) {
                ring.includedFraction = *m.includedProgress;
                ring.includedTint = WidgetStyle::color(*m.includedTint);
            }
            rings.push_back(ring);
        }
        top->addWidget(new WidgetConcentricRings(std::move(rings), track, side), 0, Qt::AlignVCenter);
        auto* labels = new QVBoxLayout;
        labels->setSpacing(2);
        for (std::size_t j = 0; j < group.size(); ++j) {
            // The id alone is not enough: a window called "bot" gets the special label just on
            // Cursor's card.
            labelLines(labels, group[j], group.size(), j, provider == UsageProvider::cursor && group[j].id == "bot",
                       tint, content, env, c, labelWidth);
        }
        top->addLayout(labels, 1);
        view->addLayout(top);
        // One reset line serves the whole group and shows its first window's time. The empty check
        // protects front(), because Cursor's two groups exist even when one has no windows.
        // Qoder's cards go without the line.
        if (!group.empty() && provider != UsageProvider::qoder)
            view->addWidget(new WidgetMetricReset(group.front().resetAt, 8, QFont::Medium, c.secondary, env));
        row->addLayout(view, 1);
    }
    return body;
}

QWidget* card(const UsageEntry& entry, const ProviderUsageItem& item, const WidgetRenderEnvironment& env,
              const CardColors& c, int side) {
    // The entry is narrowed to this item first, so the content, its metrics and its service belong
    // to this connection and not to the first one of the full entry.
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
    // Decided before the name row is finished, because the key to shared rings goes into that row
    // and not into the body.
    const auto form = MultiProviderMediumUsageWidgetView::cardForm(item);
    if (form == Form::rings) nameRow->addLayout(ringKey(content, env, c));
    stack->addLayout(nameRow);
    // Every case below sets the body; a new form needs its own case, or a null widget would reach
    // the stack.
    QWidget* body = nullptr;
    switch (form) {
        case Form::setUp:
            body = new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(11), c.secondary);
            break;
        case Form::noReading: {
            // cardForm chose this form because the text exists, so the empty fallback just
            // satisfies the optional.
            auto* missing = new WidgetText(WidgetStyle::text(item.missingReadingText().value_or(std::string())),
                                           WidgetStyle::font(11), c.secondary);
            missing->setMaximumLines(2);
            body = missing;
            break;
        }
        case Form::bars:
            body = barColumns(content, env, c);
            break;
        case Form::compactMetrics:
            body = compactMetrics(content, env);
            break;
        case Form::balance:
            // Counts the connections of the full entry, not of the narrowed one: the flag is on
            // for one or two, when the grid has a single row.
            body = new DeepSeekWidgetBalanceValue(item.snapshot.deepSeekBalance, true, 23, c.foreground, c.secondary,
                                                  entry.items.size() < 3, env);
            break;
        case Form::rings:
            body = ringGroups(content, env, c, side);
            break;
    }
    stack->addWidget(body);
    // The fixed height keeps the card at its size hint, which lets the grid centre it instead of
    // stretching it.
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
    // Rounds up: three connections give two rows, four also give two, and none gives no rows. With
    // three, the last row's right column asks for index 3, which is past the end and becomes the
    // blank half.
    for (std::size_t r = 0; r < (n + 1) / 2; ++r) {
        auto* row = new QHBoxLayout;
        row->setSpacing(kCardSpacing);
        for (std::size_t column = 0; column < 2; ++column) {
            const std::size_t index = r * 2 + column;
            if (index < n) {
                // Centred in the row's share of the height.
                row->addWidget(card(entry, entry.items[index], env, c, side), 1, Qt::AlignVCenter);
            } else {
                // An empty right half keeps a lone last card on the left.
                auto* empty = new QWidget;
                // Same horizontal policy and stretch as a card, so the two halves stay equal.
                empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                row->addWidget(empty, 1);
            }
        }
        // Equal stretch shares the height evenly among the rows, whatever their cards hold.
        rows->addLayout(row, 1);
    }
    return grid;
}

}  // namespace

// The two grids, one above the other; the first one that fits the height is shown.
class MultiProviderMediumUsageWidgetView::FittingGrids : public QWidget {
public:
    // Adding the grids to the stacked layout makes them children of this widget, which then owns
    // them. The first one added becomes current, so the preferred grid shows until a resize
    // decides otherwise.
    FittingGrids(QWidget* preferred, QWidget* fallback) : preferred_(preferred), fallback_(fallback) {
        stack_ = new QStackedLayout(this);
        stack_->addWidget(preferred);
        stack_->addWidget(fallback);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // Reports the smaller need of the fallback. A stacked layout's own minimum covers all its
    // pages, which would hold the widget at the preferred grid's height and leave the fallback
    // without a use.
    QSize minimumSizeHint() const override { return fallback_->minimumSizeHint(); }
    bool showsPreferred() const { return stack_->currentWidget() == preferred_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Only the height is compared, and an exact match fits: a preferred grid that needs 120
        // shows at 120 and gives way at 119. The test runs on every resize, so the preferred grid
        // returns when the room does.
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
    // The scheme's standard palette and not a service's, since the cards of several services share
    // one background.
    const UsageWidgetPalette palette = UsageWidgetPalette::standard(environment.colorScheme);
    const CardColors colors{WidgetStyle::color(palette.foreground), WidgetStyle::color(palette.secondary),
                            WidgetStyle::color(palette.background)};
    // Both grids are built in full up front, so each connection has two card widgets and a resize
    // just switches between them. Anything done to a card has to be done in both.
    grids_ = new FittingGrids(grid(entry, environment, colors, kPreferredRingSide),
                              grid(entry, environment, colors, kFallbackRingSide));
    contentLayout()->addWidget(grids_, 1);
}

int MultiProviderMediumUsageWidgetView::shownRingSide() const {
    // Read from the visible grid and not stored, so the answer can change after a resize.
    return grids_->showsPreferred() ? kPreferredRingSide : kFallbackRingSide;
}

MultiProviderMediumUsageWidgetView::CardForm MultiProviderMediumUsageWidgetView::cardForm(
    const ProviderUsageItem& item) {
    // The order matters: a connection without a token asks to be set up even if it also lacks a
    // reading, and the service counts only once there is a reading to draw.
    if (!item.hasToken) return Form::setUp;
    if (item.missingReadingText()) return Form::noReading;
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
    // Reached just for a value outside the cases. Leaving out a default label lets compilers that
    // check enum switches point at a service not yet listed.
    return Form::rings;
}

std::vector<std::vector<WidgetMetric>> MultiProviderMediumUsageWidgetView::metricGroups(
    const ProviderWidgetContent& content) {
    std::vector<std::vector<WidgetMetric>> groups;
    if (content.item().provider == UsageProvider::cursor) {
        // Cursor gets exactly two groups, the bot window in the second and the others in the first
        // in their given order. Three windows with one bot thus become a pair on shared rings and
        // a single ring.
        groups.resize(2);
        for (const auto& metric : content.metrics) groups[metric.id == "bot" ? 1 : 0].push_back(metric);
        return groups;
    }
    // For other services each window is its own group, so shared rings, dots and the name row's
    // key appear on Cursor's cards alone.
    for (const auto& metric : content.metrics) groups.push_back({metric});
    return groups;
}

}  // namespace tallimo
