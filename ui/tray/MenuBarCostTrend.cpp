/*
 * Draws recent daily costs as a chart inside a card that folds down to their total. setProfile
 * makes the model, and both the chart and the total read from it; the mouse adds a hovered day,
 * kept in the chart as an index into the model's days. The drawing is computed anew at each paint
 * from the model, the hover and the current size. A click on the header or the chevron changes the
 * expansion flag alone: the card takes on the new state when syncExpansion is called.
 */
#include "ui/tray/MenuBarCostTrend.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/TokensColors.h"
#include "ui/components/TrendChartPainter.h"

namespace tallimo {

namespace {

// The costs read in the language of the card's words ("Cost (USD)"), as its dates do.
std::string costLocale() { return textLocale("Cost (USD)", tokensDisplayLocale()); }

}  // namespace

MenuBarCostTrendChart::MenuBarCostTrendChart(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("costTrendChart"));
    setFixedHeight(kHeight);
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // show nothing.
    setMouseTracking(true);
}

void MenuBarCostTrendChart::setModel(MenuBarCostTrendModel model) {
    model_ = std::move(model);
    // Keeps the rule that helpText relies on: a hovered index lies within days. With index 6
    // hovered, a new model of 5 days clears it, while one of 7 keeps it.
    if (hovered_ && *hovered_ >= model_.days.size()) hovered_.reset();
    setToolTip(PanelText::plainTooltip(helpText()));
    update();
}

ChartRect MenuBarCostTrendChart::plotArea() const { return TrendChartGeometry::plotArea(width(), height()); }

void MenuBarCostTrendChart::hoverAt(std::optional<QPointF> position) {
    std::optional<std::size_t> day;
    if (position) day = TrendChartGeometry::dayAt({position->x(), position->y()}, plotArea(), model_.days.size());
    // Moves within the same day end here, without a new tooltip or a repaint.
    if (day == hovered_) return;
    hovered_ = day;
    setToolTip(PanelText::plainTooltip(helpText()));
    update();
}

double MenuBarCostTrendChart::markArea(std::size_t index) const {
    return index == model_.peak || index == hovered_ ? kLargeMarkArea : kSmallMarkArea;
}

QString MenuBarCostTrendChart::helpText() const {
    if (!hovered_) return {};
    const auto& day = model_.days[*hovered_];
    return qs(localizedFormat("%@ · %@",
                              {TokensColors::dayTitle(day.key, tokensDateLocale(env_.locale)).toStdString(),
                               formatCost(day.value, costLocale())},
                              env_.locale));
}

void MenuBarCostTrendChart::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position()); }

void MenuBarCostTrendChart::leaveEvent(QEvent*) { hoverAt(std::nullopt); }

void MenuBarCostTrendChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto theme = env_.theme();
    const ChartRect plot = plotArea();
    // Tested first, because without a peak there is no day to index; the scale is then asked for
    // its top with no value.
    const auto peak = model_.peak ? std::optional<double>(model_.days[*model_.peak].value) : std::nullopt;
    const double top = TrendChartGeometry::valueScaleTop(peak);
    const auto points = TrendChartGeometry::points(model_.values(), plot, top);
    const auto curve = TrendChartGeometry::monotoneCurve(points);
    const QColor accent = MenuBarCardPalette::accent(theme);

    // Painted from back to front, grid, area, line and marks, so that later strokes lie over
    // earlier ones.
    TrendChartPainter::paintGrid(painter, plot, TrendChartGeometry::gridValues(top, 3), top,
                                 MenuBarCardPalette::rule(theme));
    TrendChartPainter::paintArea(painter, curve, plot, accent, 0.24, 0.01);
    TrendChartPainter::paintLine(painter, curve, accent, 2.5);
    for (std::size_t i = 0; i < points.size(); ++i)
        TrendChartPainter::paintMark(painter, points[i], markArea(i), accent);
    if (const auto highlighted = model_.highlighted(hovered_)) {
        // The highlighted day's mark is painted again in the large size, after the others, so no
        // neighbour covers it. The same index is used in points and in days, so the two must match
        // entry for entry.
        TrendChartPainter::paintMark(painter, points[*highlighted], kLargeMarkArea, accent);
        TrendChartPainter::paintAnnotation(
            painter, points[*highlighted], qs(formatCost(model_.days[*highlighted].value, costLocale())),
            Fonts::monospacedDigits(Fonts::system(11, QFont::Medium)), MenuBarCardPalette::ink(theme), QRectF(rect()));
    }
    const auto indices = TrendChartGeometry::labelIndices(points.size(), 4);
    std::vector<QString> labels;
    for (const auto index : indices)
        labels.push_back(TokensColors::shortDay(model_.days[index].key, tokensDateLocale(env_.locale)));
    TrendChartPainter::paintDateLabels(painter, plot, width(), points, indices, labels, Fonts::caption(),
                                       MenuBarCardPalette::secondary(theme));
}

MenuBarCostTrend::MenuBarCostTrend(const ViewEnvironment& env, MenuBarCardExpansion expansion, QWidget* parent)
    : QWidget(parent), env_(env), expansion_(std::move(expansion)) {
    setObjectName(QStringLiteral("MenuBarCostTrend"));
    const auto theme = env_.theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = menuBarCardLabel(qs(localized("Last 7 days", env_.locale)), Fonts::system(14, QFont::DemiBold),
                                   MenuBarCardPalette::ink(theme));
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title);
    row->addStretch(1);
    row->addSpacing(8);
    caption_ = menuBarCardLabel(qs(localized("Cost (USD)", env_.locale)), Fonts::caption(),
                                MenuBarCardPalette::secondary(theme));
    caption_->setObjectName(QStringLiteral("caption"));
    weekTotal_ = menuBarCardLabel({}, MenuBarCardPalette::figureFont(), MenuBarCardPalette::secondary(theme));
    weekTotal_->setObjectName(QStringLiteral("weekTotal"));
    row->addWidget(menuBarCardSharedPlace({caption_, weekTotal_}));
    disclosure_ = new MenuBarCardDisclosureButton(env_, expansion_);
    row->addWidget(disclosure_);
    // Owned by the header as its QObject parent, so the pointer need not be kept.
    new MenuBarCardHeaderToggle(header, expansion_);
    column->addWidget(header);

    // The chart keeps its full height while its holder grows or shrinks around it; the gap below the
    // header is the holder's, so it opens and closes with the chart.
    chartHolder_ = new QWidget;
    chartHolder_->setObjectName(QStringLiteral("chartHolder"));
    auto* holder = new QVBoxLayout(chartHolder_);
    holder->setContentsMargins(0, 12, 0, 0);
    chart_ = new MenuBarCostTrendChart(env_);
    holder->addWidget(chart_);
    column->addWidget(chartHolder_);
    // At each step the card is laid out first and heightChanging goes out after it, so a listener
    // finds the layout already up to date.
    followMenuBarCardSection(this, chartHolder_, [this] { Q_EMIT heightChanging(); });
    disclosure_->follow(chartHolder_);
    // Comes last, as it touches the parts made above, and without animation, so a new card starts
    // out in its state.
    syncExpansion(false);
}

void MenuBarCostTrend::setProfile(const TokensProfile& profile) {
    // The model is made for the time and zone of this call, and set first because the line below
    // reads the total back from it. The total is updated even while it is hidden, ready for the
    // card to fold.
    chart_->setModel(MenuBarCostTrendModel::make(profile, env_.now(), env_.timeZone));
    weekTotal_->setText(qs(formatCost(chart_->model().weekCost, costLocale())));
}

void MenuBarCostTrend::syncExpansion(bool animated) {
    const bool expanded = expansion_.value();
    // Caption and total get opposite values, so one of them shows in either state; they fade
    // without growing, while the chart's holder grows.
    showMenuBarCardPart(caption_, expanded, false, animated, env_);
    showMenuBarCardPart(weekTotal_, !expanded, false, animated, env_);
    showMenuBarCardPart(chartHolder_, expanded, true, animated, env_);
    disclosure_->sync();
}

}  // namespace tallimo
