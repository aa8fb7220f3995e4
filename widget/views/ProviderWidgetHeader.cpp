/*
 * Draws the service mark, and lays out the header row that places it before the connection's name
 * and the updated text. Colours come from the palette resolved for the given data and environment,
 * and `compact` selects the smaller set of sizes. The age text is computed once in the
 * constructor, so it stays as it was until a new header is built.
 */
#include "widget/views/ProviderWidgetHeader.h"

#include <QPainter>

#include "widget/content/WidgetDateTexts.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

WidgetServiceMark::WidgetServiceMark(UsageProvider provider, int size, QColor color, QColor knockout, bool dark,
                                     QWidget* parent)
    : QWidget(parent), provider_(provider), color_(std::move(color)), knockout_(std::move(knockout)), dark_(dark) {
    setFixedSize(size, size);
    // Mouse events pass through to the widget beneath, so the mark does not take clicks from a
    // block that carries a link.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WidgetServiceMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Whether the mark keeps its own colours is decided here from the provider, not by whoever
    // creates it.
    WidgetStyle::paintServiceMark(painter, rect(), provider_, color_, knockout_, dark_,
                                  usesOriginalIconColors(provider_));
}

ProviderWidgetHeader::ProviderWidgetHeader(const ProviderWidgetContent& data,
                                           const WidgetRenderEnvironment& environment, Date now, bool showsRefreshIcon,
                                           bool compact, QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    const ProviderUsageItem& item = data.item();
    const bool dark = environment.colorScheme == WidgetRenderColorScheme::dark;

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 5 : 7);
    // The palette's background serves as the knockout colour, so it has to match what the surface
    // paints behind the mark.
    row->addWidget(new WidgetServiceMark(item.provider, compact ? 15 : 18, foreground,
                                         WidgetStyle::color(palette.background), dark));
    auto* name =
        new WidgetText(WidgetStyle::text(item.name),
                       WidgetStyle::font(compact ? 11 : 12, compact ? QFont::Medium : QFont::DemiBold), foreground);
    // Only the compact name may shrink, to 0.8 of its size; a factor of 1.0 holds the regular one
    // at full size.
    name->setMinimumScaleFactor(compact ? 0.8 : 1.0);
    row->addWidget(name, 1);
    row->addSpacing(4);

    const QString updated = WidgetStyle::text(updatedText(item.snapshot.updatedAt, environment.locale, now));
    auto* group = new QHBoxLayout;
    group->setSpacing(3);
    // One size drives both the refresh symbol and the text, which keeps them matched: 8 in compact
    // form, 9 otherwise.
    const double updatedSize = compact ? 8 : 9;
    if (showsRefreshIcon) group->addWidget(new WidgetSymbol("arrow.clockwise", int(updatedSize), secondary));
    auto* updatedLabel = new WidgetText(
        updated, WidgetStyle::monospacedDigits(WidgetStyle::font(updatedSize, compact ? QFont::Normal : QFont::Medium)),
        secondary);
    updatedLabel->setMinimumScaleFactor(0.7);
    // The Minimum policy stops the layout from squeezing this label below its size hint, so a long
    // name loses width first.
    updatedLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    group->addWidget(updatedLabel);
    row->addLayout(group);
    setLayout(row);
    // The fixed height leaves any spare vertical space to the content below the header.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(WidgetStyle::text(item.name));
    setAccessibleDescription(updated);
}

}  // namespace tallimo
