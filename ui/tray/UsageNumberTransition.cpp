/*
 * Keeps the last raw value for callers and hands its formatted text to the label, choosing between
 * rolling and plain replacement.
 */
#include "ui/tray/UsageNumberTransition.h"

namespace tallimo {

UsageNumberTransition::UsageNumberTransition(RollingNumberLabel* label, Format format)
    : QObject(label), label_(label), format_(std::move(format)) {
    label_->setDuration(kDurationMs);
}

void UsageNumberTransition::setValue(double value, bool reduceMotion) {
    value_ = value;
    label_->setRollingText(format_(value), reduceMotion || !label_->isVisible());
}

}  // namespace tallimo
