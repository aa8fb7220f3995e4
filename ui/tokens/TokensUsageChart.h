#pragma once
// The usage chart's plot: stacked bars per day and agent, the 30-day average line over them, round
// value marks with grid lines on the leading side and the first, middle and last date below. The
// displayed day's slot is tinted. The chart takes no pointer input: no hover, selection or tooltip.
#include <QWidget>

#include <optional>

#include "core/app/presentation/TokensUsageChartModel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensUsageChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 180;

    TokensUsageChart(const ViewEnvironment& env, TokensUsageChartModel model, TokensUsageSeries::Metric metric,
                     std::optional<std::size_t> displayedDay, QWidget* parent = nullptr);
    const TokensUsageChartModel& model() const { return model_; }
    /// The tinted slot: the page's displayed day when the chart plots it.
    std::optional<std::size_t> displayedDay() const { return displayedDay_; }
    ChartRect plotArea() const;
    /// The value labels of the leading axis, in the order of the model's marks.
    std::vector<QString> valueLabels() const;
    /// The date labels under the plot, one per day mark that names a day.
    std::vector<QString> dateLabels() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    /// The day marks that name a day, with that day's index; marks that meet once.
    std::vector<std::pair<double, std::size_t>> labelledMarks() const;
    const ViewEnvironment& env_;
    TokensUsageChartModel model_;
    TokensUsageSeries::Metric metric_;
    std::optional<std::size_t> displayedDay_;
};

}  // namespace tallimo
