// The CPU an HTTPS request through the libcurl loader costs, against a TLS server on 127.0.0.1 (a
// child process, so its CPU is not counted). The floor is the first request of the process, which
// parses the CA bundle once and makes the first TLS connection: thirteen requests at once after it
// must cost less than three such requests, since the bundle is not parsed again and TLS sessions
// are resumed, and thirteen more in turn reuse the open connections. The memory they leave is
// printed beside it.
//
// Usage: bench_HttpsRequestBench [--rounds N] [--brief]
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "platform/UrlLoader.h"

namespace {

namespace fs = std::filesystem;
using namespace tallimo;

constexpr int kConnections = 13;
constexpr double kGoal = 3;

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void get(UrlLoader& loader, const std::string& url) {
    HttpRequest request;
    request.url = url;
    const auto response = loader.send(request);
    if (response.status != 200 || response.body != "ok") throw std::runtime_error("unexpected answer");
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--brief") {
            brief = true;
        } else {
            std::fprintf(stderr, "usage: %s [--brief]\n", argv[0]);
            return 2;
        }
    }
    // A certificate for 127.0.0.1 that only this run trusts.
    auto pattern = (fs::temp_directory_path() / "tallimo-https-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path folder = pattern;
    const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::printf("skipped: openssl could not make a certificate\n");
        fs::remove_all(folder);
        return 0;
    }

    // The server runs in a child made before any thread exists here.
    int ready[2];
    if (::pipe(ready) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        httplib::SSLServer https(cert.c_str(), key.c_str());
        https.set_keep_alive_max_count(1000);
        https.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
        const int port = https.bind_to_any_port("127.0.0.1");
        [[maybe_unused]] auto written = ::write(ready[1], &port, sizeof port);
        https.listen_after_bind();
        ::_exit(0);
    }
    ::close(ready[1]);
    int port = 0;
    if (::read(ready[0], &port, sizeof port) != sizeof port || port <= 0) return 1;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    setCurlCaBundleForTesting(cert);

    int status = 0;
    try {
        auto loader = makeCurlUrlLoader();
        const double memoryBefore = residentMB();
        double cpu = processCpuSeconds();
        get(*loader, url);
        const double first = processCpuSeconds() - cpu;

        // Thirteen at once, as a refresh of thirteen connections sends them.
        const auto together = [&] {
            const double start = processCpuSeconds();
            std::vector<std::future<void>> requests;
            for (int i = 0; i < kConnections; ++i) {
                requests.push_back(std::async(std::launch::async, [&] { get(*loader, url); }));
            }
            for (auto& request : requests) request.get();
            return processCpuSeconds() - start;
        };
        const double concurrent = together();
        cpu = processCpuSeconds();
        for (int i = 0; i < kConnections; ++i) get(*loader, url);
        const double sequential = processCpuSeconds() - cpu;
        const double concurrentAgain = together();
        const double memoryKept = residentMB() - memoryBefore;

        std::printf("floor, the first HTTPS request of the process (CA bundle parsed, new TLS connection): %.1f ms CPU\n",
                    first * 1e3);
        std::printf("%d requests at once: %.1f ms CPU; ratio against floor %.2f (goal <= %.0f)\n", kConnections,
                    concurrent * 1e3, concurrent / first, kGoal);
        std::printf("%d requests in turn (connections reused): %.1f ms CPU; ratio against floor %.2f\n", kConnections,
                    sequential * 1e3, sequential / first);
        std::printf("%d requests at once again: %.1f ms CPU; ratio against floor %.2f\n", kConnections,
                    concurrentAgain * 1e3, concurrentAgain / first);
        std::printf("memory kept after %d requests: %.1f MB\n", 3 * kConnections + 1, memoryKept);
        if (!brief && concurrent / first > kGoal) status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a request failed: %s\n", error.what());
        status = 1;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(folder);
    return status;
}
