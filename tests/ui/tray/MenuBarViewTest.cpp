/*
 * Tests the tray panel against a live model, checking its rows, its actions, its refresh on
 * opening and its keyboard order. A test puts connections or snapshots into the world, builds a
 * panel, acts on a widget or the model, and lets the queued work run before it looks at the
 * result. That settling matters because model changes reach the widgets through queues, not within
 * the call that made them. Expectations are read from both ends: the row data and widgets on one
 * side, the model's state on the other.
 */
#include "ui/tray/MenuBarView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "tests/ui/tray/MenuBarTestWorld.h"
#include "ui/tray/MenuBarAccountRow.h"
#include "ui/tray/PanelUsageMetricRow.h"

namespace tallimo {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so the model, the view environment and the
// counters start afresh every time. A test's panel is a local variable and is therefore destroyed
// before the world it was built from.
class MenuBarViewTest : public ::testing::Test {
protected:
    // Asking for the environment creates it on the first call, so whatever must be in place when
    // it is made has to be set before this. The callbacks capture the fixture, which means the
    // panel must not outlive it. The settling at the end delivers the first round of model news,
    // so callers get a panel that is already filled.
    std::unique_ptr<MenuBarView> makePanel() {
        MenuBarView::Actions actions;
        actions.openMainWindow = [this] { ++windowOpenings_; };
        actions.quit = [this] { ++quits_; };
        auto panel = std::make_unique<MenuBarView>(world_.environment(), nullptr, std::move(actions));
        world_.settle();
        return panel;
    }
    // Adds each hairline's visibility as 0 or 1, so one that exists but is hidden does not count.
    // Visibility is asked relative to the panel, which gives the right answer even while the panel
    // itself has not been shown.
    static int separators(const MenuBarView& panel) {
        int count = 0;
        for (auto* child : panel.findChildren<QWidget*>(QStringLiteral("rowSeparator")))
            count += child->isVisibleTo(&panel);
        return count;
    }
    // Searches all descendants by object name and gives null when there is no such button, so a
    // renamed object name breaks the callers.
    static QAbstractButton* button(const QWidget& root, const char* name) {
        return root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    }

    testing::MenuBarTestWorld world_;
    int windowOpenings_ = 0;
    int quits_ = 0;
};

TEST_F(MenuBarViewTest, OneRowPerConnectionWithHairlinesBetweenAndTheEmptyStateWithoutAny) {
    {
        auto panel = makePanel();
        EXPECT_TRUE(panel->accountRows().empty());
        auto* empty = panel->findChild<QWidget*>(QStringLiteral("emptyState"));
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisibleTo(panel.get()));
        EXPECT_EQ(empty->height(), 220);
        // "Connect Account" preselects Codex, then leaves for the main window and closes.
        panel->show();
        // The panel had to be shown first: a panel that was never visible would pass the closing
        // check below without having closed anything.
        button(*panel, "connectAccount")->click();
        world_.settle();
        EXPECT_TRUE(world_.model().isConnectPresented());
        EXPECT_EQ(world_.model().connectingProvider(), UsageProvider::codex);
        EXPECT_EQ(windowOpenings_, 1);
        EXPECT_FALSE(panel->isVisible());
    }

    const auto stored = world_.world.storeConnections({{"codex", "Work"}, {"grok", "Grok"}, {"deepseek", "Keys"}});
    // The environment already exists from the empty panel above, so the stored records are handed
    // to the catalog explicitly before the second panel is built.
    world_.model().catalog().setLibraryConnections(stored);
    world_.settle();
    auto panel = makePanel();
    const auto rows = panel->accountRows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0]->data().connection.name, "Work");
    EXPECT_EQ(rows[2]->data().connection.name, "Keys");
    EXPECT_EQ(separators(*panel), 2);
    // Never refreshed yet: the loading placeholder, not an error.
    EXPECT_TRUE(rows[1]->data().snapshot.isLoading);
    EXPECT_TRUE(rows[0]->data().isSelected) << "the first account is the tray's until another is chosen";

    // One connection less: one hairline less, the remaining rows keep their widgets.
    auto* firstRow = rows[0];
    world_.model().catalog().setLibraryConnections({stored[0], stored[1]});
    world_.settle();
    ASSERT_EQ(panel->accountRows().size(), 2U);
    // Comparing the pointer, not the name, is what shows that the row was kept: a rebuilt row
    // would carry the same data in another widget.
    EXPECT_EQ(panel->accountRows()[0], firstRow);
    EXPECT_EQ(separators(*panel), 1);
}

TEST_F(MenuBarViewTest, DemoModeListsTheFiveSampleAccountsAndDisablesRefreshing) {
    // Demo mode is switched on before the panel is built, so the sample accounts are there at its
    // first fill, without any stored connection.
    world_.model().setIsDemoMode(true);
    auto panel = makePanel();
    const auto rows = panel->accountRows();
    ASSERT_EQ(rows.size(), 5U);
    const std::vector<std::string> services = {"codex", "claude", "grok", "kimi", "cursor"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->data().connection.providerRaw, services[i]);
        EXPECT_FALSE(rows[i]->data().snapshot.isLoading) << services[i];
    }
    EXPECT_FALSE(button(*panel, "refresh")->isEnabled());
}

TEST_F(MenuBarViewTest, MetricTogglesMoveTheTrayToTheirAccountAndChooseTheMetric) {
    // Claude comes first and so is the tray's account by default, which leaves Codex as the row
    // that is not selected.
    const auto stored = world_.world.storeConnections({{"claude", "Claude A"}, {"codex", "Codex B"}});
    ConnectionUsageSnapshot codex;
    codex.weeklyUsedPercent = 30;
    codex.sessionUsedPercent = 10;
    world_.world.setSnapshot(stored[1].id, codex);
    ASSERT_TRUE(world_.world.refreshAll());
    auto panel = makePanel();
    ASSERT_EQ(panel->accountRows().size(), 2U);
    EXPECT_TRUE(panel->accountRows()[0]->data().isSelected);

    // On the account the tray does not show, every toggle reads unselected and can be pressed.
    auto* codexRow = panel->accountRows()[1];
    const auto metricRows = codexRow->findChildren<PanelUsageMetricRow*>();
    ASSERT_EQ(metricRows.size(), 2U);
    for (auto* row : metricRows) {
        EXPECT_FALSE(row->data().isSelected);
        EXPECT_TRUE(row->data().canToggle);
    }
    EXPECT_EQ(metricRows[1]->data().title, "Session");
    // The snapshot holds used percentages while the row shows what is left: 100 - 30 gives 70%.
    // The weekly metric is row 0 and the session metric row 1.
    EXPECT_EQ(metricRows[0]->valueText(), "70%");
    auto* sessionToggle = metricRows[1]->findChild<QAbstractButton*>(QStringLiteral("metricToggle"));
    ASSERT_NE(sessionToggle, nullptr);
    EXPECT_EQ(sessionToggle->accessibleName(), "Show Session in the top bar");
    sessionToggle->click();
    world_.settle();

    EXPECT_EQ(world_.model().menuBarConnectionID(), stored[1].id);
    // The list must equal exactly one metric: pressing a toggle on an account the tray did not
    // show selects that metric alone, without weekly beside it.
    EXPECT_EQ(world_.model().windowMenuBarMetrics(UsageProvider::codex, codex).metrics,
              std::vector<WindowMenuBarMetric>{WindowMenuBarMetric::session});
    // Rows and metric rows are looked up again after the click, because an update may replace
    // widgets that were fetched earlier.
    codexRow = panel->accountRows()[1];
    EXPECT_TRUE(codexRow->data().isSelected);
    EXPECT_FALSE(panel->accountRows()[0]->data().isSelected);
    const auto chosen = codexRow->findChildren<PanelUsageMetricRow*>();
    ASSERT_EQ(chosen.size(), 2U);
    EXPECT_FALSE(chosen[0]->data().isSelected);
    EXPECT_TRUE(chosen[1]->data().isSelected);
}

TEST_F(MenuBarViewTest, SwitchingToUsedShowsEveryFigureAsUsed) {
    const auto stored = world_.world.storeConnections({{"codex", "Codex"}});
    ConnectionUsageSnapshot codex;
    codex.weeklyUsedPercent = 30;
    world_.world.setSnapshot(stored[0].id, codex);
    ASSERT_TRUE(world_.world.refreshAll());
    auto panel = makePanel();
    // Looks the row up on each call, so the second reading is right even if the change of
    // preference rebuilt the widgets.
    const auto value = [&] {
        return panel->accountRows().at(0)->findChildren<PanelUsageMetricRow*>().at(0)->valueText();
    };
    EXPECT_EQ(value(), "70%");
    // Only the preference changes, with no refresh: the same stored 30 is first read as 70% left
    // and then as 30% used.
    storeUsageDisplayPreference(PreferencesSuite::shared().get(), UsageDisplayPreference::used);
    world_.settle();
    EXPECT_EQ(value(), "30%");
}

TEST_F(MenuBarViewTest, OpeningRefreshesStaleUsageOnceAndEscapeCloses) {
    world_.world.storeConnections({{"grok", "Grok"}});
    auto panel = makePanel();
    ASSERT_TRUE(world_.model().lastRefresh().has_value()) << "the first pass ran";
    const auto firstRefresh = *world_.model().lastRefresh();

    // Within a minute of the last refresh: nothing.
    world_.world.clock().advance(30);
    panel->openBeside(QRect(100, 100, 1, 1));
    world_.settle();
    EXPECT_FALSE(world_.model().isRefreshing());
    EXPECT_EQ(world_.model().lastRefresh(), firstRefresh);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &escape);
    EXPECT_FALSE(panel->isVisible());

    // A minute later: opening asks for a refresh.
    world_.world.clock().advance(30);
    panel->openBeside(QRect(100, 100, 1, 1));
    // Checked before settling, since running the queue may finish the refresh and clear the flag.
    EXPECT_TRUE(world_.model().isRefreshing());
    world_.settle();
    ASSERT_TRUE(world_.world.queue().drainUntil([&] { return !world_.model().isRefreshing(); }));
    EXPECT_GT(world_.model().lastRefresh()->secondsSinceReferenceDate, firstRefresh.secondsSinceReferenceDate);
    panel->close();
}

TEST_F(MenuBarViewTest, APanelTallerThanItsScreenScrollsInsteadOfGrowing) {
    world_.model().setIsDemoMode(true);
    auto panel = makePanel();
    panel->openBeside(QRect(100, 100, 1, 1));
    world_.settle();
    const QRect area = panel->screen()->availableGeometry();
    // The 12 is a margin of 6 at the top and 6 at the bottom; an available height of 600 would
    // allow a panel of 588.
    EXPECT_DOUBLE_EQ(panel->maximumPanelHeight(), area.height() - 12);
    EXPECT_LE(panel->height(), area.height() - 12);
    EXPECT_TRUE(area.contains(panel->frameGeometry())) << "kept on the screen";
    auto* content = panel->findChild<QWidget*>(QStringLiteral("panelContent"));
    ASSERT_NE(content, nullptr);
    // Needs a test screen too short for five rows; on a taller one the content would fit and there
    // would be nothing to scroll.
    EXPECT_GT(content->minimumHeight(), panel->scrollAreaHeight())
        << "five sample accounts do not fit: the list scrolls";
    panel->close();
}

// Tab and the screen reader take the rows as drawn after the library changes: a new order, a row
// added mid-list, one removed, and one whose parts are made again (a rename rebuilds the row).
TEST_F(MenuBarViewTest, TabAndTheScreenReaderFollowTheRowsAsDrawnAfterTheLibraryChanges) {
    // The first step is the library the panel opens with; each later one is applied to the open
    // panel.
    struct Case {
        const char* what;
        // Each step's library, by name; a new name is a new connection.
        std::vector<std::vector<std::string>> steps;
    };
    const Case cases[] = {
        {"re-sorted", {{"Grok", "Keys", "Qoder"}, {"Qoder", "Grok", "Keys"}}},
        {"added mid-list", {{"Grok", "Qoder"}, {"Grok", "Keys", "Qoder"}}},
        {"removed", {{"Grok", "Keys", "Qoder"}, {"Grok", "Qoder"}}},
        {"rebuilt mid-list", {{"Grok", "Keys", "Qoder"}, {"Grok", "Keys renamed", "Qoder"}}},
    };
    // Every plain name used in a step needs an entry here, since the lookups throw on an unknown
    // one. A renamed account needs none, as it keeps its service.
    const std::map<std::string, std::string> services = {{"Grok", "grok"}, {"Keys", "deepseek"}, {"Qoder", "qoder"}};
    // Walks up the parents to the enclosing row, giving for example "Grok/eyeButton", so equally
    // named buttons in different rows stay distinct. A widget outside the rows gives just its
    // object name.
    const auto nameOf = [](QWidget* widget) -> std::string {
        if (!widget) return "(none)";
        for (QWidget* above = widget; above; above = above->parentWidget()) {
            if (auto* row = qobject_cast<MenuBarAccountRow*>(above))
                return row->data().connection.name + "/" + widget->objectName().toStdString();
        }
        return widget->objectName().toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MenuBarTestWorld world;
        std::vector<std::pair<std::string, std::string>> first;
        for (const auto& name : c.steps.front()) first.emplace_back(services.at(name), name);
        const auto stored = world.world.storeConnections(first);
        std::map<std::string, AccountConnectionRecord> records;
        for (const auto& record : stored) records[record.name] = record;
        MenuBarView panel(world.environment(), nullptr, {});
        panel.openBeside(QRect(100, 100, 1, 1));
        world.settle();
        for (std::size_t step = 1; step < c.steps.size(); ++step) {
            std::vector<AccountConnectionRecord> library;
            for (const auto& name : c.steps[step]) {
                if (!records.contains(name)) {
                    // A rename copies the old record and changes only the name, so the id stays
                    // and the model sees the same connection. The cut at four characters turns
                    // "Keys renamed" into "Keys"; it fits only base names of that length. Any
                    // other new name copies the first record but gets its own id and service.
                    AccountConnectionRecord made = name.ends_with(" renamed") ? records.at(name.substr(0, 4))
                                                                              : records.at(c.steps.front().front());
                    if (!name.ends_with(" renamed")) {
                        made.id = Uuid::random();
                        made.providerRaw = services.at(name);
                    }
                    made.name = name;
                    records[name] = made;
                }
                library.push_back(records.at(name));
            }
            world.model().catalog().setLibraryConnections(library);
            world.settle();
        }
        const auto rows = panel.accountRows();
        ASSERT_EQ(rows.size(), c.steps.back().size());
        std::vector<std::string> drawn, expected;
        for (auto* row : rows) {
            drawn.push_back(row->data().connection.name);
            std::vector<QWidget*> stops;
            for (QWidget* child : row->findChildren<QWidget*>()) {
                // Testing the bit also accepts widgets with strong focus, which take both Tab and
                // clicks.
                if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(row)) stops.push_back(child);
            }
            // Child order follows how the widgets were made, not where they sit, so the stops are
            // sorted by their top left corner within the row: top to bottom, then left to right. A
            // stop at y 10, x 200 comes before one at y 30, x 20.
            std::sort(stops.begin(), stops.end(), [row](QWidget* a, QWidget* b) {
                const QPoint at = a->mapTo(row, QPoint()), other = b->mapTo(row, QPoint());
                return std::pair(at.y(), at.x()) < std::pair(other.y(), other.x());
            });
            ASSERT_FALSE(stops.empty()) << row->data().connection.name;
            for (QWidget* stop : stops) expected.push_back(nameOf(stop));
        }
        EXPECT_EQ(drawn, c.steps.back());

        // From the first row's first stop, Tab goes through the rows as drawn.
        QWidget* start = nullptr;
        for (QWidget* child : rows.front()->findChildren<QWidget*>()) {
            if (nameOf(child) == expected.front()) start = child;
        }
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        std::vector<std::string> tabbed{nameOf(QApplication::focusWidget())};
        // One entry is there from the start, so six expected stops take five presses, ending
        // before Tab could wrap round. The focus is asked for anew each time because the key has
        // to go to the widget that holds it now.
        while (tabbed.size() < expected.size()) {
            QWidget* from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(from, &press);
            tabbed.push_back(nameOf(QApplication::focusWidget()));
        }
        EXPECT_EQ(tabbed, expected);

        // The screen reader lists the rows as they are drawn.
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(rows.front()->parentWidget());
        ASSERT_NE(card, nullptr);
        std::vector<std::string> listed;
        for (int i = 0; i < card->childCount(); ++i) {
            // Children of the card that are not rows fail the cast and are skipped.
            if (auto* row = qobject_cast<MenuBarAccountRow*>(card->child(i)->object()))
                listed.push_back(row->data().connection.name);
        }
        EXPECT_EQ(listed, drawn);
        panel.close();
    }
}

TEST_F(MenuBarViewTest, RowsOpenTheirAccountExceptInTheirButtonZoneAndExplainFailures) {
    const auto stored = world_.world.storeConnections({{"grok", "Grok"}});
    ConnectionUsageSnapshot failed;
    failed.usedPercent = 30;
    failed.errorMessage = "<b>Token expired</b> & more";
    world_.model().catalog().setSnapshots({{stored[0].id, failed}});
    auto panel = makePanel();
    panel->show();
    auto* row = panel->accountRows().at(0);
    // A fixed width makes the click positions known: x 240 is 60 from the right edge and belongs
    // to the buttons, x 200 is 100 from it and opens the account.
    row->resize(300, row->height());
    const auto click = [&](double x) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 10), row->mapToGlobal(QPointF(x, 10)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &release);
    };
    click(300 - 60);
    EXPECT_EQ(windowOpenings_, 0);
    click(300 - 100);
    world_.settle();
    EXPECT_EQ(windowOpenings_, 1);
    ASSERT_TRUE(world_.model().accountRequest().has_value());
    EXPECT_EQ(world_.model().accountRequest()->connectionID, stored[0].id);

    // A Grok row: "Left" and 70 %, a plain meter, the credit badge, and the failure's warning.
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("headlineCaption"))->text(), "Left");
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("headlineValue"))->text(), "70%");
    EXPECT_NE(row->findChild<QWidget*>(QStringLiteral("plainMeter")), nullptr);
    EXPECT_NE(row->findChild<QWidget*>(QStringLiteral("eyeButton")), nullptr);
    auto* warning = row->findChild<QWidget*>(QStringLiteral("warning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->accessibleName(), "<b>Token expired</b> & more");
    // The details label exists only between these two events, which are sent straight to the
    // warning so that no real pointer is needed.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(warning, &enter);
    auto* details = qobject_cast<QLabel*>(row->errorDetails());
    ASSERT_NE(details, nullptr);
    // The text check below cannot replace this one: a label returns its source text in either
    // format, but with automatic detection it would draw the tags as bold type.
    EXPECT_EQ(details->textFormat(), Qt::PlainText) << "service messages are never markup";
    EXPECT_EQ(details->text(), "<b>Token expired</b> & more");
    EXPECT_EQ(details->width(), 320);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(warning, &leave);
    EXPECT_EQ(row->errorDetails(), nullptr);

    // The eye button puts the account into the tray icon.
    row->findChild<QAbstractButton*>(QStringLiteral("eyeButton"))->click();
    world_.settle();
    EXPECT_EQ(world_.model().menuBarConnectionID(), stored[0].id);
}

}  // namespace
}  // namespace tallimo
