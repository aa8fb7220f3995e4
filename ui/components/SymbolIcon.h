#pragma once
// Symbols by the names our views use ("clock.arrow.circlepath", "eye.slash"), drawn from the
// desktop's freedesktop icon theme with Adwaita as the fallback (or drawn by us where the themes have
// no icon that says the same), and tinted for the appearance.
// One table holds every name; a name outside it draws nothing.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallimo {

class SymbolIcon {
public:
    SymbolIcon() = delete;

    struct Entry {
        std::string_view symbol;
        /// The freedesktop icon name (a "-symbolic" icon, so it can be tinted); names starting with
        /// "tallimo-" are our own drawings.
        std::string_view iconName;
    };

    /// Every symbol our views use, with its icon.
    static std::span<const Entry> table();
    /// The icon name of `symbol`; nothing for a name outside the table.
    static std::optional<std::string_view> iconName(std::string_view symbol);
    /// The symbol as a square pixmap of `size` pixels (times `devicePixelRatio`), every opaque pixel
    /// in `tint` (keeping the icon's own coverage). Null for a name outside the table or an icon the
    /// themes lack.
    static QPixmap pixmap(std::string_view symbol, int size, const QColor& tint, qreal devicePixelRatio = 1);
    /// The same symbol as an icon that looks it up when first drawn, at the scale it is drawn at: a
    /// window built with it shows without waiting for the icon theme (its first lookup reads the
    /// theme's index and cache). Disabled and other looks come as for a pixmap icon.
    static QIcon icon(std::string_view symbol, int size, const QColor& tint);
    /// Device pixels per logical pixel of what `painter` draws on (its device's ratio times any scale of
    /// the painter), clamped to 1…8: the ratio to ask pixmaps for when painting through it.
    static qreal scaleOf(const QPainter& painter);
    /// Makes sure icon lookups reach Adwaita when the desktop names no theme (offscreen, bare X).
    static void ensureThemes();
};

/// A symbol as a widget of the symbol's size, looked up and drawn when first painted, so a view
/// built with it shows without waiting for the icon theme.
class SymbolView final : public QWidget {
public:
    SymbolView(std::string_view symbol, int size, const QColor& tint, QWidget* parent = nullptr);
    /// Draws the symbol in `tint` from now on (a new look).
    void setTint(const QColor& tint);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int size_;
    QColor tint_;
};

}  // namespace tallimo
