#include "ui/receipt/ReceiptPaperHelper.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ui/receipt/ReceiptPaperProtocol.h"
#include "ui/receipt/ReceiptPaperRenderer.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receipt/ReceiptSoundsModule.h"

namespace tallimo {

namespace {

namespace protocol = ReceiptPaperProtocol;

// Long enough for the tear's last burst to be heard out.
constexpr int kLastSoundMs = 1500;

// Leaves a core to the window: a software driver rasterizes on as many threads as there are cores,
// and with the paper on every core the window's thread and the display server woke behind it, up to
// 60 ms at a time. The driver's threads run at the helper's priority, below the window: at idle
// priority they drew nothing at all while other programs kept every core busy (a build on all of
// them), and the receipt stood still. A count the user set is kept.
void leaveACoreToTheWindow() {
    if (std::getenv("LP_NUM_THREADS")) return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    ::setenv("LP_NUM_THREADS", std::to_string(std::max(0, count - 1)).c_str(), 1);
}

// One of the two buffers the frames are written into, shared with the app.
struct FrameBuffer {
    int fd = -1;
    std::size_t size = 0;
    void* map = nullptr;
};

class PaperServer {
public:
    explicit PaperServer(int socket) : socket_(socket) {}

    std::optional<ReceiptGLError> setUp() { return renderer_.setUp(nullptr); }

    bool sendReady(std::optional<ReceiptGLError> error) {
        protocol::Ready ready;
        ready.error = error ? static_cast<std::int32_t>(*error) : -1;
        return protocol::send(socket_, &ready, sizeof ready) && !error;
    }

    void setSounds(std::shared_ptr<ReceiptSounds> sounds) { sounds_ = std::move(sounds); }
    bool hasSounds() const { return sounds_ != nullptr; }

    /// Reads what has come; false once the app has gone.
    bool read() {
        alignas(protocol::Pose) unsigned char
            message[std::max({sizeof(protocol::Pose), sizeof(protocol::Picture), sizeof(protocol::Sound)})];
        for (;;) {
            int fd = -1;
            const ssize_t got = protocol::receive(socket_, message, sizeof message, fd);
            if (got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            const auto kind = protocol::kindOf(message, static_cast<std::size_t>(got));
            if (kind == protocol::Kind::picture && got == sizeof(protocol::Picture) && fd >= 0) {
                protocol::Picture picture;
                std::memcpy(&picture, message, sizeof picture);
                takePicture(picture, fd);
            } else if (kind == protocol::Kind::pose && got == sizeof(protocol::Pose)) {
                pose_.emplace();
                std::memcpy(&*pose_, message, sizeof(protocol::Pose));
            } else if (kind == protocol::Kind::sound && got == sizeof(protocol::Sound)) {
                protocol::Sound sound;
                std::memcpy(&sound, message, sizeof sound);
                play(sound);
            }
            if (fd >= 0) ::close(fd);
        }
    }

    /// Draws the latest pose asked for, once; false when the app has gone.
    bool drawPending() {
        if (!pose_ || picture_.isNull()) return true;
        const protocol::Pose asked = *pose_;
        pose_.reset();
        ReceiptPaperRequest request{asked.number, picture_, asked.pose, QSize(asked.width, asked.height),
                                    asked.ratio,  false};
        ReceiptPaperFrame drawn = renderer_.draw(paper_, request);
        protocol::Frame frame;
        frame.number = asked.number;
        frame.ratio = asked.ratio;
        frame.samples = drawn.samples;
        if (drawn.error) {
            frame.error = static_cast<std::int32_t>(*drawn.error);
            return protocol::send(socket_, &frame, sizeof frame);
        }
        if (drawn.image.isNull()) return protocol::send(socket_, &frame, sizeof frame);
        const QImage& image = drawn.image;
        const std::size_t needed = static_cast<std::size_t>(image.sizeInBytes());
        const int index = next_;
        FrameBuffer& buffer = buffers_[static_cast<std::size_t>(index)];
        int attached = -1;
        if (buffer.size < needed) {
            // A quarter more than asked: the paper grows as it feeds, and each new buffer is a
            // descriptor to send and a mapping for the app to make.
            const std::size_t size = needed + needed / 4;
            const int fd = protocol::makeSharedMemory("tallimo-paper-frame", size);
            void* map = fd >= 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
            if (map == MAP_FAILED) {
                if (fd >= 0) ::close(fd);
                frame.error = static_cast<std::int32_t>(ReceiptGLError::allocation);
                return protocol::send(socket_, &frame, sizeof frame);
            }
            release(buffer);
            buffer = {fd, size, map};
            attached = fd;
        }
        std::memcpy(buffer.map, image.constBits(), needed);
        frame.buffer = index;
        frame.bufferSize = buffer.size;
        frame.x = drawn.offset.x();
        frame.y = drawn.offset.y();
        frame.width = image.width();
        frame.height = image.height();
        frame.bytesPerLine = static_cast<std::int32_t>(image.bytesPerLine());
        next_ = 1 - next_;
        return protocol::send(socket_, &frame, sizeof frame, attached);
    }

    ~PaperServer() {
        renderer_.release(paper_);
        for (auto& buffer : buffers_) release(buffer);
    }

private:
    void play(const protocol::Sound& sound) {
        if (!sounds_) return;
        switch (sound.action) {
            case protocol::SoundAction::printBurst:
                sounds_->printBurst(sound.value);
                break;
            case protocol::SoundAction::printStop:
                sounds_->printStop();
                break;
            case protocol::SoundAction::tearUpdate:
                sounds_->tearUpdate(sound.value);
                break;
            case protocol::SoundAction::tearRelease:
                sounds_->tearRelease();
                break;
            case protocol::SoundAction::tearFinish:
                sounds_->tearFinish();
                break;
        }
    }

    static void release(FrameBuffer& buffer) {
        if (buffer.map) ::munmap(buffer.map, buffer.size);
        if (buffer.fd >= 0) ::close(buffer.fd);
        buffer = {};
    }

    void takePicture(const protocol::Picture& picture, int fd) {
        const auto size = static_cast<std::size_t>(picture.bytesPerLine) * static_cast<std::size_t>(picture.height);
        struct stat file {};
        if (picture.width <= 0 || picture.height <= 0 || picture.bytesPerLine < 4 * picture.width ||
            ::fstat(fd, &file) != 0 || static_cast<std::size_t>(file.st_size) < size)
            return;
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return;
        auto* mapping = new Mapping{map, size};
        picture_ = QImage(
            static_cast<const uchar*>(map), picture.width, picture.height, picture.bytesPerLine,
            static_cast<QImage::Format>(picture.format),
            [](void* info) {
                auto* held = static_cast<Mapping*>(info);
                ::munmap(held->map, held->size);
                delete held;
            },
            mapping);
        picture_.setDevicePixelRatio(picture.ratio);
    }

    struct Mapping {
        void* map;
        std::size_t size;
    };

    int socket_;
    ReceiptPaperRenderer renderer_;
    ReceiptPaperRenderer::Paper paper_;
    QImage picture_;
    std::optional<protocol::Pose> pose_;
    std::array<FrameBuffer, 2> buffers_;
    int next_ = 0;
    std::shared_ptr<ReceiptSounds> sounds_;
};

}  // namespace

int runReceiptPaperHelper(int argc, char** argv) {
    // Dies with the app, and ends at once if the app died before this could be asked for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || std::to_string(::getppid()) != argv[1]) return 3;
    struct stat socketFile {};
    if (::fstat(protocol::kSocketDescriptor, &socketFile) != 0 || !S_ISSOCK(socketFile.st_mode)) return 2;
    // Below the app's window: on a machine of few cores the driver's drawing would otherwise take the
    // CPU the window needs to answer. The driver's threads, started later, inherit it.
    ::setpriority(PRIO_PROCESS, 0, protocol::kHelperNice);
    leaveACoreToTheWindow();
    QGuiApplication::setApplicationName(QStringLiteral("Tallimo"));
    QGuiApplication app(argc, argv);
    PaperServer server(protocol::kSocketDescriptor);
    // The sounds' plug-in (Qt Multimedia and the audio stack) loads on a worker while the context is
    // made here; the helper is ready once both are.
    std::optional<std::shared_ptr<ReceiptSounds>> sounds;
    ReceiptSoundsModule::prepare(&app, [&](std::shared_ptr<ReceiptSounds> made) {
        sounds = std::move(made);
        QCoreApplication::exit(0);
    });
    if (const auto error = server.setUp()) {
        server.sendReady(error);
        return 1;
    }
    if (!sounds) QGuiApplication::exec();
    server.setSounds(*sounds);
    if (!server.sendReady(std::nullopt)) return 0;
    QSocketNotifier notifier(protocol::kSocketDescriptor, QSocketNotifier::Read);
    const auto serve = [&] {
        if (server.read() && server.drawPending()) return;
        notifier.setEnabled(false);
        // The app has let go: a sound still playing (the tear's last burst) ends first.
        QTimer::singleShot(server.hasSounds() ? kLastSoundMs : 0, &app, [] { QCoreApplication::exit(0); });
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, serve);
    // What arrived while it set up.
    serve();
    return QGuiApplication::exec();
}

}  // namespace tallimo
