#include "ui/overview/ScrollReveal.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace tallimo {

ScrollReveal::ScrollReveal(QScrollArea* area) : QObject(area), area_(area) {
    motion_.setDuration(kDurationMs);
    motion_.setStartValue(0.0);
    motion_.setEndValue(1.0);
    // The stand-in for a critically damped spring: fast at first, settling without overshoot.
    motion_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (motion_.state() != QAbstractAnimation::Running) return;
        fraction_ = value.toDouble();
        step();
    });
    connect(&motion_, &QAbstractAnimation::finished, this, [this] {
        fraction_ = 1;
        step();
        stop();
    });
    settle_.setSingleShot(true);
    settle_.setInterval(kDurationMs);
    connect(&settle_, &QTimer::timeout, this, &ScrollReveal::stop);
}

int ScrollReveal::leastScroll(int current, int viewHeight, int top, int height) {
    if (height >= viewHeight || top < current) return top;
    if (top + height > current + viewHeight) return top + height - viewHeight;
    return current;
}

void ScrollReveal::reveal(QWidget* target, bool reducedMotion) {
    stop();
    if (!target) return;
    target_ = target;
    content_ = area_->widget();
    start_ = area_->verticalScrollBar()->value();
    watch(true);
    if (reducedMotion) {
        fraction_ = 1;
        step();
        settle_.start();
        return;
    }
    fraction_ = 0;
    motion_.start();
}

void ScrollReveal::stop() {
    motion_.stop();
    settle_.stop();
    watch(false);
    target_.clear();
    content_.clear();
}

void ScrollReveal::watch(bool on) {
    for (QWidget* widget : {target_.data(), content_.data()}) {
        if (!widget) continue;
        if (on)
            widget->installEventFilter(this);
        else
            widget->removeEventFilter(this);
    }
}

bool ScrollReveal::eventFilter(QObject* watched, QEvent* event) {
    // The card grows or the content above it moves: the goal moves with them.
    if ((watched == target_ || watched == content_) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        step();
    return QObject::eventFilter(watched, event);
}

void ScrollReveal::step() {
    if (!target_ || !content_) return;
    QScrollBar* bar = area_->verticalScrollBar();
    const int top = target_->mapTo(content_, QPoint(0, 0)).y();
    const int goal = leastScroll(start_, area_->viewport()->height(), top, target_->height());
    // The bar holds any value the content's height allows; a goal beyond it is met once the
    // content has grown.
    bar->setValue(start_ + static_cast<int>(std::lround((goal - start_) * fraction_)));
}

}  // namespace tallimo
