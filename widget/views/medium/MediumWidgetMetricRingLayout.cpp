/*
 * Creates a ring, a title and a reset line per metric and places them by hand, with no QLayout.
 * The constructor fixes the contents and colours, and resizeEvent recomputes every size and
 * position from the current width and height. Both walk items_, whose order is that of the
 * metrics.
 */
#include "widget/views/medium/MediumWidgetMetricRingLayout.h"

#include <QResizeEvent>

#include <algorithm>

#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricRing.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

MediumWidgetMetricRingLayout::MediumWidgetMetricRingLayout(const ProviderWidgetContent& data,
                                                           const WidgetRenderEnvironment& environment, QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    for (const auto& metric : data.metrics) {
        // One item per window, read as one element: its ring, title and reset line.
        Item item;
        // The item view is a child of this widget and the three parts are children of the view, so
        // Qt's parent chain deletes them; items_ and rings_ hold plain pointers.
        item.view = new QWidget(this);
        item.view->setAccessibleName(WidgetStyle::title(metric.title));
        item.ring = new WidgetMetricRing(metric, data, environment, 1, item.view);
        item.title = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(11, QFont::DemiBold),
                                    WidgetStyle::color(palette.foreground), item.view);
        item.title->setMinimumScaleFactor(0.75);
        item.title->setAlignment(Qt::AlignCenter);
        item.reset = new WidgetMetricReset(metric.resetAt, 9, QFont::Medium, WidgetStyle::color(palette.secondary),
                                           environment, {}, item.view);
        items_.push_back(item);
        rings_.push_back(item.ring);
    }
}

// With no layout installed, QWidget would report no minimum of its own, so this height is the
// floor for a parent layout.
QSize MediumWidgetMetricRingLayout::minimumSizeHint() const { return {0, 34}; }

void MediumWidgetMetricRingLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The side follows the space given (a geometry reader): the rings give way before the labels.
    const int n = int(items_.size());
    const int side = WidgetMetricRing::side(width(), height(), n);
    // Gaps of 12 come off before dividing: three items in a width of 324 get (324 - 24) / 3 = 100
    // each and start at 0, 112 and 224. The max calls keep an empty list from dividing by zero.
    const double itemWidth = (width() - 12.0 * std::max(n - 1, 0)) / std::max(n, 1);
    // The items are top-aligned among themselves and centred as a row in the height given.
    int rowHeight = 0;
    // The tallest item sets the row: a side of 60, a title of 14 and a reset line of 12 give 60 +
    // 6 + 14 + 2 + 12 = 94.
    for (const Item& item : items_)
        rowHeight =
            std::max(rowHeight, side + 6 + item.title->sizeHint().height() + 2 + item.reset->sizeHint().height());
    // Clamped so that a row taller than the widget starts at its top edge and not above it.
    const int top = std::max(0, (height() - rowHeight) / 2);
    for (int i = 0; i < n; ++i) {
        const Item& item = items_[std::size_t(i)];
        const int x = int(i * (itemWidth + 12));
        const int w = int(itemWidth);
        item.ring->setFixedSize(side, side);
        item.ring->move((w - side) / 2, 0);
        int y = side + 6;
        const int titleHeight = item.title->sizeHint().height();
        item.title->setGeometry(0, y, w, titleHeight);
        y += titleHeight + 2;
        const QSize reset = item.reset->sizeHint();
        // The reset line keeps its own width and is centred; one wider than the item is held to
        // the item's width.
        const int resetWidth = std::min(w, reset.width());
        item.reset->setGeometry((w - resetWidth) / 2, y, resetWidth, reset.height());
        item.view->setGeometry(x, top, w, y + reset.height());
    }
}

}  // namespace tallimo
