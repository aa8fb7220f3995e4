// The small windows a start shows while something it needs does not answer: they name what they
// wait for in the user's own words (a folder's name is never read as markup), and Quit is in reach
// of the keyboard alone: it has the focus as the window opens, Tab keeps it there, and Enter,
// Escape and Space each choose it once.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/app/NotAnsweringView.h"

namespace tallimo {
namespace {

using testing::processEventsUntil;

class NotAnsweringViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication("test_ui_app"); }

    // Shown and active, as main() shows it.
    std::unique_ptr<NotAnsweringView> show(std::unique_ptr<NotAnsweringView> view) {
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(processEventsUntil([&] { return view->isActiveWindow(); }));
        return view;
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{Date{800000000}};
    ViewEnvironmentHost host_{testing::testViewEnvironmentOptions(clock_)};
};

TEST_F(NotAnsweringViewTest, NamesWhatItWaitsForAsPlainText) {
    // A folder's name may hold what reads as markup; it is shown as it is.
    const QString folder = QStringLiteral("/media/<b>Backup</b> & Co/tallimo");
    const auto waiting = NotAnsweringView::forDataFolder(host_.environment(), folder);
    EXPECT_EQ(waiting->title(), "Tallimo is waiting for its data folder");
    EXPECT_TRUE(waiting->text().contains(folder)) << waiting->text().toStdString();
    for (auto* label : waiting->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    const auto running = NotAnsweringView::forRunningInstance(host_.environment());
    EXPECT_EQ(running->title(), "Tallimo is not answering");
    EXPECT_TRUE(running->text().startsWith("Tallimo is already running but did not answer."))
        << running->text().toStdString();
}

TEST_F(NotAnsweringViewTest, QuitIsChosenByTheKeyboardAlone) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<NotAnsweringView>()> make;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int quits;  // how often the key chooses Quit
    };
    const QString folder = QStringLiteral("/mnt/nas/home/.local/share");
    const auto waiting = [&] { return NotAnsweringView::forDataFolder(host_.environment(), folder); };
    const auto running = [&] { return NotAnsweringView::forRunningInstance(host_.environment()); };
    const std::vector<Case> cases{
        {"Enter, waiting for the folder", waiting, Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter, waiting for the folder", waiting, Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Escape, waiting for the folder", waiting, Qt::Key_Escape, Qt::NoModifier, 1},
        {"Space, waiting for the folder", waiting, Qt::Key_Space, Qt::NoModifier, 1},
        {"Enter, not answering", running, Qt::Key_Return, Qt::NoModifier, 1},
        {"Escape, not answering", running, Qt::Key_Escape, Qt::NoModifier, 1},
        // A shortcut of something else is not a choice of Quit.
        {"Ctrl+Enter", waiting, Qt::Key_Return, Qt::ControlModifier, 0},
        {"a letter", running, Qt::Key_Q, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto view = show(c.make());
        auto* quit = view->findChild<QPushButton*>(QStringLiteral("notAnsweringQuit"));
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), quit) << "Quit has the focus as the window opens";
        // Tab goes round the window's one control.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(quit, &tab);
        EXPECT_EQ(QApplication::focusWidget(), quit);

        int quits = 0;
        QObject::connect(view.get(), &NotAnsweringView::quitRequested, [&quits] { ++quits; });
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(quit, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers,
                          c.key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(quit, &release);
        EXPECT_EQ(quits, c.quits);
    }
}

}  // namespace
}  // namespace tallimo
