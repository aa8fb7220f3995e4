/*
 * Checks the widget host's value types and its Qt rendering. The plain tests take family names and
 * configurations to their stored form and back, and feed in malformed input. The fixture tests
 * build real widgets, so they first make sure a Qt application exists: one looks up link regions
 * by point, the other renders an entry to an image and reads its pixels.
 */
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/QtTestApplication.h"
#include "widgethost/widgetkit/WidgetConfiguration.h"
#include "widgethost/widgetkit/WidgetFamily.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

class WidgetKitViews : public ::testing::Test {
protected:
    // A QWidget cannot be constructed before a QApplication exists; gtest calls this ahead of each
    // test body.
    void SetUp() override { testing::ensureQtApplication("widgetkit"); }
};

TEST(WidgetFamilyTest, storedNamesAndSizesRoundTrip) {
    const std::pair<WidgetFamily, WidgetSize> expected[] = {
        {WidgetFamily::systemSmall, {170, 170}},
        {WidgetFamily::systemMedium, {364, 170}},
        {WidgetFamily::systemLarge, {364, 382}},
        {WidgetFamily::systemExtraLarge, {754, 382}},
    };
    for (const auto& [family, size] : expected) {
        EXPECT_EQ(widgetFamilyFromRaw(rawValue(family)), family);
        EXPECT_EQ(widgetSize(family), size);
    }
    // Matching is case-sensitive, and an unknown or empty name gives no family rather than a
    // default one.
    EXPECT_EQ(widgetFamilyFromRaw("SystemSmall"), std::nullopt);
    EXPECT_EQ(widgetFamilyFromRaw(""), std::nullopt);
}

TEST(WidgetConfigurationValuesTest, keepsTheChoiceExactlyAsMadeAndDropsMalformedValues) {
    WidgetConfigurationValues values;
    // B is listed twice and ahead of A, so a restore that sorted the choice or dropped duplicates
    // would fail the id check below.
    values.setEntities("connections", std::vector<WidgetEntity>{{"B", "Home", "Claude", R"({"n":1})"},
                                                                {"A", "Work", "Codex", ""},
                                                                {"B", "Home", "Claude", R"({"n":1})"}});
    values.setEnumCase("appearance", "dark");
    // Goes through text, not just the JSON value, so the quotes inside the payload are escaped and
    // parsed back too.
    const auto restored = WidgetConfigurationValues::fromJson(parseJson(values.toJson().dump()));
    EXPECT_EQ(restored, values);
    EXPECT_EQ(restored.entityIds("connections"), (std::vector<std::string>{"B", "A", "B"}));

    EXPECT_EQ(restored.entities("connections")->front().payload, R"({"n":1})");
    values.setEntities("connections", std::vector<WidgetEntity>{});
    EXPECT_EQ(WidgetConfigurationValues::fromJson(values.toJson()).entityIds("connections"), std::vector<std::string>{})
        << "an empty choice is not the same as none";

    const auto damaged =
        WidgetConfigurationValues::fromJson(parseJson(R"({"connections":[{"id":"A"},3],"appearance":7,"other":"x"})"));
    // One bad element, the number 3, discards the whole list instead of leaving just A; a value of
    // the wrong type does not affect the valid key beside it.
    EXPECT_EQ(damaged.entityIds("connections"), std::nullopt);
    EXPECT_EQ(damaged.enumCase("appearance"), std::nullopt);
    EXPECT_EQ(damaged.enumCase("other"), "x");
    EXPECT_EQ(WidgetConfigurationValues::fromJson(parseJson("[1,2]")), WidgetConfigurationValues());
}

TEST_F(WidgetKitViews, linkRegionsReportTheInnermostTallimoLinkOnly) {
    QWidget root;
    root.setFixedSize(200, 100);
    auto* left = new QWidget(&root);
    left->setGeometry(0, 0, 100, 100);
    auto* inner = new QLabel("x", left);
    inner->setGeometry(10, 10, 30, 30);
    auto* right = new QWidget(&root);
    right->setGeometry(100, 0, 100, 100);
    setWidgetLink(&root, "tallimo://open");
    setWidgetLink(left, "tallimo://connection/ABC");
    setWidgetLink(inner, "tallimo://provider/codex");
    setWidgetLink(right, "https://example.invalid/");

    // This point lies in root, left and inner at once, and the deepest link wins; (80, 80) misses
    // inner, which ends before 40, and falls to left.
    EXPECT_EQ(widgetLinkAt(&root, {20, 20}), "tallimo://provider/codex");
    EXPECT_EQ(widgetLinkAt(&root, {80, 80}), "tallimo://connection/ABC");
    EXPECT_EQ(widgetLinkAt(&root, {150, 50}), "") << "only tallimo links open";
    EXPECT_EQ(widgetLinkAt(&root, {500, 50}), "");
}

struct ColorEntry : WidgetEntry {
    QColor color;
    ColorEntry(Date date, QColor c) : WidgetEntry(date), color(c) {}
};

TEST_F(WidgetKitViews, rendersAnEntryAtItsFamilySizeWithRoundedCorners) {
    WidgetKindDescriptor descriptor;
    descriptor.kind = "test";
    WidgetRenderEnvironment seen;
    descriptor.makeView = [&](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) {
        // Copied out so that the checks below can compare what the view builder was given with
        // what was asked for.
        seen = environment;
        auto* view = new QWidget;
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        // The cast holds because the one entry rendered with this descriptor is a ColorEntry.
        palette.setColor(QPalette::Window, static_cast<const ColorEntry&>(entry).color);
        view->setPalette(palette);
        return view;
    };
    const ColorEntry entry(Date{1000}, QColor(10, 200, 30));
    const auto environment =
        widgetRenderEnvironment(descriptor, WidgetFamily::systemMedium, WidgetRenderColorScheme::dark, entry.date);
    const QImage image = renderWidgetEntry(descriptor, entry, environment, 2);

    // The medium family is 364 by 170, doubled by the scale of 2; (364, 170) is therefore the
    // centre and (727, 339) the last pixel.
    EXPECT_EQ(image.size(), QSize(728, 340));
    EXPECT_EQ(seen.family, WidgetFamily::systemMedium);
    EXPECT_EQ(seen.contentMargin, kWidgetContentMargin);
    EXPECT_EQ(seen.colorScheme, WidgetRenderColorScheme::dark);
    EXPECT_EQ(seen.entryDate, Date{1000});
    EXPECT_EQ(image.pixelColor(364, 170), QColor(10, 200, 30));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "outside the rounded corner";
    EXPECT_EQ(image.pixelColor(727, 339).alpha(), 0);

    // The margin is worked out from the descriptor on each call, so a changed flag shows in the
    // next environment.
    descriptor.keepsContentMargins = false;
    EXPECT_EQ(widgetRenderEnvironment(descriptor, WidgetFamily::systemSmall, WidgetRenderColorScheme::light, {})
                  .contentMargin,
              0);
}

}  // namespace
}  // namespace tallimo
