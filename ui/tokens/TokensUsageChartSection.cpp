/*
 * Drives the usage chart from a single value, state_. The header and the controls each copy it,
 * change one field and pass the copy to setState, which ignores an equal state and otherwise
 * stores it, rebuilds the body and emits stateChanged. rebuildBody derives model_ from the
 * profile, the windows and the state, then makes new controls and either a chart with its legend
 * or a note. The header and the card are made once; what rebuildBody replaces is the card's inner
 * widget.
 */
#include "ui/tokens/TokensUsageChartSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "core/app/presentation/TokensPalette.h"
#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensTitles.h"
#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/FlowLayout.h"
#include "ui/tokens/TokensProfileCard.h"
#include "ui/tokens/TokensUsageChart.h"

namespace tallimo {

namespace {

// A legend's colour key: a filled circle for an agent, a short capsule for the average line.
class LegendSwatch final : public QWidget {
public:
    LegendSwatch(QColor color, QSize size) : color_(std::move(color)) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half the shorter side rounds both shapes: 8 by 8 gives a radius of 4, a circle, and 12
        // by 2 gives 1, a thin capsule.
        const double radius = std::min(width(), height()) / 2.0;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(shape, color_);
    }

private:
    QColor color_;
};

// Puts the swatch and its text in one widget, so the flow layout moves them together. The item has
// no parent yet; the caller has to add it to a layout, which then takes care of ownership.
QWidget* legendItem(const ViewEnvironment& env, QWidget* swatch, const QString& text) {
    auto* item = new QWidget;
    item->setObjectName(QStringLiteral("legendItem"));
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(swatch, 0, Qt::AlignVCenter);
    auto* label = tokensLabel(text, Fonts::caption(), env, ThemeColor::secondaryText);
    label->setObjectName(QStringLiteral("legendLabel"));
    row->addWidget(label, 0, Qt::AlignVCenter);
    return item;
}

}  // namespace

TokensUsageChartSection::TokensUsageChartSection(const ViewEnvironment& env,
                                                 std::shared_ptr<const TokensProfile> profile,
                                                 std::map<TokensAnalysisRange, TokensProfile::DateRange> windows,
                                                 std::vector<std::string> providers, TokensUsageChartState state,
                                                 const std::string& displayedDay, QWidget* parent)
    : QWidget(parent),
      env_(env),
      profile_(std::move(profile)),
      windows_(std::move(windows)),
      providers_(std::move(providers)),
      state_(std::move(state)),
      displayedDay_(displayedDay) {
    setObjectName(QStringLiteral("usageChartSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new TokensSectionHeader(env_, qs(localized("Usage", env_.locale)),
                                           qs(localized("Model activity, grouped by coding provider.", env_.locale)),
                                           state_.range);
    connect(header, &TokensSectionHeader::rangeChanged, this, [this](TokensAnalysisRange range) {
        // A copy is changed, not state_ itself: setState compares its argument with state_ and
        // would return early if the two were already equal. The controls below do the same.
        auto next = state_;
        next.range = range;
        setState(next);
    });
    column->addWidget(header);
    auto* content = new QWidget;
    // Must exist before rebuildBody runs, and stays in place while the bodies inside it come and
    // go.
    bodyLayout_ = new QVBoxLayout(content);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new TokensProfileCard(env_, content, 18));
    rebuildBody();
}

// Emits after the rebuild, so receivers find model() and chart() up to date. A chart pointer taken
// before the call belongs to the discarded body and must not be kept.
void TokensUsageChartSection::setState(TokensUsageChartState state) {
    if (state == state_) return;
    state_ = std::move(state);
    rebuildBody();
    Q_EMIT stateChanged(state_);
}

void TokensUsageChartSection::rebuildBody() {
    model_ = TokensUsageChartModel::make(*profile_, windows_, state_);
    if (body_) {
        // The control that asked for the change may still be on the call stack: it goes later,
        // out of the section already.
        body_->hide();
        // Taking the parent away also takes the old body out of bodyLayout_, so it holds no space
        // beside the new one. It then has no owner, and deleteLater is what frees it once control
        // is back in the event loop.
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    // The old chart goes with the old body. Clearing the pointer here makes chart() return null
    // when the branch without samples is taken.
    chart_ = nullptr;
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Added before the check for samples, so a user who lands on an empty period can still choose
    // another metric or agent.
    column->addWidget(makeControls());
    if (model_.series.samples.empty()) {
        auto* empty = tokensLabel(qs(localized("No activity recorded for this period.", env_.locale)), Fonts::callout(),
                                  env_, ThemeColor::secondaryText);
        empty->setObjectName(QStringLiteral("emptyChart"));
        empty->setMinimumHeight(80);
        empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(empty);
    } else {
        // The chart gets its own copy of the model. The day is kept as text and looked up anew
        // here, as its slot depends on the window shown.
        chart_ = new TokensUsageChart(env_, model_, state_.metric, model_.dayIndex(displayedDay_));
        column->addWidget(chart_);
        column->addWidget(makeLegend());
    }
    bodyLayout_->addWidget(body_);
}

// Starts each control from state_, so controls made anew show the choices in force. Their handlers
// go through setState, which discards the body these controls stand in, so a handler does nothing
// after that call.
QWidget* TokensUsageChartSection::makeControls() {
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("chartControls"));
    auto* flow = new FlowLayout(12, controls);
    flow->setContentsMargins(0, 0, 0, 0);

    using Metric = TokensUsageSeries::Metric;
    auto* metric =
        new SegmentedControl(env_, qs(localized("Chart metric", env_.locale)),
                             {SegmentedOption{static_cast<int>(Metric::tokens), qs(title(Metric::tokens, env_.locale))},
                              SegmentedOption{static_cast<int>(Metric::cost), qs(title(Metric::cost, env_.locale))}},
                             static_cast<int>(state_.metric), false);
    metric->setObjectName(QStringLiteral("chartMetric"));
    connect(metric, &SegmentedControl::selectionChanged, this, [this](const QVariant& value) {
        auto next = state_;
        next.metric = static_cast<Metric>(value.toInt());
        setState(next);
    });
    flow->addWidget(metric);

    // Without the picker, state_.averaged keeps its value, so the choice is there again when a
    // later model shows it.
    if (model_.showsSmoothing) {
        auto* smoothing =
            new TokensRangePicker(env_,
                                  {TokensRangePicker::Option{0, qs(localized("Daily", env_.locale))},
                                   TokensRangePicker::Option{1, qs(localized("30-day average", env_.locale))}},
                                  state_.averaged ? 1 : 0);
        smoothing->setObjectName(QStringLiteral("smoothingPicker"));
        smoothing->setAccessibleName(qs(localized("Smoothing", env_.locale)));
        connect(smoothing, &TokensRangePicker::selectionChanged, this, [this](int value) {
            auto next = state_;
            next.averaged = value == 1;
            setState(next);
        });
        flow->addWidget(smoothing);
    }

    // Option 0 is every agent; option i + 1 is providers_[i].
    std::vector<TokensRangePicker::Option> options{{0, qs(localized("All", env_.locale))}};
    // Stays 0, which selects All, if the state's provider is not in the list. With providers a and
    // b and b in the state, the match at i = 1 selects option 2.
    int selected = 0;
    for (std::size_t i = 0; i < providers_.size(); ++i) {
        options.push_back({static_cast<int>(i) + 1, qs(tokensClientDisplayName(providers_[i]))});
        if (providers_[i] == state_.providerID) selected = static_cast<int>(i) + 1;
    }
    auto* provider = new TokensRangePicker(env_, std::move(options), selected);
    provider->setObjectName(QStringLiteral("providerPicker"));
    provider->setAccessibleName(qs(localized("Provider", env_.locale)));
    connect(provider, &TokensRangePicker::selectionChanged, this, [this](int value) {
        auto next = state_;
        // With two providers, 1 and 2 give providers_[0] and providers_[1], while 0 or 3 gives the
        // empty ID that stands for no single agent. Testing for a positive value first keeps a
        // negative one out of the unsigned cast.
        next.providerID =
            value > 0 && static_cast<std::size_t>(value) <= providers_.size() ? providers_[value - 1] : std::string();
        setState(next);
    });
    flow->addWidget(provider);
    return controls;
}

QWidget* TokensUsageChartSection::makeLegend() {
    auto* legend = new QWidget;
    legend->setObjectName(QStringLiteral("chartLegend"));
    auto* flow = new FlowLayout(12, legend);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const auto& id : model_.series.seriesIDs) {
        // The collective series is no client, so it takes a localized word in place of a client's
        // display name.
        const QString name =
            id == TokensPalette::kOtherSeries ? qs(localized("Other", env_.locale)) : qs(tokensClientDisplayName(id));
        // Uses the same colour lookup as the chart's bars, so key and bar match.
        flow->addWidget(legendItem(env_, new LegendSwatch(TokensColors::series(id, env_.theme()), QSize(8, 8)), name));
    }
    if (model_.showsAverage) {
        // Colour and height repeat those of the chart's average line, which is drawn 2 wide in the
        // primary text colour; change them together.
        flow->addWidget(legendItem(env_, new LegendSwatch(env_.color(ThemeColor::primaryText), QSize(12, 2)),
                                   qs(localized("30-day average", env_.locale))));
    }
    return legend;
}

}  // namespace tallimo
