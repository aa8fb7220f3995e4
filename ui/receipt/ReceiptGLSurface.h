#pragma once
// The paper drawn by OpenGL: the receipt picture as a mipmapped texture on a finely divided grid
// that our paper shaders feed out of the slot, tear along the contour, turn and drape; a shadow
// blurred in two passes at half resolution; and a composite of paper over shadow. It draws only when
// the picture or the pose changes, offscreen, into a frame that the widget paints as a picture: an
// OpenGL widget would turn its whole window into an OpenGL one, which the toolkit does by destroying
// the window and making it anew, and a window manager may place the new one elsewhere. All OpenGL
// work runs on a render thread, which prepare() starts: it makes the context and compiles the
// shaders (a software driver takes the better part of a second), then draws each surface's latest
// picture and pose as they come and hands the frames back as images, so the window keeps answering
// while it works. It ends with the last surface, and the next receipt starts one again. A surface
// that cannot draw latches its failure, logs it once and tells its owner once.
#include <QImage>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/receipt/ReceiptPaperRenderer.h"
#include "ui/receipt/ReceiptPaperSurface.h"

namespace tallimo {

class ReceiptGLSurface : public QWidget, public ReceiptPaperSurface {
    Q_OBJECT
public:
    using Frame = ReceiptPaperFrame;

    explicit ReceiptGLSurface(QWidget* parent = nullptr);
    ~ReceiptGLSurface() override;

    /// Asks a software driver to keep no threads of its own, which would live with the display
    /// connection, for the whole session, after one receipt: it rasterises on the render thread
    /// and keeps no shader cache (whose writer threads live as long). What the user set in the
    /// environment stays. Call first in main, before any thread starts.
    static void configureDriver();
    /// Starts the paper's renderer (its thread, context and shaders) unless one is up and calls
    /// `done` on the GUI thread once it is ready or cannot be had, always on a later turn of the
    /// event loop and never when `context` is gone. A failure stays for the process's life.
    static void prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done);
    /// The outcome of the check, once it has run.
    static std::optional<std::optional<ReceiptGLError>> preparedOutcome();
    /// Makes the check fail (or forgets a forced outcome) for tests.
    static void forcePrepareOutcomeForTesting(std::optional<std::optional<ReceiptGLError>> outcome);
    /// Runs on the render thread before it sets up and before each batch of frames, so that a test
    /// can hold it there (null: none).
    static void setRenderGateForTesting(std::function<void()> gate);
    /// The thread the renderer's context lives on while one is up.
    static QThread* renderThread();

    QWidget* widget() override { return this; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override;
    bool hasFailed() const { return failed_; }
    /// Frames drawn for this surface and received.
    int drawCount() const { return draws_; }
    /// Whether the frame shown is the one of the latest picture, pose, size and scale.
    bool isFrameCurrent() const;
    /// Samples per pixel of the paper pass's target as the driver made it: 4 where it offers them,
    /// else 1; 0 before the first frame.
    int paperSamples() const { return samples_; }
    /// Also hands back the paper as each frame's first pass leaves it (resolved), for tests.
    void setKeepsPaperPass(bool keeps) { keepsPaperPass_ = keeps; }
    /// The paper as the last frame's first pass left it, when kept.
    QImage paperPass() const { return paperPass_; }
    /// The latest frame received, the whole surface in device pixels (a new one is asked for when
    /// the screen's scale has changed); null before the first.
    QImage grabFramebuffer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void request();
    void received(Frame frame);
    void fail(ReceiptGLError error);
    /// Where the frame shown lies, in the widget's points.
    QRect shownRect() const;

    const quint64 id_;
    bool failed_ = false;
    bool keepsPaperPass_ = false;
    QImage image_;
    std::optional<ReceiptPaperPose> pose_;
    quint64 requested_ = 0;  // the latest request's number
    qreal requestedRatio_ = 0;
    QImage frame_;  // what the paper covers, at frameOffset_ in device pixels
    QPoint frameOffset_;
    quint64 frameNumber_ = 0;  // the request the frame shown answers
    QImage paperPass_;
    int samples_ = 0;
    int draws_ = 0;
};

}  // namespace tallimo
