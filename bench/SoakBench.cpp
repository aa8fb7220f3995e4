// Weeks in the tray, compressed: the catalog refreshes N connections (one of each of the thirteen
// services by default) over and over through the real fetcher, decoders, snapshot builders, widget
// export (on a real disk) and the libcurl loader, against a local HTTPS stand-in of the services
// (another process on 127.0.0.1 with a certificate made for the run, which the loader trusts). The
// keyring is the in-memory one of the tests, as the benchmark must run where no Secret Service is;
// --real-keyring uses the session's Secret Service instead (run it inside a session with an
// unlocked keyring, as scripts/test runs the tests).
//
// It reports resident and proportional memory (/proc/self/smaps_rollup) after 100, 500 and 1,000
// refreshes, and the longest delay of the main queue (a probe posted every 5 ms). A refresh is one
// pass over every connection. Goal: memory after 1,000 refreshes within 2 MB of memory after 500.
//
// Usage: bench_SoakBench [--refreshes N] [--connections N] [--real-keyring] [--brief]
//   --brief runs 50 refreshes (checkpoints scaled down) and never fails on the goal.
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchFigures.h"
#include "bench/support/LoopbackStandIn.h"
#include "bench/support/SelfSignedIdentity.h"
#include "bench/support/ServiceStandIn.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Keychain.h"
#include "core/platform/Logger.h"
#include "core/platform/UrlLoader.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace tallimo;
using tallimo::bench::BlockingMainQueue;
using tallimo::bench::LoopbackStandIn;
using tallimo::bench::SelfSignedIdentity;
using tallimo::bench::serveServices;
using namespace tallimo::testing;
using namespace tallimo::testing::serviceanswers;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGrowthGoalMb = 2.0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_SoakBench: %s\n", what.c_str());
    ERR_print_errors_fp(stderr);
    std::exit(2);
}

// Posts itself every 5 ms and records the longest time a post waited for the main queue.
class LagProbe {
public:
    explicit LagProbe(MainQueue& queue)
        : thread_([this, &queue](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  if (waiting_.exchange(true)) continue;  // the last probe has not run yet
                  queue.post([this, posted = Steady::now()] {
                      const auto late = Steady::now() - posted;
                      auto longest = longest_.load();
                      while (late.count() > longest && !longest_.compare_exchange_weak(longest, late.count())) {
                      }
                      waiting_ = false;
                  });
              }
          }) {}
    double longestMs() const { return std::chrono::duration<double, std::milli>(Steady::duration(longest_)).count(); }

private:
    std::atomic<bool> waiting_ = false;
    std::atomic<Steady::rep> longest_ = 0;
    std::jthread thread_;  // last: stops before what it uses goes
};

// The app's Qt event loop runs GLib's default main context on the GUI thread (Qt's GLib event
// dispatcher), so what libsecret and GIO queue there is handled and freed; the benchmark's main
// thread runs it likewise between refreshes, once libsecret has loaded GLib.
void runGlibDefaultContext() {
    using Iteration = int (*)(void*, int);
    static Iteration iteration = nullptr;
    if (iteration == nullptr) {
        void* glib = ::dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (glib == nullptr) return;
        iteration = reinterpret_cast<Iteration>(::dlsym(glib, "g_main_context_iteration"));
        if (iteration == nullptr) return;
    }
    while (iteration(nullptr, 0) != 0) {
    }
}

struct Memory {
    double residentMb = 0;
    double proportionalMb = 0;
};

Memory memoryNow() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    Memory memory;
    while (std::getline(rollup, line)) {
        if (line.rfind("Rss:", 0) == 0) memory.residentMb = std::stod(line.substr(4)) / 1024.0;
        if (line.rfind("Pss:", 0) == 0) memory.proportionalMb = std::stod(line.substr(4)) / 1024.0;
    }
    return memory;
}

// What the app builds over its loader: the credential providers and the fetcher.
struct Fetching {
    Fetching(std::shared_ptr<UrlLoader> session, FakeClock& clock)
        : notifier(center, clock, nullptr),
          now([&clock] { return clock.now(); }),
          codex(CodexOAuthClient(session, now), CodexCredentialProvider::kRefreshLeeway, clock),
          claude(ClaudeOAuthClient(session, now), ClaudeCredentialProvider::kRefreshLeeway, clock),
          grok(GrokOAuthClient(session, now), GrokCredentialProvider::kRefreshLeeway, clock),
          kimi(KimiOAuthClient(session, clock), KimiCredentialProvider::kRefreshLeeway, clock),
          cursor(CursorOAuthClient(CursorUsageClient(session, CursorCredentialProvider::kRefreshTimeout, clock), now),
                 CursorCredentialProvider::kRefreshLeeway, clock),
          fetcher(session, notifier, clock, {&codex, &claude, &grok, &kimi, &cursor}) {}

    FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier;
    std::function<Date()> now;
    CodexCredentialProvider codex;
    ClaudeCredentialProvider claude;
    GrokCredentialProvider grok;
    KimiCredentialProvider kimi;
    CursorCredentialProvider cursor;
    ConnectionSnapshotFetcher fetcher;
};

std::atomic<int> loggedErrors = 0;
void countLine(LogLevel level, const std::string&, const std::string& line) {
    if (level >= LogLevel::error && loggedErrors++ < 5) std::fprintf(stderr, "logged: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int refreshes = 1000;
    int connections = 13;
    bool brief = false;
    bool realKeyring = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--real-keyring") {
            realKeyring = true;
        } else if (arg == "--brief") {
            brief = true;
            refreshes = 50;
        } else if (arg == "--refreshes" && i + 1 < argc) {
            refreshes = std::max(10, std::atoi(argv[++i]));
        } else if (arg == "--connections" && i + 1 < argc) {
            connections = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--refreshes N] [--connections N] [--real-keyring] [--brief]\n", argv[0]);
            return 2;
        }
    }
    // The stand-in is reached directly, never through a proxy of the environment.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);

    TestEnvironment environment;            // a folder of its own, an in-memory keyring
    Logger::setSinkForTesting(&countLine);  // the tests' sink would keep every line
    if (realKeyring) useKeychainBackend(makeSecretServiceKeychain());
    std::printf("keyring: %s\n", realKeyring ? "the session's Secret Service" : "in memory");
    FakeClock clock{kStart};

    // The services' answers, for connections one of each service, then again from the first.
    auto services = std::make_shared<FakeUrlLoader>();
    std::vector<AccountConnectionRecord> library;
    const auto& answers = serviceAnswers();
    for (int i = 0; i < connections; ++i) {
        const auto& answer = answers[static_cast<std::size_t>(i) % answers.size()];
        auto record = connectionOf(answer.provider);
        record.name = AccountConnectionRecord::providerDisplayName(answer.provider) + " " + std::to_string(i + 1);
        answer.arrange(record, *services);
        library.push_back(record);
    }
    tallimo::testing::storeLibrary(library);

    // One pass straight against the answers names the hosts the certificate must cover.
    std::set<std::string> hosts;
    {
        Fetching direct(services, clock);
        for (const auto& record : library) direct.fetcher.fetchSnapshot(record, {});
        for (const auto& request : services->requests()) {
            const auto start = request.url.find("://") + 3;
            hosts.insert(request.url.substr(start, request.url.find_first_of(":/", start) - start));
        }
        services->clearRequests();
    }
    const SelfSignedIdentity identity = SelfSignedIdentity::make(hosts);
    const fs::path caFile = environment.root() / "stand-in-ca.pem";
    {
        std::ofstream out(caFile);
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        out << system.rdbuf() << '\n' << identity.certificatePem();
    }
    LoopbackStandIn server;
    if (!server.start(
            [&](int listener) {
                Logger::setSinkForTesting(nullptr);
                if (!serveServices(listener, identity, *services)) fail("the stand-in could not set up TLS");
            },
            256))
        fail("the stand-in could not start on 127.0.0.1");

    CurlUrlLoaderTestHooks hooks;
    hooks.caFile = caFile.string();
    hooks.connectTo = {"::127.0.0.1:" + std::to_string(server.port)};
    Fetching fetching(makeCurlUrlLoaderForTesting(std::move(hooks)), clock);

    BlockingMainQueue queue;
    ConnectionCatalog::Options options;
    options.fetch = [&fetching](const AccountConnectionRecord& connection, std::stop_token stop) {
        return fetching.fetcher.fetchSnapshot(connection, stop);
    };
    options.now = fetching.now;
    ConnectionCatalog catalog(queue, std::move(options));

    const auto refreshAll = [&] {
        bool done = false;
        catalog.refreshAll(false, [&done] { done = true; });
        queue.runUntil(done);
        runGlibDefaultContext();
    };
    const auto failures = [&] {
        int failed = 0;
        for (const auto& record : library) {
            const auto found = catalog.snapshots().find(record.id);
            if (found == catalog.snapshots().end() || found->second.errorMessage) {
                if (failed++ == 0) {
                    std::fprintf(
                        stderr, "the %s connection did not refresh: %s\n", record.providerRaw.c_str(),
                        found == catalog.snapshots().end() ? "no snapshot" : found->second.errorMessage->c_str());
                }
            }
        }
        return failed;
    };

    // Checkpoints at a tenth, a half and the whole of the run (100, 500 and 1,000 by default).
    const std::vector<int> checkpoints{std::max(1, refreshes / 10), refreshes / 2, refreshes};
    std::vector<Memory> measured;
    LagProbe probe(queue);
    const auto begin = Steady::now();
    const Memory start = memoryNow();
    int failedRefreshes = 0;
    for (int refresh = 1; refresh <= refreshes; ++refresh) {
        refreshAll();
        if (failures() > 0) ++failedRefreshes;
        if (std::find(checkpoints.begin(), checkpoints.end(), refresh) != checkpoints.end()) {
            measured.push_back(memoryNow());
            std::printf("after %4d refreshes: resident %.1f MB, proportional %.1f MB\n", refresh,
                        measured.back().residentMb, measured.back().proportionalMb);
            std::fflush(stdout);
        }
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - begin).count();
    std::printf("%d refreshes of %d connections in %.1f s (%.1f ms each); %d refreshes with a failed connection\n",
                refreshes, connections, seconds, seconds * 1e3 / refreshes, failedRefreshes);
    std::printf("memory before the first refresh: resident %.1f MB, proportional %.1f MB\n", start.residentMb,
                start.proportionalMb);
    std::printf("longest main-queue delay: %.1f ms\n", probe.longestMs());
    const double residentGrowth = measured[2].residentMb - measured[1].residentMb;
    const double proportionalGrowth = measured[2].proportionalMb - measured[1].proportionalMb;
    std::printf("growth from %d to %d refreshes: resident %+.2f MB, proportional %+.2f MB (goal: at most +%.0f MB)\n",
                checkpoints[1], checkpoints[2], residentGrowth, proportionalGrowth, kGrowthGoalMb);
    if (failedRefreshes > 0) return 1;  // not a matter of timing: the stand-in answers everything
    if (brief) return 0;
    // Memory may fall (pages shared with the forked stand-in count for half until either writes them).
    const bool met = residentGrowth <= kGrowthGoalMb && proportionalGrowth <= kGrowthGoalMb;
    return met ? 0 : 1;
}
