// The contributions section with the demo profile: the active-day count, the ring on the displayed
// day, hovering a day, and clicks: a day of the range is announced with its key (also when the page
// drops the section in answer), other places announce nothing. An empty range shows its note.
#include "ui/tokens/ContributionsSection.h"

#include <QAccessible>

#include <algorithm>

#include "core/app/tokens/TokensNumberFormat.h"
#include "tests/ui/tokens/TokensSectionFixture.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensHeatmapGrid.h"

namespace tallimo {
namespace {

class ContributionsSectionTest : public testing::TokensSectionTest {
protected:
    // The section at the page's width, laid out, with its grid.
    std::unique_ptr<ContributionsSection> shown(const TokensHeatmap& heatmap, const std::string& day,
                                                QWidget* summary = nullptr) {
        auto section = std::make_unique<ContributionsSection>(environment(), heatmap, day, summary);
        section->resize(820, section->sizeHint().height());
        section->show();
        QCoreApplication::processEvents();
        return section;
    }
};

TEST_F(ContributionsSectionTest, ShowsTheYearRingsTheDisplayedDayAndAnnouncesClickedDays) {
    const auto profile = demoProfile();
    const auto heatmap = TokensHeatmap::make(
        profile, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
    auto* summary = new QLabel("summary");
    summary->setObjectName("daySummary");
    auto section = shown(heatmap, today(), summary);

    EXPECT_EQ(text(*section, "activeDays"), QString("%1 active days").arg(heatmap.activeDays));
    EXPECT_GT(heatmap.activeDays, 0);
    EXPECT_EQ(text(*section, "sectionTitle"), "Contributions");
    EXPECT_EQ(text(*section, "daySummary"), "summary");
    auto* grid = section->grid();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->selectedDate(), today());
    EXPECT_DOUBLE_EQ(grid->gridGeometry().cellSize(),
                     TokensHeatmapGeometry::cellSizeFor(grid->width(), heatmap.weekCount, 28, 3));
    EXPECT_LE(grid->gridGeometry().canvas().right() + 2, grid->width() + 1e-9);  // the last week and its ring are whole

    std::vector<std::string> selected;
    QObject::connect(section.get(), &ContributionsSection::daySelected,
                     [&selected](const QString& key) { selected.push_back(key.toStdString()); });
    const auto first = *TokensHeatmapGeometry::cellOf(heatmap, profile.dateRange.start);
    const auto last = *TokensHeatmapGeometry::cellOf(heatmap, today());
    // Hovering a day names it with its tokens; leaving clears it.
    hover(*grid, grid->cellCenter(first));
    EXPECT_EQ(grid->hoverText(),
              TokensColors::dayTitle(*profile.dateRange.start, "en_US") + " \u00B7 " +
                  QString::fromStdString(formatTokenCount(heatmap.cells[first].tokens, tokensDisplayLocale())));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(grid, &leave);
    EXPECT_TRUE(grid->hoverText().isEmpty());

    // Clicks on days of the range (the ringed one too, again) announce their keys.
    click(*grid, grid->cellCenter(first));
    click(*grid, grid->cellCenter(last));
    // The gap right of and below a square belongs to it.
    const auto cell = grid->gridGeometry().cellSize();
    click(*grid, grid->cellCenter(first) + QPointF(cell / 2 + 1.5, cell / 2 + 1.5));
    EXPECT_EQ(selected, (std::vector<std::string>{*profile.dateRange.start, today(), *profile.dateRange.start}));

    // Days after the range, the weekday column, the month row and the legend announce nothing.
    if (last + 1 < heatmap.cells.size()) click(*grid, grid->cellCenter(last + 1));
    click(*grid, QPointF(5, grid->cellCenter(first).y()));
    click(*grid, QPointF(grid->cellCenter(first).x(), 4));
    click(*grid, QPointF(grid->width() - 2, grid->height() - 4));
    EXPECT_EQ(selected.size(), 3u);
}

TEST_F(ContributionsSectionTest, AssistiveTechnologyReadsAndPressesEveryDayOfTheRange) {
    const auto profile = demoProfile();
    const auto heatmap = TokensHeatmap::make(profile, {});
    auto section = shown(heatmap, today());
    std::vector<std::string> selected;
    QObject::connect(section.get(), &ContributionsSection::daySelected,
                     [&selected](const QString& key) { selected.push_back(key.toStdString()); });
    auto* grid = QAccessible::queryAccessibleInterface(section->grid());
    ASSERT_TRUE(grid);
    const auto days =
        std::count_if(heatmap.cells.begin(), heatmap.cells.end(), [](const auto& cell) { return cell.isSelectable; });
    ASSERT_EQ(grid->childCount(), days);

    // The first child is the range's first day, the last one today, which is the selected one.
    auto* first = grid->child(0);
    auto* last = grid->child(grid->childCount() - 1);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_EQ(first->text(QAccessible::Name), TokensColors::dayTitle(*profile.dateRange.start, "en_US"));
    const auto firstIndex = *TokensHeatmapGeometry::cellOf(heatmap, profile.dateRange.start);
    EXPECT_EQ(first->text(QAccessible::Value),
              QString::fromStdString(formatTokenCount(heatmap.cells[firstIndex].tokens, tokensDisplayLocale())));
    EXPECT_FALSE(first->state().selected);
    EXPECT_TRUE(last->state().selected);
    EXPECT_EQ(grid->indexOfChild(last), grid->childCount() - 1);
    EXPECT_EQ(first->rect().size(), section->grid()->cellRect(firstIndex).toAlignedRect().size());
    EXPECT_EQ(grid->childAt(first->rect().center().x(), first->rect().center().y()), first);

    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selected, std::vector<std::string>{*profile.dateRange.start});

    // A dropped grid takes its day elements with it.
    const auto id = QAccessible::uniqueId(first);
    section.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

TEST_F(ContributionsSectionTest, AClickThatMakesThePageDropTheSectionEndsCleanly) {
    const auto profile = demoProfile();
    const auto heatmap = TokensHeatmap::make(profile, {});
    auto section = shown(heatmap, today());
    auto* grid = section->grid();
    std::string chosen;
    QObject::connect(section.get(), &ContributionsSection::daySelected, [&](const QString& key) {
        chosen = key.toStdString();
        section.reset();  // the page rebuilds its sections at once
    });
    click(*grid, grid->cellCenter(*TokensHeatmapGeometry::cellOf(heatmap, today())));
    EXPECT_EQ(chosen, today());
    EXPECT_FALSE(section);
}

TEST_F(ContributionsSectionTest, RingAndActiveDaysFollowTheInputs) {
    struct Case {
        const char* name;
        TokensProfile profile;
        std::string displayed;
        bool grid;
        QString activeDays;
        bool ringed;
    };
    TokensProfile quiet;
    quiet.dateRange = {"2025-12-03", "2025-12-09"};
    quiet.contributions = {TokensProfile::Day::empty("2025-12-05")};
    TokensProfile damaged;
    damaged.dateRange = {"2025-12-09", "2025-12-01"};
    const Case cases[] = {
        {"a range without activity still counts", quiet, "2025-12-05", true, "0 active days", true},
        {"a displayed day outside the grid has no ring", quiet, "2024-01-01", true, "0 active days", false},
        {"nothing at all", TokensProfile{}, "2025-12-09", false, "", false},
        {"a range ending before it starts", damaged, "2025-12-09", false, "", false},
    };
    for (const auto& c : cases) {
        const auto heatmap = TokensHeatmap::make(c.profile, {});
        auto section = shown(heatmap, c.displayed, new QLabel("summary"));
        EXPECT_EQ(section->grid() != nullptr, c.grid) << c.name;
        EXPECT_EQ(text(*section, "activeDays"), c.activeDays) << c.name;
        EXPECT_EQ(text(*section, "contributionsEmpty").isEmpty(), c.grid) << c.name;
        if (!c.grid) {
            EXPECT_EQ(text(*section, "contributionsEmpty"), "No activity recorded for this period.") << c.name;
            for (auto* label : section->findChildren<QLabel*>()) EXPECT_NE(label->text(), "summary") << c.name;
            continue;
        }
        EXPECT_EQ(TokensHeatmapGeometry::cellOf(heatmap, section->grid()->selectedDate()).has_value(), c.ringed)
            << c.name;
    }
}

}  // namespace
}  // namespace tallimo
