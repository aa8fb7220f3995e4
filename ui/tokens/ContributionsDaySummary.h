#pragma once
// The displayed-day summary under the contributions heatmap: the day's full date, its cost and
// tokens on the left, and chips of the (at most four) agents that spent the most that day on the
// right, or a note that nothing was recorded.
#include <QWidget>

#include <string>

#include "core/app/presentation/TokensDaySummaryModel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ContributionsDaySummary : public QWidget {
    Q_OBJECT
public:
    ContributionsDaySummary(const ViewEnvironment& env, const TokensProfile& profile, const std::string& dayKey,
                            QWidget* parent = nullptr);
    const TokensDaySummaryModel& model() const { return model_; }

private:
    QWidget* makeTotals(const ViewEnvironment& env);
    QWidget* makeAgentChip(const ViewEnvironment& env, const TokensDaySummaryModel::Agent& agent);

    TokensDaySummaryModel model_;
};

}  // namespace tallimo
