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
#include "ui/receipt/ReceiptGLShaders.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

struct ReceiptGLSurface::Frame {
    quint64 number = 0;  // the request it answers
    QImage image;        // what the paper and its shadow cover; null: nothing to draw yet
    QPoint offset;       // where that lies in the surface, in device pixels
    QImage paperPass;
    int samples = 0;
    std::optional<ReceiptGLError> error;
};

namespace {

QSurfaceFormat surfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    return format;
}

// Cacheable: a later start loads the driver's binary where it keeps one instead of compiling again.
std::unique_ptr<QOpenGLShaderProgram> program(const char* vertex, const char* fragment) {
    auto shader = std::make_unique<QOpenGLShaderProgram>();
    if (!shader->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, vertex) ||
        !shader->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !shader->link()) {
        return nullptr;
    }
    return shader;
}

// On X11 an offscreen surface is a GLX or EGL pbuffer, which any thread may make; elsewhere it may be
// a hidden window, which only the GUI thread may make.
bool workerMakesSurface() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs `f` on the GUI thread on a later turn of its event loop.
template <class F>
void post(F f) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// What a surface asks the renderer to draw.
struct FrameRequest {
    quint64 number = 0;
    QImage picture;  // shared, only read by the renderer
    ReceiptPaperPose pose;
    QSize size;  // the surface's, in points
    qreal ratio = 1;
    bool keepPaperPass = false;
};

using Deliver = std::function<void(ReceiptGLSurface::Frame)>;

struct Client {
    std::optional<FrameRequest> request;  // only the latest: a pose drawn late is not worth drawing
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

// --- The render thread ---

// The context, the programs and the grids, made once on the render thread and used only there, and
// each surface's texture and targets.
class PaperRenderer : protected QOpenGLExtraFunctions {
public:
    struct Paper {
        qint64 pictureKey = 0;
        GLuint texture = 0;
        std::unique_ptr<QOpenGLFramebufferObject> frameTarget;
        std::unique_ptr<QOpenGLFramebufferObject> paperTarget;
        std::unique_ptr<QOpenGLFramebufferObject> multisampleTarget;
        GLuint shadowTexture = 0;
        GLuint shadowFramebuffer = 0;
        QSize shadowSize;
    };

    ~PaperRenderer();
    /// Makes the context (on `given`, or on a surface of its own) and the programs; nothing when
    /// they can be had.
    std::optional<ReceiptGLError> setUp(std::shared_ptr<QOffscreenSurface> given);
    ReceiptGLSurface::Frame draw(Paper& paper, const FrameRequest& request);
    void release(Paper& paper);
    /// Lets go of its objects and its context, and hands over the surface it made (for the GUI
    /// thread to release).
    std::unique_ptr<QOffscreenSurface> finish();

private:
    struct GpuMesh {
        QOpenGLVertexArrayObject vao;
        QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
        QOpenGLBuffer indices{QOpenGLBuffer::IndexBuffer};
        int indexCount = 0;
    };
    bool makeCurrent() { return context_ && context_->makeCurrent(surface_); }
    std::unique_ptr<GpuMesh> uploadMesh(const ReceiptGLMesh& mesh);
    std::optional<ReceiptGLError> upload(Paper& paper, const QImage& picture);
    bool prepareTargets(Paper& paper, int width, int height);
    void drawFrame(Paper& paper, const FrameRequest& request);

    // Declared before every object it owns, so that they go first.
    std::unique_ptr<QOffscreenSurface> own_;
    std::shared_ptr<QOffscreenSurface> given_;
    QOffscreenSurface* surface_ = nullptr;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOpenGLShaderProgram> paperProgram_;
    std::unique_ptr<QOpenGLShaderProgram> blurProgram_;
    std::unique_ptr<QOpenGLShaderProgram> compositeProgram_;
    std::unique_ptr<GpuMesh> feedMesh_;
    std::unique_ptr<GpuMesh> tearMesh_;
    QOpenGLVertexArrayObject emptyVao_;
    int samples_ = 1;
};

PaperRenderer::~PaperRenderer() { finish(); }

std::unique_ptr<QOffscreenSurface> PaperRenderer::finish() {
    if (makeCurrent()) {
        feedMesh_.reset();
        tearMesh_.reset();
        emptyVao_.destroy();
        paperProgram_.reset();
        blurProgram_.reset();
        compositeProgram_.reset();
        context_->doneCurrent();
    }
    context_.reset();
    return std::move(own_);
}

std::optional<ReceiptGLError> PaperRenderer::setUp(std::shared_ptr<QOffscreenSurface> given) {
    given_ = std::move(given);
    if (given_) {
        surface_ = given_.get();
    } else {
        own_ = std::make_unique<QOffscreenSurface>();
        own_->setFormat(surfaceFormat());
        own_->create();
        surface_ = own_.get();
    }
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(surfaceFormat());
    if (!context_->create() || !surface_->isValid() || !makeCurrent()) {
        context_.reset();
        return ReceiptGLError::unavailable;
    }
    const auto format = context_->format();
    if (format.majorVersion() * 10 + format.minorVersion() < 33) return ReceiptGLError::unavailable;
    initializeOpenGLFunctions();
    paperProgram_ = program(ReceiptGLShaders::paperVertex, ReceiptGLShaders::paperFragment);
    blurProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::shadowHorizontal);
    compositeProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::composite);
    if (!paperProgram_ || !blurProgram_ || !compositeProgram_) return ReceiptGLError::missingShaders;
    feedMesh_ = uploadMesh(ReceiptGLMesh::make(64, 768, false));
    tearMesh_ = uploadMesh(ReceiptGLMesh::make(64, 768, true));
    if (!feedMesh_ || !tearMesh_ || !emptyVao_.create()) return ReceiptGLError::allocation;
    // Four samples on the paper pass where the driver offers them.
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = maxSamples >= 4 && QOpenGLFramebufferObject::hasOpenGLFramebufferBlit() ? 4 : 1;
    return std::nullopt;
}

std::unique_ptr<PaperRenderer::GpuMesh> PaperRenderer::uploadMesh(const ReceiptGLMesh& mesh) {
    auto gpu = std::make_unique<GpuMesh>();
    if (!gpu->vao.create()) return nullptr;
    gpu->vao.bind();
    if (!gpu->vertices.create() || !gpu->indices.create()) return nullptr;
    gpu->vertices.bind();
    gpu->vertices.allocate(mesh.vertices.data(), static_cast<int>(mesh.vertices.size() * sizeof(float)));
    gpu->indices.bind();
    gpu->indices.allocate(mesh.indices.data(), static_cast<int>(mesh.indices.size() * sizeof(unsigned short)));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    gpu->vao.release();
    gpu->indexCount = static_cast<int>(mesh.indices.size());
    return gpu;
}

std::optional<ReceiptGLError> PaperRenderer::upload(Paper& paper, const QImage& picture) {
    // Every level as premultiplied RGBA rows, bottom row first as OpenGL reads them, made here rather
    // than by the driver: a software driver makes mipmaps by drawing.
    std::vector<QImage> levels;
    levels.push_back(picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored());
    if (levels.front().isNull()) return ReceiptGLError::imageConversion;
    while (levels.back().width() > 1 || levels.back().height() > 1) {
        const QImage& last = levels.back();
        levels.push_back(last.scaled(std::max(last.width() / 2, 1), std::max(last.height() / 2, 1),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        if (levels.back().isNull()) return ReceiptGLError::imageConversion;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const QImage& rows = levels[level];
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rows.bytesPerLine() / 4));
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, rows.width(), rows.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rows.constBits());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size() - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return ReceiptGLError::allocation;
    }
    if (paper.texture) glDeleteTextures(1, &paper.texture);
    paper.texture = texture;
    paper.pictureKey = picture.cacheKey();
    return std::nullopt;
}

// The smallest rectangle of `image` (32 bits a pixel, alpha last) outside of which every pixel is
// transparent; empty when all are.
QRect coveredRect(const QImage& image) {
    const auto opaqueAt = [&](int x, int y) { return image.constScanLine(y)[4 * x + 3] != 0; };
    const auto rowCovered = [&](int y) {
        for (int x = 0; x < image.width(); ++x) {
            if (opaqueAt(x, y)) return true;
        }
        return false;
    };
    int top = 0;
    while (top < image.height() && !rowCovered(top)) ++top;
    if (top == image.height()) return {};
    int bottom = image.height() - 1;
    while (!rowCovered(bottom)) --bottom;
    int left = image.width();
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < left; ++x) {
            if (opaqueAt(x, y)) {
                left = x;
                break;
            }
        }
        for (int x = image.width() - 1; x > right; --x) {
            if (opaqueAt(x, y)) {
                right = x;
                break;
            }
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

ReceiptGLSurface::Frame PaperRenderer::draw(Paper& paper, const FrameRequest& request) {
    ReceiptGLSurface::Frame frame;
    frame.number = request.number;
    // A context that can no longer be made current draws nothing again: the overlay falls back
    // rather than showing an empty window.
    if (!makeCurrent()) {
        frame.error = ReceiptGLError::unavailable;
        return frame;
    }
    if (request.picture.cacheKey() != paper.pictureKey) {
        if ((frame.error = upload(paper, request.picture))) return frame;
    }
    if (request.size.isEmpty()) return frame;
    const QSize pixels(std::max(1, static_cast<int>(std::lround(request.size.width() * request.ratio))),
                       std::max(1, static_cast<int>(std::lround(request.size.height() * request.ratio))));
    if (!paper.frameTarget || paper.frameTarget->size() != pixels) {
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(GL_RGBA8);
        paper.frameTarget = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
        if (!paper.frameTarget->isValid()) {
            paper.frameTarget.reset();
            frame.error = ReceiptGLError::allocation;
            return frame;
        }
    }
    if (!prepareTargets(paper, pixels.width(), pixels.height())) {
        frame.error = ReceiptGLError::allocation;
        return frame;
    }
    drawFrame(paper, request);
    // Read as the composite pass writes it (premultiplied RGBA, bottom row first), into an image of
    // that very layout: no conversion, only the rows turned upright.
    QImage image(pixels, QImage::Format_RGBA8888_Premultiplied);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image.bytesPerLine() / 4));
    glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    image.mirror();
    paper.frameTarget->release();
    // Only what the paper and its shadow cover goes back: the window repaints that much, not the
    // whole surface with the page beneath, and the frame is a fraction of the size.
    const QRect covered = coveredRect(image);
    frame.image = covered.isEmpty() ? QImage(1, 1, image.format()) : image.copy(covered);
    if (covered.isEmpty()) frame.image.fill(Qt::transparent);
    frame.image.setDevicePixelRatio(request.ratio);
    frame.offset = covered.topLeft();
    if (request.keepPaperPass) frame.paperPass = paper.paperTarget->toImage();
    frame.samples = paper.multisampleTarget ? paper.multisampleTarget->format().samples() : 1;
    return frame;
}

void PaperRenderer::release(Paper& paper) {
    if (!makeCurrent()) return;
    if (paper.texture) glDeleteTextures(1, &paper.texture);
    if (paper.shadowFramebuffer) glDeleteFramebuffers(1, &paper.shadowFramebuffer);
    if (paper.shadowTexture) glDeleteTextures(1, &paper.shadowTexture);
    paper = Paper();
}

bool PaperRenderer::prepareTargets(Paper& paper, int width, int height) {
    if (paper.paperTarget && paper.paperTarget->width() == width && paper.paperTarget->height() == height) return true;
    // With multisampling the paper is drawn into a multisampled target with its depth buffer and
    // resolved into the plain one that the shadow passes read.
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(samples_ > 1 ? QOpenGLFramebufferObject::NoAttachment : QOpenGLFramebufferObject::Depth);
    format.setInternalTextureFormat(GL_RGBA8);
    auto target = std::make_unique<QOpenGLFramebufferObject>(width, height, format);
    if (!target->isValid()) return false;
    std::unique_ptr<QOpenGLFramebufferObject> multisample;
    if (samples_ > 1) {
        QOpenGLFramebufferObjectFormat multisampled;
        multisampled.setAttachment(QOpenGLFramebufferObject::Depth);
        multisampled.setInternalTextureFormat(GL_RGBA8);
        multisampled.setSamples(samples_);
        multisample = std::make_unique<QOpenGLFramebufferObject>(width, height, multisampled);
        if (!multisample->isValid()) return false;
    }
    const QSize half(std::max(width / 2, 1), std::max(height / 2, 1));
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16F, half.width(), half.height(), 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, paper.frameTarget->handle());
    if (!complete) {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        return false;
    }
    if (paper.shadowFramebuffer) glDeleteFramebuffers(1, &paper.shadowFramebuffer);
    if (paper.shadowTexture) glDeleteTextures(1, &paper.shadowTexture);
    paper.paperTarget = std::move(target);
    paper.multisampleTarget = std::move(multisample);
    paper.shadowTexture = texture;
    paper.shadowFramebuffer = framebuffer;
    paper.shadowSize = half;
    return true;
}

void PaperRenderer::drawFrame(Paper& paper, const FrameRequest& request) {
    const auto& pose = request.pose;
    GLfloat u[12] = {static_cast<GLfloat>(request.size.width()),
                     static_cast<GLfloat>(request.size.height()),
                     static_cast<GLfloat>(pose.paperWidth),
                     static_cast<GLfloat>(pose.paperHeight),
                     static_cast<GLfloat>(pose.progress),
                     static_cast<GLfloat>(pose.tearProgress),
                     static_cast<GLfloat>(pose.side),
                     static_cast<GLfloat>(pose.angle),
                     static_cast<GLfloat>(pose.bendHeight()),
                     static_cast<GLfloat>(std::cos(pose.angle)),
                     static_cast<GLfloat>(std::sin(pose.angle)),
                     static_cast<GLfloat>(pose.depths.size() - 1)};
    GLfloat depths[ReceiptTearContour::kSamples];
    for (std::size_t i = 0; i < pose.depths.size(); ++i) depths[i] = static_cast<GLfloat>(pose.depths[i]);

    // Pass 1: deform and shade the paper.
    auto* pass1 = paper.multisampleTarget ? paper.multisampleTarget.get() : paper.paperTarget.get();
    pass1->bind();
    glViewport(0, 0, paper.paperTarget->width(), paper.paperTarget->height());
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    paperProgram_->bind();
    paperProgram_->setUniformValueArray("u", u, 12, 1);
    paperProgram_->setUniformValueArray("depths", depths, ReceiptTearContour::kSamples, 1);
    paperProgram_->setUniformValue("picture", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, paper.texture);
    auto& mesh = pose.tearProgress > 0 ? *tearMesh_ : *feedMesh_;
    mesh.vao.bind();
    glDrawElements(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr);
    mesh.vao.release();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    if (paper.multisampleTarget) {
        QOpenGLFramebufferObject::blitFramebuffer(paper.paperTarget.get(), paper.multisampleTarget.get(),
                                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }

    // Pass 2: the shadow blurred along x into the half-size target.
    glBindFramebuffer(GL_FRAMEBUFFER, paper.shadowFramebuffer);
    glViewport(0, 0, paper.shadowSize.width(), paper.shadowSize.height());
    blurProgram_->bind();
    blurProgram_->setUniformValueArray("u", u, 12, 1);
    blurProgram_->setUniformValue("paper", 0);
    glBindTexture(GL_TEXTURE_2D, paper.paperTarget->texture());
    emptyVao_.bind();
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Pass 3: blurred along y, paper over shadow, into the frame.
    paper.frameTarget->bind();
    glViewport(0, 0, paper.paperTarget->width(), paper.paperTarget->height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    compositeProgram_->bind();
    compositeProgram_->setUniformValueArray("u", u, 12, 1);
    compositeProgram_->setUniformValue("paper", 0);
    compositeProgram_->setUniformValue("shadow", 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, paper.shadowTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, paper.paperTarget->texture());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    emptyVao_.release();
}

// Draws what the surfaces ask for until the app quits or the last surface goes.
void serve(PaperRenderer& renderer) {
    auto& box = mailbox();
    std::map<quint64, PaperRenderer::Paper> papers;
    struct Job {
        quint64 id;
        FrameRequest request;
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
    auto renderer = std::make_unique<PaperRenderer>();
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
        surface->setFormat(surfaceFormat());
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

const char* describe(ReceiptGLError error) {
    switch (error) {
        case ReceiptGLError::unavailable:
            return "unavailable";
        case ReceiptGLError::missingShaders:
            return "missingShaders";
        case ReceiptGLError::allocation:
            return "allocation";
        case ReceiptGLError::imageConversion:
            return "imageConversion";
        case ReceiptGLError::encoder:
            break;
    }
    return "encoder";
}

ReceiptGLMesh ReceiptGLMesh::make(int columns, int rows, bool tearStrip) {
    ReceiptGLMesh mesh;
    const int total = tearStrip ? rows + 24 : rows;
    for (int r = 0; r <= total; ++r) {
        float v;
        if (tearStrip) {
            v = r <= 24 ? static_cast<float>(r) / 24.0f : static_cast<float>(r - 24) / static_cast<float>(rows) + 1.0f;
        } else {
            v = static_cast<float>(r) / static_cast<float>(rows);
        }
        for (int c = 0; c <= columns; ++c) {
            mesh.vertices.push_back(static_cast<float>(c) / static_cast<float>(columns));
            mesh.vertices.push_back(v);
        }
    }
    for (int r = 0; r < total; ++r) {
        for (int c = 0; c < columns; ++c) {
            const auto i = static_cast<unsigned short>(r * (columns + 1) + c);
            const auto j = static_cast<unsigned short>(i + columns + 1);
            mesh.indices.insert(mesh.indices.end(),
                                {i, static_cast<unsigned short>(i + 1), static_cast<unsigned short>(j + 1), i,
                                 static_cast<unsigned short>(j + 1), j});
        }
    }
    return mesh;
}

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
    FrameRequest next{++requested_, image_, *pose_, size(), devicePixelRatioF(), keepsPaperPass_};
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
