#pragma once
// Rounded windows on desktops with and without a compositing manager. Without one (a bare X window
// manager, or compositing switched off) the transparent pixels of a translucent window show black,
// so a rounded window is cut to its shape instead and paints its corners opaque.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRegion>
#include <QSize>

class QWidget;

namespace tallimo {

class DesktopCompositing final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static DesktopCompositing& shared();

    /// Whether translucent pixels blend into the desktop: on X, whether a compositing manager owns
    /// _NET_WM_CM_S<screen>; always elsewhere (Wayland composites, offscreen has no desktop).
    bool active() const { return active_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    /// A compositing manager started or ended.
    void activeChanged(bool active);

private:
    DesktopCompositing();
    bool askServer() const;

    void* connection_ = nullptr;
    unsigned atom_ = 0;
    int selectionNotify_ = -1;
    bool active_ = true;
};

/// The pixels of a `size` window whose centre lies inside its rectangle with corners of `radius`.
QRegion roundedWindowRegion(QSize size, int radius);

/// Keeps the corners of a window that paints a rounded rectangle of `radius` free of black: without
/// compositing its shape follows the rectangle; with it, it has none. Follows resizes and the
/// compositing manager coming and going.
void keepCornersRounded(QWidget* window, int radius);

}  // namespace tallimo
