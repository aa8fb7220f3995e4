/*
 * Builds the scrolling settings page and keeps its controls in step with the model, the
 * preferences, the updater and the desktop. The constructor creates the sections first, then
 * connects change signals and runs the reload methods, which write into those controls with their
 * signals blocked. User changes go the other way, from a control's signal to the service behind
 * it. Login items and notifications are read and changed in background work, whose returned
 * closure updates the widgets. A flag per such switch keeps a reload from overwriting a change
 * still under way.
 */
#include "ui/window/settings/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/Updater.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/AppInfo.h"
#include "core/platform/Localization.h"
#include "core/platform/UserChanges.h"
#include "core/services/credentials/AppTheme.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/WidgetGuideView.h"
#include "ui/window/settings/OpenSourceLicensesView.h"
#include "ui/window/settings/SettingsLinkRow.h"
#include "ui/window/settings/SettingsRow.h"
#include "ui/window/settings/SettingsRowDivider.h"
#include "ui/window/settings/SettingsSurface.h"

namespace tallimo {

namespace {

// A key of the string table. reloadOutsideState uses its localized text twice: to show the message
// and to recognise it later when deciding whether to hide it.
constexpr const char* kNotificationsAway =
    "Notifications cannot be shown right now: no notification service answers on this desktop.";

// Each item carries its stored value as item data, so handlers and select() work with values and
// not with translated titles or positions. The box has no parent yet; the SettingsRow it is handed
// to adopts it.
QComboBox* picker(const std::vector<std::pair<const char*, QVariant>>& options) {
    auto* box = new QComboBox;
    for (const auto& [title, value] : options) box->addItem(localizedText(title), value);
    return box;
}

// Sets the box from stored state without emitting currentIndexChanged, so a reload is not written
// back as if the user had chosen it. A value that no item carries makes findData return -1, which
// leaves the box with nothing selected.
void select(QComboBox* box, const QVariant& value) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findData(value));
}

// Blocks toggled while the state is set. The toggle handlers depend on this: they call it to put
// the switch back, and an unblocked signal would run the same handler again with the opposite
// value.
void check(ThemeSwitch* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

ThemeSwitch* toggle(const ViewEnvironment& environment) { return new ThemeSwitch(environment); }

QLabel* messageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Fonts::callout());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The explicit hide keeps the label hidden when its parent is shown, until showMessage or
    // setVisible shows it. withWarningSymbol also reads this state.
    label->hide();
    return label;
}

// Wraps a card and its optional message in one widget, so the gap of 10 between them is separate
// from the wider gap between sections. The layout takes over the parentage of both.
QWidget* section(QWidget* surface, QWidget* message = nullptr) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(surface);
    if (message) column->addWidget(message);
    return box;
}

// Shows and hides the row of a message with the message itself.
class MessageRowFollower final : public QObject {
public:
    // The message is the parent, so the follower is deleted with it and needs no other owner.
    MessageRowFollower(QLabel* message, QWidget* row) : QObject(message), row_(row) {
        message->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The ToParent events are sent when the label itself is shown or hidden, even while its
        // row is hidden. A plain Show event would not come then, since the label cannot become
        // visible inside a hidden row.
        if (event->type() == QEvent::ShowToParent) row_->show();
        if (event->type() == QEvent::HideToParent) row_->hide();
        // Returning false lets the label handle the event as usual.
        return false;
    }

private:
    QWidget* row_;
};

}  // namespace

// The order matters: the login item factories are filled in before anything can call them, the
// sections exist before any reload writes to their controls, and setWidget comes before
// applyAppearance, which uses widget(). The environment is kept by reference and must outlive the
// view.
SettingsView::SettingsView(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QScrollArea(parent), environment_(environment), options_(std::move(options)) {
    // Without a main queue there is no jobs_, and runInBackground then returns without running its
    // work.
    if (options_.mainQueue) jobs_ = std::make_unique<WorkerJobs>(*options_.mainQueue, WorkerJobs::Ending::detach);
    setObjectName(QStringLiteral("SettingsView"));
    // Not a Tab stop of its own: it shows no focus, and Tab scrolls it to each control it reaches.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A caller can supply its own factory; otherwise this one is used. It may return null when no
    // autostart item can be made, which the readers take as not enabled and the writers as a
    // failed change.
    if (!options_.loginItem) {
        options_.loginItem = []() -> std::unique_ptr<LoginItem> {
            auto item = AutostartLoginItem::forCurrentApplication();
            if (!item) return nullptr;
            return std::make_unique<AutostartLoginItem>(std::move(*item));
        };
    }
    if (!options_.widgetsLoginItem) {
        options_.widgetsLoginItem = []() -> std::unique_ptr<LoginItem> {
            auto item = AutostartLoginItem::forWidgetHost();
            if (!item) return nullptr;
            return std::make_unique<AutostartLoginItem>(std::move(*item));
        };
    }

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 24, 24, 32);
    auto* columnHost = new QWidget(page);
    columnHost->setMaximumWidth(kColumnWidth);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(generalSection());
    column->addWidget(updatesSection());
    column->addWidget(widgetsSection());
    column->addWidget(notificationsSection());
    column->addWidget(aboutSection());
    column->addWidget(demoSection());
    column->addStretch(1);
    centre->addStretch(1);
    // The column takes 100 of 102 parts of the width until it reaches kColumnWidth; beyond that
    // the two equal stretches share the surplus and keep it centred.
    centre->addWidget(columnHost, 100);
    centre->addStretch(1);
    setWidget(page);

    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this] { reloadModel(); });
    }
    if (environment_.appearance) {
        // The theme picker is reloaded along with the colours, so it also follows a theme set from
        // elsewhere.
        connect(environment_.appearance, &AppearanceService::changed, this, [this] {
            reloadPreferences();
            applyAppearance();
        });
    }
    if (environment_.sharedPreferences) {
        connect(environment_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            // Other keys of the shared preferences are ignored, as the usage display is the one
            // shown here.
            if (key == QLatin1String(kUsageDisplayPreferenceKey)) reloadPreferences();
        });
    }
    if (options_.updater) {
        // Turns the updater's own change notice into a Qt signal. The bridge is a child of the
        // view and goes with it.
        auto* bridge = new CoreChangeBridge(options_.updater->changed, this);
        connect(bridge, &CoreChangeBridge::changed, this, [this] { reloadUpdater(); });
    }
    // The first load is done by hand, because the connections above only report later changes.
    reloadModel();
    reloadPreferences();
    reloadUpdater();
    applyAppearance();
    reloadOutsideState();
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::generalSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("generalSection"));
    theme_ = picker({{"Light", QString("light")}, {"Dark", QString("dark")}, {"System", QString("system")}});
    theme_->setObjectName(QStringLiteral("themePicker"));
    // Runs for the user's choices only, since select() blocks the signal. The item data is parsed
    // back to a theme, and an unknown value changes nothing. The scope object lives until the
    // handler returns, so the setting is stored inside it.
    connect(theme_, &QComboBox::currentIndexChanged, this, [this] {
        const auto chosen = appThemeFromRaw(theme_->currentData().toString().toStdString());
        const UserChanges::Scope setting;
        if (chosen && environment_.appearance) environment_.appearance->setAppTheme(*chosen);
    });
    surface->addRow(new SettingsRow(environment_, "Theme", nullptr, theme_));
    surface->addRow(new SettingsRowDivider(environment_));

    openAtLogin_ = toggle(environment_);
    openAtLogin_->setObjectName(QStringLiteral("openAtLogin"));
    // By the time toggled arrives the switch has already flipped. Clicking an off switch sends
    // true, check() puts it back to off, and it turns on only when the background result says so.
    connect(openAtLogin_, &ThemeSwitch::toggled, this, [this](bool wanted) {
        check(openAtLogin_, !wanted);  // the switch shows what the desktop reports, never the wish
        applyOpensAtLogin(wanted);
    });
    surface->addRow(new SettingsRow(environment_, "Open at Login", "Start Tallimo when you log in to this computer.",
                                    openAtLogin_));
    surface->addRow(new SettingsRowDivider(environment_));

    usageDisplay_ = picker({{"Used", QString("used")}, {"Remaining", QString("remaining")}});
    usageDisplay_->setObjectName(QStringLiteral("usageDisplayPicker"));
    connect(usageDisplay_, &QComboBox::currentIndexChanged, this, [this] {
        const auto chosen = usageDisplayPreferenceFromRaw(usageDisplay_->currentData().toString().toStdString());
        // An unreadable value returns before the scope is opened, so nothing is stored.
        if (!chosen) return;
        if (environment_.sharedPreferences && environment_.sharedPreferences->suite()) {
            const UserChanges::Scope setting;
            storeUsageDisplayPreference(environment_.sharedPreferences->suite().get(), *chosen);
        }
    });
    surface->addRow(new SettingsRow(environment_, "Usage Display", nullptr, usageDisplay_));
    surface->addRow(new SettingsRowDivider(environment_));

    // The values are seconds, and 0 stands for no automatic refresh; reloadModel maps intervals
    // below 1 to that entry.
    refresh_ = picker({{"Every minute", qlonglong(60)},
                       {"Every 5 minutes", qlonglong(300)},
                       {"Every 15 minutes", qlonglong(900)},
                       {"Manually", qlonglong(0)}});
    refresh_->setObjectName(QStringLiteral("refreshPicker"));
    connect(refresh_, &QComboBox::currentIndexChanged, this, [this] {
        const UserChanges::Scope setting;
        if (environment_.model) environment_.model->setRefreshInterval(refresh_->currentData().toLongLong());
    });
    surface->addRow(new SettingsRow(environment_, "Refresh automatically", nullptr, refresh_));

    loginMessage_ = messageLabel(this);
    loginMessage_->setObjectName(QStringLiteral("loginMessage"));
    // The second value picks the colour in applyAppearance: false gives the secondary text colour,
    // true the primary. A label left out of this list keeps its old colour when the theme changes.
    tinted_.emplace_back(loginMessage_, false);
    // The object name has to be set before this call, because the warning row derives its own name
    // from it.
    return section(surface, withWarningSymbol(loginMessage_));
}

QWidget* SettingsView::updatesSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("updatesSection"));
    auto* version = new QLabel(versionText(AppInfo::version(), AppInfo::build()));
    version->setObjectName(QStringLiteral("versionText"));
    version->setTextFormat(Qt::PlainText);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setFont(Fonts::monospacedDigits(Fonts::body()));
    tinted_.emplace_back(version, false);
    surface->addRow(new SettingsRow(environment_, "Version", nullptr, version));
    surface->addRow(new SettingsRowDivider(environment_));
    automaticUpdates_ = toggle(environment_);
    automaticUpdates_->setObjectName(QStringLiteral("automaticUpdates"));
    // The switch keeps the user's position here, as the setting belongs to the updater and not to
    // the desktop; reloadUpdater corrects it on the next change notice.
    connect(automaticUpdates_, &ThemeSwitch::toggled, this, [this](bool on) {
        const UserChanges::Scope setting;
        if (options_.updater) options_.updater->setAutomaticallyChecksForUpdates(on);
    });
    surface->addRow(new SettingsRow(environment_, "Automatically Check for Updates", nullptr, automaticUpdates_));
    surface->addRow(new SettingsRowDivider(environment_));
    checkForUpdates_ = new SettingsLinkRow(environment_, "Check for Updates…", "arrow.down.circle", "chevron.right");
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    connect(checkForUpdates_, &QAbstractButton::clicked, this, [this] {
        if (options_.updater) options_.updater->runManualCheck();
    });
    surface->addRow(checkForUpdates_);
    // The updater only looks for and announces new versions, and only with a signing key built in.
    updatesNote_ = messageLabel(this);
    updatesNote_->setObjectName(QStringLiteral("updatesNote"));
    // The text never changes; reloadUpdater only decides whether the note is visible.
    updatesNote_->setText(
        localizedText("This build does not update itself: new versions come from where you installed it."));
    tinted_.emplace_back(updatesNote_, false);
    return section(surface, updatesNote_);
}

QWidget* SettingsView::widgetsSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("widgetsSection"));
    auto* guide = new SettingsLinkRow(environment_, "How to use widgets", "square.grid.2x2", "chevron.right");
    guide->setObjectName(QStringLiteral("howToUseWidgets"));
    connect(guide, &QAbstractButton::clicked, this, [this] { showWidgetGuide(); });
    surface->addRow(guide);
    surface->addRow(new SettingsRowDivider(environment_));
    // Placed widgets show only while the widget host runs: it starts with the session when this is on
    // (the host turns it on when the first widget is placed).
    widgetsAtLogin_ = toggle(environment_);
    widgetsAtLogin_->setObjectName(QStringLiteral("widgetsAtLogin"));
    // Takes the same route as the open-at-login switch: put back first, then set from the state
    // read after the change.
    connect(widgetsAtLogin_, &ThemeSwitch::toggled, this, [this](bool wanted) {
        check(widgetsAtLogin_, !wanted);  // the switch shows what the desktop reports, never the wish
        applyWidgetsAtLogin(wanted);
    });
    surface->addRow(new SettingsRow(environment_, "Start widgets at login",
                                    "Start Tallimo Widgets when you log in, so your widgets come back.",
                                    widgetsAtLogin_));
    surface->addRow(new SettingsRowDivider(environment_));
    // The phone edition cannot be installed from this computer: the row opens the window's phone
    // page, whose code the phone scans for the store page.
    auto* phone = new SettingsLinkRow(environment_, "iOS App", "iphone", "chevron.right");
    phone->setObjectName(QStringLiteral("iosApp"));
    // The view only emits the signal; opening the page is left to whoever is connected to it.
    connect(phone, &QAbstractButton::clicked, this, &SettingsView::phonePageRequested);
    surface->addRow(phone);
    widgetsLoginMessage_ = messageLabel(this);
    widgetsLoginMessage_->setObjectName(QStringLiteral("widgetsLoginMessage"));
    tinted_.emplace_back(widgetsLoginMessage_, false);
    return section(surface, widgetsLoginMessage_);
}

QWidget* SettingsView::notificationsSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("notificationsSection"));
    notifications_ = toggle(environment_);
    notifications_->setObjectName(QStringLiteral("quotaResetNotifications"));
    // The switch is put back before the call because applyNotifications may return early, for
    // example in demo mode, and must then leave it as it was.
    connect(notifications_, &ThemeSwitch::toggled, this, [this](bool wanted) {
        check(notifications_, !wanted);  // the outcome decides what the switch shows
        applyNotifications(wanted);
    });
    surface->addRow(new SettingsRow(
        environment_, "Quota reset notifications",
        "Notify when any provider’s quota resets. Tallimo must be running and refreshing usage.", notifications_));
    notificationMessage_ = messageLabel(this);
    notificationMessage_->setObjectName(QStringLiteral("notificationMessage"));
    tinted_.emplace_back(notificationMessage_, false);
    return section(surface, withWarningSymbol(notificationMessage_));
}

QWidget* SettingsView::aboutSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("aboutSection"));
    struct Link {
        const char* title;
        const char* symbol;
        std::string url;
    };
    // The addresses are joined here as std::string and live only as long as this method.
    const Link links[] = {
        {"Contact by Email", "envelope", std::string("mailto:") + kContactAddress},
        {"Privacy Policy", "hand.raised", std::string(kWebsite) + "/privacy"},
        {"Terms of Use", "doc.text", std::string(kWebsite) + "/terms"},
    };
    bool first = true;
    for (const Link& link : links) {
        // Dividers go between rows and never above the first: the three links get two, and the
        // licenses row below adds its own.
        if (!first) surface->addRow(new SettingsRowDivider(environment_));
        first = false;
        auto* row = new SettingsLinkRow(environment_, link.title, link.symbol, "arrow.up.right");
        row->setToolTip(QString::fromStdString(link.url).toHtmlEscaped());
        // The handler keeps its own copy of the address, since the links array is gone by the time
        // the row is clicked.
        connect(row, &QAbstractButton::clicked, this, [this, url = link.url] {
            // Web pages go through the browser opener; the mail address to the desktop's mail handler.
            if (url.starts_with("mailto:"))
                QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
            else if (options_.opener)
                options_.opener->open(url);
        });
        surface->addRow(row);
    }
    surface->addRow(new SettingsRowDivider(environment_));
    auto* licenses = new SettingsLinkRow(environment_, "Open Source Licenses", "doc.text", "chevron.right");
    licenses->setObjectName(QStringLiteral("openSourceLicenses"));
    connect(licenses, &QAbstractButton::clicked, this, [this] { showLicenses(); });
    surface->addRow(licenses);
    return section(surface);
}

QWidget* SettingsView::demoSection() {
    auto* surface = new SettingsSurface(environment_);
    surface->setObjectName(QStringLiteral("demoSection"));
    demo_ = toggle(environment_);
    demo_->setObjectName(QStringLiteral("exploreDemo"));
    // Unlike the desktop switches this one is not put back, because demo mode is a plain setting
    // of the model. reloadModel disables it when there is no model.
    connect(demo_, &ThemeSwitch::toggled, this, [this](bool on) {
        if (environment_.model) environment_.model->setIsDemoMode(on);
    });
    surface->addRow(new SettingsRow(
        environment_, "Explore Demo",
        "Explore sample accounts without connecting a provider. Automatic refresh is paused in Demo Mode.", demo_));
    return section(surface);
}

void SettingsView::showLicenses() {
    // A second click does nothing while licenses_ is still set, so sheets do not pile up. The
    // sheet is deleted when it closes, as WA_DeleteOnClose asks.
    if (licenses_) return;
    auto* sheet = new OpenSourceLicensesView(environment_, options_.opener, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    licenses_ = sheet;
    sheet->open();
}

void SettingsView::showWidgetGuide() {
    if (widgetGuide_) return;
    widgetGuide_ = WidgetGuideView::present(environment_, window());
}

// Copies the model's state into the demo switch and the refresh picker, and decides whether the
// notifications switch can be used. Without a model the first two are disabled and the rest is
// left alone.
void SettingsView::reloadModel() {
    const AppModel* model = environment_.model;
    demo_->setEnabled(model != nullptr);
    refresh_->setEnabled(model != nullptr);
    if (!model) return;
    check(demo_, model->isDemoMode());
    // An interval of 0 or less becomes 0 and selects "Manually", while 300 selects "Every 5
    // minutes". A value such as 120 has no entry and leaves the picker without a selection.
    const qlonglong interval = model->refreshInterval() < 1 ? 0 : model->refreshInterval();
    select(refresh_, interval);
    // The switch is usable only with a notifier, outside demo mode and while no enabling is under
    // way, so a model change in the middle of that work cannot unlock it early.
    notifications_->setEnabled(options_.notifier && !updatingNotifications_ && !model->isDemoMode());
}

// Reads both preferences again and selects them silently. Without an appearance service the theme
// picker shows "System".
void SettingsView::reloadPreferences() {
    const AppTheme theme = environment_.appearance ? environment_.appearance->appTheme() : AppTheme::system;
    select(theme_, QString::fromUtf8(rawValue(theme).data()));
    select(usageDisplay_, QString::fromUtf8(rawValue(environment_.display()).data()));
}

// Also copes with a missing updater: the switch is then off and disabled, and so is the check row.
// The note depends on the signing key alone.
void SettingsView::reloadUpdater() {
    const Updater* updater = options_.updater;
    const bool hasKey = Updater::hasUpdateSigningKey();
    automaticUpdates_->setEnabled(updater && hasKey);
    // Without a key nothing is checked, so the switch does not claim otherwise.
    check(automaticUpdates_, updater && hasKey && updater->automaticallyChecksForUpdates());
    checkForUpdates_->setEnabled(updater && updater->canCheckForUpdates());
    updatesNote_->setVisible(!hasKey);
}

// Reads the login items and the notification state again; it runs from the constructor, on show
// and when the window becomes active. Each read is skipped while a change of the same switch is
// under way. The outer closure does the slow reading and must not touch widgets; the closure it
// returns applies the result.
void SettingsView::reloadOutsideState() {
    // The autostart file and the notification server are read off the GUI thread.
    auto makeItem = options_.loginItem;
    if (!updatingLogin_) {
        runInBackground([this, makeItem]() -> std::function<void()> {
            const auto item = makeItem();
            const bool enabled = item && item->status() == LoginItemStatus::enabled;
            return [this, enabled] {
                // Tested again because the user may have clicked after the read began. The older
                // reading would otherwise flip the switch while the change is still running.
                if (updatingLogin_) return;
                check(openAtLogin_, enabled);
                // An item that reads as not enabled leaves an earlier message in place, so the
                // user can still read it.
                if (enabled) loginMessage_->hide();
            };
        });
    }
    if (!updatingWidgetsLogin_) {
        runInBackground([this, makeItem = options_.widgetsLoginItem]() -> std::function<void()> {
            const auto item = makeItem();
            const bool enabled = item && item->status() == LoginItemStatus::enabled;
            return [this, enabled] {
                if (!updatingWidgetsLogin_) check(widgetsAtLogin_, enabled);
            };
        });
    }
    // Without a notifier there is nothing to read, and the switch keeps its state.
    if (WeeklyResetNotifier* notifier = options_.notifier; notifier && !updatingNotifications_) {
        runInBackground([this, notifier]() -> std::function<void()> {
            const auto state = notifier->weeklyResetReminderState();
            return [this, state] {
                if (updatingNotifications_) return;
                check(notifications_, state.enabled);
                // The switch keeps the user's choice; the page says why no reminder would appear now.
                const QString away = localizedText(kNotificationsAway);
                // Only this method's own message is hidden again. Comparing the text leaves a
                // message from applyNotifications, such as a failed attempt to enable, standing.
                if (state.enabled && !state.canShowNow) {
                    showMessage(notificationMessage_, away);
                } else if (notificationMessage_->text() == away) {
                    notificationMessage_->hide();
                }
            };
        });
    }
    // Runs at once, without waiting for the background reads started above.
    reloadModel();
}

// Changes the login item in the background. The flag and the disabled switch hold off further
// clicks and reloads until the result arrives, and the result closure clears both before it sets
// the switch.
void SettingsView::applyOpensAtLogin(bool wanted) {
    if (updatingLogin_) return;
    updatingLogin_ = true;
    openAtLogin_->setEnabled(false);
    auto makeItem = options_.loginItem;
    runInBackground([this, makeItem, wanted]() -> std::function<void()> {
        const auto item = makeItem();
        const LaunchAtLoginResult result = item ? setOpensAtLogin(wanted, *item) : LaunchAtLoginResult::failed;
        // The status is read again after the attempt, so a failed change can show what is really
        // set and not what was asked for.
        const bool enabledNow = item && item->status() == LoginItemStatus::enabled;
        return [this, result, wanted, enabledNow] {
            updatingLogin_ = false;
            openAtLogin_->setEnabled(true);
            switch (result) {
                case LaunchAtLoginResult::enabled:
                    check(openAtLogin_, true);
                    loginMessage_->hide();
                    break;
                case LaunchAtLoginResult::disabled:
                case LaunchAtLoginResult::requiresApproval:  // never on this desktop
                    check(openAtLogin_, false);
                    loginMessage_->hide();
                    break;
                case LaunchAtLoginResult::failed:
                    // If removing the item failed and it is still enabled, the switch goes back to
                    // on and the message says that it could not be removed.
                    check(openAtLogin_, enabledNow);
                    showMessage(
                        loginMessage_,
                        localizedText(wanted ? "Tallimo could not be set to open at login. Please try again."
                                             : "Tallimo could not be removed from login items. Please try again."));
                    break;
            }
        };
    });
}

// Works like applyOpensAtLogin on the widget host's item, but sets the switch from the status read
// afterwards whatever the result was; the result only decides about the message.
void SettingsView::applyWidgetsAtLogin(bool wanted) {
    if (updatingWidgetsLogin_) return;
    updatingWidgetsLogin_ = true;
    widgetsAtLogin_->setEnabled(false);
    runInBackground([this, makeItem = options_.widgetsLoginItem, wanted]() -> std::function<void()> {
        const auto item = makeItem();
        const LaunchAtLoginResult result = item ? setOpensAtLogin(wanted, *item) : LaunchAtLoginResult::failed;
        const bool enabledNow = item && item->status() == LoginItemStatus::enabled;
        return [this, result, wanted, enabledNow] {
            updatingWidgetsLogin_ = false;
            widgetsAtLogin_->setEnabled(true);
            check(widgetsAtLogin_, enabledNow);
            if (result != LaunchAtLoginResult::failed) {
                widgetsLoginMessage_->hide();
                return;
            }
            showMessage(widgetsLoginMessage_,
                        localizedText(wanted ? "Tallimo Widgets could not be set to start at login. Please try again."
                                             : "Tallimo Widgets could not be removed from login items. Please try "
                                               "again."));
        };
    });
}

// Turns reset reminders on or off. Returning early leaves the switch as the toggle handler
// restored it.
void SettingsView::applyNotifications(bool wanted) {
    WeeklyResetNotifier* notifier = options_.notifier;
    if (!notifier || updatingNotifications_ || (environment_.model && environment_.model->isDemoMode())) return;
    // Clears the message of an earlier attempt, so what stands afterwards belongs to this one.
    notificationMessage_->hide();
    if (!wanted) {
        // Turning off reports no result, so the switch is set below without waiting. The work
        // still has to return a callable closure, as runInBackground calls it and an empty
        // std::function would throw.
        runInBackground([notifier]() -> std::function<void()> {
            notifier->disableWeeklyResetReminders();
            return [] {};
        });
        check(notifications_, false);
        return;
    }
    updatingNotifications_ = true;
    notifications_->setEnabled(false);
    runInBackground([this, notifier]() -> std::function<void()> {
        const auto result = notifier->enableWeeklyResetReminders();
        return [this, result] {
            updatingNotifications_ = false;
            // Any result other than enabled leaves the switch off; denied and failed each add
            // their own message.
            check(notifications_, result == WeeklyResetReminderEnableResult::enabled);
            if (result == WeeklyResetReminderEnableResult::denied) {
                showMessage(notificationMessage_,
                            localizedText(
                                "Notifications are not available: no notification service answered on this desktop."));
            } else if (result == WeeklyResetReminderEnableResult::failed) {
                showMessage(notificationMessage_,
                            localizedText("Notifications could not be enabled. Please try again."));
            }
            // With a model, this call makes the switch usable again, but only if the flag has been
            // cleared first, as it is above.
            reloadModel();
        };
    });
}

// Runs work as a background job and then calls the closure it returned. That split lets callers do
// slow reading in the first part and update widgets in the second. The stop token is not passed
// on, so work cannot notice a request to stop.
void SettingsView::runInBackground(std::function<std::function<void()>()> work) {
    if (!jobs_) return;
    jobs_->run([work = std::move(work)](std::stop_token) { return work(); },
               [](std::function<void()> done) { done(); });
}

// Joins version and build: "2.1" and "57" give "2.1 (57)", "2.1" with an empty build gives "2.1",
// and an empty version is replaced by a dash.
QString SettingsView::versionText(const std::string& shortVersion, const std::string& build) {
    QString text = shortVersion.empty() ? QStringLiteral("\u2014") : QString::fromStdString(shortVersion);
    if (!build.empty()) text += QStringLiteral(" (") + QString::fromStdString(build) + QLatin1Char(')');
    return text;
}

// Puts a warning symbol beside the message and returns the row holding both. The symbol gets no
// picture here; it is recorded in warningSymbols_, and applyAppearance draws it once the colours
// are known.
QWidget* SettingsView::withWarningSymbol(QLabel* message) {
    auto* row = new QWidget;
    row->setObjectName(message->objectName() + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("warningSymbol"));
    symbol->setAccessibleName(QString::fromStdString(localized("Warning", environment_.locale)));
    warningSymbols_.push_back(symbol);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(message, 1);
    // Sets the starting state by hand, since the follower created next reacts only to later
    // changes of the message.
    row->setVisible(!message->isHidden());
    new MessageRowFollower(message, row);
    return row;
}

// Where the label sits in a warning row, showing it also shows that row through
// MessageRowFollower.
void SettingsView::showMessage(QLabel* label, const QString& message) {
    label->setText(message);
    label->show();
}

void SettingsView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // ActivationChange comes both when the window gains and when it loses activation; the second
    // test keeps only the gain. The user may have changed autostart entries or notifications
    // elsewhere in the meantime.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) reloadOutsideState();
}

void SettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    reloadOutsideState();
}

// Recolours the page, the tinted labels and the warning symbols. It can run any number of times,
// but only after the sections have filled tinted_ and warningSymbols_.
void SettingsView::applyAppearance() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, environment_.color(ThemeColor::windowBackground));
    setPalette(palette);
    // The page fills its own background, so it needs the same palette as the scroll area around
    // it.
    widget()->setAutoFillBackground(true);
    widget()->setPalette(palette);
    for (const auto& [label, primary] : tinted_) {
        // Starting from the label's own palette changes only its text colour and keeps the other
        // roles.
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText,
                              environment_.color(primary ? ThemeColor::primaryText : ThemeColor::secondaryText));
        label->setPalette(labelPalette);
    }
    // The symbol sits on the message's first line, at the callout font's size.
    // The light look's orange stands under 3:1 on the page; a darker orange of its hue reads, with room
    // for the blending of a pixmap drawn at another ratio.
    const int size = QFontMetrics(Fonts::callout()).height() - 2;
    const QColor warning = Theme::withContrast(environment_.color(ThemeColor::warning),
                                               environment_.color(ThemeColor::windowBackground), 3.3);
    for (auto* symbol : warningSymbols_) {
        // The colour and pixel ratio are baked into the pixmap, so it is made anew each time and
        // not merely repainted.
        symbol->setPixmap(SymbolIcon::pixmap("exclamationmark.triangle", size, warning, devicePixelRatioF()));
    }
}

}  // namespace tallimo
