#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that need a real socket: one connection at a time,
// each request read whole (head, then Content-Length bytes) and answered by the responder, then
// closed. cpp-httplib's Debian build is a shared library the test programs do not link, so a few
// lines of sockets stand in for it.
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tallimo::testing {

/// A listening TCP socket on an ephemeral port of 127.0.0.1 (close-on-exec); its port goes to
/// `port`. Throws std::runtime_error when it cannot listen.
int listenOnLoopback(int& port);

class LoopbackHttpServer {
public:
    /// Builds the whole answer (status line, headers, body) to one request.
    using Responder = std::function<std::string(const std::string& head, const std::string& body)>;

    /// Listens on an ephemeral port of 127.0.0.1; throws std::runtime_error when it cannot.
    explicit LoopbackHttpServer(Responder responder);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    /// The heads of the requests served so far, in order (request line and headers).
    std::vector<std::string> heads() const;

    /// "HTTP/1.1 <status> <reason>" with a JSON body, its length and "Connection: close".
    static std::string jsonResponse(int status, const std::string& body, const std::string& extraHeaders = {});

private:
    void serve(const std::stop_token& stop);

    Responder responder_;
    int port_ = 0;  // before listenFd_: opening the socket sets it
    int listenFd_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::jthread thread_;
};

}  // namespace tallimo::testing
