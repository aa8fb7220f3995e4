// Enabling sync on a computer whose sync folder holds another computer's library of N connections,
// through the real controller, engine and folder database on a real disk: the fetch, the merge of
// every record into the sync document (with the duplicate-account check after each), the saves and
// the library handed to the catalog. What is timed is the CPU of the main thread, where the merge
// runs and where a long one freezes the interface. The merge must grow about linearly: the ratio
// of the medians for 2,000 and for 200 records must stay at or below 12 (10 is linear). A sync
// folder of 3,000 files of the largest size read (three other computers, 1,000 each) must raise
// the peak memory of the process by less than 64 MB: the fetch reads a capped share of it.
//
// The store writes behind on the background writer, as in the app, so what the main thread pays
// for a save is the encoding and the hand-over.
//
// Usage: bench_SyncApplyBench [--rounds N] [--brief]
//   --brief runs one round and never fails on the ratio (CI checks that it runs, not its timing).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/BenchFigures.h"
#include "bench/support/SyncFolderRecords.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace tallimo;
using tallimo::bench::median;
using tallimo::bench::threadCpuSeconds;
using namespace tallimo::testing;
namespace fs = std::filesystem;

constexpr double kGoal = 12;
constexpr double kMemoryGoal = 64;
constexpr int kSmall = 200;
constexpr int kLarge = 2000;
constexpr int kPerWriter = 500;

// The other computers' files, 500 each: every connection signed in to an account of its own,
// except that one in ten shares the account of the one before (the check retires those).
void writeLibrary(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i)
        bench::writeOtherComputersRecord(folder, i, i / kPerWriter, bench::ownIdentity(i % 10 == 9 ? i - 1 : i));
}

// Sync turned on over `folder`, with every connection's credentials at hand and nothing polled.
CloudConnectionSyncController::Options syncOptions(TestEnvironment& environment, const fs::path& folder) {
    CloudConnectionSyncController::Options options;
    options.defaults = PreferencesSuite::open((environment.root() / "shared.sqlite").string());
    options.defaults->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
    // As in the app: the store's writes run on the background writer, not on the main thread.
    options.defaults->writeBehind(BackgroundWriter::shared());
    options.pollSeconds = 0;
    options.reloadAllTimelines = [] {};
    options.credentials.accountIdentity = [](const AccountConnectionRecord&) { return std::nullopt; };
    options.credentials.hasUsableCredentials = [](const AccountConnectionRecord&) { return true; };
    options.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string&) { return r; };
    return options;
}

// One enabling of sync over a folder of `count` records; the main thread's CPU seconds.
double enableOnce(int count) {
    TestEnvironment environment;
    const auto folder = environment.root() / "sync";
    writeLibrary(folder, count);
    ManualMainQueue queue;
    FakeClock clock;
    auto options = syncOptions(environment, folder);
    double cpu = 0;
    {
        CloudConnectionSyncController sync(queue, clock, std::move(options));
        bool done = false;
        const double start = threadCpuSeconds();
        sync.enable(true, [&] { done = true; });
        queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return done && !sync.isBusy() && queue.pending() == 0;
            },
            600);
        cpu = threadCpuSeconds() - start;
        if (!sync.enabled() || static_cast<int>(sync.document().entries.size()) != count) {
            std::fprintf(stderr, "sync of %d records did not complete (%zu entries)\n", count,
                         sync.document().entries.size());
            std::exit(1);
        }
    }
    BackgroundWriter::shared().drain();
    queue.drain();
    return cpu;
}

// The peak resident memory of this process so far, in MB.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
    }
    return 0;
}

// Enables sync over 3,000 record files of the largest size read; the growth of the peak memory.
double memoryForLargeFolder() {
    TestEnvironment environment;
    const auto folder = environment.root() / "sync";
    for (int i = 0; i < 3000; ++i) {
        char writer[40];
        std::snprintf(writer, sizeof writer, "EEEEEEEE-0000-4000-8000-%012d", i / 1000);
        const auto writerFolder = folder / "Connections" / writer;
        fs::create_directories(writerFolder);
        AccountConnectionRecord r;
        r.id = Uuid::random();
        r.providerRaw = "claude";
        r.name = "Large " + std::to_string(i);
        r.createdAt = Date{1000.0 + i};
        std::string payload = SyncedConnection{r, 1, writer, false}.encoded();
        payload.resize(FolderCloudDatabase::kMaxRecordBytes, ' ');
        std::ofstream(writerFolder / (r.id.uuidString() + ".json"), std::ios::binary) << payload;
    }
    const double idle = peakMegabytes();
    ManualMainQueue queue;
    FakeClock clock;
    auto options = syncOptions(environment, folder);
    {
        CloudConnectionSyncController sync(queue, clock, std::move(options));
        bool done = false;
        sync.enable(true, [&] { done = true; });
        queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return done && !sync.isBusy() && queue.pending() == 0;
            },
            600);
        if (!sync.enabled() || sync.document().entries.empty()) {
            std::fprintf(stderr, "sync of the large folder did not complete\n");
            std::exit(1);
        }
    }
    BackgroundWriter::shared().drain();
    queue.drain();
    return peakMegabytes() - idle;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = tallimo::bench::roundsArguments(argc, argv, 5);
    if (!arguments.understood) return 2;
    const int rounds = arguments.rounds;
    const bool brief = arguments.brief;
    // First, while the peak is still the idle one.
    const double memory = memoryForLargeFolder();
    std::vector<double> small;
    std::vector<double> large;
    for (int round = 0; round < rounds; ++round) {
        small.push_back(enableOnce(kSmall));
        large.push_back(enableOnce(kLarge));
    }
    const double floor = median(small);
    const double measured = median(large);
    const double ratio = measured / floor;
    std::printf("sync apply: %d records %.1f ms, %d records %.1f ms of main-thread CPU (median of %d)\n", kSmall,
                floor * 1e3, kLarge, measured * 1e3, rounds);
    std::printf("ratio against floor: %.2f (goal <= %.0f)\n", ratio, kGoal);
    std::printf("3,000 files of %zu KiB: peak memory %.1f MB above idle (goal < %.0f)\n",
                FolderCloudDatabase::kMaxRecordBytes / 1024, memory, kMemoryGoal);
    if (brief) return 0;
    if (ratio > kGoal) {
        std::printf("FAILED: applying fetched records grows faster than linearly\n");
        return 1;
    }
    if (memory >= kMemoryGoal) {
        std::printf("FAILED: a large sync folder costs too much memory\n");
        return 1;
    }
    return 0;
}
