#pragma once
// The root of the main window: a sidebar of four fixed destinations ("Quota Monitor", "Usage",
// "Use on iPhone", "Settings") beside the page of the chosen one. Besides routing, it owns what
// acts on one account from the window: the connect and reconnect sheets, the rename dialog and the
// disconnect confirmation. It follows the model's requests from the tray and the commands (each a
// fresh identity, so repeating one switches again), refreshes when it comes on screen, and starts
// the foreground sync whenever the window becomes active outside demo mode.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/app/signin/ProviderLogin.h"
#include "core/platform/Uuid.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/window/settings/SettingsView.h"

class QDialog;
class QListWidget;
class QMessageBox;
class QStackedWidget;
class QVBoxLayout;

namespace tallimo {

class AccountsToolbar;
class ConnectAccountView;
class OverviewView;

class AccountsView final : public QWidget {
    Q_OBJECT
public:
    enum class Destination { overview, profile, iPhone, settings };

    struct Options {
        /// What each connect sheet's own sign-in coordinator works with.
        std::function<ProviderLogin::Environment()> loginEnvironment;
        /// The strip shown over the overview and the profile in demo mode.
        std::function<QWidget*(const ViewEnvironment&)> makeDemoBanner;
        /// What the settings page works with (updater, reminders, login item, browser).
        SettingsView::Options settings;
        /// What the overview shows while there is no connection (the first-run onboarding).
        std::function<QWidget*()> makeEmptyOverview;
        /// The "Usage" (tokens profile) page; a placeholder of that name when absent.
        std::function<QWidget*(const ViewEnvironment&)> makeProfilePage;
        /// The "Use on iPhone" page; a placeholder of that name when absent.
        std::function<QWidget*(const ViewEnvironment&)> makePhonePage;
        /// The overview's cards below this height follow its first paint (a window shown at start);
        /// 0 makes all at once.
        int firstScreenHeight = 0;
    };

    /// Wide enough for the usage page's sections beside the sidebar (at 740 it scrolled sideways).
    static constexpr int kMinimumWidth = 840;
    static constexpr int kMinimumHeight = 480;
    static constexpr int kSidebarMinimumWidth = 220;
    static constexpr int kSidebarWidth = 240;
    static constexpr int kSidebarMaximumWidth = 300;

    /// `environment` needs its model, catalog and their change bridges.
    AccountsView(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    ~AccountsView() override;

    /// The sidebar selection; none shows the overview.
    std::optional<Destination> selection() const { return selection_; }
    void setSelection(std::optional<Destination> destination);
    /// The page the detail area shows now.
    QWidget* currentPage() const;
    OverviewView* overview() const { return overview_; }
    AccountsToolbar* toolbar() const { return toolbar_; }
    /// The settings page, built now if it was not shown yet.
    SettingsView* settingsPage();
    QListWidget* sidebar() const { return sidebar_; }
    /// The demo strip, while it is shown.
    QWidget* demoBanner() const;

    const std::optional<Uuid>& expandedID() const { return expandedID_; }
    void setExpandedID(std::optional<Uuid> id);

    // The account actions the overview's cards call.
    void rename(const AccountConnectionRecord& record);
    void reconnect(const AccountConnectionRecord& record);
    void disconnect(const AccountConnectionRecord& record);

    /// The open connect or reconnect sheet, if any.
    ConnectAccountView* connectSheet() const;
    QDialog* renameDialog() const;
    QMessageBox* disconnectConfirmation() const;

    /// The localised title of a destination.
    static QString title(Destination destination);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void route();
    /// The page of `destination`, built on first use.
    QWidget* page(Destination destination);
    void followModel(int property);
    void followCatalog();
    void applyRequests();
    void updateConnectSheet();
    void openSheet(std::optional<AccountConnectionRecord> reconnecting);
    void connected(const Uuid& id);
    void runSync();
    void rebuildProfilePage();
    void applyAppearance();

    const ViewEnvironment& environment_;
    Options options_;
    std::optional<Destination> selection_ = Destination::overview;
    std::optional<Uuid> expandedID_;
    std::optional<AccountConnectionRecord> reconnecting_;
    std::vector<Uuid> connectionIDs_;
    bool syncKey_ = false;

    QListWidget* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailColumn_ = nullptr;
    QWidget* bannerSlot_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* toolbarRow_ = nullptr;
    AccountsToolbar* toolbar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    OverviewView* overview_ = nullptr;
    QWidget* profile_ = nullptr;
    QWidget* iPhone_ = nullptr;
    SettingsView* settings_ = nullptr;
    QPointer<ConnectAccountView> sheet_;
    QPointer<QDialog> renameDialog_;
    QPointer<QMessageBox> disconnectBox_;
};

}  // namespace tallimo
