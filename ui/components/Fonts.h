#pragma once
// The text styles our views use, in device-independent pixels (a point of the design is one pixel
// here), so every view sizes text the same way.
#include <QFont>

namespace tallimo {

class Fonts {
public:
    Fonts() = delete;
    /// The system font at `pixelSize` and `weight`.
    static QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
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
