/*
 * Builds one usage metric as a row: title, caption and percentage above a segment meter, then an
 * optional line for the reset time and reset credits, and an optional toggle button at the side.
 * The constructor lays everything out once from the data it is given. Afterwards only the hover
 * handlers change anything, passing the pointer's state on to the toggle.
 */
#include "ui/tray/PanelUsageMetricRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/StatusColors.h"
#include "ui/tray/PanelSegmentMeter.h"
#include "ui/tray/ResetTimeLabel.h"

namespace tallimo {

// The argument is moved into data_, so the body must read data_ and not the moved-from parameter.
PanelUsageMetricRow::PanelUsageMetricRow(const ViewEnvironment& env, Data data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)) {
    setObjectName(QStringLiteral("PanelUsageMetricRow"));
    setAccessibleName(qs(data_.title));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* title = PanelText::label(env, qs(data_.title), 11, QFont::Normal, ThemeColor::secondaryText);
    title->setObjectName(QStringLiteral("title"));
    top->addWidget(title);
    top->addStretch(1);
    // Keeps a gap before the caption even when the stretch has shrunk to nothing.
    top->addSpacing(8);
    const char* caption = data_.display == UsageDisplayPreference::used ? "Used" : "Left";
    top->addWidget(
        PanelText::label(env, qs(localized(caption, env.locale)), 11, QFont::Normal, ThemeColor::secondaryText));
    // The figure reads in the language of its caption ("42 % Übrig", never "42% Übrig").
    value_ = PanelText::figure(
        env, qs(percentFigureText(shownPercentFigure(data_.display, data_.percent), textLocale(caption, env.locale))),
        11, QFont::DemiBold, ThemeColor::primaryText);
    value_->setObjectName(QStringLiteral("value"));
    top->addWidget(value_);
    column->addLayout(top);

    const auto& style = PanelQuotaBlocks::style(data_.provider);
    // Takes the same display preference and percentage as the figure above, so both follow one
    // choice of used or left.
    auto* meter = new PanelSegmentMeter(meterFraction(data_.display, data_.percent),
                                        StatusColors::serviceTint(data_.provider, env.theme()), style.trackOpacity);
    meter->setObjectName(QStringLiteral("meter"));
    column->addWidget(meter);

    if (data_.resetAt || data_.resetCreditSnapshot) {
        auto* reset = new QHBoxLayout;
        reset->setSpacing(8);
        if (data_.resetAt) reset->addWidget(new ResetTimeLabel(env, *data_.resetAt));
        // Added even without a reset time, so the credits stay at the right edge.
        reset->addStretch(1);
        if (data_.resetCreditSnapshot) reset->addWidget(new MenuBarResetCredits(env, *data_.resetCreditSnapshot));
        column->addLayout(reset);
    }
    row->addLayout(column, 1);

    // Without a selection handler there is no button, which is why the hover handlers test toggle_
    // first.
    if (data_.onSelect) {
        auto* button =
            new MenuBarMetricButton(env, qs(data_.title), data_.isSelected, false, data_.canToggle, data_.onSelect);
        button->setObjectName(QStringLiteral("metricToggle"));
        row->addWidget(button, 0, Qt::AlignVCenter);
        toggle_ = button;
    }
}

QString PanelUsageMetricRow::valueText() const { return value_->text(); }

void PanelUsageMetricRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    // Hover covers the whole row, not just the button; selection and permission are passed again
    // unchanged from data_.
    if (toggle_) toggle_->setState(data_.isSelected, true, data_.canToggle);
    QWidget::enterEvent(event);
}

void PanelUsageMetricRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    if (toggle_) toggle_->setState(data_.isSelected, false, data_.canToggle);
    QWidget::leaveEvent(event);
}

}  // namespace tallimo
