#pragma once
// A figure label whose number rolls to a new value (a short ease of the shown number) instead of
// jumping; with reduced motion, or for the first value, the new text simply replaces the old.
#include <QLabel>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace tallimo {

class UsageNumberTransition final : public QObject {
    Q_OBJECT
public:
    using Format = std::function<QString(double)>;
    UsageNumberTransition(QLabel* label, Format format);
    void setValue(double value, bool reduceMotion);
    std::optional<double> value() const { return value_; }

private:
    QLabel* label_;
    Format format_;
    std::optional<double> value_;
    QVariantAnimation roll_;
};

}  // namespace tallimo
