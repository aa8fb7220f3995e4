#pragma once
// "Add Widget…": every kind in every size it offers, each shown as its preview, with a button that
// places it. Previews come from the provider's quick preview snapshot on a worker thread; the
// placeholder shows until it arrives.
#include <thread>
#include <vector>

#include <QDialog>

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
    std::vector<std::jthread> workers_;
};

}  // namespace tallimo
