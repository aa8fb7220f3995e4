/*
 * Lays out one day's usage in two columns: the cost and counts on the left, a receipt button and a
 * strip of day bars on the right. The content comes from a model computed once in the constructor,
 * so the section never switches day itself: a click on a bar or on "Today" emits a day key, and
 * showing that day takes a new section. After construction only two things vary here: whether the
 * columns stand side by side or stacked, which follows the width, and whether the receipt button
 * is enabled.
 */
#include "ui/tokens/TokensTodaySection.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/FlowLayout.h"
#include "ui/tokens/TokensDayBarButton.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// Between the day's figures, along a line and between lines.
constexpr int kMetricSpacing = 20;

// A figure that rolls from the one the page showed before (TokensProfileView carries it over).
RollingNumberLabel* rollingFigure(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                                  const char* name) {
    // The name is set on the figure itself, since it is the handle by which a figure can be found
    // in a section built later.
    auto* figure = tokensFigure(text, font, env, std::move(color));
    figure->setObjectName(QString::fromLatin1(name));
    return figure;
}

// "Tokens 1.2M": a callout title and its figure, read as one element.
QWidget* metricRow(const ViewEnvironment& env, const char* name, const QString& title, const QString& value) {
    auto* widget = new QWidget;
    // Both rows call their figure "metricValue", so the row's own name is what tells the tokens
    // from the messages.
    widget->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(tokensLabel(title, Fonts::callout(), env, ThemeColor::secondaryText), 0, Qt::AlignBaseline);
    row->addWidget(rollingFigure(value, Fonts::monospacedDigits(Fonts::system(12, QFont::DemiBold)), env,
                                 ThemeColor::primaryText, "metricValue"),
                   0, Qt::AlignBaseline);
    widget->setAccessibleName(title + QLatin1Char(' ') + value);
    return widget;
}

}  // namespace

QString TokensTodaySection::weekdayInitial(const std::string& key, const std::string& locale) {
    const auto index = tokensWeekdayIndex(key);
    // A key that doesn't parse gives an empty string, so the bar is left without a letter.
    if (!index) return {};
    // Qt counts Monday 1 … Sunday 7; the key's index counts Sunday 0 … Saturday 6.
    const int day = *index == 0 ? 7 : *index;
    // dayName() accepts 1 to 7 and returns an empty string for anything else, so an unmapped
    // Sunday would have no letter. Sunday's 0 becomes 7, while Wednesday's 3 stays 3.
    return QLocale(qs(locale)).dayName(day, QLocale::NarrowFormat);
}

// The model is made in the initializer list because both column builders read it. `today` is
// handed on separately, since the "Today" button must send today's key even while another day is
// shown.
TokensTodaySection::TokensTodaySection(const ViewEnvironment& env, const TokensProfile& profile,
                                       const std::string& displayedDay, const std::string& today,
                                       const TokensInsights& monthInsights, bool printing, QWidget* parent)
    : QWidget(parent), model_(TokensTodaySectionModel::make(profile, displayedDay, today, monthInsights)) {
    setObjectName(QStringLiteral("todaySection"));
    row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(32);
    left_ = makeLeftColumn(env, today);
    right_ = makeRightColumn(env);
    // The left column takes the spare width and the right one keeps its own. Aligning both to the
    // bottom puts the bars level with the last line of figures, whatever the columns' heights.
    row_->addWidget(left_, 1, Qt::AlignBottom);
    row_->addWidget(right_, 0, Qt::AlignBottom);
    // Comes last because makeRightColumn() creates the button. Any earlier, the null check in
    // setPrinting() would skip the call and the button would stay enabled during a print.
    setPrinting(printing);
}

// Reports the width of the wider column instead of the sum, or a parent layout would never make
// the section narrow enough to stack. With columns of 300 and 220 the row needs 300 + 32 + 220 =
// 552, but the hint is 300. The height still belongs to the current direction.
QSize TokensTodaySection::minimumSizeHint() const {
    // Narrower than both columns side by side, the day strip goes under the figures.
    const QSize current = QWidget::minimumSizeHint();
    return {std::max(left_->minimumSizeHint().width(), right_->minimumSizeHint().width()), current.height()};
}

// The threshold comes from the columns' own hints, not from the current direction, so the choice
// can't flip back and forth at one width. With a row that needs 552, a width of 552 stands side by
// side and 551 stacks.
void TokensTodaySection::resizeEvent(QResizeEvent* event) {
    const int sideBySide = left_->minimumSizeHint().width() + row_->spacing() + right_->minimumSizeHint().width();
    const auto direction = width() >= sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (row_->direction() != direction) {
        row_->setDirection(direction);
        // In a stack the strip moves to the left edge, under the figures. Keeping the bottom
        // alignment would let the column fill the whole width and push its right-aligned contents
        // to the far side.
        row_->setAlignment(right_, direction == QBoxLayout::LeftToRight ? Qt::AlignBottom : Qt::AlignLeft);
        // Stacking changes the height the section needs, so the parent layout has to ask for its
        // hints again.
        updateGeometry();
    }
    QWidget::resizeEvent(event);
}

QWidget* TokensTodaySection::makeLeftColumn(const ViewEnvironment& env, const std::string& today) {
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    auto* left = new QWidget;
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // This label and the button below show the same word, but only the button leads anywhere;
    // their object names tell them apart.
    if (model_.isToday) {
        auto* label = tokensLabel(qs(localized("Today", env.locale)), Fonts::headline(), env, ThemeColor::primaryText);
        label->setObjectName(QStringLiteral("todayLabel"));
        header->addWidget(label, 0, Qt::AlignBaseline);
    }
    auto* title = tokensLabel(TokensColors::longDayTitle(model_.dayKey, tokensDateLocale(env.locale)),
                              Fonts::subheadline(), env, ThemeColor::secondaryText);
    title->setObjectName(QStringLiteral("dayTitle"));
    header->addWidget(title, 0, Qt::AlignBaseline);
    if (model_.showsTodayButton) {
        auto* button = new QPushButton(qs(localized("Today", env.locale)));
        button->setObjectName(QStringLiteral("todayButton"));
        button->setFont(Fonts::system(11));
        button->setCursor(Qt::PointingHandCursor);
        // Captures a QString copy, because the `today` parameter is a reference that may be gone
        // by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, today = qs(today)] { Q_EMIT daySelected(today); });
        header->addWidget(button, 0, Qt::AlignBaseline);
    }
    header->addStretch(1);
    column->addLayout(header);

    // The cost and the comparison roll from the figures the page showed before, as the counts do.
    const QString costText = qs(formatCost(model_.cost, locale));
    QFont costFont = Fonts::monospacedDigits(Fonts::system(76, QFont::DemiBold));
    // Absolute spacing is in pixels, so each gap in the large figure is drawn 2 pixels tighter
    // whatever the digit.
    costFont.setLetterSpacing(QFont::AbsoluteSpacing, -2);
    auto* cost = rollingFigure(costText, costFont, env, ThemeColor::primaryText, "dayCost");
    cost->setMinimumScale(0.5);
    // The large figure has no visible title, unlike the rows below it, so the name says what it is
    // and the description gives the amount.
    cost->setAccessibleName(qs(localized("Cost", env.locale)));
    cost->setAccessibleDescription(costText);
    column->addWidget(cost);

    // The figures flow onto a second line where one is too narrow (a large text size), rather than
    // widening the page past its window.
    auto* metrics = new FlowLayout(kMetricSpacing);
    metrics->addWidget(metricRow(env, "tokensMetric", qs(localized("Tokens", env.locale)),
                                 qs(formatTokenCount(model_.tokens, locale))));
    metrics->addWidget(metricRow(env, "messagesMetric", qs(localized("Messages", env.locale)),
                                 qs(formatTokenCount(model_.messages, locale))));
    // Without a comparison value nothing is added, so no empty slot is left in the flow. The
    // multiplier is inserted at %@, which lets a translation place it anywhere in the sentence.
    if (model_.comparison) {
        auto* comparison = rollingFigure(
            qs(localizedFormat("%@ your average active day", {formatMultiplier(*model_.comparison)}, env.locale)),
            Fonts::callout(), env, ThemeColor::secondaryText, "averageComparison");
        metrics->addWidget(comparison);
    }
    // The flow layout has no parent until this call, which also makes `left` the parent of the
    // widgets already added to it.
    column->addLayout(metrics);
    return left;
}

QWidget* TokensTodaySection::makeRightColumn(const ViewEnvironment& env) {
    auto* right = new QWidget;
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    // Kept as a member, unlike the other controls, because setPrinting() has to reach it after
    // construction.
    share_ = new QToolButton;
    share_->setObjectName(QStringLiteral("shareDay"));
    share_->setAutoRaise(true);
    share_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    share_->setIcon(
        QIcon(SymbolIcon::pixmap("printer", 14, env.color(ThemeColor::secondaryText), devicePixelRatioF())));
    share_->setIconSize(QSize(14, 14));
    share_->setFixedSize(30, 30);
    share_->setText(qs(localized("Share", env.locale)));
    // Named for what it shares: the page's Share menu is "Share" too.
    share_->setAccessibleName(qs(localized("Share usage receipt", env.locale)));
    // Reads back the accessible name, so it must follow the line that sets it or the tooltip would
    // be empty.
    share_->setToolTip(PanelText::plainTooltip(share_->accessibleName()));
    share_->setCursor(Qt::PointingHandCursor);
    // The receipt is for the day on show, which need not be today. The handler holds its own copy
    // of the key.
    const QString day = qs(model_.dayKey);
    connect(share_, &QToolButton::clicked, this, [this, day] { Q_EMIT printRequested(day); });
    column->addWidget(share_, 0, Qt::AlignRight);

    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("dayBars"));
    auto* bars = new QHBoxLayout(strip);
    bars->setContentsMargins(0, 0, 0, 0);
    // The bars carry room for their focus rings on each side.
    bars->setSpacing(0);
    for (const auto& bar : model_.bars) {
        // A single letter can stand for two days, as S and T do in English, so the tooltip and the
        // accessible name carry the date.
        auto* button = new TokensDayBarButton(env, bar, weekdayInitial(bar.key, tokensDateLocale(env.locale)));
        // One flag covers the whole strip, so the bars are all costs or all token counts and can
        // be compared with each other.
        const QString value =
            qs(model_.barsShowCost ? formatCost(bar.value, locale) : formatTokenCount(bar.value, locale));
        button->setToolTip(PanelText::plainTooltip(TokensColors::dayTitle(bar.key, tokensDateLocale(env.locale)) +
                                                   QStringLiteral(" \u00B7 ") + value));
        button->setAccessibleName(TokensColors::longDayTitle(bar.key, tokensDateLocale(env.locale)));
        // Adds the selection in words, since a screen reader can't tell it from how the bar is
        // drawn.
        button->setAccessibleDescription(
            bar.selected ? value + QStringLiteral(", ") + qs(localized("selected", env.locale)) : value);
        const QString key = qs(bar.key);
        connect(button, &QAbstractButton::clicked, this, [this, key] { Q_EMIT daySelected(key); });
        // Bottom alignment stands the bars on one base line.
        bars->addWidget(button, 0, Qt::AlignBottom);
    }
    column->addWidget(strip, 0, Qt::AlignRight);
    return right;
}

// Both conditions must hold, so the end of a print doesn't enable the button for a day that can't
// be shared.
void TokensTodaySection::setPrinting(bool printing) {
    if (share_) share_->setEnabled(model_.canShare && !printing);
}

}  // namespace tallimo
