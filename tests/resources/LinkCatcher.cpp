// Stands in for a running Tallimo in the install test: listens where the app's single-instance
// socket lives ($XDG_RUNTIME_DIR/<app id>-<uid>), then runs the given launcher command, takes the one
// line a second start of the app hands on, answers "ok" and prints the line. Listening before the
// launcher runs means the started app always forwards and ends, never stays as the instance itself.
//   tallimo_link_catcher <seconds> <command> [arguments…]
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seconds> <command> [arguments…]\n", argv[0]);
        return 2;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) {
        std::fprintf(stderr, "XDG_RUNTIME_DIR is not set\n");
        return 2;
    }
    const std::string path = std::string(runtime) + "/" TALLIMO_BUNDLE_IDENTIFIER "-" + std::to_string(::geteuid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0) {
        std::perror("listen");
        return 2;
    }

    pid_t launcher = 0;
    if (::posix_spawnp(&launcher, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror("launcher");
        return 2;
    }
    int result = 1;
    pollfd waiting{server, POLLIN, 0};
    if (::poll(&waiting, 1, std::atoi(argv[1]) * 1000) == 1) {
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line;
        char byte = 0;
        pollfd reading{client, POLLIN, 0};
        while (client >= 0 && line.size() < 1024 && ::poll(&reading, 1, 5000) == 1 && ::read(client, &byte, 1) == 1 &&
               byte != '\n') {
            line += byte;
        }
        if (client >= 0 && byte == '\n') {
            [[maybe_unused]] auto written = ::write(client, "ok\n", 3);
            std::printf("%s\n", line.c_str());
            result = 0;
        }
        if (client >= 0) ::close(client);
    } else {
        std::fprintf(stderr, "nothing arrived\n");
    }
    // The launcher ends once it handed the line on; one that does not within the same time is killed.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    while (::waitpid(launcher, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the launcher did not end\n");
            ::kill(launcher, SIGKILL);
            ::waitpid(launcher, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(server);
    ::unlink(path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the launcher failed (status %d)\n", status);
        result = 1;
    }
    return result;
}
