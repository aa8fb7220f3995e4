#pragma once
// The card's collapsible list of labelled rows: a "Details" control with a turning chevron and,
// while open, one row per detail with a hairline between rows.
#include <QWidget>

#include <functional>
#include <vector>

#include "core/app/presentation/QuotaCardModel.h"
#include "ui/overview/OverviewLabels.h"

class QLabel;
class QVBoxLayout;

namespace tallimo {

struct ViewEnvironment;

class QuotaDetails final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowsDurationMs = 300;

    explicit QuotaDetails(const ViewEnvironment& environment, QWidget* parent = nullptr);

    void setLines(const std::vector<QuotaDetailLine>& lines);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    /// Takes the colours of the current look.
    void applyLook();
    /// Flips the list open or closed (the "Details" control's action).
    void toggle() { setExpanded(!expanded_); }
    /// Degrees the chevron is turned now: 0 closed, 90 open, in between while the rows move.
    double chevronTurn() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void paintControl(QWidget* control);

    const ViewEnvironment& environment_;
    std::vector<QuotaDetailLine> lines_;
    bool expanded_ = false;
    bool hovered_ = false;
    QWidget* control_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    LookLabels looks_;
};

}  // namespace tallimo
