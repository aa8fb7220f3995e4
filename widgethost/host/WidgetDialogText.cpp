#include "widgethost/host/WidgetDialogText.h"

#include "ui/components/Fonts.h"

namespace tallimo::dialogText {

QLabel* label(const ViewEnvironment& environment, const QString& text, const QFont& font, ThemeColor role) {
    auto* shown = new QLabel(text);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setFont(font);
    if (environment.appearance) {
        QPalette palette = shown->palette();
        palette.setColor(QPalette::WindowText, environment.color(role));
        shown->setPalette(palette);
    }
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
