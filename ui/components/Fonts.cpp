#include "ui/components/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tallimo {

QFont Fonts::system(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont Fonts::monospacedDigits(QFont font) {
    // Qt 6.4 cannot ask for tabular figures; the desktop fonts we ship with (DejaVu, Cantarell,
    // Noto) draw digits of equal width by default, so the font is kept as it is.
    return font;
}

QFont Fonts::monospaced(QFont font) {
    // The desktop's fixed-width font first, then the ones we ship with.
    QStringList families = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Noto Sans Mono") << QStringLiteral("monospace");
    font.setStyleHint(QFont::Monospace);
    font.setFamilies(families);
    return font;
}

QFont Fonts::monospaced(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return monospaced(font);
    return font;
}

}  // namespace tallimo
