#pragma once
// The paper drawn by OpenGL, offscreen: the receipt picture as a mipmapped texture on a finely
// divided grid that our paper shaders feed out of the slot, tear along the contour, turn and drape;
// a shadow blurred in two passes at half resolution; and a composite of paper over shadow, read back
// as a picture of what the paper and its shadow cover. Used on one thread only, the one it was set
// up on; the paper's helper process draws with it.
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

#include <memory>
#include <optional>
#include <vector>

#include "core/app/presentation/ReceiptPaperPose.h"

namespace tallimo {

enum class ReceiptGLError { unavailable, missingShaders, allocation, imageConversion, encoder };
/// "unavailable", "missingShaders", …
const char* describe(ReceiptGLError error);

/// OpenGL 3.3 core with alpha and depth, for the context and its offscreen surface.
QSurfaceFormat receiptSurfaceFormat();

/// One grid of the paper: u across 0…1 in `columns` steps, v down; with the tear strip, 24 rows of v
/// 0…1 ahead of the paper rows whose v runs from 1 to 2.
struct ReceiptGLMesh {
    std::vector<float> vertices;  // u, v pairs, row by row
    std::vector<unsigned short> indices;
    static ReceiptGLMesh make(int columns, int rows, bool tearStrip);
};

/// What a surface asks the renderer to draw.
struct ReceiptPaperRequest {
    quint64 number = 0;
    QImage picture;  // only read; a new one (by `cacheKey`) is uploaded
    ReceiptPaperPose pose;
    QSize size;  // the surface's, in points
    qreal ratio = 1;
    bool keepPaperPass = false;
};

/// What the renderer hands back for a request.
struct ReceiptPaperFrame {
    quint64 number = 0;  // the request it answers
    QImage image;        // what the paper and its shadow cover; null: nothing to draw yet
    QPoint offset;       // where that lies in the surface, in device pixels
    QImage paperPass;
    int samples = 0;
    std::optional<ReceiptGLError> error;
};

/// The smallest rectangle of `image` (32 bits a pixel, alpha last) outside of which every pixel is
/// transparent; empty when all are.
QRect receiptCoveredRect(const QImage& image);

// The context, the programs and the grids, made once, and each surface's texture and targets.
class ReceiptPaperRenderer : protected QOpenGLExtraFunctions {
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

    ~ReceiptPaperRenderer();
    /// Makes the context (on `given`, or on a surface of its own) and the programs; nothing when
    /// they can be had.
    std::optional<ReceiptGLError> setUp(std::shared_ptr<QOffscreenSurface> given);
    /// Draws the request and reads back what the paper and its shadow cover.
    ReceiptPaperFrame draw(Paper& paper, const ReceiptPaperRequest& request);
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
    void drawFrame(Paper& paper, const ReceiptPaperRequest& request);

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

}  // namespace tallimo
