/*
 * Hands a web address to the desktop after checking its form and scheme.
 */
#include "ui/window/DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace tallimo {

bool DesktopUrlOpener::open(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    // The handler would also start the programs of other schemes.
    const QString scheme = address.scheme();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return false;
    }
    return QDesktopServices::openUrl(address);
}

DesktopUrlOpener& DesktopUrlOpener::shared() {
    static DesktopUrlOpener opener;
    return opener;
}

}  // namespace tallimo
