/*
 * Keeps one window within its screen and tells its owner how much height that screen leaves. Show,
 * Move and Resize events of the window, and changes of screen, lead to scheduleAdjustment, which
 * runs adjustPanel in a later turn of the event loop. adjustPanel reports a height that differs
 * from the last one, then moves the window if clampedPanelTop gives a top. The free functions
 * convert between Qt's integer rectangles and the geometry rules, which work in doubles.
 */
#include "ui/tray/MenuBarPanelSpacing.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

#include "core/app/presentation/PanelGeometry.h"

namespace tallimo {

PanelRect panelRect(const QRect& rect) {
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

std::optional<int> clampedPanelTop(const QRect& frame, const QRect& area) {
    const auto top = PanelGeometry::clampedTop(panelRect(frame), panelRect(area));
    if (!top) return std::nullopt;
    return static_cast<int>(std::lround(*top));
}

MenuBarPanelSpacing::MenuBarPanelSpacing(QWidget* window, std::function<void(double)> onAvailableHeightChange,
                                         std::function<void()> onOpen)
    : QObject(window),
      window_(window),
      onAvailableHeightChange_(std::move(onAvailableHeightChange)),
      onOpen_(std::move(onOpen)) {
    // The window must not be null: it is used here unchecked, and as the parent it also owns this
    // object.
    window->installEventFilter(this);
    // Another display, or new display settings, change what fits.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &MenuBarPanelSpacing::scheduleAdjustment);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &MenuBarPanelSpacing::scheduleAdjustment);
}

bool MenuBarPanelSpacing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Show:
                // A new opening reports its height in any case.
                lastAvailableHeight_.reset();
                if (auto* handle = window_->windowHandle()) {
                    // The native handle may not exist before the first show, so the connection is
                    // made here; UniqueConnection keeps later shows from adding a second one.
                    connect(handle, &QWindow::screenChanged, this, &MenuBarPanelSpacing::scheduleAdjustment,
                            Qt::UniqueConnection);
                }
                scheduleAdjustment();
                if (onOpen_) onOpen_();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                scheduleAdjustment();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarPanelSpacing::scheduleAdjustment() {
    // In a later turn, after the window system has placed the window.
    QTimer::singleShot(0, this, [this] { adjustPanel(); });
}

void MenuBarPanelSpacing::adjustPanel() {
    if (!window_ || !window_->isVisible()) return;
    auto* screen = window_->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window_->frameGeometry();
    const double available = PanelGeometry::availableHeight(area.height(), frame.height(), window_->height());
    if (!lastAvailableHeight_ || *lastAvailableHeight_ != available) {
        lastAvailableHeight_ = available;
        if (onAvailableHeightChange_) onAvailableHeightChange_(available);
    }
    // The move sends a Move event and so schedules one more pass; this settles once
    // clampedPanelTop gives no top.
    if (const auto top = clampedPanelTop(frame, area)) window_->move(frame.x(), *top);
}

}  // namespace tallimo
