/*
 * Turns a flat picture and a pose into a cropped, premultiplied image through three OpenGL passes.
 * setUp() has to succeed first; after that draw() uploads the picture if it is new, rebuilds the
 * targets if the pixel size changed, runs the passes and reads the result back. The context,
 * programs and grids are shared by all papers, while textures and targets live in the Paper the
 * caller passes in. Release each Paper before finish(): without a context release() returns
 * without deleting anything.
 */
#include "ui/receipt/ReceiptPaperRenderer.h"

#include <algorithm>
#include <cmath>

#include "ui/receipt/ReceiptGLShaders.h"

namespace tallimo {

// Used for the context and for the surface made here alike, since a context can only be made
// current on a surface of a compatible format. The version is a request, which setUp() checks
// against what the driver gave.
QSurfaceFormat receiptSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    return format;
}

namespace {

// Cacheable: a later start loads the driver's binary where it keeps one instead of compiling again.
std::unique_ptr<QOpenGLShaderProgram> program(const char* vertex, const char* fragment) {
    auto shader = std::make_unique<QOpenGLShaderProgram>();
    // Cacheable sources may not be compiled until link(), so a GLSL error can first show there.
    // Null stands for a failure at any of the three steps.
    if (!shader->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, vertex) ||
        !shader->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !shader->link()) {
        return nullptr;
    }
    return shader;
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

// Row 24 of a tear grid has v = 1 and belongs to both parts, so strip and paper join without a
// gap; row 25 of a 768-row paper has v = 1 + 1/768. Indices are 16 bits wide, which limits a grid
// to 65536 vertices: 64 columns and 768 rows make 65 × 769 = 49985, or 65 × 793 = 51545 with the
// strip.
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
            // i is the cell's corner in this row and j the one in the next row. With 64 columns,
            // row 1 and column 0 give i = 65 and j = 130, hence the triangles 65, 66, 131 and 65,
            // 131, 130.
            const auto i = static_cast<unsigned short>(r * (columns + 1) + c);
            const auto j = static_cast<unsigned short>(i + columns + 1);
            mesh.indices.insert(mesh.indices.end(),
                                {i, static_cast<unsigned short>(i + 1), static_cast<unsigned short>(j + 1), i,
                                 static_cast<unsigned short>(j + 1), j});
        }
    }
    return mesh;
}

// Does nothing more after an earlier finish(), as the context and the surface are gone by then;
// otherwise the surface finish() returns is destroyed here.
ReceiptPaperRenderer::~ReceiptPaperRenderer() { finish(); }

std::unique_ptr<QOffscreenSurface> ReceiptPaperRenderer::finish() {
    // The OpenGL objects can only be deleted while their context is current, so they go before it,
    // and the context goes before the surface it was current on. The result is null when setUp()
    // was given a surface.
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

std::optional<ReceiptGLError> ReceiptPaperRenderer::setUp(std::shared_ptr<QOffscreenSurface> given) {
    given_ = std::move(given);
    if (given_) {
        surface_ = given_.get();
    } else {
        own_ = std::make_unique<QOffscreenSurface>();
        own_->setFormat(receiptSurfaceFormat());
        own_->create();
        surface_ = own_.get();
    }
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(receiptSurfaceFormat());
    if (!context_->create() || !surface_->isValid() || !makeCurrent()) {
        // Without a context makeCurrent() fails from here on, so a later draw() answers
        // `unavailable` too.
        context_.reset();
        return ReceiptGLError::unavailable;
    }
    const auto format = context_->format();
    // The driver may hand out less than was asked for: 3.2 gives 32 and is refused, 4.6 gives 46
    // and passes.
    if (format.majorVersion() * 10 + format.minorVersion() < 33) return ReceiptGLError::unavailable;
    // Has to run with the context current and before the first gl call of this class, which goes
    // through the functions resolved here.
    initializeOpenGLFunctions();
    paperProgram_ = program(ReceiptGLShaders::paperVertex, ReceiptGLShaders::paperFragment);
    blurProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::shadowHorizontal);
    compositeProgram_ = program(ReceiptGLShaders::fullscreenVertex, ReceiptGLShaders::composite);
    if (!paperProgram_ || !blurProgram_ || !compositeProgram_) return ReceiptGLError::missingShaders;
    feedMesh_ = uploadMesh(ReceiptGLMesh::make(64, 768, false));
    tearMesh_ = uploadMesh(ReceiptGLMesh::make(64, 768, true));
    // The core profile draws nothing without a bound vertex array, even when the vertex shader
    // reads no attributes, so the two full-screen passes bind this empty one.
    if (!feedMesh_ || !tearMesh_ || !emptyVao_.create()) return ReceiptGLError::allocation;
    // Four samples on the paper pass where the driver offers them.
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // A multisampled target has to be resolved by a blit before the shadow passes can read it, so
    // without blits there is only one sample.
    samples_ = maxSamples >= 4 && QOpenGLFramebufferObject::hasOpenGLFramebufferBlit() ? 4 : 1;
    return std::nullopt;
}

std::unique_ptr<ReceiptPaperRenderer::GpuMesh> ReceiptPaperRenderer::uploadMesh(const ReceiptGLMesh& mesh) {
    auto gpu = std::make_unique<GpuMesh>();
    if (!gpu->vao.create()) return nullptr;
    gpu->vao.bind();
    if (!gpu->vertices.create() || !gpu->indices.create()) return nullptr;
    gpu->vertices.bind();
    gpu->vertices.allocate(mesh.vertices.data(), static_cast<int>(mesh.vertices.size() * sizeof(float)));
    // The bound vertex array records the index buffer at this bind and the vertex buffer at
    // glVertexAttribPointer, so both must happen before vao.release(). Drawing then needs only the
    // vertex array.
    gpu->indices.bind();
    gpu->indices.allocate(mesh.indices.data(), static_cast<int>(mesh.indices.size() * sizeof(unsigned short)));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    gpu->vao.release();
    gpu->indexCount = static_cast<int>(mesh.indices.size());
    return gpu;
}

std::optional<ReceiptGLError> ReceiptPaperRenderer::upload(Paper& paper, const QImage& picture) {
    // Every level as premultiplied RGBA rows, bottom row first as OpenGL reads them, made here rather
    // than by the driver: a software driver makes mipmaps by drawing.
    std::vector<QImage> levels;
    levels.push_back(picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored());
    if (levels.front().isNull()) return ReceiptGLError::imageConversion;
    // Sizes halve, rounded down and never below 1, as OpenGL expects of a mipmap chain: 5 × 2 is
    // followed by 2 × 1 and 1 × 1, so three levels with 2 as the highest. A level of any other
    // size would leave the texture incomplete.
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
        // Counted in pixels, not bytes, hence the division by the 4 bytes of a pixel. It is
        // context state, so it is set back to 0 after the loop.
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
    // glTexImage2D returns nothing: a picture too large for the driver or for its memory shows
    // only here.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return ReceiptGLError::allocation;
    }
    // The old texture goes only once the new one stands. After a failure the paper keeps its old
    // texture and key, so the next draw() with the same picture tries the upload again.
    if (paper.texture) glDeleteTextures(1, &paper.texture);
    paper.texture = texture;
    // The key of the picture as it was handed in, not of the converted copy, because draw()
    // compares it with the request's.
    paper.pictureKey = picture.cacheKey();
    return std::nullopt;
}

// Finds the first and last covered rows, then narrows the columns between them. In a 4 × 3 image
// with only (1, 1) and (2, 1) covered, top and bottom are 1, left is 1 and right is 2, which gives
// a 2 × 1 rectangle at (1, 1).
QRect receiptCoveredRect(const QImage& image) {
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
    // Needs no lower bound: the search stops at `top` at the latest, which is known to be covered.
    int bottom = image.height() - 1;
    while (!rowCovered(bottom)) --bottom;
    int left = image.width();
    int right = -1;
    // Each row is searched only outside the columns already known to be covered, so the scans get
    // shorter as the bounds widen.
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
    // Both corners are inclusive: the width is right - left + 1.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

ReceiptPaperFrame ReceiptPaperRenderer::draw(Paper& paper, const ReceiptPaperRequest& request) {
    ReceiptPaperFrame frame;
    frame.number = request.number;
    // A context that can no longer be made current draws nothing again: the overlay falls back
    // rather than showing an empty window.
    if (!makeCurrent()) {
        frame.error = ReceiptGLError::unavailable;
        return frame;
    }
    if (request.picture.cacheKey() != paper.pictureKey) {
        // The assignment is the test: an optional is true when it holds any error, even
        // `unavailable`, whose value is 0.
        if ((frame.error = upload(paper, request.picture))) return frame;
    }
    // A surface without a size gets an answer with no image and no error; a new picture has been
    // uploaded by then all the same.
    if (request.size.isEmpty()) return frame;
    // Rounded to the nearest device pixel, halves upward: 333 × 500 points at a ratio of 1.5 are
    // 500 × 750 pixels. The lower bound of 1 keeps a tiny surface from asking for an empty target.
    const QSize pixels(std::max(1, static_cast<int>(std::lround(request.size.width() * request.ratio))),
                       std::max(1, static_cast<int>(std::lround(request.size.height() * request.ratio))));
    // Comes before prepareTargets(), which binds this target's handle when it is done with its own
    // framebuffer.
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
    // Reads from whichever framebuffer is bound, and drawFrame() leaves the frame target bound.
    glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    image.mirror();
    paper.frameTarget->release();
    // Only what the paper and its shadow cover goes back: the window repaints that much, not the
    // whole surface with the page beneath, and the frame is a fraction of the size.
    const QRect covered = receiptCoveredRect(image);
    // One transparent pixel rather than a null image, which would mean that there is nothing to
    // draw yet.
    frame.image = covered.isEmpty() ? QImage(1, 1, image.format()) : image.copy(covered);
    if (covered.isEmpty()) frame.image.fill(Qt::transparent);
    frame.image.setDevicePixelRatio(request.ratio);
    frame.offset = covered.topLeft();
    if (request.keepPaperPass) frame.paperPass = paper.paperTarget->toImage();
    // Asked of the target itself, since the driver may choose another number of samples than the
    // one requested.
    frame.samples = paper.multisampleTarget ? paper.multisampleTarget->format().samples() : 1;
    return frame;
}

// The shadow's framebuffer and both textures are bare OpenGL names and are deleted by hand; the Qt
// targets delete themselves when the empty Paper is assigned, which is why the context must be
// current.
void ReceiptPaperRenderer::release(Paper& paper) {
    if (!makeCurrent()) return;
    if (paper.texture) glDeleteTextures(1, &paper.texture);
    if (paper.shadowFramebuffer) glDeleteFramebuffers(1, &paper.shadowFramebuffer);
    if (paper.shadowTexture) glDeleteTextures(1, &paper.shadowTexture);
    paper = Paper();
}

// Builds the whole new set before replacing any of the old one, so a failure leaves the paper with
// its former targets. They are replaced together, so the size of paperTarget speaks for all of
// them.
bool ReceiptPaperRenderer::prepareTargets(Paper& paper, int width, int height) {
    if (paper.paperTarget && paper.paperTarget->width() == width && paper.paperTarget->height() == height) return true;
    // With multisampling the paper is drawn into a multisampled target with its depth buffer and
    // resolved into the plain one that the shadow passes read.
    QOpenGLFramebufferObjectFormat format;
    // Only the target the grid is drawn into needs depth: the multisampled one if there is one,
    // else this one.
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
    // Rounded down, so 401 × 750 pixels get a shadow of 200 × 375.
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

void ReceiptPaperRenderer::drawFrame(Paper& paper, const ReceiptPaperRequest& request) {
    const auto& pose = request.pose;
    // The three programs get these same twelve numbers as the float array `u`, so their order is a
    // contract with the shaders: a value moved here has to move there too. The last one is the
    // index of the last contour depth.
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
    // The pose has to hold kSamples depths: the loop copies as many as it has, while the uniform
    // call below sends kSamples.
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
    // The picture's colours are already multiplied by their alpha, so the source is added as it
    // is; multiplying again would darken the translucent edges.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    paperProgram_->bind();
    paperProgram_->setUniformValueArray("u", u, 12, 1);
    paperProgram_->setUniformValueArray("depths", depths, ReceiptTearContour::kSamples, 1);
    paperProgram_->setUniformValue("picture", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, paper.texture);
    // The grid with the strip is used as soon as the tear has begun; at exactly 0 the plain one is
    // drawn.
    auto& mesh = pose.tearProgress > 0 ? *tearMesh_ : *feedMesh_;
    mesh.vao.bind();
    glDrawElements(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr);
    mesh.vao.release();
    // The passes that follow replace every pixel of their target. With blending left on they would
    // mix with what is there.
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
    // Three vertices without any buffer: the vertex shader has to place them by their index.
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Pass 3: blurred along y, paper over shadow, into the frame.
    paper.frameTarget->bind();
    // The shadow pass left the viewport at half size.
    glViewport(0, 0, paper.paperTarget->width(), paper.paperTarget->height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    compositeProgram_->bind();
    compositeProgram_->setUniformValueArray("u", u, 12, 1);
    compositeProgram_->setUniformValue("paper", 0);
    compositeProgram_->setUniformValue("shadow", 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, paper.shadowTexture);
    // Back to unit 0 before the next bind, so that the paper lands there and the shadow stays on
    // unit 1, as the two sampler uniforms say.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, paper.paperTarget->texture());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    emptyVao_.release();
}

}  // namespace tallimo
