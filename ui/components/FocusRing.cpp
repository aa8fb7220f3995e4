/*
 * Decides when the focus ring is due and draws it. A control that paints itself calls paint();
 * attach() is for the others and puts an event filter on the control that lets it paint and then
 * calls the same paint(). Both ways pass through shows() for the decision and stroke() for the
 * drawing.
 */
#include "ui/components/FocusRing.h"

#include <QEvent>
#include <QPen>

#include <algorithm>

#include "ui/components/Controls.h"

namespace tallimo::FocusRing {
namespace {

// Paints the control first (its own or its style's painting), then the ring over its edge.
class RingAfterPainting final : public QObject {
public:
    RingAfterPainting(QWidget* control, double radius) : QObject(control), radius_(radius) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_) return false;
        auto* control = static_cast<QWidget*>(watched);
        if (!shows(*control)) return false;
        inside_ = true;
        // QWidget::event() is protected and QObject's is public, so the call goes through the base
        // class and still reaches the control's own override.
        static_cast<QObject*>(control)->event(event);
        inside_ = false;
        QPainter painter(control);
        paint(painter, *control, QRectF(control->rect()), radius_, ThemeControlStyle::appearanceOf(control->palette()));
        // The control has already painted, so the event stops here; a second delivery would paint
        // over the ring.
        return true;
    }

private:
    double radius_;
    bool inside_ = false;
};

}  // namespace

QColor color(ThemeAppearance appearance) { return Theme::color(ThemeColor::primaryText, appearance); }

bool shows(const QWidget& control) {
    return control.hasFocus() && control.isEnabled() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void stroke(QPainter& painter, const QRectF& shape, const QColor& color, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, kWidth));
    painter.setBrush(Qt::NoBrush);
    const double half = kWidth / 2;
    // A pen is centred on its path, so the path moves in by half the width: a 100 by 30 shape gets
    // a 98 by 28 line.
    const QRectF line = shape.adjusted(half, half, -half, -half);
    const double corner = std::clamp(radius - half, 0.0, std::min(line.width(), line.height()) / 2);
    painter.drawRoundedRect(line, corner, corner);
    painter.restore();
}

void paint(QPainter& painter, const QWidget& control, const QRectF& shape, double radius, ThemeAppearance appearance) {
    if (shows(control)) stroke(painter, shape, color(appearance), radius);
}

void attach(QWidget* control, double radius) { control->installEventFilter(new RingAfterPainting(control, radius)); }

}  // namespace tallimo::FocusRing
