#pragma once
// "Add Widget…": every kind in every size it offers, each shown as its preview, with a button that
// places it. Previews come from the provider's quick preview snapshot on a worker thread; the
// placeholder shows until it arrives.
#include <vector>

#include <QDialog>

#include "core/platform/WorkerJobs.h"
#include "widgethost/host/DialogQueue.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

class QGridLayout;
class QLabel;

namespace tallimo {

class WidgetGalleryDialog : public QDialog {
    Q_OBJECT
public:
    explicit WidgetGalleryDialog(const WidgetBundle& bundle, QWidget* parent = nullptr);
    ~WidgetGalleryDialog() override;

    /// The preview label of one kind and family (tests look at its picture).
    QLabel* preview(const std::string& kind, WidgetFamily family) const;

Q_SIGNALS:
    void addRequested(const QString& kind, int family);

private:
    struct Cell {
        const WidgetKindDescriptor* descriptor;
        WidgetFamily family;
        QLabel* preview;
    };
    void showPreview(const Cell& cell, const WidgetEntry& entry);

    std::vector<Cell> cells_;
    // The preview snapshots. Closing the dialog does not wait for one: it ends on its own thread
    // and its answer is dropped. Last, so they stop before the labels they fill go.
    DialogQueue queue_{*this};
    WorkerJobs previews_{queue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
