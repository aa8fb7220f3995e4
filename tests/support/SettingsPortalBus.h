#pragma once
// A session bus of the test's own with a small stand-in for the desktop's settings portal on it: the
// portal's name and object on one connection, and a second connection for the code under test, so
// what that code reads and hears crosses the bus daemon as it does on a desktop. The bus starts
// nothing on demand but, when asked, the stand-in itself: then the portal takes its name only once
// the bus starts it for a first question, as the bus starts the real one at a session's first
// start, and the questions wait for it in the bus. A portal installed on the machine never answers
// in the stand-in's place. It can answer late, as a portal that is starting does, or hold its
// answers until the test lets them go. Header-only, because the shared test support library is
// Qt-free.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcesses.h"

namespace tallimo::testing {

class SettingsPortalBus {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    /// Whether the portal runs from the start, or is started by the bus for the first question.
    enum class Start { running, onDemand };

    explicit SettingsPortalBus(Start start = Start::running) {
        static int made = 0;
        const QString suffix = QString::number(++made);
        clientName_ = QStringLiteral("settings-portal-client-") + suffix;
        portalName_ = QStringLiteral("settings-portal-") + suffix;
        if (!folder_.isValid() || !onPath("dbus-daemon")) return;
        const QString socket = folder_.filePath(QStringLiteral("bus"));
        std::filesystem::path services;
        if (start == Start::onDemand) {
            services = describeTheStart();
            if (services.empty()) return;
        }
        daemon_ = startBareBus(socket.toStdString(), kHangGuardSeconds, services);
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
        ready_ = QDBusConnection(portal).registerVirtualObject(kPath, object_.get());
        if (start == Start::running) {
            ready_ = ready_ && QDBusConnection(portal).registerService(kService);
        } else {
            starter_ = std::thread([this] { takeTheNameWhenStarted(); });
        }
    }

    ~SettingsPortalBus() {
        stopping_ = true;
        if (starter_.joinable()) starter_.join();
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

    /// From now on the answers wait until releaseAnswers().
    void holdAnswers() {
        std::lock_guard lock(values_.mutex);
        values_.holding = true;
    }
    /// Sends the answers held, and answers at once from now on.
    void releaseAnswers() {
        std::vector<std::pair<QString, QDBusMessage>> held;
        {
            std::lock_guard lock(values_.mutex);
            values_.holding = false;
            held.swap(values_.held);
        }
        for (const auto& [connection, answer] : held) QDBusConnection(connection).send(answer);
    }
    /// How many questions came (answered or not).
    int questions() const { return values_.questions; }

    /// Whether the bus started the portal (Start::onDemand).
    bool started() const { return started_; }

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
        std::atomic<int> questions{0};
        bool holding = false;
        std::vector<std::pair<QString, QDBusMessage>> held;  // the connection's name and the answer
    };

    // What the bus runs to start the portal: a program that tells the test it was started (a byte
    // into one FIFO), then stays until the test has taken the portal's name for it (the end of the
    // other FIFO), as the bus holds the questions only while the program it started runs. The
    // folder of the service's description; empty when it cannot be written.
    std::filesystem::path describeTheStart() {
        const std::filesystem::path folder = folder_.path().toStdString();
        if (::mkfifo((folder / "started").c_str(), 0600) != 0 || ::mkfifo((folder / "named").c_str(), 0600) != 0)
            return {};
        const auto services = folder / "services";
        std::filesystem::create_directories(services);
        const auto program = folder / "portal-start.sh";
        std::ofstream(program) << "printf x > '" << (folder / "started").string() << "'\n"
                               << "exec cat '" << (folder / "named").string() << "' > /dev/null\n";
        std::ofstream(services / "org.freedesktop.portal.Desktop.service")
            << "[D-BUS Service]\nName=" << kService << "\nExec=/bin/sh " << program.string() << "\n";
        return services;
    }

    // Once the bus has started the program, takes the portal's name (the questions waiting in the bus
    // come now) and lets the program end.
    void takeTheNameWhenStarted() {
        const std::filesystem::path folder = folder_.path().toStdString();
        const int started = ::open((folder / "started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (started < 0) return;
        char byte = 0;
        for (;;) {
            if (stopping_) {
                ::close(started);
                return;
            }
            pollfd watched{started, POLLIN, 0};
            if (::poll(&watched, 1, 20) == 1 && ::read(started, &byte, 1) == 1) break;
        }
        ::close(started);
        started_ = QDBusConnection(portalName_).registerService(kService);
        // The program waits for the end of this FIFO, written by nobody: opened and closed.
        for (;;) {
            const int named = ::open((folder / "named").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (named >= 0) {
                ::close(named);
                return;
            }
            if (stopping_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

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
            ++values_.questions;
            {
                std::lock_guard lock(values_.mutex);
                if (values_.holding) {
                    values_.held.emplace_back(connection.name(), answer);
                    return true;
                }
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
    std::atomic<bool> started_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread starter_;
};

}  // namespace tallimo::testing
