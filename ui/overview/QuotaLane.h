#pragma once
// One quota window of a card: its title and percentage (ordinary lanes), the bar with its pace
// marker, the reset time and the run-out or out-of-quota warning. Updated in place, so the bar can
// glide from its old value to the new one. Part of a card: its texts take the primary and secondary
// colours from the card (LookLabels::holdColoursIn).
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

#include "core/app/presentation/QuotaLaneModel.h"
#include "ui/components/Theme.h"
#include "ui/overview/OverviewLabels.h"

namespace tallimo {

struct ViewEnvironment;
class QuotaLine;

class QuotaLane final : public QWidget {
    Q_OBJECT
public:
    QuotaLane(const ViewEnvironment& environment, bool isProminent, QWidget* parent = nullptr);

    void setModel(const QuotaLaneModel& model);
    /// Takes the colours of the current look.
    void applyLook();
    const QuotaLaneModel& model() const { return model_; }

    /// The line's tint for a tone: primary text, warning or danger.
    static ThemeColor lineColor(QuotaTone tone);
    /// The warning text's colour for a tone.
    static ThemeColor warningColor(QuotaTone tone);

private:
    const ViewEnvironment& environment_;
    QuotaLaneModel model_;
    QLabel* title_ = nullptr;
    QLabel* percent_ = nullptr;
    QuotaLine* line_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* warning_ = nullptr;
    QHBoxLayout* footerRow_ = nullptr;
    LookLabels looks_;
    bool hasModel_ = false;
};

}  // namespace tallimo
