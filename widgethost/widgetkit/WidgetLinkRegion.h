#pragma once
// Deep links inside a widget's view: a view marks the child that opens a tallimo:// address, and
// the host asks which address lies under a click.
#include <QPoint>
#include <QString>

class QWidget;

namespace tallimo {

/// Marks `region` (and everything inside it) as opening `url` when clicked. Only tallimo:// links
/// are ever opened; anything else is ignored by widgetLinkAt.
void setWidgetLink(QWidget* region, const QString& url);
/// The address of the innermost marked region under `position` (in `root`'s coordinates), else an
/// empty string.
QString widgetLinkAt(QWidget* root, QPoint position);

}  // namespace tallimo
