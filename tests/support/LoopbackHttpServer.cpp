/*
 * Serves HTTP requests on a loopback socket from one background thread. The constructor opens the
 * socket and starts the thread, which accepts a connection, reads one request, records its head,
 * sends what the responder returns and closes. The responder therefore runs on the server's
 * thread, and a slow one holds up the next connection. The mutex guards only the recorded heads,
 * which the test's thread reads.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace tallimo::testing {

namespace {

struct Request {
    std::string head;
    std::string body;
};

// Collects bytes until the blank line ends the head, then until the announced body length is
// there. With a 60-byte head and Content-Length 5 it stops once 65 bytes have come. Without that
// header the length stays 0 and the head alone completes the request.
Request readRequest(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t bodyStart = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        if (bodyStart == std::string::npos) {
            bodyStart = data.find("\r\n\r\n");
            if (bodyStart != std::string::npos) {
                bodyStart += 4;
                std::string head = data.substr(0, bodyStart);
                // Header names are case-insensitive, so the search runs on a lowercased copy; the
                // returned head keeps its original case.
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto at = head.find("\r\ncontent-length:");
                // 17 is the length of the search text: line break 2, name 14, colon 1. stoul skips
                // the space before the digits.
                if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + 17));
            }
        }
        if (bodyStart != std::string::npos && data.size() >= bodyStart + bodyLength) break;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        // The peer closed or the read failed: what has arrived so far is returned.
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // No blank line came, so everything received counts as head.
    if (bodyStart == std::string::npos) return {data, {}};
    return {data.substr(0, bodyStart), data.substr(bodyStart, bodyLength)};
}

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, which lets the system pick a free one; getsockname then reads
    // back which it chose.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

LoopbackHttpServer::LoopbackHttpServer(Responder responder)
    : responder_(std::move(responder)), listenFd_(listenOnLoopback(port_)) {
    // Started in the body, once the socket is listening and the members serve() uses are built.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    thread_.request_stop();
    // Joined before the socket is closed, so serve() never polls a closed descriptor; a request in
    // progress is finished first.
    thread_.join();
    ::close(listenFd_);
}

std::vector<std::string> LoopbackHttpServer::heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
}

// The extra headers are inserted as they are, so each must end with its own line break.
std::string LoopbackHttpServer::jsonResponse(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n" + extraHeaders +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackHttpServer::serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd fd{listenFd_, POLLIN, 0};
        // Waits at most 20 ms at a time, so an idle server notices a stop request soon.
        if (::poll(&fd, 1, 20) <= 0) continue;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const Request request = readRequest(connection);
        {
            const std::lock_guard lock(mutex_);
            // Recorded before the reply is sent, so a client that has its answer finds its request
            // in heads(). The lock is released before the responder runs, which may thus call
            // heads() itself.
            heads_.push_back(request.head);
        }
        const std::string reply = responder_(request.head, request.body);
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
}

}  // namespace tallimo::testing
