// tallimo-widgets: keeps Tallimo's widgets on the desktop. It loads the widget extension from its
// install path, places the widgets the user added, and follows the app's reload requests.
#include <QApplication>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "core/platform/Container.h"
#include "core/platform/ProcessHardening.h"
#include "widgethost/host/WidgetEditDialog.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetWindow.h"

using namespace tallimo;

int main(int argc, char** argv) {
    hardenProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tallimo-widgets"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tallimo Widgets"));
    QApplication::setDesktopFileName(QStringLiteral("org.pelmark.tallimo.widgets"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One host per session: two would place every widget twice.
    QLockFile lock(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                   QStringLiteral("/tallimo-widgets.lock"));
    if (!lock.tryLock(0)) return 0;

    const WidgetExtensionLoader loader(TALLIMO_WIDGET_EXTENSION_PATH);
    const auto extension = loader.load();
    if (!extension.bundle) {
        QMessageBox::critical(nullptr, QStringLiteral("Tallimo Widgets"), QString::fromStdString(extension.error));
        return 1;
    }

    WidgetHost::Options options;
    if (auto config = Container::configFolder()) options.placementFile = *config / "widgets.json";
    if (auto container = Container::appGroupFolder()) options.container = *container;
    WidgetHost host(*extension.bundle, options);

    auto openGallery = [&] {
        auto* gallery = new WidgetGalleryDialog(*extension.bundle);
        gallery->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(gallery, &WidgetGalleryDialog::addRequested, &host, [&host](const QString& kind, int family) {
            const int offset = 40 * static_cast<int>(host.placedWidgets().size() % 8);
            host.addWidget(kind.toStdString(), static_cast<WidgetFamily>(family), QPoint(80 + offset, 80 + offset));
        });
        gallery->show();
        gallery->raise();
    };
    QObject::connect(&host, &WidgetHost::addRequested, &app, openGallery);
    QObject::connect(&host, &WidgetHost::editRequested, &app, [&host](const QString& id) {
        for (const auto& placed : host.placedWidgets()) {
            if (QString::fromStdString(placed.id) != id) continue;
            const auto* descriptor = host.descriptor(placed.kind);
            if (!descriptor) return;
            WidgetEditDialog editor(*descriptor, placed.configuration, host.window(id));
            if (editor.exec() == QDialog::Accepted) host.setConfiguration(id, editor.values());
            return;
        }
    });

    QSystemTrayIcon tray(QApplication::windowIcon());
    QMenu menu;
    menu.addAction(QObject::tr("Add Widget…"), &app, openGallery);
    menu.addSeparator();
    menu.addAction(QObject::tr("Quit"), &app, &QApplication::quit);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.setToolTip(QStringLiteral("Tallimo Widgets"));
        tray.setContextMenu(&menu);
        tray.show();
    }

    host.start();
    if (host.placedWidgets().empty()) openGallery();
    return QApplication::exec();
}
