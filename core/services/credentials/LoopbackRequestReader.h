#pragma once
// Reading one browser request on the sign-in listener, kept free of sockets so it can be fuzzed:
// the byte limits of a request head, and the parse of a callback request into its redirect values.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/providers/OAuthCallback.h"

namespace tallimo {

class LoopbackRequestReader {
public:
    /// A request longer than this is refused; exactly this many bytes are still read. Browsers
    /// send every cookie they hold for the loopback host, so heads of real sign-ins reach tens of
    /// kilobytes; this is the most a browser itself sends.
    static constexpr std::size_t kMaxRequestBytes = 256 * 1024;
    /// The most bytes asked of the connection at once.
    static constexpr std::size_t kReadChunkBytes = 16384;

    enum class Status {
        needMore,  // keep reading
        complete,  // the head (up to CR LF CR LF) is in the buffer: handle buffer()
        invalid,   // too long, or the peer ended before the head was complete
    };

    /// Adds received bytes and says what to do next.
    Status append(std::string_view bytes);
    /// The peer ended its side of the connection.
    Status peerClosed() const;
    const std::string& buffer() const { return buffer_; }

private:
    Status status() const;

    std::string buffer_;
    bool headComplete_ = false;
};

/// The redirect values of `request` when it is a GET of `callbackPath`; nothing when it is not a
/// callback (not UTF-8, a malformed request line, another method or path, a target that is not a
/// URL reference). The first "code", "state", "error" and "error_description" query items are
/// taken with percent-escapes decoded ("+" stays "+"); an item without "=" gives no value. The
/// error description alone is read as form data ("+" is a space): it is prose shown to the user,
/// while code and state must reach the exchange exactly as sent.
std::optional<OAuthCallback> parseLoopbackCallbackRequest(std::string_view request, std::string_view callbackPath);

}  // namespace tallimo
