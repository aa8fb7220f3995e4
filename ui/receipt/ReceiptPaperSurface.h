#pragma once
// What the printing overlay draws the paper through: it hands over the flat receipt picture and the
// current pose, and hears once when drawing has failed for good. The OpenGL surface is the real one;
// tests give the overlay their own.
#include <QImage>
#include <QWidget>

#include <functional>

#include "core/app/presentation/ReceiptPaperPose.h"

namespace tallimo {

class ReceiptPaperSurface {
public:
    virtual ~ReceiptPaperSurface() = default;
    /// The widget that shows the paper; it takes no pointer input.
    virtual QWidget* widget() = 0;
    /// A new picture (compared by identity, `QImage::cacheKey`) is uploaded; a changed pose is drawn.
    virtual void update(const QImage& paper, const ReceiptPaperPose& pose) = 0;
    /// Called once, after the current update or draw, when the surface cannot draw.
    std::function<void()> onFailure;
};

}  // namespace tallimo
