// Refreshing one connection of each of the thirteen services against servers that answer after
// their own latency and cost some CPU per request, through the real fetcher, decoders, snapshot
// builders and widget export (on a real disk). The connections are fetched side by side, so
// refreshing all of them should take about as long as refreshing the slowest one alone: the floor
// is that single refresh, measured in the same run, and the ratio of the medians must stay at or
// below 1.3.
//
// Usage: bench_ConnectionRefreshBench [--rounds N] [--brief]
//   --brief runs one round and never fails on the ratio (CI checks that it runs, not its timing).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/BenchFigures.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/Error.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace tallimo;
using tallimo::bench::BlockingMainQueue;
using tallimo::bench::median;
using tallimo::bench::threadCpuSeconds;
using namespace tallimo::testing;
using namespace tallimo::testing::serviceanswers;
using Steady = std::chrono::steady_clock;

constexpr double kGoal = 1.3;
constexpr auto kRequestCpu = std::chrono::microseconds(1500);  // TLS and decoding, roughly

// Each host answers after a latency of its own (60 to 140 ms) and every request costs some CPU.
class LatentServers final : public UrlLoader {
public:
    explicit LatentServers(std::shared_ptr<FakeUrlLoader> fake) : fake_(std::move(fake)) {}

    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        const double cpuEnd = threadCpuSeconds() + std::chrono::duration<double>(kRequestCpu).count();
        volatile unsigned spin = 0;
        while (threadCpuSeconds() < cpuEnd) spin = spin + 1;

        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, latencyOf(request.url), [] { return false; });
        if (stop.stop_requested()) throw CancelledError();
        return fake_->send(request, stop);
    }

    static std::chrono::milliseconds latencyOf(const std::string& url) {
        const auto hostStart = url.find("://");
        const auto host = url.substr(hostStart + 3, url.find('/', hostStart + 3) - hostStart - 3);
        return std::chrono::milliseconds(60 + 10 * static_cast<int>(std::hash<std::string>{}(host) % 9));
    }

private:
    std::shared_ptr<FakeUrlLoader> fake_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = tallimo::bench::roundsArguments(argc, argv, 9);
    if (!arguments.understood) return 2;
    const int rounds = arguments.rounds;
    const bool brief = arguments.brief;

    TestEnvironment environment;  // a folder of its own, an in-memory keyring
    FakeClock clock{kStart};
    auto server = std::make_shared<FakeUrlLoader>();
    std::shared_ptr<UrlLoader> session = std::make_shared<LatentServers>(server);
    FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, clock, nullptr};
    std::function<Date()> now = [&clock] { return clock.now(); };
    CodexCredentialProvider codex{CodexOAuthClient(session, now), CodexCredentialProvider::kRefreshLeeway, clock};
    ClaudeCredentialProvider claude{ClaudeOAuthClient(session, now), ClaudeCredentialProvider::kRefreshLeeway, clock};
    GrokCredentialProvider grok{GrokOAuthClient(session, now), GrokCredentialProvider::kRefreshLeeway, clock};
    KimiCredentialProvider kimi{KimiOAuthClient(session, clock), KimiCredentialProvider::kRefreshLeeway, clock};
    CursorCredentialProvider cursor{
        CursorOAuthClient(CursorUsageClient(session, CursorCredentialProvider::kRefreshTimeout, clock), now),
        CursorCredentialProvider::kRefreshLeeway, clock};
    ConnectionSnapshotFetcher fetcher{session, notifier, clock, {&codex, &claude, &grok, &kimi, &cursor}};

    std::vector<AccountConnectionRecord> library;
    for (const auto& answer : testing::serviceanswers::serviceAnswers()) {
        const std::string& provider = answer.provider;
        auto record = testing::serviceanswers::connectionOf(provider);
        record.name = AccountConnectionRecord::providerDisplayName(provider);
        answer.arrange(record, *server);
        library.push_back(record);
    }
    tallimo::testing::storeLibrary(library);

    BlockingMainQueue queue;
    ConnectionCatalog::Options options;
    options.fetch = [&fetcher](const AccountConnectionRecord& connection, std::stop_token stop) {
        return fetcher.fetchSnapshot(connection, stop);
    };
    options.now = now;
    ConnectionCatalog catalog(queue, std::move(options));

    const auto timed = [&](const std::function<void(std::function<void()>)>& start) {
        bool done = false;
        const auto begin = Steady::now();
        start([&done] { done = true; });
        queue.runUntil(done);
        return std::chrono::duration<double>(Steady::now() - begin).count();
    };

    // One warm-up pass, then rounds that each time every connection alone and all of them together.
    timed([&](auto done) { catalog.refreshAll(false, done); });
    for (const auto& record : library) {
        if (!catalog.snapshots().contains(record.id) || catalog.snapshots().at(record.id).errorMessage) {
            std::fprintf(stderr, "the %s connection did not refresh\n", record.providerRaw.c_str());
            return 1;
        }
    }
    std::vector<double> all;
    std::map<std::string, std::vector<double>> single;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& record : library) {
            single[record.providerRaw].push_back(timed([&](auto done) { catalog.refresh(record.id, done); }));
        }
        all.push_back(timed([&](auto done) { catalog.refreshAll(false, done); }));
    }

    std::string slowest;
    double floor = 0;
    for (const auto& [provider, times] : single) {
        const double m = median(times);
        if (m > floor) {
            floor = m;
            slowest = provider;
        }
    }
    const double together = median(all);
    const double ratio = together / floor;
    std::printf("refresh of %zu connections: median %.1f ms over %d rounds\n", library.size(), together * 1e3, rounds);
    std::printf("floor, one refresh of the slowest connection (%s) alone: median %.1f ms\n", slowest.c_str(),
                floor * 1e3);
    std::printf("ratio against floor: %.2f (goal <= %.1f)\n", ratio, kGoal);
    return !brief && ratio > kGoal ? 1 : 0;
}
