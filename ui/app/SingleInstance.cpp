#include "ui/app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/platform/AppInfo.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

constexpr qsizetype kMaxLineBytes = 1024;
constexpr int kServerReadTimeoutMs = 2000;
// Starts that may wait to be accepted while the instance is busy.
constexpr int kPendingConnections = 50;
const QByteArray kActivate = "activate";
const QByteArray kQuitting = "quitting";

const Logger& singleInstanceLog() {
    static const Logger logger("SingleInstance");
    return logger;
}

// The peer's user, from the kernel: a socket file's permissions alone do not stop a process that
// got hold of an open descriptor, and a socket in a shared temporary folder may belong to anyone.
bool peerIsOurUser(int descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

// The path of a server name: a path as it stands, a bare name in the temporary folder.
QString pathOf(const QString& serverName) {
    return QDir::isAbsolutePath(serverName) ? serverName : QDir(QDir::tempPath()).filePath(serverName);
}

// The socket address of a server name.
std::optional<sockaddr_un> addressOf(const QString& serverName) {
    const QByteArray bytes = QFile::encodeName(pathOf(serverName));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    return address;
}

// An open descriptor that closes with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

timeval timeoutOf(const QDeadlineTimer& deadline) {
    const qint64 ms = std::max<qint64>(1, deadline.remainingTime());
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Waits until `descriptor` can be read or the deadline passes.
bool waitReadable(int descriptor, const QDeadlineTimer& deadline) {
    for (;;) {
        if (deadline.hasExpired()) return false;
        pollfd watched{descriptor, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

struct Delivery {
    bool written = false;   // a server of our user took the line into its socket
    bool quitting = false;  // it answered that it quits
    std::optional<QByteArray> answer;
};

Delivery deliver(const QString& serverName, const QByteArray& line, int timeoutMs) {
    Delivery delivery;
    const QDeadlineTimer deadline(timeoutMs);
    const auto address = addressOf(serverName);
    if (!address) return delivery;
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return delivery;
    // A server whose queue of connections is full keeps the connect waiting: never past the deadline.
    const timeval limit = timeoutOf(deadline);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected = -1;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR && !deadline.hasExpired());
    if (connected != 0) return delivery;
    if (!peerIsOurUser(socket.get())) {
        singleInstanceLog().error("The single-instance socket belongs to another user; not forwarding");
        return delivery;
    }
    const QByteArray message = line + "\n";
    qsizetype sent = 0;
    while (sent < message.size()) {
        const timeval remaining = timeoutOf(deadline);
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &remaining, sizeof remaining);
        const auto left = static_cast<std::size_t>(message.size() - sent);
        const ssize_t n = ::send(socket.get(), message.constData() + sent, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR && !deadline.hasExpired()) continue;
        if (n <= 0 || deadline.hasExpired()) return delivery;
        sent += n;
    }
    delivery.written = true;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!waitReadable(socket.get(), deadline)) return delivery;
        char buffer[256];
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && errno == ECONNRESET) {
            // Dropped before it was read: the instance stopped listening, it quits.
            delivery.written = false;
            return delivery;
        }
        if (n <= 0) return delivery;
        answer.append(buffer, n);
        if (answer.size() > kMaxLineBytes) return delivery;
    }
    delivery.answer = answer.left(answer.indexOf('\n'));
    // An instance that began to quit does not act on the line.
    if (*delivery.answer == kQuitting) {
        delivery.written = false;
        delivery.quitting = true;
    }
    return delivery;
}

// One connection to the running instance: a line in, an answer out, then closed. A peer that never
// finishes its line does not keep the connection.
class Connection final : public QObject {
public:
    Connection(int descriptor, QObject* parent, std::function<QByteArray(const QByteArray&)> handle)
        : QObject(parent),
          socket_(descriptor),
          handle_(std::move(handle)),
          notifier_(descriptor, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
        QTimer::singleShot(kServerReadTimeoutMs, this, [this] { finish(); });
    }

    /// Answers that the instance quits, whatever the line, and closes.
    void refuseAsQuitting() {
        const QByteArray answer = kQuitting + "\n";
        [[maybe_unused]] auto sent = ::send(socket_.get(), answer.constData(), static_cast<std::size_t>(answer.size()),
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
    }

private:
    void readAvailable() {
        for (;;) {
            char chunk[4096];
            const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) return finish();  // the peer left, or the socket failed
            buffer_.append(chunk, n);
            if (buffer_.indexOf('\n') < 0 && buffer_.size() > kMaxLineBytes) return finish();
        }
        const auto end = buffer_.indexOf('\n');
        if (end < 0) return;
        // Everything sent is read by now, so closing leaves the peer its answer rather than a reset.
        const QByteArray answer = handle_(end <= kMaxLineBytes ? buffer_.left(end) : QByteArray());
        [[maybe_unused]] auto sent = ::send(socket_.get(), answer.constData(), static_cast<std::size_t>(answer.size()),
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
    }
    void finish() {
        notifier_.setEnabled(false);
        deleteLater();
    }

    Descriptor socket_;
    std::function<QByteArray(const QByteArray&)> handle_;
    QSocketNotifier notifier_;
    QByteArray buffer_;
};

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
        // The bare scheme (a click on a widget outside its connections) asks for the window alone.
        if (argument.compare(QStringLiteral("tallimo://"), Qt::CaseInsensitive) == 0) return kActivate;
        // Only the scheme is named: the rest of a link that failed to parse is not ours to print.
        if (argument.startsWith(QStringLiteral("tallimo:"), Qt::CaseInsensitive))
            singleInstanceLog().notice("Ignored a malformed tallimo link");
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
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() {
    closeServer();
    if (claimDescriptor_ >= 0 && !keepClaimUntilExit_) ::close(claimDescriptor_);
}

void SingleInstance::stopListening() {
    closeServer();
    // Starts whose line has not been answered yet hear that this instance quits.
    for (auto* child : findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* connection = dynamic_cast<Connection*>(child)) {
            connection->refuseAsQuitting();
            delete connection;
        }
    }
}

void SingleInstance::closeServer() {
    if (serverDescriptor_ < 0) return;
    // The name goes first, so the next start finds no socket rather than a dead one, and a start
    // that binds the name meanwhile keeps it. Closing then resets the starts still queued.
    if (const auto address = addressOf(serverName_)) ::unlink(address->sun_path);
    // The event loop stops watching the descriptor before it closes.
    delete serverNotifier_;
    serverNotifier_ = nullptr;
    ::close(serverDescriptor_);
    serverDescriptor_ = -1;
}

namespace {

// The claim's file beside the socket, in the runtime folder: never on the data disk, which may not
// answer.
QString claimPathOf(const QString& serverName) { return pathOf(serverName) + ".lock"; }

// An flock on the claim's file: its descriptor, or -1 while another process holds it. The kernel lets
// go of it when the process ends, so an instance that crashed leaves nothing stale, and nothing is
// written or synced to disk for it. `unavailable` says that no claim can be made here at all.
int takeClaim(const QString& serverName, bool& unavailable) {
    unavailable = false;
    const int fd =
        ::open(QFile::encodeName(claimPathOf(serverName)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        unavailable = true;
        return -1;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        unavailable = errno != EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
}

}  // namespace

bool SingleInstance::claim() {
    if (claimDescriptor_ >= 0) return true;
    bool unavailable = false;
    claimDescriptor_ = takeClaim(serverName_, unavailable);
    if (unavailable) singleInstanceLog().error("Cannot claim Tallimo's data for this start; running without the claim");
    return claimDescriptor_ >= 0 || unavailable;
}

std::optional<SingleInstance::Role> SingleInstance::handOver(const QString& serverName, const QByteArray& message,
                                                             int timeoutMs) {
    const auto delivery = deliver(serverName, message, timeoutMs);
    if (!delivery.written) return std::nullopt;
    return delivery.answer ? Role::forwarded : Role::unanswered;
}

void SingleInstance::adoptClaim(int descriptor) {
    if (descriptor >= 0) {
        if (claimDescriptor_ >= 0) ::close(claimDescriptor_);
        claimDescriptor_ = descriptor;
    }
    listen();
}

SingleInstance::Role SingleInstance::start(const QByteArray& message, int timeoutMs) {
    // A running instance that is slow to answer still reads the line once it gets to it: its socket
    // must not be taken over, or every later start would find a second instance.
    const auto delivery = deliver(serverName_, message, timeoutMs);
    if (delivery.written) return delivery.answer ? Role::forwarded : Role::unanswered;
    // Another start about to listen, or an instance still storing what it owes at its quit.
    if (!claim()) return Role::waiting;
    return listen() ? Role::primary : Role::alone;
}

bool SingleInstance::listen() {
    if (serverDescriptor_ >= 0) return true;
    const auto address = addressOf(serverName_);
    if (!address) {
        singleInstanceLog().error("Cannot listen for other starts: the socket path is too long");
        return false;
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const auto bindSocket = [&] {
        return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    };
    bool bound = socket.get() >= 0 && bindSocket();
    if (!bound && socket.get() >= 0 && errno == EADDRINUSE) {
        // Nobody answered there, so the socket was left by an instance that died.
        ::unlink(address->sun_path);
        bound = bindSocket();
    }
    // Only our user may connect; the peer check on each connection stands behind the file's mode.
    if (!bound || ::chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 ||
        ::listen(socket.get(), kPendingConnections) != 0) {
        singleInstanceLog().error("Cannot listen for other starts: {}", Public(std::string(std::strerror(errno))));
        return false;
    }
    serverDescriptor_ = socket.release();
    serverNotifier_ = new QSocketNotifier(serverDescriptor_, QSocketNotifier::Read, this);
    connect(serverNotifier_, &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    for (;;) {
        const int descriptor = ::accept4(serverDescriptor_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // nothing more waiting
        }
        if (!peerIsOurUser(descriptor)) {
            ::close(descriptor);
            continue;
        }
        serve(descriptor);
    }
}

void SingleInstance::serve(int descriptor) {
    new Connection(descriptor, this, [this](const QByteArray& line) -> QByteArray {
        const auto request = parseMessage(line);
        if (!request) {
            singleInstanceLog().error("Ignored a message from another start");
            return "no\n";
        }
        // Announced once the answer is on its way: the receiver may take its time.
        QTimer::singleShot(0, this, [this, request = *request] {
            if (const auto* link = std::get_if<DeepLink>(&request))
                Q_EMIT deepLinkReceived(*link);
            else
                Q_EMIT activationRequested();
        });
        return "ok\n";
    });
}

// The looking goes on a thread of its own: a hand-over may wait for an answer, and the GUI thread
// never waits. The thread is left to itself when the wait goes (it may sit in such a call), and hands
// back a claim it took too late.
struct ClaimWait::Shared {
    std::mutex mutex;
    std::condition_variable_any wake;
    ClaimWait* owner = nullptr;  // null once the wait has gone
};

namespace {

// How often a waiting start looks again: a start about to listen does within milliseconds, a
// quitting instance ends within its limit.
constexpr std::chrono::milliseconds kClaimLookEvery{20};
constexpr int kHandOverTimeoutMs = 3000;

}  // namespace

ClaimWait::ClaimWait(SingleInstance& instance, QByteArray message, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    std::thread([shared = shared_, serverName = instance.serverName(), message = std::move(message),
                 instance = &instance] {
        bool quittingSaid = false;
        const auto post = [&](auto&& work) {
            std::lock_guard lock(shared->mutex);
            if (!shared->owner) return false;
            QMetaObject::invokeMethod(shared->owner, std::forward<decltype(work)>(work), Qt::QueuedConnection);
            return true;
        };
        for (;;) {
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->owner) return;
            }
            const auto delivery = deliver(serverName, message, kHandOverTimeoutMs);
            if (delivery.written) {
                const auto role = delivery.answer ? SingleInstance::Role::forwarded : SingleInstance::Role::unanswered;
                post([shared, role] {
                    if (shared->owner) Q_EMIT shared->owner->handedOver(role);
                });
                return;
            }
            if (delivery.quitting && !quittingSaid) {
                quittingSaid = true;
                post([shared] {
                    if (shared->owner) Q_EMIT shared->owner->ownerQuitting();
                });
            }
            bool unavailable = false;
            const int fd = takeClaim(serverName, unavailable);
            if (fd >= 0 || unavailable) {
                const bool handed = post([shared, instance, fd] {
                    if (!shared->owner) {
                        if (fd >= 0) ::close(fd);
                        return;
                    }
                    instance->adoptClaim(fd);
                    Q_EMIT shared->owner->claimed();
                });
                if (!handed && fd >= 0) ::close(fd);
                return;
            }
            std::unique_lock lock(shared->mutex);
            shared->wake.wait_for(lock, kClaimLookEvery, [&] { return !shared->owner; });
        }
    }).detach();
}

ClaimWait::~ClaimWait() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    shared_->wake.notify_all();
}

}  // namespace tallimo
