/*
 * Fades a widget in while lifting its drawing into place, by way of a graphics effect that exists
 * only until the entrance ends. The first Show event starts a group that waits for the piece's
 * turn and then runs from 0 to 1; each value goes through apply(), which updates the effect or, at
 * 1, removes it.
 */
#include "ui/components/EntranceCascade.h"

#include <QEvent>
#include <QPainter>
#include <QPauseAnimation>

#include <algorithm>

namespace tallimo {

namespace {

// Draws its widget faded and moved down; the area below is part of it, so nothing is cut off.
class RiseEffect final : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void set(double opacity, double offset) {
        opacity_ = opacity;
        offset_ = offset;
        updateBoundingRect();
        update();
    }
    QRectF boundingRectFor(const QRectF& rect) const override {
        // Must cover the largest offset set() is given, or the lowered drawing would be clipped.
        return rect.adjusted(0, 0, 0, EntranceCascade::kRise + 1);
    }

protected:
    void draw(QPainter* painter) override {
        if (opacity_ <= 0) return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->save();
        painter->setOpacity(opacity_);
        painter->drawPixmap(QPointF(offset) + QPointF(0, offset_), pixmap);
        painter->restore();
    }

private:
    double opacity_ = 0;
    double offset_ = EntranceCascade::kRise;
};

}  // namespace

EntranceCascade* EntranceCascade::attach(QWidget* piece, int order, std::function<bool()> reducedMotion) {
    // A second call keeps the first helper, with its order and its reducedMotion.
    if (auto* existing = of(piece)) return existing;
    return new EntranceCascade(piece, order, std::move(reducedMotion));
}

EntranceCascade* EntranceCascade::of(QWidget* piece) {
    // Direct children only, so a helper attached to a nested piece is not mistaken for this one's.
    return piece->findChild<EntranceCascade*>(QString(), Qt::FindDirectChildrenOnly);
}

EntranceCascade::EntranceCascade(QWidget* piece, int order, std::function<bool()> reducedMotion)
    : QObject(piece), piece_(piece), order_(std::max(order, 0)), reducedMotion_(std::move(reducedMotion)) {
    // The pause goes in first because the group plays in order: order 2 waits 160 ms, then rises
    // for 600.
    group_.addAnimation(new QPauseAnimation(order_ * kStepMs, &group_));
    rise_ = new QVariantAnimation(&group_);
    rise_->setStartValue(0.0);
    rise_->setEndValue(1.0);
    rise_->setDuration(kDurationMs);
    rise_->setEasingCurve(QEasingCurve::OutCubic);
    group_.addAnimation(rise_);
    connect(rise_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (group_.state() != QAbstractAnimation::Stopped) apply(value.toDouble());
    });
    connect(&group_, &QAbstractAnimation::finished, this, [this] { apply(1); });
    piece->installEventFilter(this);
    // A piece already on screen has no first Show event to wait for.
    if (piece->isVisible()) start();
}

bool EntranceCascade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == piece_ && event->type() == QEvent::Show && !started_) start();
    return false;
}

void EntranceCascade::start() {
    started_ = true;
    if (reducedMotion_ && reducedMotion_()) {
        apply(1);
        return;
    }
    // Hides the piece before the wait begins; otherwise it would stand in place and then vanish
    // when its rise starts.
    apply(0);
    group_.start();
}

// Works only between start and finish. With order 2, seek(460) is 300 ms into the rise: the eased
// value is 0.875, so the piece is drawn 1.75 below its place.
void EntranceCascade::seek(int ms) {
    if (!started_ || group_.state() == QAbstractAnimation::Stopped) return;
    group_.pause();
    group_.setCurrentTime(std::clamp(ms, 0, group_.duration()));
    apply(group_.currentTime() <= order_ * kStepMs ? 0 : rise_->currentValue().toDouble());
}

void EntranceCascade::apply(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    if (progress_ >= 1) {
        // The widget owns its effect and deletes it here, which also clears effect_.
        if (effect_) piece_->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect_) {
        effect_ = new RiseEffect(piece_);
        piece_->setGraphicsEffect(effect_);
    }
    static_cast<RiseEffect*>(effect_.data())->set(progress_, kRise * (1 - progress_));
}

}  // namespace tallimo
