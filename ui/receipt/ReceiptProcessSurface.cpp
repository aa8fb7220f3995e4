/*
 * Starts a helper process, exchanges messages with it over a socket and shows the frames it draws
 * in a widget. Pictures go out as shared memory and poses as small messages; frames come back in
 * one of two shared buffers, which the widget paints without copying. One pose at a time is with
 * the helper, and a newer request replaces the one that waits. Once the helper runs, errors end in
 * ReceiptPaperProcess::fail(), which unmaps the buffers before it tells the listeners, so images
 * over those buffers must be dropped on that signal.
 */
#include "ui/receipt/ReceiptProcessSurface.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/Logger.h"
#include "core/platform/PluginFolder.h"
#include "ui/receipt/ReceiptPaperProtocol.h"
#include "ui/receipt/ReceiptWorkers.h"

extern char** environ;

namespace tallimo {

namespace {

namespace protocol = ReceiptPaperProtocol;

std::optional<std::filesystem::path>& helperOverride() {
    static std::optional<std::filesystem::path> path;
    return path;
}

std::filesystem::path helperPath() {
    if (helperOverride()) return *helperOverride();
    const auto program = runningProgram();
    return program.empty() ? std::filesystem::path() : program.parent_path() / protocol::kHelperName;
}

// A process to be told of when it has ended: a pidfd turns readable then (null where the kernel
// offers none, and then the exit is looked for now and then).
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// A let-go helper has this long to end by itself (its last sound) before it is killed.
constexpr int kEndingMs = 3000;

// Collects the exit of a helper that was let go without waiting for it: on its pidfd's word, or by
// looking now and then; kills it if it is still there after kEndingMs. Leaves no zombie behind for
// the rest of the session.
void collectLater(pid_t pid, int pidfd) {
    auto* app = QCoreApplication::instance();
    // Shared by the kill and by the notifier or timer below: once waitpid has collected the
    // helper, the kernel may give its id to another process, so from then on nothing may wait for
    // or signal that id.
    auto done = std::make_shared<bool>(false);
    const auto collected = [pid, done] {
        if (*done) return true;
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        *done = got == pid || (got < 0 && errno == ECHILD);
        return *done;
    };
    if (collected() || !app) {
        if (pidfd >= 0) ::close(pidfd);
        // Without an application object there is no event loop to grant the grace period, so a
        // helper still running is killed at once.
        if (!*done) ::kill(pid, SIGKILL);
        return;
    }
    // Not collected yet, so the id is still the helper's.
    QTimer::singleShot(kEndingMs, app, [pid, collected] {
        if (!collected()) ::kill(pid, SIGKILL);
    });
    if (pidfd >= 0) {
        auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pidfd, collected] {
            if (!collected()) return;
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(pidfd);
        });
        return;
    }
    auto* timer = new QTimer(app);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, collected] {
        if (collected()) timer->deleteLater();
    });
    timer->start();
}

}  // namespace

ReceiptPaperProcess::ReceiptPaperProcess(QObject* parent) : QObject(parent) { start(); }

ReceiptPaperProcess::~ReceiptPaperProcess() { stop(); }

void ReceiptPaperProcess::setHelperPathForTesting(std::optional<std::filesystem::path> path) {
    helperOverride() = std::move(path);
}

void ReceiptPaperProcess::start() {
    const auto path = helperPath();
    // Sets failed_ at once, so sends made before the outcome is heard do nothing. Only settled is
    // emitted on this path, not failed, so a listener needs both signals to learn of every
    // failure.
    const auto cannot = [this](const std::string& why) {
        Logger("ReceiptMetal").error("Unable to start the receipt's paper helper: {}", Public(why));
        failed_ = true;
        // Heard on a later turn, as every outcome is.
        QTimer::singleShot(0, this, [this] { settle(ReceiptGLError::unavailable); });
    };
    if (path.empty() || ::access(path.c_str(), X_OK) != 0) return cannot("it is not installed");
    int pair[2] = {-1, -1};
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one message whose size can be
    // checked. Non-blocking mode lets readMessages() drain the socket until EAGAIN, and
    // close-on-exec keeps both ends out of other programs the app starts.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return cannot(std::strerror(errno));
    // The helper's end stays open only in the helper, at the descriptor it looks for.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], protocol::kSocketDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    // A spawned program inherits the signals its caller blocks or ignores. The empty mask and the
    // defaults below keep a SIGTERM that the app blocks or ignores, for example, from starting out
    // that way in the helper too.
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string program = path.string();
    const std::string parent = std::to_string(::getpid());
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    pid_t pid = -1;
    // Started from the GUI thread, which lives as long as the app: the helper's parent-death signal
    // follows the thread that started it.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned). The
    // app's copy of the helper's end is closed by now on both paths; left open, it would keep the
    // socket from showing that the helper has gone.
    if (spawned != 0) {
        ::close(pair[0]);
        return cannot(std::strerror(spawned));
    }
    // The helper is niced from its first instruction on: loading its libraries alone takes about
    // 100 ms of CPU, which at the window's priority took every other slice of the window's core
    // while the overlay opened. It is still a single thread here (the spawn returns once it has
    // been started in the new program), and the threads it starts inherit its nice value.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), protocol::kHelperNice);
    pid_ = pid;
    socket_ = pair[0];
    socketNotifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(socketNotifier_, &QSocketNotifier::activated, this, [this] { readMessages(); });
    pidfd_ = openPidfd(pid_);
    if (pidfd_ >= 0) {
        exitNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] {
            // A pidfd stays readable once the process has ended, so an enabled notifier would keep
            // firing.
            exitNotifier_->setEnabled(false);
            fail(ReceiptGLError::unavailable);
        });
    }
}

// Runs from fail() and again from the destructor, so what it releases is put back to its empty
// value and a second call finds nothing to do. The notifiers go before their descriptors are
// closed, as a closed number can be reused and must not still be watched.
void ReceiptPaperProcess::stop() {
    delete socketNotifier_;
    socketNotifier_ = nullptr;
    delete exitNotifier_;
    exitNotifier_ = nullptr;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    for (auto& buffer : buffers_) {
        if (buffer.map) ::munmap(buffer.map, buffer.size);
        buffer = {};
    }
    // collectLater() takes over the pidfd and closes it. The check matters because waitpid reads
    // -1 as any child, and kill reads it as every process that may be signalled.
    if (pid_ > 0) {
        // With its socket closed the helper ends by itself once its last sound is out.
        collectLater(pid_, pidfd_);
    } else if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
    pid_ = -1;
    pidfd_ = -1;
}

void ReceiptPaperProcess::prepare(QObject* context, std::function<void(std::optional<ReceiptGLError>)> done) {
    auto* process = context->findChild<ReceiptPaperProcess*>(QString(), Qt::FindDirectChildrenOnly);
    if (!process) process = new ReceiptPaperProcess(context);
    // settled is emitted once, so a caller that comes after it gets the stored outcome instead of
    // a connection that would never fire. The outer optional tells whether an outcome exists, the
    // inner one holds the error if there was one.
    if (process->outcome_) {
        QTimer::singleShot(0, context, [done = std::move(done), result = *process->outcome_] { done(result); });
        return;
    }
    connect(process, &ReceiptPaperProcess::settled, context,
            [done = std::move(done)](std::optional<ReceiptGLError> error) { done(error); });
}

namespace {

// The overlay's sounds, played by its helper.
class HelperSounds final : public ReceiptSounds {
public:
    explicit HelperSounds(ReceiptPaperProcess* process) : process_(process) {}
    void printBurst(double seconds) override { send(protocol::SoundAction::printBurst, seconds); }
    void printStop() override { send(protocol::SoundAction::printStop, 0); }
    void tearUpdate(double speed) override { send(protocol::SoundAction::tearUpdate, speed); }
    void tearRelease() override { send(protocol::SoundAction::tearRelease, 0); }
    void tearFinish() override { send(protocol::SoundAction::tearFinish, 0); }

private:
    void send(protocol::SoundAction action, double value) {
        if (process_) process_->sendSound(static_cast<int>(action), value);
    }
    QPointer<ReceiptPaperProcess> process_;
};

}  // namespace

void ReceiptPaperProcess::prepareSounds(QObject* context, std::function<void(std::shared_ptr<ReceiptSounds>)> done) {
    auto* process = context->findChild<ReceiptPaperProcess*>(QString(), Qt::FindDirectChildrenOnly);
    if (!process) process = new ReceiptPaperProcess(context);
    QTimer::singleShot(0, context,
                       [done = std::move(done), sounds = std::make_shared<HelperSounds>(process)] { done(sounds); });
}

void ReceiptPaperProcess::sendSound(int action, double value) {
    if (failed_ || socket_ < 0) return;
    protocol::Sound message;
    message.action = static_cast<protocol::SoundAction>(action);
    message.value = value;
    if (!protocol::send(socket_, &message, sizeof message)) fail(ReceiptGLError::unavailable);
}

ReceiptPaperProcess* ReceiptPaperProcess::takeFrom(QObject* parent) {
    return parent ? parent->findChild<ReceiptPaperProcess*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ReceiptPaperProcess::settle(std::optional<ReceiptGLError> error) {
    if (outcome_) return;
    // Assigning an empty error still fills outcome_: settle(std::nullopt) leaves the outer
    // optional with a value and the inner one without, which reads as known and able to draw.
    outcome_ = error;
    ready_ = !error;
    Q_EMIT settled(error);
}

void ReceiptPaperProcess::fail(ReceiptGLError error) {
    if (failed_) return;
    // With failed_ set before the signals go out, a listener that calls back into the sends, or a
    // read loop further up the stack, stops there. settled follows only if no outcome was known; a
    // helper that was ready before emits failed alone.
    failed_ = true;
    ready_ = false;
    // The helper is of no more use: it goes now, not when its owner does.
    stop();
    if (!outcome_) settle(error);
    Q_EMIT failed(error);
}

namespace {

// The picture's rows in a memory file of their own, closed with this unless handed over.
struct PictureCopy {
    int fd = -1;
    protocol::Picture message;
    PictureCopy() = default;
    PictureCopy(const PictureCopy&) = delete;
    PictureCopy& operator=(const PictureCopy&) = delete;
    ~PictureCopy() {
        if (fd >= 0) ::close(fd);
    }
};

std::shared_ptr<PictureCopy> copyPicture(const QImage& picture) {
    auto copy = std::make_shared<PictureCopy>();
    QImage rows = picture;
    if (rows.depth() != 32) rows = rows.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto size = static_cast<std::size_t>(rows.sizeInBytes());
    const int fd = protocol::makeSharedMemory("tallimo-paper-picture", size);
    void* map = fd >= 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // A failure leaves fd at -1 in the returned copy, which sendPicture() turns into an allocation
    // error. A null picture ends here as well, since a mapping of zero bytes is refused.
    if (map == MAP_FAILED) {
        if (fd >= 0) ::close(fd);
        return copy;
    }
    std::memcpy(map, rows.constBits(), size);
    ::munmap(map, size);
    copy->fd = fd;
    copy->message.width = rows.width();
    copy->message.height = rows.height();
    copy->message.bytesPerLine = static_cast<std::int32_t>(rows.bytesPerLine());
    copy->message.format = static_cast<std::int32_t>(rows.format());
    copy->message.ratio = rows.devicePixelRatio();
    return copy;
}

}  // namespace

void ReceiptPaperProcess::sendPicture(const QImage& picture) {
    if (failed_ || socket_ < 0) return;
    // Copied into shared memory on a worker: a tall receipt is many megabytes. The poses wait for
    // it, and only the latest picture goes.
    const quint64 number = ++picturesAsked_;
    ReceiptWorkers::run(
        this, [picture] { return copyPicture(picture); },
        [this, number](std::shared_ptr<PictureCopy> copy) {
            // With two pictures asked for in quick succession, the copy of number 1 comes back
            // while picturesAsked_ is 2 and is dropped; picturesSent_ stays behind, so poses keep
            // waiting until number 2 has gone.
            if (number != picturesAsked_ || failed_ || socket_ < 0) return;
            picturesSent_ = number;
            if (copy->fd < 0) {
                fail(ReceiptGLError::allocation);
                return;
            }
            if (!protocol::send(socket_, &copy->message, sizeof copy->message, copy->fd)) {
                fail(ReceiptGLError::unavailable);
                return;
            }
            sendWaiting();
        });
}

void ReceiptPaperProcess::requestFrame(quint64 number, const ReceiptPaperPose& pose, QSize size, qreal ratio) {
    if (failed_ || socket_ < 0) return;
    protocol::Pose message;
    message.number = number;
    message.pose = pose;
    message.width = size.width();
    message.height = size.height();
    message.ratio = ratio;
    // The message is kept as raw bytes and replaces any that still waits. If frame 4 is being
    // drawn while 5, 6 and 7 are asked for, only 7 is sent once 4 arrives.
    waiting_.emplace(reinterpret_cast<const char*>(&message), reinterpret_cast<const char*>(&message) + sizeof message);
    sendWaiting();
}

void ReceiptPaperProcess::sendWaiting() {
    if (inFlight_ || !waiting_ || failed_ || picturesSent_ != picturesAsked_) return;
    const auto message = std::move(*waiting_);
    waiting_.reset();
    if (!protocol::send(socket_, message.data(), message.size())) {
        fail(ReceiptGLError::unavailable);
        return;
    }
    inFlight_ = true;
}

void ReceiptPaperProcess::readMessages() {
    // Listeners may delete this object while a signal is being emitted, so the loop checks this
    // pointer before it touches a member again.
    QPointer<ReceiptPaperProcess> self(this);
    while (self && !failed_ && socket_ >= 0) {
        alignas(protocol::Frame) unsigned char message[std::max(sizeof(protocol::Frame), sizeof(protocol::Ready))];
        int fd = -1;
        const ssize_t got = protocol::receive(socket_, message, sizeof message, fd);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            // The helper has gone (or its socket broke).
            fail(ReceiptGLError::unavailable);
            return;
        }
        const auto kind = protocol::kindOf(message, static_cast<std::size_t>(got));
        if (kind == protocol::Kind::ready && got == sizeof(protocol::Ready)) {
            if (fd >= 0) ::close(fd);
            protocol::Ready ready;
            std::memcpy(&ready, message, sizeof ready);
            if (ready.error >= 0) {
                fail(static_cast<ReceiptGLError>(ready.error));
                return;
            }
            settle(std::nullopt);
            continue;
        }
        if (kind != protocol::Kind::frame || got != sizeof(protocol::Frame)) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        protocol::Frame frame;
        std::memcpy(&frame, message, sizeof frame);
        inFlight_ = false;
        if (frame.error >= 0) {
            if (fd >= 0) ::close(fd);
            fail(static_cast<ReceiptGLError>(frame.error));
            return;
        }
        ReceiptPaperFrame received;
        received.number = frame.number;
        received.samples = frame.samples;
        // Any other buffer number means a frame without pixels: the image stays null, the surface
        // ignores it, and the waiting pose still goes out.
        if (frame.buffer == 0 || frame.buffer == 1) {
            auto& buffer = buffers_[static_cast<std::size_t>(frame.buffer)];
            if (fd >= 0) {
                // A new buffer for this slot: the app shows the other one, never this.
                void* map = ::mmap(nullptr, frame.bufferSize, PROT_READ, MAP_SHARED, fd, 0);
                ::close(fd);
                if (map == MAP_FAILED) {
                    fail(ReceiptGLError::allocation);
                    return;
                }
                if (buffer.map) ::munmap(buffer.map, buffer.size);
                buffer = {map, static_cast<std::size_t>(frame.bufferSize)};
            }
            // For 800 by 600 pixels at 3200 bytes a row, 1,920,000 bytes must fit in the mapping.
            // The checks come before the QImage is made because it reads the memory by these very
            // numbers.
            const auto needed = static_cast<std::size_t>(frame.bytesPerLine) * static_cast<std::size_t>(frame.height);
            if (!buffer.map || frame.width <= 0 || frame.height <= 0 || frame.bytesPerLine < 4 * frame.width ||
                needed > buffer.size) {
                fail(ReceiptGLError::allocation);
                return;
            }
            received.image = QImage(static_cast<const uchar*>(buffer.map), frame.width, frame.height,
                                    frame.bytesPerLine, QImage::Format_RGBA8888_Premultiplied);
            received.image.setDevicePixelRatio(frame.ratio);
            received.offset = QPoint(frame.x, frame.y);
        } else if (fd >= 0) {
            ::close(fd);
        }
        Q_EMIT frameArrived(std::move(received));
        // The waiting pose goes only after the listeners have swapped to the new frame, so the
        // buffer they showed before is no longer on screen when the helper starts on it.
        if (self) sendWaiting();
    }
}

ReceiptProcessSurface::ReceiptProcessSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    process_ = ReceiptPaperProcess::takeFrom(parent);
    if (process_) {
        // Moves the helper's ownership to the surface. From here on prepare() and prepareSounds()
        // no longer find it under the old parent and would start another, so they belong before
        // this constructor.
        process_->setParent(this);
    } else {
        process_ = new ReceiptPaperProcess(this);
    }
    connect(process_, &ReceiptPaperProcess::failed, this, [this](ReceiptGLError error) { fail(error); });
    connect(process_, &ReceiptPaperProcess::settled, this, [this](std::optional<ReceiptGLError> error) {
        if (error) fail(*error);
    });
    connect(process_, &ReceiptPaperProcess::frameArrived, this,
            [this](ReceiptPaperFrame frame) { received(std::move(frame)); });
    // The helper may have failed before these connections existed. The report waits for a later
    // turn so that the owner can set onFailure on the finished surface first.
    if (const auto outcome = process_->outcome(); outcome && *outcome) {
        QTimer::singleShot(0, this, [this, error = **outcome] { fail(error); });
    }
}

ReceiptProcessSurface::~ReceiptProcessSurface() {
    // The frame lies in the helper's memory, which goes with the process object.
    frame_ = QImage();
}

pid_t ReceiptProcessSurface::helperPid() const { return process_->pid(); }

void ReceiptProcessSurface::update(const QImage& paper, const ReceiptPaperPose& pose) {
    if (failed_) return;
    // cacheKey() is the same for copies that share pixels and changes when they are modified, so
    // no pixels are compared. A null image has key 0, like pictureKey_ at the start, so it is not
    // sent as a first picture.
    const bool newPicture = paper.cacheKey() != pictureKey_;
    if (!newPicture && pose_ && *pose_ == pose) return;
    if (newPicture) {
        image_ = paper;
        pictureKey_ = paper.cacheKey();
        // Sent before request(): this raises picturesAsked_, which makes the pose wait for its own
        // picture instead of being drawn with the old one.
        process_->sendPicture(paper);
    }
    pose_ = pose;
    request();
}

void ReceiptProcessSurface::request() {
    if (failed_ || image_.isNull() || !pose_) return;
    requestedRatio_ = devicePixelRatioF();
    process_->requestFrame(++requested_, *pose_, size(), requestedRatio_);
}

void ReceiptProcessSurface::received(ReceiptPaperFrame frame) {
    if (failed_ || frame.image.isNull()) return;
    const QRect before = shownRect();
    frame_ = std::move(frame.image);
    frameOffset_ = frame.offset;
    frameNumber_ = frame.number;
    ++draws_;
    // Both the old and the new area are repainted, as frames may differ in place and size: 100 by
    // 50 at the top and then the same 20 lower repaints 100 by 70.
    QWidget::update(before.united(shownRect()));
}

QRect ReceiptProcessSurface::shownRect() const {
    if (frame_.isNull()) return {};
    const qreal ratio = frame_.devicePixelRatio();
    // Device pixels become widget coordinates, rounded outwards so that partly covered pixels are
    // repainted. At ratio 2, offset (3, 5) and size 301 by 101 give (1.5, 2.5) and 150.5 by 50.5,
    // hence the rectangle at (1, 2) of 151 by 51.
    return QRectF(QPointF(frameOffset_) / ratio, QSizeF(frame_.size()) / ratio).toAlignedRect();
}

QImage ReceiptProcessSurface::grabFramebuffer() const {
    if (frame_.isNull()) return {};
    const qreal ratio = frame_.devicePixelRatio();
    QImage whole(QSizeF(QSizeF(size()) * ratio).toSize(), QImage::Format_RGBA8888_Premultiplied);
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QImage pixels = frame_;
    // At ratio 1 the offset and size count in device pixels, so nothing is scaled; the change is
    // made on a copy, as frame_ needs its own ratio for painting.
    pixels.setDevicePixelRatio(1);
    painter.drawImage(frameOffset_, pixels);
    painter.end();
    whole.setDevicePixelRatio(ratio);
    return whole;
}

void ReceiptProcessSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    request();
}

void ReceiptProcessSurface::paintEvent(QPaintEvent*) {
    // The ratio can change when the window moves to another screen, for instance from 1 to 2; 0
    // means nothing was asked for yet. Until a frame for the new ratio arrives, the old one is
    // painted at the size its own ratio gives.
    if (requestedRatio_ != 0 && requestedRatio_ != devicePixelRatioF()) request();
    if (frame_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(frameOffset_) / frame_.devicePixelRatio(), frame_);
}

void ReceiptProcessSurface::fail(ReceiptGLError error) {
    if (failed_) return;
    failed_ = true;
    frame_ = QImage();
    Logger("ReceiptMetal").error("Receipt renderer failed: {}", Public(std::string(describe(error))));
    // The callback runs on a later turn, outside the signal that reported the failure, so an owner
    // may delete the surface in it.
    QPointer<ReceiptProcessSurface> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->onFailure) self->onFailure();
    });
}

}  // namespace tallimo
