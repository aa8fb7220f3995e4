#include "ui/overview/ScrollReveal.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace tallimo {

ScrollReveal::ScrollReveal(QScrollArea* area) : QObject(area), area_(area), viewport_(area->viewport()) {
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
        if (isFollowing()) settle_.start();
    });
    settle_.setSingleShot(true);
    settle_.setInterval(kDurationMs);
    connect(&settle_, &QTimer::timeout, this, &ScrollReveal::finish);
    // The wheel, the bar and the scroll keys all move the bar by an action; the reveal's own
    // steps set its value and trigger none.
    QScrollBar* bar = area_->verticalScrollBar();
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] {
        if (isFollowing() || isHolding()) stop();
    });
    connect(bar, &QAbstractSlider::sliderPressed, this, [this] {
        if (isFollowing() || isHolding()) stop();
    });
    // The content's new size reaches the reveal before the bar's new range, which may cut its goal
    // short (a card closing above the one opening): the new range lets it reach the goal.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
        if (isFollowing()) step();
        if (isHolding()) keepInView();
    });
    // Once the widget is reached, any scroll but the reveal's own (the user's, Tab bringing another
    // part into view) lets go of it.
    connect(bar, &QAbstractSlider::valueChanged, this, [this] {
        if (isHolding() && !keeping_) release();
    });
}

int ScrollReveal::leastScroll(int current, int viewHeight, int top, int height) {
    if (height >= viewHeight || top < current) return top;
    if (top + height > current + viewHeight) return top + height - viewHeight;
    return current;
}

void ScrollReveal::reveal(QWidget* target, bool reducedMotion, Course course) {
    stop();
    if (!target) return;
    target_ = target;
    content_ = area_->widget();
    course_ = std::move(course);
    start_ = area_->verticalScrollBar()->value();
    watch(true);
    if (reducedMotion) {
        fraction_ = 1;
        step();
        if (isFollowing()) settle_.start();
        return;
    }
    fraction_ = 0;
    motion_.start();
}

void ScrollReveal::stop() {
    endFollowing();
    release();
}

void ScrollReveal::endFollowing() {
    motion_.stop();
    settle_.stop();
    watch(false);
    target_.clear();
    content_.clear();
    course_ = nullptr;
}

void ScrollReveal::finish() {
    QPointer<QWidget> target = target_;
    QPointer<QWidget> content = content_;
    endFollowing();
    if (!target || !content) return;
    // Only the layout's changes reach the reveal now: the target's, the content's and the view's.
    held_ = target;
    heldContent_ = content;
    for (QObject* watched :
         {static_cast<QObject*>(held_), static_cast<QObject*>(heldContent_), static_cast<QObject*>(area_->viewport())})
        watched->installEventFilter(this);
    heldFocus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The user turning to another part of the content lets go of the target.
        if (now && held_ && heldContent_ && heldContent_->isAncestorOf(now) && now != held_ &&
            !held_->isAncestorOf(now))
            release();
    });
}

void ScrollReveal::release() {
    // The target may be gone already (cards made anew for a new look): what watched it goes too.
    if (!heldFocus_) return;
    disconnect(heldFocus_);
    heldFocus_ = {};
    for (QObject* watched : {static_cast<QObject*>(held_), static_cast<QObject*>(heldContent_)})
        if (watched) watched->removeEventFilter(this);
    area_->viewport()->removeEventFilter(this);
    held_.clear();
    heldContent_.clear();
}

void ScrollReveal::keepInView() {
    if (!held_ || !heldContent_ || held_->isHidden()) {
        release();
        return;
    }
    QScrollBar* bar = area_->verticalScrollBar();
    const int top = held_->mapTo(heldContent_, QPoint(0, 0)).y();
    keeping_ = true;
    bar->setValue(leastScroll(bar->value(), area_->viewport()->height(), top, held_->height()));
    keeping_ = false;
}

void ScrollReveal::watch(bool on) {
    // Besides the target's and the content's changes of size, the reveal hears of focus moving
    // inside the content, which reaches no filter of theirs; it listens only for the half second.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ScrollReveal::eventFilter(QObject* watched, QEvent* event) {
    if (isHolding() && (watched == held_ || watched == heldContent_ || watched == viewport_)) {
        // The content moves as it scrolls; the target moves when the layout places it anew.
        if (event->type() == QEvent::Resize || (watched == held_ && event->type() == QEvent::Move)) keepInView();
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusOut) {
        // Qt tells the widget losing focus first: what happened to it says who moved the focus.
        if (auto* widget = qobject_cast<QWidget*>(watched)) losing_ = widget;
    } else if (event->type() == QEvent::FocusIn) {
        if (movesFocusAway(watched, static_cast<QFocusEvent*>(event)->reason())) stop();
        losing_.clear();
    } else if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
               (watched == target_ || watched == content_ || watched == viewport_)) {
        // The layout has placed the card or the content above it anew, or the view has another
        // height (a window coming up at its own size): the goal is worked out again.
        step();
    }
    return QObject::eventFilter(watched, event);
}

bool ScrollReveal::movesFocusAway(QObject* watched, Qt::FocusReason reason) const {
    // A window given focus as it opens is no choice of the user's.
    if (reason == Qt::ActiveWindowFocusReason) return false;
    // Nor is focus that Qt hands on, as if by Tab, from a widget that was just hidden (a button in a
    // section closing).
    if (losing_ && !losing_->isVisible()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !target_ || !content_ || !content_->isAncestorOf(widget)) return false;
    return widget != target_ && !target_->isAncestorOf(widget);
}

void ScrollReveal::step() {
    if (!target_ || !content_) return;
    QScrollBar* bar = area_->verticalScrollBar();
    // Where the target will be: aiming at where it is on its way would hold the scroll back while
    // it starts to grow and make it leap to catch up as it grows fast.
    const StillToMove toCome = course_ ? course_() : StillToMove{};
    const int top = target_->mapTo(content_, QPoint(0, 0)).y() + toCome.top;
    const int goal = leastScroll(start_, area_->viewport()->height(), top, target_->height() + toCome.height);
    // The bar holds any value the content's height allows; a goal beyond it is met once the
    // content has grown.
    bar->setValue(start_ + static_cast<int>(std::lround((goal - start_) * fraction_)));
    // Done once the motion is over, the layout has placed the target where it was aimed and the
    // bar is there. Without a course, the settle timer ends it.
    const bool placed = course_ && toCome.top == 0 && toCome.height == 0;
    if (fraction_ >= 1 && motion_.state() != QAbstractAnimation::Running && placed && bar->value() == goal) finish();
}

}  // namespace tallimo
