/*
 * Lays out a settings row with the title and optional subtitle stacked beside the caller's
 * control. The constructor builds everything and ends with applyAppearance, which runs again on
 * every appearance change to recolour the labels. The row keeps a reference to the environment,
 * which must outlive it.
 */
#include "ui/window/settings/SettingsRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

SettingsRow::SettingsRow(const ViewEnvironment& environment, const char* title, const char* subtitle, QWidget* control,
                         QWidget* parent)
    : QWidget(parent), environment_(environment), control_(control) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(24);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    title_ = new QLabel(QString::fromStdString(localized(title)), this);
    title_->setObjectName(QStringLiteral("settingsRowTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Fonts::body());
    words->addWidget(title_);
    // Null and an empty string both leave subtitle_ null, so later code has to test it before use.
    if (subtitle && *subtitle) {
        subtitle_ = new QLabel(QString::fromStdString(localized(subtitle)), this);
        subtitle_->setObjectName(QStringLiteral("settingsRowSubtitle"));
        subtitle_->setTextFormat(Qt::PlainText);
        subtitle_->setWordWrap(true);
        subtitle_->setFont(Fonts::subheadline());
        words->addWidget(subtitle_);
    }
    row->addLayout(words, 1);
    // The row becomes the control's parent and so deletes it; the control must not be null. The
    // title becomes its accessible name, so a screen reader can tell which setting a bare switch
    // belongs to.
    control_->setParent(this);
    control_->setAccessibleName(title_->text());
    row->addWidget(control_, 0, Qt::AlignVCenter);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    applyAppearance();
}

QString SettingsRow::title() const { return title_->text(); }

QString SettingsRow::subtitle() const { return subtitle_ ? subtitle_->text() : QString(); }

void SettingsRow::applyAppearance() {
    setTextColor(title_, environment_, ThemeColor::primaryText);
    if (subtitle_) {
        setTextColor(subtitle_, environment_, ThemeColor::secondaryText);
    }
}

}  // namespace tallimo
