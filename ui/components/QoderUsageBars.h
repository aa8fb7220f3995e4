#pragma once
// The credit quotas of one Qoder connection as a column of metric rows (one per quota, in the order
// the service reported them), or a single "Credits" row when it reports none.
#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <vector>

#include "core/services/providers/qoder/QoderUsage.h"
#include "ui/components/UsageMetricRow.h"

namespace tallimo {

class QoderUsageBars : public QWidget {
    Q_OBJECT
public:
    QoderUsageBars(const ViewEnvironment& environment, std::optional<QoderUsage> usage, UsageDisplayPreference display,
                   QColor tint, UsageMeterStyle meterStyle, QWidget* parent = nullptr);
    void setUsage(std::optional<QoderUsage> usage, UsageDisplayPreference display);
    const std::vector<UsageMetricRow*>& rows() const { return rows_; }

private:
    void rebuild();
    ViewEnvironment environment_;
    std::optional<QoderUsage> usage_;
    UsageDisplayPreference display_;
    QColor tint_;
    UsageMeterStyle meterStyle_;
    QVBoxLayout* column_;
    std::vector<UsageMetricRow*> rows_;
};

}  // namespace tallimo
