// The accounts window over a real model and catalog: its routes, the demo strip, the model's
// requests, the toolbar, the account actions and connecting through the sheet.
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "tests/support/InMemoryCloudDatabase.h"
#include "tests/ui/window/WindowTestWorld.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/SymbolIcon.h"
#include "ui/overview/OverviewSyncButton.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaList.h"
#include "ui/window/AccountsToolbar.h"
#include "ui/window/AccountsView.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/SignInPanel.h"

namespace tallimo {
namespace {

using Destination = AccountsView::Destination;

class AccountsViewTest : public testing::WindowTestWorld {
protected:
    void closeViews() override { view.reset(); }

    AccountsView& make() {
        AccountsView::Options options;
        options.loginEnvironment = [this] { return loginEnvironment(); };
        view = std::make_unique<AccountsView>(environment(), std::move(options));
        view->resize(900, 640);
        view->show();
        settle();
        return *view;
    }
    QString pageName() { return view->currentPage()->objectName(); }
    QStringList sidebarTitles() {
        QStringList titles;
        for (int row = 0; row < view->sidebar()->count(); ++row) {
            const QString title = view->sidebar()->item(row)->text();
            if (!title.isEmpty()) titles << title;
        }
        return titles;
    }
    void choose(int row) {
        view->sidebar()->clearSelection();
        if (row >= 0) view->sidebar()->item(row)->setSelected(true);
        settle();
    }

    std::unique_ptr<AccountsView> view;
};

// Showing the window asks for a refresh, but only once the window is up: the refresh starts a worker
// per connection, which would hold up the showing itself.
TEST_F(AccountsViewTest, ShowingTheWindowRefreshesOnceTheWindowIsUp) {
    addConnection("deepseek", "Work");
    AccountsView::Options options;
    options.loginEnvironment = [this] { return loginEnvironment(); };
    view = std::make_unique<AccountsView>(environment(), std::move(options));
    clock.advance(60);
    const auto before = model->lastRefresh();
    view->show();
    EXPECT_FALSE(model->isRefreshing());
    EXPECT_EQ(model->lastRefresh(), before);
    ASSERT_TRUE(settleUntil([&] { return model->lastRefresh() == clock.now(); }));
}

TEST_F(AccountsViewTest, TheSidebarRoutesToEachPageAndTheToolbarShowsOnlyOverTheOverview) {
    make();
    EXPECT_EQ(sidebarTitles(), (QStringList{"Quota Monitor", "Usage", "Use on iPhone", "Settings"}));
    EXPECT_EQ(view->selection(), Destination::overview);
    EXPECT_EQ(view->sidebar()->selectedItems().first()->text(), "Quota Monitor");
    EXPECT_EQ(pageName(), "overviewPage");
    EXPECT_TRUE(view->toolbar()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sidebar()->item(4)->toolTip(), "Settings (Ctrl+,)");
    EXPECT_GE(view->minimumWidth(), 740);
    EXPECT_GE(view->minimumHeight(), 480);

    struct Route {
        int row;
        const char* page;
        std::optional<Destination> selection;
    };
    // Row 2 is the gap between the two groups.
    const Route routes[] = {{1, "TokensProfileView", Destination::profile},
                            {3, "IPhoneView", Destination::iPhone},
                            {4, "SettingsView", Destination::settings},
                            {-1, "overviewPage", std::nullopt},
                            {0, "overviewPage", Destination::overview}};
    for (const Route& route : routes) {
        choose(route.row);
        EXPECT_EQ(pageName().toStdString(), route.page);
        EXPECT_EQ(view->selection(), route.selection);
        EXPECT_EQ(view->toolbar()->isVisibleTo(view.get()), std::string(route.page) == "overviewPage");
    }
    EXPECT_FALSE(view->sidebar()->item(2)->flags() & Qt::ItemIsSelectable);
}

TEST_F(AccountsViewTest, TheDemoStripShowsOverTheOverviewAndTheProfileOnly) {
    const auto record = addConnection("claude", "Claude");
    make();
    view->setExpandedID(record.id);
    QWidget* profileBefore = nullptr;
    view->setSelection(Destination::profile);
    profileBefore = view->currentPage();
    EXPECT_EQ(view->demoBanner(), nullptr);

    model->setIsDemoMode(true);
    settle();
    EXPECT_FALSE(view->expandedID());               // demo mode collapses the open card
    EXPECT_NE(view->currentPage(), profileBefore);  // and builds the profile page anew
    EXPECT_EQ(pageName(), "TokensProfileView");
    const std::pair<std::optional<Destination>, bool> expected[] = {{Destination::overview, true},
                                                                    {Destination::profile, true},
                                                                    {Destination::iPhone, false},
                                                                    {Destination::settings, false},
                                                                    {std::nullopt, true}};
    for (const auto& [selection, banner] : expected) {
        view->setSelection(selection);
        EXPECT_EQ(view->demoBanner() != nullptr, banner);
    }
    // In demo mode the toolbar's actions are off, and connecting does nothing.
    EXPECT_FALSE(view->toolbar()->refreshButton()->isEnabled());
    EXPECT_FALSE(view->toolbar()->connectButton()->isEnabled());
    view->toolbar()->connectAccount();
    EXPECT_FALSE(model->isConnectPresented());
}

TEST_F(AccountsViewTest, TheModelsRequestsSwitchThePageEachTimeTheyAreMade) {
    const auto record = addConnection("codex", "Codex");
    make();
    model->showSettings();
    settle();
    EXPECT_EQ(view->selection(), Destination::settings);
    model->showUsage();
    settle();
    EXPECT_EQ(view->selection(), Destination::profile);
    model->showAccount(record.id);
    settle();
    EXPECT_EQ(view->selection(), Destination::overview);
    EXPECT_EQ(view->expandedID(), record.id);
    view->setSelection(Destination::iPhone);
    model->showAccount(record.id);  // the same request again is a new one
    settle();
    EXPECT_EQ(view->selection(), Destination::overview);
    model->setReceiptPrintRequest(TokensReceiptSnapshot{Uuid::random()});
    settle();
    EXPECT_EQ(view->selection(), Destination::profile);

    // Requests still pending when a window comes on screen are followed at once.
    view.reset();
    model->setReceiptPrintRequest(std::nullopt);
    model->showUsage();  // clears the account and settings requests
    settle();
    make();
    EXPECT_EQ(view->selection(), Destination::profile);
}

// A link or a desktop widget's click asks for an account: its card comes into view each time, also
// when it was left open and the list scrolled away from it.
TEST_F(AccountsViewTest, EachRequestForAnAccountScrollsItsCardIntoView) {
    std::vector<AccountConnectionRecord> records;
    for (int i = 0; i < 12; ++i) records.push_back(addConnection("codex", "Codex " + std::to_string(i)));
    make();
    QuotaList* list = view->overview()->list();
    const auto cardInView = [&] {
        QWidget* card = list->card(records.back().id);
        const QRect shown(card->mapTo(list->viewport(), QPoint(0, 0)), card->size());
        return list->viewport()->rect().contains(shown);
    };
    struct Case {
        const char* when;
        bool fromClosedWindow;
    };
    for (const Case& c : {Case{"first request", false}, Case{"again, scrolled away", false},
                          Case{"from a closed window, on another page", true}}) {
        SCOPED_TRACE(c.when);
        if (c.fromClosedWindow) {
            // As a widget's click does: the window shows, then asks for the card.
            view->setSelection(Destination::settings);
            view->hide();
            settle();
            view->show();
        }
        model->showAccount(records.back().id);
        settle();
        EXPECT_EQ(view->expandedID(), records.back().id);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !list->isRevealing(); }));
        EXPECT_TRUE(cardInView());
        list->verticalScrollBar()->setValue(0);
        QApplication::processEvents();
        ASSERT_FALSE(cardInView());
    }
}

TEST_F(AccountsViewTest, TheSettingsPhoneRowOpensThePhonePage) {
    make();
    view->setSelection(Destination::settings);
    auto* row = view->settingsPage()->findChild<QAbstractButton*>("iosApp");
    ASSERT_NE(row, nullptr);
    row->click();
    settle();
    EXPECT_EQ(view->selection(), Destination::iPhone);
    EXPECT_EQ(pageName(), "IPhoneView");
    EXPECT_EQ(view->sidebar()->selectedItems().first()->text(), "Use on iPhone");
}

TEST_F(AccountsViewTest, RenamingTrimsTheNameAndRefusesABlankOne) {
    const auto record = addConnection("claude", "Personal");
    make();
    view->rename(record);
    QDialog* dialog = view->renameDialog();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("accountName");
    auto* save = dialog->findChild<QPushButton*>("save");
    EXPECT_EQ(field->text(), "Personal");
    EXPECT_EQ(field->placeholderText(), "Account name");
    // It opens with the old name selected and the keyboard in it: typing replaces the name.
    EXPECT_TRUE(settleUntil([&] { return dialog->isActiveWindow() && dialog->focusWidget() == field; }));
    EXPECT_EQ(field->selectedText(), "Personal");
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, QStringLiteral("W"));
    QApplication::sendEvent(field, &letter);
    EXPECT_EQ(field->text(), "W");
    for (const char* blank : {"", "   ", " \n\t "}) {
        field->setText(blank);
        EXPECT_FALSE(save->isEnabled()) << "'" << blank << "'";
    }
    field->setText("  Work  ");
    save->click();
    settle();
    EXPECT_EQ(catalog().connection(record.id)->name, "Work");

    // No dialog in demo mode.
    model->setIsDemoMode(true);
    settle();
    view->rename(record);
    EXPECT_EQ(view->renameDialog(), nullptr);
}

TEST_F(AccountsViewTest, DisconnectingRemovesTheConnectionAndCollapsesItsCardCancellingOrReturnChangesNothing) {
    const auto record = addConnection("claude", "Personal");
    make();
    view->setExpandedID(record.id);
    view->setSelection(Destination::settings);

    view->disconnect(record);
    QMessageBox* box = view->disconnectConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Disconnect Account?");
    EXPECT_EQ(box->informativeText(),
              "This removes the account and its saved credentials from this computer. You can connect it again later.");
    box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->buttons().first()->click();
    settle();
    EXPECT_EQ(catalog().connections().size(), 1u);
    EXPECT_EQ(view->expandedID(), record.id);
    EXPECT_EQ(view->selection(), Destination::settings);

    // Return takes the default button, Cancel: a stray Return removes nothing.
    view->disconnect(record);
    box = view->disconnectConfirmation();
    ASSERT_NE(box, nullptr);
    settle();
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton*>("cancel"));
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &returnKey);
    settle();
    EXPECT_EQ(view->disconnectConfirmation(), nullptr) << "Return left the confirmation open";
    EXPECT_EQ(catalog().connections().size(), 1u);
    EXPECT_EQ(view->expandedID(), record.id);

    view->disconnect(record);
    box = view->disconnectConfirmation();
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("disconnect")->click();
    settle();
    EXPECT_TRUE(catalog().connections().empty());
    EXPECT_FALSE(view->expandedID());
    EXPECT_EQ(view->selection(), Destination::overview);
}

TEST_F(AccountsViewTest, AnOpenCardWhoseConnectionLeavesTheCatalogCollapses) {
    const auto record = addConnection("claude", "Personal");
    make();
    view->setExpandedID(record.id);
    catalog().setLibraryConnections({});
    settle();
    EXPECT_FALSE(view->expandedID());
}

TEST_F(AccountsViewTest, TheToolbarRefreshesAndConnectingThroughTheSheetOpensTheNewCard) {
    make();
    EXPECT_TRUE(settleUntil([&] { return !model->isRefreshing(); }));
    EXPECT_TRUE(view->toolbar()->refreshButton()->isEnabled());
    EXPECT_EQ(view->toolbar()->refreshButton()->toolTip(), "Refresh all accounts (Ctrl+R)");

    model->setConnectingProvider(UsageProvider::deepseek);
    click(view->toolbar()->connectButton());
    settle();
    EXPECT_EQ(model->connectingProvider(), UsageProvider::codex);  // the toolbar always starts at Codex
    ASSERT_TRUE(model->isConnectPresented());
    ConnectAccountView* sheet = view->connectSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->activeProvider(), UsageProvider::codex);

    answerDeepSeek();
    model->setConnectingProvider(UsageProvider::deepseek);
    settle();
    auto* field = sheet->panel()->findChild<QWidget*>("keyForm-deepseek")->findChild<QLineEdit*>();
    field->setText("sk-new");
    settle();
    click(sheet->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return catalog().connections().size() == 1 && !view->connectSheet(); }));
    const Uuid id = catalog().connections()[0].id;
    EXPECT_FALSE(model->isConnectPresented());
    EXPECT_EQ(view->selection(), Destination::overview);
    EXPECT_EQ(view->expandedID(), id);
}

TEST_F(AccountsViewTest, TheModelClosingTheConnectRequestClosesTheSheet) {
    make();
    model->presentConnectSheet(UsageProvider::claude);
    settle();
    ASSERT_NE(view->connectSheet(), nullptr);
    model->setIsDemoMode(true);  // demo mode withdraws the request
    settle();
    EXPECT_TRUE(settleUntil([&] { return view->connectSheet() == nullptr; }));
}

TEST_F(AccountsViewTest, ReconnectOpensTheSheetForTheRecordAndClosingItEndsTheReconnect) {
    const auto record = addConnection("glm", "Work");
    make();
    view->reconnect(record);
    settle();
    ConnectAccountView* sheet = view->connectSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isReconnecting());
    EXPECT_EQ(sheet->activeProvider(), UsageProvider::glm);
    sheet->reject();
    EXPECT_TRUE(settleUntil([&] { return view->connectSheet() == nullptr; }));
    EXPECT_FALSE(model->isConnectPresented());
}

// DeepSeek refuses every key.
class AccountsViewRefusedKeyTest : public AccountsViewTest {
protected:
    ConnectionCatalog::Fetch catalogFetch() override {
        return [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
            throw DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized);
        };
    }
};

// A DeepSeek key the service refused: the open card offers Reconnect beside the failure, not a
// "Try Again" that would fail the same way, and it opens the sheet that takes a new key.
TEST_F(AccountsViewRefusedKeyTest, ARefusedKeyOffersReconnect) {
    const auto record = addConnection("deepseek", "Work");
    make();
    ASSERT_TRUE(settleUntil([&] {
        const auto found = catalog().snapshots().find(record.id);
        return found != catalog().snapshots().end() && found->second.errorMessage && !found->second.isLoading;
    }));
    view->setExpandedID(record.id);
    settle();
    auto* button = view->findChild<QPushButton*>("tryAgain");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(settleUntil([&] { return button->isVisible(); }));
    EXPECT_EQ(button->text(), "Reconnect");
    EXPECT_TRUE(button->isEnabled());
    click(button);
    ConnectAccountView* sheet = view->connectSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isReconnecting());
    EXPECT_EQ(sheet->activeProvider(), UsageProvider::deepseek);
    sheet->reject();
    EXPECT_TRUE(settleUntil([&] { return view->connectSheet() == nullptr; }));
}

// Sync is on over an in-memory share.
class AccountsViewSyncWorld : public AccountsViewTest {
protected:
    void configureCatalog(ConnectionCatalog::Options& options) override {
        const auto shared = PreferencesSuite::shared();
        shared->setString(CloudConnectionSyncController::kSyncFolderKey, "/share");
        shared->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
        CloudConnectionSyncController::Options sync;
        sync.defaults = shared;
        sync.makeDatabase = [database = database](const std::string&, const std::string&) { return database; };
        sync.pollSeconds = 0;
        sync.reloadAllTimelines = [] {};
        auto controller = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(sync));
        this->sync = controller.get();
        options.cloudSync = std::move(controller);
    }

    std::shared_ptr<testing::InMemoryCloudDatabase> database = std::make_shared<testing::InMemoryCloudDatabase>();
    CloudConnectionSyncController* sync = nullptr;
};

// Sync is on, but the share was away when the application started.
class AccountsViewSyncTest : public AccountsViewSyncWorld {
protected:
    AccountsViewSyncTest() {
        // Away at the start and at the first activation, back for the second.
        for (int i = 0; i < 2; ++i)
            database->failNext(testing::InMemoryCloudDatabase::Operation::account,
                               CloudError(CloudErrorCode::accountTemporarilyUnavailable));
    }
    void activate(QWidget* window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QApplication::processEvents();
        settleUntil([&] { return !sync->isBusy() && queue.pending() == 0; });
    }
};

// A window coming to the front runs the foreground sync, automatic work: the share still away
// leaves the status waiting for the next try, with no alarm the user did not ask for; the next
// activation finds the share back and syncs.
TEST_F(AccountsViewSyncTest, ComingToTheFrontRunsTheForegroundSyncWhoseRetryableFailureIsNotShown) {
    ASSERT_TRUE(settleUntil([&] { return !sync->isBusy() && queue.pending() == 0; }));
    ASSERT_FALSE(sync->enabled());
    make();
    activate(view.get());
    EXPECT_FALSE(sync->errorMessage()) << *sync->errorMessage();
    EXPECT_TRUE(sync->waitingForAutomaticRetry());
    EXPECT_EQ(sync->statusTitle(), "Waiting to sync");
    EXPECT_FALSE(sync->enabled());

    QWidget other;
    other.show();
    activate(&other);
    activate(view.get());
    EXPECT_TRUE(sync->enabled());
    EXPECT_FALSE(sync->errorMessage()) << *sync->errorMessage();
}

// Sync is on over a share that answers.
using AccountsViewFolderSyncTest = AccountsViewSyncWorld;

// A full share fails a sync while the window is open: the toolbar's button says so at once, with
// the failure's own symbol, though neither the model nor the catalog changed; the next sync that
// goes through clears it.
TEST_F(AccountsViewFolderSyncTest, TheSyncButtonFollowsTheSyncsOwnState) {
    make();
    ASSERT_TRUE(settleUntil([&] { return sync->enabled() && !sync->isBusy() && queue.pending() == 0; }));
    auto* button = view->findChild<OverviewSyncButton*>("syncButton");
    ASSERT_NE(button, nullptr);
    const QString before = button->accessibleDescription();
    ASSERT_FALSE(before.contains("Sync incomplete"));
    const QImage calm = button->icon().pixmap(18).toImage();

    database->failNext(testing::InMemoryCloudDatabase::Operation::fetch, CloudError(CloudErrorCode::quotaExceeded));
    sync->syncNow();
    ASSERT_TRUE(settleUntil([&] { return sync->errorMessage() && !sync->isBusy(); }));
    EXPECT_TRUE(settleUntil([&] { return button->status().stateText == "Sync incomplete"; }))
        << button->status().stateText;
    EXPECT_TRUE(button->accessibleDescription().contains("Sync incomplete"));
    const QColor ink = environment().color(ThemeColor::primaryText);
    const QImage failed = button->icon().pixmap(18).toImage();
    EXPECT_NE(failed, calm);
    EXPECT_NE(failed, SymbolIcon::icon("icloud.slash", 18, ink).pixmap(18).toImage()) << "drawn as sync off";

    sync->syncNow();
    ASSERT_TRUE(settleUntil([&] { return !sync->errorMessage() && !sync->isBusy(); }));
    EXPECT_TRUE(settleUntil([&] { return button->status().stateText == "Synced"; })) << button->status().stateText;
}

// While sync stores the library, Disconnect says what a synced removal does: the connection goes
// from every computer of the folder, and its credentials from this one; local connections stay.
TEST_F(AccountsViewFolderSyncTest, DisconnectingASyncedConnectionSaysItGoesFromEveryComputer) {
    make();
    ASSERT_TRUE(settleUntil([&] { return sync->enabled() && !sync->isBusy() && queue.pending() == 0; }));
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = "claude";
    record.name = "Personal";
    record.createdAt = clock.now();
    record.cloudAccount = sync->account();
    catalog().setLibraryConnections({record});
    catalog().persistLibrary();
    settle();
    ASSERT_EQ(catalog().connections().size(), 1u);
    view->disconnect(catalog().connections()[0]);
    QMessageBox* box = view->disconnectConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(),
              "This removes the connection from every computer that syncs this folder, and its saved credentials "
              "from this computer. Your separate local connections are kept.");
    box->buttons().first()->click();
    settle();
}

// Tab from the sidebar into a page scrolled to its end reaches the page's first stop scrolled into
// view: the overview's first card, the Settings page's Theme choice.
TEST_F(AccountsViewTest, TabFromTheSidebarShowsThePagesFirstStop) {
    for (int i = 0; i < 12; ++i) addConnection("deepseek", "Account " + std::to_string(i));
    make();
    view->activateWindow();
    ASSERT_TRUE(settleUntil([&] { return view->isActiveWindow(); }));
    struct Case {
        Destination page;
        const char* firstStop;
    };
    for (const Case& c : {Case{Destination::overview, "cardHeader"}, Case{Destination::settings, "themePicker"}}) {
        SCOPED_TRACE(c.firstStop);
        view->setSelection(c.page);
        settle();
        QWidget* page = view->currentPage();
        auto* area = c.page == Destination::overview ? static_cast<QScrollArea*>(page->findChild<QuotaList*>())
                                                     : qobject_cast<QScrollArea*>(page);
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(settleUntil([&] { return area->verticalScrollBar()->maximum() > 0; }));
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle();

        view->sidebar()->setFocus(Qt::MouseFocusReason);
        // The toolbar's buttons may come first.
        for (int press = 0; press < 10 && !area->widget()->isAncestorOf(QApplication::focusWidget()); ++press) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
            QApplication::processEvents();
        }
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(area->widget()->isAncestorOf(focused));
        EXPECT_EQ(focused->objectName(), c.firstStop);
        EXPECT_TRUE(
            area->viewport()->rect().contains(QRect(focused->mapTo(area->viewport(), QPoint(0, 0)), focused->size())));
    }
}

}  // namespace
}  // namespace tallimo
