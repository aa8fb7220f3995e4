#include "ui/components/ExpandCollapse.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>

#include <algorithm>
#include <cmath>

namespace tallimo {

ExpandCollapse* ExpandCollapse::of(QWidget* section) {
    if (auto* found = section->findChild<ExpandCollapse*>(QString(), Qt::FindDirectChildrenOnly)) return found;
    return new ExpandCollapse(section);
}

ExpandCollapse::ExpandCollapse(QWidget* section) : QObject(section), section_(section) {
    expanded_ = !section->isHidden();
    progress_ = expanded_ ? 1 : 0;
    animation_.setDuration(kDurationMs);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    // Setting the start and end values also reports a value: only a running change is applied.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (animation_.state() == QAbstractAnimation::Running) apply(value.toDouble());
    });
    connect(&animation_, &QAbstractAnimation::finished, this, [this] { apply(expanded_ ? 1 : 0); });
}

void ExpandCollapse::setExpanded(bool expanded, bool reducedMotion) {
    const double target = expanded ? 1 : 0;
    // Asked again for where it is going or already is (a refresh while it moves): starting over
    // would begin the eased course again from where it is, so it carries on as it was.
    const bool underWay = animation_.state() != QAbstractAnimation::Stopped;
    if (expanded == expanded_ && (underWay || progress_ == target)) return;
    expanded_ = expanded;
    animation_.stop();
    if (reducedMotion) {
        apply(target);
        return;
    }
    // From where it is now, in the share of the time the rest of the way takes.
    const double distance = std::abs(target - progress_);
    animation_.setDuration(std::max(1, static_cast<int>(std::lround(durationMs_ * distance))));
    animation_.setStartValue(progress_);
    animation_.setEndValue(target);
    apply(progress_);
    animation_.start();
}

void ExpandCollapse::seek(double fraction) {
    if (animation_.state() == QAbstractAnimation::Stopped) return;
    animation_.pause();
    // The time at which the eased course (1 − (1 − t)³) has come `fraction` of its way.
    const double time = 1 - std::cbrt(1 - std::clamp(fraction, 0.0, 1.0));
    animation_.setCurrentTime(static_cast<int>(std::lround(animation_.duration() * time)));
    apply(animation_.currentValue().toDouble());
}

int ExpandCollapse::fullHeight(int width) const {
    auto* layout = section_->layout();
    if (layout && layout->hasHeightForWidth() && width > 0) return layout->totalHeightForWidth(width);
    return layout ? layout->totalSizeHint().height() : section_->sizeHint().height();
}

int ExpandCollapse::heightToCome(int width) const {
    if (!grows_) return 0;
    // A layout gives the section its own height, capped by its maximum while it moves.
    const int full = fullHeight(width);
    const int now = section_->isHidden() ? 0 : std::min(full, section_->maximumHeight());
    return (expanded_ ? full : 0) - now;
}

void ExpandCollapse::layOutFull() {
    // The section's own layout would squeeze its parts into the shorter section; instead they keep
    // their full height from the top and the section's edge cuts them off, as if drawn back.
    if (auto* layout = section_->layout()) layout->setGeometry(QRect(0, 0, section_->width(), fullHeight()));
}

bool ExpandCollapse::eventFilter(QObject* watched, QEvent* event) {
    if (watched == section_ && event->type() == QEvent::Resize && effect_) layOutFull();
    return false;
}

void ExpandCollapse::apply(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    const bool settled = (expanded_ && progress_ >= 1) || (!expanded_ && progress_ <= 0);
    auto* layout = section_->layout();
    if (settled) {
        section_->setMaximumHeight(QWIDGETSIZE_MAX);
        if (effect_) section_->setGraphicsEffect(nullptr);
        if (layout && !layout->isEnabled()) {
            layout->setEnabled(true);
            layout->activate();
        }
        section_->setVisible(expanded_);
        Q_EMIT progressChanged(progress_);
        return;
    }
    if (!effect_) {
        effect_ = new QGraphicsOpacityEffect(section_);
        section_->setGraphicsEffect(effect_);
        if (grows_) section_->installEventFilter(this);
    }
    effect_->setOpacity(progress_);
    section_->setVisible(true);
    if (grows_) {
        if (layout) layout->setEnabled(false);
        section_->setMaximumHeight(static_cast<int>(std::lround(fullHeight() * progress_)));
        layOutFull();
    }
    Q_EMIT progressChanged(progress_);
}

}  // namespace tallimo
