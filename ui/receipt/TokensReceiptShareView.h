#pragma once
// Sharing a printed receipt: a live preview of the share card, the metric it leads with, the sixteen
// backgrounds, and the two ways out a Linux desktop offers: "Save Image…" (a PNG through the file
// dialog) and "Copy Image" (the clipboard). The card image is rendered ahead of either, again on
// every change of background, metric or locale, so both take it unchanged.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

#include <vector>

#include "core/app/presentation/ReceiptGradient.h"
#include "core/app/tokens/TokensReceiptSnapshot.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/receipt/TokensProfileReceipt.h"

namespace tallimo {

class SegmentedControl;
class ReceiptGradientSwatch;
class ReceiptSharePreview;

class TokensReceiptShareView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kInitialReceiptHeight = 660;
    static constexpr int kColumnWidth = 432;

    TokensReceiptShareView(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                           QWidget* parent = nullptr);

    const TokensReceiptSnapshot& receipt() const { return receipt_; }
    /// The stored background ("receiptGradient"); dusk when absent or unknown.
    ReceiptGradient gradient() const;
    /// Stores the background and renders again.
    void setGradient(ReceiptGradient gradient);
    ReceiptMetric metric() const { return metric_; }
    /// Measures and renders again.
    void setMetric(ReceiptMetric metric);
    /// The last rendering of the card (null when there is none).
    const QImage& rendered() const { return rendered_; }
    bool copied() const { return copied_; }
    double receiptHeight() const { return receiptHeight_; }

    /// Puts the rendered image on the clipboard; false (and nothing copied) without one.
    bool copyImage();
    /// Writes the rendered image as PNG to `path` on a worker thread; saveFinished tells how it went.
    /// False (and nothing written) without an image or while another save is under way. A failed
    /// write is told in the view, under its buttons, until a save succeeds.
    bool saveImage(const QString& path);
    bool isSaving() const { return saving_; }
    /// The line that tells of a failed save (hidden while there is none).
    QLabel* saveError() const { return saveError_; }
    /// How many times the card was rendered since the view was made.
    int renders() const { return renders_; }
    /// Asks for a file name in the file dialog (not blocking) and saves there.
    void chooseSaveLocation();

    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    SegmentedControl* metricPicker() const { return metricPicker_; }
    const std::vector<ReceiptGradientSwatch*>& swatches() const { return swatches_; }
    /// The default file name of a saved receipt.
    QString suggestedFileName() const;

Q_SIGNALS:
    /// A save has ended, on the GUI thread; `ok` is false when the file could not be written.
    void saveFinished(bool ok);

protected:
    // The paint device's metric(), which metric() above would otherwise hide.
    using QWidget::metric;

private:
    void finishSave(bool ok, const QString& reason);
    void measureAndRender();
    void renderCard();
    void refreshControls();

    ViewEnvironment environment_;
    TokensReceiptSnapshot receipt_;
    ReceiptMetric metric_ = ReceiptMetric::cost;
    ReceiptGradient fallbackGradient_ = ReceiptGradient::dusk;
    QImage rendered_;
    bool copied_ = false;
    double receiptHeight_ = kInitialReceiptHeight;
    ReceiptSharePreview* preview_;
    SegmentedControl* metricPicker_;
    std::vector<ReceiptGradientSwatch*> swatches_;
    QPushButton* copyButton_;
    QPushButton* saveButton_;
    QLabel* saveError_ = nullptr;
    ReceiptGradient renderedGradient_ = ReceiptGradient::dusk;
    // The card's shadow, blurred once for all its renderings (also the preview's, which may be
    // drawn after the view has gone).
    std::shared_ptr<ReceiptShadowCache> shadows_ = std::make_shared<ReceiptShadowCache>();
    int renders_ = 0;
    bool saving_ = false;
};

/// One background as a round swatch; the chosen one carries a check mark and a ring.
class ReceiptGradientSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ReceiptGradientSwatch(const ViewEnvironment& environment, ReceiptGradient gradient, QWidget* parent = nullptr);
    ReceiptGradient gradient() const { return gradient_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return {48, 48}; }
    /// The selected swatch's check mark: white on a dark swatch, near-black on a light one.
    static QColor checkMarkColor(ReceiptGradient gradient);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ViewEnvironment environment_;
    ReceiptGradient gradient_;
    bool selected_ = false;
};

/// The share card at 0.8, with rounded corners and a soft shadow, at the screen's pixel ratio.
/// Shrinking the exported 2x picture by 2.5 with a bilinear draw dropped whole pixel rows ("10:00"
/// read "18:08"); drawn at 0.8 on a 1x screen, the figures' zeros filled in and read as 8. Where the
/// preview has fewer than half of kSharpScale's pixels per point, the card is drawn at kSharpScale
/// and averaged down to the preview's pixels; elsewhere it is drawn at the preview's own size.
/// It is drawn on a worker (many megabytes, the longest part of the sheet's opening turn) and
/// shown once there.
class ReceiptSharePreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double kScale = 0.8;
    static constexpr double kSharpScale = 2.4;
    /// Draws the card into an image of the given pixels per point; called on a worker, so it
    /// touches nothing of the GUI's.
    using Source = std::function<QImage(double scale)>;
    explicit ReceiptSharePreview(QWidget* parent = nullptr);
    void setSource(Source source);
    /// The card as last drawn (device pixels; its ratio is the screen's); null until the first
    /// drawing has arrived.
    const QImage& image() const { return image_; }
    /// A drawing is under way: what shows is not yet the card as it now is.
    bool isDrawing() const { return drawingFor_ != 0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void draw(double ratio);

    Source source_;
    QImage image_;
    quint64 asked_ = 0;      // the latest drawing asked for
    double drawingFor_ = 0;  // the ratio a drawing under way is for (0: none)
    ReceiptShadowCache shadows_;
};

}  // namespace tallimo
