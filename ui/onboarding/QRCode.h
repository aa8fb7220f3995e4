#pragma once
// The phone page's QR tile: the store link's code on a white tile (white in both appearances, so any
// camera reads it) with the caption beside it. The code is encoded once per process by libqrencode
// (opened when the first tile is made) at error-correction level M. Where the library is missing the
// tile says so in place of the code; where it cannot encode the link, the tile shows the "qrcode"
// symbol.
#include <QImage>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/platform/QREncodeLibrary.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

/// A QR code's modules, row by row; true is dark.
struct QRModules {
    int width = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

class QRCode final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTileSize = 96;
    static constexpr double kTilePadding = 7;
    static constexpr double kCaptionWidth = 120;
    static constexpr double kSpacing = 14;
    /// White modules around the code in the image, so it keeps a quiet zone inside the tile.
    static constexpr int kMargin = 1;

    /// A tile drawing with the process's libqrencode.
    explicit QRCode(const ViewEnvironment& environment, QWidget* parent = nullptr);
    /// A tile drawing with `library`; null stands for a missing library.
    QRCode(const ViewEnvironment& environment, const QREncodeLibrary* library, QWidget* parent);

    /// The modules of `text` (UTF-8, byte mode, level M); nothing when it cannot be encoded or
    /// libqrencode is missing.
    static std::optional<QRModules> encode(const std::string& text);
    static std::optional<QRModules> encode(const std::string& text, const QREncodeLibrary& library);
    /// One pixel per module (black on white) with kMargin white modules around; null on failure.
    static QImage makeQRImage(const std::string& url);
    /// The store link's image, made on first use and kept; null when generation failed.
    static const QImage& qrImage();
    /// How often qrImage() generated an image in this process (once at most).
    static int generationCount();
    /// What the tile says in place of the code when libqrencode is missing.
    static QString missingLibraryText(const std::string& locale);

    /// Where the code's content (inside the tile padding) is drawn.
    static QRectF contentRect() {
        return {kTilePadding, kTilePadding, kTileSize - 2 * kTilePadding, kTileSize - 2 * kTilePadding};
    }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString caption() const;
    QRectF captionRect() const;

    ViewEnvironment environment_;
    const QREncodeLibrary* library_;
};

}  // namespace tallimo
