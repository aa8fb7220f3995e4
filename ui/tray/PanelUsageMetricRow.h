#pragma once
// One quota metric of a connection as one line of the panel: its title, "Left" or "Used" with the
// percentage, a segmented meter, the reset line under it (and the reset credits when asked), and
// the eye toggle that puts the metric into the tray icon when the row has a select action.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "ui/components/ViewEnvironment.h"

class QLabel;

namespace tallimo {
class MenuBarMetricButton;
}

namespace tallimo {

class PanelUsageMetricRow final : public QWidget {
    Q_OBJECT
public:
    struct Data {
        std::string title;
        std::optional<double> percent;
        /// The reset line under the meter (none: no reset label).
        std::optional<Date> resetAt;
        UsageProvider provider = UsageProvider::codex;
        UsageDisplayPreference display = UsageDisplayPreference::remaining;
        bool isSelected = false;
        bool canToggle = true;
        /// None: the row has no toggle.
        std::function<void()> onSelect;
        /// The snapshot whose reset credits the row lists under its meter.
        std::optional<ConnectionUsageSnapshot> resetCreditSnapshot;
    };

    PanelUsageMetricRow(const ViewEnvironment& env, Data data, QWidget* parent = nullptr);

    const Data& data() const { return data_; }
    /// The shown percentage ("70%", "—").
    QString valueText() const;
    bool isHovered() const { return isHovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Data data_;
    QLabel* value_ = nullptr;
    MenuBarMetricButton* toggle_ = nullptr;
    bool isHovered_ = false;
};

}  // namespace tallimo
