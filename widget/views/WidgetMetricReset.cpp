/*
 * Builds a row of a clock symbol and a reset text. All of it happens in the constructor, where the
 * text is composed from the date, the locale, the time zone and the entry's date, so a changed
 * date needs a new widget.
 */
#include "widget/views/WidgetMetricReset.h"

#include <cmath>

#include "core/platform/Localization.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

WidgetMetricReset::WidgetMetricReset(const std::optional<Date>& date, double fontSize, QFont::Weight weight,
                                     QColor color, const WidgetRenderEnvironment& environment,
                                     WidgetMetricResetLabelStyle style, QWidget* parent)
    : QWidget(parent) {
    const QString text = WidgetStyle::text(
        resetText(date, textLocale("Reset at", environment.locale), environment.timeZone, environment.entryDate));
    QHBoxLayout* row = style.firstBaseline ? new WidgetBaselineRow(style.spacing) : new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(style.spacing);
    // The symbol is given a whole number as its size, so a font size of 9.5 becomes 10.
    row->addWidget(new WidgetSymbol("clock.arrow.circlepath", int(std::lround(fontSize)), color), 0, Qt::AlignVCenter);
    label_ = new WidgetText(text, WidgetStyle::font(fontSize, weight), color);
    label_->setMinimumScaleFactor(0.7);
    // In a baseline row the label gets no alignment, which leaves its vertical place to the row;
    // in a plain row it is centred like the symbol.
    row->addWidget(label_, 1, style.firstBaseline ? Qt::Alignment() : Qt::AlignVCenter);
    // The row was created without a parent; from here the widget owns it, the symbol and the
    // label.
    setLayout(row);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(WidgetStyle::title("Reset at"));
    setAccessibleDescription(text);
}

}  // namespace tallimo
