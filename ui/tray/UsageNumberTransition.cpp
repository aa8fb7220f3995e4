#include "ui/tray/UsageNumberTransition.h"

#include <QEasingCurve>

#include <cmath>

namespace tallimo {

UsageNumberTransition::UsageNumberTransition(QLabel* label, Format format)
    : QObject(label), label_(label), format_(std::move(format)) {
    roll_.setDuration(350);
    roll_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&roll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& shown) { label_->setText(format_(shown.toDouble())); });
    connect(&roll_, &QVariantAnimation::finished, this, [this] {
        if (value_) label_->setText(format_(*value_));
    });
}

void UsageNumberTransition::setValue(double value, bool reduceMotion) {
    const auto previous = value_;
    value_ = value;
    roll_.stop();
    if (reduceMotion || !previous || !std::isfinite(*previous) || !std::isfinite(value) || *previous == value ||
        !label_->isVisible()) {
        label_->setText(format_(value));
        return;
    }
    roll_.setStartValue(*previous);
    roll_.setEndValue(value);
    roll_.start();
}

}  // namespace tallimo
