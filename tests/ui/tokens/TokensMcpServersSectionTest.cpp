// The MCP servers section: the profile's names as chips, in the service's order and exactly as
// written, wrapping like the page's other chips; and the page shows it after the habits, only for a
// profile with servers.
#include "ui/tokens/TokensMcpServersSection.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <cmath>

#include "tests/ui/tokens/TokensPageSectionFixture.h"
#include "ui/tokens/TokensHabitsSection.h"
#include "ui/tokens/TokensTokenMixSection.h"

namespace tallimo {
namespace {

using TokensMcpServersSectionTest = testing::TokensPageSectionTest;

TEST_F(TokensMcpServersSectionTest, ChipsKeepTheServicesOrderAndTextAndALongNameStandsAlone) {
    const std::string longName(200, 'x');
    TokensMcpServersSection section(env(), {"github", "GitHub", "<b>bold</b>", longName, "sqlite"});
    EXPECT_EQ(texts(section, "sectionTitle"), QStringList{"MCP servers"});
    const auto chips = section.findChildren<TokensMcpServerChip*>();
    QStringList names;
    for (auto* chip : chips) {
        names << chip->text();
        EXPECT_EQ(chip->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(names, (QStringList{"github", "GitHub", "<b>bold</b>", QString::fromStdString(longName), "sqlite"}));

    // A chip is its text, measured unrounded and rounded up with a pixel to spare (whole at 2x too),
    // plus 8 on either side and 4 above and below.
    const QFontMetricsF metrics(chips[0]->font());
    EXPECT_EQ(chips[0]->sizeHint(),
              QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("github")))) + 1 + 16,
                    static_cast<int>(std::ceil(metrics.height())) + 1 + 8));
    section.resize(320, section.heightForWidth(320));
    section.layout()->activate();
    auto* line = section.findChild<QWidget*>(QStringLiteral("mcpServerChips"));
    line->layout()->setGeometry(QRect(0, 0, 320, line->heightForWidth(320)));
    EXPECT_EQ(chips[1]->y(), chips[0]->y());  // short names share a line
    EXPECT_EQ(chips[1]->x(), chips[0]->geometry().right() + 1 + 8);
    EXPECT_GT(chips[3]->y(), chips[2]->y());  // the long name starts its own line,
    EXPECT_EQ(chips[3]->x(), 0);              // whole, past the edge,
    EXPECT_GT(chips[3]->width(), 320);
    EXPECT_GT(chips[4]->y(), chips[3]->y());  // and the next one moves below it
}

TEST_F(TokensMcpServersSectionTest, ThePageShowsTheMixHabitsAndServersAfterTheOverviewOnlyWithServers) {
    auto profile = demoProfile();
    ASSERT_FALSE(profile.mcpServers.empty());
    auto& page = pageWith(profile);
    auto* overview = page.findChild<QWidget*>(QStringLiteral("overviewSection"));
    ASSERT_NE(overview, nullptr);
    auto* column = qobject_cast<QVBoxLayout*>(overview->parentWidget()->layout());
    ASSERT_NE(column, nullptr);
    const int at = column->indexOf(overview);
    EXPECT_TRUE(qobject_cast<TokensTokenMixSection*>(column->itemAt(at + 1)->widget()));
    EXPECT_TRUE(qobject_cast<TokensHabitsSection*>(column->itemAt(at + 2)->widget()));
    auto* servers = qobject_cast<TokensMcpServersSection*>(column->itemAt(at + 3)->widget());
    ASSERT_TRUE(servers);
    QStringList names;
    for (auto* chip : servers->findChildren<TokensMcpServerChip*>()) names << chip->text();
    QStringList expected;
    for (const auto& name : profile.mcpServers) expected << QString::fromStdString(name);
    EXPECT_EQ(names, expected);

    // Without servers there is no section at all, not even its title.
    TearDown();
    profile.mcpServers.clear();
    auto& plain = pageWith(profile);
    EXPECT_NE(plain.findChild<TokensHabitsSection*>(), nullptr);
    EXPECT_EQ(plain.findChild<TokensMcpServersSection*>(), nullptr);
}

}  // namespace
}  // namespace tallimo
