#pragma once
// The paper drawn by OpenGL: the receipt picture as a mipmapped texture on a finely divided grid
// that our paper shaders feed out of the slot, tear along the contour, turn and drape; a shadow
// blurred in two passes at half resolution; and a composite of paper over shadow. It draws only when
// the picture or the pose changes, offscreen, into a frame that the widget paints as a picture: an
// OpenGL widget would turn its whole window into an OpenGL one, which the toolkit does by destroying
// the window and making it anew, and a window manager may place the new one elsewhere. The one-time
// check that a context and the shaders can be had is prepare(), which runs it on a worker thread so
// the window keeps answering; a surface that cannot draw latches its failure, logs it once and tells
// its owner once.
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/receipt/ReceiptPaperSurface.h"

namespace tallimo {

enum class ReceiptGLError { unavailable, missingShaders, allocation, imageConversion, encoder };
/// "unavailable", "missingShaders", …
const char* describe(ReceiptGLError error);

/// One grid of the paper: u across 0…1 in `columns` steps, v down; with the tear strip, 24 rows of v
/// 0…1 ahead of the paper rows whose v runs from 1 to 2.
struct ReceiptGLMesh {
    std::vector<float> vertices;  // u, v pairs, row by row
    std::vector<unsigned short> indices;
    static ReceiptGLMesh make(int columns, int rows, bool tearStrip);
};

class ReceiptGLSurface : public QWidget, public ReceiptPaperSurface, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    explicit ReceiptGLSurface(QWidget* parent = nullptr);
    ~ReceiptGLSurface() override;

    /// Starts the one-time check (a context and our shaders, on a worker thread) on first use and
    /// calls `done` on the GUI thread with its outcome once it is known, always on a later turn of
    /// the event loop and never when `context` is gone; later calls get the same outcome.
    static void prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done);
    /// The outcome of the check, once it has run.
    static std::optional<std::optional<ReceiptGLError>> preparedOutcome();
    /// Makes the check fail (or forgets a forced outcome) for tests.
    static void forcePrepareOutcomeForTesting(std::optional<std::optional<ReceiptGLError>> outcome);

    QWidget* widget() override { return this; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override;
    bool hasFailed() const { return failed_; }
    int drawCount() const { return draws_; }
    /// Samples per pixel of the paper pass's target as the driver made it: 4 where it offers them,
    /// else 1; 0 before the first frame.
    int paperSamples() const;
    /// The paper as the last frame's first pass left it (resolved), before shadow and composite.
    QImage paperPass();
    /// The current frame in device pixels (drawn first when the pose, the picture or the screen's
    /// scale has changed); null before the surface can draw.
    QImage grabFramebuffer();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool makeCurrent();
    void doneCurrent();
    GLuint defaultFramebufferObject() const;
    void requestFrame();
    bool needsFrame() const;
    void renderFrame();
    void initializeGL();
    void paintGL();
    void fail(ReceiptGLError error);
    void upload();
    void beginUpload(std::vector<QImage> levels);
    void uploadBand(int generation);
    bool prepareTargets(int width, int height);
    void drawFrame();

    bool failed_ = false;
    bool initialised_ = false;
    // Declared before every object it owns, so that it outlives them.
    std::unique_ptr<QOffscreenSurface> offscreen_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOpenGLFramebufferObject> frameTarget_;
    QImage frame_;
    bool frameStale_ = true;
    QImage image_;
    int pictureGeneration_ = 0;
    std::optional<ReceiptPaperPose> pose_;
    int draws_ = 0;
    std::unique_ptr<QOpenGLShaderProgram> paperProgram_;
    std::unique_ptr<QOpenGLShaderProgram> blurProgram_;
    std::unique_ptr<QOpenGLShaderProgram> compositeProgram_;
    GLuint texture_ = 0;
    GLuint pendingTexture_ = 0;          // filled band by band, then becomes texture_
    std::vector<QImage> pendingLevels_;  // every mipmap level's rows, largest first
    std::size_t uploadLevel_ = 0;
    int uploadedRows_ = 0;
    std::unique_ptr<QOpenGLFramebufferObject> paperTarget_;
    std::unique_ptr<QOpenGLFramebufferObject> multisampleTarget_;
    int samples_ = 1;
    GLuint shadowTexture_ = 0;
    GLuint shadowFramebuffer_ = 0;
    QSize shadowSize_;
    struct GpuMesh {
        QOpenGLVertexArrayObject vao;
        QOpenGLBuffer vertices{QOpenGLBuffer::VertexBuffer};
        QOpenGLBuffer indices{QOpenGLBuffer::IndexBuffer};
        int indexCount = 0;
    };
    std::unique_ptr<GpuMesh> feedMesh_;
    std::unique_ptr<GpuMesh> tearMesh_;
    QOpenGLVertexArrayObject emptyVao_;
};

}  // namespace tallimo
