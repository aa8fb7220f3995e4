// A part asked to show while its view is still being built is left to show with its view: it is
// neither polished nor laid out before then, yet ends up shown; hidden parts show and hide as asked.
#include "ui/components/WidgetVisibility.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

class PolishCounter : public QWidget {
public:
    using QWidget::QWidget;
    int polishes = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Polish) ++polishes;
        return QWidget::event(event);
    }
};

TEST(WidgetVisibilityTest, APartShowsWithItsViewAndHidesAndShowsAgainAsAsked) {
    testing::ensureQtApplication("test_ui_components");
    QWidget view;
    auto* layout = new QVBoxLayout(&view);
    auto* part = new PolishCounter;
    new QVBoxLayout(part);
    part->layout()->addWidget(new QLabel(QStringLiteral("text")));
    layout->addWidget(part);

    setShown(part, true);
    EXPECT_EQ(part->polishes, 0) << "not polished before its view shows";
    view.show();
    EXPECT_TRUE(part->isVisible());

    setShown(part, false);
    EXPECT_FALSE(part->isVisible());
    setShown(part, true);
    EXPECT_TRUE(part->isVisible());

    // Hidden while the view was hidden, it stays hidden when the view shows, until asked.
    view.hide();
    setShown(part, false);
    view.show();
    EXPECT_FALSE(part->isVisible());
    setShown(part, true);
    EXPECT_TRUE(part->isVisible());
}

}  // namespace
}  // namespace tallimo
