#include "ui/components/DesktopAppearanceSource.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>

#include <optional>
#include <utility>
#include <vector>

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

// The settings a source reads, in their namespaces.
const std::pair<const char*, const char*> kSettings[] = {{"org.freedesktop.appearance", "color-scheme"},
                                                         {"org.freedesktop.appearance", "contrast"},
                                                         {"org.gnome.desktop.interface", "enable-animations"}};

// One of kSettings asked of the portal, the call on its way.
struct FirstRead {
    QString settingNamespace;
    QString key;
    QDBusPendingCall call;
};

std::vector<FirstRead> sendFirstReads(const QDBusConnection& bus) {
    std::vector<FirstRead> reads;
    for (const auto& [settingNamespace, key] : kSettings) {
        auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
        message << QString::fromLatin1(settingNamespace) << QString::fromLatin1(key);
        reads.push_back({QString::fromLatin1(settingNamespace), QString::fromLatin1(key),
                         bus.asyncCall(message, PortalDesktopAppearanceSource::kFirstAnswerBoundMs)});
    }
    return reads;
}

// The reads sent by readAhead() on one bus, until a source on that bus takes them.
struct ReadsAhead {
    QString bus;
    std::vector<FirstRead> reads;
};

// Never destroyed: a program that ends before a source takes them must not tear a call down among
// the static objects, after the bus.
std::optional<ReadsAhead>& readsAhead() {
    static auto* reads = new std::optional<ReadsAhead>;
    return *reads;
}

// The portal did not answer in time; another error means it has no such setting, or there is none.
bool ranOut(const QDBusError& error) {
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
           error.type() == QDBusError::TimedOut;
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
    std::vector<FirstRead> reads;
    auto& ahead = readsAhead();
    if (ahead && ahead->bus == bus_.name()) {
        reads = std::move(ahead->reads);
        ahead.reset();
    } else {
        reads = sendFirstReads(bus_);
    }
    // Before any window shows in this look: each answer, or its time-out, whichever comes first.
    for (auto& first : reads) {
        first.call.waitForFinished();
        const QDBusPendingReply<QVariant> reply = first.call;
        if (!reply.isError()) {
            applySetting(first.settingNamespace, first.key, reply.value());
        } else if (ranOut(reply.error())) {
            read(first.settingNamespace, first.key);
        }
    }
}

void PortalDesktopAppearanceSource::readAhead(const QDBusConnection& bus) {
    if (bus.isConnected()) readsAhead() = ReadsAhead{bus.name(), sendFirstReads(bus)};
}

void PortalDesktopAppearanceSource::readAhead() { readAhead(QDBusConnection::sessionBus()); }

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
