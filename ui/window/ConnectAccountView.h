#pragma once
// The sheet through which the user connects an account of one of the services, or signs in again
// to an existing connection (reconnect mode). It shows a header, the service chooser (connect mode
// only), a notice for Muse Code, the sign-in card or a progress line, a note on where credentials
// are kept, and a bar with "Request more", "Cancel" and one primary button.
//
// The sheet owns one sign-in coordinator for its life and drives it: the primary button submits
// the trimmed input (or opens the verification page again while a device code is shown), a failure
// shows "Unable to Connect" with the coordinator's message, and a success reports the saved id and
// closes. A reconnect hands the coordinator the connection's id: the sign-in renews that connection
// (same id, name and place) instead of adding one. Closing the sheet cancels whatever runs and
// empties every typed secret. While a sign-in runs the user closes it only through "Cancel"; the
// application's quit cancels the sign-in and closes it with the other windows.
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/app/signin/ProviderLogin.h"
#include "core/platform/WorkerJobs.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/ViewEnvironment.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QLayout;

namespace tallimo {

class ConnectProviderTile;
class LinkLabel;
class PrimaryButton;
class ProgressLine;
class SignInPanel;

class ConnectAccountView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kPadding = 28;
    static constexpr int kSpacing = 24;
    static constexpr int kGridColumns = 4;
    static constexpr int kGridSpacing = 8;
    /// Height kept free of the sheet on its screen, for the window frame the desktop adds.
    static constexpr int kScreenAllowance = 64;
    /// The form never shrinks below this, however small the screen.
    static constexpr int kMinimumFormHeight = 160;
    /// The address of the Muse Code notice and of "Request more".
    static constexpr const char* kSupportAddress = "support@pelmark.org";

    struct Options {
        /// None: connect mode. A record: reconnect mode for that connection.
        std::optional<AccountConnectionRecord> reconnecting;
        /// Called once with the saved connection's id, before the sheet closes.
        std::function<void(const Uuid&)> onConnected;
    };

    /// `environment` needs its model and catalog. `loginEnvironment` builds the sheet's own coordinator.
    ConnectAccountView(const ViewEnvironment& environment, ProviderLogin::Environment loginEnvironment, Options options,
                       QWidget* parent = nullptr);
    ~ConnectAccountView() override;

    bool isReconnecting() const { return reconnecting_.has_value(); }
    /// The service the sheet works on: the reconnected record's, else the model's chosen one.
    UsageProvider activeProvider() const;
    ProviderLogin& login() { return *login_; }
    SignInPanel* panel() const { return panel_; }
    ConnectProviderTile* tile(UsageProvider provider) const;
    QPushButton* primaryButton() const;
    QPushButton* cancelButton() const { return cancel_; }
    /// The alert showing a failed sign-in's message, while it is open.
    QMessageBox* alert() const { return alert_; }

    /// The primary button's title for the present state.
    QString primaryButtonTitle() const;
    /// Whether the primary button is enabled now.
    bool canSubmit() const;
    /// What the primary button (and Return) does.
    void primaryAction();

public Q_SLOTS:
    /// "Cancel" and Escape: stops the sign-in and closes.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void submit();
    void finishConnection(const Uuid& id);
    void presetRegions();
    void update();
    void showErrorIfAny();
    void applyAppearance();
    /// Bounds the scrolling form so the whole sheet fits the available height of its screen.
    void fitToScreen();

    const ViewEnvironment& environment_;
    std::optional<AccountConnectionRecord> reconnecting_;
    std::function<void(const Uuid&)> onConnected_;
    MainQueue& mainQueue_;
    UrlOpener& opener_;
    std::unique_ptr<ProviderLogin> login_;
    std::unique_ptr<CoreChangeBridge> loginChanges_;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLayout* footer_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* chooser_ = nullptr;
    std::map<UsageProvider, ConnectProviderTile*> tiles_;
    QLabel* museNotice_ = nullptr;
    QWidget* card_ = nullptr;
    SignInPanel* panel_ = nullptr;
    ProgressLine* progress_ = nullptr;
    QWidget* keyringNote_ = nullptr;
    QLabel* keyringIcon_ = nullptr;
    QLabel* keyringText_ = nullptr;
    LinkLabel* requestMore_ = nullptr;
    QPushButton* cancel_ = nullptr;
    PrimaryButton* primary_ = nullptr;
    QMessageBox* alert_ = nullptr;
    bool finished_ = false;

    // The stored regions of a reconnected connection are read off the GUI thread; closing the
    // sheet leaves a read under way to end on its own. Declared last.
    WorkerJobs jobs_;
};

}  // namespace tallimo
