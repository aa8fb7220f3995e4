#pragma once
// A session bus of the test's own with a small stand-in for the desktop's settings portal on it: the
// portal's name and object on one connection, and a second connection for the code under test, so
// what that code reads and hears crosses the bus daemon as it does on a desktop. The bus starts
// nothing on demand, so a portal installed on the machine never answers in the stand-in's place. It
// can answer late, as a portal the bus first has to start does. Header-only, because the shared test
// support library is Qt-free.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/ChildProcesses.h"

namespace tallimo::testing {

class SettingsPortalBus {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    SettingsPortalBus() {
        static int made = 0;
        const QString suffix = QString::number(++made);
        clientName_ = QStringLiteral("settings-portal-client-") + suffix;
        portalName_ = QStringLiteral("settings-portal-") + suffix;
        if (!folder_.isValid() || !onPath("dbus-daemon")) return;
        const QString socket = folder_.filePath(QStringLiteral("bus"));
        daemon_ = startBareBus(socket.toStdString());
        if (daemon_ <= 0) {
            // dbus-daemon is here: a bus that does not come up is a fault, not a missing tool.
            ADD_FAILURE() << "the private bus did not come up";
            return;
        }
        const QString address = QStringLiteral("unix:path=") + socket;
        const QDBusConnection portal = QDBusConnection::connectToBus(address, portalName_);
        QDBusConnection::connectToBus(address, clientName_);
        if (!portal.isConnected() || !client().isConnected()) return;
        // On a thread of its own, as the portal is a process of its own: the code under test may
        // wait for its answer on the GUI thread.
        thread_.start();
        object_ = std::make_unique<Portal>(values_);
        object_->moveToThread(&thread_);
        ready_ = QDBusConnection(portal).registerVirtualObject(kPath, object_.get()) &&
                 QDBusConnection(portal).registerService(kService);
    }

    ~SettingsPortalBus() {
        QDBusConnection::disconnectFromBus(clientName_);
        QDBusConnection::disconnectFromBus(portalName_);
        thread_.quit();
        thread_.wait();
        object_.reset();
        stopProcess(daemon_);
    }

    SettingsPortalBus(const SettingsPortalBus&) = delete;
    SettingsPortalBus& operator=(const SettingsPortalBus&) = delete;

    /// Whether the bus runs and the portal owns its name there.
    bool ready() const { return ready_; }
    /// The connection the code under test talks over.
    QDBusConnection client() const { return QDBusConnection(clientName_); }

    /// From now on each answer leaves `delay` after its question came (the portal starting).
    void answerAfter(std::chrono::milliseconds delay) { values_.delay = delay; }

    /// Stores what Read answers for the setting and, when `announce`, emits SettingChanged as the
    /// portal does when the desktop's setting changes.
    void set(const QString& settingNamespace, const QString& key, const QVariant& value, bool announce = true) {
        {
            std::lock_guard lock(values_.mutex);
            values_.settings[{settingNamespace, key}] = value;
        }
        if (!announce) return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << settingNamespace << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(portalName_).send(signal);
    }

private:
    struct Values {
        std::mutex mutex;  // Read is answered on the portal's thread
        std::map<std::pair<QString, QString>, QVariant> settings;
        std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};
    };

    // Read (the portal's first version) and ReadOne answer what was set; anything else is an error.
    class Portal final : public QDBusVirtualObject {
    public:
        explicit Portal(Values& values) : values_(values) {}
        QString introspect(const QString&) const override {
            return QStringLiteral(
                "<interface name=\"org.freedesktop.portal.Settings\">"
                "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"v\" direction=\"out\"/></method>"
                "<method name=\"ReadOne\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"v\" direction=\"out\"/></method>"
                "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg type=\"v\"/></signal>"
                "</interface>");
        }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            if (message.interface() != QLatin1String(kInterface)) return false;
            const bool read = message.member() == QLatin1String("Read");
            if ((!read && message.member() != QLatin1String("ReadOne")) || message.arguments().size() != 2) {
                return false;
            }
            QVariant value;
            {
                std::lock_guard lock(values_.mutex);
                const auto found =
                    values_.settings.find({message.arguments()[0].toString(), message.arguments()[1].toString()});
                if (found != values_.settings.end()) value = found->second;
            }
            QDBusMessage answer;
            if (!value.isValid()) {
                answer = message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                  QStringLiteral("Requested setting not found"));
            } else {
                // Read's answer is a variant in a variant, as the portal's first version gives it.
                const QVariant inner = QVariant::fromValue(QDBusVariant(value));
                answer = message.createReply(QVariant::fromValue(QDBusVariant(read ? inner : value)));
            }
            const auto delay = values_.delay.load();
            if (delay.count() == 0) {
                connection.send(answer);
            } else {
                // From the portal's thread's event loop once the delay has passed.
                QTimer::singleShot(delay, [connection, answer] { QDBusConnection(connection).send(answer); });
            }
            return true;
        }

    private:
        Values& values_;
    };

    QTemporaryDir folder_;
    pid_t daemon_ = -1;
    QString clientName_;
    QString portalName_;
    Values values_;
    QThread thread_;
    std::unique_ptr<Portal> object_;
    bool ready_ = false;
};

}  // namespace tallimo::testing
