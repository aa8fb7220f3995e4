// The connect sheet over a real catalog and sign-in coordinator whose services answer from the
// scripted loader: the service chooser, each kind of sign-in panel, the key rules, the alert, and
// connecting and reconnecting end to end.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>

#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/platform/Tasks.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "core/services/providers/glm/GLMCredentials.h"
#include "tests/support/LatchedKeychain.h"
#include "tests/ui/window/WindowTestWorld.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/ProgressLine.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/ConnectProviderTile.h"
#include "ui/window/GLMAPIKeyFields.h"
#include "ui/window/MiniMaxAPIKeyFields.h"
#include "ui/window/QoderPATFields.h"
#include "ui/window/SignInPanel.h"
#include "widget/fetch/WidgetUsageFetcher.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/timeline/UsageTimelineProvider.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;
using testing::LatchedKeychain;

// Every test drives a real ConnectAccountView from outside: script the loader's replies, pick a
// service on the model, open() the sheet, then type, click and settle before asserting. The
// helpers below look widgets up afresh on each call, because what is on show changes with the
// chosen service and the sign-in's state. All of them except choose() need open() to have run
// first.
class ConnectAccountViewTest : public testing::WindowTestWorld {
protected:
    // Destroys the sheet through the base's hook. The sheet's onConnected callback captures this
    // fixture, so it must not outlive it.
    void closeViews() override { sheet.reset(); }

    // Shows a new sheet in place of any earlier one. The new sheet is built before the assignment
    // destroys the old one, so references and widget pointers taken from the previous sheet dangle
    // afterwards. Passing a record opens the sheet in its reconnect form.
    ConnectAccountView& open(std::optional<AccountConnectionRecord> reconnecting = std::nullopt) {
        ConnectAccountView::Options options;
        options.reconnecting = std::move(reconnecting);
        options.onConnected = [this](const Uuid& id) { connected.push_back(id); };
        sheet = std::make_unique<ConnectAccountView>(environment(), loginEnvironment(), std::move(options));
        sheet->show();
        settle();
        return *sheet;
    }
    // Sets the choice on the model rather than clicking a tile, so it also works before open() and
    // lets a test check that a new sheet starts from the model's choice.
    void choose(UsageProvider provider) {
        model->setConnectingProvider(provider);
        settle();
    }
    SignInPanel& panel() { return *sheet->panel(); }
    // The visible key field of the chosen service.
    QLineEdit* keyField() {
        for (auto* field : panel().findChildren<QLineEdit*>()) {
            // isVisibleTo() asks whether the field would show if the sheet did, so this still
            // finds the field after the sheet has closed. The password echo mode is what tells a
            // key field from other line edits.
            if (field->isVisibleTo(sheet.get()) && field->echoMode() == QLineEdit::Password) return field;
        }
        return nullptr;
    }
    void type(const QString& text) {
        QLineEdit* field = keyField();
        // A fatal assertion leaves only this helper, so the calling test is marked failed but
        // carries on with its next line.
        ASSERT_NE(field, nullptr);
        field->setText(text);
        settle();
    }
    // The region form on show (the three forms share one meta-object, so findChild cannot tell them apart).
    RegionCredentialFields* visibleForm() {
        // Only the base type is returned. Callers tell the forms apart with dynamic_cast, which
        // goes by the C++ type and not by Qt's meta-object.
        for (auto* form : panel().findChildren<RegionCredentialFields*>()) {
            if (form->isVisibleTo(sheet.get())) return form;
        }
        return nullptr;
    }
    // A missing line and a hidden one both give an empty string, so tests can check for no
    // progress with isEmpty().
    QString progressText() {
        auto* line = sheet->findChild<ProgressLine*>("signInProgress");
        return line && line->isVisibleTo(sheet.get()) ? line->text() : QString();
    }

    std::unique_ptr<ConnectAccountView> sheet;
    // Ids in the order the sheet reported them. Tests wait for this to become non-empty as the
    // sign that a connection went through, and open() does not clear it.
    std::vector<Uuid> connected;
};

TEST_F(ConnectAccountViewTest, TheChooserOffersEveryServiceInFourColumnsWithTheModelsChoiceSelected) {
    // Chosen before the sheet exists, so the selected tile proves that the sheet reads the model
    // when it is built.
    choose(UsageProvider::grok);
    open();
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetTitle")->text(), "Connect Account");
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetSubtitle")->text(), "Choose a service to start tracking your usage.");
    auto* grid = sheet->findChild<QWidget*>("providerGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->accessibleName(), "Provider");
    auto* layout = static_cast<QGridLayout*>(grid->layout());
    const auto services = supportedProviders();
    // Adding or removing a service means changing this count. Thirteen tiles fill three rows of
    // four and leave the last, index 12, alone at row 3, column 0.
    ASSERT_EQ(services.size(), 13u);
    for (std::size_t i = 0; i < services.size(); ++i) {
        auto* tile = sheet->tile(services[i]);
        ASSERT_NE(tile, nullptr);
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        layout->getItemPosition(layout->indexOf(tile), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, static_cast<int>(i) / 4);
        EXPECT_EQ(column, static_cast<int>(i) % 4);
        // Checked for each tile, so exactly the model's choice may be selected and no second tile
        // along with it.
        EXPECT_EQ(tile->isSelected(), services[i] == UsageProvider::grok) << tile->text().toStdString();
    }
    EXPECT_EQ(sheet->tile(UsageProvider::commandcode)->text(), "Command Code");

    // A tile only chooses: the model learns it, the sheet follows, nothing is sent.
    click(sheet->tile(UsageProvider::deepseek));
    settle();
    EXPECT_EQ(model->connectingProvider(), UsageProvider::deepseek);
    EXPECT_TRUE(sheet->tile(UsageProvider::deepseek)->isSelected());
    EXPECT_FALSE(sheet->tile(UsageProvider::grok)->isSelected());
    EXPECT_FALSE(sheet->login().isConnecting());
    EXPECT_TRUE(loader->requests().empty());
    EXPECT_TRUE(shown(sheet.get(), "requestMore"));
}

// What the primary button says and whether it may be pressed, by service and typed text.
TEST_F(ConnectAccountViewTest, ThePrimaryButtonFollowsTheServiceAndTheTypedKeysRules) {
    struct Case {
        UsageProvider provider;
        QString typed;
        const char* title;
        bool enabled;
    };
    // The prefix comes from the endpoint constants, so the refused MiniMax key below follows any
    // change to it.
    const std::string payAsYouGo = endpoints::kMiniMaxPayAsYouGoKeyPrefix;
    // The cases show that blanks around a key are dropped before it is judged, while blanks inside
    // it are not: "  sk-key \n" enables the button, "sk key" and "key\tkey" do not, and "   "
    // counts as empty. The typed text is ignored for services without a key form.
    const Case cases[] = {
        {UsageProvider::codex, {}, "Continue in Browser", true},
        {UsageProvider::cursor, {}, "Continue in Browser", true},
        {UsageProvider::kimi, {}, "Get Verification Code", true},
        {UsageProvider::musecode, {}, "Get Verification Code", true},
        {UsageProvider::deepseek, {}, "Connect DeepSeek", false},
        {UsageProvider::deepseek, "  sk-key \n", "Connect DeepSeek", true},
        {UsageProvider::deepseek, "sk key", "Connect DeepSeek", false},
        {UsageProvider::glm, "glm-key", "Connect GLM", true},
        {UsageProvider::glm, "   ", "Connect GLM", false},
        {UsageProvider::minimax, "token-plan-key", "Connect MiniMax", true},
        {UsageProvider::minimax, QString::fromStdString(payAsYouGo + "anything"), "Connect MiniMax", false},
        {UsageProvider::qoder, "pat", "Connect Qoder", true},
        {UsageProvider::qoder, QString::fromUtf8("pa\u200Bt"), "Connect Qoder", false},  // a format character
        {UsageProvider::opencodego, "key\tkey", "Connect OpenCode Go", false},
        {UsageProvider::commandcode, "\ncc-key\n", "Connect Command Code", true},
    };
    open();
    for (const Case& c : cases) {
        choose(c.provider);
        // Services without a form have no key field, and type() would fail on them. For the others
        // even an empty value is typed, because a form keeps its text and would otherwise carry
        // over what the last case for that service left there.
        if (SignInPanel::usesCredentialForm(c.provider)) type(c.typed);
        EXPECT_EQ(sheet->primaryButton()->text().toStdString(), c.title) << c.typed.toStdString();
        EXPECT_EQ(sheet->primaryButton()->isEnabled(), c.enabled) << c.title << " '" << c.typed.toStdString() << "'";
        // The keyring note and the card go with the key form, so both are expected for exactly the
        // services that take a typed key.
        EXPECT_EQ(shown(sheet.get(), "keyringNote"), SignInPanel::usesCredentialForm(c.provider));
        EXPECT_EQ(shown(sheet.get(), "signInCard"), SignInPanel::usesCredentialForm(c.provider));
        EXPECT_EQ(shown(sheet.get(), "museCodeNotice"), c.provider == UsageProvider::musecode);
    }
}

TEST_F(ConnectAccountViewTest, EachKeyServiceShowsItsOwnFormAndKeepsItsTypedValue) {
    open();
    choose(UsageProvider::glm);
    // A dynamic_cast of a null pointer is null, so this fails both when no form is on show and
    // when the wrong one is.
    EXPECT_NE(dynamic_cast<GLMAPIKeyFields*>(visibleForm()), nullptr);
    choose(UsageProvider::minimax);
    EXPECT_NE(dynamic_cast<MiniMaxAPIKeyFields*>(visibleForm()), nullptr);
    choose(UsageProvider::qoder);
    EXPECT_NE(dynamic_cast<QoderPATFields*>(visibleForm()), nullptr);
    EXPECT_EQ(panel().findChild<QLabel*>("signInTitle")->text().toStdString(), connectTitle(UsageProvider::qoder));

    choose(UsageProvider::deepseek);
    EXPECT_EQ(keyField()->placeholderText(), "API Key");
    type("sk-deepseek");
    // The search starts inside DeepSeek's own form so that it cannot land on another service's
    // link.
    auto* link = panel().findChild<QWidget*>("keyForm-deepseek")->findChild<LinkLabel*>("apiKeyPageLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->title(), "Get API Key");
    // Emitting the signal stands in for a click on the link. The fixture's browser records the
    // address, which the next line compares.
    Q_EMIT link->activated();
    EXPECT_EQ(browser.opened, std::vector<std::string>{DeepSeekBalanceService::apiKeysPageURL()});

    // Going to another service and back shows that each form holds its own text: GLM's field is
    // empty while DeepSeek's key is still there on return.
    choose(UsageProvider::glm);
    EXPECT_TRUE(keyField()->text().isEmpty());
    choose(UsageProvider::deepseek);
    EXPECT_EQ(keyField()->text(), "sk-deepseek");
    // The browser sign-ins show no card until something runs.
    choose(UsageProvider::claude);
    EXPECT_FALSE(shown(sheet.get(), "signInCard"));
    EXPECT_TRUE(progressText().isEmpty());
}

TEST_F(ConnectAccountViewTest, AKeyIsCheckedTrimmedWithTheFormLockedThenTheConnectionIsAddedAndTheSheetCloses) {
    // The reply is held back until the request is cancelled, so the sheet stays in its connecting
    // state for as long as the checks below need it.
    loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true});
    choose(UsageProvider::deepseek);
    open();
    type("  sk-typed-key\n");
    click(sheet->primaryButton());
    settle();
    ASSERT_TRUE(sheet->login().isConnecting());
    EXPECT_EQ(sheet->primaryButton()->text(), "Connecting…");
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    // The lookup goes by visibility and echo mode and not by the enabled state, so it still finds
    // the locked field.
    EXPECT_FALSE(keyField()->isEnabled());
    // The key page stays reachable while the key is checked.
    EXPECT_TRUE(panel().findChild<QWidget*>("keyForm-deepseek")->findChild<LinkLabel*>()->isEnabled());
    auto* verifying = panel().findChild<ProgressLine*>("verifyingLine");
    EXPECT_TRUE(verifying->isVisibleTo(sheet.get()));
    EXPECT_EQ(verifying->text(), "Verifying API key…");
    EXPECT_EQ(verifying->accessibleName(), "Verifying API key…");
    EXPECT_FALSE(sheet->tile(UsageProvider::codex)->isEnabled());
    // The window's close button does not end a running sign-in; "Cancel" does.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    click(sheet->cancelButton());
    EXPECT_FALSE(sheet->login().isConnecting());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(keyField()->text().isEmpty());  // nothing typed outlives the sheet

    // A fresh sheet whose check succeeds.
    answerDeepSeek();
    // No choose() is needed here, as the model still holds DeepSeek from the first half of the
    // test.
    open();
    type("  sk-typed-key\n");
    click(sheet->primaryButton());
    // The check finishes asynchronously, so the test waits for the callback instead of trusting a
    // single settle().
    ASSERT_TRUE(settleUntil([&] { return !connected.empty(); }));
    settle();
    ASSERT_EQ(catalog().connections().size(), 1u);
    // The id given to the callback must be the one the catalog stored, because a caller uses it to
    // find the new connection.
    EXPECT_EQ(connected, std::vector<Uuid>{catalog().connections()[0].id});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // Read back through the connection's own credential key, which proves that the record and the
    // stored secret belong together.
    const auto stored =
        ConnectionSecrets::loadDecodable<DeepSeekCredentials>(catalog().connections()[0].oauthCredentialKey());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->apiKey, "sk-typed-key");
    // Looking for the trimmed key also catches the text as it was typed, since that contains it.
    for (const auto& line : testing::TestEnvironment::logLines())
        EXPECT_EQ(line.find("sk-typed-key"), std::string::npos);
}

TEST_F(ConnectAccountViewTest, AFailedSignInShowsItsMessageAsPlainTextAndKeepsWhatWasTyped) {
    // The error body carries markup on purpose. QMessageBox guesses the format by default and
    // could render such tags, which is why the alert's format is checked to be plain text below.
    loader->route(DeepSeekBalanceService::balanceURL(), FakeUrlLoader::json(401, R"({"error":"<b>bad</b>"})"));
    choose(UsageProvider::deepseek);
    open();
    type("sk-wrong");
    click(sheet->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return sheet->alert() != nullptr; }));
    QMessageBox* alert = sheet->alert();
    EXPECT_EQ(alert->windowTitle(), "Unable to Connect");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // An alert on show implies that the coordinator holds a message, so the optional can be read
    // directly here.
    EXPECT_EQ(alert->text().toStdString(), *sheet->login().errorMessage());
    EXPECT_EQ(keyField()->text(), "sk-wrong");
    EXPECT_TRUE(keyField()->isEnabled());
    // Dismissing the alert is what clears the coordinator's message. The alert pointer is not used
    // after this, because the sheet lets go of the box once it is dismissed.
    alert->buttons().first()->click();
    settle();
    EXPECT_FALSE(sheet->login().errorMessage());
    EXPECT_EQ(sheet->alert(), nullptr);
    EXPECT_TRUE(catalog().connections().empty());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(ConnectAccountViewTest, ADeviceSignInShowsTheCodeToCopyAndThePageToOpen) {
    const std::string page = "https://www.kimi.com/code/authorize_device";
    // The reply offers both the bare page and one with the code already in its query. The sheet is
    // expected to use the second, as the address checks below show.
    loader->route(kimiDeviceAuthorizationEndpoint(),
                  FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":")" +
                                               page + R"(","verification_uri_complete":")" + page +
                                               R"(?user_code=ABCD-EFGH","expires_in":600,"interval":5})"));
    // In the device flow this error means that the user has not approved yet, so the sign-in keeps
    // polling and the code stays on show for the rest of the test.
    loader->route(kimiTokenEndpoint(), FakeUrlLoader::json(400, R"({"error":"authorization_pending"})"), "POST");
    choose(UsageProvider::kimi);
    open();
    EXPECT_FALSE(shown(sheet.get(), "signInCard"));
    click(sheet->primaryButton());
    // Read straight after the click with no settle() between, so the progress text has to appear
    // before the reply is handled.
    EXPECT_EQ(progressText(), "Requesting a verification code…");
    ASSERT_TRUE(settleUntil([&] { return sheet->login().authorization().has_value(); }));

    EXPECT_TRUE(shown(sheet.get(), "signInCard"));
    EXPECT_TRUE(progressText().isEmpty());
    auto* code = panel().findChild<QLabel*>("verificationCode");
    ASSERT_TRUE(code->isVisibleTo(sheet.get()));
    EXPECT_EQ(code->text(), "ABCD-EFGH");
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(code->accessibleName(), "Verification code: ABCD-EFGH");
    EXPECT_EQ(panel().findChild<ProgressLine*>("waitingLine")->text(), "Waiting for approval…");
    auto* copy = panel().findChild<QPushButton*>("copyCode");
    EXPECT_EQ(copy->text(), "Copy Code");
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCD-EFGH");
    // A second press must leave the label at "Copied" and not switch it back.
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");

    auto* address = panel().findChild<LinkLabel*>("verificationAddress");
    ASSERT_TRUE(address->isVisibleTo(sheet.get()));
    EXPECT_EQ(address->title().toStdString(), page + "?user_code=ABCD-EFGH");
    Q_EMIT address->activated();
    // The list holds exactly one address, so showing the code did not open the page by itself;
    // only the link did.
    EXPECT_EQ(browser.opened, std::vector<std::string>{page + "?user_code=ABCD-EFGH"});
    // Return opens the page again while the code is shown.
    EXPECT_EQ(sheet->primaryButton()->text(), "Open Verification Page");
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    sheet->primaryAction();
    // Two openings in all: one from the link above and one from the primary action.
    EXPECT_EQ(browser.opened.size(), 2u);
    EXPECT_FALSE(sheet->tile(UsageProvider::kimi)->isEnabled());

    // Closing the sheet ends the sign-in: the code goes and a later approval changes nothing.
    click(sheet->cancelButton());
    EXPECT_FALSE(sheet->login().isConnecting());
    EXPECT_FALSE(sheet->login().authorization());
    EXPECT_TRUE(catalog().connections().empty());
}

TEST_F(ConnectAccountViewTest, ABrowserSignInSaysWhereToContinue) {
    choose(UsageProvider::claude);
    open();
    EXPECT_EQ(sheet->primaryButton()->text(), "Continue in Browser");
    click(sheet->primaryButton());
    // The wait also ends on an error, so a sign-in that cannot start fails at the next check
    // instead of running out the time limit.
    ASSERT_TRUE(settleUntil([&] { return !browser.opened.empty() || sheet->login().errorMessage(); }));
    EXPECT_EQ(progressText(), "Complete sign-in in your browser.");
    EXPECT_FALSE(shown(sheet.get(), "signInCard"));
    EXPECT_EQ(sheet->primaryButton()->text(), "Connecting…");
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    // Ends the sign-in that the click began, so none is left running when the test finishes.
    click(sheet->cancelButton());
    EXPECT_FALSE(sheet->login().isConnecting());
}

TEST_F(ConnectAccountViewTest, ReconnectingOpensWithTheStoredRegionAndAnEmptyKey) {
    const auto old = addConnection("glm", "Work GLM");
    ConnectionSecrets::saveCredential(GLMCredentials{"stored-secret", GLMRegion::global}, old.oauthCredentialKey());
    // The model is set to another service on purpose: the record's GLM must win over it, which
    // activeProvider() confirms below.
    choose(UsageProvider::deepseek);
    open(old);
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetTitle")->text(), "Reconnect");
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetSubtitle")->text(), "Sign in again to reconnect this account.");
    EXPECT_EQ(sheet->findChild<QWidget*>("providerGrid"), nullptr);
    EXPECT_EQ(sheet->findChild<QWidget*>("requestMore"), nullptr);
    EXPECT_EQ(sheet->activeProvider(), UsageProvider::glm);
    EXPECT_EQ(sheet->primaryButton()->text(), "Connect GLM");
    auto* fields = dynamic_cast<GLMAPIKeyFields*>(visibleForm());
    ASSERT_NE(fields, nullptr);
    // The region is read from the keyring after the sheet is already on show, hence the wait. The
    // empty key is checked only afterwards, so it cannot pass merely because the read had not
    // finished.
    ASSERT_TRUE(settleUntil([&] { return fields->region() == GLMRegion::global; }));
    EXPECT_TRUE(fields->apiKey().isEmpty());  // a stored key is never shown again
}

// Without the service grid the sheet keeps its width, and its short form shows whole, unscrolled.
TEST_F(ConnectAccountViewTest, AReconnectSheetShowsItsFormWithoutScrolling) {
    // One browser sign-in, which shows no card, and one service with a key form, so both shapes of
    // the sheet are measured.
    for (const char* provider : {"claude", "glm"}) {
        open(addConnection(provider, "Work"));
        auto* scroll = sheet->findChild<QScrollArea*>("sheetScroll");
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(sheet->width(), ConnectAccountView::kWidth) << provider;
        // A scroll bar whose maximum is 0 has nowhere to go, which means that the content fits the
        // viewport.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << provider;
        sheet.reset();
        settle();
    }
}

TEST_F(ConnectAccountViewTest, ClosingWhileTheStoredRegionIsReadFromAShutKeyringWaitsForNothing) {
    const auto old = addConnection("glm", "Work GLM");
    ConnectionSecrets::saveCredential(GLMCredentials{"stored-secret", GLMRegion::global}, old.oauthCredentialKey());
    // The latch goes in after the credential has been saved, so that it holds the sheet's read and
    // not the test's own write.
    auto keychain = std::make_shared<LatchedKeychain>(testEnvironment.keychain());
    useKeychainBackend(keychain);
    open(old);
    // The read must already be held when the sheet goes; destroying it earlier would not exercise
    // the case.
    ASSERT_TRUE(settleUntil([&] { return keychain->waitingCalls() > 0; }));

    // The read is held until the test opens the keyring below: a sheet that waited would never go.
    sheet.reset();
    // The call is still waiting after the sheet is gone, which proves that the destructor did not
    // sit out the read.
    EXPECT_GT(keychain->waitingCalls(), 0);

    // The read ends once the keyring opens; its answer finds the sheet gone and touches nothing.
    keychain->open();
    // Ten seconds is only a ceiling for the worker to finish; normally the wait ends as soon as
    // the read does.
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(queue.pending(), 0u);
    settle();
    // A keyring call on the main thread would freeze the window for as long as the keyring stays
    // shut.
    EXPECT_EQ(keychain->mainThreadCalls(), 0);
}

// The catalog refreshes through the application's own fetch path, over the scripted loader.
class ConnectAccountViewReconnectTest : public ConnectAccountViewTest {
protected:
    // The lambda holds only this and reaches the fetcher through it, so a fetch may run only while
    // the fixture is alive.
    ConnectionCatalog::Fetch catalogFetch() override {
        return
            [this](const AccountConnectionRecord& r, std::stop_token stop) { return fetcher.fetchSnapshot(r, stop); };
    }
    // DeepSeek takes the renewed key and refuses every other.
    void answerRenewedKeyOnly() {
        // The answer is worked out per request from its header, so one route serves both halves of
        // the test: "Bearer sk-old" gets the 401, and "Bearer sk-renewed" gets a balance of 5.00
        // USD.
        loader->route([](const HttpRequest& request) { return request.url == DeepSeekBalanceService::balanceURL(); },
                      [](const HttpRequest& request) {
                          if (request.header("Authorization") != "Bearer sk-renewed") {
                              return FakeUrlLoader::json(401, R"({"error":{"message":"Authentication Fails"}})");
                          }
                          return FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                              "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})");
                      });
    }

    // Base members are constructed before this one, so the loader and clock passed here already
    // exist.
    ConnectionSnapshotFetcher fetcher{loader, nullptr, clock, {}, {}};
};

// A card refused with 401, a widget on the desktop set to that connection, and the tray showing
// it: after Reconnect all three still name the same connection, which now works.
TEST_F(ConnectAccountViewReconnectTest, AReconnectKeepsTheConnectionItsPlaceItsChoicesAndItsWidget) {
    answerRenewedKeyOnly();
    const auto personal = addConnection("glm", "Personal");
    // The connection to be renewed sits between two others, so a move in either direction would
    // show in the order compared below.
    const auto work = addConnection("deepseek", "Work");
    const auto team = addConnection("minimax", "Team");
    ConnectionSecrets::saveCredential(DeepSeekCredentials{"sk-old"}, work.oauthCredentialKey());
    catalog().persistLibrary();
    model->setMenuBarConnectionID(work.id);
    ConfigurationAppIntent widget;
    widget.connections = std::vector{*WidgetConnectionEntity::fromRecord(work)};
    // The widget's settings are captured before the reconnect and resolved only after it, as a
    // widget already placed on the desktop would be.
    const WidgetConfigurationValues placed = widget.toValues();

    // With the old key stored, this refresh is refused and leaves the card with an error, which is
    // the state that the reconnect has to repair.
    catalog().refresh(work.id);
    ASSERT_TRUE(settleUntil([&] { return !catalog().snapshots().at(work.id).isLoading; }));
    ASSERT_TRUE(catalog().snapshots().at(work.id).errorMessage);

    open(work);
    type("sk-renewed");
    click(sheet->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return !connected.empty(); }));
    // The sheet reporting success and the card finishing its load are separate events, so each has
    // its own wait.
    ASSERT_TRUE(settleUntil([&] { return !catalog().snapshots().at(work.id).isLoading; }));
    EXPECT_FALSE(sheet->isVisible());

    EXPECT_EQ(connected, std::vector<Uuid>{work.id});
    std::vector<std::pair<Uuid, std::string>> listed;
    for (const auto& r : catalog().connections()) listed.emplace_back(r.id, r.name);
    EXPECT_EQ(listed, (std::vector<std::pair<Uuid, std::string>>{
                          {personal.id, "Personal"}, {work.id, "Work"}, {team.id, "Team"}}));
    EXPECT_EQ(model->menuBarConnectionID(), work.id);
    const auto& card = catalog().snapshots().at(work.id);
    EXPECT_FALSE(card.errorMessage);
    EXPECT_TRUE(card.deepSeekBalance);
    EXPECT_EQ(ConnectionSecrets::loadDeepSeekCredentials(work.oauthCredentialKey()), DeepSeekCredentials{"sk-renewed"});
    // Widget writes still under way could change what the keyring holds, so they must finish
    // before its values are searched.
    catalog().waitForWidgetWrites();
    for (const auto& stored : testEnvironment.keychain().values())
        EXPECT_EQ(stored.find("sk-old"), std::string::npos) << "the old key is gone from the keyring";

    // The desktop widget, as the host reads it once the app's export has aged: the configured
    // connection, its credential, and a fetch of its own with the new key.
    clock.advance(3600);
    const auto suite = PreferencesSuite::shared();
    // From here on this local name hides the fixture's shown() helper within the test.
    const auto shown = ConfigurationAppIntent::fromValues(placed).resolvedConnections(suite.get(), {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, work.id);
    EXPECT_EQ(shown[0].name, "Work");
    WidgetUsageFetcher widgetFetch(loader, clock, [] { return PreferencesSuite::shared(); });
    UsageTimelineProvider::Environment host;
    host.sharedSuite = [] { return PreferencesSuite::shared(); };
    host.clock = &clock;
    host.source = &widgetFetch;
    const auto load = UsageTimelineProvider(host).loadConnection(shown[0], suite.get(), clock.now(), {});
    EXPECT_TRUE(load.item.hasToken) << "not \"Set up to show usage\"";
    EXPECT_EQ(load.status, WidgetSyncLogStatus::success);
    // The network path shows that the widget fetched for itself and did not reuse what the app had
    // exported.
    EXPECT_EQ(load.path, WidgetSyncLogPath::network);
    EXPECT_TRUE(load.item.snapshot.deepSeekBalance);
    // The last request to this address is the widget's own, so its header proves that the widget
    // picked up the renewed key.
    EXPECT_EQ(loader->requestsTo(DeepSeekBalanceService::balanceURL()).back().header("Authorization"),
              "Bearer sk-renewed");
}

TEST_F(ConnectAccountViewTest, AReconnectRecordOfAnUnknownServiceFallsBackToTheModelsChoice) {
    AccountConnectionRecord unknown;
    unknown.id = Uuid::random();
    // No supported service has this raw name, so the record cannot say which service to show.
    unknown.providerRaw = "retired";
    unknown.name = "Old";
    choose(UsageProvider::minimax);
    open(unknown);
    EXPECT_EQ(sheet->activeProvider(), UsageProvider::minimax);
    // The grid stays away even though the service came from the model: having a record is what
    // makes this a reconnect, whether or not its service is known.
    EXPECT_EQ(sheet->findChild<QWidget*>("providerGrid"), nullptr);
}

TEST_F(ConnectAccountViewTest, DemoModeSubmitsNothing) {
    choose(UsageProvider::deepseek);
    open();
    type("sk-key");
    // Demo mode is switched on after a valid key has been typed, so an empty form cannot be the
    // reason that nothing is sent.
    model->setIsDemoMode(true);
    settle();
    // Calling the action directly passes the button by, so the refusal has to come from the action
    // itself and not from a disabled button.
    sheet->primaryAction();
    settle();
    EXPECT_FALSE(sheet->login().isConnecting());
    EXPECT_TRUE(loader->requests().empty());
}

}  // namespace
}  // namespace tallimo
