#include "ui/window/settings/OpenSourceNotice.h"

#include <QFile>

#include "core/platform/Text.h"

// Qt resources of a static library are registered by name, outside any namespace.
static void registerLicenseResources() { Q_INIT_RESOURCE(licenses); }

namespace tallimo {

const std::vector<OpenSourceNotice>& OpenSourceNotice::all() {
    // What the build links and ships: the toolkit, the libraries under the platform layer, and the
    // icon theme the symbols come from.
    static const std::vector<OpenSourceNotice> list = {
        {"Qt · 6.4", "LGPL-3.0", "Qt-LICENSE", {"https://www.qt.io"}},
        {"libcurl", "curl", "curl-LICENSE", {"https://curl.se"}},
        {"OpenSSL · 3", "Apache-2.0", "OpenSSL-LICENSE", {"https://www.openssl.org"}},
        {"ICU", "Unicode-DFS-2016", "ICU-LICENSE", {"https://icu.unicode.org"}},
        {"SQLite", "Public domain", "SQLite-LICENSE", {"https://sqlite.org"}},
        {"libsecret", "LGPL-2.1", "libsecret-LICENSE", {"https://gitlab.gnome.org/GNOME/libsecret"}},
        {"GLib", "LGPL-2.1", "GLib-LICENSE", {"https://gitlab.gnome.org/GNOME/glib"}},
        {"libsystemd", "LGPL-2.1", "libsystemd-LICENSE", {"https://systemd.io"}},
        {"JSON for Modern C++", "MIT", "nlohmann-json-LICENSE", {"https://github.com/nlohmann/json"}},
        {"{fmt}", "MIT", "fmt-LICENSE", {"https://fmt.dev"}},
        {"Adwaita icon theme",
         "LGPL-3.0 · CC-BY-SA-3.0",
         "Adwaita-LICENSE",
         {"https://gitlab.gnome.org/GNOME/adwaita-icon-theme"}},
    };
    return list;
}

std::optional<std::string> OpenSourceNotice::licenseText() const {
    static const bool registered = (registerLicenseResources(), true);
    (void)registered;
    QFile file(QStringLiteral(":/licenses/%1.txt").arg(QString::fromStdString(resource)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::string text = file.readAll().toStdString();
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

}  // namespace tallimo
