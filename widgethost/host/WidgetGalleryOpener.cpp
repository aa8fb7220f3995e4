#include "widgethost/host/WidgetGalleryOpener.h"

#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/host/WidgetHost.h"

namespace tallimo {

WidgetGalleryOpener::WidgetGalleryOpener(WidgetHost& host, const ViewEnvironment& environment, QObject* parent)
    : QObject(parent), host_(host), environment_(environment) {}

// A gallery still open goes with the opener: it places its widgets through the host.
WidgetGalleryOpener::~WidgetGalleryOpener() { delete gallery_.data(); }

WidgetGalleryDialog* WidgetGalleryOpener::open() {
    if (!gallery_) {
        gallery_ = new WidgetGalleryDialog(host_.bundle(), environment_);
        gallery_->setAttribute(Qt::WA_DeleteOnClose);
        connect(gallery_, &WidgetGalleryDialog::addRequested, this, [this](const QString& kind, int family) {
            host_.addWidget(kind.toStdString(), static_cast<WidgetFamily>(family));
        });
    }
    // Minimised or behind other windows: back as it was, in front, with the keyboard.
    gallery_->setWindowState((gallery_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    gallery_->show();
    gallery_->raise();
    gallery_->activateWindow();
    return gallery_;
}

}  // namespace tallimo
