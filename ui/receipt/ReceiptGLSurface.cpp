#include "ui/receipt/ReceiptGLSurface.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <utility>
#include <vector>

#include "core/platform/Logger.h"
#include "ui/receipt/ReceiptGLShaders.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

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

// Cacheable: the check links each program once on its worker, and the surface's own link then loads
// the driver's binary instead of compiling again on the GUI thread.
std::unique_ptr<QOpenGLShaderProgram> program(const char* vertex, const char* fragment) {
    auto shader = std::make_unique<QOpenGLShaderProgram>();
    if (!shader->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, vertex) ||
        !shader->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !shader->link()) {
        return nullptr;
    }
    return shader;
}

std::optional<std::optional<ReceiptGLError>>& outcome() {
    static std::optional<std::optional<ReceiptGLError>> value;
    return value;
}

// Those who asked while the check ran, told when it ends.
struct Waiter {
    QPointer<QObject> context;
    std::function<void(std::optional<ReceiptGLError>)> done;
};
std::vector<Waiter>& waiters() {
    static std::vector<Waiter> value;
    return value;
}
bool& checking() {
    static bool value = false;
    return value;
}

// Both grids, built by the check's worker (a few hundred thousand indices) and only read afterwards.
struct Meshes {
    ReceiptGLMesh feed;
    ReceiptGLMesh tear;
};
// What the check's worker hands back to the GUI thread, which releases the surface.
struct CheckOutcome {
    std::shared_ptr<QOffscreenSurface> surface;
    std::shared_ptr<const Meshes> built;
    std::optional<ReceiptGLError> result;
};

std::shared_ptr<const Meshes>& meshes() {
    static std::shared_ptr<const Meshes> value;
    return value;
}

// On X11 an offscreen surface is a GLX or EGL pbuffer, which any thread may make; elsewhere it may be
// a hidden window, which only the GUI thread may make.
bool workerMakesSurface() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The check itself, on a worker thread: a context of our format, current on the given offscreen
// surface, builds all three programs.
std::optional<ReceiptGLError> check(QOffscreenSurface* surface) {
    QOpenGLContext context;
    context.setFormat(surfaceFormat());
    if (!context.create()) return ReceiptGLError::unavailable;
    if (!surface->isValid() || !context.makeCurrent(surface)) return ReceiptGLError::unavailable;
    const auto format = context.format();
    std::optional<ReceiptGLError> result;
    if (format.majorVersion() * 10 + format.minorVersion() < 33) {
        result = ReceiptGLError::unavailable;
    } else if (!program(ReceiptGLShaders::paperVertex, ReceiptGLShaders::paperFragment) ||
               !program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::shadowHorizontal) ||
               !program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::composite)) {
        result = ReceiptGLError::missingShaders;
    }
    context.doneCurrent();
    return result;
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

ReceiptGLSurface::ReceiptGLSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ReceiptGLSurface::~ReceiptGLSurface() {
    if (!initialised_ || !makeCurrent()) return;
    frameTarget_.reset();
    if (texture_) glDeleteTextures(1, &texture_);
    if (pendingTexture_) glDeleteTextures(1, &pendingTexture_);
    paperTarget_.reset();
    multisampleTarget_.reset();
    if (shadowFramebuffer_) glDeleteFramebuffers(1, &shadowFramebuffer_);
    if (shadowTexture_) glDeleteTextures(1, &shadowTexture_);
    feedMesh_.reset();
    tearMesh_.reset();
    emptyVao_.destroy();
    paperProgram_.reset();
    blurProgram_.reset();
    compositeProgram_.reset();
    doneCurrent();
}

void ReceiptGLSurface::prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done) {
    if (outcome()) {
        const auto result = *outcome();
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
        return;
    }
    waiters().push_back({context, std::move(done)});
    if (checking()) return;
    checking() = true;
    // Loading the driver, creating a context and compiling the shaders takes a software driver the
    // better part of a second, so it runs on a worker, which also builds the two grids. Where only
    // the GUI thread may make the offscreen surface, it is made here; it is always released here.
    std::shared_ptr<QOffscreenSurface> surface;
    const bool onWorker = workerMakesSurface();
    if (!onWorker) {
        surface = std::make_shared<QOffscreenSurface>();
        surface->setFormat(surfaceFormat());
        surface->create();
    }
    ReceiptWorkers::run(
        QCoreApplication::instance(),
        [surface = std::move(surface), onWorker]() mutable {
            if (onWorker) {
                surface = std::make_shared<QOffscreenSurface>();
                surface->setFormat(surfaceFormat());
                surface->create();
            }
            auto result = check(surface.get());
            // Released on the GUI thread, which owns it from here on.
            if (onWorker) surface->moveToThread(QCoreApplication::instance()->thread());
            auto built = std::make_shared<Meshes>();
            if (!result) {
                built->feed = ReceiptGLMesh::make(64, 768, false);
                built->tear = ReceiptGLMesh::make(64, 768, true);
            }
            // The surface goes back with the outcome, so that the GUI thread releases it.
            return CheckOutcome{std::move(surface), std::move(built), result};
        },
        [](CheckOutcome checked) {
            checking() = false;
            if (!meshes() && !checked.result) meshes() = checked.built;
            if (!outcome()) outcome() = checked.result;
            const auto settled = *outcome();
            auto pending = std::move(waiters());
            waiters().clear();
            for (auto& waiter : pending) {
                if (waiter.context) waiter.done(settled);
            }
        });
}

std::optional<std::optional<ReceiptGLError>> ReceiptGLSurface::preparedOutcome() { return outcome(); }

void ReceiptGLSurface::forcePrepareOutcomeForTesting(std::optional<std::optional<ReceiptGLError>> forced) {
    outcome() = forced;
}

void ReceiptGLSurface::update(const QImage& paper, const ReceiptPaperPose& pose) {
    if (failed_) return;
    if (!outcome() || *outcome()) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    if (paper.cacheKey() != image_.cacheKey()) {
        image_ = paper;
        if (initialised_) upload();
    } else if (pose_ && *pose_ == pose) {
        return;
    }
    pose_ = pose;
    requestFrame();
}

void ReceiptGLSurface::upload() {
    // A receipt has a few million pixels: converting them and making the mipmaps takes longer than
    // a frame (a software driver makes mipmaps by drawing), so a worker makes every level as
    // premultiplied RGBA rows, bottom row first as OpenGL reads them, and they go to the texture in
    // bands, one band per turn of the event loop. (A second context sharing this one's objects
    // would not help: the driver locks the shared objects while it uploads.) Until the texture is
    // complete no frame is drawn; a newer picture makes an older one stale.
    const int generation = ++pictureGeneration_;
    ReceiptWorkers::run(
        this,
        [picture = image_]() mutable {
            std::vector<QImage> levels;
            levels.push_back(picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored());
            picture = QImage();
            while (!levels.back().isNull() && (levels.back().width() > 1 || levels.back().height() > 1)) {
                const QImage& last = levels.back();
                levels.push_back(last.scaled(std::max(last.width() / 2, 1), std::max(last.height() / 2, 1),
                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
            return levels;
        },
        [this, generation](std::vector<QImage> levels) {
            if (pictureGeneration_ == generation) beginUpload(std::move(levels));
        });
}

void ReceiptGLSurface::beginUpload(std::vector<QImage> levels) {
    if (failed_ || !initialised_) return;
    if (levels.empty() || levels.front().isNull()) {
        fail(ReceiptGLError::imageConversion);
        return;
    }
    if (!makeCurrent()) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    if (pendingTexture_) glDeleteTextures(1, &pendingTexture_);
    glGenTextures(1, &pendingTexture_);
    glBindTexture(GL_TEXTURE_2D, pendingTexture_);
    for (std::size_t level = 0; level < levels.size(); ++level) {
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, levels[level].width(), levels[level].height(),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size() - 1));
    const bool allocated = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    doneCurrent();
    if (!allocated) {
        fail(ReceiptGLError::allocation);
        return;
    }
    pendingLevels_ = std::move(levels);
    uploadLevel_ = 0;
    uploadedRows_ = 0;
    uploadBand(pictureGeneration_);
}

void ReceiptGLSurface::uploadBand(int generation) {
    if (failed_ || generation != pictureGeneration_ || !pendingTexture_) return;
    constexpr int kBandRows = 256;
    const QImage& rows = pendingLevels_[uploadLevel_];
    const int band = std::min(kBandRows, rows.height() - uploadedRows_);
    if (!makeCurrent()) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, pendingTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rows.bytesPerLine() / 4));
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(uploadLevel_), 0, uploadedRows_, rows.width(), band, GL_RGBA,
                    GL_UNSIGNED_BYTE, rows.constScanLine(uploadedRows_));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    uploadedRows_ += band;
    if (uploadedRows_ >= rows.height()) {
        ++uploadLevel_;
        uploadedRows_ = 0;
    }
    const bool complete = uploadLevel_ >= pendingLevels_.size();
    if (complete) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (texture_) glDeleteTextures(1, &texture_);
        texture_ = std::exchange(pendingTexture_, 0);
        pendingLevels_.clear();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    doneCurrent();
    if (complete) {
        requestFrame();
    } else {
        QTimer::singleShot(0, this, [this, generation] { uploadBand(generation); });
    }
}

bool ReceiptGLSurface::makeCurrent() { return context_ && context_->makeCurrent(offscreen_.get()); }

void ReceiptGLSurface::doneCurrent() {
    if (context_) context_->doneCurrent();
}

GLuint ReceiptGLSurface::defaultFramebufferObject() const { return frameTarget_ ? frameTarget_->handle() : 0; }

void ReceiptGLSurface::requestFrame() {
    frameStale_ = true;
    QWidget::update();
}

void ReceiptGLSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (context_ || failed_) return;
    // The check has loaded the driver and cached the programs' binaries, so this context comes
    // quickly; a surface of our own format, on the GUI thread, where it is used.
    offscreen_ = std::make_unique<QOffscreenSurface>();
    offscreen_->setFormat(surfaceFormat());
    offscreen_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(surfaceFormat());
    if (!offscreen_->isValid() || !context_->create() || !makeCurrent()) {
        context_.reset();
        fail(ReceiptGLError::unavailable);
        return;
    }
    initializeGL();
    doneCurrent();
}

void ReceiptGLSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frameStale_ = true;
}

void ReceiptGLSurface::renderFrame() {
    frameStale_ = false;
    frame_ = QImage();
    if (failed_ || !initialised_) return;
    // A context that can no longer be made current draws nothing again: the overlay falls back
    // rather than showing an empty window.
    if (!makeCurrent()) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(std::max(1, static_cast<int>(std::lround(width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(height() * ratio))));
    if (!frameTarget_ || frameTarget_->size() != pixels) {
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(GL_RGBA8);
        frameTarget_ = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
        if (!frameTarget_->isValid()) {
            frameTarget_.reset();
            doneCurrent();
            fail(ReceiptGLError::allocation);
            return;
        }
    }
    frameTarget_->bind();
    glViewport(0, 0, pixels.width(), pixels.height());
    paintGL();
    // Read as the composite pass writes it (premultiplied RGBA, bottom row first), into an image of
    // that very layout: no conversion, only the rows turned upright.
    QImage frame(pixels, QImage::Format_RGBA8888_Premultiplied);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(frame.bytesPerLine() / 4));
    glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    frame.mirror();
    frame_ = std::move(frame);
    frameTarget_->release();
    doneCurrent();
    frame_.setDevicePixelRatio(ratio);
}

bool ReceiptGLSurface::needsFrame() const {
    // A frame drawn for another screen's scale would be shown stretched.
    return frameStale_ || (!frame_.isNull() && frame_.devicePixelRatio() != devicePixelRatioF());
}

QImage ReceiptGLSurface::grabFramebuffer() {
    if (needsFrame()) renderFrame();
    return frame_;
}

void ReceiptGLSurface::paintEvent(QPaintEvent*) {
    if (needsFrame()) renderFrame();
    if (frame_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), frame_);
}

void ReceiptGLSurface::initializeGL() {
    initializeOpenGLFunctions();
    paperProgram_ = program(ReceiptGLShaders::paperVertex, ReceiptGLShaders::paperFragment);
    blurProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::shadowHorizontal);
    compositeProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::composite);
    if (!paperProgram_ || !blurProgram_ || !compositeProgram_) {
        fail(ReceiptGLError::missingShaders);
        return;
    }
    const auto built = meshes();
    if (!built) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    auto uploadMesh = [this](const ReceiptGLMesh& mesh) -> std::unique_ptr<GpuMesh> {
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
    };
    feedMesh_ = uploadMesh(built->feed);
    tearMesh_ = uploadMesh(built->tear);
    if (!feedMesh_ || !tearMesh_ || !emptyVao_.create()) {
        fail(ReceiptGLError::allocation);
        return;
    }
    // Four samples on the paper pass where the driver offers them.
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples_ = maxSamples >= 4 && QOpenGLFramebufferObject::hasOpenGLFramebufferBlit() ? 4 : 1;
    initialised_ = true;
    if (!image_.isNull()) upload();
}

bool ReceiptGLSurface::prepareTargets(int width, int height) {
    if (paperTarget_ && paperTarget_->width() == width && paperTarget_->height() == height) return true;
    // With multisampling the paper is drawn into a multisampled target with its depth buffer and
    // resolved into the plain one that the shadow passes read.
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(samples_ > 1 ? QOpenGLFramebufferObject::NoAttachment : QOpenGLFramebufferObject::Depth);
    format.setInternalTextureFormat(GL_RGBA8);
    auto paper = std::make_unique<QOpenGLFramebufferObject>(width, height, format);
    if (!paper->isValid()) return false;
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
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    if (!complete) {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        return false;
    }
    if (shadowFramebuffer_) glDeleteFramebuffers(1, &shadowFramebuffer_);
    if (shadowTexture_) glDeleteTextures(1, &shadowTexture_);
    paperTarget_ = std::move(paper);
    multisampleTarget_ = std::move(multisample);
    shadowTexture_ = texture;
    shadowFramebuffer_ = framebuffer;
    shadowSize_ = half;
    return true;
}

void ReceiptGLSurface::paintGL() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (failed_ || !initialised_ || !pose_ || width() <= 0 || height() <= 0) return;
    if (!texture_) return;
    const qreal ratio = devicePixelRatioF();
    const int pixelWidth = std::max(1, static_cast<int>(std::lround(width() * ratio)));
    const int pixelHeight = std::max(1, static_cast<int>(std::lround(height() * ratio)));
    if (!prepareTargets(pixelWidth, pixelHeight)) {
        fail(ReceiptGLError::allocation);
        return;
    }
    drawFrame();
    ++draws_;
}

void ReceiptGLSurface::drawFrame() {
    const auto& pose = *pose_;
    GLfloat u[12] = {static_cast<GLfloat>(width()),
                     static_cast<GLfloat>(height()),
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
    auto* pass1 = multisampleTarget_ ? multisampleTarget_.get() : paperTarget_.get();
    pass1->bind();
    glViewport(0, 0, paperTarget_->width(), paperTarget_->height());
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
    glBindTexture(GL_TEXTURE_2D, texture_);
    auto& mesh = pose.tearProgress > 0 ? *tearMesh_ : *feedMesh_;
    mesh.vao.bind();
    glDrawElements(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr);
    mesh.vao.release();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    if (multisampleTarget_) {
        QOpenGLFramebufferObject::blitFramebuffer(paperTarget_.get(), multisampleTarget_.get(), GL_COLOR_BUFFER_BIT,
                                                  GL_NEAREST);
    }

    // Pass 2: the shadow blurred along x into the half-size target.
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer_);
    glViewport(0, 0, shadowSize_.width(), shadowSize_.height());
    blurProgram_->bind();
    blurProgram_->setUniformValueArray("u", u, 12, 1);
    blurProgram_->setUniformValue("paper", 0);
    glBindTexture(GL_TEXTURE_2D, paperTarget_->texture());
    emptyVao_.bind();
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Pass 3: blurred along y, paper over shadow, into the widget.
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    glViewport(0, 0, paperTarget_->width(), paperTarget_->height());
    compositeProgram_->bind();
    compositeProgram_->setUniformValueArray("u", u, 12, 1);
    compositeProgram_->setUniformValue("paper", 0);
    compositeProgram_->setUniformValue("shadow", 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadowTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, paperTarget_->texture());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    emptyVao_.release();
}

int ReceiptGLSurface::paperSamples() const {
    if (!paperTarget_) return 0;
    return multisampleTarget_ ? multisampleTarget_->format().samples() : 1;
}

QImage ReceiptGLSurface::paperPass() {
    if (!paperTarget_) return {};
    if (!makeCurrent()) {
        fail(ReceiptGLError::unavailable);
        return {};
    }
    QImage image = paperTarget_->toImage();
    doneCurrent();
    return image;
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
