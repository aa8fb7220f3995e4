// Gallery pages of the usage receipt: the printed receipt of a demo day and of a 30-day range, the
// share card in the tokens metric, the share card on each of the sixteen backgrounds, the share view,
// and the printing overlay over a page, its paper out and ready to tear.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "core/app/presentation/ReceiptGradient.h"
#include "core/app/tokens/TokensCalendar.h"
#include "tests/gallery/GalleryRegistry.h"
#include "ui/receipt/ReceiptPaperSurface.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptShareCard.h"
#include "ui/receipt/TokensReceiptShareView.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo::gallery {

Date galleryNow();

namespace {

TokensReceiptSnapshot demoDay() {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, galleryNow());
    return TokensReceiptSnapshot::today(profile, galleryNow(), "UTC");
}

TokensReceiptSnapshot demoRange() {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, galleryNow());
    return TokensReceiptSnapshot::range(profile, TokensAnalysisRange::month, galleryNow(), "UTC");
}

// A plain widget showing an image at its own size.
QWidget* imagePage(const QImage& image) {
    auto* label = new QLabel();
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(image.size() / image.devicePixelRatio());
    return label;
}

QWidget* receiptPage(const ViewEnvironment& env, TokensReceiptSnapshot snapshot, bool isShareCard,
                     ReceiptMetric metric) {
    return new TokensProfileReceipt(std::move(snapshot), isShareCard, metric, TokensProfileReceipt::defaultInk(),
                                    env.locale, "UTC");
}

QWidget* cardPage(const ViewEnvironment& env, const TokensReceiptSnapshot& snapshot, ReceiptGradient gradient,
                  ReceiptMetric metric) {
    const TokensProfileReceipt receipt(snapshot, true, metric, TokensProfileReceipt::defaultInk(), env.locale, "UTC");
    auto image = TokensReceiptShareCard::render(receipt, gradient, receipt.naturalHeight(), 1);
    return imagePage(image);
}

const GalleryRegistration dayPage{"receipt-day", QSize(0, 0), [](const ViewEnvironment& env) {
                                      return receiptPage(env, demoDay(), false, ReceiptMetric::cost);
                                  }};
const GalleryRegistration rangePage{"receipt-range", QSize(0, 0), [](const ViewEnvironment& env) {
                                        return receiptPage(env, demoRange(), false, ReceiptMetric::cost);
                                    }};
const GalleryRegistration emptyPage{"receipt-empty-day", QSize(0, 0), [](const ViewEnvironment& env) {
                                        auto snapshot = demoDay();
                                        snapshot.scope = TokensReceiptSnapshot::Scope::day("1999-01-01");
                                        return receiptPage(env, snapshot, false, ReceiptMetric::cost);
                                    }};
const GalleryRegistration tokensCardPage{"receipt-card-tokens", QSize(0, 0), [](const ViewEnvironment& env) {
                                             return cardPage(env, demoRange(), ReceiptGradient::dusk,
                                                             ReceiptMetric::tokens);
                                         }};

struct GradientPages {
    std::vector<GalleryRegistration> pages;
    GradientPages() {
        for (auto gradient : kAllReceiptGradients) {
            pages.emplace_back("receipt-card-" + std::string(rawValue(gradient)), QSize(0, 0),
                               [gradient](const ViewEnvironment& env) {
                                   return cardPage(env, demoDay(), gradient, ReceiptMetric::cost);
                               });
        }
    }
};
const GradientPages gradientPages;

const GalleryRegistration sharePage{"receipt-share-view", QSize(520, 780), [](const ViewEnvironment& env) {
                                        return new TokensReceiptShareView(env, demoDay());
                                    }};
// The share window on a short screen: the preview scrolls above the footer's buttons.
const GalleryRegistration shareSheet{"receipt-share-sheet", QSize(520, 640),
                                     [](const ViewEnvironment& env) { return new TokensReceiptSheet(env, demoDay()); }};

// A save that failed: the sheet stays and says so above its buttons. The file would go inside a
// regular file, which fails for every user.
const GalleryRegistration shareSheetSaveFailed{
    "receipt-share-sheet-save-failed", QSize(520, 640), [](const ViewEnvironment& env) {
        auto* sheet = new TokensReceiptSheet(env, demoDay());
        TokensReceiptShareView* view = sheet->shareView();
        QEventLoop saved;
        QObject::connect(view, &TokensReceiptShareView::saveFinished, &saved, &QEventLoop::quit);
        QTimer::singleShot(10000, &saved, &QEventLoop::quit);
        if (view->saveImage(QCoreApplication::applicationFilePath() + QStringLiteral("/receipt.png"))) saved.exec();
        return sheet;
    }};

// The paper as a flat picture hanging from the slot: the real surface draws it in a helper process.
class FlatPaper final : public QWidget, public ReceiptPaperSurface {
public:
    explicit FlatPaper(QWidget* parent) : QWidget(parent) {}
    QWidget* widget() override { return this; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override {
        paper_ = paper;
        pose_ = pose;
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (paper_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRectF((width() - pose_.paperWidth) / 2, 0, pose_.paperWidth, pose_.paperHeight * pose_.progress), paper_,
            QRectF(0, paper_.height() * (1 - pose_.progress), paper_.width(), paper_.height() * pose_.progress));
    }

private:
    QImage paper_;
    ReceiptPaperPose pose_;
};

class SilentSounds final : public ReceiptSounds {
public:
    void printBurst(double) override {}
    void printStop() override {}
    void tearUpdate(double) override {}
    void tearRelease() override {}
    void tearFinish() override {}
};

// The overlay over a page (only a picture of one: the overlay keeps the keyboard, and the page's
// controls are covered), its paper out, with "Tear Off" and "×".
const GalleryRegistration overlayPage{"receipt-printing-overlay", QSize(720, 900), [](const ViewEnvironment& env) {
                                          auto* page = new QWidget;
                                          page->setAutoFillBackground(true);
                                          ReceiptPrintingOverlay::Options options;
                                          // A day without use: a short receipt, clear of the bar.
                                          options.render = [](const std::string& locale) {
                                              auto snapshot = demoDay();
                                              snapshot.scope = TokensReceiptSnapshot::Scope::day("1999-01-01");
                                              return TokensProfileReceiptPicture(snapshot, false, ReceiptMetric::cost,
                                                                                 TokensProfileReceipt::defaultInk(),
                                                                                 locale, "UTC")
                                                  .withSymbolMarks()
                                                  .render(2);
                                          };
                                          options.rendersOnWorker = false;
                                          options.prepare = [](QObject*, auto done) { done(std::nullopt); };
                                          options.makeSurface = [](QWidget* parent) {
                                              return std::unique_ptr<ReceiptPaperSurface>(new FlatPaper(parent));
                                          };
                                          options.sounds = std::make_shared<SilentSounds>();
                                          options.runsFrameTimer = false;
                                          auto* overlay = new ReceiptPrintingOverlay(env, std::move(options), page);
                                          overlay->skip();
                                          auto* layout = new QVBoxLayout(page);
                                          layout->setContentsMargins(0, 0, 0, 0);
                                          layout->addWidget(overlay);
                                          overlay->setFocus(Qt::OtherFocusReason);
                                          return page;
                                      }};

}  // namespace

}  // namespace tallimo::gallery
