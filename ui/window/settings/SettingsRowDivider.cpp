/*
 * Holds a ThemeDivider in a widget fixed at a height of 1, with side margins that keep the line
 * off both edges.
 */
#include "ui/window/settings/SettingsRowDivider.h"

#include <QHBoxLayout>

#include "ui/components/Controls.h"

namespace tallimo {

SettingsRowDivider::SettingsRowDivider(const ViewEnvironment& environment, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, 0, kInset, 0);
    row->addWidget(new ThemeDivider(environment, this));
    setFixedHeight(1);
}

}  // namespace tallimo
