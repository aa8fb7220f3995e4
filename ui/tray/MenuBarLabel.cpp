#include "ui/tray/MenuBarLabel.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "core/app/presentation/ServiceStyle.h"
#include "core/app/status/StatusItemLabelInput.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

namespace {

QFont labelFont(double pixelSize) {
    return Fonts::monospacedDigits(Fonts::exact(static_cast<int>(pixelSize), QFont::Medium));
}

StatusItemExtent extent(const QFontMetricsF& metrics, const QString& text) {
    return {metrics.horizontalAdvance(text), metrics.height()};
}

double markSide(const StatusItemLabelContent& content) {
    return content.provider ? StatusItemLabelLayout::kServiceIconSide : StatusItemLabelLayout::kApplicationIconSide;
}

// Room between the plate's edge and what it carries, and the plate's corner radius.
constexpr double kPlatePadding = 4;
constexpr double kPlateRadius = 5;

// A square plate's corner radius for a plate `pixels` screen pixels across: in proportion to it, 5 in
// 22, so a small plate stays a rounded square and never turns round with its digits on the rim.
double squarePlateRadius(int pixels) { return std::round(pixels * kPlateRadius / 22.0 * 2) / 2; }

QImage blankImage(QSizeF logical, qreal devicePixelRatio) {
    QImage image((logical * devicePixelRatio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// The application's gauge, in its own colours, `side` square: it reads on any tray as it is.
QImage applicationImage(double side, qreal devicePixelRatio) {
    QImage image = blankImage({side, side}, devicePixelRatio);
    static const QIcon gauge(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
    QPainter painter(&image);
    gauge.paint(&painter, QRect(0, 0, qRound(side), qRound(side)));
    return image;
}

void paintPlate(QPainter& painter, const QRectF& rect, const QColor& plate, double corner = kPlateRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    const double radius = std::min(corner, std::min(rect.width(), rect.height()) / 2);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// The service's badge in the ink colour inside `box`, its letters in the plate's colour.
void paintMark(QPainter& painter, const QRectF& box, UsageProvider provider, const MenuBarLabel::Colors& colors) {
    const auto monogram = serviceStyle(provider).monogram;
    MonogramBadge::paint(painter, box, QString::fromUtf8(monogram.data(), static_cast<int>(monogram.size())),
                         colors.ink, colors.plate);
}

}  // namespace

MenuBarLabel::MenuBarLabel(const ViewEnvironment& env, QObject* parent) : QObject(parent), env_(env) {
    const auto announce = [this] { Q_EMIT changed(); };
    if (env_.modelChanges) connect(env_.modelChanges, &CoreChangeBridge::changed, this, announce);
    if (env_.catalogChanges) connect(env_.catalogChanges, &CoreChangeBridge::changed, this, announce);
    if (env_.sharedPreferences) {
        connect(env_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            if (key == QLatin1String(kUsageDisplayPreferenceKey)) Q_EMIT changed();
        });
    }
    if (env_.appearance) connect(env_.appearance, &AppearanceService::changed, this, announce);
    connect(this, &MenuBarLabel::changed, this, &MenuBarLabel::refreshTray);
}

MenuBarLabel::~MenuBarLabel() = default;

StatusItemLabelContent MenuBarLabel::content() const {
    if (!env_.model) return StatusItemLabelLayout::content({});
    return StatusItemLabelLayout::content(statusItemLabelInput(*env_.model, env_.display(), env_.locale));
}

QImage MenuBarLabel::statusItemImage(const StatusItemLabelContent& content, const Colors& colors,
                                     qreal devicePixelRatio) {
    using Geometry = StatusItemImageGeometry;
    if (!content.provider) return applicationImage(StatusItemLabelLayout::kApplicationIconSide, devicePixelRatio);
    const UsageProvider provider = *content.provider;
    const double side = markSide(content);
    const StatusItemExtent icon{side, side};
    const QRectF plateRect(0, 1, 0, Geometry::kHeight - 2);

    if (content.form == StatusItemLabelForm::iconAndText) {
        // The mark, 4 apart, then the one value.
        const QFont font = labelFont(13);
        const QFontMetricsF metrics(font);
        const auto value = qs(content.singleValue);
        const auto valueExtent = extent(metrics, value);
        const double width = side + Geometry::kIconGap + std::ceil(valueExtent.width) + 2 * kPlatePadding;
        QImage image = blankImage({width, Geometry::kHeight}, devicePixelRatio);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPlate(painter, plateRect.adjusted(0, 0, width, 0), colors.plate);
        painter.translate(kPlatePadding, 0);
        paintMark(painter, QRectF(0, (Geometry::kHeight - side) / 2, side, side), provider, colors);
        painter.setFont(font);
        painter.setPen(colors.ink);
        painter.drawText(
            QPointF(side + Geometry::kIconGap, (Geometry::kHeight - valueExtent.height) / 2 + metrics.ascent()), value);
        return image;
    }

    const auto n = content.entries.size();
    const QFont font = labelFont(StatusItemLabelLayout::fontSize(n));
    const QFontMetricsF metrics(font);
    // Two values one above the other would be 6 pixels high at the titles' size, their strokes blurred
    // into grey: they take the size and weight at which digits stand out, and are placed by their
    // digits' own height, which two rows of 11 pixels hold.
    const bool rows = n > 1;
    QFont valueFont = font;
    if (rows) {
        valueFont =
            squareValueFont(std::max(static_cast<int>(StatusItemLabelLayout::fontSize(n)), smallestValuePixels()));
        valueFont.setStretch(QFont::Unstretched);
    }
    const QFontMetricsF valueMetrics(valueFont);
    const QRectF digits = valueMetrics.tightBoundingRect(QStringLiteral("0123456789"));
    const auto valueExtent = [&](const QString& text) {
        return rows ? StatusItemExtent{valueMetrics.horizontalAdvance(text), digits.height()} : extent(metrics, text);
    };
    // Where the text's baseline lies below the top of its extent.
    const double valueAscent = rows ? -digits.top() : metrics.ascent();
    std::vector<StatusItemExtent> titles;
    std::vector<StatusItemExtent> values;
    for (const auto& entry : content.entries) {
        titles.push_back(extent(metrics, qs(entry.title)));
        values.push_back(valueExtent(qs(entry.value)));
    }
    const auto geometry =
        StatusItemLabelLayout::imageGeometry(icon, titles, values, valueExtent(QStringLiteral("100%")));
    const double width = geometry.width + 2 * kPlatePadding;
    QImage image = blankImage({width, Geometry::kHeight}, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Two rows fill the image's height: the plate does too, so the top value keeps clear of its edge.
    paintPlate(painter, (rows ? QRectF(0, 0, 0, Geometry::kHeight) : plateRect).adjusted(0, 0, width, 0), colors.plate);
    painter.translate(kPlatePadding, 0);
    paintMark(painter, QRectF(geometry.iconX, geometry.iconY, side, side), provider, colors);
    painter.setPen(colors.ink);
    for (std::size_t i = 0; i < n; ++i) {
        if (geometry.drawsTitles) {
            const auto& origin = geometry.titleOrigins[i];
            painter.setFont(font);
            painter.drawText(QPointF(origin.x, origin.y + metrics.ascent()), qs(content.entries[i].title));
        }
        const auto& origin = geometry.valueOrigins[i];
        painter.setFont(valueFont);
        painter.drawText(QPointF(origin.x, origin.y + valueAscent), qs(content.entries[i].value));
    }
    return image;
}

int MenuBarLabel::smallestValuePixels() {
    // Measured again only when the application's font changes (its family sets the digits' shape).
    thread_local QFont measured;
    thread_local int pixels = 0;
    const QFont font = QGuiApplication::font();
    if (pixels == 0 || font != measured) {
        measured = font;
        for (pixels = kValueDigitPixels; pixels < 4 * kValueDigitPixels; ++pixels) {
            const QRectF digits =
                QFontMetricsF(squareValueFont(pixels)).tightBoundingRect(QStringLiteral("0123456789"));
            if (digits.height() >= kValueDigitPixels) break;
        }
    }
    return pixels;
}

QString MenuBarLabel::shortValue(const QString& value) {
    // A fraction followed by nothing but a currency sign or code: "$12.50" -> "$12", "110,00 €" -> "110 €".
    static const QRegularExpression fraction(QStringLiteral("[.,]\\d+(?=\\D*$)"));
    QString shorter = value;
    if (!value.contains(QLatin1Char('%'))) shorter.remove(fraction);
    return shorter;
}

MenuBarLabel::SquareFace MenuBarLabel::squareFace(const StatusItemLabelContent& content, int side) {
    SquareFace face;
    if (!content.provider) return face;
    QString value;
    if (content.form == StatusItemLabelForm::iconAndText) {
        value = qs(content.singleValue);
    } else if (const auto urgent = StatusItemLabelLayout::mostUrgentEntry(content.entries)) {
        value = qs(content.entries[*urgent].value);
    }
    const double inset = std::max(1.0, side / 11.0);
    const double inner = side - 2 * inset;
    // The largest size at which `text` fits `width` across, from `largest` down to `smallest`; 0 when
    // it fits at none.
    const auto largestFitting = [](const QString& text, double width, int largest, int smallest) {
        QFont font = squareValueFont(largest);
        for (int pixels = largest; pixels >= smallest; --pixels) {
            font.setPixelSize(pixels);
            if (QFontMetricsF(font).horizontalAdvance(text) <= width + 0.5) return pixels;
        }
        return 0;
    };
    // In full while it can be read, else without its fraction.
    const auto readable = [&](double width, int largest) -> std::pair<QString, int> {
        if (value.isEmpty()) return {};
        if (const int pixels = largestFitting(value, width, largest, smallestValuePixels())) return {value, pixels};
        const QString shorter = shortValue(value);
        if (shorter == value) return {};
        if (const int pixels = largestFitting(shorter, width, largest, smallestValuePixels())) return {shorter, pixels};
        return {};
    };
    // A large slot holds both, the mark above the value.
    const double stackedMark = std::round(inner * 0.42);
    if (stackedMark >= kSquareMarkSide) {
        const auto [text, pixels] = readable(inner, static_cast<int>(std::floor(inner - stackedMark)));
        if (pixels > 0) return {stackedMark, text, pixels};
    }
    // A small one holds one thing: the value, as large as fits, when it can be read; else the mark.
    const auto [text, pixels] = readable(side - 2.0, static_cast<int>(std::floor(side * 0.6)));
    if (pixels > 0) return {0, text, pixels};
    face.markSide = std::min<double>(side, std::max<double>(kSquareMarkSide, std::round(side * 14.0 / 22.0)));
    return face;
}

QFont MenuBarLabel::squareValueFont(int pixels) {
    QFont font = labelFont(pixels);
    font.setWeight(QFont::DemiBold);
    // Narrow letters: "87%" and "100%" then fit a 22-pixel slot at a readable height.
    font.setStretch(QFont::Condensed);
    return font;
}

QImage MenuBarLabel::squareImage(const StatusItemLabelContent& content, int side, const Colors& colors,
                                 qreal devicePixelRatio) {
    // Laid out in the screen's pixels: what a slot can show readably depends on the pixels it has, so
    // a 22-pixel slot at 2x shows what a 44-pixel slot shows at 1x.
    QImage image = squarePixels(content, std::max(1, static_cast<int>(std::lround(side * devicePixelRatio))), colors);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QImage MenuBarLabel::squarePixels(const StatusItemLabelContent& content, int pixels, const Colors& colors) {
    pixels = std::max(1, pixels);
    if (!content.provider) return applicationImage(pixels, 1);
    const UsageProvider provider = *content.provider;
    QImage image = blankImage({static_cast<double>(pixels), static_cast<double>(pixels)}, 1);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPlate(painter, QRectF(0, 0, pixels, pixels), colors.plate, squarePlateRadius(pixels));
    const SquareFace face = squareFace(content, pixels);
    const double inset = std::max(1.0, pixels / 11.0);
    QRectF valueRect(1, 0, pixels - 2.0, pixels);
    if (face.markSide > 0 && !face.value.isEmpty()) {
        paintMark(painter, QRectF((pixels - face.markSide) / 2, inset, face.markSide, face.markSide), provider, colors);
        valueRect = QRectF(inset, inset + face.markSide, pixels - 2 * inset, pixels - 2 * inset - face.markSide);
    } else if (face.markSide > 0) {
        paintMark(painter,
                  QRectF((pixels - face.markSide) / 2, (pixels - face.markSide) / 2, face.markSide, face.markSide),
                  provider, colors);
    }
    if (!face.value.isEmpty()) {
        painter.setFont(squareValueFont(face.valuePixels));
        painter.setPen(colors.ink);
        painter.drawText(valueRect, Qt::AlignCenter, face.value);
    }
    return image;
}

MenuBarLabel::Colors MenuBarLabel::colors(ThemeAppearance appearance) {
    // The accent pair is near black and near white: far apart, whatever the tray around them.
    QColor ink = Theme::color(ThemeColor::accentForeground, appearance);
    QColor plate = Theme::color(ThemeColor::accent, appearance);
    ink.setAlphaF(1);
    plate.setAlphaF(1);
    return {ink, plate};
}

qreal MenuBarLabel::trayPixelRatio() const {
    const QRect slot = tray_ ? tray_->geometry() : QRect();
    if (slot.isValid()) {
        if (const QScreen* screen = QGuiApplication::screenAt(slot.center())) return screen->devicePixelRatio();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return qApp ? qApp->devicePixelRatio() : 1;
}

namespace {

// The square face drawn when it is asked for, at the very pixels asked: the tray host's slot (or
// whatever size a host asks of the icon, through D-Bus as much as on its own panel) gets an image
// drawn for its screen pixels, never one drawn for another size and scaled.
class SquareFaceEngine final : public QIconEngine {
public:
    SquareFaceEngine(StatusItemLabelContent content, MenuBarLabel::Colors colors, int slotSide)
        : content_(std::move(content)), colors_(colors), slotSide_(slotSide) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const QImage face = MenuBarLabel::squareImage(content_, side, colors_, SymbolIcon::scaleOf(*painter));
        painter->drawImage(
            QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side), face);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }
    // `size` is in the screen's pixels; the image is drawn at exactly that many.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        QImage face = MenuBarLabel::squarePixels(content_, std::min(size.width(), size.height()), colors_);
        face.setDevicePixelRatio(scale > 0 ? scale : 1);
        return QPixmap::fromImage(std::move(face));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int side : {16, 22, 24, 32, 48, 64}) sizes << QSize(side, side);
        if (slotSide_ > 0 && !sizes.contains(QSize(slotSide_, slotSide_))) sizes << QSize(slotSide_, slotSide_);
        return sizes;
    }
    QString key() const override { return QStringLiteral("tallimo-tray-face"); }
    QIconEngine* clone() const override { return new SquareFaceEngine(*this); }

private:
    StatusItemLabelContent content_;
    MenuBarLabel::Colors colors_;
    int slotSide_;
};

}  // namespace

QIcon MenuBarLabel::iconForSlot(const StatusItemLabelContent& content, QSize slot, const Colors& colors,
                                qreal devicePixelRatio) {
    // The wide image only where the tray shows it whole: a host scales a taller image down to its
    // slot, and its values with it.
    if (!StatusItemLabelLayout::isSquareSlot(slot.width(), slot.height()) &&
        slot.height() >= StatusItemImageGeometry::kHeight) {
        QIcon icon;
        icon.addPixmap(QPixmap::fromImage(statusItemImage(content, colors, devicePixelRatio)));
        return icon;
    }
    // Square faces drawn for each size the host asks, in its screen's pixels; a short wide slot gets
    // the square of its height.
    return QIcon(new SquareFaceEngine(content, colors, slot.height()));
}

void MenuBarLabel::attach(QSystemTrayIcon* tray) {
    tray_ = tray;
    drawn_.reset();
    refreshTray();
}

void MenuBarLabel::refreshTray() {
    if (!tray_) return;
    // Most changes (a snapshot of a connection the tray does not show) leave the face as it is:
    // drawing up to a dozen images for nothing is what a burst of refreshes must not pay for.
    Drawn drawn{content(), colors(env_.theme()), tray_->geometry(), trayPixelRatio()};
    if (drawn_ == drawn) return;
    tray_->setIcon(iconForSlot(drawn.content, drawn.slot.size(), drawn.colors, drawn.pixelRatio));
    tray_->setToolTip(PanelText::plainTooltip(qs(drawn.content.accessibilityText)));
    drawn_ = std::move(drawn);
    ++draws_;
}

}  // namespace tallimo
