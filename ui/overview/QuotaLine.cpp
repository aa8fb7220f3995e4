/*
 * Draws a quota bar as up to four capsules and moves its fill and pace marker smoothly between
 * values. Each value is held twice: the target, which setValues records and compares the next call
 * with, and the shown value, which the animations advance and paintEvent reads. setValues decides
 * for the fill and the marker separately whether to glide, jump or leave a running glide alone.
 */
#include "ui/overview/QuotaLine.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "core/app/presentation/QuotaLaneGeometry.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

namespace {

QRectF toQt(const QuotaLaneRect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    // Half the shorter side makes the ends round: a 200 by 6 bar gets radius 3, and a fill only 2
    // wide gets 1.
    const double radius = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

}  // namespace

QuotaLine::QuotaLine(const ViewEnvironment& environment, double lineHeight, QWidget* parent)
    : QWidget(parent), environment_(environment), lineHeight_(lineHeight) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(QuotaLaneGeometry::totalHeight(lineHeight)));
    // The lane's texts carry the meaning; the bar itself says nothing to assistive technology.
    setAccessibleName(QString());
    progressAnimation_.setDuration(600);
    progressAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    paceAnimation_.setDuration(500);
    paceAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&progressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Only the shown value moves here; progress() already returns the target while the bar is
        // still gliding.
        shownProgress_ = value.toDouble();
        update();
    });
    connect(&paceAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownPace_ = value.toDouble();
        update();
    });
}

void QuotaLine::setValues(double progress, std::optional<double> pace, const QColor& tint) {
    // A glide is for a change someone sees: not off screen, and not the pace marker's minute step
    // of a fraction of a pixel, which would otherwise run at frame rate for every lane each minute.
    const auto seenMove = [this](double from, double to) { return std::abs(to - from) * width() >= 1; };
    const bool animate = hasValues_ && !environment_.reducedMotion() && RollingNumberLabel::isOnScreen(this);
    // The minute tick sets the same values again; only a change is worth a repaint.
    const bool changed = !hasValues_ || progress != targetProgress_ || pace != targetPace_ || tint != tint_;
    // The tint is not animated: the next paint uses it, even in mid-glide.
    tint_ = tint;
    if (animate && seenMove(targetProgress_, progress)) {
        progressAnimation_.stop();
        // Starting from what is shown keeps an interrupted glide continuous: stopped at 0.4 on its
        // way from 0.2 to 0.6, it goes on from 0.4.
        progressAnimation_.setStartValue(shownProgress_);
        progressAnimation_.setEndValue(progress);
        progressAnimation_.start();
    } else if (!animate || progress != targetProgress_) {
        // Reached for a move under a pixel (0.500 to 0.504 at width 200 is 0.8), or when nothing
        // may animate, which also ends a running glide. An unchanged target that may animate skips
        // this, so its glide runs on.
        progressAnimation_.stop();
        shownProgress_ = progress;
    }
    if (animate && pace && targetPace_ && seenMove(*targetPace_, *pace)) {
        paceAnimation_.stop();
        paceAnimation_.setStartValue(shownPace_);
        paceAnimation_.setEndValue(*pace);
        paceAnimation_.start();
    } else if (!animate || !targetPace_ || pace != targetPace_) {
        // A marker that appears or disappears has no place to glide from or to, so it is set at
        // once.
        paceAnimation_.stop();
        shownPace_ = pace.value_or(0);
    }
    targetProgress_ = progress;
    targetPace_ = pace;
    hasValues_ = true;
    if (changed) update();
}

QSize QuotaLine::sizeHint() const { return QSize(200, height()); }
QSize QuotaLine::minimumSizeHint() const { return QSize(20, height()); }

void QuotaLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The target decides whether there is a marker, the shown value only where: the 0 stored for
    // no pace is never drawn as a marker.
    const auto geometry = QuotaLaneGeometry::make(width(), lineHeight_, shownProgress_,
                                                  targetPace_ ? std::optional(shownPace_) : std::nullopt);
    QColor track = environment_.color(ThemeColor::primaryText);
    track.setAlphaF(track.alphaF() * 0.08);
    fillCapsule(painter, toQt(geometry.track), track);
    if (geometry.fill) fillCapsule(painter, toQt(*geometry.fill), tint_);
    if (geometry.markerOuter) {
        // Painted over the fill, the outer capsule sets the marker off from it. The inner one is
        // read without its own check, so the geometry must supply both or neither.
        fillCapsule(painter, toQt(*geometry.markerOuter), environment_.color(ThemeColor::cardBackground));
        fillCapsule(painter, toQt(*geometry.markerInner), environment_.color(ThemeColor::secondaryText));
    }
}

}  // namespace tallimo
