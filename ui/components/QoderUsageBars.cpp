/*
 * Turns one optional usage into a vertical stack of metric rows, one for each entry qoderUsageRows
 * returns. The constructor and setUsage both store their input and then call rebuild, which throws
 * the old row widgets away and makes new ones; tint and meter style stay as given at construction.
 */
#include "ui/components/QoderUsageBars.h"

#include "core/app/presentation/QoderUsageRows.h"

namespace tallimo {

QoderUsageBars::QoderUsageBars(const ViewEnvironment& environment, std::optional<QoderUsage> usage,
                               UsageDisplayPreference display, QColor tint, UsageMeterStyle meterStyle, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      usage_(std::move(usage)),
      display_(display),
      tint_(tint),
      meterStyle_(meterStyle),
      column_(new QVBoxLayout(this)) {
    setObjectName("qoderUsageBars");
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    rebuild();
}

void QoderUsageBars::setUsage(std::optional<QoderUsage> usage, UsageDisplayPreference display) {
    usage_ = std::move(usage);
    display_ = display;
    rebuild();
}

void QoderUsageBars::rebuild() {
    // Deleting a child widget also takes it out of its parent and of column_, so the layout needs
    // no separate clean-up. Pointers a caller got from rows() before setUsage dangle from here on
    // and must be fetched again.
    for (auto* row : rows_) delete row;
    rows_.clear();
    for (const auto& row : qoderUsageRows(usage_, display_, environment_.locale)) {
        auto* widget = new UsageMetricRow(environment_,
                                          UsageMetricRowValues{QString::fromStdString(row.title),
                                                               row.usedPercent,
                                                               {},
                                                               row.amount,
                                                               UsageProvider::qoder,
                                                               tint_,
                                                               meterStyle_,
                                                               display_},
                                          this);
        widget->setObjectName(QString::fromStdString(row.id));
        column_->addWidget(widget);
        rows_.push_back(widget);
    }
}

}  // namespace tallimo
