/*
 * Puts the usual header at the top of the shared surface and centres a warning symbol with the
 * missing-reading text in the space below. The base class supplies the background, margins and
 * content layout, and the small family only changes sizes and the number of text lines.
 */
#include "widget/views/NoReadingWidgetView.h"

#include <QHBoxLayout>

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

// Passes no watermark to the base class, so only the plain background is painted behind the
// message.
NoReadingWidgetView::NoReadingWidgetView(const ProviderWidgetContent& content,
                                         const WidgetRenderEnvironment& environment, Date now, QWidget* parent)
    : ProviderWidgetSurface(content, environment, std::nullopt, parent) {
    setObjectName(QStringLiteral("noReading"));
    const bool small = environment.family == WidgetFamily::systemSmall;
    const UsageWidgetPalette palette = WidgetStyle::palette(content, environment);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    // Without a missing-reading text this becomes an empty string, and the row shows the symbol
    // alone.
    const QString missing = WidgetStyle::text(content.item().missingReadingText().value_or(std::string()));

    auto* stack = contentLayout();
    stack->setSpacing(6);
    stack->addWidget(new ProviderWidgetHeader(content, environment, now, true, small));
    // This stretch and the equal one after the row centre the message vertically in the height
    // left by the header.
    stack->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(small ? 4 : 6);
    row->addStretch(1);
    row->addWidget(new WidgetSymbol("exclamationmark.circle", small ? 12 : 14, secondary), 0, Qt::AlignVCenter);
    auto* text = new WidgetText(missing, WidgetStyle::font(small ? 11 : 13, QFont::Medium), secondary);
    text->setObjectName(QStringLiteral("missingReading"));
    // The small family is narrower, so it allows a third line before the text runs out of room.
    text->setMaximumLines(small ? 3 : 2);
    text->setMinimumScaleFactor(0.85);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    stack->addLayout(row);
    stack->addStretch(1);
    setAccessibleDescription(missing);
}

}  // namespace tallimo
