#pragma once
// The tray icon's face: the menu-bar connection's chosen metrics rendered into the icon's image,
// and its spoken description as the tooltip. It follows the model and the display preference and
// re-renders when what it shows changed; it changes nothing itself.
//
// Two renderings: the exact wide status image (mark, title column, value column), used where the
// tray gives the icon a wide slot, and a square one for the usual square slots, which shows the
// most urgent of the chosen metrics or the mark (see SquareFace). The tray's background is unknown (a black
// top bar, a light panel, a wallpaper), so both are drawn in one ink on a small plate of a contrasting
// colour, which reads on any of them. With nothing to show, the application's own gauge stands alone.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <optional>

#include "core/app/presentation/StatusItemLabelLayout.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class MenuBarLabel final : public QObject {
    Q_OBJECT
public:
    /// The environment must hold the model.
    explicit MenuBarLabel(const ViewEnvironment& env, QObject* parent = nullptr);
    ~MenuBarLabel() override;

    /// What the label shows now.
    StatusItemLabelContent content() const;

    /// The two colours of the tray images: the ink of marks and text, and the plate under them.
    struct Colors {
        QColor ink;
        QColor plate;
    };
    /// The wide status image at `devicePixelRatio`; its logical height is 22.
    static QImage statusItemImage(const StatusItemLabelContent& content, const Colors& colors,
                                  qreal devicePixelRatio = 1);
    /// What a square slot shows. A 22 or 24 pixel slot (most trays that give each icon a square)
    /// has room for one readable thing only, so it shows either the value, its digits at least 8
    /// pixels high (without its fraction when the whole does not fit), or, when even that does not
    /// fit, the service's mark alone, at least 14 pixels; the tooltip still says everything. Slots
    /// large enough for both at those sizes show the mark above the value.
    struct SquareFace {
        /// The mark's side; 0 without a mark.
        double markSide = 0;
        /// The value as drawn; empty without one.
        QString value;
        int valuePixels = 0;
    };
    /// How high a value's digits stand in every tray slot, at the least: lower, strokes a pixel
    /// thin blur into grey.
    static constexpr int kValueDigitPixels = 8;
    static constexpr int kSquareMarkSide = 14;
    /// The smallest size of the value font whose digits stand kValueDigitPixels high.
    static int smallestValuePixels();
    /// The face of a slot `side` pixels square, counted in the screen's pixels.
    static SquareFace squareFace(const StatusItemLabelContent& content, int side);
    /// A `side` × `side` image (logical pixels) for square tray slots, showing the squareFace() of the
    /// screen's pixels it covers at `devicePixelRatio`.
    static QImage squareImage(const StatusItemLabelContent& content, int side, const Colors& colors,
                              qreal devicePixelRatio = 1);
    /// The square face `pixels` screen pixels across, at 1x: its plate a rounded square whose corners
    /// grow with it (5 in 22), the digits well inside them.
    static QImage squarePixels(const StatusItemLabelContent& content, int pixels, const Colors& colors);
    /// The tray images' colours for `appearance`: the on-accent colour on an accent plate, opaque.
    static Colors colors(ThemeAppearance appearance);
    /// The shorter form of a value that does not fit a square slot: money without its fraction
    /// ("¥110.00" becomes "¥110"); other values as they are.
    static QString shortValue(const QString& value);

    /// The icon for a tray slot of `slot` (logical pixels; empty when the tray tells none): the wide
    /// image where the slot is wide enough and as tall as it, else a square face drawn, whenever it is
    /// asked for, at the screen pixels asked for, so no host is handed a picture scaled to its size.
    static QIcon iconForSlot(const StatusItemLabelContent& content, QSize slot, const Colors& colors,
                             qreal devicePixelRatio);

    /// Keeps `tray`'s icon and tooltip current from now on.
    void attach(QSystemTrayIcon* tray);
    /// Renders the tray's icon and tooltip again if what they show, their colours, the slot or its
    /// pixel ratio changed since they were last rendered.
    void refreshTray();
    /// How many times the tray's icon was rendered.
    int trayDraws() const { return draws_; }

Q_SIGNALS:
    /// The content may have changed.
    void changed();

private:
    static QFont squareValueFont(int pixels);
    /// The device pixel ratio of the screen the tray icon sits on.
    qreal trayPixelRatio() const;

    const ViewEnvironment& env_;
    QPointer<QSystemTrayIcon> tray_;
    // What the tray's icon was last rendered from.
    struct Drawn {
        StatusItemLabelContent content;
        Colors colors;
        QRect slot;
        qreal pixelRatio = 1;
        bool operator==(const Drawn& other) const {
            return content == other.content && colors.ink == other.colors.ink && colors.plate == other.colors.plate &&
                   slot == other.slot && pixelRatio == other.pixelRatio;
        }
    };
    std::optional<Drawn> drawn_;
    int draws_ = 0;
};

}  // namespace tallimo
