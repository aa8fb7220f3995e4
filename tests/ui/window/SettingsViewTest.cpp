// The settings page over a real model, real preference suites and a real autostart file in a
// temporary config folder: every row writes its choice and follows a change made elsewhere.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>

#include "core/app/catalog/Updater.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Tasks.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/ui/window/WindowTestWorld.h"
#include "ui/components/Controls.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/WidgetGuideView.h"
#include "ui/window/settings/OpenSourceLicensesView.h"
#include "ui/window/settings/SettingsLinkRow.h"
#include "ui/window/settings/SettingsView.h"

namespace tallimo {
namespace {

// A login item whose register and unregister always fail.
class BrokenLoginItem final : public LoginItem {
public:
    // Stays notRegistered whatever was tried, so a page that reads the state again after a failure
    // finds the item off.
    LoginItemStatus status() const override { return LoginItemStatus::notRegistered; }
    void registerItem() override { throw std::runtime_error("read-only"); }
    void unregisterItem() override { throw std::runtime_error("read-only"); }
};

class SettingsViewTest : public testing::WindowTestWorld {
protected:
    void SetUp() override {
        // The base set-up goes first, since the options below use its model, clock and test
        // environment.
        WindowTestWorld::SetUp();
        // A view environment over the real suites, so the rows meet what the rest of the app writes.
        ViewEnvironmentHost::Options hostOptions;
        hostOptions.useModel(*model);
        hostOptions.clock = &clock;
        hostOptions.standard = PreferencesSuite::standard();
        hostOptions.shared = PreferencesSuite::shared();
        // The desktop's look is a fixed answer and no minute timer runs, so results do not hang on
        // the machine or the moment.
        hostOptions.desktop = std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{});
        hostOptions.paletteIsDark = false;
        hostOptions.runsMinuteTimer = false;
        host = std::make_unique<ViewEnvironmentHost>(std::move(hostOptions));
        // Both files lie under the test's own root, so the autostart folder of the user running
        // the tests is not touched. The application and the widget host have separate files.
        autostart = testEnvironment.root() / "config" / "autostart" / kAutostartDesktopFileName;
        widgetsAutostart = testEnvironment.root() / "config" / "autostart" / kWidgetHostAutostartDesktopFileName;
    }
    // The page was handed browser and queue by address, so it has to be destroyed while they still
    // live.
    void closeViews() override { page.reset(); }

    // Builds, shows and settles a page. An empty factory stands for the real autostart item on the
    // test's file, and a null notifier leaves the page without a reminder service. The new page is
    // built before the assignment destroys an old one, so a test that wants only one alive resets
    // page first.
    SettingsView& make(std::function<std::unique_ptr<LoginItem>()> loginItem = {},
                       std::function<std::unique_ptr<LoginItem>()> widgetsLoginItem = {},
                       WeeklyResetNotifier* notifier = nullptr) {
        SettingsView::Options options;
        options.notifier = notifier;
        options.opener = &browser;
        options.mainQueue = &queue;
        // The page gets a factory, not an item, and may call it off the main thread: the
        // stuck-read test blocks inside it while the test goes on. Whatever a factory captures
        // must stay valid for that long.
        options.loginItem = loginItem ? loginItem : [this]() -> std::unique_ptr<LoginItem> {
            return std::make_unique<AutostartLoginItem>(autostart, "/usr/bin/tallimo");
        };
        options.widgetsLoginItem = widgetsLoginItem ? widgetsLoginItem : [this]() -> std::unique_ptr<LoginItem> {
            return std::make_unique<AutostartLoginItem>(widgetsAutostart, "/usr/bin/tallimo-widgets",
                                                        "Tallimo Widgets");
        };
        page = std::make_unique<SettingsView>(environment(), std::move(options));
        page->resize(700, 900);
        page->show();
        settle();
        return *page;
    }
    // Picks by the stored value, not by the visible text. An unknown value makes findData return
    // -1, which clears the selection. setCurrentIndex emits currentIndexChanged but not activated,
    // so only a row that listens to the former reacts.
    static void choose(QComboBox* box, const QVariant& value) { box->setCurrentIndex(box->findData(value)); }

    std::filesystem::path autostart;
    std::filesystem::path widgetsAutostart;
    std::unique_ptr<SettingsView> page;
};

TEST_F(SettingsViewTest, ThePageGoesAtOnceWhileItsLoginItemReadIsStuck) {
    // The autostart read sits where no stop request reaches (a portal's D-Bus call, say).
    auto entered = std::make_shared<std::atomic<int>>(0);
    // Shared pointers captured by value, because the worker's copy of the factory can outlive the
    // page and must still find the latch and the counter.
    auto release = std::make_shared<std::latch>(1);
    make([this, entered, release]() -> std::unique_ptr<LoginItem> {
        ++*entered;
        release->wait();
        return std::make_unique<AutostartLoginItem>(autostart, "/usr/bin/tallimo");
    });
    // Waits until the read has really begun; otherwise the page could go before there was anything
    // to be stuck on.
    ASSERT_TRUE(settleUntil([&] { return *entered > 0; }));

    // The read is held until the test releases it below: a page that waited for it would never go.
    page.reset();

    // Its answer comes after the page went and is dropped before it reaches the main queue.
    release->count_down();
    // The workers have to finish before the queue is looked at, or it could be empty merely
    // because the answer had not come yet. The ten seconds are a limit for a hang.
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(queue.pending(), 0u);
    settle();
}

// No notification service answers while the page reads the reminders' switch: it stays on, and the
// page says that nothing can be shown right now until the service answers again.
TEST_F(SettingsViewTest, AnAbsentNotificationServiceKeepsTheRemindersOn) {
    testing::FakeUserNotificationCenter center(NotificationAuthorizationStatus::unavailable);
    // Stored before the notifier and the page are made, so both start from reminders switched on.
    PreferencesSuite::shared()->setBoolean(WeeklyResetNotifier::kEnabledPreferenceKey, true);
    WeeklyResetNotifier notifier(center, clock, PreferencesSuite::shared());
    make({}, {}, &notifier);
    // isVisibleTo asks whether the label would show if the page did, so the answer does not depend
    // on the window being on screen.
    ASSERT_TRUE(settleUntil([this] { return page->notificationMessage()->isVisibleTo(page.get()); }));
    EXPECT_TRUE(page->notificationsSwitch()->isChecked());
    EXPECT_EQ(page->notificationMessage()->text(),
              "Notifications cannot be shown right now: no notification service answers on this desktop.");
    // The stored choice is checked beside the switch: a service that is away must not be written
    // down as the user's refusal.
    EXPECT_EQ(PreferencesSuite::shared()->boolean(WeeklyResetNotifier::kEnabledPreferenceKey), true);

    center.setStatus(NotificationAuthorizationStatus::authorized);
    // Hiding and showing the page makes it ask for the status again, which is how it learns that
    // the service is back.
    page->hide();
    page->show();
    ASSERT_TRUE(settleUntil([this] { return !page->notificationMessage()->isVisibleTo(page.get()); }));
    EXPECT_TRUE(page->notificationsSwitch()->isChecked());
    // The notifier and the center are locals of this test, while page belongs to the fixture and
    // would outlive them, so it is destroyed here by hand.
    page.reset();
}

TEST_F(SettingsViewTest, AFirstRunShowsTheDefaults) {
    make();
    EXPECT_EQ(page->themePicker()->currentText(), "System");
    EXPECT_EQ(page->usageDisplayPicker()->currentText(), "Remaining");
    EXPECT_EQ(page->refreshPicker()->currentText(), "Every 5 minutes");
    EXPECT_FALSE(page->openAtLoginSwitch()->isChecked());
    EXPECT_FALSE(page->demoSwitch()->isChecked());
    // Updates: without a signing key there is nothing to switch on, and the page says so.
    // Nor is it shown ticked, whatever the stored preference says.
    EXPECT_FALSE(page->automaticUpdatesSwitch()->isEnabled());
    EXPECT_FALSE(page->automaticUpdatesSwitch()->isChecked());
    EXPECT_FALSE(page->checkForUpdatesRow()->isEnabled());
    EXPECT_TRUE(page->findChild<QLabel*>("updatesNote")->isVisibleTo(page.get()));
    EXPECT_EQ(page->findChild<QLabel*>("updatesNote")->text(),
              "This build does not update itself: new versions come from where you installed it.");
    EXPECT_FALSE(page->notificationsSwitch()->isEnabled());  // no reminder service given
    for (QLabel* label : page->findChildren<QLabel*>()) {
        for (const char* word : {"Mac", "Dock", "System Settings", "⌘"}) {
            // fromUtf8 is needed for the last word, whose sign does not exist in Latin-1.
            EXPECT_FALSE(label->text().contains(QString::fromUtf8(word))) << label->text().toStdString();
        }
    }
}

TEST_F(SettingsViewTest, EachRowWritesItsChoice) {
    make();
    choose(page->themePicker(), QString("dark"));
    // One choice is followed through three places: the setting in memory, the theme worked out
    // from it, and the stored string.
    EXPECT_EQ(host->appearance().appTheme(), AppTheme::dark);
    EXPECT_TRUE(host->environment().theme().dark);
    EXPECT_EQ(PreferencesSuite::standard()->string("appTheme"), "dark");

    choose(page->usageDisplayPicker(), QString("used"));
    // This choice goes to the shared suite, whereas the theme above goes to the standard one.
    EXPECT_EQ(PreferencesSuite::shared()->string(kUsageDisplayPreferenceKey), "used");

    // The picker's data are seconds, passed to the model unchanged: 900 is a quarter of an hour,
    // and 0 is a valid choice too.
    choose(page->refreshPicker(), qlonglong(0));
    EXPECT_EQ(model->refreshInterval(), 0);
    choose(page->refreshPicker(), qlonglong(900));
    EXPECT_EQ(model->refreshInterval(), 900);

    page->demoSwitch()->click();
    EXPECT_TRUE(model->isDemoMode());
    page->demoSwitch()->click();
    EXPECT_FALSE(model->isDemoMode());
}

TEST_F(SettingsViewTest, RowsFollowChangesMadeElsewhere) {
    make();
    // These four changes go round the page, through the appearance object, the shared suite and
    // the model, so its rows can only learn of them by listening.
    host->appearance().setAppTheme(AppTheme::light);
    PreferencesSuite::shared()->setString(kUsageDisplayPreferenceKey, "used");
    model->setRefreshInterval(60);
    model->setIsDemoMode(true);
    settle();
    EXPECT_EQ(page->themePicker()->currentText(), "Light");
    EXPECT_EQ(page->usageDisplayPicker()->currentText(), "Used");
    EXPECT_EQ(page->refreshPicker()->currentText(), "Every minute");
    EXPECT_TRUE(page->demoSwitch()->isChecked());

    // The autostart file made or removed outside the page shows on the next look.
    AutostartLoginItem(autostart, "/usr/bin/tallimo").registerItem();
    // Here the page is asked to look again. The answer arrives later, so the switch is waited for
    // and not read at once.
    page->reloadOutsideState();
    ASSERT_TRUE(settleUntil([&] { return page->openAtLoginSwitch()->isChecked(); }));
    std::filesystem::remove(autostart);
    page->reloadOutsideState();
    EXPECT_TRUE(settleUntil([&] { return !page->openAtLoginSwitch()->isChecked(); }));
}

TEST_F(SettingsViewTest, OpenAtLoginWritesAndRemovesTheAutostartFile) {
    make();
    page->openAtLoginSwitch()->click();
    ASSERT_TRUE(settleUntil([&] { return page->openAtLoginSwitch()->isChecked(); }));
    EXPECT_TRUE(std::filesystem::exists(autostart));
    EXPECT_FALSE(page->loginMessage()->isVisibleTo(page.get()));
    page->openAtLoginSwitch()->click();
    // The click alone may already untick the switch, so the test also waits until it is enabled
    // again before it looks for the file.
    ASSERT_TRUE(
        settleUntil([&] { return !page->openAtLoginSwitch()->isChecked() && page->openAtLoginSwitch()->isEnabled(); }));
    EXPECT_FALSE(std::filesystem::exists(autostart));
}

TEST_F(SettingsViewTest, StartWidgetsAtLoginManagesTheWidgetHostsOwnAutostartFile) {
    make();
    EXPECT_FALSE(page->widgetsAtLoginSwitch()->isChecked());
    page->widgetsAtLoginSwitch()->click();
    ASSERT_TRUE(settleUntil([&] { return page->widgetsAtLoginSwitch()->isChecked(); }));
    std::ifstream written(widgetsAutostart);
    // Reads the whole file with its white space. The extra parentheses keep the line from being
    // parsed as a function declaration. A file that could not be opened gives an empty text, and
    // the searches below then fail.
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The newlines on both sides pin the whole line: "Name=Tallimo Widgets 2" would not match.
    EXPECT_NE(text.find("\nName=Tallimo Widgets\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/usr/bin/tallimo-widgets\"\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(autostart)) << "the app's own entry is another switch";
    EXPECT_FALSE(page->openAtLoginSwitch()->isChecked());

    page->widgetsAtLoginSwitch()->click();
    ASSERT_TRUE(settleUntil(
        [&] { return !page->widgetsAtLoginSwitch()->isChecked() && page->widgetsAtLoginSwitch()->isEnabled(); }));
    EXPECT_FALSE(std::filesystem::exists(widgetsAutostart));

    // Switched on elsewhere (the host does so for the first widget placed): the row follows.
    AutostartLoginItem(widgetsAutostart, "/usr/bin/tallimo-widgets", "Tallimo Widgets").registerItem();
    page->reloadOutsideState();
    EXPECT_TRUE(settleUntil([&] { return page->widgetsAtLoginSwitch()->isChecked(); }));

    // Destroys the page over the real file before one with a failing item is built. Only the
    // second factory is replaced, so the application's own switch keeps its real item.
    page.reset();
    make({}, [] { return std::make_unique<BrokenLoginItem>(); });
    page->widgetsAtLoginSwitch()->click();
    ASSERT_TRUE(settleUntil([&] { return page->widgetsLoginMessage()->isVisibleTo(page.get()); }));
    EXPECT_FALSE(page->widgetsAtLoginSwitch()->isChecked());
    EXPECT_EQ(page->widgetsLoginMessage()->text(),
              "Tallimo Widgets could not be set to start at login. Please try again.");
}

TEST_F(SettingsViewTest, AFailedRegistrationShowsTheRealStateAndSaysSo) {
    make([] { return std::make_unique<BrokenLoginItem>(); });
    page->openAtLoginSwitch()->click();
    ASSERT_TRUE(settleUntil([&] { return page->loginMessage()->isVisibleTo(page.get()); }));
    // The click had ticked the switch; after the failure it goes back to what status() reports,
    // which is off.
    EXPECT_FALSE(page->openAtLoginSwitch()->isChecked());
    EXPECT_EQ(page->loginMessage()->text(), "Tallimo could not be set to open at login. Please try again.");
    // The message reads after a warning symbol, which comes and goes with it.
    auto* symbol = page->loginMessage()->parentWidget()->findChild<QLabel*>("warningSymbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->isVisibleTo(page.get()));
    EXPECT_FALSE(symbol->pixmap().isNull());
    // Hidden directly, with no login action behind it, to show that the symbol follows the label's
    // own visibility.
    page->loginMessage()->hide();
    EXPECT_FALSE(symbol->isVisibleTo(page.get()));
    // The notification message has its own, hidden while there is no message.
    auto* notificationSymbol = page->notificationMessage()->parentWidget()->findChild<QLabel*>("warningSymbol");
    ASSERT_NE(notificationSymbol, nullptr);
    // Both symbols have the same object name and are told apart only by the parent the search
    // starts from, so this proves that two different ones were found.
    EXPECT_NE(notificationSymbol, symbol);
    EXPECT_FALSE(notificationSymbol->isVisibleTo(page.get()));
    page->notificationMessage()->show();
    EXPECT_TRUE(notificationSymbol->isVisibleTo(page.get()));
    // Its ink stands 3:1 from the page in both looks (the light look's plain orange did not).
    for (const AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        host->appearance().setAppTheme(theme);
        settle();
        // Taken anew for each theme, after settling, because the symbol's picture has to change
        // with the look.
        const QImage ink = notificationSymbol->pixmap().toImage();
        const QColor backdrop = environment().color(ThemeColor::windowBackground);
        // 1 is the lowest contrast ratio there is, that of two equal colours. A picture without an
        // opaque pixel stays at 1 and fails the check for 3.
        double strongest = 1;
        for (int y = 0; y < ink.height(); ++y) {
            for (int x = 0; x < ink.width(); ++x) {
                const QColor pixel = ink.pixelColor(x, y);
                // Half-transparent edge pixels blend with the page, so their stored colour is not
                // the one seen; only fully opaque ones count, and the strongest of them decides.
                if (pixel.alpha() == 255) strongest = std::max(strongest, Theme::contrastRatio(pixel, backdrop));
            }
        }
        EXPECT_GE(strongest, 3.0) << (theme == AppTheme::dark ? "dark" : "light");
    }
}

// versionText is called on the class and needs no page, so this is a plain test without the
// fixture.
TEST(SettingsVersionTextTest, TheBuildNumberFollowsInParenthesesWhenThereIsOne) {
    struct Case {
        std::string version, build;
        QString text;
    };
    // The four rows cover both parts present or empty. A dash takes the place of an empty version,
    // while an empty build drops its parentheses as well: "" with "57" gives the dash and "(57)".
    const Case cases[] = {
        {"1.4.2", "57", "1.4.2 (57)"},
        {"1.4.2", "", "1.4.2"},
        {"", "57", "\u2014 (57)"},
        {"", "", "\u2014"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsView::versionText(c.version, c.build), c.text) << c.version << "/" << c.build;
    }
}

TEST_F(SettingsViewTest, AboutLinksOpenTheirPages) {
    make();
    for (auto* row : page->findChildren<SettingsLinkRow*>()) {
        if (row->text() == "Privacy Policy") row->click();
    }
    // Comparing the whole list also catches a row that was not found, which leaves it empty, and a
    // second row of that name, which would open the page twice.
    EXPECT_EQ(browser.opened, std::vector<std::string>{std::string(SettingsView::kWebsite) + "/privacy"});
}

TEST_F(SettingsViewTest, TheSectionsComeInOrderAndTheWidgetsCardOpensTheGuideAndThePhonePage) {
    make();
    std::vector<int> tops;
    for (const char* name : {"generalSection", "updatesSection", "widgetsSection", "notificationsSection",
                             "aboutSection", "demoSection"}) {
        auto* section = page->findChild<QWidget*>(name);
        ASSERT_NE(section, nullptr) << name;
        // The tops are measured against the one content widget, so they can be compared however
        // deeply a section is nested.
        tops.push_back(section->mapTo(page->widget(), QPoint()).y());
    }
    EXPECT_TRUE(std::ranges::is_sorted(tops)) << "sections are stacked top to bottom in their order";

    auto* guide = page->findChild<SettingsLinkRow*>("howToUseWidgets");
    auto* phone = page->findChild<SettingsLinkRow*>("iosApp");
    ASSERT_NE(guide, nullptr);
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(guide->text(), "How to use widgets");
    EXPECT_EQ(phone->text(), "iOS App");
    // Both open something inside the application.
    EXPECT_EQ(guide->accessory(), "chevron.right");
    EXPECT_EQ(phone->accessory(), "chevron.right");

    // The guide opens as one sheet with its four steps, however often the row is clicked, and
    // can be opened again once it was closed.
    guide->click();
    guide->click();
    settle();
    // A QPointer turns null when its object is destroyed, so the check after closing can tell a
    // deleted sheet from one that is only hidden.
    QPointer<QDialog> sheet = page->widgetGuideSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    auto* content = sheet->findChild<WidgetGuideView*>();
    ASSERT_NE(content, nullptr);
    // Counted over the whole window, so a second guide from the second click would be found
    // wherever it was attached.
    EXPECT_EQ(page->window()->findChildren<WidgetGuideView*>().size(), 1);
    content->doneButton()->click();
    settle();
    EXPECT_EQ(page->widgetGuideSheet(), nullptr);
    EXPECT_TRUE(sheet.isNull());
    guide->click();
    ASSERT_NE(page->widgetGuideSheet(), nullptr);
    // Closes the reopened sheet before the phone row is tried.
    page->widgetGuideSheet()->close();

    int phonePage = 0;
    // The lambda runs directly inside the click, so the count can be read right after it without
    // settling.
    QObject::connect(page.get(), &SettingsView::phonePageRequested, [&] { ++phonePage; });
    phone->click();
    EXPECT_EQ(phonePage, 1);
    EXPECT_TRUE(browser.opened.empty()) << "the row stays inside the application";
}

// Every credit has its licence text bundled; a page shows it under the licence line and the project
// page; a credit whose text is missing says so instead.
TEST_F(SettingsViewTest, TheLicencesSheetListsEveryCreditWithItsBundledText) {
    make();
    for (const auto& notice : OpenSourceNotice::all()) {
        const auto text = notice.licenseText();
        ASSERT_TRUE(text) << notice.resource;
        // A lower bound, so that a bundled file which is empty or holds only a heading does not
        // pass as a licence text.
        EXPECT_GT(text->size(), 500u) << notice.resource;
        EXPECT_FALSE(notice.sources.empty());
    }
    // No resource has this name: the result is empty, which is the case the page turns into a
    // message.
    EXPECT_FALSE((OpenSourceNotice{"Gone", "MIT", "Missing-LICENSE", {}}.licenseText()));

    page->findChild<SettingsLinkRow*>("openSourceLicenses")->click();
    // qobject_cast gives null both for a missing sheet and for one of another class, so the next
    // check covers the two.
    auto* sheet = qobject_cast<OpenSourceLicensesView*>(page->licensesSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->list()->count(), static_cast<int>(OpenSourceNotice::all().size()));
    // Pins the format, with name and version on the first line and the licence on the second, and
    // also that Qt comes first.
    EXPECT_EQ(sheet->list()->item(0)->text(), "Qt · 6.4\nLGPL-3.0");
    // The index follows the order of OpenSourceNotice::all(): 1 is curl, so a credit inserted
    // before it breaks the checks below.
    sheet->showNotice(1);
    auto* text = sheet->currentPage()->findChild<QLabel*>("licenseText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains("curl"));
    auto* link = sheet->currentPage()->findChild<LinkLabel*>();
    ASSERT_NE(link, nullptr);
    // Emitted by hand in place of a click; the address has to reach the opener that was given to
    // the page.
    Q_EMIT link->activated();
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://curl.se"});
    sheet->showList();
    EXPECT_EQ(sheet->currentPage(), sheet->list());
    sheet->findChild<QPushButton*>("done")->click();
    settle();
    // After the sheet has closed, the page must no longer hand out a pointer to it.
    EXPECT_EQ(page->licensesSheet(), nullptr);
}

}  // namespace
}  // namespace tallimo
