// The receipt's share view over a real standard suite: the first rendering, saving a PNG, copying
// to the clipboard, the stored background, the metric switch and the sheet that presents it; and
// the receipt and card pictures themselves (sizes, scale, a few sampled pixels).
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/components/Controls.h"
#include "ui/components/Theme.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptWorkers.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptShareCard.h"
#include "ui/receipt/TokensReceiptShareView.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {
namespace {

const Date kShareNow = Date::fromUnix(1741262400);

class ReceiptShareTest : public ::testing::Test {
protected:
    ReceiptShareTest() {
        testing::ensureQtApplication("test_ui_receipt");
        host_ = testing::makeReceiptTestHost(clock_, PreferencesSuite::standard());
    }
    ~ReceiptShareTest() override {
        host_.reset();
        PreferencesSuite::resetForTesting();
    }

    const ViewEnvironment& env() const { return host_->environment(); }
    static TokensReceiptSnapshot snapshot() {
        return TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, kShareNow), kShareNow, "UTC");
    }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kShareNow};
    std::unique_ptr<ViewEnvironmentHost> host_;
};

TEST_F(ReceiptShareTest, OpensOnDuskWithCostAndARenderedCard) {
    TokensReceiptShareView view(env(), snapshot());
    EXPECT_EQ(view.gradient(), ReceiptGradient::dusk);
    EXPECT_EQ(view.metric(), ReceiptMetric::cost);
    EXPECT_EQ(view.metricPicker()->selection().toInt(), static_cast<int>(ReceiptMetric::cost));
    ASSERT_FALSE(view.rendered().isNull());
    EXPECT_EQ(view.rendered().size(), QSize(1080, 1440));
    EXPECT_TRUE(view.copyButton()->isEnabled());
    EXPECT_EQ(view.copyButton()->text(), "Copy Image");
    EXPECT_FALSE(view.saveButton()->isHidden());
    ASSERT_EQ(view.swatches().size(), 16u);
    EXPECT_TRUE(view.swatches()[0]->isSelected());
    EXPECT_FALSE(view.swatches()[1]->isSelected());
    EXPECT_EQ(view.swatches()[9]->accessibleName(), "Aurora");
    // The top-left corner is the gradient's first colour (221, 94, 137).
    const QColor corner = view.rendered().pixelColor(1, 1);
    EXPECT_NEAR(corner.red(), 221, 3);
    EXPECT_NEAR(corner.green(), 94, 3);
    EXPECT_NEAR(corner.blue(), 137, 3);
}

// How far two pictures of the same size lie apart inside `area`: the mean and the largest
// difference of a colour channel, 0 to 255.
std::pair<double, int> difference(const QImage& a, const QImage& b, const QRect& area) {
    double sum = 0;
    int largest = 0, count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            for (int d : {p.red() - q.red(), p.green() - q.green(), p.blue() - q.blue()}) {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
                ++count;
            }
        }
    return {sum / count, largest};
}

TEST_F(ReceiptShareTest, ThePreviewIsDrawnForItsSizeNotShrunkFromTheExport) {
    // Shrinking the 2x export by 2.5 with a bilinear draw dropped pixel rows ("10:00" read "18:08"),
    // and the card drawn at 0.8 on a 1x screen filled its zeros in (they read as 8): the preview is
    // the card's ink at its own size, what the export averaged down to it shows, at the screen's ratio.
    TokensReceiptShareView view(env(), snapshot());
    auto* preview = view.findChild<ReceiptSharePreview*>();
    ASSERT_NE(preview, nullptr);
    preview->grab();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !preview->image().isNull(); }));
    const double ratio = preview->devicePixelRatioF();
    const QImage shown = preview->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.size(), QSize(432, 576) * ratio);
    EXPECT_EQ(preview->image().devicePixelRatio(), ratio);
    const QImage averaged = view.rendered()
                                .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    // Over the receipt's figures and rows, in device pixels: drawn at 0.8 on a 1x screen the
    // preview lay twice as far from it on average, with its glyphs' insides 137 levels off.
    const QRect paper(QPoint(100, 120) * ratio, QSize(230, 360) * ratio);
    const auto [mean, largest] = difference(shown, averaged, paper);
    EXPECT_LT(mean, 1.3);
    EXPECT_LT(largest, 100);
}

// The preview is many megabytes to draw: the paint that asks for it does not wait for it, and
// what shows once every drawing has come back is the card as it is now.
TEST_F(ReceiptShareTest, ThePreviewIsDrawnOnAWorkerAndShowsTheLatestCard) {
    TokensReceiptShareView view(env(), snapshot());
    auto* preview = view.findChild<ReceiptSharePreview*>();
    ASSERT_NE(preview, nullptr);
    preview->grab();
    EXPECT_TRUE(preview->image().isNull());
    // Another background while the first drawing is under way.
    view.setGradient(ReceiptGradient::graphite);
    preview->grab();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !preview->image().isNull(); }));
    // The first drawing, of the card before the change, has come back too.
    ReceiptWorkers::waitForDoneForTesting();
    QCoreApplication::processEvents();
    const QColor corner = preview->image().pixelColor(QPoint(2, 2) * preview->image().devicePixelRatio());
    const QColor expected = view.rendered().pixelColor(2, 2);
    EXPECT_NEAR(corner.red(), expected.red(), 6);
    EXPECT_NEAR(corner.green(), expected.green(), 6);
    EXPECT_NEAR(corner.blue(), expected.blue(), 6);
}

// Saves with the view and waits for it to say how it went; nothing when no save was started.
std::optional<bool> saveAndWait(TokensReceiptShareView& view, const std::filesystem::path& path) {
    std::optional<bool> outcome;
    const auto connection =
        QObject::connect(&view, &TokensReceiptShareView::saveFinished, [&](bool ok) { outcome = ok; });
    if (view.saveImage(QString::fromStdString(path.string()))) {
        testing::processEventsUntil([&] { return outcome.has_value(); });
    }
    QObject::disconnect(connection);
    return outcome;
}

TEST_F(ReceiptShareTest, SavesAPngOfTheCard) {
    TokensReceiptShareView view(env(), snapshot());
    const auto path = environment_.root() / "receipt.png";
    // The picture is written on a worker: the call comes back before the file is there.
    std::optional<bool> outcome;
    QObject::connect(&view, &TokensReceiptShareView::saveFinished, [&](bool ok) { outcome = ok; });
    ASSERT_TRUE(view.saveImage(QString::fromStdString(path.string())));
    EXPECT_TRUE(view.isSaving());
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // A second save while the first runs is refused rather than racing it for the file.
    EXPECT_FALSE(view.saveImage(QString::fromStdString((environment_.root() / "again.png").string())));
    ASSERT_TRUE(testing::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_FALSE(view.isSaving());
    EXPECT_TRUE(view.saveButton()->isEnabled());
    QImageReader reader(QString::fromStdString(path.string()));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(1080, 1440));
    EXPECT_FALSE(std::filesystem::exists(environment_.root() / "again.png"));
    EXPECT_EQ(saveAndWait(view, environment_.root() / "missing" / "receipt.png"), false);
    EXPECT_TRUE(view.suggestedFileName().endsWith(".png"));
}

// A save that cannot be written says so in the open window, right above its buttons where it can be
// seen without scrolling, and a later good one clears that.
TEST_F(ReceiptShareTest, AFailedSaveShowsAnErrorAndKeepsTheWindow) {
    QWidget parent;
    parent.resize(900, 640);
    parent.show();
    QPointer<TokensReceiptSheet> sheet = TokensReceiptSheet::present(env(), snapshot(), &parent);
    ASSERT_TRUE(sheet);
    auto* view = sheet->findChild<TokensReceiptShareView*>();
    ASSERT_TRUE(view);
    const auto root = environment_.root();
    const auto readOnly = root / "read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The superuser writes into any folder; a file in the way of the path stops everyone.
    const bool folderHolds = ::geteuid() != 0;
    { std::ofstream(root / "a-file") << "x"; }
    std::vector<std::filesystem::path> refused = {root / "a-file" / "receipt.png"};
    if (folderHolds) refused.push_back(readOnly / "receipt.png");
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        std::optional<bool> outcome;
        const auto connection =
            QObject::connect(view, &TokensReceiptShareView::saveFinished, [&](bool ok) { outcome = ok; });
        // As the file dialog hands the chosen name over.
        view->chooseSaveLocation();
        auto* dialog = view->findChild<QFileDialog*>();
        ASSERT_TRUE(dialog);
        Q_EMIT dialog->fileSelected(QString::fromStdString(path.string()));
        dialog->reject();
        ASSERT_TRUE(testing::processEventsUntil([&] { return outcome.has_value(); }));
        QObject::disconnect(connection);
        EXPECT_FALSE(*outcome);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(sheet && sheet->isVisible());
        QLabel* error = view->saveError();
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(error->text().startsWith("The image could not be saved."));
        // On screen, not in the column below the preview that the sheet's height cuts off.
        EXPECT_FALSE(error->visibleRegion().isEmpty());
        const QRect shown(error->mapTo(sheet.data(), QPoint(0, 0)), error->size());
        EXPECT_TRUE(sheet->rect().contains(shown)) << shown.y() << " " << sheet->height();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(saveAndWait(*view, root / "receipt.png"), true);
    EXPECT_FALSE(view->saveError()->isVisible());
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    sheet->accept();
}

// A sheet closed while its picture is still being written: the failure is on record all the same,
// and the answer arriving for the view that is gone touches nothing.
TEST_F(ReceiptShareTest, AFailureAfterTheViewIsGoneIsStillLogged) {
    { std::ofstream(environment_.root() / "a-file") << "x"; }
    auto view = std::make_unique<TokensReceiptShareView>(env(), snapshot());
    bool finished = false;
    QObject::connect(view.get(), &TokensReceiptShareView::saveFinished, [&] { finished = true; });
    testing::TestEnvironment::clearLogLines();
    ASSERT_TRUE(view->saveImage(QString::fromStdString((environment_.root() / "a-file" / "receipt.png").string())));
    view.reset();
    ReceiptWorkers::waitForDoneForTesting();
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    const auto lines = testing::TestEnvironment::logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ReceiptShare: Saving the receipt image failed"), lines.end());
}

// Choosing a background draws the card once, not again when the stored choice comes back.
TEST_F(ReceiptShareTest, ASwatchRendersTheCardOnce) {
    TokensReceiptShareView view(env(), snapshot());
    const int before = view.renders();
    view.swatches()[3]->click();
    QApplication::processEvents();
    EXPECT_EQ(view.renders(), before + 1);
    EXPECT_EQ(view.gradient(), view.swatches()[3]->gradient());
    // The chosen one clicked again is drawn already.
    view.swatches()[3]->click();
    QApplication::processEvents();
    EXPECT_EQ(view.renders(), before + 1);
    // A choice stored elsewhere (another window) is still drawn.
    PreferencesSuite::standard()->setString(kReceiptGradientKey, std::string(rawValue(view.swatches()[5]->gradient())));
    QApplication::processEvents();
    EXPECT_EQ(view.renders(), before + 2);
    EXPECT_TRUE(view.swatches()[5]->isSelected());
}

// The selected swatch's check mark stands 3:1 from every pixel of the swatch beneath it, light
// swatches ("Dusk") and dark ones alike.
TEST_F(ReceiptShareTest, EachSwatchsCheckMarkReadsOnItsColours) {
    for (const ReceiptGradient gradient : kAllReceiptGradients) {
        SCOPED_TRACE(std::string(rawValue(gradient)));
        ReceiptGradientSwatch swatch(env(), gradient);
        const QImage drawn = swatch.grab().toImage();
        const QColor mark = ReceiptGradientSwatch::checkMarkColor(gradient);
        const QPoint centre = swatch.rect().center();
        double worst = 21;
        for (int y = centre.y() - 7; y <= centre.y() + 7; ++y) {
            for (int x = centre.x() - 7; x <= centre.x() + 7; ++x) {
                const int dpr = static_cast<int>(drawn.devicePixelRatio());
                worst = std::min(worst, Theme::contrastRatio(mark, drawn.pixelColor(x * dpr, y * dpr)));
            }
        }
        EXPECT_GE(worst, 3.0);
    }
}

TEST_F(ReceiptShareTest, CopiesTheImageUntilTheNextRendering) {
    TokensReceiptShareView view(env(), snapshot());
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(view.copyImage());
    EXPECT_TRUE(view.copied());
    EXPECT_EQ(view.copyButton()->text(), "Copied");
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1080, 1440));
    view.swatches()[3]->click();
    EXPECT_FALSE(view.copied());
    EXPECT_EQ(view.copyButton()->text(), "Copy Image");
    view.copyButton()->click();
    EXPECT_TRUE(view.copied());
}

TEST_F(ReceiptShareTest, TheBackgroundIsStoredAndAnUnknownOneReadsAsDusk) {
    {
        TokensReceiptShareView view(env(), snapshot());
        view.swatches()[5]->click();
        EXPECT_EQ(PreferencesSuite::standard()->string(kReceiptGradientKey), "graphite");
        EXPECT_TRUE(view.swatches()[5]->isSelected());
        EXPECT_FALSE(view.swatches()[0]->isSelected());
        const QColor corner = view.rendered().pixelColor(1, 1);
        EXPECT_NEAR(corner.red(), 83, 3);
    }
    TokensReceiptShareView next(env(), snapshot());
    EXPECT_EQ(next.gradient(), ReceiptGradient::graphite);
    PreferencesSuite::standard()->setString(kReceiptGradientKey, "Dusk");
    EXPECT_EQ(next.gradient(), ReceiptGradient::dusk);
}

TEST_F(ReceiptShareTest, SwitchingTheMetricMeasuresAgain) {
    TokensReceiptShareView view(env(), snapshot());
    const double costHeight = view.receiptHeight();
    EXPECT_NE(costHeight, TokensReceiptShareView::kInitialReceiptHeight);
    view.setMetric(ReceiptMetric::tokens);
    EXPECT_EQ(view.metricPicker()->selection().toInt(), static_cast<int>(ReceiptMetric::tokens));
    // The tokens form prints the disclaimer among the details too, so it is taller.
    EXPECT_GT(view.receiptHeight(), costHeight);
    EXPECT_EQ(view.rendered().size(), QSize(1080, 1440));
}

TEST_F(ReceiptShareTest, ReceiptFormsAndCardScale) {
    const TokensProfileReceipt printed(snapshot(), false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(),
                                       "en_US", "UTC");
    const TokensProfileReceipt card(snapshot(), true, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(), "en_US",
                                    "UTC");
    EXPECT_EQ(printed.sizeHint().width(), 380);
    EXPECT_EQ(card.sizeHint().width(), 440);
    EXPECT_GT(printed.naturalHeight(), card.naturalHeight());
    const QImage image = printed.render(2);
    EXPECT_EQ(image.width(), 760);
    // Paper colour near the top-left corner; transparent between two teeth at the bottom.
    const QColor paper = image.pixelColor(4, 4);
    EXPECT_NEAR(paper.red(), 247, 6);
    EXPECT_NEAR(paper.blue(), 237, 6);
    EXPECT_EQ(image.pixelColor(1, image.height() - 1).alpha(), 0);

    struct Case {
        double height;
        double scale;
    };
    for (const auto& c : {Case{1320, 0.5}, Case{400, 1}, Case{0, 1}, Case{660, 1}}) {
        EXPECT_DOUBLE_EQ(TokensReceiptShareCard::receiptScale(c.height), c.scale) << c.height;
    }
}

TEST_F(ReceiptShareTest, TheSheetPresentsTheShareViewAndClosesWithDone) {
    QWidget parent;
    parent.resize(900, 640);
    parent.show();
    const auto receipt = snapshot();
    QPointer<TokensReceiptSheet> sheet = TokensReceiptSheet::present(env(), receipt, &parent);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->receipt().id, receipt.id);
    // Its own size where the screen has room, else the screen's free area.
    const QRect free = sheet->screen()->availableGeometry();
    EXPECT_EQ(sheet->size(), QSize(TokensReceiptSheet::kWidth, TokensReceiptSheet::kHeight).boundedTo(free.size()));
    EXPECT_TRUE(free.contains(sheet->frameGeometry()));
    sheet->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
}

// A shadow is blurred once per shape, spread and resolution and drawn from the cache after that;
// the cache never hands one shape's shadow out for another. The blur keeps the shape's middle dark,
// fades to nothing at the margins and spreads alike to both sides.
TEST(ReceiptShadowTest, IsBlurredOnceAndFadesAlikeOnBothSides) {
    testing::ensureQtApplication("test_ui_receipt");
    ReceiptShadowCache cache;
    struct Case {
        const char* name;
        QPainterPath shape;
        double radius;
        double scale;
    };
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 432, 576), 16, 16);
    std::vector<Case> cases{{"paper edge", ReceiptPaper::edgePath(380, 700), 18, 2},
                            {"paper edge, shrunk", ReceiptPaper::edgePath(380, 700), 18, 0.6},
                            {"preview", rounded, 16, 1}};
    std::vector<const ReceiptShadow*> made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReceiptShadow& cached = cache.shadow(c.shape, c.radius, c.scale);
        const ReceiptShadow fresh = ReceiptPaper::makeShadow(c.shape, c.radius, c.scale);
        EXPECT_EQ(&cache.shadow(c.shape, c.radius, c.scale), &cached);
        EXPECT_EQ(cached.mask, fresh.mask);
        EXPECT_EQ(cached.bounds, fresh.bounds);
        for (const auto* other : made) EXPECT_NE(other, &cached);
        made.push_back(&cached);
        const QImage& mask = cached.mask;
        ASSERT_FALSE(mask.isNull());
        const int w = mask.width();
        const int h = mask.height();
        EXPECT_GT(qAlpha(mask.pixel(w / 2, h / 3)), 250);
        EXPECT_EQ(qAlpha(mask.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(mask.pixel(w - 1, h / 3)), 0);
        // Mirrored about the shape's middle, which lies between pixels where the image is not a
        // whole number of pixels wide.
        const double middle = cached.bounds.width() * std::max(0.25, std::min(c.scale, 1.0)) / 2;
        const auto alphaAt = [&](double x) {
            const int left = std::clamp(static_cast<int>(std::floor(x)), 0, w - 1);
            const int right = std::min(left + 1, w - 1);
            const double t = std::clamp(x - left, 0.0, 1.0);
            return qAlpha(mask.pixel(left, h / 3)) * (1 - t) + qAlpha(mask.pixel(right, h / 3)) * t;
        };
        double largest = 0;
        for (int x = 0; x < w; ++x) {
            largest = std::max(largest, std::abs(qAlpha(mask.pixel(x, h / 3)) - alphaAt(2 * middle - x - 1)));
        }
        EXPECT_LE(largest, 3);
    }
}

}  // namespace
}  // namespace tallimo
