#include "ui/components/DesktopAppearanceSource.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>

#include "core/platform/Logger.h"

namespace tallimo {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

Logger& appearanceLog() {
    static Logger logger("DesktopAppearance");
    return logger;
}

// Read() wraps the value in one or two variants depending on the portal's version.
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

StaticDesktopAppearanceSource::StaticDesktopAppearanceSource(DesktopAppearance appearance, QObject* parent)
    : DesktopAppearanceSource(parent), appearance_(appearance) {}

void StaticDesktopAppearanceSource::set(DesktopAppearance appearance) {
    if (appearance == appearance_) return;
    appearance_ = appearance;
    Q_EMIT changed();
}

PortalDesktopAppearanceSource::PortalDesktopAppearanceSource(QObject* parent)
    : PortalDesktopAppearanceSource(QDBusConnection::sessionBus(), parent) {}

PortalDesktopAppearanceSource::PortalDesktopAppearanceSource(const QDBusConnection& bus, QObject* parent)
    : DesktopAppearanceSource(parent), bus_(bus) {
    if (!bus_.isConnected()) {
        appearanceLog().notice("No session bus: the desktop's colour scheme is not followed");
        return;
    }
    // The slot's signature names QDBusVariant: Qt matches it only once the type is registered by
    // name, and without that the connection (and the bus's match rule) silently never comes about.
    qRegisterMetaType<QDBusVariant>();
    followsChanges_ = bus_.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                                   SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (!followsChanges_) {
        const QDBusError error = bus_.lastError();
        appearanceLog().error("Cannot follow the desktop's appearance settings: {}",
                              Public(error.isValid() ? error.message().toStdString() : std::string("no such slot")));
    }
    read("org.freedesktop.appearance", "color-scheme");
    read("org.freedesktop.appearance", "contrast");
    read("org.gnome.desktop.interface", "enable-animations");
}

void PortalDesktopAppearanceSource::read(const QString& settingNamespace, const QString& key) {
    auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    message << settingNamespace << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, settingNamespace, key](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<QVariant> reply = *w;
                // No portal, or a portal without this setting: the value stays absent.
                if (!reply.isError()) applySetting(settingNamespace, key, reply.value());
                w->deleteLater();
            });
}

void PortalDesktopAppearanceSource::onSettingChanged(const QString& settingNamespace, const QString& key,
                                                     const QDBusVariant& value) {
    applySetting(settingNamespace, key, value.variant());
}

void PortalDesktopAppearanceSource::applySetting(const QString& settingNamespace, const QString& key,
                                                 const QVariant& rawValue) {
    const QVariant value = unwrap(rawValue);
    DesktopAppearance next = appearance_;
    bool ok = false;
    if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
        const uint scheme = value.toUInt(&ok);
        if (!ok) return;
        next.colorScheme = scheme == 1   ? DesktopColorScheme::dark
                           : scheme == 2 ? DesktopColorScheme::light
                                         : DesktopColorScheme::noPreference;
    } else if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("contrast")) {
        const uint contrast = value.toUInt(&ok);
        if (!ok) return;
        next.highContrast = contrast == 1;
    } else if (settingNamespace == QLatin1String("org.gnome.desktop.interface") &&
               key == QLatin1String("enable-animations")) {
        if (value.metaType().id() != QMetaType::Bool) return;
        next.reducedMotion = !value.toBool();
    } else {
        return;
    }
    if (next == appearance_) return;
    appearance_ = next;
    Q_EMIT changed();
}

}  // namespace tallimo
