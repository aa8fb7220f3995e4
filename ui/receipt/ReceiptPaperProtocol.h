#pragma once
// What the app and the paper's helper process say to each other over their socket pair (a
// SOCK_SEQPACKET pair, so each message arrives whole), and the shared memory they hand over with
// it. The app sends the picture (in a memfd of its own), the poses and what the sounds are to play;
// the helper says once whether it can draw (with its sounds loaded, or none to be had), then answers each pose with a
// frame in one of its two frame buffers (memfds it sends along the first time it uses each). The app asks for one frame
// at a time and shows the latest, so a buffer is never written while the app shows it. Both sides are the same build:
// the messages are plain structs.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/app/presentation/ReceiptPaperPose.h"

namespace tallimo::ReceiptPaperProtocol {

/// The helper's name, installed beside the app.
inline constexpr const char* kHelperName = "tallimo-paper";
/// The descriptor the helper finds its end of the socket pair at.
inline constexpr int kSocketDescriptor = 3;
/// The helper's nice value: below the app's window, which it must never hold up.
inline constexpr int kHelperNice = 10;

enum class Kind : std::uint32_t { picture = 1, pose = 2, ready = 3, frame = 4, sound = 5 };

/// App to helper, with the memfd holding the rows (32 bits a pixel).
struct Picture {
    Kind kind = Kind::picture;
    std::int32_t width = 0, height = 0, bytesPerLine = 0, format = 0;
    double ratio = 1;
};

/// App to helper.
struct Pose {
    Kind kind = Kind::pose;
    std::uint64_t number = 0;
    ReceiptPaperPose pose;
    std::int32_t width = 0, height = 0;  // the surface, in points
    double ratio = 1;
};

/// App to helper: what the overlay asks of its sounds (ReceiptSounds), played by the helper.
enum class SoundAction : std::int32_t { printBurst, printStop, tearUpdate, tearRelease, tearFinish };
struct Sound {
    Kind kind = Kind::sound;
    SoundAction action = SoundAction::printStop;
    double value = 0;  // the burst's seconds, the tearing speed
};

/// Helper to app, once: `error` is -1 when it can draw, else a ReceiptGLError.
struct Ready {
    Kind kind = Kind::ready;
    std::int32_t error = -1;
};

/// Helper to app, for each pose; with the buffer's memfd the first time the buffer is used.
struct Frame {
    Kind kind = Kind::frame;
    std::uint64_t number = 0;
    std::int32_t error = -1;   // -1: drawn
    std::int32_t buffer = -1;  // 0 or 1; -1: nothing to show yet
    std::uint64_t bufferSize = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0, bytesPerLine = 0;  // device pixels
    std::int32_t samples = 0;
    double ratio = 1;
};

/// The kind of a received message (its first field), or 0 when it is too short for one.
inline Kind kindOf(const unsigned char* message, std::size_t size) {
    Kind kind{};
    if (size >= sizeof kind) std::memcpy(&kind, message, sizeof kind);
    return kind;
}

/// Sends one message, with `fd` attached when not -1. False when the peer is gone or the socket is
/// full.
bool send(int socket, const void* message, std::size_t size, int fd = -1);
/// Receives one message into `buffer`; an attached descriptor lands in `fd` (else -1). The
/// message's size; 0 at the end, -1 when none is waiting or on error (errno tells).
ssize_t receive(int socket, void* buffer, std::size_t size, int& fd);

/// A new anonymous memory file of `size` bytes (closed on exec), or -1.
int makeSharedMemory(const char* name, std::size_t size);

}  // namespace tallimo::ReceiptPaperProtocol
