#pragma once
// The full-window overlay that prints a receipt: once the paper surface is prepared the receipt
// picture comes out of a slot at the top in motor-like bursts; when it is out, the user pulls the
// paper to tear it off, the sheet is thrown 90 points and fades, and `completion` runs. The surface,
// the picture and the sounds are all made off the GUI thread; printing starts once all three are.
// The close button, Escape and a click on the dimmed background call `cancel`. While it covers the
// page, the keyboard goes round the overlay's own controls only. When the surface cannot be
// prepared or cannot draw, or there is no picture, `completion` runs at once, so the user lands in
// the share view without the animation. Every step reads the environment's clock on a frame timer,
// so tests drive it with a fake clock and advanceFrame().
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "core/app/presentation/ReceiptPrintSchedule.h"
#include "core/app/presentation/ReceiptTearModel.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/ReceiptPaperRenderer.h"
#include "ui/receipt/ReceiptPaperSurface.h"

namespace tallimo {

class ReceiptSounds;

class ReceiptPrintingOverlay : public QWidget {
    Q_OBJECT
public:
    struct Options {
        /// The receipt picture for a locale (380 points wide at scale 2), or a null image. Called on a
        /// worker thread unless `rendersOnWorker` is false, so it touches nothing of the GUI's.
        std::function<QImage(const std::string& locale)> render;
        bool rendersOnWorker = true;
        /// The receipt was torn off, or cannot be shown.
        std::function<void()> completion;
        /// The user dismissed the printing.
        std::function<void()> cancel;
        /// Starts what draws the paper and hears whether it can; null: ReceiptPaperProcess::prepare.
        std::function<void(QObject*, std::function<void(std::optional<ReceiptGLError>)>)> prepare;
        /// Makes the paper surface (owned by the overlay); null: a ReceiptProcessSurface.
        std::function<std::unique_ptr<ReceiptPaperSurface>(QWidget* parent)> makeSurface;
        /// A uniform random number in [lo, hi] for the print rhythm; null: a random engine.
        std::function<double(double, double)> uniform;
        /// The sounds; null: those `prepareSounds` hands over (none with reduced motion).
        std::shared_ptr<ReceiptSounds> sounds;
        /// Hands the sounds (or null) to its callback on the GUI thread, on a later turn; null: those
        /// the paper's helper plays (ReceiptPaperProcess::prepareSounds).
        std::function<void(QObject*, std::function<void(std::shared_ptr<ReceiptSounds>)>)> prepareSounds;
        /// False: no frame timer (tests call advanceFrame()).
        bool runsFrameTimer = true;
        /// Memory for the dimmed copy of the page (backdropBuffer()), already written once on a
        /// worker; used when it is the size the copy needs, else the copy gets memory of its own.
        QImage backdropBuffer;
    };

    /// A blank image for the dimmed copy of the page under an overlay `pixels` in size (device
    /// pixels), each of its pages written once: on some machines the first write to fresh memory
    /// costs several ms a megabyte, which the window would pay while the overlay opens. Touches
    /// nothing of the GUI's: made on a worker.
    static QImage backdropBuffer(QSize pixels);

    enum class Phase { preparing, printing, ready, detached, finished };

    static constexpr double kThrowDistance = 90;
    static constexpr double kThrowSeconds = 0.22;

    ReceiptPrintingOverlay(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    ~ReceiptPrintingOverlay() override;

    Phase phase() const { return phase_; }
    double feed() const { return feed_; }
    bool isReady() const { return phase_ == Phase::ready || phase_ == Phase::detached; }
    bool isDetached() const { return phase_ == Phase::detached || (phase_ == Phase::finished && detached_); }
    const ReceiptTearModel& tear() const { return tear_; }
    /// The paper's size on screen: the picture at 86 %, smaller in a narrow window.
    QSizeF paperSize() const;
    QPointF tearOffset() const { return tearOffset_; }
    ReceiptPaperSurface* surface() const { return surface_.get(); }
    const std::vector<ReceiptFeedBurst>& schedule() const { return schedule_; }
    /// The paper's current pose, as the surface draws it.
    ReceiptPaperPose pose() const;
    /// Where the paper takes the pointer (empty until it is ready).
    QPainterPath hitShape() const;

    QLabel* statusLabel() const { return status_; }
    QPushButton* actionButton() const { return action_; }
    QPushButton* closeButton() const { return close_; }

    /// Feeds the rest of the paper at once.
    void skip();
    /// Throws the sheet along `translation` and completes after 0.22 s.
    void tearOff(QPointF translation);
    void cancelPrinting();
    /// One frame: the feed, the settling sheet and the throw follow the clock.
    void advanceFrame();

    /// The scale of a picture `pictureWidth` points wide in an overlay `overlayWidth` wide.
    static double paperScale(double pictureWidth, double overlayWidth);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    double now() const;
    void prepared(std::optional<ReceiptGLError> error);
    void rendered(QImage picture);
    /// Prints once the check has passed and the picture is there.
    void start();
    void finishPrinting();
    void complete();
    void refresh();
    void pushPose();
    void updateTimer();
    void layoutChildren();
    ReceiptPaperGeometry geometry() const;

    /// Copies what the window shows under the overlay, dimmed, into the backdrop it paints from then
    /// on while its size stays; as it is shown.
    void takeBackdrop();

    ViewEnvironment environment_;
    Options options_;
    QImage backdrop_;
    Phase phase_ = Phase::preparing;
    bool ended_ = false;
    bool detached_ = false;
    QImage paper_;
    std::optional<std::optional<ReceiptGLError>> checked_;
    std::optional<QImage> picture_;
    bool soundsKnown_ = false;
    double feed_ = 0;
    double printStart_ = 0;
    double lastFrame_ = 0;
    double detachStart_ = 0;
    std::vector<ReceiptFeedBurst> schedule_;
    int soundingBurst_ = -1;  // the burst the sound last heard of, -1 in a silence
    ReceiptTearModel tear_;
    QPointF tearOffset_;
    QPointF throwOffset_;
    bool hovering_ = false;
    bool pressedOnPaper_ = false;
    std::optional<QPointF> pressPoint_;
    std::unique_ptr<ReceiptPaperSurface> surface_;
    QWidget* slot_;
    QWidget* bar_;
    QLabel* status_;
    QPushButton* action_;
    QPushButton* close_;
    QTimer frameTimer_;
};

}  // namespace tallimo
