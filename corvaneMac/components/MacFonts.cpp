#include "corvaneMac/components/MacFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tallimo {

QFont MacFonts::system(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont MacFonts::monospacedDigits(QFont font) {
    // Qt 6.4 cannot ask for tabular figures; the desktop fonts we ship with (DejaVu, Cantarell,
    // Noto) draw digits of equal width by default, so the font is kept as it is.
    return font;
}

QFont MacFonts::monospaced(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace tallimo
