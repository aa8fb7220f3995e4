#include "ui/components/SheetChrome.h"

#include "ui/components/Fonts.h"

namespace tallimo {

namespace {

void paint(QWidget& sheet, ThemeAppearance appearance) {
    QPalette palette = Theme::palette(appearance);
    // A shade off the page colour, so a sheet stands apart from the window beneath it.
    palette.setColor(QPalette::Window, Theme::color(ThemeColor::subtleBackground, appearance));
    sheet.setPalette(palette);
}

}  // namespace

void SheetChrome::apply(QWidget& sheet, const ViewEnvironment& environment) {
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setAutoFillBackground(true);
    sheet.setFont(Fonts::body());
    paint(sheet, environment.theme());
    if (environment.appearance) {
        QObject::connect(environment.appearance, &AppearanceService::changed, &sheet,
                         [&sheet, appearance = environment.appearance] { paint(sheet, appearance->theme()); });
    }
}

}  // namespace tallimo
