#include "widgethost/host/WidgetHostIcon.h"

namespace tallimo {

QIcon widgetHostIcon() {
    static const QIcon compiledIn(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
    return compiledIn;
}

}  // namespace tallimo
