/*
 * Paints a fixed-size tile holding the store link as a QR code, with a caption to its right. The
 * link text passes through encode() to a grid of modules, through makeQRImage() to a small image,
 * and from qrImage() to paintEvent(), which enlarges it. That image is shared by the whole
 * process, while each tile keeps its own environment and library pointer. A tile built with a null
 * library pointer shows a message and never asks for the image.
 */
#include "ui/onboarding/QRCode.h"

#include <QPainter>
#include <QPainterPath>

#include <memory>
#include <mutex>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"
#include "ui/onboarding/IPhoneView.h"
#include "ui/onboarding/OnboardingDrawing.h"

namespace tallimo {

namespace {
// Raised inside qrImage()'s one-time block, so it goes from 0 to 1 on the first call, even when
// the image made there is null.
int generations = 0;
}

QRCode::QRCode(const ViewEnvironment& environment, QWidget* parent)
    : QRCode(environment, QREncodeLibrary::load(), parent) {}

// sizeHint() measures the caption through environment_, so that member has to be initialised
// before the body runs. The size is fixed here once, for the locale given.
QRCode::QRCode(const ViewEnvironment& environment, const QREncodeLibrary* library, QWidget* parent)
    : QWidget(parent), environment_(environment), library_(library) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(caption());
    if (!library_) setAccessibleDescription(missingLibraryText(environment_.locale));
    setFixedSize(sizeHint());
    // The appearance service is optional. With `this` as context, the connection ends when the
    // tile is destroyed.
    if (environment.appearance)
        connect(environment.appearance, &AppearanceService::changed, this, [this] { update(); });
}

std::optional<QRModules> QRCode::encode(const std::string& text) {
    const QREncodeLibrary* library = QREncodeLibrary::load();
    if (!library) return std::nullopt;
    return encode(text, *library);
}

// The length goes along with the bytes, so a NUL inside the text does not end it, and version 0
// leaves the symbol size to libqrencode. The unique_ptr gives the result back through the
// library's own free function on each return path and skips that for null.
std::optional<QRModules> QRCode::encode(const std::string& text, const QREncodeLibrary& library) {
    std::unique_ptr<QRcode, decltype(library.free)> code(
        library.encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                           QR_ECLEVEL_M),
        library.free);
    if (!code || code->width <= 0) return std::nullopt;
    QRModules modules;
    modules.width = code->width;
    modules.dark.resize(static_cast<std::size_t>(code->width * code->width));
    // libqrencode gives one byte per module and marks dark in the lowest bit; the other bits hold
    // flags and are masked off.
    for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

// A code 25 modules wide gives an image 27 pixels a side, with module (0, 0) at pixel (1, 1).
QImage QRCode::makeQRImage(const std::string& url) {
    const auto modules = encode(url);
    if (!modules) return {};
    const int side = modules->width + 2 * kMargin;
    QImage image(side, side, QImage::Format_RGB32);
    // A new QImage has undefined pixels, and the loop below sets only the dark ones.
    image.fill(Qt::white);
    for (int y = 0; y < modules->width; ++y) {
        for (int x = 0; x < modules->width; ++x) {
            if (modules->at(x, y)) image.setPixel(x + kMargin, y + kMargin, qRgb(0, 0, 0));
        }
    }
    return image;
}

// A failure is kept too: once the null image is stored, later calls return it without another try.
const QImage& QRCode::qrImage() {
    static std::once_flag once;
    static QImage image;
    std::call_once(once, [] {
        image = makeQRImage(IPhoneView::storeLink());
        ++generations;
    });
    return image;
}

int QRCode::generationCount() { return generations; }

QString QRCode::missingLibraryText(const std::string& locale) {
    return QString::fromStdString(localized("No QR code: libqrencode is not installed.", locale));
}

QString QRCode::caption() const {
    return QString::fromStdString(localized("Scan with your iPhone camera", environment_.locale));
}

// Measured with the font size and wrapping that paintEvent() draws with, so change them together.
// The 1000 is only room to wrap in; a caption 30 high starts at (96 - 30) / 2 = 33.
QRectF QRCode::captionRect() const {
    const QFontMetricsF metrics(Fonts::system(12));
    const QRectF bound = metrics.boundingRect(QRectF(0, 0, kCaptionWidth, 1000), Qt::TextWordWrap, caption());
    return {kTileSize + kSpacing, (kTileSize - bound.height()) / 2, kCaptionWidth, bound.height()};
}

QSize QRCode::sizeHint() const {
    return {static_cast<int>(kTileSize + kSpacing + kCaptionWidth),
            static_cast<int>(std::max(kTileSize, std::ceil(captionRect().height())))};
}

// The border comes after the content so that it lies on top of it. In a widget 110 high the tile
// starts at (110 - 96) / 2 = 7.
void QRCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double top = (height() - kTileSize) / 2;
    const QRectF tile(0, top, kTileSize, kTileSize);
    OnboardingDrawing::fillRounded(painter, tile, 12, Qt::white);
    const QRectF content = contentRect().translated(0, top);
    if (!library_) {
        painter.setFont(Fonts::system(10));
        painter.setPen(Qt::black);
        painter.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, missingLibraryText(environment_.locale));
    } else if (const QImage& image = qrImage(); !image.isNull()) {
        // Enlarged without smoothing, so the modules keep hard edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Module edges can fall between device pixels, where antialiasing would blur them; it is
        // needed again for the rounded border.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawImage(content, image);
        painter.setRenderHint(QPainter::Antialiasing);
    } else {
        OnboardingDrawing::symbol(painter, "qrcode", content, Qt::black);
    }
    OnboardingDrawing::strokeRounded(painter, tile, 12, OnboardingDrawing::border(environment_), 1);
    painter.setFont(Fonts::system(12));
    painter.setPen(environment_.color(ThemeColor::secondaryText));
    painter.drawText(captionRect().translated(0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption());
}

}  // namespace tallimo
