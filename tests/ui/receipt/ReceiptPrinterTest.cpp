// The application's receipt printer on a fake clock with a surface of our own: whichever way a print
// ends (cancelled, no OpenGL, torn off and shared, its window gone), the view that asked is told
// exactly once, and the share sheet opens for the printed receipt when there is one.
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app/tokens/TokensCalendar.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/receipt/ReceiptTestHost.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptPrinter.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptShareView.h"
#include "ui/receipt/TokensReceiptSheet.h"

namespace tallimo {
namespace {

// 2025-03-06 12:00 UTC. Midday keeps the calendar day well away from either midnight, and the day
// keys written out in the snapshot test are chosen around this date.
const Date kNow = Date::fromUnix(1741262400);

class StillSurface final : public ReceiptPaperSurface {
public:
    // The widget belongs to its Qt parent. The surface keeps a plain pointer and deletes nothing,
    // so widget() must not be used once the parent has gone.
    explicit StillSurface(QWidget* parent) : widget_(new QWidget(parent)) {}
    QWidget* widget() override { return widget_; }
    void update(const QImage&, const ReceiptPaperPose&) override {}

private:
    QWidget* widget_;
};

class SilentSounds final : public ReceiptSounds {
public:
    void printBurst(double) override {}
    void printStop() override {}
    void tearUpdate(double) override {}
    void tearRelease() override {}
    void tearFinish() override {}
};

// Each test gets a fresh printer, window and clock. Time stands still unless advance() moves it,
// and the surface check stays open until the test calls finishPrepare(), so a test can look at the
// printer between any two steps.
class ReceiptPrinterTest : public ::testing::Test {
protected:
    // Widgets need a QApplication, so the host and the window are made here in the body, after
    // ensureQtApplication, and not as member initialisers.
    ReceiptPrinterTest() {
        testing::ensureQtApplication("test_ui_receipt");
        host_ = testing::makeReceiptTestHost(clock_);
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 900);
        window_->show();
    }
    // The printer goes first, while the window and the environment it was given still exist. A
    // print still running at this point may yet call back into `finished`, which lives until this
    // body is done.
    ~ReceiptPrinterTest() override {
        printer_.reset();
        window_.reset();
        QApplication::processEvents();
    }

    // A printer over the test's window whose surface check answers `error` when the test calls
    // finishPrepare(), or at once when `answersAtOnce`.
    ReceiptPrinter& make(std::optional<ReceiptGLError> error = std::nullopt, bool answersAtOnce = false,
                         bool hasWindow = true) {
        ReceiptPrinter::Options options;
        // The window is looked up at each call rather than captured, so a printer sees the present
        // value of window_, null included.
        if (hasWindow) options.host = [this] { return window_.get(); };
        options.overlay.prepare = [this, error, answersAtOnce](
                                      QObject*, std::function<void(std::optional<ReceiptGLError>)> done) {
            if (answersAtOnce) {
                done(error);
                return;
            }
            // Keeps the overlay's callback for later. Until the test calls it, the print stands
            // between being asked for and having a surface.
            finishPrepare = [done, error] { done(error); };
        };
        options.overlay.makeSurface = [](QWidget* parent) -> std::unique_ptr<ReceiptPaperSurface> {
            return std::make_unique<StillSurface>(parent);
        };
        // The middle of the range in place of a random number: 2 and 4 give 3 on every run.
        options.overlay.uniform = [](double lo, double hi) { return (lo + hi) / 2; };
        options.overlay.sounds = std::make_shared<SilentSounds>();
        // With no timer, frames come from advance() alone. With no worker, the receipt is painted
        // within the call, so the tests can expect the printing phase straight after the surface
        // check has answered.
        options.overlay.runsFrameTimer = false;
        options.overlay.rendersOnWorker = false;
        printer_ = std::make_unique<ReceiptPrinter>(host_->environment(), std::move(options));
        return *printer_;
    }

    TokensReceiptRequest request() const {
        const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
        return TokensReceiptRequest::day(profile, tokensLocalDayKey(kNow, "UTC"), kNow);
    }

    void print(const TokensReceiptRequest& what) {
        printer_->print(what, [this] { ++finished; });
    }

    // Moves the clock in sixtieths of a second and draws a frame after each step; 0.5 is about 30
    // frames. The overlay is asked for anew every time because a frame may end the print and take
    // it away.
    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            clock_.advance(1.0 / 60);
            if (auto* overlay = printer_->overlay()) overlay->advanceFrame();
        }
    }

    // Clicks the first button in the box, so it relies on that being the one that closes the
    // sheet. A failed ASSERT leaves this helper only; the calling test goes on.
    static void pressDone(TokensReceiptSheet* sheet) {
        auto* buttons = sheet->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        buttons->buttons().front()->click();
    }

    testing::TestEnvironment environment_;
    // Declared before host_, which is built on it, so that it is destroyed after it.
    testing::FakeClock clock_{kNow};
    std::unique_ptr<ViewEnvironmentHost> host_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<ReceiptPrinter> printer_;
    // Empty until a print reaches the surface check, and it stays empty when the check answers at
    // once. Calling it then would throw std::bad_function_call.
    std::function<void()> finishPrepare;
    int finished = 0;
};

TEST_F(ReceiptPrinterTest, EveryEndingTellsTheViewOnceAndSharesWhatWasPrinted) {
    enum class Ending { cancelButton, escape, noOpenGL, tornOff, windowGone };
    struct Case {
        const char* name;
        Ending ending;
        bool shares;
    };
    const Case cases[] = {
        {"cancelled with the close button", Ending::cancelButton, false},
        {"cancelled with Escape", Ending::escape, false},
        {"no OpenGL context: straight to the share sheet", Ending::noOpenGL, true},
        {"torn off, then shared", Ending::tornOff, true},
        {"the window closed in the middle", Ending::windowGone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished = 0;
        // The windowGone case leaves window_ null. Making a new one here lets that case stand
        // anywhere in the table.
        if (!window_) {
            window_ = std::make_unique<QWidget>();
            window_->resize(800, 900);
            window_->show();
        }
        make(c.ending == Ending::noOpenGL ? std::optional(ReceiptGLError::unavailable) : std::nullopt);
        // Kept for the comparison below: the sheet has to carry this very request's id and day.
        const auto asked = request();
        print(asked);
        // A QPointer turns null when its widget is destroyed, so it can still be asked about the
        // overlay after the print has ended.
        QPointer<ReceiptPrintingOverlay> overlay = printer_->overlay();
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->parentWidget(), window_.get());
        EXPECT_EQ(overlay->QWidget::geometry(), window_->rect());
        EXPECT_TRUE(overlay->isVisible());
        finishPrepare();

        switch (c.ending) {
            case Ending::cancelButton:
                overlay->closeButton()->click();
                break;
            case Ending::escape: {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // Sent straight to the overlay, so the case does not depend on which widget has
                // the keyboard focus.
                QApplication::sendEvent(overlay, &escape);
                break;
            }
            // Nothing to press: the error passed to finishPrepare() has already ended the
            // printing.
            case Ending::noOpenGL:
                break;
            case Ending::tornOff:
                ASSERT_EQ(overlay->phase(), ReceiptPrintingOverlay::Phase::printing);
                advance(0.5);
                overlay->skip();
                overlay->actionButton()->click();  // "Tear Off"
                // The flight is pinned from both sides: 0.1 s after the click the print is not
                // over, and after about 0.4 s in all the overlay must be gone.
                advance(0.1);
                EXPECT_EQ(finished, 0) << "the sheet is still in the air";
                advance(0.3);
                break;
            case Ending::windowGone:
                // Takes the overlay, its child, along. The printer has to notice that and still
                // tell the view, without opening a sheet.
                window_.reset();
                break;
        }
        QApplication::processEvents();
        EXPECT_EQ(printer_->overlay(), nullptr);
        if (c.ending != Ending::windowGone) {
            // processEvents() outside a running event loop leaves deleteLater() requests waiting,
            // so they are delivered by hand before the pointer is checked.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(overlay.isNull()) << "the overlay leaves the window";
        }

        QPointer<TokensReceiptSheet> sheet = printer_->sheet();
        EXPECT_EQ(sheet != nullptr, c.shares);
        if (sheet) {
            EXPECT_EQ(sheet->receipt().id, asked.id);
            EXPECT_EQ(sheet->receipt().scope, TokensReceiptSnapshot::Scope::day(*asked.dayKey));
            EXPECT_EQ(sheet->parentWidget(), window_.get());
            EXPECT_EQ(finished, 0) << "sharing is part of the print";
            pressDone(sheet);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(sheet.isNull());
        }
        EXPECT_EQ(finished, 1);
        // Nothing later tells it again: not more frames, not the printer going.
        advance(1);
        // Destroying the printer must not count as one more ending for a print that has already
        // been reported.
        printer_.reset();
        QApplication::processEvents();
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(ReceiptPrinterTest, ASurfaceCheckThatAnswersAtOnceWithoutOpenGLLandsInTheShareSheet) {
    make(ReceiptGLError::unavailable, true);
    // Here the answer arrives inside print() itself, before that call returns, so the printer has
    // to cope with the overlay ending while it is still being started.
    print(request());
    EXPECT_EQ(printer_->overlay(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_->findChildren<ReceiptPrintingOverlay*>().empty());
    ASSERT_NE(printer_->sheet(), nullptr);
    EXPECT_EQ(finished, 0);
    // Closing the sheet by its window rather than by its button ends the print too, and at once:
    // no events are processed before the count is checked.
    printer_->sheet()->close();
    EXPECT_EQ(finished, 1);
}

TEST_F(ReceiptPrinterTest, WithoutAWindowTheShareSheetOpensOnItsOwn) {
    // With no host function there is no overlay either, so the surface check is not waited for and
    // finishPrepare() is not called.
    make({}, false, false);
    print(request());
    EXPECT_EQ(printer_->overlay(), nullptr);
    ASSERT_NE(printer_->sheet(), nullptr);
    EXPECT_EQ(printer_->sheet()->parentWidget(), nullptr);
    pressDone(printer_->sheet());
    EXPECT_EQ(finished, 1);
}

TEST_F(ReceiptPrinterTest, OneReceiptAtATimeAndTheOverlayFollowsTheWindowsSize) {
    make();
    print(request());
    auto* overlay = printer_->overlay();
    ASSERT_NE(overlay, nullptr);
    int secondFinished = 0;
    // Counted apart from `finished`, so the test can tell whose callback ran.
    printer_->print(request(), [&] { ++secondFinished; });
    EXPECT_EQ(secondFinished, 1) << "a second request is over at once";
    EXPECT_EQ(printer_->overlay(), overlay) << "and the first one goes on";
    EXPECT_EQ(finished, 0);

    window_->resize(640, 500);
    QApplication::processEvents();
    EXPECT_EQ(overlay->QWidget::geometry(), QRect(0, 0, 640, 500));

    overlay->cancelPrinting();
    EXPECT_EQ(finished, 1);
    // This print is left running on purpose or not, the fixture's destructor takes it down with
    // the printer.
    print(request());  // once over, the next one prints
    EXPECT_NE(printer_->overlay(), nullptr);
}

// The overlay paints the receipt on a worker. Agents and models without marks of their own get theme
// symbols, which only the GUI thread may make: a picture that brings them along paints the same on
// a worker as the widget does on the GUI thread.
TEST_F(ReceiptPrinterTest, AReceiptPaintedOnAWorkerMatchesTheGuiThreadsEvenWithSymbolMarks) {
    auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    for (auto& day : profile.contributions) {
        for (auto& client : day.clients) {
            // The prefix gives names that have no marks of their own, which forces the theme
            // symbols.
            client.client = "zz-" + client.client;
            client.modelId = "zz-" + client.modelId;
            // The keys of a std::map cannot be changed in place, so the slices are copied into a
            // new map under their new names.
            std::map<std::string, TokensProfile::ModelSlice> renamed;
            for (auto& [model, slice] : client.models) renamed["zz-" + model] = slice;
            client.models = std::move(renamed);
        }
    }
    for (auto& client : profile.clients) client = "zz-" + client;
    const auto receipt = TokensReceiptSnapshot::today(profile, kNow, "UTC");
    const QImage onGuiThread =
        TokensProfileReceipt(receipt, false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(), "en_US", "UTC")
            .render(2);
    // As the printer makes it: the marks on the GUI thread, the rest on the worker.
    const auto marks = TokensProfileReceiptPicture::symbolMarks(TokensProfileReceipt::defaultInk());
    QImage onWorker;
    std::thread worker([&] {
        onWorker = TokensProfileReceiptPicture(receipt, false, ReceiptMetric::cost, TokensProfileReceipt::defaultInk(),
                                               "en_US", "UTC")
                       .withSymbolMarks(marks)
                       .render(2);
    });
    // Joined before any ASSERT: leaving the test with a joinable thread would end the whole
    // program. The join also makes it safe to read onWorker here.
    worker.join();
    // Two null images compare equal, so the comparison means something only once this one is known
    // to hold a picture.
    ASSERT_FALSE(onGuiThread.isNull());
    EXPECT_EQ(onWorker, onGuiThread);
}

// A request the view hands over as a function is made on a worker: while the test holds it there
// the window goes on, nothing covers it yet and a second request is over at once; let go, the
// receipt prints.
TEST_F(ReceiptPrinterTest, TheRequestIsMadeOffTheGuiThread) {
    make(std::nullopt, true);
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        // Atomic because the GUI thread polls it without taking the mutex.
        std::atomic<QThread*> thread{nullptr};
        void let() {
            {
                // The flag changes under the mutex so that the worker cannot miss the wake-up
                // between testing it and going to sleep.
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    // Shared, because the worker's function may outlive the test body.
    auto gate = std::make_shared<Gate>();
    // A failed ASSERT leaves the test early. This then opens the gate, so the worker is not held
    // for the full 20 seconds; opening it twice does no harm.
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->let(); }
    } openAtEnd{gate};
    const auto what = request();
    printer_->printFrom(
        [gate, what] {
            gate->thread = QThread::currentThread();
            std::unique_lock lock(gate->mutex);
            // Bounded, so that a printer making it on the GUI thread fails the test rather than hangs it.
            gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
            return what;
        },
        [this] { ++finished; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return gate->thread.load() != nullptr; }));
    EXPECT_NE(gate->thread.load(), QThread::currentThread());
    bool turned = false;
    // A zero timer fires only if the event loop turns, which shows that the GUI thread is not
    // blocked by the request.
    QTimer::singleShot(0, window_.get(), [&] { turned = true; });
    EXPECT_TRUE(testing::processEventsUntil([&] { return turned; }));
    EXPECT_EQ(printer_->overlay(), nullptr);
    int refused = 0;
    // The printer already counts as busy while the request is being made, although nothing is on
    // screen yet.
    printer_->print(request(), [&] { ++refused; });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(finished, 0);

    gate->let();
    // The finished request comes back to the GUI thread through its event loop, so events must be
    // processed before the overlay can appear.
    ASSERT_TRUE(testing::processEventsUntil([&] { return printer_->overlay() != nullptr; }));
    EXPECT_EQ(printer_->overlay()->phase(), ReceiptPrintingOverlay::Phase::printing);
    printer_->overlay()->cancelPrinting();
    EXPECT_EQ(finished, 1);
}

TEST_F(ReceiptPrinterTest, TheSnapshotKeepsTheRequestsIdentityAndScope) {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    // The day before kNow, so a snapshot that took its scope from the time of issue, 2025-03-06,
    // would fail here.
    const auto day = TokensReceiptRequest::day(profile, "2025-03-05", kNow);
    const auto period = TokensReceiptRequest::period(profile, "2025-03-06", kNow);
    const auto daySnapshot = ReceiptPrinter::snapshot(day);
    EXPECT_EQ(daySnapshot.id, day.id);
    EXPECT_EQ(daySnapshot.scope, TokensReceiptSnapshot::Scope::day("2025-03-05"));
    EXPECT_EQ(daySnapshot.issued, kNow);
    EXPECT_EQ(daySnapshot.insights, day.insights);
    const auto periodSnapshot = ReceiptPrinter::snapshot(period);
    EXPECT_EQ(periodSnapshot.id, period.id);
    EXPECT_EQ(periodSnapshot.scope, TokensReceiptSnapshot::Scope::period());
    EXPECT_EQ(periodSnapshot.profile, profile);
}

}  // namespace
}  // namespace tallimo
