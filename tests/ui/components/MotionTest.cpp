// The shared motion: an opening section, a rolling figure and the entrance cascade, each held at a
// point of its course, and each landing on its end state at once when reduced motion is asked for.
#include <QGraphicsOpacityEffect>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "tests/ui/components/ComponentsFixture.h"
#include "ui/components/EntranceCascade.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/OverlayScrollBar.h"
#include "ui/components/RollingNumberLabel.h"

namespace tallimo {
namespace {

class MotionTest : public testing::ComponentsTest {};

TEST_F(MotionTest, ASectionGrowsAndFadesInAndWithReducedMotionIsOpenOrClosedAtOnce) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* section = new QWidget;
    section->setFixedWidth(200);
    auto* inner = new QVBoxLayout(section);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setFixedHeight(100);
    inner->addWidget(content);
    section->hide();
    column->addWidget(section);
    page.show();

    auto* motion = ExpandCollapse::of(section);
    EXPECT_EQ(ExpandCollapse::of(section), motion) << "one helper per section";
    EXPECT_FALSE(motion->isExpanded());
    motion->setExpanded(true, false);
    EXPECT_TRUE(motion->isRunning());
    EXPECT_TRUE(section->isVisible());
    motion->seek(0.5);
    // Half-way: half the height, half faded in.
    EXPECT_NEAR(motion->progress(), 0.5, 0.01);
    EXPECT_NEAR(section->maximumHeight(), 50, 1);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), motion->progress(), 1e-9);

    // Asked again to open while it opens (a refresh arriving): the same course goes on, it does not
    // start over from half-way.
    int steps = 0;
    QObject::connect(motion, &ExpandCollapse::progressChanged, &page, [&steps] { ++steps; });
    motion->setExpanded(true, false);
    EXPECT_EQ(steps, 0);
    motion->seek(0.75);
    EXPECT_NEAR(motion->progress(), 0.75, 0.01);

    // Turning back on the way, with reduced motion: closed at once, nothing left of the motion.
    motion->setExpanded(false, true);
    EXPECT_FALSE(motion->isRunning());
    EXPECT_FALSE(section->isVisible());
    EXPECT_EQ(section->graphicsEffect(), nullptr);
    EXPECT_EQ(section->maximumHeight(), QWIDGETSIZE_MAX);
    motion->setExpanded(true, true);
    EXPECT_FALSE(motion->isRunning());
    EXPECT_TRUE(section->isVisible());
    EXPECT_EQ(motion->progress(), 1);
    EXPECT_EQ(section->graphicsEffect(), nullptr);

    // Without it the change runs to its end on its own and then leaves the section alone.
    motion->setExpanded(false, false);
    EXPECT_TRUE(section->isVisible());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !motion->isRunning(); }));
    EXPECT_FALSE(section->isVisible());
    EXPECT_EQ(section->graphicsEffect(), nullptr);
}

TEST_F(MotionTest, AChangedFigureRollsInCellsOfTheWidestDigit) {
    RollingNumberLabel label;
    QFont font = label.font();
    font.setPixelSize(28);
    label.setFont(font);
    // Digits take cells of one width, whatever the digit.
    EXPECT_DOUBLE_EQ(RollingNumberLabel::textWidth("111%", font), RollingNumberLabel::textWidth("888%", font));
    EXPECT_DOUBLE_EQ(RollingNumberLabel::textWidth("1", font), RollingNumberLabel::digitCell(font));

    label.setRollingText("88%", false);
    EXPECT_FALSE(label.isRolling()) << "the first figure just shows";
    label.resize(label.sizeHint());
    const QImage rest = render(label);

    label.setRollingText("12%", false);
    EXPECT_EQ(label.text(), "12%") << "the label's text is the new one from the start";
    ASSERT_TRUE(label.isRolling());
    label.seek(0.5);
    EXPECT_NEAR(label.progress(), 0.5, 0.01);
    const QImage middle = render(label);
    EXPECT_NE(middle, rest);
    label.seek(1);
    EXPECT_EQ(label.progress(), 1);

    makeHost(false, true);
    ASSERT_TRUE(env().reducedMotion());
    label.setRollingText("40%", env().reducedMotion());
    EXPECT_FALSE(label.isRolling());
    EXPECT_EQ(label.progress(), 1);
    EXPECT_EQ(label.text(), "40%");
}

// A large figure in a narrow window shrinks, down to its minimum scale, rather than lose its end.
TEST_F(MotionTest, AFigureAllowedToShrinkFitsItsWidth) {
    const auto rightmostInk = [](const QImage& image) {
        for (int x = image.width() - 1; x >= 0; --x) {
            for (int y = 0; y < image.height(); ++y) {
                if (qAlpha(image.pixel(x, y)) > 0) return x;
            }
        }
        return -1;
    };
    struct Case {
        double minimumScale;
        bool fits;
    };
    for (const Case c : {Case{0.5, true}, Case{1, false}}) {
        SCOPED_TRACE(c.minimumScale);
        RollingNumberLabel label;
        QFont font = label.font();
        font.setPixelSize(76);
        label.setFont(font);
        label.setMinimumScale(c.minimumScale);
        label.setText("$30.21");
        EXPECT_EQ(label.minimumSizeHint().width() < label.sizeHint().width(), c.minimumScale < 1);
        label.resize(label.sizeHint().width() * 7 / 10, label.sizeHint().height());
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, {}, {}, QWidget::DrawChildren);
        const int ink = rightmostInk(image);
        ASSERT_GE(ink, 0);
        EXPECT_EQ(ink < label.width() - 2, c.fits) << ink << " of " << label.width();
    }
}

TEST_F(MotionTest, PartsOfAPageRiseIntoPlaceOneAfterAnotherUnlessReducedMotionIsAsked) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        makeHost(false, reduced);
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        std::vector<QWidget*> parts;
        for (int order = 0; order < 6; ++order) {
            auto* part = new QWidget;
            part->setFixedSize(100, 20);
            column->addWidget(part);
            EntranceCascade::attach(part, order, [this] { return env().reducedMotion(); });
            parts.push_back(part);
        }
        page.show();
        for (auto* part : parts) {
            auto* motion = EntranceCascade::of(part);
            ASSERT_NE(motion, nullptr);
            if (reduced) {
                // Visible and in place from the start, whatever the order.
                EXPECT_EQ(motion->progress(), 1);
                EXPECT_EQ(part->graphicsEffect(), nullptr);
                continue;
            }
            EXPECT_EQ(motion->progress(), 0);
            EXPECT_NE(part->graphicsEffect(), nullptr);
        }
        if (reduced) continue;
        // The sixth part (order 5) starts 0.4 s after the page showed: at 0.39 s it waits while the
        // first is well on its way; half-way through its own 0.6 s it is part-way in.
        auto* first = EntranceCascade::of(parts[0]);
        auto* sixth = EntranceCascade::of(parts[5]);
        sixth->seek(390);
        first->seek(390);
        EXPECT_EQ(sixth->progress(), 0);
        EXPECT_GT(first->progress(), 0.5);
        sixth->seek(400 + EntranceCascade::kDurationMs / 2);
        EXPECT_GT(sixth->progress(), 0);
        EXPECT_LT(sixth->progress(), 1);
        ASSERT_TRUE(testing::processEventsUntil([&] { return EntranceCascade::of(parts[4])->progress() == 1; }));
        EXPECT_EQ(parts[4]->graphicsEffect(), nullptr);
    }
}

TEST_F(MotionTest, TheOverlayScrollBarTakesNoWidthShowsWhileScrollingAndFadesAfter) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        QScrollArea area;
        area.setFrameShape(QFrame::NoFrame);
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        content->setMinimumHeight(1000);
        area.setWidget(content);
        area.resize(300, 200);
        auto* bar = new OverlayScrollBar(&area, [reduced] { return reduced; });
        area.show();
        QApplication::processEvents();
        // The list keeps its whole width; nothing shows while nothing scrolls.
        EXPECT_EQ(area.viewport()->width(), 300);
        EXPECT_FALSE(bar->isVisible());

        area.verticalScrollBar()->setValue(300);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->opacity(), 1);
        EXPECT_EQ(bar->value(), 300);
        EXPECT_EQ(bar->geometry().right(), area.width() - 2) << "over the trailing edge";
        // Dragging the overlay scrolls the list.
        bar->setValue(500);
        EXPECT_EQ(area.verticalScrollBar()->value(), 500);

        // A moment after the scrolling stopped it fades (or, with reduced motion, simply goes).
        bool faded = false;
        ASSERT_TRUE(testing::processEventsUntil([&] {
            faded = faded || bar->isFading();
            return !bar->isVisible();
        }));
        EXPECT_EQ(faded, !reduced);
        EXPECT_EQ(bar->opacity(), 0);
    }
}

}  // namespace
}  // namespace tallimo
