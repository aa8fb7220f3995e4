#include "ui/components/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace tallimo {
namespace {

// The design's sizes are for a desktop whose normal text is 13 px.
constexpr double kDesignTextPixels = 13;

}  // namespace

double Fonts::scale() {
    // Asked for every text a view makes: measured again only when the application font changes.
    thread_local QFont measured;
    thread_local double scale = 1;
    thread_local bool known = false;
    const QFont font = QGuiApplication::font();
    if (!known || font != measured) {
        const double pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
        scale = std::max(1.0, pixels / kDesignTextPixels);
        measured = font;
        known = true;
    }
    return scale;
}

int Fonts::scaled(int pixelSize) { return std::max(1, static_cast<int>(std::lround(pixelSize * scale()))); }

QFont Fonts::system(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(scaled(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont Fonts::exact(int pixelSize, QFont::Weight weight) {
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
    font.setPixelSize(scaled(pixelSize));
    font.setWeight(weight);
    return monospaced(font);
}

}  // namespace tallimo
