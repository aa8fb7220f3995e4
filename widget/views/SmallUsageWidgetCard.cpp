/*
 * Builds the fixed parts of a small widget as nested layouts and leaves an empty one for the
 * caller. The constructor puts a header row above content_; the caller adds its widgets through
 * contentLayout() afterwards. The texts and colours are set once, so a new updated text needs a
 * new card.
 */
#include "widget/views/SmallUsageWidgetCard.h"

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetSymbol.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

QFont SmallUsageWidgetCard::labelFont() { return WidgetStyle::font(9, QFont::DemiBold); }
QFont SmallUsageWidgetCard::updatedFont() { return WidgetStyle::font(9, QFont::Medium); }
QFont SmallUsageWidgetCard::captionFont() { return WidgetStyle::font(11, QFont::DemiBold); }

SmallUsageWidgetCard::SmallUsageWidgetCard(UsageProvider provider, const QString& updatedText,
                                           const UsageWidgetPalette& palette, bool dark, QWidget* parent)
    : QWidget(parent), content_(new QVBoxLayout) {
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new WidgetServiceMark(provider, 16, WidgetStyle::color(palette.accent),
                                            WidgetStyle::color(palette.background), dark));
    header->addStretch(1);
    // The stretch can shrink to nothing; these 4 points still keep the mark and the updated line
    // apart in a narrow card.
    header->addSpacing(4);
    auto* updated = new QWidget;
    auto* group = new QHBoxLayout(updated);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(3);
    group->addWidget(new WidgetSymbol("arrow.clockwise", 9, secondary));
    auto* text = new WidgetText(updatedText, WidgetStyle::monospacedDigits(updatedFont()), secondary);
    text->setMinimumScaleFactor(0.75);
    group->addWidget(text, 1);
    // The arrow is only a symbol, so the group carries the word for assistive tools.
    updated->setAccessibleName(WidgetStyle::title("Updated"));
    updated->setAccessibleDescription(updatedText);
    // Maximum lets the group shrink but not grow past its size hint, so the stretch keeps it at
    // the trailing edge.
    updated->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    header->addWidget(updated);
    stack->addLayout(header);
    stack->addSpacing(10);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    content_->setAlignment(Qt::AlignCenter);
    // content_ was created without a parent; adding it here gives it to the card's layout, and the
    // stretch of 1 gives it the height left under the header.
    stack->addLayout(content_, 1);
}

}  // namespace tallimo
