#pragma once
// The panel's cost trend card: "Last 7 days" with the seven days' cost as a small smoothed chart
// (expanded) or the week's total (collapsed). The most expensive day, or the day under the pointer,
// is marked and labelled with its cost.
#include <QLabel>
#include <QWidget>

#include <optional>

#include "core/app/presentation/MenuBarCostTrendModel.h"
#include "core/app/presentation/TrendChartGeometry.h"
#include "ui/tray/MenuBarCardDisclosureButton.h"
#include "ui/tray/MenuBarCardPalette.h"

namespace tallimo {

/// The chart: plot area, grid, area, line, marks, annotation and date labels; hover picks a day.
class MenuBarCostTrendChart final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 110;
    static constexpr double kLargeMarkArea = 30;
    static constexpr double kSmallMarkArea = 8;

    explicit MenuBarCostTrendChart(const ViewEnvironment& env, QWidget* parent = nullptr);
    void setModel(MenuBarCostTrendModel model);
    const MenuBarCostTrendModel& model() const { return model_; }
    /// The hovered day, if any.
    std::optional<std::size_t> hovered() const { return hovered_; }
    /// What the pointer at `position` does (also used by tests); nothing clears the hover.
    void hoverAt(std::optional<QPointF> position);
    ChartRect plotArea() const;
    /// The mark area of day `index`: large for the peak and the hovered day.
    double markArea(std::size_t index) const;
    /// The help text of the hovered day ("Dec 12, 2025 · $3.20"), empty without one.
    QString helpText() const;
    QSize sizeHint() const override { return {300, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    const ViewEnvironment& env_;
    MenuBarCostTrendModel model_;
    std::optional<std::size_t> hovered_;
};

class MenuBarCostTrend final : public QWidget {
    Q_OBJECT
public:
    MenuBarCostTrend(const ViewEnvironment& env, MenuBarCardExpansion expansion, QWidget* parent = nullptr);
    /// Takes the seven days ending today from `profile`.
    void setProfile(const TokensProfile& profile);
    /// Shows or hides the chart after the flag changed.
    void syncExpansion(bool animated);
    MenuBarCostTrendChart* chart() const { return chart_; }

Q_SIGNALS:
    /// Each step of the chart opening or closing, once the card has been laid out for it.
    void heightChanging();

private:
    const ViewEnvironment& env_;
    MenuBarCardExpansion expansion_;
    QLabel* caption_ = nullptr;
    QLabel* weekTotal_ = nullptr;
    MenuBarCardDisclosureButton* disclosure_ = nullptr;
    QWidget* chartHolder_ = nullptr;
    MenuBarCostTrendChart* chart_ = nullptr;
};

}  // namespace tallimo
