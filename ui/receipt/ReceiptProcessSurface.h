#pragma once
// The paper drawn in a helper process (tallimo-paper, beside the app): the driver's code, threads
// and memory never enter the app, and all of it goes when the receipt closes. prepare() starts the
// helper for the overlay that asks and hears when it has its context and shaders; the surface made
// for that overlay takes that helper over, hands it the picture through shared memory and the poses
// over their socket, and paints the frames it answers with, straight out of the shared buffers. The
// GUI thread never waits for the helper: it starts it without waiting and hears from it, and of its
// end, through the event loop. The helper plays the receipt's sounds too. When its surface (or,
// before there is one, the overlay) goes, the helper is let go: it ends once its last sound is out,
// and is killed if it has not after a few seconds; it dies with the app. A helper that cannot start, cannot draw or
// dies makes the surface fail.
#include <QImage>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ui/receipt/ReceiptPaperRenderer.h"
#include "ui/receipt/ReceiptPaperSurface.h"
#include "ui/receipt/ReceiptSounds.h"

namespace tallimo {

/// One helper process and the app's end of its socket. GUI thread only.
class ReceiptPaperProcess : public QObject {
    Q_OBJECT
public:
    explicit ReceiptPaperProcess(QObject* parent = nullptr);
    /// Kills the helper; its exit is collected later, without waiting.
    ~ReceiptPaperProcess() override;

    /// Starts the helper for `context` (unless one is starting or up there) and calls `done` on a
    /// later turn of the event loop, while `context` lives, once it can draw or cannot.
    static void prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done);
    /// Sounds that the helper prepared for `context` plays (the process's audio stack never loads into
    /// the app), handed to `done` on a later turn of the event loop while `context` lives. They fall
    /// silent once the helper is gone.
    static void prepareSounds(QObject* context, std::function<void(std::shared_ptr<ReceiptSounds>)> done);
    /// The helper prepared for `parent`, handed over (null: none).
    static ReceiptPaperProcess* takeFrom(QObject* parent);

    /// Where the helper is looked for: only `path` when one is set (tests), else beside the program.
    static void setHelperPathForTesting(std::optional<std::filesystem::path> path);

    pid_t pid() const { return pid_; }
    bool isReady() const { return ready_; }
    /// The outcome, once known: nothing when the helper can draw.
    std::optional<std::optional<ReceiptGLError>> outcome() const { return outcome_; }

    void sendPicture(const QImage& picture);
    /// What the sounds are to play (a ReceiptPaperProtocol::SoundAction) and its number.
    void sendSound(int action, double value);
    /// Asks for a frame; while one is being drawn, only the latest request waits for it.
    void requestFrame(quint64 number, const ReceiptPaperPose& pose, QSize size, qreal ratio);

Q_SIGNALS:
    /// The helper can draw, or cannot (`error`), once.
    void settled(std::optional<ReceiptGLError> error);
    /// A frame, over memory the helper shares: valid until the next frame arrives or this goes.
    void frameArrived(ReceiptPaperFrame frame);
    /// The helper has gone or answered with an error, once.
    void failed(ReceiptGLError error);

private:
    struct Mapping {
        void* map = nullptr;
        std::size_t size = 0;
    };
    void start();
    void readMessages();
    void fail(ReceiptGLError error);
    void settle(std::optional<ReceiptGLError> error);
    void sendWaiting();
    void stop();

    pid_t pid_ = -1;
    int socket_ = -1;
    QSocketNotifier* socketNotifier_ = nullptr;
    QSocketNotifier* exitNotifier_ = nullptr;
    int pidfd_ = -1;
    bool ready_ = false;
    bool failed_ = false;
    std::optional<std::optional<ReceiptGLError>> outcome_;
    bool inFlight_ = false;
    quint64 picturesAsked_ = 0;                 // the latest picture handed over
    quint64 picturesSent_ = 0;                  // the latest sent to the helper
    std::optional<std::vector<char>> waiting_;  // the latest pose message not yet sent
    std::array<Mapping, 2> buffers_;
};

class ReceiptProcessSurface : public QWidget, public ReceiptPaperSurface {
    Q_OBJECT
public:
    /// Takes over the helper prepared for `parent`, or starts one.
    explicit ReceiptProcessSurface(QWidget* parent = nullptr);
    ~ReceiptProcessSurface() override;

    QWidget* widget() override { return this; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override;
    bool hasFailed() const { return failed_; }
    int drawCount() const { return draws_; }
    /// Whether the frame shown answers the latest picture, pose and size.
    bool isFrameCurrent() const { return !frame_.isNull() && frameNumber_ == requested_; }
    /// The helper's process id (-1 when none could be started).
    pid_t helperPid() const;
    /// The latest frame received, the whole surface in device pixels; null before the first.
    QImage grabFramebuffer() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void request();
    void received(ReceiptPaperFrame frame);
    void fail(ReceiptGLError error);
    QRect shownRect() const;

    ReceiptPaperProcess* process_;
    bool failed_ = false;
    qint64 pictureKey_ = 0;
    QImage image_;
    std::optional<ReceiptPaperPose> pose_;
    quint64 requested_ = 0;
    qreal requestedRatio_ = 0;
    QImage frame_;
    QPoint frameOffset_;
    quint64 frameNumber_ = 0;
    int draws_ = 0;
};

}  // namespace tallimo
