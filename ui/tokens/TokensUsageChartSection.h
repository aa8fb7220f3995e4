#pragma once
// The tokens page's usage chart section: a header with the range picker, then a card with the
// metric, smoothing and agent controls, the stacked daily chart (or a note when the window holds
// nothing) and its legend. Its choices live in a TokensUsageChartState the page keeps across
// rebuilds.
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app/presentation/TokensUsageChartModel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensUsageChart;

class TokensUsageChartSection : public QWidget {
    Q_OBJECT
public:
    /// Keeps `profile` (shared, never changed) to chart it anew for each choice.
    TokensUsageChartSection(const ViewEnvironment& env, std::shared_ptr<const TokensProfile> profile,
                            std::map<TokensAnalysisRange, TokensProfile::DateRange> windows,
                            std::vector<std::string> providers, TokensUsageChartState state,
                            const std::string& displayedDay, QWidget* parent = nullptr);

    const TokensUsageChartState& state() const { return state_; }
    const TokensUsageChartModel& model() const { return model_; }
    /// The chart, absent while the window holds nothing to draw.
    TokensUsageChart* chart() const { return chart_; }
    /// Applies new choices as the controls do.
    void setState(TokensUsageChartState state);

Q_SIGNALS:
    void stateChanged(const TokensUsageChartState& state);

private:
    void rebuildBody();
    QWidget* makeControls();
    QWidget* makeLegend();

    const ViewEnvironment& env_;
    std::shared_ptr<const TokensProfile> profile_;
    std::map<TokensAnalysisRange, TokensProfile::DateRange> windows_;
    std::vector<std::string> providers_;
    TokensUsageChartState state_;
    std::string displayedDay_;
    TokensUsageChartModel model_;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* body_ = nullptr;
    TokensUsageChart* chart_ = nullptr;
};

}  // namespace tallimo
