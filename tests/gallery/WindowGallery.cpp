// Gallery pages of the main window: the window on each route (the overview with one account of
// every service, in demo mode, and under the strip naming a data folder that does not answer), the
// connect sheet choosing a browser service, typing a key, verifying it and showing a device code,
// the reconnect sheet, and the credential sheet.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

#include "core/app/catalog/AppModel.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Text.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/DemoLibrary.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"
#include "ui/app/DataFolderNotice.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/onboarding/IPhoneView.h"
#include "ui/tokens/TokensProfileView.h"
#include "ui/tray/DemoBanner.h"
#include "ui/window/AccountsView.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/CredentialInfoView.h"
#include "ui/window/SignInPanel.h"
#include "ui/window/settings/OpenSourceLicensesView.h"
#include "ui/window/settings/SettingsView.h"

namespace tallimo::gallery {

Date galleryNow();

namespace {

class WindowNoBrowser final : public UrlOpener {
public:
    // Reports success though nothing is opened, so a sign-in that asks for a browser carries on as
    // if one had come up.
    bool open(const std::string&) override { return true; }
};

// A model and catalog of their own (in a temporary container with an in-memory keyring), holding
// one account of each service, and one view of the main window embedded in it.
class WindowWorld final : public QWidget {
public:
    // Builds in the order the parts depend on each other: locale and zone, the catalog with its
    // figures, the model that takes the catalog over, the bridges on the model's signals, and last
    // the environment that points to them all. Without the library the catalog stays empty and
    // first() has no value.
    explicit WindowWorld(const ViewEnvironment& base, bool withLibrary = true) : environment_(base) {
        // These two settings are global, not part of this world: a second world alive at the same
        // time would share them, and the destructor of either resets them.
        setCurrentLocaleForTesting(base.locale);
        setCurrentTimeZoneForTesting(base.timeZone);
        ConnectionCatalog::Options options;
        // No figures come from a fetch: each one ends as cancelled, and what the catalog shows is
        // what setSnapshots gives it below.
        options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
            throw CancelledError();
        };
        options.reloadTimelines = [](const std::string&) {};
        options.now = [] { return galleryNow(); };
        auto catalog = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
        if (withLibrary) {
            auto library = testing::DemoLibrary::make(galleryNow(), base.locale, base.timeZone);
            catalog->setLibraryConnections(library.connections);
            catalog->setSnapshots(library.snapshots);
            // Copied out of the library, which ends with this block. The library must hold at
            // least one connection.
            first_ = library.connections.front();
        }
        // The store of the real profile, whose loads end in "not found"; the sample profile comes
        // from the separate demo store passed to the model below.
        auto tokens = std::make_unique<TokensProfileStore>(
            nullptr, std::nullopt, nullptr, queue_,
            [](const std::string&, TokensProfilePeriod, std::stop_token) -> TokensProfile {
                throw TokensProfileError(TokensProfileError::Case::notFound);
            },
            [](const std::string&) {});
        // The model takes the catalog and the store over, so both local pointers are null from
        // here on and the catalog is reached through the model.
        model_ = std::make_unique<AppModel>(
            AppModel::Dependencies{queue_, clock_, std::move(catalog), std::move(tokens),
                                   TokensProfileStore::makeDemo(nullptr, queue_, clock_), nullptr, std::nullopt});
        modelBridge_ = std::make_unique<CoreChangeBridge>(model_->changed);
        catalogBridge_ = std::make_unique<CoreChangeBridge>(model_->catalog().changed);
        // The copied environment now points into this world, so views made with environment() must
        // not outlive it.
        environment_.model = model_.get();
        environment_.catalog = &model_->catalog();
        environment_.modelChanges = modelBridge_.get();
        environment_.catalogChanges = catalogBridge_.get();
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
    }
    // The view goes first because it uses the model, the bridges and the environment. Left to the
    // QWidget base, it would be deleted as a child after those members are gone.
    ~WindowWorld() override {
        delete view_;
        setCurrentLocaleForTesting({});
        setCurrentTimeZoneForTesting({});
    }

    AppModel& model() { return *model_; }
    const ViewEnvironment& environment() const { return environment_; }
    const std::optional<AccountConnectionRecord>& first() const { return first_; }
    testing::FakeUrlLoader& loader() { return *loader_; }
    testing::ManualMainQueue& queue() { return queue_; }
    /// The weekly-reset reminders over this world's notification centre, made on first use.
    WeeklyResetNotifier& notifier() {
        // Made late, so a page can set the notification status and the preferences before the
        // notifier exists.
        if (!notifier_)
            notifier_ =
                std::make_unique<WeeklyResetNotifier>(isolation_.notifications(), clock_, PreferencesSuite::shared());
        return *notifier_;
    }
    testing::FakeUserNotificationCenter& notifications() { return isolation_.notifications(); }

    // Hands out the world's own loader, so the answers a page sets through loader() are the ones
    // its login receives.
    ProviderLogin::Environment loginEnvironment() {
        return ProviderLogin::Environment{queue_, browser_, loader_, clock_};
    }
    /// Shows `view` as the world's content (a sheet is shown in place, without its own window).
    template <class View>
    View* embed(View* view) {
        // A sheet comes with the flags of a window or dialog; as a plain widget it can take its
        // place in the layout. The view is returned with its own type, so calls can be chained on
        // it. A world is meant for one view: a second call would replace the pointer the
        // destructor deletes.
        view->setWindowFlags(Qt::Widget);
        view->setParent(this);
        layout_->addWidget(view);
        view_ = view;
        return view;
    }

private:
    // Declared first, so it is set up before the other members and destroyed after them.
    testing::TestEnvironment isolation_;
    testing::ManualMainQueue queue_;
    testing::FakeClock clock_{galleryNow()};
    std::shared_ptr<testing::FakeUrlLoader> loader_ = std::make_shared<testing::FakeUrlLoader>();
    WindowNoBrowser browser_;
    // The bridges and the notifier are declared after the model, the queue and the clock, and are
    // therefore destroyed before them.
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<CoreChangeBridge> modelBridge_;
    std::unique_ptr<CoreChangeBridge> catalogBridge_;
    std::unique_ptr<WeeklyResetNotifier> notifier_;
    ViewEnvironment environment_;
    std::optional<AccountConnectionRecord> first_;
    QHBoxLayout* layout_ = nullptr;
    QWidget* view_ = nullptr;
};

// The window on `route`; with `heldFolder`, as the shell lays it out while a write waits on that
// folder: the bar that names it below the page.
QWidget* window(const ViewEnvironment& env, std::optional<AccountsView::Destination> route, bool demo = false,
                const QString& heldFolder = {}) {
    // The world itself is the page: it is returned at the end and the caller owns it, along with
    // the model and the view inside.
    auto* world = new WindowWorld(env);
    // Set before the view is made, so the view finds demo mode on from the start.
    if (demo) world->model().setIsDemoMode(true);
    AccountsView::Options options;
    // Captures the pointer by value, since the view keeps its options after this function has
    // returned.
    options.loginEnvironment = [world] { return world->loginEnvironment(); };
    options.makeDemoBanner = [](const ViewEnvironment& environment) -> QWidget* { return new DemoBanner(environment); };
    options.makeProfilePage = [](const ViewEnvironment& environment) -> QWidget* {
        return new TokensProfileView(environment);
    };
    options.makePhonePage = [](const ViewEnvironment& environment) -> QWidget* { return new IPhoneView(environment); };
    AccountsView* view = nullptr;
    if (heldFolder.isEmpty()) {
        view = world->embed(new AccountsView(world->environment(), std::move(options)));
    } else {
        // Here the world embeds the widget that holds both the view and the notice, so the view is
        // made first and `view` goes on pointing to it for the selection below.
        view = new AccountsView(world->environment(), std::move(options));
        auto* notice = new DataFolderNotice(world->environment());
        notice->showFor(heldFolder);
        world->embed(DataFolderNotice::below(view, notice));
    }
    view->setSelection(route);
    if (demo && route == AccountsView::Destination::profile) {
        // The sample profile, loaded as the app loads it on entering demo mode.
        bool loaded = false;
        // The load reports back through the world's queue, which runs only when it is drained.
        // Draining until `loaded` is set also means the callback has run before the local it
        // refers to goes out of scope.
        world->model().demoTokensProfile().load(kTokensDemoUsername, [&loaded] { loaded = true; });
        world->queue().drainUntil([&loaded] { return loaded; });
        // Lets the page take up the loaded profile before it is returned.
        QApplication::processEvents();
    }
    // Outside demo mode the overview opens the first library account, so the page shows one
    // account in full.
    if (route == AccountsView::Destination::overview && !demo && world->first())
        view->setExpandedID(world->first()->id);
    return world;
}

// The connect sheet for `provider`; `prepare` puts it into the state to show.
QWidget* sheet(const ViewEnvironment& env, UsageProvider provider,
               const std::function<void(WindowWorld&, ConnectAccountView&)>& prepare = {}, bool reconnect = false) {
    // `reconnect` also decides whether there is a library: reconnecting needs an account that
    // exists, while a first connection starts from an empty catalog.
    auto* world = new WindowWorld(env, reconnect);
    world->model().setConnectingProvider(provider);
    ConnectAccountView::Options options;
    // The account is the library's first one and is not looked up by `provider`.
    if (reconnect) options.reconnecting = world->first();
    auto* view =
        world->embed(new ConnectAccountView(world->environment(), world->loginEnvironment(), std::move(options)));
    // Runs once the sheet is built and embedded, so its fields and its login are there to be
    // worked on.
    if (prepare) prepare(*world, *view);
    // Work handled in one pass can post more, such as a new layout request; a few passes let it
    // settle before the sheet is measured.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Recomputes the layout at once, so adjustSize() fits the world to the sheet as it is now. The
    // sheet pages are registered with an empty QSize() and have no size of their own to go by.
    view->layout()->activate();
    world->adjustSize();
    return world;
}

// Puts `key` into each line edit of the panel, at whatever depth, that is not itself hidden.
// setText raises textChanged but not textEdited, so the sheet notices the key through the former.
void typeKey(ConnectAccountView& view, const QString& key) {
    for (auto* field : view.panel()->findChildren<QLineEdit*>()) {
        if (field->isVisibleTo(&view) || !field->isHidden()) field->setText(key);
    }
}

// The size given with each page is the one its layout is meant to be seen at; the function builds
// a new world each time it is called.
const GalleryRegistration windowOverview{"window-overview", QSize(1000, 700), [](const ViewEnvironment& env) {
                                             return window(env, AccountsView::Destination::overview);
                                         }};
const GalleryRegistration windowDemo{"window-overview-demo", QSize(1000, 700), [](const ViewEnvironment& env) {
                                         return window(env, AccountsView::Destination::overview, true);
                                     }};
// A laptop's screen, the window filling it, while the data folder on a network share does not answer.
const GalleryRegistration windowFolderNotAnswering{
    "window-overview-folder-not-answering", QSize(1366, 768), [](const ViewEnvironment& env) {
        // `demo` is written out as false just to reach the folder argument behind it.
        return window(env, AccountsView::Destination::overview, false,
                      QStringLiteral("/run/user/1000/gvfs/smb-share:server=nas.local,share=home/maria/.local/share"));
    }};
// The narrowest window, where the notice takes two lines: the toolbar and the sidebar stay whole above it.
const GalleryRegistration windowFolderNotAnsweringNarrowest{
    "window-overview-folder-not-answering-narrowest", QSize(AccountsView::kMinimumWidth, 640),
    [](const ViewEnvironment& env) {
        // The same folder as on the page above, so the two differ in the window's size alone.
        return window(env, AccountsView::Destination::overview, false,
                      QStringLiteral("/run/user/1000/gvfs/smb-share:server=nas.local,share=home/maria/.local/share"));
    }};
// Shown in demo mode because that is when window() loads the sample profile; the real store of a
// world answers "not found".
const GalleryRegistration windowProfile{"window-profile", QSize(900, 640), [](const ViewEnvironment& env) {
                                            return window(env, AccountsView::Destination::profile, true);
                                        }};
// The smallest window the app allows.
const GalleryRegistration windowProfileSmallest{
    "window-profile-smallest", QSize(AccountsView::kMinimumWidth, AccountsView::kMinimumHeight),
    [](const ViewEnvironment& env) { return window(env, AccountsView::Destination::profile, true); }};
const GalleryRegistration windowIPhone{"window-iphone", QSize(900, 640), [](const ViewEnvironment& env) {
                                           return window(env, AccountsView::Destination::iPhone);
                                       }};
const GalleryRegistration windowSettings{"window-settings", QSize(900, 640), [](const ViewEnvironment& env) {
                                             return window(env, AccountsView::Destination::settings);
                                         }};

const GalleryRegistration settingsPage{"settings-page", QSize(900, 930), [](const ViewEnvironment& env) {
                                           auto* world = new WindowWorld(env, false);
                                           SettingsView::Options options;
                                           // Returns a null login item, so the page is built
                                           // without one and leaves the machine's autostart alone.
                                           options.loginItem = [] { return std::unique_ptr<LoginItem>(); };
                                           // The queue belongs to the world, so what the page
                                           // posts to it waits until the world drains it.
                                           options.mainQueue = &world->queue();
                                           world->embed(new SettingsView(world->environment(), std::move(options)));
                                           return world;
                                       }};

// The reminders on while no notification service answers: the switch keeps the choice and the
// page says why no reminder would appear.
const GalleryRegistration settingsNoNotifications{
    "settings-page-notifications-away", QSize(900, 930), [](const ViewEnvironment& env) {
        auto* world = new WindowWorld(env, false);
        // The status and the preference below are both set before notifier() is first called and
        // before the page is built, so the page starts from them.
        world->notifications().setStatus(NotificationAuthorizationStatus::unavailable);
        PreferencesSuite::shared()->setBoolean(WeeklyResetNotifier::kEnabledPreferenceKey, true);
        SettingsView::Options options;
        options.loginItem = [] { return std::unique_ptr<LoginItem>(); };
        options.notifier = &world->notifier();
        options.mainQueue = &world->queue();
        auto* view = world->embed(new SettingsView(world->environment(), std::move(options)));
        // The message appears only after work on the queue has run, so the page is returned once
        // it is there. isHidden() is asked and not isVisible(), which would stay false as long as
        // the world itself is not shown.
        world->queue().drainUntil([view] { return !view->notificationMessage()->isHidden(); });
        return world;
    }};

const GalleryRegistration licensesList{"licenses-sheet", QSize(640, 600), [](const ViewEnvironment& env) {
                                           auto* world = new WindowWorld(env, false);
                                           world->embed(new OpenSourceLicensesView(world->environment(), nullptr));
                                           return world;
                                       }};
const GalleryRegistration licensesNotice{
    "licenses-sheet-notice", QSize(640, 600), [](const ViewEnvironment& env) {
        auto* world = new WindowWorld(env, false);
        // Chained on the value of embed(), which is the view with its own type and not a plain
        // QWidget.
        world->embed(new OpenSourceLicensesView(world->environment(), nullptr))->showNotice(1);
        return world;
    }};

// No `prepare`, so the sheet stays as it first opens.
const GalleryRegistration connectBrowser{"connect-sheet-codex", QSize(),
                                         [](const ViewEnvironment& env) { return sheet(env, UsageProvider::codex); }};
const GalleryRegistration connectMuse{"connect-sheet-musecode", QSize(),
                                      [](const ViewEnvironment& env) { return sheet(env, UsageProvider::musecode); }};
const GalleryRegistration connectKey{
    "connect-sheet-deepseek-key", QSize(), [](const ViewEnvironment& env) {
        // The key is typed but not sent: primaryAction() is not called, so the sheet shows a
        // filled field before verification.
        return sheet(env, UsageProvider::deepseek,
                     [](WindowWorld&, ConnectAccountView& view) { typeKey(view, "sk-gallery-key"); });
    }};
const GalleryRegistration connectRegion{"connect-sheet-minimax", QSize(),
                                        [](const ViewEnvironment& env) { return sheet(env, UsageProvider::minimax); }};
const GalleryRegistration connectVerifying{
    "connect-sheet-qoder-verifying", QSize(), [](const ViewEnvironment& env) {
        return sheet(env, UsageProvider::qoder, [](WindowWorld& world, ConnectAccountView& view) {
            // The route has to stand before primaryAction() sends its request. It gives no answer
            // until it is cancelled, which keeps the sheet verifying for as long as it is shown.
            world.loader().route(std::string("https://"), {.blockUntilCancelled = true});
            typeKey(view, "pt-gallery-token");
            view.primaryAction();
            QApplication::processEvents();
        });
    }};
const GalleryRegistration connectDeviceCode{
    "connect-sheet-kimi-code", QSize(), [](const ViewEnvironment& env) {
        return sheet(env, UsageProvider::kimi, [](WindowWorld& world, ConnectAccountView& view) {
            const std::string page = "https://www.kimi.com/code/authorize_device";
            // The first step of the device sign-in is answered at once with a code to type, valid
            // for 600 seconds and polled every 5.
            world.loader().route(kimiDeviceAuthorizationEndpoint(),
                                 testing::FakeUrlLoader::json(
                                     200, R"({"device_code":"dc","user_code":"WDJB-MJHT","verification_uri":")" + page +
                                              R"(","verification_uri_complete":")" + page +
                                              R"(?user_code=WDJB-MJHT","expires_in":600,"interval":5})"));
            // The second step, the request for the token, is held open, so the sign-in neither
            // succeeds nor fails and the code stays on the sheet.
            world.loader().route(kimiTokenEndpoint(), {.blockUntilCancelled = true}, "POST");
            view.primaryAction();
            // The answer reaches the login through the queue. Waiting for the authorization here,
            // and then handling events, makes sure the code is on the sheet before it is measured.
            world.queue().drainUntil([&] { return view.login().authorization().has_value(); });
            QApplication::processEvents();
        });
    }};
// The last argument gives the world its library, and with it the account to reconnect.
const GalleryRegistration reconnectSheet{
    "reconnect-sheet", QSize(), [](const ViewEnvironment& env) { return sheet(env, UsageProvider::codex, {}, true); }};
const GalleryRegistration credentialInfo{"credential-info-sheet", QSize(), [](const ViewEnvironment& env) {
                                             // Needs neither a login nor an account, so it is
                                             // embedded directly and not through sheet().
                                             auto* world = new WindowWorld(env, false);
                                             world->embed(new CredentialInfoView(world->environment()));
                                             return world;
                                         }};

}  // namespace

}  // namespace tallimo::gallery
