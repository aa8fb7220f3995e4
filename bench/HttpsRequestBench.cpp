// The CPU an HTTPS request costs through `CurlUrlLoader`, against a TLS server of our own on
// 127.0.0.1 (another process, so its CPU is not counted). The CA bundle trusted is the system's
// with the server's certificate added, so parsing it costs what it costs in the app.
//
// The floor is bare libcurl at its best in the same run: one multi handle whose connections and
// parsed CA store all its requests share. The loader should read the CA bundle once per process
// and reuse connections: a new connection that parsed the bundle again would cost some twenty
// times a request on a kept one. So, as ratios against the floor:
//   - the first request, which reads the bundle (goal <= 2);
//   - a request on a kept connection, where the loader's own hand-over to its driver thread is
//     all it adds (goal <= 3);
//   - thirteen requests at once on new connections (goal <= 2);
// and the resident memory the rounds leave behind stays small (goal <= 4 MB).
//
// Usage: bench_HttpsRequestBench [--rounds N] [--brief]
//   --brief runs one round and never fails on a ratio (CI checks that it runs, not its timing).
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchFigures.h"
#include "bench/support/LoopbackStandIn.h"
#include "bench/support/SelfSignedIdentity.h"
#include "core/platform/UrlLoader.h"

using tallimo::bench::LoopbackStandIn;
using tallimo::bench::median;
using tallimo::bench::SelfSignedIdentity;

namespace {

namespace fs = std::filesystem;

constexpr int kAtOnce = 13;
constexpr double kRatioGoal = 2.0;
constexpr double kKeptConnectionGoal = 3.0;
constexpr double kKeptMemoryGoalMb = 4.0;

// A usage answer of about the size the services send.
std::string answerBody() {
    std::string body = R"({"rate_limit":{"primary_window":{"used_percent":42,"reset_after_seconds":3600},"windows":[)";
    for (int i = 0; i < 24; ++i) {
        if (i > 0) body += ',';
        body += R"({"name":"window )" + std::to_string(i) + R"(","used":)" + std::to_string(i * 17) +
                R"(,"limit":1000,"resets_at":"2026-12-14T10:00:00Z"})";
    }
    return body + "]}}";
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_HttpsRequestBench: %s\n", what.c_str());
    ERR_print_errors_fp(stderr);
    std::exit(2);
}

// Answers every request with the usage answer, on a kept-alive connection unless the path is
// "/close". Runs in its own process.
[[noreturn]] void serve(int listener, const SelfSignedIdentity& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity.key.get()) != 1) {
        fail("the server could not set up TLS");
    }
    const std::string body = answerBody();
    const auto answerWith = [&body](const char* connection) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: " + connection + "\r\n\r\n" + body;
    };
    const std::string keepAnswer = answerWith("keep-alive");
    const std::string closeAnswer = answerWith("close");
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread([context, client, &keepAnswer, &closeAnswer] {
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                std::string pending;
                char buffer[4096];
                for (;;) {
                    const int read = SSL_read(ssl, buffer, sizeof buffer);
                    if (read <= 0) break;
                    pending.append(buffer, static_cast<std::size_t>(read));
                    // The benchmark sends GETs only: each blank line ends one request.
                    // "/close" asks for a connection that ends with its answer.
                    std::size_t end;
                    bool done = false;
                    while (!done && (end = pending.find("\r\n\r\n")) != std::string::npos) {
                        const bool closing = pending.rfind("GET /close ", 0) == 0;
                        pending.erase(0, end + 4);
                        const std::string& answer = closing ? closeAnswer : keepAnswer;
                        done = SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0 || closing;
                    }
                    if (done) break;
                }
            }
            SSL_free(ssl);
            close(client);
        }).detach();
    }
}

// libcurl without our loader: what the same requests cost at best. Its handles, connection cache
// and CA store live as long as it does.
class BareCurl {
public:
    explicit BareCurl(std::string caFile) : caFile_(std::move(caFile)), multi_(curl_multi_init()) {}
    ~BareCurl() {
        for (CURL* easy : handles_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
    }

    void run(const std::string& url, int count) {
        while (static_cast<int>(handles_.size()) < count) handles_.push_back(curl_easy_init());
        std::vector<std::string> bodies(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            CURL* easy = handles_[static_cast<std::size_t>(i)];
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);  // else libcurl does not cache the store
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BareCurl::collect);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
            curl_multi_add_handle(multi_, easy);
        }
        int running = 0;
        do {
            curl_multi_perform(multi_, &running);
            if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        } while (running > 0);
        CURLMsg* message;
        int left = 0;
        while ((message = curl_multi_info_read(multi_, &left)) != nullptr) {
            if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) {
                fail(std::string("bare libcurl failed: ") + curl_easy_strerror(message->data.result));
            }
        }
        for (int i = 0; i < count; ++i) curl_multi_remove_handle(multi_, handles_[static_cast<std::size_t>(i)]);
        for (const auto& body : bodies) {
            if (body.size() != answerBody().size()) fail("bare libcurl got a short answer");
        }
    }

private:
    static size_t collect(char* data, size_t size, size_t count, void* target) {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }

    std::string caFile_;
    CURLM* multi_;
    std::vector<CURL*> handles_;
};

// The threads requests are sent from, kept like the app's worker pool: a thread started per request
// would charge its start (and its malloc arena) to the loader.
class Senders {
public:
    explicit Senders(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this](std::stop_token stop) {
                std::uint64_t seen = 0;
                for (;;) {
                    std::function<void()> work;
                    {
                        std::unique_lock lock(mutex_);
                        changed_.wait(lock, stop, [&] { return round_ != seen && taken_ < wanted_; });
                        if (stop.stop_requested()) return;
                        seen = round_;
                        ++taken_;
                        work = work_;
                    }
                    work();
                    std::lock_guard lock(mutex_);
                    ++done_;
                    changed_.notify_all();
                }
            });
        }
    }

    /// Runs `work` on `count` of the threads at once and waits for all of them.
    void run(int count, std::function<void()> work) {
        std::unique_lock lock(mutex_);
        work_ = std::move(work);
        wanted_ = count;
        taken_ = 0;
        done_ = 0;
        ++round_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ == wanted_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::function<void()> work_;
    std::uint64_t round_ = 0;
    int wanted_ = 0;
    int taken_ = 0;
    int done_ = 0;
    std::vector<std::jthread> threads_;  // last: stopped and joined before what they use goes
};

void loaderRun(tallimo::UrlLoader& loader, Senders& senders, const std::string& url, int count) {
    const auto one = [&] {
        tallimo::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 30;
        const auto response = loader.send(request, {});
        if (response.status != 200 || response.body.size() != answerBody().size())
            fail("the loader got a wrong answer");
    };
    if (count == 1) return one();
    senders.run(count, one);
}

double cpuOf(const std::function<void()>& work) {
    const double before = cpuSeconds();
    work();
    return cpuSeconds() - before;
}

// What one client costs: its first request, a warm request one after another on the kept
// connection, and thirteen at once on new connections (the server closes each after answering).
struct Costs {
    double first = 0;
    double warm = 0;
    double atOnce = 0;
};

Costs measure(const std::function<void(const std::string&, int)>& run, const std::string& base, int rounds, int batch) {
    Costs costs;
    costs.first = cpuOf([&] { run(base + "/usage", 1); });
    std::vector<double> warm, atOnce;
    for (int round = 0; round < rounds; ++round) {
        warm.push_back(cpuOf([&] {
                           for (int i = 0; i < batch; ++i) run(base + "/usage", 1);
                       }) /
                       batch);
        atOnce.push_back(cpuOf([&] { run(base + "/close", kAtOnce); }));
    }
    costs.warm = median(warm);
    costs.atOnce = median(atOnce);
    return costs;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = tallimo::bench::roundsArguments(argc, argv, 9);
    if (!arguments.understood) return 2;
    const int rounds = arguments.rounds;
    const bool brief = arguments.brief;
    constexpr int kBatch = 20;

    const SelfSignedIdentity identity = SelfSignedIdentity::make({"localhost"});
    const fs::path folder = fs::temp_directory_path() / ("tallimo-https-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path caFile = folder / "ca.pem";
    {
        std::ofstream out(caFile);
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        out << system.rdbuf() << '\n' << identity.certificatePem();
    }

    LoopbackStandIn server;
    if (!server.start([&](int listener) { serve(listener, identity); }, 64))
        fail("the server could not start on 127.0.0.1");
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    Costs floor;
    {
        BareCurl bare(caFile.string());
        floor = measure([&](const std::string& url, int count) { bare.run(url, count); }, base, rounds, kBatch);
    }
    tallimo::CurlUrlLoaderTestHooks hooks;
    hooks.caFile = caFile.string();
    const auto loader = tallimo::makeCurlUrlLoaderForTesting(std::move(hooks));
    Senders senders(kAtOnce);
    const double memoryBefore = residentMb();
    const Costs costs = measure([&](const std::string& url, int count) { loaderRun(*loader, senders, url, count); },
                                base, rounds, kBatch);
    const double keptMb = residentMb() - memoryBefore;
    fs::remove_all(folder);
    curl_global_cleanup();

    const double firstRatio = costs.first / floor.first;
    const double warmRatio = costs.warm / floor.warm;
    const double atOnceRatio = costs.atOnce / floor.atOnce;
    std::printf(
        "CPU of the first request (CA bundle read, TLS handshake): loader %.1f ms, floor %.1f ms; ratio against floor "
        "%.2f (goal <= %.1f)\n",
        costs.first * 1e3, floor.first * 1e3, firstRatio, kRatioGoal);
    std::printf(
        "CPU of a request on a kept connection: loader %.3f ms, floor %.3f ms; ratio against floor %.2f (goal <= "
        "%.1f)\n",
        costs.warm * 1e3, floor.warm * 1e3, warmRatio, kKeptConnectionGoal);
    std::printf(
        "CPU of %d requests at once on new connections: loader %.1f ms, floor %.1f ms; ratio against floor %.2f (goal "
        "<= %.1f)\n",
        kAtOnce, costs.atOnce * 1e3, floor.atOnce * 1e3, atOnceRatio, kRatioGoal);
    std::printf("resident memory kept after %d rounds: %.1f MB (goal <= %.0f MB)\n", rounds, keptMb, kKeptMemoryGoalMb);
    if (brief) return 0;
    return firstRatio <= kRatioGoal && warmRatio <= kKeptConnectionGoal && atOnceRatio <= kRatioGoal &&
                   keptMb <= kKeptMemoryGoalMb
               ? 0
               : 1;
}
