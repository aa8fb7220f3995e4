#pragma once
// "Edit Widget…": one control per parameter of the widget's kind. A list parameter shows every
// entity the query offers, the chosen ones ticked and first in their chosen order; dragging
// reorders. An enumeration is a choice box. The result is stored exactly as chosen.
#include <vector>

#include <QDialog>

#include "core/platform/WorkerJobs.h"
#include "widgethost/host/DialogQueue.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

class QComboBox;
class QListWidget;

namespace tallimo {

class WidgetEditDialog : public QDialog {
    Q_OBJECT
public:
    WidgetEditDialog(const WidgetKindDescriptor& descriptor, WidgetConfigurationValues values,
                     QWidget* parent = nullptr);
    ~WidgetEditDialog() override;

    /// The values as the controls show them now.
    WidgetConfigurationValues values() const;
    QListWidget* entityList(const std::string& key) const;
    QComboBox* choice(const std::string& key) const;

private:
    void fillEntities(QListWidget* list, const std::vector<WidgetEntity>& chosen,
                      const std::vector<WidgetEntity>& offered);

    const WidgetKindDescriptor& descriptor_;
    WidgetConfigurationValues initial_;
    std::vector<std::pair<std::string, QListWidget*>> lists_;
    std::vector<std::pair<std::string, QComboBox*>> choices_;
    // The entity queries. Closing the dialog does not wait for one: it ends on its own thread and
    // its answer is dropped. Last, so they stop before the lists they fill go.
    DialogQueue queue_{*this};
    WorkerJobs queries_{queue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
