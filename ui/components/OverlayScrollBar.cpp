/*
 * Keeps a second scroll bar in step with a scroll area's own hidden one. Scrolling reaches the
 * area's bar, whose value change makes this one opaque and starts the idle timer; when that runs
 * out, the bar fades, or hides at once with reduced motion. Hovering stops the timer until the
 * pointer leaves.
 */
#include "ui/components/OverlayScrollBar.h"

#include <QAbstractScrollArea>
#include <QEvent>

namespace tallimo {

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea* area, std::function<bool()> reducedMotion)
    : QScrollBar(Qt::Vertical, area),
      area_(area),
      reducedMotion_(std::move(reducedMotion)),
      effect_(new QGraphicsOpacityEffect(this)),
      fade_(effect_, "opacity") {
    setObjectName(QStringLiteral("overlayScrollBar"));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* own = area->verticalScrollBar();
    setRange(own->minimum(), own->maximum());
    setPageStep(own->pageStep());
    setSingleStep(own->singleStep());
    setValue(own->value());
    connect(own, &QScrollBar::rangeChanged, this, [this, own](int min, int max) {
        setRange(min, max);
        setPageStep(own->pageStep());
        if (max <= min) hide();
    });
    connect(own, &QScrollBar::valueChanged, this, [this](int value) {
        setValue(value);
        flash();
    });
    // The two bars set each other's value. setValue emits nothing for a value already held, so the
    // echo dies out.
    connect(this, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    fade_.setDuration(kFadeMs);
    fade_.setEndValue(0.0);
    connect(&fade_, &QAbstractAnimation::finished, this, [this] {
        if (effect_->opacity() <= 0) hide();
    });
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleMs);
    connect(&idle_, &QTimer::timeout, this, [this] { fadeOut(); });
    area->installEventFilter(this);
    hide();
    place();
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) place();
    return false;
}

void OverlayScrollBar::place() {
    // An area 200 wide and 100 high gives x 193, y 2 and a bar of 6 by 96, one pixel off the edge.
    setGeometry(area_->width() - kWidth - 1, 2, kWidth, std::max(area_->height() - 4, 0));
}

void OverlayScrollBar::flash() {
    if (maximum() <= minimum()) return;
    // The fade stops first, or its next step would overwrite the full opacity.
    fade_.stop();
    effect_->setOpacity(1);
    place();
    show();
    raise();
    if (!hovered_) idle_.start();
}

void OverlayScrollBar::fadeOut() {
    // A drag can go on with the pointer off the bar, so a held slider also renews the wait.
    if (hovered_ || isSliderDown()) {
        idle_.start();
        return;
    }
    if (reducedMotion_ && reducedMotion_()) {
        effect_->setOpacity(0);
        hide();
        return;
    }
    fade_.setStartValue(effect_->opacity());
    fade_.start();
}

void OverlayScrollBar::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    hovered_ = true;
    idle_.stop();
    flash();
}

void OverlayScrollBar::leaveEvent(QEvent* event) {
    QScrollBar::leaveEvent(event);
    hovered_ = false;
    idle_.start();
}

}  // namespace tallimo
