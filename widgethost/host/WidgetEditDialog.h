#pragma once
// "Edit Widget…": one control per parameter of the widget's kind. A list parameter shows every
// entity the query offers, the chosen ones (or, with none chosen, the ones the widget shows by
// default) ticked and first in their order; dragging reorders; an empty list says how to fill it.
// An enumeration is a segmented control. The result is stored exactly as chosen (defaults left as
// shown stay no choice). Drawn in the app's control family, light or dark as the environment is.
#include <map>
#include <vector>

#include <QDialog>

#include "core/platform/WorkerJobs.h"
#include "ui/components/ViewEnvironment.h"
#include "widgethost/host/DialogQueue.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

class QLabel;
class QListWidget;

namespace tallimo {

class SegmentedControl;

class WidgetEditDialog : public QDialog {
    Q_OBJECT
public:
    WidgetEditDialog(const WidgetKindDescriptor& descriptor, WidgetConfigurationValues values,
                     const ViewEnvironment& environment = defaultDialogEnvironment(), QWidget* parent = nullptr);
    ~WidgetEditDialog() override;

    /// The values as the controls show them now.
    WidgetConfigurationValues values() const;
    QListWidget* entityList(const std::string& key) const;
    /// What shows instead of an entity list while it is empty.
    QLabel* emptyNotice(const std::string& key) const;
    SegmentedControl* choice(const std::string& key) const;

private:
    struct EntityList {
        std::string key;
        QListWidget* list;
        QLabel* empty;
    };
    /// What a query offers, and what a widget configured with none of it shows.
    struct Offer {
        std::vector<WidgetEntity> offered;
        std::vector<WidgetEntity> shown;
    };
    void fillEntities(const EntityList& entry, const std::vector<WidgetEntity>& chosen,
                      const std::vector<WidgetEntity>& offered);
    static void showEmptyNotice(const EntityList& entry, bool stillLooking);

    const WidgetKindDescriptor& descriptor_;
    WidgetConfigurationValues initial_;
    ViewEnvironment environment_;
    std::vector<EntityList> lists_;
    /// Per list whose configuration named nothing: the ids ticked because the widget shows them.
    std::map<std::string, std::vector<std::string>> shownByDefault_;
    std::vector<std::pair<std::string, SegmentedControl*>> choices_;
    // The entity queries. Closing the dialog does not wait for one: it ends on its own thread and
    // its answer is dropped. Last, so they stop before the lists they fill go.
    DialogQueue queue_{*this};
    WorkerJobs queries_{queue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
