#pragma once
// What a view paints, as its widgets paint it: every run of text with its colour and font, every
// filled shape and every picture, in the order they were painted, placed in the view's logical
// pixels and cut to what shows, through a paint engine that draws nothing. The view gallery judges
// text drawn by a widget's own painting (a caption a widget view draws, a painted link line, a link
// in rich text) the way it judges a label's and finds things drawn over each other; the widget host
// draws a placeholder's shapes from it without its texts.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tallimo {

struct PaintedItem {
    enum class Kind { text, fill, picture };
    Kind kind = Kind::fill;
    /// The widget whose painting drew it.
    const QWidget* widget = nullptr;
    /// Where it shows on the page (logical pixels): the letters' own ink for text.
    QRectF area;
    /// A text's line box (where its background is), on the page.
    QRectF line;
    QString text;
    QFont font;
    /// The text's colour, or the one colour of a picture drawn in one colour (a symbol); invalid for
    /// a picture of many colours.
    QColor color;
    /// A picture's most opaque pixel's opacity (0 … 1), times the painter's.
    double opacity = 1;
};

/// Everything `root` (shown, laid out) paints, in painting order. What a widget under an opacity
/// effect paints is recorded in its colours as faint as the effect draws them, where `seenThrough`
/// takes the effect's widget (every such widget without one); under another effect it is one picture.
std::vector<PaintedItem> recordPainting(QWidget& root,
                                        const std::function<bool(const QWidget&)>& seenThrough = nullptr);

}  // namespace tallimo
