#pragma once
// The text styles our views use, so every view sizes text the same way. Sizes are the design's, in
// device-independent pixels for a desktop whose normal text is 13 px; they grow with the desktop's
// own font and text scale (a larger font, or a higher font DPI), never below the design's size.
#include <QFont>

namespace tallimo {

class Fonts {
public:
    Fonts() = delete;
    /// The desktop's text size over the design's (1 or more): the application font's pixel size / 13.
    static double scale();
    /// `pixelSize` of the design at the desktop's text size.
    static int scaled(int pixelSize);
    /// The system font at `pixelSize` of the design (scaled to the desktop's text size) and `weight`.
    static QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
    /// The system font at exactly `pixelSize`: for text fitted to a drawn shape (the tray label, a
    /// brand mark's letters, the desktop widgets' fixed tiles), whose size the shape decides.
    static QFont exact(int pixelSize, QFont::Weight weight = QFont::Normal);
    /// `font` at `weight`.
    static QFont weighted(QFont font, QFont::Weight weight) {
        font.setWeight(weight);
        return font;
    }
    /// Digits of equal width, for figures that change in place.
    static QFont monospacedDigits(QFont font);
    /// `font` in a fixed-width design (names, commands), at the same size and weight.
    static QFont monospaced(QFont font);
    /// The fixed-width system font at `pixelSize` and `weight`, for identifiers such as model ids.
    static QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont caption() { return system(10); }   // captions, labels
    static QFont caption2() { return system(10); }  // small secondary lines
    static QFont footnote() { return system(10); }
    static QFont subheadline() { return system(11); }
    static QFont callout() { return system(12); }
    static QFont body() { return system(13); }
    static QFont headline() { return system(13, QFont::DemiBold); }
    static QFont title3() { return system(15); }
};

}  // namespace tallimo
