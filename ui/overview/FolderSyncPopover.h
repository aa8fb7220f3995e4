#pragma once
// The face of the connection sync: the state label, the details block and the popover that holds
// them with the sync switch, the chosen sync folder and "Sync Now". They keep no state of their own:
// each redraws from the controller whenever it announces a change and calls it when the user acts.
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/components/ViewEnvironment.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tallimo {

class CloudConnectionSyncController;
class CoreChangeBridge;
class ElidedLabel;
class ThemeDivider;
class PrimaryButton;
class ThemeSwitch;

/// The spinner (while busy, outside demo mode) and the status title, or "Paused" in demo mode.
class FolderSyncStateLabel final : public QWidget {
    Q_OBJECT
public:
    FolderSyncStateLabel(const ViewEnvironment& environment, CloudConnectionSyncController& sync, bool isDemoMode,
                         QWidget* parent = nullptr);
    void reload();
    QString text() const;

private:
    ViewEnvironment environment_;
    CloudConnectionSyncController& sync_;
    bool isDemoMode_;
    QProgressBar* spinner_;
    QLabel* title_;
};

/// Last sync, pending connections, connections without credentials here, and the message.
class FolderSyncMetadata final : public QWidget {
    Q_OBJECT
public:
    FolderSyncMetadata(const ViewEnvironment& environment, CloudConnectionSyncController& sync,
                       QWidget* parent = nullptr);
    void reload();

private:
    ViewEnvironment environment_;
    CloudConnectionSyncController& sync_;
    QVBoxLayout* column_;
};

class FolderSyncPopover final : public QFrame {
    Q_OBJECT
public:
    /// Asks the user for a folder; returns an empty text when they cancel. QFileDialog when absent.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& current)>;

    FolderSyncPopover(const ViewEnvironment& environment, CloudConnectionSyncController& sync, bool isDemoMode,
                      FolderPicker pickFolder = {}, QWidget* parent = nullptr);
    ~FolderSyncPopover() override;
    void reload();

    /// The switch's actions (also what a click on it does).
    void setSyncOn(bool on);
    void chooseFolder();
    void syncNow();

protected:
    bool event(QEvent* event) override;

private:
    void fitHeight();

    ViewEnvironment environment_;
    CloudConnectionSyncController& sync_;
    bool isDemoMode_;
    FolderPicker pickFolder_;
    std::unique_ptr<CoreChangeBridge> changes_;
    ThemeSwitch* toggle_;
    ElidedLabel* folder_;
    QPushButton* chooseButton_;
    QWidget* details_;
    FolderSyncStateLabel* stateLabel_;
    FolderSyncMetadata* metadata_;
    PrimaryButton* syncNowButton_;
    QLabel* footnote_;
};

}  // namespace tallimo
