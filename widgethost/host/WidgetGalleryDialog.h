#pragma once
// "Add Widget…": every kind the extension offers, each with its sizes to choose from, the chosen
// size's preview at the size it takes on the desktop, and a button that places it. Previews come from
// the provider's quick preview snapshot on a worker thread; the placeholder shows until it arrives.
// Drawn in the app's control family, light or dark as the environment is.
#include <vector>

#include <QDialog>

#include "core/platform/WorkerJobs.h"
#include "ui/components/ViewEnvironment.h"
#include "widgethost/host/DialogQueue.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

class QLabel;
class QStackedWidget;

namespace tallimo {

class SegmentedControl;

/// What the host's dialogs draw with when they are given no environment: the light theme.
const ViewEnvironment& defaultDialogEnvironment();

class WidgetGalleryDialog : public QDialog {
    Q_OBJECT
public:
    explicit WidgetGalleryDialog(const WidgetBundle& bundle,
                                 const ViewEnvironment& environment = defaultDialogEnvironment(),
                                 QWidget* parent = nullptr);
    ~WidgetGalleryDialog() override;

    /// The preview label of one kind and family (tests look at its picture).
    QLabel* preview(const std::string& kind, WidgetFamily family) const;
    /// Shows the preview of `family` for `kind`, as choosing it above the preview does.
    void chooseFamily(const std::string& kind, WidgetFamily family);
    /// The text shown when the extension offers nothing.
    QLabel* emptyNotice() const { return emptyNotice_; }
    /// Previews asked for whose answer has not come (until it does, a placeholder's shapes show).
    int previewsPending() const { return previewsPending_; }

Q_SIGNALS:
    void addRequested(const QString& kind, int family);

private:
    struct Cell {
        const WidgetKindDescriptor* descriptor;
        WidgetFamily family;
        QLabel* preview;
        WidgetEntryPointer shown;  // drawn again when the look changes
        bool placeholder = false;  // shown redacted
    };
    struct Kind {
        const WidgetKindDescriptor* descriptor;
        QStackedWidget* stage;
        SegmentedControl* sizes;
        WidgetFamily chosen;
    };
    void showPreview(std::size_t cell, WidgetEntryPointer entry, bool placeholder);
    void drawPreview(const Cell& cell);
    // The stage as tall as the chosen size's preview, so a small one leaves no empty block under it.
    void fitStage(const Kind& kind) const;

    ViewEnvironment environment_;
    int widest_ = 0;  // the widest preview offered: every stage is this wide
    std::vector<Cell> cells_;
    std::vector<Kind> kinds_;
    QLabel* emptyNotice_ = nullptr;
    // The preview snapshots. Closing the dialog does not wait for one: it ends on its own thread
    // and its answer is dropped. Last, so they stop before the labels they fill go.
    DialogQueue queue_{*this};
    int previewsPending_ = 0;
    WorkerJobs previews_{queue_, WorkerJobs::Ending::detach};
};

}  // namespace tallimo
