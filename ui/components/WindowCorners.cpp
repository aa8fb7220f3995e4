/*
 * Decides whether a window needs its corners cut off and keeps that decision current.
 * DesktopCompositing asks the X server who owns the compositing selection, then watches native
 * events and emits activeChanged when the answer differs. keepCornersRounded attaches a
 * CornerKeeper to a window, which sets the mask from roundedWindowRegion or clears it on show, on
 * resize and on that signal. Without an X connection the state stays active, so no mask is set.
 */
#include "ui/components/WindowCorners.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tallimo {

namespace {

// The X screen the display names (":0.1" is screen 1), as the compositing manager's selection is
// per screen.
int displayScreen() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    // The dot is searched for only after the last colon, so dots in a host name don't count. ":0"
    // has none and gives screen 0.
    const char* colon = std::strrchr(display, ':');
    const char* dot = colon ? std::strchr(colon, '.') : nullptr;
    return dot ? std::atoi(dot + 1) : 0;
}

// XFixes' selection-owner notice is its first event.
constexpr int kXFixesSelectionNotify = 0;

class CornerKeeper final : public QObject {
public:
    // The window is the parent and deletes the keeper with itself, which is why the raw pointer to
    // it can be kept.
    CornerKeeper(QWidget* window, int radius) : QObject(window), window_(window), radius_(radius) {
        window->installEventFilter(this);
        connect(&DesktopCompositing::shared(), &DesktopCompositing::activeChanged, this, [this] {
            apply();
            window_->update();
        });
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) apply();
        return false;
    }

private:
    void apply() {
        if (DesktopCompositing::shared().active()) {
            // A mask left over from a time without compositing would go on cutting hard edges into
            // the blended corners.
            if (!window_->mask().isEmpty()) window_->clearMask();
            return;
        }
        const QRegion shape = roundedWindowRegion(window_->size(), radius_);
        if (window_->mask() != shape) window_->setMask(shape);
    }

    QWidget* window_;
    int radius_;
};

}  // namespace

DesktopCompositing& DesktopCompositing::shared() {
    static DesktopCompositing* instance = new DesktopCompositing;  // lives as long as the application
    return *instance;
}

DesktopCompositing::DesktopCompositing() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    auto* connection = x11->connection();
    // The atom is created if it does not exist yet, so a compositing manager that starts later can
    // still be found under it.
    const std::string name = "_NET_WM_CM_S" + std::to_string(displayScreen());
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return;
    connection_ = connection;
    atom_ = atom->atom;
    std::free(atom);
    // Qt's X connection already follows this selection's owner through XFixes; its notices tell
    // us when to ask again.
    static const char kXFixes[] = "XFIXES";
    auto* xfixes =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof kXFixes - 1, kXFixes), nullptr);
    if (xfixes) {
        // The server assigns extension event codes at run time, so the number has to be asked for.
        // If XFixes is absent it stays -1, and the filter ignores every event.
        if (xfixes->present) selectionNotify_ = xfixes->first_event + kXFixesSelectionNotify;
        std::free(xfixes);
    }
    active_ = askServer();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool DesktopCompositing::askServer() const {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom_), nullptr);
    // No reply counts as composited, the same as the default.
    if (!owner) return true;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

bool DesktopCompositing::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (selectionNotify_ < 0 || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client; the rest is the event code.
    if ((event->response_type & 0x7f) != selectionNotify_) return false;
    // Answered after Qt has handled the notice, outside its event dispatch.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The notice may concern a different selection, so it serves only as a prompt to ask
            // the server; an unchanged answer ends here without a signal.
            const bool now = askServer();
            if (now == active_) return;
            active_ = now;
            Q_EMIT activeChanged(now);
        },
        Qt::QueuedConnection);
    return false;
}

QRegion roundedWindowRegion(QSize size, int radius) {
    const int w = size.width(), h = size.height();
    // Limits the radius to half the shorter side, so the two corner bands can't overlap. The
    // full-width band between them is added first.
    const int r = std::max(0, std::min({radius, w / 2, h / 2}));
    QRegion region(0, r, w, h - 2 * r);
    for (int row = 0; row < r; ++row) {
        // The inset of a pixel row's centre from the side, on the corner's circle.
        const double dy = r - (row + 0.5);
        // Finds the first pixel whose centre is inside the circle. For radius 10, row 0: dy is
        // 9.5, the root is about 3.12, and 10 - 3.12 - 0.5 = 6.38 rounds up to an inset of 7.
        const int inset = static_cast<int>(std::ceil(r - std::sqrt(double(r) * r - dy * dy) - 0.5));
        region += QRect(inset, row, w - 2 * inset, 1);
        region += QRect(inset, h - 1 - row, w - 2 * inset, 1);
    }
    return region;
}

void keepCornersRounded(QWidget* window, int radius) { new CornerKeeper(window, radius); }

}  // namespace tallimo
