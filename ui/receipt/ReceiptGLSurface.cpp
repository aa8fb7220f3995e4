#include "ui/receipt/ReceiptGLSurface.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/platform/Logger.h"
#include "core/platform/ProcessMemory.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

namespace {

// On X11 an offscreen surface is a GLX or EGL pbuffer, which any thread may make; elsewhere it may be
// a hidden window, which only the GUI thread may make.
bool workerMakesSurface() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs `f` on the GUI thread on a later turn of its event loop.
template <class F>
void post(F f) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

using Deliver = std::function<void(ReceiptGLSurface::Frame)>;

struct Client {
    std::optional<ReceiptPaperRequest> request;  // only the latest: a pose drawn late is not worth drawing
    Deliver deliver;
    bool released = false;
};

// Between the GUI thread and the render thread. Either side holds the mutex only to hand a request
// over or take it, never while drawing, so the GUI thread never waits for a frame. Never destroyed:
// the render thread may still be waiting on it as the process exits.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // the app quits
    bool running = false;   // a render thread is up or starting
    bool ready = false;     // and has its context and programs
    std::map<quint64, Client> clients;
    std::function<void()> gate;
    QThread* thread = nullptr;
};
Mailbox& mailbox() {
    static auto* box = new Mailbox;
    return *box;
}

void passGate() {
    std::function<void()> gate;
    {
        std::lock_guard lock(mailbox().mutex);
        gate = mailbox().gate;
    }
    if (gate) gate();
}

// --- GUI thread only ---

std::optional<std::optional<ReceiptGLError>>& outcome() {
    static std::optional<std::optional<ReceiptGLError>> value;
    return value;
}

// Those who asked while the renderer started, told when it has.
struct Waiter {
    QPointer<QObject> context;
    std::function<void(std::optional<ReceiptGLError>)> done;
};
std::vector<Waiter>& waiters() {
    static std::vector<Waiter> value;
    return value;
}

// A renderer has set up, or could not: a failure stays for the process's life.
void settled(std::optional<ReceiptGLError> result) {
    if (!outcome() || result) outcome() = result;
    const auto known = *outcome();
    auto pending = std::move(waiters());
    waiters().clear();
    for (auto& waiter : pending) {
        if (waiter.context) waiter.done(known);
    }
}

void startRenderer();

// Draws what the surfaces ask for until the app quits or the last surface goes.
void serve(ReceiptPaperRenderer& renderer) {
    auto& box = mailbox();
    std::map<quint64, ReceiptPaperRenderer::Paper> papers;
    struct Job {
        quint64 id;
        ReceiptPaperRequest request;
        Deliver deliver;
    };
    for (;;) {
        std::vector<Job> jobs;
        std::vector<quint64> released;
        {
            std::unique_lock lock(box.mutex);
            box.wake.wait(lock, [&] {
                return box.stopping || std::any_of(box.clients.begin(), box.clients.end(), [](const auto& client) {
                           return client.second.released || client.second.request;
                       });
            });
            if (box.stopping) break;
            for (auto it = box.clients.begin(); it != box.clients.end();) {
                if (it->second.released) {
                    released.push_back(it->first);
                    it = box.clients.erase(it);
                    continue;
                }
                if (it->second.request) {
                    jobs.push_back({it->first, std::move(*it->second.request), it->second.deliver});
                    it->second.request.reset();
                }
                ++it;
            }
        }
        passGate();
        for (const quint64 id : released) {
            if (const auto found = papers.find(id); found != papers.end()) {
                renderer.release(found->second);
                papers.erase(found);
            }
        }
        for (auto& job : jobs) job.deliver(renderer.draw(papers[job.id], job.request));
        // The context and the driver's threads go with the last surface, as a surface's own
        // context did; the next receipt starts a renderer again.
        if (!released.empty()) {
            std::lock_guard lock(box.mutex);
            if (box.clients.empty()) {
                box.running = false;
                box.ready = false;
                break;
            }
        }
    }
    for (auto& [id, paper] : papers) renderer.release(paper);
}

// After a failed set-up: the surfaces waiting for frames hear of it.
void failWaiting(ReceiptGLError error) {
    std::vector<std::pair<quint64, Deliver>> waiting;
    {
        std::lock_guard lock(mailbox().mutex);
        for (auto& [id, client] : mailbox().clients) {
            if (!client.request) continue;
            waiting.emplace_back(client.request->number, client.deliver);
            client.request.reset();
        }
    }
    for (auto& [number, deliver] : waiting) {
        ReceiptGLSurface::Frame frame;
        frame.number = number;
        frame.error = error;
        deliver(std::move(frame));
    }
}

// The render thread: sets up, tells the GUI thread how that went, then draws while it is needed.
void renderLoop(std::shared_ptr<QOffscreenSurface> given) {
    // Below the window: the driver's threads, started from here, inherit it.
    ReceiptWorkers::yieldToWindow();
    {
        std::lock_guard lock(mailbox().mutex);
        mailbox().thread = QThread::currentThread();
    }
    passGate();
    auto renderer = std::make_unique<ReceiptPaperRenderer>();
    const auto result = renderer->setUp(given);
    {
        std::lock_guard lock(mailbox().mutex);
        mailbox().ready = !result;
        if (result) mailbox().running = false;
    }
    post([result] { settled(result); });
    if (result) {
        failWaiting(*result);
    } else {
        serve(*renderer);
    }
    std::unique_ptr<QOffscreenSurface> own = renderer->finish();
    renderer.reset();
    // The driver compiled the shaders and drew in many small blocks, freed with the context: handed
    // back to the system rather than kept in the heap for the rest of the session.
    releaseFreedMemory();
    bool quitting = false;
    {
        std::lock_guard lock(mailbox().mutex);
        quitting = mailbox().stopping;
        if (mailbox().thread == QThread::currentThread()) mailbox().thread = nullptr;
    }
    // The surfaces go to the GUI thread to be released there, unless the app is going: then they
    // stay until the process ends.
    if (quitting) {
        (void)own.release();
        if (given) (void)new std::shared_ptr<QOffscreenSurface>(std::move(given));
        return;
    }
    if (own) {
        own->moveToThread(QCoreApplication::instance()->thread());
        post([surface = std::shared_ptr<QOffscreenSurface>(std::move(own))] {});
    }
    if (given) post([given = std::move(given)] {});
}

std::atomic<quint64> nextSurfaceId{1};

// GUI thread: a render thread of its own, unless one is up or starting.
void startRenderer() {
    {
        std::lock_guard lock(mailbox().mutex);
        if (mailbox().running || mailbox().stopping) return;
        mailbox().running = true;
        mailbox().ready = false;
    }
    // Where only the GUI thread may make the offscreen surface, it is made here and released here.
    std::shared_ptr<QOffscreenSurface> surface;
    if (!workerMakesSurface()) {
        surface = std::make_shared<QOffscreenSurface>();
        surface->setFormat(receiptSurfaceFormat());
        surface->create();
    }
    ReceiptWorkers::runThread([surface = std::move(surface)]() mutable { renderLoop(std::move(surface)); },
                              [] {
                                  {
                                      std::lock_guard lock(mailbox().mutex);
                                      mailbox().stopping = true;
                                  }
                                  mailbox().wake.notify_all();
                              });
}

}  // namespace

ReceiptGLSurface::ReceiptGLSurface(QWidget* parent) : QWidget(parent), id_(nextSurfaceId++) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ReceiptGLSurface::~ReceiptGLSurface() {
    auto& box = mailbox();
    {
        std::lock_guard lock(box.mutex);
        if (const auto found = box.clients.find(id_); found != box.clients.end()) found->second.released = true;
    }
    box.wake.notify_one();
}

void ReceiptGLSurface::configureDriver() {
    // Read once, when the driver first opens; not replaced where the user chose otherwise.
    ::setenv("LP_NUM_THREADS", "0", 0);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

void ReceiptGLSurface::prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done) {
    bool ready = false;
    {
        std::lock_guard lock(mailbox().mutex);
        ready = mailbox().ready;
    }
    // A renderer already drawing answers for itself, also when a test has forgotten the outcome.
    if (ready && !(outcome() && *outcome())) outcome() = std::optional<ReceiptGLError>();
    if (outcome() && (ready || *outcome())) {
        const auto result = *outcome();
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
        return;
    }
    waiters().push_back({context, std::move(done)});
    startRenderer();
}

std::optional<std::optional<ReceiptGLError>> ReceiptGLSurface::preparedOutcome() { return outcome(); }

void ReceiptGLSurface::forcePrepareOutcomeForTesting(std::optional<std::optional<ReceiptGLError>> forced) {
    outcome() = forced;
}

void ReceiptGLSurface::setRenderGateForTesting(std::function<void()> gate) {
    std::lock_guard lock(mailbox().mutex);
    mailbox().gate = std::move(gate);
}

QThread* ReceiptGLSurface::renderThread() {
    std::lock_guard lock(mailbox().mutex);
    return mailbox().thread;
}

void ReceiptGLSurface::update(const QImage& paper, const ReceiptPaperPose& pose) {
    if (failed_) return;
    if (!outcome() || *outcome()) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    if (paper.cacheKey() == image_.cacheKey() && pose_ && *pose_ == pose) return;
    image_ = paper;
    pose_ = pose;
    request();
}

void ReceiptGLSurface::request() {
    if (failed_ || image_.isNull() || !pose_) return;
    ReceiptPaperRequest next{++requested_, image_, *pose_, size(), devicePixelRatioF(), keepsPaperPass_};
    requestedRatio_ = next.ratio;
    auto& box = mailbox();
    {
        std::lock_guard lock(box.mutex);
        auto& client = box.clients[id_];
        if (!client.deliver) {
            client.deliver = [self = QPointer<ReceiptGLSurface>(this)](Frame frame) {
                post([self, frame = std::move(frame)]() mutable {
                    if (self) self->received(std::move(frame));
                });
            };
        }
        client.request = std::move(next);
    }
    box.wake.notify_one();
    // The renderer went with the last surface before this one came: it starts again and draws
    // what waits for it.
    startRenderer();
}

void ReceiptGLSurface::received(Frame frame) {
    if (failed_) return;
    if (frame.error) {
        fail(*frame.error);
        return;
    }
    if (frame.image.isNull()) return;
    // What the last frame covered and what this one covers are drawn again, nothing else.
    const QRect before = shownRect();
    frame_ = std::move(frame.image);
    frameOffset_ = frame.offset;
    frameNumber_ = frame.number;
    paperPass_ = std::move(frame.paperPass);
    samples_ = frame.samples;
    ++draws_;
    QWidget::update(before.united(shownRect()));
}

QRect ReceiptGLSurface::shownRect() const {
    if (frame_.isNull()) return {};
    const qreal ratio = frame_.devicePixelRatio();
    return QRectF(QPointF(frameOffset_) / ratio, QSizeF(frame_.size()) / ratio).toAlignedRect();
}

bool ReceiptGLSurface::isFrameCurrent() const {
    return !frame_.isNull() && frameNumber_ == requested_ && requestedRatio_ == devicePixelRatioF();
}

QImage ReceiptGLSurface::grabFramebuffer() {
    // A frame drawn for another screen's scale would be shown stretched.
    if (requestedRatio_ != devicePixelRatioF()) request();
    if (frame_.isNull()) return frame_;
    const qreal ratio = frame_.devicePixelRatio();
    QImage whole(QSizeF(QSizeF(size()) * ratio).toSize(), frame_.format());
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The frame's own pixels, one to one.
    painter.drawImage(frameOffset_, QImage(frame_.constBits(), frame_.width(), frame_.height(), frame_.bytesPerLine(),
                                           frame_.format()));
    painter.end();
    whole.setDevicePixelRatio(ratio);
    return whole;
}

void ReceiptGLSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    request();
}

void ReceiptGLSurface::paintEvent(QPaintEvent*) {
    if (requestedRatio_ != devicePixelRatioF()) request();
    if (frame_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(frameOffset_) / frame_.devicePixelRatio(), frame_);
}

void ReceiptGLSurface::fail(ReceiptGLError error) {
    if (failed_) return;
    failed_ = true;
    Logger("ReceiptMetal").error("Receipt renderer failed: {}", Public(std::string(describe(error))));
    QPointer<ReceiptGLSurface> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->onFailure) self->onFailure();
    });
}

}  // namespace tallimo
