/*
 * Builds a one-line widget of clock symbol, caption and time figure, and keeps the figure current.
 * The constructor fills it once through refresh with the environment's clock, then each minute
 * tick calls refresh again with the tick's own time. The environment is kept by reference and read
 * on each refresh, so it must outlive the label.
 */
#include "ui/tray/ResetTimeLabel.h"

#include <QHBoxLayout>

#include "core/platform/Localization.h"
#include "core/services/snapshots/UsageTexts.h"
#include "ui/components/PanelText.h"

namespace tallimo {

ResetTimeLabel::ResetTimeLabel(const ViewEnvironment& env, Date resetAt, QWidget* parent)
    : QWidget(parent), env_(env), resetAt_(resetAt) {
    setObjectName(QStringLiteral("ResetTimeLabel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(PanelText::symbol(env, "clock.arrow.circlepath", 11, ThemeColor::secondaryText));
    layout->addWidget(PanelText::label(env, QString::fromStdString(localized("Reset at", env.locale)), 11,
                                       QFont::Normal, ThemeColor::secondaryText));
    time_ = PanelText::figure(env, {}, 11, QFont::Normal, ThemeColor::secondaryText);
    time_->setObjectName(QStringLiteral("resetText"));
    layout->addWidget(time_);
    layout->addStretch(1);
    refresh(env.now());
    // Without a minute tick the text stays as it was first computed.
    if (env.minuteTick) connect(env.minuteTick, &MinuteTick::tick, this, [this](double now) { refresh(Date{now}); });
}

QString ResetTimeLabel::resetText() const { return time_->text(); }

void ResetTimeLabel::refresh(Date now) {
    time_->setText(
        QString::fromStdString(resetDateText(resetAt_, textLocale("Reset at", env_.locale), env_.timeZone, now, true)));
}

}  // namespace tallimo
