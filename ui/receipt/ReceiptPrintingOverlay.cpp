/*
 * Runs a receipt's printing as a small state machine: preparing, printing, ready, detached,
 * finished. The surface check, the picture and the sounds arrive in no fixed order, and each
 * arrival calls start(), which goes on only when nothing it needs is outstanding. From then on the
 * frame timer and the mouse handlers change feed_, tear_ and tearOffset_, pushPose() hands the
 * paper's pose to the surface, and updateTimer() keeps frames coming only while something moves.
 * The `ended_` flag closes the machine, so at most one of `completion` and `cancel` runs, and once
 * only.
 */
#include "ui/receipt/ReceiptPrintingOverlay.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "core/platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/receipt/ReceiptProcessSurface.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

namespace {

QString overlayText(const char* key, const std::string& locale) {
    return QString::fromStdString(localized(key, locale));
}

// The printer slot: a dark capsule with a faint light line along its bottom.
class ReceiptSlot final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.75f));
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.25f));
        painter.drawRoundedRect(QRectF(0, height() - 1, width(), 1), 0.5, 0.5);
    }
};

// The control bar's capsule.
class ReceiptControlBar final : public QWidget {
public:
    ReceiptControlBar(const ViewEnvironment& environment, QWidget* parent)
        : QWidget(parent), environment_(environment) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(environment_.color(ThemeColor::cardBackground));
        // Corner radii of half the height make the ends full half circles whatever the bar's size.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    ViewEnvironment environment_;
};

}  // namespace

// The order matters: missing options get their defaults first, then the child widgets are built,
// and the preparations are started last, because their callbacks lead to start(), which uses the
// defaults, the slot and the bar.
ReceiptPrintingOverlay::ReceiptPrintingOverlay(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QWidget(parent), environment_(environment), options_(std::move(options)), tear_(ReceiptTearModel::make(now())) {
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // It holds the focus for Escape, and is no Tab stop of its own: Tab goes to its controls.
    setFocusPolicy(Qt::ClickFocus);
    // The engine sits behind a shared pointer so that copies of the std::function go on drawing
    // from one sequence instead of each repeating the same numbers.
    if (!options_.uniform) {
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        options_.uniform = [engine](double lo, double hi) {
            return std::uniform_real_distribution<double>(lo, hi)(*engine);
        };
    }
    if (!options_.prepare) options_.prepare = &ReceiptPaperProcess::prepare;
    if (!options_.prepareSounds) options_.prepareSounds = &ReceiptPaperProcess::prepareSounds;
    // Reduced motion prints in silence.
    soundsKnown_ = options_.sounds || environment_.reducedMotion();
    if (!options_.makeSurface)
        options_.makeSurface = [](QWidget* parent) -> std::unique_ptr<ReceiptPaperSurface> {
            return std::make_unique<ReceiptProcessSurface>(parent);
        };

    slot_ = new ReceiptSlot(this);
    // A press on the slot falls through to the overlay, which handles it like a press anywhere
    // else on itself.
    slot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    slot_->hide();

    const auto& locale = environment_.locale;
    bar_ = new ReceiptControlBar(environment_, this);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(14);
    status_ = new QLabel(bar_);
    status_->setFont(Fonts::callout());
    action_ = new QPushButton(bar_);
    close_ = new QPushButton(bar_);
    close_->setFlat(true);
    // The icon is a pixmap with its colour painted in, so it has to be made again for another
    // appearance rather than set once.
    followAppearance(close_, environment_.appearance, [this] {
        close_->setIcon(
            QIcon(SymbolIcon::pixmap("xmark", 14, environment_.color(ThemeColor::primaryText), devicePixelRatioF())));
    });
    if (close_->icon().isNull()) close_->setText(QStringLiteral("\u00d7"));
    close_->setAccessibleName(overlayText("Cancel printing", locale));
    // A round button of its symbol and the ring's room; flat, it draws no focus of its own, and the
    // shared ring goes round it.
    close_->setFixedSize(28, 28);
    // 14 is half the button's 28 points, so the ring is a circle.
    FocusRing::attach(close_, 14);
    row->addWidget(status_);
    row->addWidget(action_);
    row->addWidget(close_);
    connect(close_, &QPushButton::clicked, this, [this] { cancelPrinting(); });
    // One button serves two phases: it skips while printing and tears off once ready. The throw it
    // asks for points straight down, and in the other phases a click does nothing.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (phase_ == Phase::printing) {
            skip();
        } else if (phase_ == Phase::ready) {
            tearOff(QPointF(0, kThrowDistance));
        }
    });
    connect(&frameTimer_, &QTimer::timeout, this, [this] { advanceFrame(); });
    // About 60 frames a second. The feed and the throw are worked out from the clock, not from the
    // number of ticks, so a late tick makes a bigger step but not a slower print.
    frameTimer_.setInterval(16);
    refresh();

    // The callbacks below may come after the overlay has been deleted; the QPointer is null by
    // then and they do nothing.
    QPointer<ReceiptPrintingOverlay> self(this);
    if (options_.rendersOnWorker && options_.render) {
        // The picture takes a good part of a frame or more to paint: it is painted beside the
        // surface check rather than after it, and off the GUI thread.
        ReceiptWorkers::run(
            this, [render = options_.render, locale = environment_.locale] { return render(locale); },
            [this](QImage picture) { rendered(std::move(picture)); });
    }
    if (!soundsKnown_) {
        options_.prepareSounds(this, [self](std::shared_ptr<ReceiptSounds> sounds) {
            if (!self) return;
            self->options_.sounds = std::move(sounds);
            // Set for a null result too: without sounds the receipt prints silently instead of
            // waiting for ever.
            self->soundsKnown_ = true;
            self->start();
        });
    }
    options_.prepare(this, [self](std::optional<ReceiptGLError> error) {
        if (self) self->prepared(error);
    });
}

// The sounds are shared and can outlive the overlay, so a burst or a tear still sounding is ended
// here. This also covers an overlay deleted before it completed or was cancelled.
ReceiptPrintingOverlay::~ReceiptPrintingOverlay() {
    if (options_.sounds) {
        options_.sounds->printStop();
        options_.sounds->tearRelease();
    }
}

double ReceiptPrintingOverlay::now() const { return environment_.now().secondsSinceReferenceDate; }

// Leaves 64 points of the overlay's width free and never goes above 86 %. A picture 380 wide in an
// overlay 1000 wide gets 0.86 (326.8 points); in one 300 wide it gets 236 / 380, about 0.62. The
// lower bound of 1 keeps the scale positive in an overlay narrower than the margin, and a picture
// without width gets 0.86 rather than a division by zero.
double ReceiptPrintingOverlay::paperScale(double pictureWidth, double overlayWidth) {
    const double available = std::max(overlayWidth - 64, 1.0);
    return pictureWidth > 0 ? std::min(available / pictureWidth, 0.86) : 0.86;
}

// Pixels become points first: 760 pixels at ratio 2 are 380 points, shown 326.8 wide where there
// is room. With no picture the result is Qt's invalid size (-1 by -1), so layout and drawing test
// `paper_` before they use it.
QSizeF ReceiptPrintingOverlay::paperSize() const {
    if (paper_.isNull()) return {};
    const QSizeF picture = QSizeF(paper_.size()) / paper_.devicePixelRatio();
    const double scale = paperScale(picture.width(), width());
    return picture * scale;
}

ReceiptPaperGeometry ReceiptPrintingOverlay::geometry() const {
    const QSizeF size = paperSize();
    return ReceiptPaperGeometry::of(tear_, size.width(), size.height(), width(), height());
}

// The throw is not part of the pose: advanceFrame() moves the surface's widget for that.
ReceiptPaperPose ReceiptPrintingOverlay::pose() const {
    const QSizeF size = paperSize();
    return {size.width(), size.height(), feed_, tear_.progress(), tear_.side(), tear_.angle, tear_.contour.depths};
}

QPainterPath ReceiptPrintingOverlay::hitShape() const {
    QPainterPath path;
    // With winding fill, overlapping outlines that run the same way count as one area; Qt's
    // default odd-even rule would leave holes where they overlap.
    path.setFillRule(Qt::WindingFill);
    if (phase_ != Phase::ready || paper_.isNull()) return path;
    for (const auto& polygon : geometry().hitShape(tear_.contour.depths)) {
        if (polygon.empty()) continue;
        path.moveTo(polygon.front().x, polygon.front().y);
        for (std::size_t i = 1; i < polygon.size(); ++i) path.lineTo(polygon[i].x, polygon[i].y);
        path.closeSubpath();
    }
    return path.translated(tearOffset_);
}

void ReceiptPrintingOverlay::prepared(std::optional<ReceiptGLError> error) {
    // The outer optional says whether the check has answered, the inner one whether it found an
    // error. An engaged `checked_` holding an empty optional therefore means that the paper can be
    // drawn.
    checked_ = error;
    start();
}

void ReceiptPrintingOverlay::rendered(QImage picture) {
    picture_ = std::move(picture);
    start();
}

// Called at each arrival and returns early until all is there. `surface_` in the first test keeps
// a late call from starting a second print, and a failed check completes at once, without waiting
// for the sounds or the picture.
void ReceiptPrintingOverlay::start() {
    if (ended_ || !checked_ || phase_ != Phase::preparing || surface_) return;
    if (*checked_) {
        complete();
        return;
    }
    if (!soundsKnown_) return;  // the first burst is to be heard
    if (!picture_) {
        if (options_.rendersOnWorker && options_.render) return;  // still being painted
        // Reached with no picture only when rendering is not left to a worker, or there is no
        // render function; the latter gives a null image, which completes just below.
        picture_ = options_.render ? options_.render(environment_.locale) : QImage();
    }
    QImage picture = std::move(*picture_);
    if (picture.isNull()) {
        complete();
        return;
    }
    paper_ = std::move(picture);
    surface_ = options_.makeSurface(this);
    surface_->onFailure = [this] { complete(); };
    // The overlay does the hit testing itself with hitShape(), so the surface must not take the
    // pointer.
    surface_->widget()->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface_->widget()->setGeometry(rect());
    surface_->widget()->show();
    slot_->show();
    // The surface was created after the slot and the bar and would lie over both. Raising them
    // lets the paper come out from behind the slot and keeps the buttons in reach.
    slot_->raise();
    bar_->raise();
    // With reduced motion the printing phase is left out: the whole paper is there at once, ready
    // to tear.
    if (environment_.reducedMotion()) {
        finishPrinting();
        return;
    }
    phase_ = Phase::printing;
    schedule_ = ReceiptPrintSchedule::make(options_.uniform);
    printStart_ = now();
    lastFrame_ = printStart_;
    // `paper_` is set by now, so this enables Skip and gives the slot the paper's width.
    refresh();
    pushPose();
    updateTimer();
}

// The common end of a full schedule, a skip and a reduced-motion start; it leaves the paper fully
// fed and open to the pointer.
void ReceiptPrintingOverlay::finishPrinting() {
    // In a silence the sound is already fading.
    if (options_.sounds && soundingBurst_ >= 0) options_.sounds->printStop();
    soundingBurst_ = -1;
    feed_ = 1;
    phase_ = Phase::ready;
    refresh();
    pushPose();
    updateTimer();
}

void ReceiptPrintingOverlay::skip() {
    if (phase_ != Phase::printing) return;
    finishPrinting();
}

// Used by the button and by a pull that has gone far enough. Leaving the ready phase here makes a
// second call do nothing.
void ReceiptPrintingOverlay::tearOff(QPointF translation) {
    if (phase_ != Phase::ready) return;
    if (options_.sounds) options_.sounds->tearFinish();
    // The throw keeps the pull's direction at a fixed length: (30, 40) has length 50 and becomes
    // (54, 72), which is 90 long. The lower bound of 1 avoids dividing by zero for a pull of no
    // length.
    const double d = std::max(std::hypot(translation.x(), translation.y()), 1.0);
    throwOffset_ = QPointF(kThrowDistance * translation.x() / d, kThrowDistance * translation.y() / d);
    unsetCursor();
    tear_.completeTearOff();
    // The mouse button may still be down. With the drag over, its release only clears the press
    // and does not settle a sheet that is already gone.
    tear_.isDragging = false;
    phase_ = Phase::detached;
    // Outlives the detached phase, so isDetached() still tells a torn receipt from one that was
    // never torn after the phase has become finished.
    detached_ = true;
    detachStart_ = now();
    refresh();
    if (environment_.reducedMotion()) {
        tearOffset_ = throwOffset_;
        if (surface_) surface_->widget()->hide();
        complete();
        return;
    }
    pushPose();
    updateTimer();
}

// The state is closed before the callback runs, so a further cancel or completion coming out of
// the callback returns at the first line.
void ReceiptPrintingOverlay::cancelPrinting() {
    if (ended_) return;
    ended_ = true;
    phase_ = Phase::finished;
    frameTimer_.stop();
    if (options_.sounds) {
        options_.sounds->printStop();
        options_.sounds->tearRelease();
    }
    if (options_.cancel) options_.cancel();
}

void ReceiptPrintingOverlay::complete() {
    if (ended_) return;
    ended_ = true;
    phase_ = Phase::finished;
    frameTimer_.stop();
    if (options_.sounds) options_.sounds->printStop();
    if (options_.completion) options_.completion();
}

void ReceiptPrintingOverlay::advanceFrame() {
    if (ended_) return;
    const double t = now();
    const double dt = t - lastFrame_;
    // Updated in every phase, so the settling sheet's step covers just the time since the last
    // frame.
    lastFrame_ = t;
    if (phase_ == Phase::printing) {
        const double elapsed = t - printStart_;
        const double before = feed_;
        feed_ = ReceiptPrintSchedule::feedAt(schedule_, elapsed);
        if (options_.sounds) {
            // The sound hears of each burst as it begins and of each silence as it begins: a fade
            // asked for again and again would never reach its pause.
            const auto burst = std::find_if(schedule_.begin(), schedule_.end(), [&](const ReceiptFeedBurst& b) {
                return elapsed >= b.start && elapsed < b.start + b.duration;
            });
            // For example, with bursts from 0 to 0.4 s and from 0.6 to 1.0 s, the first moving
            // frame sounds burst 0 and later ones leave it alone; a frame at 0.5 s finds no burst
            // and stops the sound; one at 0.7 s finds index 1 and sounds again. A frame inside a
            // burst that has not moved the paper changes nothing.
            if (burst != schedule_.end() && feed_ > before) {
                const int index = static_cast<int>(burst - schedule_.begin());
                if (soundingBurst_ != index) {
                    soundingBurst_ = index;
                    options_.sounds->printBurst(burst->duration);
                }
            } else if (burst == schedule_.end() && soundingBurst_ >= 0) {
                soundingBurst_ = -1;
                options_.sounds->printStop();
            }
        }
        if (elapsed >= ReceiptPrintSchedule::end(schedule_)) {
            finishPrinting();
            // finishPrinting() has already pushed the pose and set the timer for the new phase.
            return;
        }
    } else if (phase_ == Phase::ready) {
        // During a drag the pointer sets the sheet's shape, so settling waits for the release.
        if (tear_.isSettling && !tear_.isDragging && !environment_.reducedMotion()) tear_.settleStep(dt);
    } else if (phase_ == Phase::detached) {
        const double f = std::clamp((t - detachStart_) / kThrowSeconds, 0.0, 1.0);
        // Fast at first, then slowing: half way through the 0.22 s, f is 0.5 and eased is 0.75, so
        // the sheet has gone 67.5 of its 90 points.
        const double eased = 1 - (1 - f) * (1 - f);
        tearOffset_ = throwOffset_ * eased;
        if (surface_) surface_->widget()->move(tearOffset_.toPoint());
        if (f >= 1) {
            if (surface_) surface_->widget()->hide();
            complete();
            return;
        }
    }
    pushPose();
    // Also what stops the timer after the frame in which the sheet has settled.
    updateTimer();
}

void ReceiptPrintingOverlay::pushPose() {
    if (surface_ && !paper_.isNull()) surface_->update(paper_, pose());
}

void ReceiptPrintingOverlay::updateTimer() {
    // A ready sheet at rest needs no frames, as mouse moves push their own poses.
    const bool needed = !ended_ && (phase_ == Phase::printing || phase_ == Phase::detached ||
                                    (phase_ == Phase::ready && tear_.isSettling));
    if (needed && options_.runsFrameTimer) {
        // Starting a running QTimer again restarts its interval, and this is called on every
        // frame, so an active timer is left alone.
        if (!frameTimer_.isActive()) frameTimer_.start();
    } else {
        frameTimer_.stop();
    }
}

void ReceiptPrintingOverlay::refresh() {
    const auto& locale = environment_.locale;
    const bool ready = isReady();
    status_->setText(overlayText(ready ? "Pull to tear off your receipt" : "Printing receipt…", locale));
    action_->setText(overlayText(ready ? "Tear Off" : "Skip", locale));
    // Skip works as soon as there is a paper to show. In the detached phase the button still reads
    // "Tear Off" but is disabled.
    action_->setEnabled(ready ? phase_ == Phase::ready : !paper_.isNull());
    // The new text may change the bar's size hint, so the bar is sized and centred again.
    layoutChildren();
}

void ReceiptPrintingOverlay::layoutChildren() {
    const QSize barSize = bar_->sizeHint();
    bar_->setGeometry((width() - barSize.width()) / 2, height() - 12 - barSize.height(), barSize.width(),
                      barSize.height());
    if (!paper_.isNull()) {
        // The slot stands out 4 points on each side of the paper. For a paper 326.8 wide in an
        // overlay 1000 wide it is 334.8, placed at 333 with a width of 335 after rounding.
        const double slotWidth = paperSize().width() + 8;
        slot_->setGeometry(static_cast<int>(std::lround((width() - slotWidth) / 2)), 0,
                           static_cast<int>(std::lround(slotWidth)), 4);
    }
    // Keeps the throw's offset, so a resize in the middle of it does not put the sheet back.
    if (surface_) surface_->widget()->setGeometry(QRect(tearOffset_.toPoint(), size()));
}

namespace {

// Used for the copied backdrop and for the see-through fill alike, so the page looks equally dim
// either way.
QColor dimming() { return QColor::fromRgbF(0, 0, 0, 0.12f); }

}  // namespace

void ReceiptPrintingOverlay::takeBackdrop() {
    // Cleared first, so that each early return below leaves the overlay see-through, which works
    // without a copy.
    backdrop_ = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Each frame of the feed repaints the paper's part of the window. Under a see-through overlay
    // that repainted the page beneath it each time (its charts and controls, many fills, each
    // handed to Qt's drawing threads and waited for): most of the window's time while the paper
    // fed, and a stall whenever those threads waited for a core. What the window shows under the
    // overlay is copied once, as it appears (the window's own drawing, before the overlay is in
    // it), and dimmed; the overlay paints that, opaque, so nothing under it repaints. Drawing the
    // page again for it instead took as long as three frames.
    QBackingStore* store = backingStore();
    // Only a backing store that draws into a QImage can be read this way; with another kind the
    // cast gives null.
    const auto* shown = store ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
    if (!shown || shown->isNull()) return;
    const qreal ratio = shown->devicePixelRatio();
    // The overlay's place in the window, turned into device pixels and widened to whole ones: 101
    // points at ratio 1.5 are 151.5 pixels and take 152.
    const QRect area = QRectF(QPointF(mapTo(window(), QPoint())) * ratio, QSizeF(size()) * ratio).toAlignedRect();
    if (area.isEmpty() || !shown->rect().contains(area)) return;
    QImage picture;
    if (options_.backdropBuffer.size() == area.size() && options_.backdropBuffer.format() == QImage::Format_RGB32) {
        // Moved out rather than copied: a second reference left in the options would make QPainter
        // detach the image, which means a fresh allocation and the cost the buffer is there to
        // avoid.
        picture = std::exchange(options_.backdropBuffer, QImage());
        picture.setDevicePixelRatio(ratio);
        QPainter painter(&picture);
        // Replaces the buffer's black instead of blending with it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The target is in points, because the picture now has a device pixel ratio, while the
        // source is in the window image's pixels.
        painter.drawImage(QRectF(QPointF(), QSizeF(area.size()) / ratio), *shown, QRectF(area));
    } else {
        picture = shown->copy(area).convertToFormat(QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
    }
    // A buffer that did not fit is let go here too; a later show makes its own copy.
    options_.backdropBuffer = QImage();
    {
        // The inner block ends the painter before the picture is moved away.
        QPainter painter(&picture);
        painter.fillRect(QRect(QPoint(), size()), dimming());
    }
    backdrop_ = std::move(picture);
    // Promises Qt that the overlay paints each of its pixels, which holds only while there is a
    // backdrop; wherever that is dropped, this is switched off with it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QImage ReceiptPrintingOverlay::backdropBuffer(QSize pixels) {
    if (pixels.isEmpty()) return {};
    // The format takeBackdrop() looks for; a buffer in another one would not be used.
    QImage buffer(pixels, QImage::Format_RGB32);
    buffer.fill(Qt::black);
    return buffer;
}

void ReceiptPrintingOverlay::showEvent(QShowEvent*) {
    // Shown and not yet painted: the window still holds the page as it was.
    takeBackdrop();
}

void ReceiptPrintingOverlay::resizeEvent(QResizeEvent*) {
    // The window holds the overlay now, not the page: the page beneath shows through from here on.
    if (!backdrop_.isNull() && backdrop_.size() != QSizeF(QSizeF(size()) * backdrop_.devicePixelRatio()).toSize()) {
        backdrop_ = QImage();
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    layoutChildren();
    // The paper's scale depends on the overlay's width, so the surface needs the new size.
    pushPose();
}

void ReceiptPrintingOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!backdrop_.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const qreal ratio = backdrop_.devicePixelRatio();
        // Copies just the exposed rectangles. At ratio 2 the rectangle at (10, 20) of 30 by 40
        // points is read from (20, 40), 60 by 80 pixels.
        for (const QRect& rect : event->region())
            painter.drawImage(rect, backdrop_, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
        return;
    }
    painter.fillRect(rect(), dimming());
}

// A left press on the ready paper may become a pull; nearly any other left press cancels.
// hitShape() is empty until the paper is ready, so a press on a paper still feeding cancels as
// well.
void ReceiptPrintingOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (phase_ == Phase::ready && hitShape().contains(event->position())) {
        pressedOnPaper_ = true;
        pressPoint_ = event->position();
        return;
    }
    // `pressPoint_` stays set until the button is released, so a press reported while the tearing
    // pull is still held does not cancel the throw.
    if (phase_ == Phase::detached && pressPoint_) return;
    cancelPrinting();
}

void ReceiptPrintingOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    if (pressedOnPaper_ && pressPoint_ && phase_ == Phase::ready) {
        const QPointF translation = point - *pressPoint_;
        // Less than 2 points of movement is still a click. Once the drag has begun the limit no
        // longer applies, so the paper can follow the pointer back to where it started.
        if (!tear_.isDragging && std::hypot(translation.x(), translation.y()) < 2) return;
        setCursor(Qt::ClosedHandCursor);
        const QSizeF size = paperSize();
        // The tear model takes the press point, the pointer, the pull and the time, and returns
        // the speed that drives the tearing sound.
        const double speed = tear_.dragUpdate(
            {{pressPoint_->x(), pressPoint_->y()}, {point.x(), point.y()}, {translation.x(), translation.y()}, now()},
            size.width(), size.height(), width(), height());
        if (options_.sounds) options_.sounds->tearUpdate(speed);
        pushPose();
        // A complete tear needs no release: the sheet is thrown at once in the direction of the
        // pull. The margin below 1 allows for rounding.
        if (tear_.progress() >= 0.9999) tearOff(translation);
        return;
    }
    const bool over = hitShape().contains(point);
    if (over != hovering_) hovering_ = over;
    if (phase_ == Phase::ready) setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ReceiptPrintingOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Read before anything is reset; it is false for a mere click and for a pull that has already
    // torn the sheet off.
    const bool wasDragging = tear_.isDragging;
    pressedOnPaper_ = false;
    pressPoint_.reset();
    if (!wasDragging) return;
    if (options_.sounds) options_.sounds->tearRelease();
    tear_.release(now(), environment_.reducedMotion(), phase_ == Phase::detached);
    // The timer may have stood still during the whole drag. Without this the first settling step
    // would cover all that time and jump.
    lastFrame_ = now();
    setCursor(hovering_ && phase_ == Phase::ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
    pushPose();
    updateTimer();
}

void ReceiptPrintingOverlay::leaveEvent(QEvent*) {
    hovering_ = false;
    // A pull may go on outside the overlay, and keeps its closed hand there.
    if (!tear_.isDragging) unsetCursor();
}

bool ReceiptPrintingOverlay::focusNextPrevChild(bool next) {
    // The page beneath is covered, and so is what it would take the focus to: Tab (also from a
    // control turning disabled under the focus) goes round the overlay's controls only.
    std::vector<QWidget*> stops;
    for (QWidget* control : {static_cast<QWidget*>(action_), static_cast<QWidget*>(close_)}) {
        if (control->isEnabled() && control->isVisibleTo(this) && (control->focusPolicy() & Qt::TabFocus))
            stops.push_back(control);
    }
    if (stops.empty()) {
        // With no control to go to, the overlay takes the focus itself, so Escape still reaches
        // it.
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const auto at = std::find(stops.begin(), stops.end(), focusWidget());
    std::size_t index = 0;
    if (at == stops.end()) {
        // The focus is on none of the controls, for instance on the overlay itself: Tab enters at
        // the first, Shift+Tab at the last.
        index = next ? 0 : stops.size() - 1;
    } else {
        const auto here = static_cast<std::size_t>(at - stops.begin());
        // With both controls open to Tab, forward from index 1 gives (1 + 1) % 2 = 0 and backward
        // from 0 gives (0 + 2 - 1) % 2 = 1. Adding the size first keeps the unsigned index from
        // going below zero.
        index = next ? (here + 1) % stops.size() : (here + stops.size() - 1) % stops.size();
    }
    stops[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Returning true tells Qt that the focus has been dealt with, so it does not look further
    // among the page's widgets.
    return true;
}

void ReceiptPrintingOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelPrinting();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tallimo
