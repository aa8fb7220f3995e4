// A scroll area scrolls the control that takes the focus into view when the focus comes from the
// keyboard or the program, also from outside the area (Qt itself does it only for Tab inside it),
// and leaves the scroll alone when a click or the window coming back gives the focus.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "tests/ui/components/ComponentsFixture.h"

namespace tallimo::testing {
namespace {

// Whether `widget` lies wholly inside `area`'s viewport.
bool inView(const QScrollArea& area, const QWidget& widget) {
    const QRect placed(widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size());
    return area.viewport()->rect().contains(placed);
}

TEST_F(ComponentsTest, FocusEnteringAScrollAreaIsScrolledIntoView) {
    struct Case {
        const char* name;
        bool last;                              // the area's last field rather than its first
        std::optional<Qt::FocusReason> reason;  // none: Tab pressed on the field before the area
        bool scrolls;
    };
    for (const Case& c :
         {Case{"Tab from outside", false, std::nullopt, true},
          Case{"Shift+Tab from below", true, Qt::BacktabFocusReason, true},
          Case{"a shortcut", true, Qt::ShortcutFocusReason, true},
          Case{"the program", false, Qt::OtherFocusReason, true}, Case{"a click", false, Qt::MouseFocusReason, false},
          Case{"the window coming back", false, Qt::ActiveWindowFocusReason, false}}) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* before = new QLineEdit(&window);
        column->addWidget(before);
        auto* area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        // No Tab stop of its own, as the app's scroll areas: Tab goes from the field before to the first inside.
        area->setFocusPolicy(Qt::NoFocus);
        auto* content = new QWidget;
        auto* fields = new QVBoxLayout(content);
        std::vector<QLineEdit*> inside;
        for (int i = 0; i < 40; ++i) fields->addWidget(inside.emplace_back(new QLineEdit(content)));
        area->setWidget(content);
        column->addWidget(area);
        window.resize(300, 240);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return window.isActiveWindow(); }));
        QScrollBar* scroll = area->verticalScrollBar();
        ASSERT_GT(scroll->maximum(), 0);
        // Scrolled away from the field that will take the focus.
        scroll->setValue(c.last ? 0 : scroll->maximum());
        QLineEdit* target = c.last ? inside.back() : inside.front();
        ASSERT_FALSE(inView(*area, *target));
        const int scrolled = scroll->value();

        if (c.reason) {
            target->setFocus(*c.reason);
        } else {
            before->setFocus(Qt::MouseFocusReason);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(before, &tab);
        }
        QApplication::processEvents();
        ASSERT_TRUE(target->hasFocus());
        if (c.scrolls) {
            EXPECT_TRUE(inView(*area, *target));
        } else {
            EXPECT_EQ(scroll->value(), scrolled);
        }
    }
}

}  // namespace
}  // namespace tallimo::testing
