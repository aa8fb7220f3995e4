#include "corvaneMac/app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/AppInfo.h"
#include "platform/Logger.h"

namespace tallimo {

namespace {

constexpr qsizetype kMaxLineBytes = 1024;
constexpr int kServerReadTimeoutMs = 2000;
const QByteArray kActivate = "activate";

const Logger& log() {
    static const Logger logger("SingleInstance");
    return logger;
}

// The peer's user, from the kernel: a socket file's permissions alone do not stop a process that
// got hold of an open descriptor, and a socket in a shared temporary folder may belong to anyone.
bool peerIsOurUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

struct Delivery {
    bool written = false;  // a server of our user took the line into its socket
    std::optional<QByteArray> answer;
};

Delivery deliver(const QString& serverName, const QByteArray& line, int timeoutMs) {
    Delivery delivery;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return delivery;
    if (!peerIsOurUser(socket.socketDescriptor())) {
        log().error("The single-instance socket belongs to another user; not forwarding");
        return delivery;
    }
    socket.write(line + "\n");
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return delivery;
    delivery.written = true;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return delivery;
        answer += socket.readAll();
        if (answer.size() > kMaxLineBytes) return delivery;
    }
    delivery.answer = answer.left(answer.indexOf('\n'));
    return delivery;
}

}  // namespace

QString SingleInstance::defaultServerName() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
    const auto name = QString::fromStdString(AppInfo::bundleIdentifier()) + "-" + QString::number(::geteuid());
    return QDir(folder).filePath(name);
}

QByteArray SingleInstance::messageForArguments(const QStringList& arguments) {
    for (const auto& argument : arguments) {
        if (auto link = DeepLink::parse(argument.toStdString())) return QByteArray::fromStdString(link->url());
        // Only the scheme is named: the rest of a link that failed to parse is not ours to print.
        if (argument.startsWith(QStringLiteral("tallimo:"), Qt::CaseInsensitive)) log().notice("Ignored a malformed tallimo link");
    }
    return kActivate;
}

std::optional<SingleInstance::Request> SingleInstance::parseMessage(const QByteArray& line) {
    if (line == kActivate) return Request{};
    if (auto link = DeepLink::parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))))
        return Request{*link};
    return std::nullopt;
}

std::optional<QByteArray> SingleInstance::send(const QString& serverName, const QByteArray& line, int timeoutMs) {
    return deliver(serverName, line, timeoutMs).answer;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() { server_.close(); }

SingleInstance::Role SingleInstance::start(const QByteArray& message, int timeoutMs) {
    QLockFile lock(serverName_ + ".lock");
    // Without the lock (say, a read-only folder) we still try: the worst case is two instances.
    const bool locked = lock.tryLock(timeoutMs);
    // A running instance that is slow to answer still reads the line once it gets to it: its socket
    // must not be taken over, or every later start would find a second instance.
    if (deliver(serverName_, message, timeoutMs).written) return Role::forwarded;
    const bool listening = listen();
    if (locked) lock.unlock();
    return listening ? Role::primary : Role::alone;
}

bool SingleInstance::listen() {
    if (server_.isListening()) return true;
    if (server_.listen(serverName_)) return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered there, so the socket was left by an instance that died.
        QLocalServer::removeServer(serverName_);
        if (server_.listen(serverName_)) return true;
    }
    log().error("Cannot listen for other starts: {}", Public(server_.errorString().toStdString()));
    return false;
}

void SingleInstance::acceptConnections() {
    while (auto* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOurUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // A peer that never finishes its line does not keep the connection.
        QTimer::singleShot(kServerReadTimeoutMs, socket, [socket] { socket->abort(); });

        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        auto readLine = [this, socket, buffer, handled] {
            if (*handled) {
                socket->readAll();
                return;
            }
            *buffer += socket->readAll();
            const auto end = buffer->indexOf('\n');
            if (end < 0) {
                if (buffer->size() > kMaxLineBytes) socket->abort();
                return;
            }
            *handled = true;
            const auto request = end <= kMaxLineBytes ? parseMessage(buffer->left(end)) : std::nullopt;
            socket->write(request ? "ok\n" : "no\n");
            socket->disconnectFromServer();
            if (!request) {
                log().error("Ignored a message from another start");
                return;
            }
            if (const auto* link = std::get_if<DeepLink>(&*request)) Q_EMIT deepLinkReceived(*link);
            else Q_EMIT activationRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, readLine);
        if (socket->bytesAvailable() > 0) readLine();
    }
}

}  // namespace tallimo
