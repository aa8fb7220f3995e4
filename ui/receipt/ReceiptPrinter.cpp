#include "ui/receipt/ReceiptPrinter.h"

#include <QEvent>
#include <QTimer>

#include <utility>

#include "core/platform/ProcessMemory.h"
#include "ui/receipt/ReceiptWorkers.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {

namespace {

// A little after the toolkit's caches of drawing let go of what they hold (30 s after its last use).
constexpr int kCachesLetGoMs = 35000;

}  // namespace

struct ReceiptPrinter::Job {
    enum class Stage { printing, sharing, over };
    std::shared_ptr<const TokensReceiptSnapshot> receipt;  // once made
    QImage backdrop;                                       // the overlay's, made beside the receipt
    std::function<void()> finished;
    Stage stage = Stage::printing;
    QPointer<QWidget> host;
    QPointer<ReceiptPrintingOverlay> overlay;
    QPointer<TokensReceiptSheet> sheet;
};

ReceiptPrinter::ReceiptPrinter(const ViewEnvironment& environment, Options options, QObject* parent)
    : QObject(parent), environment_(environment), options_(std::move(options)) {}

ReceiptPrinter::~ReceiptPrinter() {
    if (auto job = job_) {
        if (job->sheet) job->sheet->close();
        end(job);
    }
}

TokensReceiptSnapshot ReceiptPrinter::snapshot(const TokensReceiptRequest& request) {
    return TokensReceiptSnapshot{
        request.id, request.profile, request.insights,
        request.dayKey ? TokensReceiptSnapshot::Scope::day(*request.dayKey) : TokensReceiptSnapshot::Scope::period(),
        request.issued};
}

ReceiptPrintingOverlay* ReceiptPrinter::overlay() const {
    return job_ && job_->stage == Job::Stage::printing ? job_->overlay.data() : nullptr;
}

TokensReceiptSheet* ReceiptPrinter::sheet() const { return job_ ? job_->sheet.data() : nullptr; }

std::shared_ptr<ReceiptPrinter::Job> ReceiptPrinter::startJob(std::function<void()>& finished) {
    if (job_) {
        // One receipt at a time: the one on screen stays, this request is over.
        if (finished) finished();
        return nullptr;
    }
    auto job = std::make_shared<Job>();
    job->finished = std::move(finished);
    job_ = job;
    return job;
}

void ReceiptPrinter::print(const TokensReceiptRequest& request, std::function<void()> finished) {
    const auto job = startJob(finished);
    if (!job) return;
    job->receipt = std::make_shared<const TokensReceiptSnapshot>(snapshot(request));
    begin(job);
}

void ReceiptPrinter::printFrom(std::function<TokensReceiptRequest()> make, std::function<void()> finished) {
    const auto job = startJob(finished);
    if (!job) return;
    const std::weak_ptr<Job> weak = job;
    // The overlay will cover the host as it is now: the memory for its copy of the page is
    // written on the worker too.
    QSize pixels;
    if (QWidget* host = options_.host ? options_.host() : nullptr)
        pixels = QSizeF(QSizeF(host->size()) * host->devicePixelRatioF()).toSize();
    struct Made {
        std::shared_ptr<const TokensReceiptSnapshot> receipt;
        QImage backdrop;
    };
    ReceiptWorkers::run(
        this,
        [make = std::move(make), pixels] {
            auto receipt = std::make_shared<const TokensReceiptSnapshot>(snapshot(make()));
            return std::make_shared<Made>(Made{std::move(receipt), ReceiptPrintingOverlay::backdropBuffer(pixels)});
        },
        [this, weak](std::shared_ptr<Made> made) {
            const auto current = weak.lock();
            if (!current || current->stage != Job::Stage::printing) return;
            current->receipt = std::move(made->receipt);
            current->backdrop = std::move(made->backdrop);
            begin(current);
        });
}

void ReceiptPrinter::begin(const std::shared_ptr<Job>& job) {
    QWidget* host = options_.host ? options_.host() : nullptr;
    if (!host) {
        printed(job);
        return;
    }
    job->host = host;
    const std::weak_ptr<Job> weak = job;
    ReceiptPrintingOverlay::Options overlayOptions = options_.overlay;
    overlayOptions.backdropBuffer = std::exchange(job->backdrop, QImage());
    // The overlay makes and paints the picture on a worker, in its own locale (the same
    // environment's); only the theme symbols it may need are made here.
    overlayOptions.render = [receipt = job->receipt, timeZone = environment_.timeZone,
                             marks = TokensProfileReceiptPicture::symbolMarks(TokensProfileReceipt::defaultInk())](
                                const std::string& locale) {
        return TokensProfileReceiptPicture(*receipt, false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(),
                                           locale, timeZone)
            .withSymbolMarks(marks)
            .render(2);
    };
    overlayOptions.completion = [this, weak] {
        if (auto current = weak.lock()) printed(current);
    };
    overlayOptions.cancel = [this, weak] {
        if (auto current = weak.lock()) end(current);
    };
    auto* overlay = new ReceiptPrintingOverlay(environment_, std::move(overlayOptions), host);
    // A surface check already made answers at once: the print may be past the overlay already.
    if (job->stage != Job::Stage::printing) {
        overlay->deleteLater();
        return;
    }
    job->overlay = overlay;
    // The overlay goes with its window: a print still running then is over.
    connect(overlay, &QObject::destroyed, this, [this, weak] {
        auto current = weak.lock();
        if (!current) return;
        current->overlay = nullptr;  // half torn down already: not to be touched
        if (current->stage == Job::Stage::printing) end(current);
    });
    host->installEventFilter(this);
    overlay->setGeometry(host->rect());
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
}

void ReceiptPrinter::printed(const std::shared_ptr<Job>& job) {
    if (job->stage != Job::Stage::printing) return;
    job->stage = Job::Stage::sharing;
    if (job->host) job->host->removeEventFilter(this);
    // Called from inside the overlay: it goes once its call has returned.
    if (job->overlay) {
        job->overlay->hide();
        job->overlay->deleteLater();
    }
    QWidget* parent = job->host ? job->host->window() : nullptr;
    auto* sheet = TokensReceiptSheet::present(environment_, *job->receipt, parent);
    job->sheet = sheet;
    const std::weak_ptr<Job> weak = job;
    const auto over = [this, weak] {
        if (auto current = weak.lock()) end(current);
    };
    connect(sheet, &QDialog::finished, this, over);
    connect(sheet, &QObject::destroyed, this, over);
    // The sheet's previews and card images were many blocks: what they freed goes back to the
    // system, not kept in the heap for the rest of the session. Once the sheet is wholly gone (its
    // children go after `destroyed`), and again once the toolkit has let go of the glyphs and
    // pictures its drawing cached (it does 30 s after their last use).
    connect(sheet, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [] { ReceiptWorkers::run([] { releaseFreedMemory(); }); });
        QTimer::singleShot(kCachesLetGoMs, this, [] { ReceiptWorkers::run([] { releaseFreedMemory(); }); });
    });
}

void ReceiptPrinter::end(const std::shared_ptr<Job>& job) {
    if (job->stage == Job::Stage::over) return;
    job->stage = Job::Stage::over;
    if (job->host) job->host->removeEventFilter(this);
    if (job->overlay) {
        job->overlay->hide();
        job->overlay->deleteLater();
    }
    if (job_ == job) job_.reset();
    if (auto finished = std::exchange(job->finished, nullptr)) finished();
}

bool ReceiptPrinter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && job_ && watched == job_->host && job_->overlay) {
        job_->overlay->setGeometry(job_->host->rect());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tallimo
