#include "ui/components/SymbolIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

namespace tallimo {
namespace {

// Sorted by symbol, so lookups can bisect.
constexpr std::array<SymbolIcon::Entry, 72> kSymbols = {{
    {"apple.logo", "computer-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.counterclockwise", "edit-undo-symbolic"},
    {"arrow.counterclockwise.circle.fill", "edit-undo-symbolic"},
    {"arrow.down.circle", "go-down-symbolic"},
    {"arrow.right", "go-next-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.triangle.2.circlepath.icloud", "emblem-synchronizing-symbolic"},
    {"arrow.up.right", "send-to-symbolic"},
    {"arrow.up.right.square", "send-to-symbolic"},
    {"bell", "alarm-symbolic"},
    {"calendar", "x-office-calendar-symbolic"},
    {"chart.bar", "view-list-symbolic"},
    {"chart.bar.xaxis", "x-office-spreadsheet-symbolic"},
    {"chart.line.uptrend.xyaxis", "x-office-spreadsheet-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"checkmark.icloud", "emblem-ok-symbolic"},
    {"checkmark.seal.fill", "emblem-default-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.left", "pan-start-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"chevron.up.chevron.down", "pan-down-symbolic"},
    {"clock", "preferences-system-time-symbolic"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"cpu", "drive-harddisk-solidstate-symbolic"},
    {"cursorarrow", "input-mouse-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"doc.text", "x-office-document-symbolic"},
    {"ellipsis", "view-more-horizontal-symbolic"},
    {"ellipsis.circle", "view-more-horizontal-symbolic"},
    {"envelope", "mail-unread-symbolic"},
    {"exclamationmark.circle", "dialog-information-symbolic"},
    {"exclamationmark.icloud", "network-offline-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"eye", "view-reveal-symbolic"},
    {"eye.fill", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"face.smiling", "face-smile-symbolic"},
    {"gauge.with.dots.needle.50percent", "power-profile-performance-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"globe", "web-browser-symbolic"},
    {"hand.raised", "action-unavailable-symbolic"},
    {"icloud", "weather-overcast-symbolic"},
    {"icloud.slash", "network-offline-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"iphone", "phone-symbolic"},
    {"key", "dialog-password-symbolic"},
    {"key.icloud", "dialog-password-symbolic"},
    {"laptopcomputer", "computer-symbolic"},
    {"lock.shield", "security-high-symbolic"},
    {"macbook", "computer-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"minus", "list-remove-symbolic"},
    {"paperplane.fill", "mail-send-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"person.crop.circle", "avatar-default-symbolic"},
    {"person.crop.circle.badge.minus", "avatar-default-symbolic"},
    {"plus", "list-add-symbolic"},
    {"plus.circle.fill", "list-add-symbolic"},
    {"power", "system-shutdown-symbolic"},
    {"printer", "printer-symbolic"},
    {"qrcode", "view-app-grid-symbolic"},
    {"questionmark.circle", "dialog-question-symbolic"},
    {"square.and.arrow.up", "document-send-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"theatermasks", "emoji-people-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"wifi", "network-wireless-symbolic"},
}};

constexpr bool sorted() {
    for (std::size_t i = 1; i < kSymbols.size(); ++i) {
        if (!(kSymbols[i - 1].symbol < kSymbols[i].symbol)) return false;
    }
    return true;
}
static_assert(sorted(), "keep the symbol table sorted by name");

// Draws through a pixmap icon made on first use, so every look (disabled, selected) is the one a
// pixmap icon would have.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(std::string symbol, int size, QColor tint)
        : symbol_(std::move(symbol)), size_(size), tint_(tint) {}

    // The symbol is always drawn at its own size: the requested size only bounds it.
    QPixmap scaledPixmap(const QSize&, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return resolved(scale).pixmap(QSize(size_, size_), scale, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = SymbolIcon::scaleOf(*painter);
        resolved(scale).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QSize(qMin(size.width(), size_), qMin(size.height(), size_));
    }
    bool isNull() override { return !SymbolIcon::iconName(symbol_); }
    QIconEngine* clone() const override { return new SymbolIconEngine(*this); }
    QString key() const override { return QStringLiteral("tallimo-symbol"); }

private:
    // One per scale: a window moved to a screen of another scale draws sharp there too.
    const QIcon& resolved(qreal scale) {
        auto it = resolved_.find(scale);
        if (it == resolved_.end())
            it = resolved_.emplace(scale, QIcon(SymbolIcon::pixmap(symbol_, size_, tint_, scale))).first;
        return it->second;
    }

    std::string symbol_;
    int size_;
    QColor tint_;
    std::map<qreal, QIcon> resolved_;
};

}  // namespace

std::span<const SymbolIcon::Entry> SymbolIcon::table() { return kSymbols; }

std::optional<std::string_view> SymbolIcon::iconName(std::string_view symbol) {
    const auto it = std::lower_bound(kSymbols.begin(), kSymbols.end(), symbol,
                                     [](const Entry& entry, std::string_view name) { return entry.symbol < name; });
    if (it == kSymbols.end() || it->symbol != symbol) return std::nullopt;
    return it->iconName;
}

void SymbolIcon::ensureThemes() {
    static const bool done = [] {
        // Platforms without a desktop theme (offscreen, bare X) search only Qt's resources: add the
        // XDG icon folders, where Adwaita lives.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

QPixmap SymbolIcon::pixmap(std::string_view symbol, int size, const QColor& tint, qreal devicePixelRatio) {
    const auto name = iconName(symbol);
    if (!name || size <= 0) return {};
    ensureThemes();
    // Views repaint often; the same symbol in the same colour is drawn once.
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(QLatin1String(name->data(), static_cast<int>(name->size())))
                            .arg(size)
                            .arg(tint.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name->data(), static_cast<int>(name->size())));
    if (icon.isNull()) return {};
    // Asked for in device pixels at a ratio of 1: the icon's own ratio handling would otherwise
    // scale the request a second time by the application's ratio.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap source = icon.pixmap(QSize(pixels, pixels), 1.0);
    if (source.isNull()) return {};
    source.setDevicePixelRatio(1);
    // A theme with only smaller bitmaps hands back less than asked: scaled up, centred, so the symbol
    // always fills its slot.
    QPixmap tinted(pixels, pixels);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF fitted = QSizeF(source.size()).scaled(QSizeF(pixels, pixels), Qt::KeepAspectRatio);
        painter.drawPixmap(QRectF(QPointF((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted),
                           source, QRectF(source.rect()));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), tint);
    }
    tinted.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, tinted);
    return tinted;
}

qreal SymbolIcon::scaleOf(const QPainter& painter) {
    // The device transform holds the device's pixel ratio and any scaling of the painter, so a
    // widget rendered into a 2x image, or a preview drawn scaled, gets pixels of its final size.
    const QTransform transform = painter.deviceTransform();
    const qreal scale = std::hypot(transform.m11(), transform.m12());
    if (scale > 0.01) return std::clamp(scale, qreal(1), qreal(8));
    return painter.device() ? painter.device()->devicePixelRatioF() : 1;
}

QIcon SymbolIcon::icon(std::string_view symbol, int size, const QColor& tint) {
    return QIcon(new SymbolIconEngine(std::string(symbol), size, tint));
}

SymbolView::SymbolView(std::string_view symbol, int size, const QColor& tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tint_(tint) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap symbol = SymbolIcon::pixmap(symbol_, size_, tint_, SymbolIcon::scaleOf(painter));
    if (symbol.isNull()) return;
    painter.drawPixmap(QRect((width() - size_) / 2, (height() - size_) / 2, size_, size_), symbol);
}

}  // namespace tallimo
