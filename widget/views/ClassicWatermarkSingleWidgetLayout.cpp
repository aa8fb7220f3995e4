/*
 * Lays out one usage window as a fixed column of child widgets and paints a faint service mark
 * behind them. The constructor builds all children once from values_, and there is no setter, so
 * new figures need a new widget. paintEvent reads the mark and palette from values_ at each
 * repaint; Qt paints a parent before its children, which keeps the mark beneath the texts.
 */
#include "widget/views/ClassicWatermarkSingleWidgetLayout.h"

#include <QPainter>
#include <QVBoxLayout>

#include "widget/views/SharedSmallWidgetProgressBar.h"
#include "widget/views/WidgetDivider.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// Puts a symbol and title on the left and the given value on the right. The row comes back without
// a parent: it and its widgets get an owner once the caller's layout is installed on a widget.
QHBoxLayout* labelledRow(const char* symbol, const QString& title, const QFont& font, const QColor& color,
                         QWidget* value) {
    auto* row = new WidgetBaselineRow(4);
    row->addWidget(new WidgetSymbol(symbol, font.pixelSize(), color), 0, Qt::AlignVCenter);
    auto* label = new WidgetText(title, font, color);
    // Fixed keeps the title at its full width, so a tight row squeezes the value instead.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(label);
    // The stretch pushes the value to the right edge, and the spacing keeps a gap when the stretch
    // shrinks to nothing.
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(value);
    return row;
}

}  // namespace

ClassicWatermarkSingleWidgetLayout::ClassicWatermarkSingleWidgetLayout(ClassicWatermarkSingleWidgetValues values,
                                                                       QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    // Refers to the member, since the constructor's parameter has already been moved from.
    const auto& p = values_.palette;
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* updated = new QHBoxLayout;
    updated->setSpacing(3);
    updated->addWidget(new WidgetSymbol("arrow.triangle.2.circlepath", 9, p.secondary));
    auto* updatedText = new WidgetText(values_.updatedText,
                                       WidgetStyle::monospacedDigits(WidgetStyle::font(9, QFont::Bold)), p.secondary);
    // In a narrow widget the text may shrink from 9 to 6.3.
    updatedText->setMinimumScaleFactor(0.7);
    updated->addWidget(updatedText, 1);
    stack->addLayout(updated);

    stack->addSpacing(2);
    auto* headline = new WidgetBaselineRow(6);
    headline->addWidget(new WidgetText(WidgetStyle::title("Weekly"), WidgetStyle::font(13, QFont::Bold), p.foreground));
    headline->addStretch(1);
    headline->addSpacing(4);
    auto* value =
        new WidgetText(values_.value, WidgetStyle::monospacedDigits(WidgetStyle::font(23, QFont::Black)), p.accent);
    // With Minimum the size hint is the least width, so the big figure is not squeezed when the
    // row gets tight.
    value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    headline->addWidget(value);
    stack->addLayout(headline);

    stack->addSpacing(9);
    // The bar's values are given by position, so their order here has to match the fields of its
    // value type.
    auto* bar = new SharedSmallWidgetProgressBar({values_.progress, values_.tint, false, p.track, {}, {}});
    bar->setFixedHeight(7);
    stack->addWidget(bar);

    stack->addSpacing(7);
    const QFont caption = WidgetStyle::font(9, QFont::Medium);
    const QFont figure = WidgetStyle::monospacedDigits(WidgetStyle::font(11, QFont::Bold));
    auto* figures = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(1);
    left->addWidget(new WidgetText(WidgetStyle::title("Used"), caption, p.secondary));
    // Without a separate used text, the headline figure is repeated here.
    left->addWidget(new WidgetText(values_.usedValue.value_or(values_.value), figure, p.foreground));
    auto* right = new QVBoxLayout;
    right->setSpacing(1);
    auto* remainingTitle = new WidgetText(WidgetStyle::title("Remaining"), caption, p.secondary);
    remainingTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* remaining = new WidgetText(values_.remainingValue, figure, p.foreground);
    remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(remainingTitle);
    right->addWidget(remaining);
    figures->addLayout(left);
    figures->addStretch(1);
    figures->addLayout(right);
    stack->addLayout(figures);

    stack->addSpacing(8);
    stack->addWidget(new WidgetDivider(WidgetStyle::withOpacity(p.secondary, 0.35)));
    stack->addSpacing(8);

    const QFont resetFont = WidgetStyle::font(10.5, QFont::DemiBold);
    auto* reset = new WidgetText(values_.resetText, resetFont, p.secondary);
    // Allows shrinking from 10.5 to 7.56; the title beside it has a fixed width, so this text has
    // to give way.
    reset->setMinimumScaleFactor(0.72);
    reset->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* resets = new QVBoxLayout;
    resets->setSpacing(5);
    resets->addLayout(
        labelledRow("clock.arrow.circlepath", WidgetStyle::title("Reset at"), resetFont, p.foreground, reset));
    // The flag alone decides on this row, so a count of zero with the flag set shows "0x".
    if (values_.showsResetCount) {
        auto* count = new WidgetText(QString::number(values_.resetCount) + QStringLiteral("x"),
                                     WidgetStyle::monospacedDigits(resetFont), p.foreground);
        count->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        resets->addLayout(labelledRow("arrow.counterclockwise.circle.fill", WidgetStyle::title("Resets"), resetFont,
                                      p.foreground, count));
    }
    stack->addLayout(resets);
    // Takes up spare height, which keeps the rows together at the top.
    stack->addStretch(1);
    setLayout(stack);
}

QRectF ClassicWatermarkSingleWidgetLayout::watermarkRect(const QSizeF& size) {
    // In a 170 by 170 layout the box starts at x 88.88 and y 95.34 and ends at 192.88 and 199.34.
    // The part beyond the widget is clipped when painted.
    return QRectF(size.width() - 104 + 22.88, size.height() - 104 + 29.344333, 104, 104);
}

void ClassicWatermarkSingleWidgetLayout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity applies to what is drawn afterwards, so it must be set before the mark is painted. A
    // mark in its original colours is drawn fainter than one in the secondary colour.
    painter.setOpacity(values_.markOriginalColors ? 0.12 : 0.18);
    // QColor lightness runs from 0 to 255, so below 128 counts as a dark background.
    WidgetStyle::paintServiceWatermark(painter, watermarkRect(size()), values_.mark, values_.palette.secondary,
                                       values_.palette.background.lightness() < 128, values_.markOriginalColors);
}

}  // namespace tallimo
