// A stand-in for the desktop's settings portal, for the idle benchmark's starts: it owns the portal's
// name on the session bus (the one that started it, when the bus did) and answers the appearance
// settings of a dark desktop. "--delay-ms N" waits that long before it connects, as a portal starting
// with the session takes a while; "--pid-file PATH" writes its process id there once it owns the
// name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSaveFile>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// Read (a variant in a variant, as the portal's first version gives it) and ReadOne.
class Portal final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface) || message.arguments().size() != 2) return false;
        const bool read = message.member() == QLatin1String("Read");
        if (!read && message.member() != QLatin1String("ReadOne")) return false;
        const QString settingNamespace = message.arguments()[0].toString();
        const QString key = message.arguments()[1].toString();
        QVariant value;
        if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            value = QVariant::fromValue(uint(1));  // dark
        else if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("contrast"))
            value = QVariant::fromValue(uint(0));
        else if (settingNamespace == QLatin1String("org.gnome.desktop.interface") &&
                 key == QLatin1String("enable-animations"))
            value = QVariant(true);
        if (!value.isValid()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        const QVariant inner = QVariant::fromValue(QDBusVariant(value));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(read ? inner : value))));
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int delayMs = 0;
    QString pidFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--delay-ms") == 0) delayMs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--pid-file") == 0) pidFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    QCoreApplication app(argc, argv);
    // Started by the bus, the address it was started for; else the session's.
    const char* starter = std::getenv("DBUS_STARTER_ADDRESS");
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const QString address = QString::fromLocal8Bit(starter ? starter : session ? session : "");
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    Portal portal;
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &portal) || !bus.registerService(kService)) return 1;
    if (!pidFile.isEmpty()) {
        // Whole or not at all: the benchmark reads it as soon as it is there.
        QSaveFile file(pidFile);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::number(QCoreApplication::applicationPid()));
            file.commit();
        }
    }
    return QCoreApplication::exec();
}
