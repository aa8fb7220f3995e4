/*
 * Measures, fits and paints a text, and lines several up in a row. A one-line text goes through
 * fittedFont, which shrinks the font to the current width and remembers the result; visibility,
 * baseline and painting all use it, so they agree. A text allowed more lines keeps its full size
 * and wraps instead. Size hints use the full-size font, so shrinking never changes the height a
 * layout reserves. The row needs final widths before it can ask for baselines.
 */
#include "widget/views/WidgetText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tallimo {

WidgetText::WidgetText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(legible(std::move(font))), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The member is read here because the parameter has been moved from.
    setAccessibleName(text_);
}

void WidgetText::setMinimumScaleFactor(double factor) {
    minimumScaleFactor_ = std::clamp(factor, 0.1, 1.0);
    // The fitted font is remembered by width alone, so a change of factor must discard it; no
    // widget is -1 wide.
    fittedWidth_ = -1;
    updateGeometry();
}

// The remembered font can stay: it depends on text, font, width and factor, not on the number of
// lines. The height may change, so the layout is told.
void WidgetText::setMaximumLines(int lines) {
    maximumLines_ = std::max(1, lines);
    updateGeometry();
}

void WidgetText::setDroppedWhenTooNarrow(bool dropped) {
    droppedWhenTooNarrow_ = dropped;
    update();
}

// Measured after shrinking, so a text is dropped only when its smallest allowed size is still too
// wide. Texts of several lines are not dropped.
bool WidgetText::isShown() const {
    if (!droppedWhenTooNarrow_ || maximumLines_ > 1) return true;
    return std::ceil(QFontMetricsF(fittedFont()).horizontalAdvance(text_)) <= width();
}

bool WidgetText::showsWholeText() const {
    if (!isShown()) return false;
    const QFont font = fittedFont();
    if (maximumLines_ == 1) return std::ceil(QFontMetricsF(font).horizontalAdvance(text_)) <= width();
    const Wrapping wrapping = wrapped(font, width());
    return wrapping.fits && wrapping.lines <= maximumLines_;
}

WidgetText::Wrapping WidgetText::wrapped(const QFont& font, double width) const {
    QTextLayout layout(text_, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    Wrapping wrapping;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Word wrapping does not split a word, so one wider than the line shows up as a natural
        // width beyond the limit.
        wrapping.fits = wrapping.fits && std::ceil(line.naturalTextWidth()) <= width;
        ++wrapping.lines;
    }
    layout.endLayout();
    return wrapping;
}

void WidgetText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void WidgetText::setTracking(double tracking) {
    tracking_ = tracking;
    font_.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    // Spacing changes the measured advance, so the font fitted before it no longer holds.
    fittedWidth_ = -1;
    updateGeometry();
}

void WidgetText::setColor(QColor color) {
    color_ = std::move(color);
    update();
}

double WidgetText::naturalWidth(const QFont& font) const {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text_));
}

QFont WidgetText::legible(QFont font) {
    // A font set in points reports a pixel size of -1 and is left alone.
    if (font.pixelSize() > 0 && font.pixelSize() < kMinimumTextPixelSize) font.setPixelSize(kMinimumTextPixelSize);
    return font;
}

QFont WidgetText::fitted(const QString& text, const QFont& requested, double width, double minimumScaleFactor) {
    const QFont font = legible(requested);
    const auto advance = [&](const QFont& f) { return std::ceil(QFontMetricsF(f).horizontalAdvance(text)); };
    const double natural = advance(font);
    // Covers a text that fits, an empty one, and a font without a pixel size to scale.
    if (natural <= width || natural <= 0 || font.pixelSize() <= 0) return font;
    // Below the floor the text is elided (or left out by its layout) rather than shrunk further.
    const int floor = std::min(font.pixelSize(),
                               std::max(kMinimumTextPixelSize, int(std::floor(font.pixelSize() * minimumScaleFactor))));
    QFont f = font;
    // Starts near the answer by proportion: at 20 px, a text 100 wide in a width of 72 with a
    // factor of 0.5 starts at 14 px, with a floor of 10.
    f.setPixelSize(std::max(floor, int(std::floor(font.pixelSize() * std::max(minimumScaleFactor, width / natural)))));
    // Pixel sizes are whole numbers: step down until it fits or the floor is reached.
    while (advance(f) > width && f.pixelSize() > floor) f.setPixelSize(f.pixelSize() - 1);
    return f;
}

QFont WidgetText::fittedFont() const {
    if (maximumLines_ > 1) return font_;
    if (fittedWidth_ != width()) {
        fitted_ = fitted(text_, font_, width(), minimumScaleFactor_);
        fittedWidth_ = width();
    }
    return fitted_;
}

// A shrunk font sits lower than its own ascent: with a full line of 20, a fitted height of 16 and
// an ascent of 12, the baseline is 2 + 12 = 14.
int WidgetText::baseline() const {
    const QFontMetricsF metrics(fittedFont());
    const double lineHeight = QFontMetricsF(font_).height();
    // Text is centred vertically in a box one line of the full-size font high.
    return int(std::lround((lineHeight - metrics.height()) / 2 + metrics.ascent()));
}

int WidgetText::wrappedLines(double width) const {
    // Without a usable width the full number of lines is assumed, the tallest case.
    if (maximumLines_ == 1 || width <= 0) return maximumLines_;
    return std::clamp(wrapped(font_, width).lines, 1, maximumLines_);
}

QSize WidgetText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // On one line at its natural width; a text that may wrap takes the lines its width needs
    // (heightForWidth), not room for every line it may take.
    return {int(naturalWidth(font_)), int(std::ceil(metrics.height()))};
}

QSize WidgetText::minimumSizeHint() const {
    // Any width: below the smallest size the text is elided, and the row's size policies decide
    // which text gives way first.
    const QFontMetricsF metrics(font_);
    const int minWidth = 0;
    return {minWidth, int(std::ceil(metrics.height()))};
}

bool WidgetText::hasHeightForWidth() const { return maximumLines_ > 1; }

int WidgetText::heightForWidth(int width) const {
    // Rounded up once after multiplying, so 3 lines of 14.5 take 44 rather than 45.
    return int(std::ceil(QFontMetricsF(font_).height() * wrappedLines(width)));
}

void WidgetText::resizeEvent(QResizeEvent*) { update(); }

void WidgetText::paintEvent(QPaintEvent*) {
    if (!isShown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color_);
    const QFont f = fittedFont();
    painter.setFont(f);
    const QFontMetricsF metrics(f);
    if (maximumLines_ == 1) {
        // Returns the text unchanged when it fits, so eliding starts only once shrinking has run
        // out.
        const QString shown = metrics.elidedText(text_, Qt::ElideRight, width());
        const double advance = metrics.horizontalAdvance(shown);
        double x = 0;
        if (alignment_ & Qt::AlignRight)
            x = width() - advance;
        else if (alignment_ & Qt::AlignHCenter)
            x = (width() - advance) / 2;
        painter.drawText(QPointF(x, baseline()), shown);
        return;
    }
    // Several lines: wrap at words, elide the last line.
    QTextLayout layout(text_, f);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setAlignment(alignment_ & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width());
        // On the last allowed line everything from its start to the end of the text is elided as
        // one string, so an ellipsis appears only if more text remains than fits. The layout is
        // ended before its earlier lines are drawn.
        if (++lines == maximumLines_) {
            const QString tail = text_.mid(line.textStart());
            layout.endLayout();
            for (int i = 0; i < layout.lineCount() - 1; ++i) layout.lineAt(i).draw(&painter, {0, 0});
            painter.drawText(QPointF(0, y + metrics.ascent()), metrics.elidedText(tail, Qt::ElideRight, width()));
            return;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, {0, 0});
}

WidgetBaselineRow::WidgetBaselineRow(int spacing) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// The base class places the children first, since a text's baseline depends on the width it gets.
// The lowest baseline then wins: with texts at 12 and 15 the first moves down by 3, and none moves
// up.
void WidgetBaselineRow::setGeometry(const QRect& rect) {
    QHBoxLayout::setGeometry(rect);
    int shared = -1;
    for (int i = 0; i < count(); ++i) {
        auto* text = dynamic_cast<WidgetText*>(itemAt(i)->widget());
        // Hidden texts have no say in the shared baseline, though the second pass still moves
        // them.
        if (text && text->isVisibleTo(parentWidget())) {
            const int base = text->geometry().top() + text->baseline();
            shared = std::max(shared, base);
        }
    }
    if (shared < 0) return;
    for (int i = 0; i < count(); ++i) {
        auto* text = dynamic_cast<WidgetText*>(itemAt(i)->widget());
        if (!text) continue;
        QRect g = text->geometry();
        // Only the top changes; the width, and with it the fitted font and baseline, stays as
        // measured.
        g.moveTop(shared - text->baseline());
        text->setGeometry(g);
    }
}

}  // namespace tallimo
