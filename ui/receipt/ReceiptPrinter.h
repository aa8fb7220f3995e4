#pragma once
// The application's receipt printer: it lays the printing overlay over the main window's content for
// a request, and once the receipt is torn off (or cannot be printed: no OpenGL, no picture) opens the
// share sheet for it. A print is over when the share sheet closes or the printing is cancelled; the
// view that asked is told exactly once, also when the window goes away in the middle. One receipt at
// a time: a request while one is printing is over at once. The receipt's data, its picture, the
// paper's drawing and the sounds are all made off the GUI thread.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "core/app/tokens/TokensReceiptSnapshot.h"
#include "ui/components/TokensReceiptPrinter.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptPrintingOverlay.h"

class QDialog;

namespace tallimo {

class TokensReceiptSheet;

class ReceiptPrinter final : public QObject, public TokensReceiptPrinter {
public:
    struct Options {
        /// The widget the overlay covers, brought on screen (the main window's content); null or
        /// absent: the share sheet opens on its own.
        std::function<QWidget*()> host;
        /// The overlay's seams (surface check, surface, rhythm, sounds, frame timer); its render,
        /// completion and cancel are the printer's own.
        ReceiptPrintingOverlay::Options overlay;
    };

    /// `environment` outlives the printer.
    ReceiptPrinter(const ViewEnvironment& environment, Options options, QObject* parent = nullptr);
    ~ReceiptPrinter() override;

    void print(const TokensReceiptRequest& request, std::function<void()> finished) override;
    /// Makes the request and its receipt on a worker, then prints it.
    void printFrom(std::function<TokensReceiptRequest()> make, std::function<void()> finished) override;

    /// The overlay while the receipt is printing.
    ReceiptPrintingOverlay* overlay() const;
    /// The share sheet while it is open.
    TokensReceiptSheet* sheet() const;
    /// The snapshot a request prints.
    static TokensReceiptSnapshot snapshot(const TokensReceiptRequest& request);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;
    /// A new job, or null (with `finished` called) while another prints.
    std::shared_ptr<Job> startJob(std::function<void()>& finished);
    void begin(const std::shared_ptr<Job>& job);
    void printed(const std::shared_ptr<Job>& job);
    void end(const std::shared_ptr<Job>& job);

    const ViewEnvironment& environment_;
    Options options_;
    std::shared_ptr<Job> job_;
};

}  // namespace tallimo
