// The panel's small controls: the capsule button, the eye and its metric toggle, the plan badge and the
// reset-credit badge.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/StatusColors.h"

namespace tallimo {
namespace {

using testing::ComponentsTest;
using testing::near;

// Checks the controls through static lookups, size hints and accessibility texts, then through
// rendered pixels and mouse events sent straight to a widget. Each control gets its look and
// services from the fixture's env(). Controls with state are built in a first state, moved on
// through setState, setSnapshot or setShowsDates, and read back at once. No test here calls
// processEvents, so a reading shows the state right after the call, before a fade can advance. The
// class adds nothing to ComponentsTest except a suite name of its own.
class MenuBarPiecesTest : public ComponentsTest {};

TEST_F(MenuBarPiecesTest, ButtonFillFollowsPressedThenSelectedThenRest) {
    struct Case {
        bool pressed, selected, reduce;
        ThemeColor fill;
    };
    // Pressed beats selected, and selected beats rest. The third flag switches to another set of
    // roles with the same precedence: {true, true, true} gives pressedBackground, where {true,
    // true, false} gives menuBarButtonPressedBackground.
    const Case cases[] = {
        {true, true, false, ThemeColor::menuBarButtonPressedBackground},
        {true, false, false, ThemeColor::menuBarButtonPressedBackground},
        {false, true, false, ThemeColor::menuBarButtonSelectedBackground},
        {false, false, false, ThemeColor::menuBarButtonBackground},
        {true, true, true, ThemeColor::pressedBackground},
        {false, true, true, ThemeColor::hoverBackground},
        {false, false, true, ThemeColor::subtleBackground},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MenuBarButton::fillRole(c.pressed, c.selected, c.reduce), c.fill);
        if (c.reduce) {
            // The roles used under reduce must be fully opaque in both looks, so nothing behind
            // the button shows through. The other set is exempt, since its fills may be
            // translucent.
            EXPECT_EQ(Theme::color(c.fill, {}).alphaF(), 1.0f);
            EXPECT_EQ(Theme::color(c.fill, {true, false}).alphaF(), 1.0f);
        }
    }
    // The panel's fills in dark: pressed #404040, selected #343434 at 0.98, rest #292929 at 0.94.
    EXPECT_EQ(Theme::color(ThemeColor::menuBarButtonSelectedBackground, {true, false}).name(), "#343434");
    // The flag picks the role, primaryText when true and controlBorder when false, and the look
    // passed first decides which colour that role resolves to.
    EXPECT_EQ(MenuBarButton::outlineColor({}, true), Theme::color(ThemeColor::primaryText, {}));
    EXPECT_EQ(MenuBarButton::outlineColor({true, false}, false),
              Theme::color(ThemeColor::controlBorder, {true, false}));
}

TEST_F(MenuBarPiecesTest, ButtonShapesAndHitArea) {
    // The factories get no parent here, so no Qt object would delete the buttons; the unique_ptr
    // owns them.
    std::unique_ptr<MenuBarButton> circle(MenuBarButton::circle(env(), "arrow.clockwise", "Refresh"));
    EXPECT_EQ(circle->sizeHint(), QSize(28, 28));
    EXPECT_EQ(circle->accessibleName(), "Refresh");
    std::unique_ptr<MenuBarButton> pill(MenuBarButton::pill(env(), "Connect Account"));
    // The width is measured with the button's own font, because the installed font varies between
    // machines. The 16 is the padding of both sides together.
    EXPECT_EQ(pill->sizeHint(), QSize(QFontMetrics(pill->font()).horizontalAdvance("Connect Account") + 16, 28));
    std::unique_ptr<MenuBarButton> tiny(MenuBarButton::pill(env(), ""));
    // With no text the padding alone would give 16, so the width is raised to the height of 28 and
    // the capsule never gets narrower than a circle.
    EXPECT_EQ(tiny->sizeHint(), QSize(28, 28));

    circle->resize(28, 28);
    int clicks = 0;
    QObject::connect(circle.get(), &QAbstractButton::clicked, [&] { ++clicks; });
    // The circle has radius 14 around (14, 14). The point (1, 1) is about 18.4 from that centre,
    // so it lies in the square frame but outside the shape; the second point is the centre itself.
    for (const QPoint at : {QPoint(1, 1), QPoint(14, 14)}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, circle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Sending the events directly needs no visible window. Both halves are needed: a Qt button
        // emits clicked on the release, and only if the press was accepted first.
        QApplication::sendEvent(circle.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, circle->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(circle.get(), &release);
    }
    EXPECT_EQ(clicks, 1);  // the corner of the frame is outside the circle
}

TEST_F(MenuBarPiecesTest, DisabledButtonKeepsItsFillAtFortyPercent) {
    // Runs before env() is handed to the button, because the pixels below are compared with the
    // colours for {true, false}.
    makeHost(true);
    std::unique_ptr<MenuBarButton> button(MenuBarButton::pill(env(), "Update available"));
    button->resize(button->sizeHint());
    const QPoint inside(6, 14);  // inside the capsule, left of the text
    const QColor enabled = render(*button).pixelColor(inside);
    button->setEnabled(false);
    const QColor disabled = render(*button).pixelColor(inside);
    EXPECT_TRUE(near(enabled, Theme::color(ThemeColor::menuBarButtonBackground, {true, false}), 3));
    // The alpha is compared with the enabled one rather than a constant, as the fill at rest is
    // itself translucent: 0.94 * 0.4 gives about 0.376.
    EXPECT_NEAR(disabled.alphaF(), enabled.alphaF() * 0.4, 0.02);
    // Qt clears the down state when a button becomes disabled, not when it becomes enabled.
    // Setting it after setEnabled(false) therefore lets it last into the render below.
    button->setDown(true);
    button->setEnabled(true);
    EXPECT_TRUE(near(render(*button).pixelColor(inside),
                     Theme::color(ThemeColor::menuBarButtonPressedBackground, {true, false}), 3));
}

// Selection wins over hover: currentSymbol(true, true) is the filled eye. The three opacities
// belong to the slashed, open and filled eye in that order, and in each settled state just one of
// them is above zero.
TEST_F(MenuBarPiecesTest, EyeLayersFollowSelectionAndHover) {
    using Op = std::array<double, 3>;
    EXPECT_EQ(MenuBarEyeIcon::currentSymbol(false, false), "eye.slash");
    EXPECT_EQ(MenuBarEyeIcon::currentSymbol(false, true), "eye");
    EXPECT_EQ(MenuBarEyeIcon::currentSymbol(true, true), "eye.fill");
    EXPECT_EQ(MenuBarEyeIcon::layerOpacities(false, false), (Op{0.5, 0, 0}));
    EXPECT_EQ(MenuBarEyeIcon::layerOpacities(false, true), (Op{0, 1, 0}));
    EXPECT_EQ(MenuBarEyeIcon::layerOpacities(true, false), (Op{0, 0, 1}));
    EXPECT_EQ(MenuBarEyeIcon::fadeMilliseconds(false), 160);
    EXPECT_EQ(MenuBarEyeIcon::fadeMilliseconds(true), 100);

    MenuBarEyeIcon eye(env());
    EXPECT_EQ(eye.sizeHint(), QSize(44, 44));
    eye.setState(true, false);  // not on screen: lands at once
    EXPECT_EQ(eye.currentOpacities(), (Op{0, 0, 1}));
    eye.show();
    eye.setState(false, false);
    // Read before the event loop runs again, so the fade is still at its starting point. A jump
    // would already show {0.5, 0, 0} here.
    EXPECT_EQ(eye.currentOpacities(), (Op{0, 0, 1}));  // on screen it fades from where it was
}

TEST_F(MenuBarPiecesTest, MetricButtonTextsAndDisabledState) {
    int toggles = 0;
    // The callback counts toggles, which tells a click that got through from one that was ignored.
    // The first flag is the selected state, which turns the name from Show to Hide.
    MenuBarMetricButton button(env(), "Weekly", false, false, true, [&] { ++toggles; });
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.accessibleName(), "Show Weekly in the top bar");
    EXPECT_EQ(button.toolTip(), "Show Weekly in the top bar");
    EXPECT_EQ(button.accessibleDescription(), "Not selected");
    button.click();
    EXPECT_EQ(toggles, 1);

    button.setState(false, true, false);  // two others chosen
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.eye()->isDimmed());
    EXPECT_EQ(button.accessibleName(), "Show Weekly in the top bar");
    // While the button is disabled the tooltip gives the reason, but the accessible name still
    // says what the button is for.
    EXPECT_EQ(button.toolTip(), "Select up to two metrics. Deselect one to show another.");
    // Qt ignores click() on a disabled button, so the count stays at 1.
    button.click();
    EXPECT_EQ(toggles, 1);

    button.setState(true, false, true);
    EXPECT_EQ(button.accessibleName(), "Hide Weekly from the top bar");
    EXPECT_EQ(button.accessibleDescription(), "Selected");
    EXPECT_FALSE(button.eye()->isDimmed());

    // Qt tooltips show text that looks like markup as rich text. The name has to be escaped, or
    // its tags would be interpreted instead of shown.
    MenuBarMetricButton escaped(env(), "<b>x</b>", false, false, true, [] {});
    EXPECT_EQ(escaped.toolTip(), "Show &lt;b&gt;x&lt;/b&gt; in the top bar");
}

TEST_F(MenuBarPiecesTest, PlanBadgeKeepsItsWidth) {
    PlanBadge badge(env(), "PRO");
    // A fixed horizontal policy stops a layout from squeezing or stretching the badge, so the size
    // hint is its real width.
    EXPECT_EQ(badge.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    const QFontMetricsF metrics(PlanBadge::badgeFont());
    // Rounded up so that a fractional text width is not cut off: an advance of 22.3 plus 12 of
    // padding becomes 35, not 34.
    EXPECT_EQ(badge.sizeHint().width(), static_cast<int>(std::ceil(metrics.horizontalAdvance("PRO") + 12)));
    EXPECT_EQ(badge.accessibleName(), "Plan");
    EXPECT_EQ(badge.accessibleDescription(), "PRO");
    badge.resize(badge.sizeHint());
    // The capsule's fill is the text colour at 8 %: faint, but there.
    const QColor fill = render(badge).pixelColor(3, badge.height() / 2);
    // The sample at x = 3 falls in the padding left of the letters, so it reads the fill and not
    // the text.
    EXPECT_NEAR(fill.alphaF(), 0.08, 0.02);
}

TEST_F(MenuBarPiecesTest, ResetCreditsBadgeAndList) {
    ConnectionUsageSnapshot snapshot;
    // Only the count is set and the list of credits stays empty, so there is a number to show but
    // no expiry.
    snapshot.resetCredits = 1200;
    MenuBarResetCredits badge(env(), snapshot);
    EXPECT_EQ(badge.countText(), "1,200");
    EXPECT_EQ(badge.expiryText(), "");
    badge.setShowsDates(true);
    EXPECT_FALSE(badge.showsDates());  // nothing listed, nothing opens
    EXPECT_EQ(badge.popover(), nullptr);

    ResetCredit later;
    later.id = "later";
    later.expiresAt = Date::fromUnix(1773316800);  // 12 March 2026
    ResetCredit sooner;
    sooner.id = "sooner";
    sooner.title = "<i>Gift</i>";
    sooner.expiresAt = Date::fromUnix(1767625620);  // 5 January 2026
    ResetCredit never;
    never.id = "never";
    snapshot.resetCredits = 3;
    // The soonest credit is deliberately not first. The badge must search for the earliest date,
    // while the popover keeps the order given here.
    snapshot.availableResetCredits = {later, sooner, never};
    // Replaces the snapshot on the existing badge, after which the opening refused above succeeds.
    badge.setSnapshot(snapshot);
    EXPECT_EQ(badge.countText(), "3");
    EXPECT_EQ(badge.expiryText(), "Jan 5");

    badge.setShowsDates(true);
    ASSERT_TRUE(badge.showsDates());
    ASSERT_NE(badge.popover(), nullptr);
    EXPECT_EQ(badge.popover()->findChild<QLabel*>("heading")->text(), "Reset credits");
    const auto labels = badge.popover()->findChildren<QLabel*>("creditLabel");
    ASSERT_EQ(labels.size(), 3);
    // The first credit has no title, so it falls back to the general wording. Its place at index 0
    // also shows that the list is not sorted by date.
    EXPECT_EQ(labels[0]->text(), "Reset credit");
    EXPECT_EQ(labels[1]->text(), "<i>Gift</i>");
    // Plain text makes the label show the tags as typed; a QLabel left to detect the format would
    // render them as italics.
    EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);
    EXPECT_EQ(badge.popover()->findChildren<QLabel*>("creditExpiry")[2]->text(), "Does not expire");
    badge.setShowsDates(false);
    EXPECT_EQ(badge.popover(), nullptr);
}

}  // namespace
}  // namespace tallimo
