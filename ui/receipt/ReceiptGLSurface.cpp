#include "ui/receipt/ReceiptGLSurface.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>

#include <cmath>

#include "core/platform/Logger.h"
#include "ui/receipt/ReceiptGLShaders.h"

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

std::unique_ptr<QOpenGLShaderProgram> program(const char* vertex, const char* fragment) {
    auto shader = std::make_unique<QOpenGLShaderProgram>();
    if (!shader->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) ||
        !shader->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !shader->link()) {
        return nullptr;
    }
    return shader;
}

std::optional<std::optional<ReceiptGLError>>& outcome() {
    static std::optional<std::optional<ReceiptGLError>> value;
    return value;
}

// The check itself: a context of our format, current on an offscreen surface, builds all three programs.
std::optional<ReceiptGLError> check() {
    QOpenGLContext context;
    context.setFormat(surfaceFormat());
    if (!context.create()) return ReceiptGLError::unavailable;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return ReceiptGLError::unavailable;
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

ReceiptGLSurface::ReceiptGLSurface(QWidget* parent) : QOpenGLWidget(parent) {
    setFormat(surfaceFormat());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setAttribute(Qt::WA_TranslucentBackground);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
}

ReceiptGLSurface::~ReceiptGLSurface() {
    if (!initialised_) return;
    makeCurrent();
    texture_.reset();
    paperTarget_.reset();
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
    if (!outcome()) outcome() = check();
    const auto result = *outcome();
    QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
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
        needsUpload_ = true;
    } else if (pose_ && *pose_ == pose) {
        return;
    }
    pose_ = pose;
    QOpenGLWidget::update();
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
    auto upload = [this](bool tearStrip) -> std::unique_ptr<GpuMesh> {
        const auto mesh = ReceiptGLMesh::make(64, 768, tearStrip);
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
    feedMesh_ = upload(false);
    tearMesh_ = upload(true);
    if (!feedMesh_ || !tearMesh_ || !emptyVao_.create()) {
        fail(ReceiptGLError::allocation);
        return;
    }
    initialised_ = true;
}

bool ReceiptGLSurface::prepareTargets(int width, int height) {
    if (paperTarget_ && paperTarget_->width() == width && paperTarget_->height() == height) return true;
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    format.setInternalTextureFormat(GL_RGBA8);
    auto paper = std::make_unique<QOpenGLFramebufferObject>(width, height, format);
    if (!paper->isValid()) return false;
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
    shadowTexture_ = texture;
    shadowFramebuffer_ = framebuffer;
    shadowSize_ = half;
    return true;
}

void ReceiptGLSurface::paintGL() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (failed_ || !initialised_ || !pose_ || width() <= 0 || height() <= 0) return;
    if (needsUpload_) {
        const QImage normalised = image_.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (normalised.isNull()) {
            fail(ReceiptGLError::imageConversion);
            return;
        }
        auto texture = std::make_unique<QOpenGLTexture>(normalised.mirrored(), QOpenGLTexture::GenerateMipMaps);
        if (!texture->isCreated()) {
            fail(ReceiptGLError::allocation);
            return;
        }
        texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
        texture->setMagnificationFilter(QOpenGLTexture::Linear);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        texture_ = std::move(texture);
        needsUpload_ = false;
    }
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
    paperTarget_->bind();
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
    texture_->bind();
    auto& mesh = pose.tearProgress > 0 ? *tearMesh_ : *feedMesh_;
    mesh.vao.bind();
    glDrawElements(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr);
    mesh.vao.release();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);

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
