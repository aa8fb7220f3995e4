#pragma once
// The paper drawn by OpenGL: the receipt picture as a mipmapped texture on a finely divided grid
// that our paper shaders feed out of the slot, tear along the contour, turn and drape; a shadow
// blurred in two passes at half resolution; and a composite of paper over shadow. It draws only when
// the picture or the pose changes. The one-time check that a context and the shaders can be had is
// prepare(); a surface that cannot draw latches its failure, logs it once and tells its owner once.
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

class ReceiptGLSurface : public QOpenGLWidget, public ReceiptPaperSurface, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    explicit ReceiptGLSurface(QWidget* parent = nullptr);
    ~ReceiptGLSurface() override;

    /// Runs the one-time check (a context and our shaders) on first use and calls `done` with its
    /// outcome on a later turn of the event loop; later calls get the same outcome.
    static void prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done);
    /// The outcome of the check, once it has run.
    static std::optional<std::optional<ReceiptGLError>> preparedOutcome();
    /// Makes the check fail (or forgets a forced outcome) for tests.
    static void forcePrepareOutcomeForTesting(std::optional<std::optional<ReceiptGLError>> outcome);

    QWidget* widget() override { return this; }
    void update(const QImage& paper, const ReceiptPaperPose& pose) override;
    bool hasFailed() const { return failed_; }
    int drawCount() const { return draws_; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void fail(ReceiptGLError error);
    bool prepareTargets(int width, int height);
    void drawFrame();

    bool failed_ = false;
    bool initialised_ = false;
    bool needsUpload_ = false;
    QImage image_;
    std::optional<ReceiptPaperPose> pose_;
    int draws_ = 0;
    std::unique_ptr<QOpenGLShaderProgram> paperProgram_;
    std::unique_ptr<QOpenGLShaderProgram> blurProgram_;
    std::unique_ptr<QOpenGLShaderProgram> compositeProgram_;
    std::unique_ptr<QOpenGLTexture> texture_;
    std::unique_ptr<QOpenGLFramebufferObject> paperTarget_;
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
