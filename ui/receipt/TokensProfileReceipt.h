#pragma once
// The usage receipt as till paper: off-white paper with a toothed bottom edge and a faint fixed
// speckle, every text in a monospaced face in one ink colour. Its texts come from ReceiptContent;
// this lays them out top to bottom and paints them. Two forms: printed (380 wide, with the closing
// lines) and share card (440 wide, tighter). The paper is drawn in light colours in any appearance.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/ReceiptContent.h"
#include "core/app/tokens/TokensReceiptSnapshot.h"

namespace tallimo {

/// The receipt's picture without a widget: what the printing overlay paints on a worker thread.
class TokensProfileReceiptPicture {
public:
    TokensProfileReceiptPicture(const TokensReceiptSnapshot& receipt, bool isShareCard, ReceiptMetric metric,
                                QColor ink, const std::string& locale, const std::string& timeZone);

    /// The theme symbols a picture in `ink` may need, with the mark tables made, so that the
    /// picture can be made and painted on another thread afterwards (the theme's icons belong to
    /// the GUI thread, and tables first made on a worker would be torn down at exit before it is
    /// done). Call on the GUI thread.
    struct SymbolMarks {
        QImage terminal;
        QImage cpu;
    };
    static SymbolMarks symbolMarks(QColor ink);
    /// Paints with `marks` (made in this picture's ink).
    TokensProfileReceiptPicture& withSymbolMarks(const SymbolMarks& marks);
    /// Makes the marks now. Call on the GUI thread.
    TokensProfileReceiptPicture& withSymbolMarks();

    const ReceiptContent& content() const { return content_; }
    bool isShareCard() const { return isShareCard_; }
    double paperWidth() const;
    /// The height the content needs, padding included.
    double naturalHeight() const;
    /// The paper's size in whole points.
    QSize size() const;
    /// Draws the whole paper with its top-left corner at the painter's origin.
    void paint(QPainter& painter) const;
    /// The paper at its natural size, `scale` pixels per point, transparent around the teeth.
    QImage render(double scale) const;

private:
    double layout(QPainter* painter) const;

    ReceiptContent content_;
    bool isShareCard_;
    QColor ink_;
    std::optional<QImage> terminalMark_;
    std::optional<QImage> cpuMark_;
};

class TokensProfileReceipt : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPrintedWidth = 380;
    static constexpr double kShareCardWidth = 440;
    static constexpr double kSidePadding = 30;

    /// `locale` formats the dates and day counts; `timeZone` shows the issue time.
    TokensProfileReceipt(TokensReceiptSnapshot receipt, bool isShareCard, ReceiptMetric metric, QColor ink,
                         std::string locale, std::string timeZone, QWidget* parent = nullptr);

    /// sRGB white 0.12: the ink every caller prints with.
    static QColor defaultInk();
    /// sRGB (0.97, 0.96, 0.93).
    static QColor paperColor();

    const ReceiptContent& content() const { return picture_.content(); }
    bool isShareCard() const { return picture_.isShareCard(); }
    double paperWidth() const { return picture_.paperWidth(); }
    /// The height the content needs, padding included.
    double naturalHeight() const { return picture_.naturalHeight(); }
    QSize sizeHint() const override { return picture_.size(); }

    /// Draws the whole paper with its top-left corner at the painter's origin.
    void paint(QPainter& painter) const { picture_.paint(painter); }
    /// The paper at its natural size, `scale` pixels per point, transparent around the teeth.
    QImage render(double scale) const { return picture_.render(scale); }
    const TokensProfileReceiptPicture& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TokensProfileReceiptPicture picture_;
};

/// A shape's soft shadow, blurred once: its alpha and where it lies in the shape's points.
struct ReceiptShadow {
    QImage mask;  // black, its alpha the shadow's
    QRectF bounds;
};

/// Shadows already blurred, by shape, spread and resolution, so that a view drawing the same paper
/// again (on another background, at another scale) blurs it once. Lives with the view that keeps it;
/// used on one thread at a time.
class ReceiptShadowCache {
public:
    const ReceiptShadow& shadow(const QPainterPath& shape, double radius, double pixels);

private:
    struct Entry {
        QPainterPath shape;
        double radius;
        double pixels;
        ReceiptShadow shadow;
    };
    std::vector<Entry> entries_;
};

/// Till-paper pieces shared by the receipt and the printing surface.
class ReceiptPaper {
public:
    ReceiptPaper() = delete;
    /// The outline of a paper `width` by `height` with its toothed bottom.
    static QPainterPath edgePath(double width, double height);
    /// Paper colour and speckle inside the outline.
    static void paintPaper(QPainter& painter, double width, double height);
    /// A dashed rule `width` wide and 1 high at (x, y), in `ink` at 60 %.
    static void paintRule(QPainter& painter, double x, double y, double width, const QColor& ink);
    /// A soft shadow of `shape` (black at `opacity`, blurred by `radius` points), offset by `offset`,
    /// drawn at `scale` pixels per point of the painter's device; blurred once per `cache` when given.
    static void paintShadow(QPainter& painter, const QPainterPath& shape, double opacity, double radius, QPointF offset,
                            double scale, ReceiptShadowCache* cache = nullptr);
    /// The blurred shadow of `shape` at `scale` pixels per point of the device it is drawn on.
    static ReceiptShadow makeShadow(const QPainterPath& shape, double radius, double scale);
    /// Draws a shadow made by makeShadow, black at `opacity`, offset by `offset`.
    static void drawShadow(QPainter& painter, const ReceiptShadow& shadow, double opacity, QPointF offset);
};

}  // namespace tallimo
