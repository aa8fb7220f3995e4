/*
 * Keeps a link as a dynamic property on the marked widget and finds it again by walking from the
 * deepest child under a point outwards to the root.
 */
#include "widgethost/widgetkit/WidgetLinkRegion.h"

#include <QUrl>
#include <QVariant>
#include <QWidget>

namespace tallimo {

namespace {
constexpr const char* kLinkProperty = "tallimoWidgetLink";

bool isOurLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("tallimo");
}
}  // namespace

void setWidgetLink(QWidget* region, const QString& url) {
    if (region) region->setProperty(kLinkProperty, url);
}

QString widgetLinkAt(QWidget* root, QPoint position) {
    if (!root || !root->rect().contains(position)) return {};
    QWidget* hit = root->childAt(position);
    for (QWidget* widget = hit ? hit : root; widget; widget = widget->parentWidget()) {
        const QString url = widget->property(kLinkProperty).toString();
        // The innermost non-empty mark decides: if it is no tallimo link the answer is empty, even
        // when an outer region carries a valid one.
        if (!url.isEmpty()) return isOurLink(url) ? url : QString();
        if (widget == root) break;
    }
    return {};
}

}  // namespace tallimo
