// The app's overview card and the desktop widgets show one connection's snapshot: the same figure
// for its share, and its age in the language of the words around it.
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <set>

#include "core/app/presentation/AgeText.h"
#include "core/app/presentation/QuotaAccount.h"
#include "core/app/presentation/QuotaCardModel.h"
#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Preferences.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetViewTesting.h"
#include "widget/timeline/UsageEntry.h"
#include "widget/views/UsageWidgetView.h"

namespace tallimo {
namespace {

const Date kTextsNow{800000000};

class CardAndWidgetTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureQtApplication("test_widget_views");
        record_.id = Uuid::random();
        record_.providerRaw = "grok";
        record_.name = "Work";
    }

    // The card's model, as the overview makes it for the snapshot.
    QuotaCardModel card(const ConnectionUsageSnapshot& snapshot, UsageDisplayPreference display,
                        const std::string& locale) const {
        return QuotaCardModel::make(QuotaAccount::make(record_, snapshot, locale, "UTC"), display, kTextsNow, false,
                                    locale);
    }

    // Every text of the widget of `family` over the snapshot as the app exports it and the widget
    // reads it back.
    QStringList widgetTexts(const ConnectionUsageSnapshot& snapshot, UsageDisplayPreference display,
                            WidgetFamily family, const std::string& locale) const {
        const auto suite = PreferencesSuite::shared();
        EXPECT_TRUE(exportWidgetSnapshot(suite.get(), snapshot, record_));
        const UsageSnapshot exported = loadConnectionUsageSnapshot(suite.get(), record_, kTextsNow);
        const UsageEntry entry{kTextsNow,
                               WidgetColorScheme::light,
                               display,
                               {{record_.id, UsageProvider::grok, record_.name, exported, true, std::nullopt}}};
        WidgetRenderEnvironment environment = testing::widgetEnvironment(family, kTextsNow);
        environment.locale = locale;
        std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, environment, kTextsNow));
        testing::placeAtFamilySize(*view, family);
        return testing::widgetTexts(*view);
    }

    testing::TestEnvironment environment_;
    AccountConnectionRecord record_;
};

// One rule for the figure: the card's text and every figure a widget shows agree on each side of
// a half, at the ends and beyond them (a locale's percent formatter alone would round 62.5 to 62).
TEST_F(CardAndWidgetTextsTest, TheCardAndTheWidgetsShowOneFigure) {
    using D = UsageDisplayPreference;
    struct Case {
        double used;
        const char* left;
        const char* usedText;
    };
    const Case cases[] = {
        {37.5, "63%", "38%"}, {37.4999, "63%", "37%"}, {37.5001, "62%", "38%"}, {62.5, "38%", "63%"},
        {0.5, "100%", "1%"},  {99.5, "1%", "100%"},    {0.4, "100%", "0%"},     {0, "100%", "0%"},
        {100, "0%", "100%"},  {-3.5, "100%", "0%"},    {130.5, "0%", "131%"},   {2.5, "98%", "3%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        ConnectionUsageSnapshot snapshot;
        snapshot.usedPercent = c.used;
        snapshot.lastUpdated = kTextsNow.adding(-300);
        const std::string left = card(snapshot, D::remaining, "en_US").figure.value;
        const std::string used = card(snapshot, D::used, "en_US").figure.value;
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(used, c.usedText);
        const std::set<QString> cardFigures{QString::fromStdString(left), QString::fromStdString(used)};
        for (const auto display : {D::remaining, D::used}) {
            const QString chosen = QString::fromStdString(display == D::remaining ? left : used);
            for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
                SCOPED_TRACE(static_cast<int>(family));
                const QStringList shown = widgetTexts(snapshot, display, family, "en_US");
                EXPECT_TRUE(shown.contains(chosen)) << shown.join(" | ").toStdString();
                for (const QString& text : shown) {
                    if (text.endsWith('%')) {
                        EXPECT_TRUE(cardFigures.contains(text)) << text.toStdString();
                    }
                }
            }
        }
    }
}

// Under German the table translates "Left" and "Used" but not "Weekly" or "Remaining": each figure
// is written in the language of the word it goes with, German beside a German word only.
TEST_F(CardAndWidgetTextsTest, FiguresReadInTheLanguageOfTheirWords) {
    setCurrentLocaleForTesting("de_DE");
    ConnectionUsageSnapshot snapshot;
    snapshot.usedPercent = 42;
    snapshot.lastUpdated = kTextsNow.adding(-300);
    const auto figure = card(snapshot, UsageDisplayPreference::remaining, "de_DE").figure;
    EXPECT_EQ(figure.caption, "Übrig");
    EXPECT_EQ(figure.value, "58\u00A0%");
    const QStringList small =
        widgetTexts(snapshot, UsageDisplayPreference::remaining, WidgetFamily::systemSmall, "de_DE");
    const QStringList medium =
        widgetTexts(snapshot, UsageDisplayPreference::remaining, WidgetFamily::systemMedium, "de_DE");
    setCurrentLocaleForTesting("");
    // The small widget: "Weekly 58%" and "Remaining 58%" in English, "Verbraucht 42 %" in German.
    for (const char* text : {"Weekly", "Remaining", "58%", "Verbraucht", "42\u00A0%"})
        EXPECT_TRUE(small.contains(QString::fromUtf8(text))) << text << ": " << small.join(" | ").toStdString();
    EXPECT_FALSE(small.contains(QString::fromUtf8("58\u00A0%"))) << small.join(" | ").toStdString();
    // The medium widget's figure sits under its English title.
    EXPECT_TRUE(medium.contains("58%")) << medium.join(" | ").toStdString();
    EXPECT_FALSE(medium.contains(QString::fromUtf8("58\u00A0%"))) << medium.join(" | ").toStdString();
}

// An age reads in the language of the words around it: German where they are German, English
// where they stay English (Japanese has no translations), never one glued to the other.
TEST_F(CardAndWidgetTextsTest, AgesReadInTheLanguageOfTheWordsAroundThem) {
    struct Case {
        const char* locale;
        double ago;
        const char* card;  // the card's footer and the tokens page's pill
        const char* widget;
        const char* span;  // the dual-window small widget's reference text
    };
    const Case cases[] = {
        {"en_US", 30, "Updated 30 seconds ago", "Just now", "Just now"},
        {"en_US", 480, "Updated 8 minutes ago", "8 min ago", "8 min"},
        {"en_US", 86460, "Updated yesterday", "1 day ago", "1 day"},
        {"de_DE", 30, "Aktualisiert vor 30 Sekunden", "Gerade eben", "Gerade eben"},
        {"de_DE", 480, "Aktualisiert vor 8 Minuten", "vor 8 Min.", "8 Min."},
        {"de_DE", 86460, "Aktualisiert gestern", "vor 1 Tag", "1 Tg."},
        {"ja_JP", 30, "Updated 30 seconds ago", "Just now", "Just now"},
        {"ja_JP", 480, "Updated 8 minutes ago", "8 min ago", "8 min"},
        {"ja_JP", 86460, "Updated yesterday", "1 day ago", "1 day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.ago));
        const Date since = kTextsNow.adding(-c.ago);
        ConnectionUsageSnapshot snapshot;
        snapshot.usedPercent = 40;
        snapshot.lastUpdated = since;
        EXPECT_EQ(card(snapshot, UsageDisplayPreference::remaining, c.locale).updatedText, c.card);
        EXPECT_EQ(updatedAgoText(since, kTextsNow, c.locale), c.card);
        EXPECT_EQ(ageSpanText(since, kTextsNow, c.locale), c.span);
        for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
            const QStringList shown = widgetTexts(snapshot, UsageDisplayPreference::remaining, family, c.locale);
            EXPECT_TRUE(shown.contains(QString::fromUtf8(c.widget))) << shown.join(" | ").toStdString();
        }
    }
}

}  // namespace
}  // namespace tallimo
