#pragma once
// The verdict above the cards: who is out of quota or may run out first, or that all quotas have
// room and when the next reset comes. Hidden when no account has a quota window.
#include <QWidget>

#include <optional>

#include "core/app/presentation/QuotaSummary.h"

class QLabel;

namespace tallimo {

struct ViewEnvironment;

class QuotaSummaryView final : public QWidget {
    Q_OBJECT
public:
    explicit QuotaSummaryView(const ViewEnvironment& environment, QWidget* parent = nullptr);

    void setSummary(const std::optional<QuotaSummary>& summary);
    const std::optional<QuotaSummary>& summary() const { return summary_; }
    /// Takes the colours of the current look.
    void applyLook();

private:
    const ViewEnvironment& environment_;
    std::optional<QuotaSummary> summary_;
    QLabel* headline_ = nullptr;
    QLabel* detail_ = nullptr;
};

}  // namespace tallimo
