// Views built in one look stay right in the next: colours bound to the look are set again when the
// desktop or the Theme setting changes it, and text sizes follow the desktop's text size.
#include <QApplication>
#include <QLabel>

#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo::testing {
namespace {

QColor dark(ThemeColor role) { return Theme::color(role, ThemeAppearance{true, false}); }
QColor light(ThemeColor role) { return Theme::color(role, ThemeAppearance{false, false}); }

TEST_F(ComponentsTest, BoundColoursFollowEveryChangeOfLook) {
    host_->appearance().setAppliesToApplication(true);
    QWidget page;
    // A view that binds its label again in its own handler of the change, which runs first.
    auto* rebound = new QLabel(QStringLiteral("Rebound"), &page);
    QObject::connect(env().appearance, &AppearanceService::changed, rebound,
                     [&] { setTextColor(rebound, env(), ThemeColor::primaryText); });
    setTextColor(rebound, env(), ThemeColor::primaryText);
    setLookColor(&page, env().appearance, ThemeColor::cardBackground, QPalette::Window);
    auto* title = new QLabel(QStringLiteral("Title"), &page);
    setTextColor(title, env(), ThemeColor::secondaryText);
    auto* custom = new QLabel(QStringLiteral("Custom"), &page);
    setTextColor(custom, env(),
                 LookColor(+[](ThemeAppearance look) { return QColor(look.dark ? Qt::cyan : Qt::blue); }));
    EXPECT_EQ(page.palette().color(QPalette::Window), light(ThemeColor::cardBackground));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), light(ThemeColor::secondaryText));

    for (const bool toDark : {true, false, true}) {
        desktop_->set(DesktopAppearance{toDark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, false});
        const auto expected = [&](ThemeColor role) { return toDark ? dark(role) : light(role); };
        EXPECT_EQ(page.palette().color(QPalette::Window), expected(ThemeColor::cardBackground)) << toDark;
        EXPECT_EQ(title->palette().color(QPalette::WindowText), expected(ThemeColor::secondaryText)) << toDark;
        EXPECT_EQ(custom->palette().color(QPalette::WindowText), QColor(toDark ? Qt::cyan : Qt::blue)) << toDark;
        EXPECT_EQ(rebound->palette().color(QPalette::WindowText), expected(ThemeColor::primaryText)) << toDark;
    }

    // A colour the view sets of its own (a status) is kept: the binding for that role ends.
    setTextColor(title, QColor(Qt::red));
    desktop_->set(DesktopAppearance{DesktopColorScheme::light, false, false});
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(page.palette().color(QPalette::Window), light(ThemeColor::cardBackground));
    // Binding it again follows once more.
    setTextColor(title, env(), ThemeColor::primaryText);
    desktop_->set(DesktopAppearance{DesktopColorScheme::dark, false, false});
    EXPECT_EQ(title->palette().color(QPalette::WindowText), dark(ThemeColor::primaryText));
    host_->appearance().setAppliesToApplication(false);
    QApplication::setPalette(QPalette());
}

TEST_F(ComponentsTest, FollowingEndsWithItsOwner) {
    int runs = 0;
    auto owner = std::make_unique<QObject>();
    followAppearance(owner.get(), env().appearance, [&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    desktop_->set(DesktopAppearance{DesktopColorScheme::dark, false, false});
    EXPECT_EQ(runs, 2);
    owner.reset();
    desktop_->set(DesktopAppearance{DesktopColorScheme::light, false, false});
    EXPECT_EQ(runs, 2);
}

TEST_F(ComponentsTest, TextSizesFollowTheDesktopsTextSize) {
    const QFont original = QApplication::font();
    struct Case {
        int desktopPixels;
        int body;     // Fonts::body(), 13 in the design
        int caption;  // Fonts::caption(), 10 in the design
    };
    // Never below the design's sizes; 150 % and 200 % of the design's 13 px grow every size alike.
    for (const Case& c : {Case{12, 13, 10}, Case{13, 13, 10}, Case{20, 20, 15}, Case{26, 26, 20}}) {
        QFont font = original;
        font.setPixelSize(c.desktopPixels);
        QApplication::setFont(font);
        EXPECT_EQ(Fonts::body().pixelSize(), c.body) << c.desktopPixels;
        EXPECT_EQ(Fonts::caption().pixelSize(), c.caption) << c.desktopPixels;
        EXPECT_EQ(Fonts::monospaced(13).pixelSize(), c.body) << c.desktopPixels;
        EXPECT_EQ(Fonts::weighted(Fonts::caption(), QFont::DemiBold).pixelSize(), c.caption) << c.desktopPixels;
        // Text fitted to a drawn shape keeps the size the shape asks for.
        EXPECT_EQ(Fonts::exact(9).pixelSize(), 9) << c.desktopPixels;
    }
    QApplication::setFont(original);
    EXPECT_EQ(Fonts::body().pixelSize(), 13);
}

}  // namespace
}  // namespace tallimo::testing
