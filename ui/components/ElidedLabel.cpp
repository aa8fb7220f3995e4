/*
 * Shows one line of text cut or shrunk to the label's width, while full_ and baseFont_ keep the
 * uncut text and unshrunk font. Each new text or resize goes through refit(), which starts again
 * from those two, so earlier cuts and shrinking never add up.
 */
#include "ui/components/ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>

#include <cmath>

namespace tallimo {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, double minimumScale, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode), minimumScale_(minimumScale) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    baseFont_ = font();
    QLabel::setText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    refit();
}

int ElidedLabel::fittingPixelSize(const QFont& font, const QString& text, double width, double minimumScale) {
    const int base = font.pixelSize() > 0 ? font.pixelSize() : 13;
    // Rounded up, so the size never falls below the scale: 13 × 0.5 gives 7. The loop then tries
    // 13 down to 8, and 7 is returned unmeasured; text still too wide is elided.
    const int smallest = std::max(1, static_cast<int>(std::ceil(base * minimumScale)));
    QFont probe = font;
    for (int size = base; size > smallest; --size) {
        probe.setPixelSize(size);
        if (QFontMetricsF(probe).horizontalAdvance(text) <= width) return size;
    }
    return smallest;
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    // Lets a layout squeeze the label below its text's width, which is what makes eliding
    // possible.
    return {std::min(hint.width(), 16), hint.height()};
}

QSize ElidedLabel::sizeHint() const {
    // Measured from the full text and base font; the shown text would keep a cut label narrow.
    const QFontMetrics metrics(baseFont_);
    return {metrics.horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    // refit() sets the font too; fitting_ keeps that shrunk size from becoming the new base.
    if (event->type() == QEvent::FontChange && !fitting_) baseFont_ = font();
    QLabel::changeEvent(event);
}

void ElidedLabel::refit() {
    fitting_ = true;
    QFont fitted = baseFont_;
    const double width = std::max(0, contentsRect().width());
    if (minimumScale_ < 1 && baseFont_.pixelSize() > 0) {
        fitted.setPixelSize(fittingPixelSize(baseFont_, full_, width, minimumScale_));
    }
    setFont(fitted);
    QLabel::setText(QFontMetrics(fitted).elidedText(full_, mode_, static_cast<int>(width)));
    fitting_ = false;
}

}  // namespace tallimo
