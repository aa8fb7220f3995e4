/*
 * Turns the menu's entries into this object's signals, so whoever connects to them does the work;
 * the icon stays hidden until show() finds a tray.
 */
#include "widgethost/host/WidgetHostTray.h"

#include <QCursor>

#include "widgethost/host/WidgetHostIcon.h"

namespace tallimo {

WidgetHostTray::WidgetHostTray(QObject* parent) : QObject(parent), icon_(widgetHostIcon()) {
    menu_.addAction(tr("Add Widget…"), this, &WidgetHostTray::addRequested);
    menu_.addAction(tr("Gather Widgets on the Primary Screen"), this, &WidgetHostTray::gatherRequested);
    menu_.addSeparator();
    menu_.addAction(tr("Quit"), this, &WidgetHostTray::quitRequested);
    icon_.setToolTip(QStringLiteral("Tallimo Widgets"));
    icon_.setContextMenu(&menu_);
    // A left click opens the same menu, where the pointer is.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; the context click already opens the menu through
        // setContextMenu.
        if (reason == QSystemTrayIcon::Trigger && !menu_.isVisible()) menu_.popup(QCursor::pos());
    });
}

// The tray is looked for once per call, so one that appears after a false needs another call.
bool WidgetHostTray::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.show();
    return true;
}

}  // namespace tallimo
