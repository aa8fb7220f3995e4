// The quota line draws where its geometry says: fill, track and pace marker, sampled by pixel.
#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/QuotaLane.h"
#include "ui/overview/QuotaLine.h"

namespace tallimo {
namespace {

TEST(QuotaLineTest, SampledPixelsWithReducedMotion) {
    testing::ensureQtApplication("test_ui_overview");
    testing::FakeClock clock;
    ViewEnvironmentHost::Options options;
    options.clock = &clock;
    // Reduced motion: a new value is drawn at once, without gliding there.
    options.desktop =
        std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{std::nullopt, std::nullopt, true});
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    ViewEnvironmentHost host(std::move(options));
    const auto& env = host.environment();

    QuotaLine line(env, 6);
    line.resize(200, 16);
    const QColor tint = env.color(ThemeColor::danger);
    line.setValues(0.5, 0.75, tint);
    QImage image(line.size(), QImage::Format_ARGB32);
    image.fill(env.color(ThemeColor::cardBackground));
    line.render(&image);

    const int middle = 8;  // the track is centred in the line's 16 points
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
               std::abs(a.blue() - b.blue()) < 8;
    };
    EXPECT_TRUE(near(image.pixelColor(50, middle), tint)) << "inside the fill";
    EXPECT_TRUE(near(image.pixelColor(95, middle), tint)) << "just before the fill's end";
    // Past the fill only the faint track shows on the card.
    const QColor past = image.pixelColor(130, middle);
    EXPECT_FALSE(near(past, tint));
    EXPECT_LT(std::abs(past.lightness() - env.color(ThemeColor::cardBackground).lightness()), 40);
    // The marker's tick stands at 75 % in the secondary text colour, taller than the track.
    EXPECT_TRUE(near(image.pixelColor(150, 2), env.color(ThemeColor::secondaryText)));
    EXPECT_FALSE(near(image.pixelColor(100, 2), env.color(ThemeColor::secondaryText)));

    // With nothing used there is no fill at all, not even a dot (drawn at once with reduced motion).
    line.setValues(0, std::nullopt, tint);
    image.fill(env.color(ThemeColor::cardBackground));
    line.render(&image);
    EXPECT_FALSE(near(image.pixelColor(2, middle), tint));
}

// The reset line keeps to one line wherever the card has room beside the run-out warning, and wraps
// rather than cut its words where it has not.
TEST(QuotaLaneTest, TheResetLineWrapsOnlyWhenTheCardIsNarrow) {
    testing::ensureQtApplication("test_ui_overview");
    testing::FakeClock clock;
    ViewEnvironmentHost::Options options;
    options.clock = &clock;
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    ViewEnvironmentHost host(std::move(options));

    QuotaLaneModel model;
    model.title = "Weekly";
    model.isProminent = true;
    model.percentText = "42%";
    model.progress = 0.58;
    model.resetLabel = "Reset at";
    model.resetTime = "3d 18:53";
    model.warningLabel = "Runs out at";
    model.warningTime = "3d 16:24";
    struct Case {
        int width;
        bool oneLine;
    };
    for (const Case c : {Case{540, true}, Case{200, false}}) {
        QuotaLane lane(host.environment(), true);
        lane.setModel(model);
        lane.resize(c.width, lane.heightForWidth(c.width) > 0 ? lane.heightForWidth(c.width) : 80);
        lane.show();
        QApplication::processEvents();
        const auto* footer = lane.findChild<QLabel*>("laneFooter");
        ASSERT_NE(footer, nullptr);
        const int lineHeight = footer->fontMetrics().lineSpacing();
        EXPECT_EQ(footer->height() < 2 * lineHeight, c.oneLine) << c.width << " px: " << footer->height();
        // Never cut: the words need no more width than the label has, or they wrapped to fit it.
        const int needed = footer->fontMetrics().horizontalAdvance(footer->text());
        if (c.oneLine) {
            EXPECT_LE(needed, footer->width()) << c.width;
        }
    }
}

}  // namespace
}  // namespace tallimo
