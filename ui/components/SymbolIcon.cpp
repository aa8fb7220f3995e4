/*
 * Turns a symbol name into a tinted pixmap: a sorted table gives the icon name, the picture comes
 * from an embedded SVG or the desktop's icon theme, and its opaque parts are then recoloured. The
 * icon engine and the widget both end in SymbolIcon::pixmap() and ask scaleOf() for the ratio
 * while painting, which puts off the theme lookup until something is drawn. Finished pixmaps sit
 * in one cache for the whole process, without a lock, so drawing belongs on the GUI thread. The
 * search for theme icons is set up once, before the first lookup.
 */
#include "ui/components/SymbolIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace tallimo {
namespace {

// Sorted by symbol, so lookups can bisect.
constexpr std::array<SymbolIcon::Entry, 73> kSymbols = {{
    {"apple.logo", "computer-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.counterclockwise", "edit-undo-symbolic"},
    {"arrow.counterclockwise.circle.fill", "edit-undo-symbolic"},
    {"arrow.down.circle", "software-update-available-symbolic"},
    {"arrow.right", "go-next-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.triangle.2.circlepath.icloud", "emblem-synchronizing-symbolic"},
    {"arrow.up.right", "tallimo-external-symbolic"},
    {"arrow.up.right.square", "tallimo-external-square-symbolic"},
    {"bell", "alarm-symbolic"},
    {"calendar", "x-office-calendar-symbolic"},
    {"chart.bar", "tallimo-chart-bar-symbolic"},
    {"chart.bar.xaxis", "tallimo-chart-bar-symbolic"},
    {"chart.line.uptrend.xyaxis", "tallimo-chart-line-symbolic"},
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
    {"exclamationmark.circle", "emblem-important-symbolic"},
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
    {"hand.raised", "preferences-system-privacy-symbolic"},
    {"icloud", "weather-overcast-symbolic"},
    {"icloud.and.arrow.up", "tallimo-cloud-upload-symbolic"},
    {"icloud.slash", "network-offline-symbolic"},
    {"info.circle", "help-about-symbolic"},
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

// Symbols the freedesktop themes have no fitting icon for (charts, an outward link, an upload to
// the cloud), drawn by us in
// the themes' symbolic style: 16-unit outlines of one colour, tinted like the others.
constexpr std::pair<std::string_view, std::string_view> kOwnSymbols[] = {
    {"tallimo-chart-bar-symbolic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M1 13.5h14V15H1z"/>)"
     R"(<rect x="2.5" y="8" width="2.75" height="4.5" rx=".75"/><rect x="6.63" y="2.5" width="2.75" height="10" rx=".75"/>)"
     R"(<rect x="10.75" y="5.5" width="2.75" height="7" rx=".75"/></svg>)"},
    {"tallimo-chart-line-symbolic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill="none" stroke="#000" stroke-width="1.5" )"
     R"(stroke-linecap="round" stroke-linejoin="round"><path d="M1.75 1.75v12.5h12.5"/><path d="M4.5 11l3-3.5 2.5 2L14 4.5"/>)"
     R"(<path d="M10.75 4.5H14v3.25"/></g></svg>)"},
    {"tallimo-cloud-upload-symbolic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill="none" stroke="#000" stroke-width="1.5" )"
     R"(stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.25H4.25a3 3 0 0 1-.35-5.98 4.25 4.25 0 0 1 8.2-.9 )"
     R"(3.45 3.45 0 0 1-.1 6.88H11"/><path d="M8 14.5V8.25"/><path d="M5.75 10.5L8 8.25l2.25 2.25"/></g></svg>)"},
    {"tallimo-external-symbolic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill="none" stroke="#000" stroke-width="1.75" )"
     R"(stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 12.5l9-9"/><path d="M5.5 3.5h7v7"/></g></svg>)"},
    {"tallimo-external-square-symbolic",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill="none" stroke="#000" stroke-width="1.5" )"
     R"(stroke-linecap="round" stroke-linejoin="round"><path d="M7 2.25H3.25a1 1 0 0 0-1 1v9.5a1 1 0 0 0 1 1h9.5a1 1 0 0 0 )"
     R"(1-1V9"/><path d="M9.75 2.25h4v4"/><path d="M13.5 2.5L7.5 8.5"/></g></svg>)"},
};

// Takes an icon name, not a symbol name. An empty result is what sends pixmap() on to the desktop
// theme. The returned view points into the constant table, so it stays valid for the whole run.
std::optional<std::string_view> ownSymbol(std::string_view iconName) {
    for (const auto& [name, svg] : kOwnSymbols) {
        if (name == iconName) return svg;
    }
    return std::nullopt;
}

// Our own symbol as `pixels` square device pixels, black on transparent.
QPixmap drawOwnSymbol(std::string_view svg, int pixels) {
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    // An SVG that does not parse gives a null pixmap, which pixmap() passes on as a symbol that
    // draws nothing.
    if (!renderer.isValid()) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds arbitrary memory; without this the areas the drawing leaves open would
    // show it, and the tint would colour it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    return QPixmap::fromImage(image);
}

// Runs at compile time for the assertion below. The comparison is strict, so a symbol listed twice
// fails the build as well as one out of place. Order is by bytes, and a prefix comes first: "eye",
// "eye.fill", "eye.slash".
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
    // Only stores what to draw; neither the icon theme nor the pixmap cache is touched until a
    // paint or pixmap request arrives.
    SymbolIconEngine(std::string symbol, int size, QColor tint)
        : symbol_(std::move(symbol)), size_(size), tint_(tint) {}

    // The symbol is always drawn at its own size: the requested size only bounds it.
    QPixmap scaledPixmap(const QSize&, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return resolved(scale).pixmap(QSize(size_, size_), scale, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // This call carries no scale, so one device pixel per logical pixel is assumed.
        return scaledPixmap(size, mode, state, 1);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The painter knows the real scale of its target, so the pixmap is made for that and not
        // for a screen the icon was created on.
        const qreal scale = SymbolIcon::scaleOf(*painter);
        resolved(scale).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // Each side is bounded on its own: a 16-point symbol asked for at 24 by 12 reports 16 by
        // 12.
        return QSize(qMin(size.width(), size_), qMin(size.height(), size_));
    }
    // Checks the name table alone, which needs no theme lookup. An icon the theme lacks therefore
    // still counts as present here and simply draws nothing.
    bool isNull() override { return !SymbolIcon::iconName(symbol_); }
    // The copy takes the icons resolved so far with it; they share their pixmap data, so nothing
    // is drawn again. The caller owns the new engine.
    QIconEngine* clone() const override { return new SymbolIconEngine(*this); }
    QString key() const override { return QStringLiteral("tallimo-symbol"); }

private:
    // One per scale: a window moved to a screen of another scale draws sharp there too.
    const QIcon& resolved(qreal scale) {
        // Scales are compared exactly. Entries in a std::map stay where they are when others are
        // added, so the returned reference outlives later calls with another scale.
        auto it = resolved_.find(scale);
        if (it == resolved_.end())
            it = resolved_.emplace(scale, QIcon(SymbolIcon::pixmap(symbol_, size_, tint_, scale))).first;
        return it->second;
    }

    // An owned copy, as the engine can live longer than the text its caller passed in.
    std::string symbol_;
    int size_;
    QColor tint_;
    // Keyed by device pixels per logical pixel, filled by resolved() as scales turn up.
    std::map<qreal, QIcon> resolved_;
};

}  // namespace

std::span<const SymbolIcon::Entry> SymbolIcon::table() { return kSymbols; }

std::optional<std::string_view> SymbolIcon::iconName(std::string_view symbol) {
    // The bisection finds the first entry not below `symbol`, which need not be a match: "eye.s"
    // lands on "eye.slash" and is turned down by the comparison that follows.
    const auto it = std::lower_bound(kSymbols.begin(), kSymbols.end(), symbol,
                                     [](const Entry& entry, std::string_view name) { return entry.symbol < name; });
    // The end test has to come first: a name sorting after "wifi" yields end(), which must not be
    // dereferenced.
    if (it == kSymbols.end() || it->symbol != symbol) return std::nullopt;
    return it->iconName;
}

void SymbolIcon::ensureThemes() {
    // A function-local static runs its initialiser once, so later calls cost next to nothing and
    // the search paths are not extended again.
    static const bool done = [] {
        // Platforms without a desktop theme (offscreen, bare X) search only Qt's resources: add the
        // XDG icon folders, where Adwaita lives.
        QStringList paths = QIcon::themeSearchPaths();
        // Each data folder contributes its "icons" subfolder, /usr/share giving /usr/share/icons.
        // They are appended, so the paths Qt already had are searched first, and one already
        // listed is skipped.
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // A theme chosen by the desktop is kept. "hicolor" is treated like no theme, since it is
        // the base that other themes fall back on and not a full set of icons.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        // Set in either case, so a desktop theme that lacks an icon still gets Adwaita's.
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
    // Built from the icon name, so symbols sharing an icon share the pixmap: "eye" and "eye.fill"
    // at size 16, tint #202020 and ratio 2 both give "view-reveal-symbolic|16|ff202020|2".
    // Everything that changes the pixels must be part of the key, or a wrong picture would be
    // returned.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(QLatin1String(name->data(), static_cast<int>(name->size())))
                            .arg(size)
                            .arg(tint.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    // Size 16 at ratio 1.5 gives 24 pixels. At least 1, so a tiny ratio cannot ask for an empty
    // pixmap.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap source;
    if (const auto svg = ownSymbol(*name)) {
        source = drawOwnSymbol(*svg, pixels);
    } else {
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name->data(), static_cast<int>(name->size())));
        if (icon.isNull()) return {};
        // Asked for in device pixels at a ratio of 1: the icon's own ratio handling would otherwise
        // scale the request a second time by the application's ratio.
        source = icon.pixmap(QSize(pixels, pixels), 1.0);
    }
    // The failure paths return before the cache is filled, so a missing icon is looked up again on
    // the next call.
    if (source.isNull()) return {};
    source.setDevicePixelRatio(1);
    // A theme with only smaller bitmaps hands back less than asked: scaled up, centred, so the symbol
    // always fills its slot.
    QPixmap tinted(pixels, pixels);
    // The margins beside a picture that is not square must be transparent, because the tint below
    // colours wherever there is alpha.
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A source of 16 by 12 in a 32-pixel slot becomes 32 by 24, drawn 4 pixels down.
        const QSizeF fitted = QSizeF(source.size()).scaled(QSizeF(pixels, pixels), Qt::KeepAspectRatio);
        painter.drawPixmap(QRectF(QPointF((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted),
                           source, QRectF(source.rect()));
        // SourceIn keeps the alpha already there and replaces the colour, so a half-covered edge
        // pixel becomes half-covered tint. It has to follow the drawing, whose alpha is the mask,
        // and a translucent tint thins the result further.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), tint);
    }
    // Set only once painting is done: on a pixmap with a ratio the painter works in logical units,
    // and the pixel rectangles above would be scaled a second time.
    tinted.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, tinted);
    return tinted;
}

qreal SymbolIcon::scaleOf(const QPainter& painter) {
    // The device transform holds the device's pixel ratio and any scaling of the painter, so a
    // widget rendered into a 2x image, or a preview drawn scaled, gets pixels of its final size.
    const QTransform transform = painter.deviceTransform();
    // The length of a horizontal unit step after the transform, which rotation does not change: a
    // 2x painter turned by 90 degrees has m11 = 0 and m12 = ±2, still giving 2.
    const qreal scale = std::hypot(transform.m11(), transform.m12());
    // A scale of 0.5 becomes 1 and 12 becomes 8, which bounds the pixmap's size. A transform that
    // collapses to nearly nothing falls through to the device's own ratio.
    if (scale > 0.01) return std::clamp(scale, qreal(1), qreal(8));
    return painter.device() ? painter.device()->devicePixelRatioF() : 1;
}

QIcon SymbolIcon::icon(std::string_view symbol, int size, const QColor& tint) {
    // The symbol is copied into the engine, and QIcon takes ownership of that engine.
    return QIcon(new SymbolIconEngine(std::string(symbol), size, tint));
}

SymbolView::SymbolView(std::string_view symbol, int size, const QColor& tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tint_(tint) {
    // With a fixed policy, layouts hold the widget at its sizeHint(), the symbol's own size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setTint(const QColor& tint) {
    // An equal tint needs no repaint, so this can be called on each refresh.
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap symbol = SymbolIcon::pixmap(symbol_, size_, tint_, SymbolIcon::scaleOf(painter));
    if (symbol.isNull()) return;
    // The target is in logical units while the pixmap holds size times scale, so pixels map one to
    // one: 16 points at 2x take 32 pixels. In a larger widget the symbol is centred, 4 points in
    // when the width is 24.
    painter.drawPixmap(QRect((width() - size_) / 2, (height() - size_) / 2, size_, size_), symbol);
}

}  // namespace tallimo
