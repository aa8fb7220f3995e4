#pragma once
// The Claude medium widget's own background: the palette's background with a faint Claude mark
// running off the bottom-trailing corner. It hosts the widget's content inside the content margin.
#include <QVBoxLayout>
#include <QWidget>

#include "quorvel/content/UsageWidgetPalette.h"

namespace tallimo {

class ClaudeMediumWidgetBackground : public QWidget {
public:
    ClaudeMediumWidgetBackground(const UsageWidgetPalette& palette, const WidgetRenderEnvironment& environment,
                                 QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return content_; }
    /// The watermark's box in a background of `size`: 96 points square, 12 past the trailing edge
    /// and 18 below the bottom (the overhang is cut off).
    static QRectF watermarkRect(const QSizeF& size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UsageWidgetPalette palette_;
    bool dark_;
    QVBoxLayout* content_;
};

}  // namespace tallimo
