// A computer that has just received a large synced library: every connection without credentials
// on this computer, the normal state after a sync. Two figures, each taken in a process of its own
// (a fresh heap, and a peak memory of that library alone):
//  - one refresh round of the real catalog and sync controller over 200 and over 2,000 such
//    connections, with the keyring counting its reads: at most 2 reads per connection, and the
//    CPU time and the peak memory of 2,000 at most 12 times those of 200 (10 is linear);
//  - the real application started on 2,000 such connections, its window shown: the longest time
//    the GUI thread does not turn (the start itself, then a probe ticking every 4 ms while the
//    first refresh round runs) must stay at or below 100 ms.
//
// Usage: bench_SyncedLibraryBench [--rounds N] [--brief]
//   --brief runs one round and never fails on a goal (CI checks that it runs, not its timing).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/BenchFigures.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/Error.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/app/CorvaneApp.h"

namespace {

using namespace tallimo;
using tallimo::bench::BlockingMainQueue;
using tallimo::bench::median;
using tallimo::bench::threadCpuSeconds;
using namespace tallimo::testing;

constexpr int kSmall = 200;
constexpr int kLarge = 2000;
constexpr double kReadsGoal = 2;
constexpr double kRatioGoal = 12;
constexpr double kDelayGoal = 100;  // ms
constexpr const char* kAccount = "acct";

// The library as sync leaves it: the document of the active sync account and the library it wrote.
void storeSyncedLibrary(int count) {
    auto suite = PreferencesSuite::shared();
    ConnectionSyncDocument document;
    document.migratedLocal = true;
    document.zoneSeen = true;
    const std::string writer = "DDDDDDDD-0000-4000-8000-000000000001";
    for (int i = 0; i < count; ++i) {
        AccountConnectionRecord r;
        r.id = Uuid::random();
        r.providerRaw = i % 2 ? "claude" : "codex";
        r.name = "Connection " + std::to_string(i);
        r.createdAt = Date{1000.0 + i};
        r.cloudAccount = kAccount;
        r.usesLegacyCredentials = false;
        r.accountIdentity = "user-" + std::to_string(i) + "@example.com";
        document.recordLocalChange(r, writer, false);
    }
    for (auto& [name, entry] : document.entries) entry.pending = false;
    suite->setString(kActiveCloudAccountKey, kAccount);
    suite->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, false);
    suite->setData(std::string("icloud.") + kAccount + ".document", document.encoded());
    AccountConnectionRecord::saveLibrary(document.activeConnections());
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix)) return std::atof(line.c_str() + prefix.size()) / 1024;
    }
    return 0;
}

// Starts the peak of resident memory again from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `job` in a child process and returns the figures it wrote back.
std::vector<double> inChild(const std::function<std::vector<double>()>& job, std::size_t count) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto figures = job();
        (void)!::write(fds[1], figures.data(), figures.size() * sizeof(double));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<double> figures(count);
    const auto bytes = ::read(fds[0], figures.data(), count * sizeof(double));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (bytes != static_cast<ssize_t>(count * sizeof(double)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measuring process failed\n");
        std::exit(1);
    }
    return figures;
}

// Lets the writer and the main queue finish what they hold.
void settle(BlockingMainQueue& queue) {
    for (int i = 0; i < 3; ++i) {
        BackgroundWriter::shared().drain();
        bool turned = false;
        queue.post([&] { turned = true; });
        queue.runUntil(turned);
    }
}

// One refresh round over `count` synced connections: keyring reads per connection, CPU seconds of
// the process and the growth of its peak memory in MB (from before the library was loaded).
std::vector<double> refreshRound(int count) {
    TestEnvironment environment;
    storeSyncedLibrary(count);
    BlockingMainQueue queue;
    resetPeak();
    const double idle = statusMegabytes("VmHWM");
    const double cpuStart = processCpuSeconds();

    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = PreferencesSuite::shared();
    syncOptions.pollSeconds = 0;
    syncOptions.reloadAllTimelines = [] {};
    auto sync = std::make_unique<CloudConnectionSyncController>(queue, SystemClock::shared(), std::move(syncOptions));
    auto* controller = sync.get();
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.cloudSync = std::move(sync);
    options.reloadTimelines = [](const std::string&) {};
    ConnectionCatalog catalog(queue, std::move(options));
    settle(queue);

    const int readsBefore = environment.keychain().copyCount();
    bool done = false;
    catalog.refreshAll(false, [&] { done = true; });
    queue.runUntil(done);
    settle(queue);
    const int reads = environment.keychain().copyCount() - readsBefore;
    const double cpu = processCpuSeconds() - cpuStart;
    const double memory = statusMegabytes("VmHWM") - idle;
    if (controller->waitingForCredentials() != count) {
        std::fprintf(stderr, "%d connections wait, not %d\n", controller->waitingForCredentials(), count);
        std::exit(1);
    }
    return {static_cast<double>(reads) / count, cpu, memory};
}

// The application started on `count` synced connections: the start's own time, the longest late
// tick while it settles and refreshes (3 s), in ms; then the GUI thread's own CPU time in each of
// the two, which a busy machine does not stretch.
std::vector<double> startDelays(int count) {
    TestEnvironment environment;
    storeSyncedLibrary(count);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ensureQtApplication("bench_SyncedLibraryBench");
    CorvaneApp::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.useSystemTray = false;
    options.services = [&environment](MainQueue& queue) { return environment.services(queue); };

    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuSeconds();
    auto app = std::make_unique<CorvaneApp>(std::move(options));
    const double start = static_cast<double>(clock.elapsed());
    const double startCpu = (threadCpuSeconds() - cpuBefore) * 1e3;

    constexpr int kInterval = 4;
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    double lastCpu = threadCpuSeconds();
    double longestCpu = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kInterval);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last - kInterval);
        last = now;
        const double cpu = threadCpuSeconds();
        longestCpu = std::max(longestCpu, (cpu - lastCpu) * 1e3);
        lastCpu = cpu;
    });
    probe.start();
    last = clock.elapsed();
    lastCpu = threadCpuSeconds();
    processEventsUntil([] { return false; }, 3000);
    probe.stop();
    app.reset();
    BackgroundWriter::shared().drain();
    return {start, static_cast<double>(longest), startCpu, longestCpu};
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = tallimo::bench::roundsArguments(argc, argv, 3);
    if (!arguments.understood) return 2;
    std::vector<double> reads;
    std::vector<double> cpuSmall, cpuLarge, memorySmall, memoryLarge, starts, ticks, startsCpu, ticksCpu;
    for (int round = 0; round < arguments.rounds; ++round) {
        const auto small = inChild([] { return refreshRound(kSmall); }, 3);
        const auto large = inChild([] { return refreshRound(kLarge); }, 3);
        reads.push_back(std::max(small[0], large[0]));
        cpuSmall.push_back(small[1]);
        cpuLarge.push_back(large[1]);
        memorySmall.push_back(small[2]);
        memoryLarge.push_back(large[2]);
        const auto delays = inChild([] { return startDelays(kLarge); }, 4);
        starts.push_back(delays[0]);
        ticks.push_back(delays[1]);
        startsCpu.push_back(delays[2]);
        ticksCpu.push_back(delays[3]);
    }
    const double readsPer = *std::max_element(reads.begin(), reads.end());
    const double cpuRatio = median(cpuLarge) / median(cpuSmall);
    const double memoryRatio = median(memoryLarge) / median(memorySmall);
    const double longest = std::max(median(starts), median(ticks));
    std::printf("refresh round without credentials: %.2f keyring reads per connection (goal <= %.0f)\n", readsPer,
                kReadsGoal);
    std::printf("  CPU %d: %.1f ms, %d: %.1f ms; ratio %.2f (goal <= %.0f)\n", kSmall, median(cpuSmall) * 1e3, kLarge,
                median(cpuLarge) * 1e3, cpuRatio, kRatioGoal);
    std::printf("  peak memory %d: %.1f MB, %d: %.1f MB; ratio %.2f (goal <= %.0f)\n", kSmall, median(memorySmall),
                kLarge, median(memoryLarge), memoryRatio, kRatioGoal);
    std::printf("start with %d synced connections: start %.0f ms, longest late tick after %.0f ms (goal <= %.0f)\n",
                kLarge, median(starts), median(ticks), kDelayGoal);
    std::printf("  GUI thread CPU: start %.0f ms, longest between two ticks %.0f ms\n", median(startsCpu),
                median(ticksCpu));
    std::printf("(median of %d rounds)\n", arguments.rounds);
    if (arguments.brief) return 0;
    bool failed = false;
    if (readsPer > kReadsGoal) {
        std::printf("FAILED: a refresh round reads the keyring too often\n");
        failed = true;
    }
    if (cpuRatio > kRatioGoal || memoryRatio > kRatioGoal) {
        std::printf("FAILED: a refresh round grows faster than the library\n");
        failed = true;
    }
    if (longest > kDelayGoal) {
        std::printf("FAILED: the GUI thread stops too long at start\n");
        failed = true;
    }
    return failed ? 1 : 0;
}
