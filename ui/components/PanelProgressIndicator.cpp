/*
 * Paints a faint ring with a 100-degree arc on it and moves the arc by timer, which runs only
 * between show and hide. The environment is held by reference and must outlive the widget.
 */
#include "ui/components/PanelProgressIndicator.h"

#include <QPainter>

namespace tallimo {

PanelProgressIndicator::PanelProgressIndicator(const ViewEnvironment& env, int side, QWidget* parent)
    : QWidget(parent), env_(env) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make a full turn in just under a second.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void PanelProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A side of 16 gives a pen of 2; below 12 the minimum of 1.5 holds.
    const double pen = std::max(1.5, width() / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = env_.color(ThemeColor::secondaryText);
    track.setAlphaF(track.alphaF() * 0.25);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(env_.color(ThemeColor::secondaryText), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree counter-clockwise, so the negative start turns the arc
    // clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void PanelProgressIndicator::showEvent(QShowEvent* event) {
    if (!env_.reducedMotion()) timer_.start();
    QWidget::showEvent(event);
}

void PanelProgressIndicator::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace tallimo
