#pragma once
// A stand-in server for the benchmarks: another process listening on 127.0.0.1, on a port the
// system picks, so its CPU is not counted with the benchmark's. It is killed when this goes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallimo::bench {

struct LoopbackStandIn {
    pid_t pid = -1;
    int port = 0;

    LoopbackStandIn() = default;
    LoopbackStandIn(const LoopbackStandIn&) = delete;
    LoopbackStandIn& operator=(const LoopbackStandIn&) = delete;
    ~LoopbackStandIn() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    /// Listens (on `wantedPort`, or one the system picks) and starts the process, which runs
    /// `serve(listener)` and must never return; false when the socket or the process could not be made.
    template <class Serve>
    bool start(Serve serve, int backlog, int wantedPort = 0) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(wantedPort));
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, backlog) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) ::close(listener);
            return false;
        }
        port = ntohs(address.sin_port);
        pid = ::fork();
        if (pid == 0) serve(listener);
        ::close(listener);
        return pid > 0;
    }
};

}  // namespace tallimo::bench
