#pragma once
// "Add Widget…" as the tray and the widgets' menus ask for it: one gallery at a time. Asking again
// while it is open brings that one to the front instead of opening another, and a size chosen in it
// is placed through the host.
#include <QObject>
#include <QPointer>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class WidgetGalleryDialog;
class WidgetHost;

class WidgetGalleryOpener final : public QObject {
    Q_OBJECT
public:
    /// `host` and `environment` outlive the opener.
    WidgetGalleryOpener(WidgetHost& host, const ViewEnvironment& environment, QObject* parent = nullptr);
    ~WidgetGalleryOpener() override;

    /// Shows the gallery, raised and active: the open one when there is one, else a new one.
    WidgetGalleryDialog* open();
    /// The open gallery; null once it was closed.
    WidgetGalleryDialog* gallery() const { return gallery_.data(); }

private:
    WidgetHost& host_;
    const ViewEnvironment& environment_;
    QPointer<WidgetGalleryDialog> gallery_;
};

}  // namespace tallimo
