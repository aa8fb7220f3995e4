#pragma once
// The panel cards' figures: the caller gives the raw number, the label shows it formatted and rolls
// its changed digits to the new value (the one rolling figure of every view). With reduced motion,
// for the first value, or while the label is hidden, the new text simply replaces the old.
#include <QObject>

#include <functional>
#include <optional>

#include "ui/components/RollingNumberLabel.h"

namespace tallimo {

class UsageNumberTransition final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 350;
    using Format = std::function<QString(double)>;
    UsageNumberTransition(RollingNumberLabel* label, Format format);
    void setValue(double value, bool reduceMotion);
    std::optional<double> value() const { return value_; }

private:
    RollingNumberLabel* label_;
    Format format_;
    std::optional<double> value_;
};

}  // namespace tallimo
