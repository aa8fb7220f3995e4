#include "ui/components/DesktopAppearanceSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QMetaType>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/Logger.h"

namespace tallimo {
namespace {

using Steady = std::chrono::steady_clock;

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

// What a program asks as it starts: whether the portal is running (the bus answers that itself, at
// once), and then the settings, which start the portal when it is not.
struct FirstReads {
    QString bus;
    Steady::time_point sent;
    QDBusPendingCall portalRunning;
    std::vector<FirstRead> reads;
};

QDBusPendingCall askWhetherThePortalRuns(const QDBusConnection& bus) {
    auto message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << QString::fromLatin1(kPortalService);
    return bus.asyncCall(message, PortalDesktopAppearanceSource::kFirstAnswerBoundMs);
}

FirstReads sendFirstReads(const QDBusConnection& bus) {
    const Steady::time_point sent = Steady::now();
    // Before the reads: the first of them starts a portal that is not running.
    QDBusPendingCall running = askWhetherThePortalRuns(bus);
    std::vector<FirstRead> reads;
    for (const auto& [settingNamespace, key] : kSettings) {
        auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
        message << QString::fromLatin1(settingNamespace) << QString::fromLatin1(key);
        // The bus's own time-out: a portal that answers at all is heard, however late.
        reads.push_back({QString::fromLatin1(settingNamespace), QString::fromLatin1(key), bus.asyncCall(message)});
    }
    return {bus.name(), sent, std::move(running), std::move(reads)};
}

// The reads sent by readAhead() on one bus, until a source on that bus takes them.
// Never destroyed: a program that ends before a source takes them must not tear a call down among
// the static objects, after the bus.
std::optional<FirstReads>& readsAhead() {
    static auto* reads = new std::optional<FirstReads>;
    return *reads;
}

// Whether `done` came true by `deadline`. The calls are answered on Qt's D-Bus thread, whatever this
// thread does, so a look every millisecond sees an answer as it comes.
bool waitUntil(const std::function<bool()>& done, Steady::time_point deadline) {
    while (!done()) {
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

// The first reads a source still waits for, and when they were sent.
struct PortalDesktopAppearanceSource::Pending {
    Steady::time_point sent;
    QDBusPendingCall portalRunning;
    std::vector<FirstRead> reads;
};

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
    auto& ahead = readsAhead();
    const bool sentAhead = ahead && ahead->bus == bus_.name();
    FirstReads first = sentAhead ? std::move(*ahead) : sendFirstReads(bus_);
    if (sentAhead) ahead.reset();
    pending_ = std::make_unique<Pending>(Pending{first.sent, first.portalRunning, first.reads});
    // What has come already is the look the views are made in; nobody listens yet.
    for (const FirstRead& read : first.reads) {
        if (read.call.isFinished()) take(read.settingNamespace, read.key, read.call);
    }
    if (pending_->reads.empty()) return;
    // The rest is applied as it comes, and the first window waits for it within its bound.
    for (const FirstRead& read : pending_->reads) {
        auto* watcher = new QDBusPendingCallWatcher(read.call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, settingNamespace = read.settingNamespace, key = read.key](QDBusPendingCallWatcher* answered) {
                    answered->deleteLater();
                    if (take(settingNamespace, key, *answered)) Q_EMIT changed();
                    if (pending_->reads.empty()) stopWaiting();
                });
    }
    settled_ = false;
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

PortalDesktopAppearanceSource::~PortalDesktopAppearanceSource() = default;

void PortalDesktopAppearanceSource::readAhead(const QDBusConnection& bus) {
    if (bus.isConnected()) readsAhead() = sendFirstReads(bus);
}

void PortalDesktopAppearanceSource::readAhead() { readAhead(QDBusConnection::sessionBus()); }

bool PortalDesktopAppearanceSource::take(const QString& settingNamespace, const QString& key,
                                         const QDBusPendingCall& call) {
    auto& reads = pending_->reads;
    const auto found = std::find_if(reads.begin(), reads.end(), [&](const FirstRead& read) {
        return read.settingNamespace == settingNamespace && read.key == key;
    });
    if (found == reads.end()) return false;
    reads.erase(found);
    const QDBusPendingReply<QVariant> reply = call;
    // No portal, or a portal without this setting: the value stays absent.
    return !reply.isError() && apply(settingNamespace, key, reply.value());
}

void PortalDesktopAppearanceSource::settle() {
    if (settled_) return;
    const Steady::time_point sent = pending_->sent;
    // A portal that was not running when asked is being started by the bus for these reads.
    int boundMs = kFirstAnswerBoundMs;
    const QDBusPendingCall running = pending_->portalRunning;
    if (waitUntil([&] { return running.isFinished(); }, sent + std::chrono::milliseconds(kFirstAnswerBoundMs))) {
        const QDBusPendingReply<bool> reply = running;
        if (!reply.isError() && !reply.value()) boundMs = kActivationBoundMs;
    }
    const auto answered = [this] {
        return std::all_of(pending_->reads.begin(), pending_->reads.end(),
                           [](const FirstRead& read) { return read.call.isFinished(); });
    };
    if (!waitUntil(answered, sent + std::chrono::milliseconds(boundMs))) {
        appearanceLog().notice("The desktop's appearance settings did not come within {} ms; applied when they come",
                               Public(boundMs));
    }
    bool lookChanged = false;
    for (const FirstRead& read : std::vector<FirstRead>(pending_->reads)) {
        if (read.call.isFinished()) lookChanged = take(read.settingNamespace, read.key, read.call) || lookChanged;
    }
    stopWaiting();
    if (lookChanged) Q_EMIT changed();
}

void PortalDesktopAppearanceSource::stopWaiting() {
    if (settled_) return;
    settled_ = true;
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool PortalDesktopAppearanceSource::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the window is on the screen: a look applied now is its first frame's.
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        settle();
    return false;
}

void PortalDesktopAppearanceSource::onSettingChanged(const QString& settingNamespace, const QString& key,
                                                     const QDBusVariant& value) {
    applySetting(settingNamespace, key, value.variant());
}

void PortalDesktopAppearanceSource::applySetting(const QString& settingNamespace, const QString& key,
                                                 const QVariant& rawValue) {
    if (apply(settingNamespace, key, rawValue)) Q_EMIT changed();
}

bool PortalDesktopAppearanceSource::apply(const QString& settingNamespace, const QString& key,
                                          const QVariant& rawValue) {
    const QVariant value = unwrap(rawValue);
    DesktopAppearance next = appearance_;
    bool ok = false;
    if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
        const uint scheme = value.toUInt(&ok);
        if (!ok) return false;
        next.colorScheme = scheme == 1   ? DesktopColorScheme::dark
                           : scheme == 2 ? DesktopColorScheme::light
                                         : DesktopColorScheme::noPreference;
    } else if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("contrast")) {
        const uint contrast = value.toUInt(&ok);
        if (!ok) return false;
        next.highContrast = contrast == 1;
    } else if (settingNamespace == QLatin1String("org.gnome.desktop.interface") &&
               key == QLatin1String("enable-animations")) {
        if (value.metaType().id() != QMetaType::Bool) return false;
        next.reducedMotion = !value.toBool();
    } else {
        return false;
    }
    if (next == appearance_) return false;
    appearance_ = next;
    return true;
}

}  // namespace tallimo
