#pragma once
// "Reset at 3h 12m": when a quota window resets, as a countdown within a day and as a day and time
// after that. It follows the shared minute tick, so it moves on by one minute per minute.
#include <QLabel>
#include <QWidget>

#include "core/platform/Date.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ResetTimeLabel final : public QWidget {
    Q_OBJECT
public:
    ResetTimeLabel(const ViewEnvironment& env, Date resetAt, QWidget* parent = nullptr);

    /// The reset text as shown now ("3h 12m", "Today 09:05").
    QString resetText() const;

private:
    void refresh(Date now);

    const ViewEnvironment& env_;
    Date resetAt_;
    QLabel* time_ = nullptr;
};

}  // namespace tallimo
