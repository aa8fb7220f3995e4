/*
 * Shows the store link as a QR code on a white tile with a wrapped caption beside it. The link is
 * encoded into modules, turned into an image of one pixel per module, and cached once for the
 * whole process; paintEvent only scales that image up. Size and caption position both derive from
 * captionRect, so the layout follows the length of the localized text.
 */
#include "corvaneMac/onboarding/MacQRCode.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>
#include <mutex>

#include "corvaneMac/components/MacFonts.h"
#include "corvaneMac/components/SymbolIcon.h"
#include "corvaneMac/onboarding/MacIPhoneView.h"
#include "corvaneMac/onboarding/OnboardingDrawing.h"
#include "platform/Localization.h"

namespace tallimo {

namespace {
int generations = 0;
}

MacQRCode::MacQRCode(const ViewEnvironment& environment, QWidget* parent) : QWidget(parent), environment_(environment) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(caption());
    setFixedSize(sizeHint());
    // The border and caption colours are looked up at paint time, so a repaint is enough to follow
    // a new appearance.
    if (environment.appearance) connect(environment.appearance, &AppearanceService::changed, this, [this] { update(); });
}

// Version 0 lets libqrencode choose the smallest symbol that fits at error correction level M. A
// null result, for instance for text too long for any symbol, becomes nullopt, and the unique_ptr
// frees the code on each return.
std::optional<QRModules> MacQRCode::encode(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    QRModules modules;
    modules.width = code->width;
    modules.dark.resize(static_cast<std::size_t>(code->width * code->width));
    // Only the lowest bit of a module byte tells dark from light; the others carry flags about the
    // module's role.
    for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QImage MacQRCode::makeQRImage(const std::string& url) {
    const auto modules = encode(url);
    if (!modules) return {};
    // The margin is added on both sides, so 25 modules give 25 + 2 * kMargin pixels. It stays
    // white because scanners need a quiet zone around the code.
    const int side = modules->width + 2 * kMargin;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < modules->width; ++y) {
        for (int x = 0; x < modules->width; ++x) {
            if (modules->at(x, y)) image.setPixel(x + kMargin, y + kMargin, qRgb(0, 0, 0));
        }
    }
    return image;
}

const QImage& MacQRCode::qrImage() {
    static std::once_flag once;
    static QImage image;
    // Encoding runs once, on first use. A null image is kept as well, so a failed encoding is not
    // repeated at each paint.
    std::call_once(once, [] {
        image = makeQRImage(MacIPhoneView::storeLink());
        ++generations;
    });
    return image;
}

int MacQRCode::generationCount() { return generations; }

QString MacQRCode::caption() const {
    return QString::fromStdString(localized("Scan with your iPhone camera", environment_.locale));
}

QRectF MacQRCode::captionRect() const {
    const QFontMetricsF metrics(MacFonts::system(12));
    // The height of 1000 is just room for measuring; the wrapped text's real height then centres
    // the caption on the tile.
    const QRectF bound = metrics.boundingRect(QRectF(0, 0, kCaptionWidth, 1000), Qt::TextWordWrap, caption());
    return {kTileSize + kSpacing, (kTileSize - bound.height()) / 2, kCaptionWidth, bound.height()};
}

QSize MacQRCode::sizeHint() const {
    return {static_cast<int>(kTileSize + kSpacing + kCaptionWidth),
            static_cast<int>(std::max(kTileSize, std::ceil(captionRect().height())))};
}

void MacQRCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double top = (height() - kTileSize) / 2;
    const QRectF tile(0, top, kTileSize, kTileSize);
    OnboardingDrawing::fillRounded(painter, tile, 12, Qt::white);
    const QImage& image = qrImage();
    const QRectF content = contentRect().translated(0, top);
    if (!image.isNull()) {
        // Enlarged without smoothing, so the modules keep hard edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Antialiasing is off only for the image and comes back on for the rounded border.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawImage(content, image);
        painter.setRenderHint(QPainter::Antialiasing);
    } else {
        OnboardingDrawing::symbol(painter, "qrcode", content, Qt::black);
    }
    OnboardingDrawing::strokeRounded(painter, tile, 12, OnboardingDrawing::border(environment_), 1);
    painter.setFont(MacFonts::system(12));
    painter.setPen(environment_.color(ThemeColor::secondaryText));
    painter.drawText(captionRect().translated(0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption());
}

}  // namespace tallimo
