#pragma once
// The settings page of the main window: one scrolling column of cards. General (theme, opening at
// login, used or remaining, refresh interval), updates (version, automatic checks, a check now),
// widgets and phone (the widget guide, the phone page), notifications (quota reset reminders), about
// (contact and web pages) and demo mode. Every row
// writes its preference or runs its action at once and follows changes made elsewhere (the tray,
// another window, the desktop) as they happen.
//
// Rows that only open macOS system settings (Dock icon, login items approval, notification
// settings) are not shown here; their preference keys stay as they are.
#include <QDialog>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>

#include "core/platform/LaunchAtLogin.h"
#include "core/platform/MainQueue.h"
#include "core/platform/UrlOpener.h"
#include "core/platform/WorkerJobs.h"
#include "ui/components/Controls.h"
#include "ui/components/ViewEnvironment.h"

class QComboBox;
class QDialog;
class QLabel;

namespace tallimo {

class Updater;
class SettingsLinkRow;
class WeeklyResetNotifier;

class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 620;
    static constexpr const char* kContactAddress = "support@pelmark.org";
    static constexpr const char* kWebsite = "https://tallimo.pelmark.org";

    struct Options {
        /// Null: the update rows say that updates are off.
        Updater* updater = nullptr;
        /// Null: the notification switch stays off and disabled.
        WeeklyResetNotifier* notifier = nullptr;
        /// The login item to manage; absent: this application's autostart file.
        std::function<std::unique_ptr<LoginItem>()> loginItem;
        /// The widget host's login item; absent: its autostart file.
        std::function<std::unique_ptr<LoginItem>()> widgetsLoginItem;
        /// Opens web pages; absent: nothing opens.
        UrlOpener* opener = nullptr;
        /// Where the answers of the background reads and writes come back (required).
        MainQueue* mainQueue = nullptr;
    };

    SettingsView(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    ~SettingsView() override;

    QComboBox* themePicker() const { return theme_; }
    ThemeSwitch* openAtLoginSwitch() const { return openAtLogin_; }
    ThemeSwitch* widgetsAtLoginSwitch() const { return widgetsAtLogin_; }
    QLabel* widgetsLoginMessage() const { return widgetsLoginMessage_; }
    QComboBox* usageDisplayPicker() const { return usageDisplay_; }
    QComboBox* refreshPicker() const { return refresh_; }
    ThemeSwitch* automaticUpdatesSwitch() const { return automaticUpdates_; }
    SettingsLinkRow* checkForUpdatesRow() const { return checkForUpdates_; }
    ThemeSwitch* notificationsSwitch() const { return notifications_; }
    ThemeSwitch* demoSwitch() const { return demo_; }
    /// The version row's text: the short version ("—" when there is none) and, when there is one,
    /// the build number in parentheses.
    static QString versionText(const std::string& shortVersion, const std::string& build);
    /// The message under the general card (open at login) and under the notifications card.
    QLabel* loginMessage() const { return loginMessage_; }
    QLabel* notificationMessage() const { return notificationMessage_; }

    /// Opens the open-source licences sheet (once).
    void showLicenses();
    /// The licences sheet while it is open.
    QDialog* licensesSheet() const { return licenses_.data(); }

    /// Opens the widget guide sheet (once).
    void showWidgetGuide();
    /// The widget guide sheet while it is open.
    QDialog* widgetGuideSheet() const { return widgetGuide_.data(); }

    /// Reads the login item and the reminder state again (also done when the window becomes active).
    void reloadOutsideState();

Q_SIGNALS:
    /// The "iOS App" row asks the window to show its phone page.
    void phonePageRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* generalSection();
    QWidget* updatesSection();
    QWidget* widgetsSection();
    QWidget* notificationsSection();
    QWidget* aboutSection();
    QWidget* demoSection();
    void reloadModel();
    void reloadPreferences();
    void reloadUpdater();
    void applyOpensAtLogin(bool wanted);
    void applyWidgetsAtLogin(bool wanted);
    void applyNotifications(bool wanted);
    void showMessage(QLabel* label, const QString& text);
    void applyAppearance();
    /// Runs `work` off the GUI thread, then `done` on it while this page exists.
    void runInBackground(std::function<std::function<void()>()> work);

    const ViewEnvironment& environment_;
    Options options_;
    QComboBox* theme_ = nullptr;
    ThemeSwitch* openAtLogin_ = nullptr;
    ThemeSwitch* widgetsAtLogin_ = nullptr;
    QLabel* widgetsLoginMessage_ = nullptr;
    bool updatingWidgetsLogin_ = false;
    QComboBox* usageDisplay_ = nullptr;
    QComboBox* refresh_ = nullptr;
    ThemeSwitch* automaticUpdates_ = nullptr;
    SettingsLinkRow* checkForUpdates_ = nullptr;
    QLabel* updatesNote_ = nullptr;
    ThemeSwitch* notifications_ = nullptr;
    ThemeSwitch* demo_ = nullptr;
    QLabel* loginMessage_ = nullptr;
    QLabel* notificationMessage_ = nullptr;
    QPointer<QDialog> licenses_;
    QPointer<QDialog> widgetGuide_;
    bool updatingNotifications_ = false;
    bool updatingLogin_ = false;
    std::vector<std::pair<QLabel*, bool>> tinted_;
    /// The warning symbols before the login and notification messages.
    std::vector<QLabel*> warningSymbols_;
    /// `message` in a row after a warning symbol; the row shows and hides with the message.
    QWidget* withWarningSymbol(QLabel* message);
    // Declared last. The page never waits for its jobs when it goes: a login item or notification
    // call sitting in D-Bus ends on its own thread and its answer is dropped. So the work part of a
    // job reaches only what it was given (copies, and the notifier that lives as long as the app);
    // the page itself only in the answer it returns, which runs on the GUI thread.
    std::unique_ptr<WorkerJobs> jobs_;
};

}  // namespace tallimo
