/*
 * Lays out a symbol, a title and a count in one baseline row, all in the same colour.
 */
#include "widget/views/WidgetResetCredits.h"

#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

WidgetResetCredits::WidgetResetCredits(std::int64_t count, QColor color, QWidget* parent) : QWidget(parent) {
    const QFont font = WidgetStyle::font(11, QFont::Medium);
    auto* row = new WidgetBaselineRow(6);
    // The row moves only texts onto the baseline, so the symbol is centred instead.
    row->addWidget(new WidgetSymbol("arrow.counterclockwise.circle.fill", 11, color), 0, Qt::AlignVCenter);
    row->addWidget(new WidgetText(WidgetStyle::title("Resets"), font, color));
    // The stretch takes the spare width and pushes the count to the far end; the fixed spacing
    // keeps a gap when none is spare.
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(new WidgetText(countText(count), WidgetStyle::monospacedDigits(font), color));
    setLayout(row);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString WidgetResetCredits::countText(std::int64_t count) { return QString::number(count) + QStringLiteral("x"); }

}  // namespace tallimo
