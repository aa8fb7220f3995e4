/*
 * Draws the credit text itself with `QTextLayout`, because one wrapping paragraph has to carry two
 * fonts and two colours. The constructor joins count and expiry into one string and remembers
 * where the second part begins. Measuring and painting both go through `layoutText`, so the height
 * reported to the parent layout matches the lines drawn. The symbol is a child widget at the left,
 * and its width and gap are taken off before the text is laid out.
 */
#include "widget/views/medium/CodexResetCreditLine.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include "widget/views/WidgetResetCredits.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"

namespace tallimo {
namespace {

constexpr int kSymbolSize = 11;
constexpr int kSpacing = 6;

}  // namespace

CodexResetCreditLine::CodexResetCreditLine(std::int64_t count, const std::optional<QString>& expiry, QColor color,
                                           QColor expiryColor, QWidget* parent)
    : QWidget(parent),
      font_(WidgetStyle::monospacedDigits(WidgetStyle::font(11, QFont::Medium))),
      expiryFont_(WidgetStyle::monospacedDigits(WidgetStyle::font(9, QFont::Medium))),
      color_(std::move(color)),
      expiryColor_(std::move(expiryColor)) {
    text_ = WidgetStyle::title("Resets") + QLatin1Char(' ') + WidgetResetCredits::countText(count);
    // Marks where the smaller style begins. For "Resets 2x" it is 9, so the two separating spaces
    // already belong to the expiry part. Without an expiry it equals the text's length, which
    // `layoutText` reads as no second style.
    expiryStart_ = int(text_.size());
    if (expiry) text_ += QStringLiteral("  ") + *expiry;
    auto* symbol = new WidgetSymbol("arrow.counterclockwise.circle.fill", kSymbolSize, color_, this);
    // On the first line, centred on its text.
    symbol->move(0, int(std::lround((QFontMetricsF(font_).height() - kSymbolSize) / 2)));
    // The text is painted rather than held by a label, so it has to be given to screen readers
    // explicitly.
    setAccessibleName(text_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag on the size policy, a parent layout would not ask for the height that
    // wrapped text needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Breaks the text into lines for the given width and leaves `layout` ready to draw. The caller
// owns `layout` and subtracts the symbol's room beforehand.
double CodexResetCreditLine::layoutText(double width, QTextLayout& layout) const {
    layout.setText(text_);
    layout.setFont(font_);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QTextCharFormat expiry;
    expiry.setFont(expiryFont_);
    expiry.setForeground(expiryColor_);
    if (expiryStart_ < text_.size())
        layout.setFormats({QTextLayout::FormatRange{expiryStart_, int(text_.size()) - expiryStart_, expiry}});
    double y = 0;
    layout.beginLayout();
    // `createLine` returns an invalid line once the text is used up, which ends the loop. Each
    // line is placed at the summed height of those before it, so the final `y` is the full height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Width minus symbol and gap can fall below zero: a 10 wide widget leaves 10 - 17 = -7.
        // The floor of 1 keeps the line width positive.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int CodexResetCreditLine::heightForWidth(int width) const {
    QTextLayout layout;
    return int(std::ceil(layoutText(width - kSymbolSize - kSpacing, layout)));
}

QSize CodexResetCreditLine::sizeHint() const {
    QTextLayout layout;
    // A width this large keeps the text on one line, so `maximumWidth` gives its natural length.
    // Rounding up avoids a wrap caused by a lost fraction.
    layoutText(1e6, layout);
    const int width = int(std::ceil(layout.maximumWidth())) + kSymbolSize + kSpacing;
    return {width, heightForWidth(width)};
}

// Asks for at least 11 + 6 + 40 = 57 across. The height follows the current width, so a narrower
// widget demands more lines.
QSize CodexResetCreditLine::minimumSizeHint() const { return {kSymbolSize + kSpacing + 40, heightForWidth(width())}; }

void CodexResetCreditLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QTextLayout layout;
    // Laid out again for each paint, since the line breaks depend on the current width.
    layoutText(width() - kSymbolSize - kSpacing, layout);
    // The pen colours the count part; the expiry range brings its own foreground.
    painter.setPen(color_);
    layout.draw(&painter, QPointF(kSymbolSize + kSpacing, 0));
}

}  // namespace tallimo
