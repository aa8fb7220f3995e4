/*
 * Checks the forms in which a user picks a region and enters a credential, and the opener that
 * hands addresses to the desktop. A table of factories and region setters lets one test body drive
 * three views through their common base class, while other tests use a concrete view directly.
 * Widgets are found by object name, so the views must keep those names. A recording opener stands
 * in for the browser, and table rows run within one test share its list.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <memory>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/window/DesktopUrlOpener.h"
#include "ui/window/GLMAPIKeyFields.h"
#include "ui/window/MiniMaxAPIKeyFields.h"
#include "ui/window/QoderPATFields.h"

namespace tallimo {
namespace {

// Keeps the addresses in call order, repeats included, so a test can compare the whole list and
// notice a missing or an extra opening.
class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

// One row per view: how to make it, its texts, and its two regions' titles and pages.
struct FieldsCase {
    const char* name;
    std::function<RegionCredentialFields*(const ViewEnvironment&, UrlOpener&)> make;
    // setRegion takes a different enum in each view, so the setters cast the base reference down
    // unchecked. A row's setters may be given only the object its own make built; with another
    // row's view the cast is undefined behaviour.
    std::function<void(RegionCredentialFields&)> chooseGlobal;
    std::function<void(RegionCredentialFields&)> chooseChina;
    std::string fieldLabel;
    std::string linkTitle;
    std::string chinaTitle, globalTitle;
    std::string chinaPage, globalPage;
};

// Built on each call, so the title and page functions run inside a test and not during static
// initialisation.
std::vector<FieldsCase> cases() {
    return {
        {"GLM", [](const ViewEnvironment& env, UrlOpener& o) { return new GLMAPIKeyFields(env, o); },
         [](RegionCredentialFields& f) { static_cast<GLMAPIKeyFields&>(f).setRegion(GLMRegion::global); },
         [](RegionCredentialFields& f) { static_cast<GLMAPIKeyFields&>(f).setRegion(GLMRegion::china); }, "API Key",
         "Get API Key", title(GLMRegion::china), title(GLMRegion::global), apiKeysPageURL(GLMRegion::china),
         apiKeysPageURL(GLMRegion::global)},
        {"MiniMax", [](const ViewEnvironment& env, UrlOpener& o) { return new MiniMaxAPIKeyFields(env, o); },
         [](RegionCredentialFields& f) { static_cast<MiniMaxAPIKeyFields&>(f).setRegion(MiniMaxRegion::global); },
         [](RegionCredentialFields& f) { static_cast<MiniMaxAPIKeyFields&>(f).setRegion(MiniMaxRegion::china); },
         "Token Plan Key", "Get Token Plan Key", "China mainland", "Global", tokenPlanPageURL(MiniMaxRegion::china),
         tokenPlanPageURL(MiniMaxRegion::global)},
        {"Qoder", [](const ViewEnvironment& env, UrlOpener& o) { return new QoderPATFields(env, o); },
         [](RegionCredentialFields& f) { static_cast<QoderPATFields&>(f).setRegion(QoderRegion::global); },
         [](RegionCredentialFields& f) { static_cast<QoderPATFields&>(f).setRegion(QoderRegion::china); },
         "Personal Access Token", "Get Personal Access Token", "China mainland", "Global",
         personalAccessTokenPageURL(QoderRegion::china), personalAccessTokenPageURL(QoderRegion::global)},
    };
}

class CredentialFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_ui_window"); }
    testing::TestEnvironment environment;
    // Views made in the test bodies get view and browser by reference; as locals they are
    // destroyed before these fixture members.
    ViewEnvironment view;
    RecordingOpener browser;
};

TEST_F(CredentialFieldsTest, PickerFieldAndLinkFollowTheChosenRegion) {
    for (const FieldsCase& c : cases()) {
        // make returns a raw pointer that the caller owns.
        std::unique_ptr<RegionCredentialFields> fields(c.make(view, browser));
        auto* picker = fields->findChild<QComboBox*>("regionPicker");
        auto* field = fields->findChild<QLineEdit*>("credentialField");
        auto* link = fields->findChild<QLabel*>("credentialPageLink");
        ASSERT_TRUE(picker && field && link) << c.name;

        // China first, then Global; China chosen at first.
        ASSERT_EQ(picker->count(), 2) << c.name;
        EXPECT_EQ(picker->itemText(0).toStdString(), c.chinaTitle) << c.name;
        EXPECT_EQ(picker->itemText(1).toStdString(), c.globalTitle) << c.name;
        EXPECT_EQ(picker->currentIndex(), 0) << c.name;

        EXPECT_EQ(field->placeholderText().toStdString(), c.fieldLabel) << c.name;
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << c.name;
        EXPECT_TRUE(field->text().isEmpty()) << c.name;  // never filled in
        EXPECT_NE(link->text().toStdString().find(c.linkTitle), std::string::npos) << c.name;
        // With openExternalLinks on, QLabel would open the address itself and not emit
        // linkActivated, so the opener would be passed by.
        EXPECT_FALSE(link->openExternalLinks()) << c.name;

        // The link opens the page of the region chosen at that moment, before anything is typed.
        Q_EMIT link->linkActivated(QStringLiteral("page"));
        c.chooseGlobal(*fields);
        EXPECT_EQ(picker->currentIndex(), 1) << c.name;
        Q_EMIT link->linkActivated(QStringLiteral("page"));
        c.chooseChina(*fields);
        Q_EMIT link->linkActivated(QStringLiteral("page"));
        // The signal carries the same text three times, yet the pages differ: the target comes
        // from the region, not from the link's argument.
        EXPECT_EQ(browser.opened, (std::vector<std::string>{c.chinaPage, c.globalPage, c.chinaPage})) << c.name;
        // The rows share this opener; without clearing, the second row would find six addresses
        // where it expects three.
        browser.opened.clear();
    }
}

// The link is one Tab stop, and Return or Space opens the chosen region's page as a click does.
TEST_F(CredentialFieldsTest, TheKeyboardOpensTheLink) {
    MiniMaxAPIKeyFields fields(view, browser);
    fields.setRegion(MiniMaxRegion::global);
    auto* link = fields.findChild<QLabel*>("credentialPageLink");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(link->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
    for (const int key : {Qt::Key_Return, Qt::Key_Space}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers at once and does not take the event over, so the event can live on
        // the stack and the label needs no real focus.
        QCoreApplication::sendEvent(link, &press);
    }
    EXPECT_EQ(browser.opened, (std::vector<std::string>(2, tokenPlanPageURL(MiniMaxRegion::global))));
}

TEST_F(CredentialFieldsTest, TypedTextStaysAsTypedUntilCleared) {
    GLMAPIKeyFields fields(view, browser);
    auto* field = fields.findChild<QLineEdit*>("credentialField");
    int changes = 0;
    QObject::connect(&fields, &RegionCredentialFields::credentialChanged, [&] { ++changes; });
    // insert works at the cursor, which then stands after the new text. Three spaces fill the
    // field but do not count as a credential; the second insert appends to them.
    field->insert(QStringLiteral("   "));
    EXPECT_FALSE(fields.hasCredential());
    field->insert(QStringLiteral("key "));
    EXPECT_EQ(fields.apiKey(), QStringLiteral("   key "));  // the sheet trims, not the field
    EXPECT_TRUE(fields.hasCredential());
    EXPECT_EQ(changes, 2);
    fields.clearCredential();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(fields.hasCredential());
}

TEST_F(CredentialFieldsTest, RegionChangesAreAnnouncedForTheSheetsBinding) {
    QoderPATFields fields(view, browser);
    std::vector<int> announced;
    QObject::connect(&fields, &RegionCredentialFields::regionIndexChanged,
                     [&](int index) { announced.push_back(index); });
    fields.setRegion(QoderRegion::global);
    EXPECT_EQ(fields.region(), QoderRegion::global);
    fields.setRegion(QoderRegion::china);
    EXPECT_EQ(fields.region(), QoderRegion::china);
    // The form starts on China, index 0, so choosing Global gives 1 and going back gives 0; each
    // change is announced once.
    EXPECT_EQ(announced, (std::vector<int>{1, 0}));
}

TEST_F(CredentialFieldsTest, TheDesktopOpenerRefusesAnythingButWebAddresses) {
    DesktopUrlOpener opener;
    for (const char* address :
         {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@example.com", "not an address", "https://"}) {
        // The list holds other schemes, text without a scheme, and a web scheme with no host, so
        // the scheme alone is not enough to pass.
        EXPECT_FALSE(opener.open(address)) << address;
    }
}

}  // namespace
}  // namespace tallimo
