// A popup opened at a control stays inside the screen's free area and beside its control, wherever
// the control is: at the left, in the middle, near the right edge, at the bottom, at 1x and at 2x
// (a 2x screen has half the room in the coordinates the popup is placed in).
#include "ui/components/ScreenFit.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <string>

#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

// Whether `popup` lies against `anchor`, `gap` apart: right below or above it sharing some of its
// width, or right beside it sharing some of its height.
bool touches(const QRect& popup, const QRect& anchor, int gap) {
    const bool belowOrAbove = popup.top() == anchor.bottom() + 1 + gap || popup.bottom() + 1 + gap == anchor.top();
    const bool sharesWidth = popup.left() <= anchor.right() && popup.right() >= anchor.left();
    const bool leftOrRight = popup.left() == anchor.right() + 1 + gap || popup.right() + 1 + gap == anchor.left();
    const bool sharesHeight = popup.top() <= anchor.bottom() && popup.bottom() >= anchor.top();
    return (belowOrAbove && sharesWidth) || (leftOrRight && sharesHeight);
}

TEST(ScreenFitTest, APopoverStaysInsideTheScreenAndBesideItsButtonWhereverTheButtonIs) {
    // The sync popover's size and its button's, in the coordinates Qt places windows in.
    const QSize popover(320, 300);
    const QSize button(28, 28);
    struct Screen {
        const char* name;
        QRect area;  // free area, less a panel
    };
    // 1366x768 at 1x with a panel at the top; 1920x1080 at 2x (960x540 to place in) as a second
    // screen to the right of a first.
    const Screen screens[] = {{"1x", QRect(0, 27, 1366, 741)}, {"2x", QRect(1366, 0, 960, 522)}};
    struct Place {
        const char* name;
        // The button's top-left from the area's: a fraction of its width and height, less some px.
        double across;
        int acrossLess;
        double down;
        int downLess;
    };
    const Place places[] = {
        {"at the left", 0.0, -8, 0.0, -8},
        {"in the middle", 0.5, 14, 0.5, 14},
        {"80 px from the right edge", 1.0, 80, 0.0, -8},
        {"at the right edge", 1.0, 28, 0.0, -8},
        {"at the bottom edge", 0.5, 14, 1.0, 28},
        {"at the bottom right corner", 1.0, 28, 1.0, 28},
        // Half-way down a short screen: room for the popover neither below nor above.
        {"in the middle of the left edge", 0.0, -8, 0.5, 14},
    };
    for (const auto& screen : screens) {
        for (const auto& place : places) {
            for (const auto alignment : {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter}) {
                const QPoint at(
                    screen.area.left() + static_cast<int>(place.across * screen.area.width()) - place.acrossLess,
                    screen.area.top() + static_cast<int>(place.down * screen.area.height()) - place.downLess);
                const QRect anchor(at, button);
                const QRect placed = ScreenFit::besideAnchor(popover, anchor, screen.area, alignment, 4);
                const std::string row = std::string(screen.name) + ", " + place.name + ", alignment " +
                                        std::to_string(static_cast<int>(alignment));
                EXPECT_TRUE(screen.area.contains(placed)) << row;
                EXPECT_TRUE(touches(placed, anchor, 4)) << row;
                EXPECT_EQ(placed.size(), popover) << row;
            }
        }
    }
}

TEST(ScreenFitTest, APopupKeptBesideAButtonNearTheScreensRightEdgeOpensInsideIt) {
    testing::ensureQtApplication("test_ui_components");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A window reaching the screen's right edge, its button 80 px from it: where a popover that
    // starts at the button's left edge ran 240 px past the screen.
    QWidget window;
    window.setGeometry(area.right() - 400, area.top() + 40, 400, 200);
    auto* button = new QPushButton(QStringLiteral("Sync"), &window);
    button->setGeometry(400 - 80, 10, 60, 28);
    window.show();

    QFrame popup(&window, Qt::Popup);
    popup.setFixedSize(320, 240);
    ScreenFit::keepBeside(&popup, button);
    popup.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return popup.isVisible(); }));
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_TRUE(area.contains(popup.frameGeometry())) << "the popup runs off the screen";
    EXPECT_TRUE(touches(popup.frameGeometry(), anchor, 0));

    // It grows as its content does and stays inside.
    popup.setFixedSize(320, 420);
    EXPECT_TRUE(testing::processEventsUntil([&] { return popup.height() == 420; }));
    EXPECT_TRUE(area.contains(popup.frameGeometry())) << "the grown popup runs off the screen";
}

}  // namespace
}  // namespace tallimo
