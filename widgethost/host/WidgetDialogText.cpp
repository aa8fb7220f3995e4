#include "widgethost/host/WidgetDialogText.h"

#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo::dialogText {

QLabel* label(const ViewEnvironment& environment, const QString& text, const QFont& font, ThemeColor role) {
    auto* shown = new QLabel(text);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setFont(font);
    // In the role's colour for the look of the moment, and again after each change of look while
    // the dialog is open.
    if (environment.appearance) setTextColor(shown, environment, role);
    return shown;
}

QLabel* heading(const ViewEnvironment& environment, const QString& text) {
    return label(environment, text, Fonts::system(17, QFont::DemiBold), ThemeColor::primaryText);
}

QLabel* title(const ViewEnvironment& environment, const QString& text) {
    return label(environment, text, Fonts::headline(), ThemeColor::primaryText);
}

QLabel* secondary(const ViewEnvironment& environment, const QString& text) {
    return label(environment, text, Fonts::system(12), ThemeColor::secondaryText);
}

}  // namespace tallimo::dialogText
