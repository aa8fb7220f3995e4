#pragma once
// A rotating OAuth token endpoint on 127.0.0.1 and the few helpers of tests that race refreshes
// across forked processes (the application and the widget host stand-ins).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Json.h"
#include "platform/UrlLoader.h"

namespace tallimo::testing {

// The token endpoint, served on 127.0.0.1 by the test process (a few lines of sockets: the test
// programs do not link cpp-httplib's shared library). Each refresh token is accepted once; the answer
// is delayed so a second caller that did not wait for the lock would be caught sending the spent token.
class RotatingTokenServer {
public:
    RotatingTokenServer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~RotatingTokenServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }

    void reset(const std::string& round) {
        const std::lock_guard lock(mutex_);
        round_ = round;
        generation_ = 0;
        validRefreshToken_ = refreshToken(0);
        refreshes_ = 0;
        refusals_ = 0;
    }
    std::string refreshToken(int generation) const { return "refresh-" + round_ + "-" + std::to_string(generation); }
    std::string accessToken(int generation) const { return "access-" + round_ + "-" + std::to_string(generation); }
    int refreshes() const {
        const std::lock_guard lock(mutex_);
        return refreshes_;
    }
    int refusals() const {
        const std::lock_guard lock(mutex_);
        return refusals_;
    }

private:
    void serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd fd{listenFd_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const std::string reply = answer(readRequest(connection));
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    // The body of one request (head up to the blank line, then Content-Length bytes).
    static std::string readRequest(int connection) {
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
                    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const auto at = head.find("\r\ncontent-length:");
                    if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + 17));
                }
            }
            if (bodyStart != std::string::npos && data.size() >= bodyStart + bodyLength) break;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return bodyStart == std::string::npos ? std::string() : data.substr(bodyStart, bodyLength);
    }

    std::string answer(const std::string& body) {
        std::string presented;
        try {
            presented = parseJson(body).value("refresh_token", "");
        } catch (const std::exception&) {
        }
        Json reply;
        {
            const std::lock_guard lock(mutex_);
            if (presented.empty() || presented != validRefreshToken_) {
                ++refusals_;
                return response(400, R"({"error":"invalid_grant","error_description":"Refresh token reused"})");
            }
            ++refreshes_;
            ++generation_;
            validRefreshToken_ = refreshToken(generation_);  // the presented token is spent from now on
            reply = Json{{"access_token", accessToken(generation_)},
                         {"refresh_token", validRefreshToken_},
                         {"expires_in", 28800},
                         {"token_type", "Bearer"}};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return response(200, compactJson(reply));
    }

    static std::string response(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string round_;
    int generation_ = 0;
    std::string validRefreshToken_;
    int refreshes_ = 0;
    int refusals_ = 0;
    std::jthread thread_;
};

// Sends every request to the local token server instead of the service's host (same path), through
// the real libcurl loader.
class LoopbackForwarder final : public UrlLoader {
public:
    explicit LoopbackForwarder(int port) : port_(port), inner_(makeCurlUrlLoader()) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        HttpRequest forwarded = request;
        const auto scheme = request.url.find("://");
        const auto path = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        forwarded.url = "http://127.0.0.1:" + std::to_string(port_) +
                        (path == std::string::npos ? std::string("/") : request.url.substr(path));
        return inner_->send(forwarded, std::move(stop));
    }

private:
    int port_;
    std::shared_ptr<UrlLoader> inner_;
};

inline std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits for `pid` up to `seconds`; kills it after that. True when it exited with status 0.
inline bool awaitChild(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tallimo::testing
