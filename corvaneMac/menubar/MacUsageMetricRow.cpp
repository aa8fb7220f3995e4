/*
 * Builds one row of a usage panel, all in the constructor: title, caption and percentage on top, a
 * segmented meter below, an optional reset line, and an optional eye button at the right.
 * Everything is filled from data_ once; after that this class changes only the hover state. A
 * click is handed to data_.onSelect and the row does not flip its own selection. Enter and leave
 * events are passed on to the eye button if the row has one.
 */
#include "corvaneMac/menubar/MacUsageMetricRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "corvaneMac/menubar/MacResetTimeLabel.h"
#include "corvaneMac/menubar/PendingComponents.h"
#include "corvaneMac/presentation/PanelQuotaBlocks.h"
#include "corvaneMac/presentation/StatusItemLabelLayout.h"
#include "platform/Localization.h"

namespace tallimo {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

MacUsageMetricRow::MacUsageMetricRow(const ViewEnvironment& env, Data data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
    setObjectName(QStringLiteral("MacUsageMetricRow"));
    setAccessibleName(qs(data_.title));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    // This layout and its labels start without a parent; adding the column to row further down is
    // what makes this widget their owner.
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* title = pending::textLabel(env, qs(data_.title), 11, QFont::Normal, ThemeColor::secondaryText);
    title->setObjectName(QStringLiteral("title"));
    top->addWidget(title);
    top->addStretch(1);
    top->addSpacing(8);
    const char* caption = data_.display == UsageDisplayPreference::used ? "Used" : "Left";
    top->addWidget(pending::textLabel(env, qs(localized(caption, env.locale)), 11, QFont::Normal,
                                      ThemeColor::secondaryText));
    // Kept in value_ because valueText() reads the shown text back from this label, so it must be
    // set before that is called.
    value_ = pending::textLabel(env, qs(StatusItemLabelLayout::valueText(data_.percent, data_.display)), 11,
                                QFont::DemiBold, ThemeColor::primaryText);
    value_->setObjectName(QStringLiteral("value"));
    top->addWidget(value_);
    column->addLayout(top);

    const auto& style = PanelQuotaBlocks::style(data_.provider);
    column->addWidget(new pending::SegmentMeter(env, meterFraction(data_.display, data_.percent),
                                                pending::serviceTint(env, data_.provider), style.trackOpacity));

    // The line exists only if it has something to show, so no empty spacing is left. The stretch
    // keeps the credit badge at the right even without a reset time.
    if (data_.resetAt || data_.resetCreditSnapshot) {
        auto* reset = new QHBoxLayout;
        reset->setSpacing(8);
        if (data_.resetAt) reset->addWidget(new MacResetTimeLabel(env, *data_.resetAt));
        reset->addStretch(1);
        if (data_.resetCreditSnapshot) reset->addWidget(new pending::ResetCredits(env, *data_.resetCreditSnapshot));
        column->addLayout(reset);
    }
    row->addLayout(column, 1);

    if (data_.onSelect) {
        auto* button = new pending::EyeButton(env, data_.isSelected, data_.canToggle);
        button->setObjectName(QStringLiteral("metricToggle"));
        const auto phrase = data_.isSelected ? localizedFormat("Hide %@ from the menu bar", {data_.title}, env.locale)
                                             : localizedFormat("Show %@ in the menu bar", {data_.title}, env.locale);
        button->setAccessibleName(qs(phrase));
        button->setToolTip(data_.canToggle
                               ? pending::plainTooltip(qs(phrase))
                               : qs(localized("Select up to two metrics. Deselect one to show another.", env.locale)));
        // The lambda holds its own copy of the callback and drops the checked flag that clicked
        // carries. Passing this as context ends the connection with the row.
        connect(button, &QToolButton::clicked, this, [onSelect = data_.onSelect] { onSelect(); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        toggle_ = button;
    }
}

QString MacUsageMetricRow::valueText() const { return value_->text(); }

void MacUsageMetricRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    // The cast yields null for a null toggle_, so a row without a button skips the call.
    if (auto* eye = dynamic_cast<pending::EyeButton*>(toggle_)) eye->setHovered(true);
    QWidget::enterEvent(event);
}

void MacUsageMetricRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    if (auto* eye = dynamic_cast<pending::EyeButton*>(toggle_)) eye->setHovered(false);
    QWidget::leaveEvent(event);
}

}  // namespace tallimo
