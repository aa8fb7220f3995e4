#pragma once
// The outermost view of a connection's widget: the palette's background over the whole widget,
// optionally a large faint service mark running off the bottom-trailing corner, and the content
// inside the widget's content margin.
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

#include <QColor>
#include <QPointF>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class ProviderWidgetSurface : public QWidget {
public:
    struct Watermark {
        UsageProvider provider;
        double opacity = 0.1;
        /// Overrides the service rule (Kimi in its own colours, the rest in the foreground).
        std::optional<bool> originalColors;
        /// The mark's square side and how far it runs past the trailing and bottom edges.
        double side = 120;
        QPointF overhang{20, 16};
        /// Template marks in this colour instead of the palette's foreground.
        std::optional<QColor> color;
    };

    /// Cursor's mark behind its larger widgets: `side` square, a fifth of it past the trailing
    /// edge and 0.14 of it below, in the standard palette's secondary colour.
    static Watermark cursorWatermark(double side, const WidgetRenderEnvironment& environment);

    ProviderWidgetSurface(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                          std::optional<Watermark> watermark, QWidget* parent = nullptr);

    /// Where the content goes: top-leading, inside the content margin.
    QVBoxLayout* contentLayout() const { return content_; }
    /// The watermark's box in a surface of `size`: by default 120 points square, 20 past the
    /// trailing edge and 16 below the bottom.
    static QRectF watermarkRect(const QSizeF& size, double side = 120, QPointF overhang = {20, 16});

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UsageWidgetPalette palette_;
    std::optional<Watermark> watermark_;
    bool dark_;
    QVBoxLayout* content_;
};

/// Makes a click on `block` open the item's deep link (nothing when it has none).
void linkWidgetAccount(QWidget* block, const ProviderUsageItem& item);

}  // namespace tallimo
