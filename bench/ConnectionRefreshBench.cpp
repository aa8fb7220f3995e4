// Refreshing one connection of each of the thirteen services whose answers all take the same time.
// The connections must be fetched side by side: "ratio" is the refresh-all time divided by one
// answer's delay and must stay at or below 1.3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "corvaneMac/catalog/ConnectionCatalog.h"
#include "corvaneMac/credentials/UsageProvider.h"
#include "platform/Container.h"
#include "platform/Error.h"
#include "platform/Keychain.h"
#include "tests/support/InMemoryKeychain.h"
#include "platform/Preferences.h"

namespace {

using namespace tallimo;
using Clock = std::chrono::steady_clock;

constexpr auto kDelay = std::chrono::milliseconds(100);

// The main thread of the benchmark: posted work runs when the benchmark drains it.
class BlockingMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        posted_.notify_one();
    }
    void runUntil(const bool& done) {
        while (!done) {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return !work_.empty(); });
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
};

// One fake service per connection: answers after the fixed delay unless stopped first.
ConnectionUsageSnapshot slowService(const AccountConnectionRecord&, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kDelay, [] { return false; });
    if (stop.stop_requested()) throw CancelledError();
    ConnectionUsageSnapshot snapshot;
    snapshot.usedPercent = 50;
    return snapshot;
}

void BM_RefreshAllThirteenServices(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / "tallimo-refresh-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    Container::overrideRootForTesting(root);
    PreferencesSuite::resetForTesting();
    useKeychainBackend(std::make_shared<InMemoryKeychain>());

    std::vector<AccountConnectionRecord> library;
    for (const auto provider : kAllUsageProviders) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = std::string(rawValue(provider));
        record.name = AccountConnectionRecord::providerDisplayName(record.providerRaw);
        record.createdAt = Date{800000000};
        library.push_back(record);
    }
    AccountConnectionRecord::saveLibrary(library);

    BlockingMainQueue queue;
    ConnectionCatalog::Options options;
    options.fetch = slowService;
    options.reloadTimelines = [](const std::string&) {};
    ConnectionCatalog catalog(queue, std::move(options));

    double worstRatio = 0;
    for (auto _ : state) {
        bool done = false;
        const auto start = Clock::now();
        catalog.refreshAll(false, [&] { done = true; });
        queue.runUntil(done);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        const double ratio = elapsed.count() / std::chrono::duration<double>(kDelay).count();
        worstRatio = std::max(worstRatio, ratio);
        state.SetIterationTime(elapsed.count());
    }
    state.counters["ratio"] = worstRatio;
    if (worstRatio > 1.3) state.SkipWithError("refreshing all connections took more than 1.3 times one answer");

    useKeychainBackend(nullptr);
    PreferencesSuite::resetForTesting();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RefreshAllThirteenServices)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
