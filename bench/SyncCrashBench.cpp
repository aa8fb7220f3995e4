// A computer killed within the first second after a rename, again and again. Each round starts the
// app's core in a process of its own (the real connection catalog and sync controller, over the
// real stores: the shared suite in a scratch home written behind on the app's writer, a sync folder
// that holds 1,200 connections of other computers, and a keyring on a session bus of the run),
// waits until it has synced, renames one connection as the window's rename does, and kills it
// (SIGKILL) at a random moment of the first second after. The next start then tells what it found
// before syncing (the library's and the sync document's name of that connection) and after (whether
// it raised the "another computer" notice or took a new writer identifier, what still waits). At
// the end the sync folder must hold every kept rename, so the other computers converge.
// Figures: renames lost, starts where the library and the document disagree, false notices (goal 0
// for each).
//
// Usage: bench_SyncCrashBench [--brief]   (--brief: 5 kills; a loss fails it as in a full run)
// Needs dbus-daemon and gnome-keyring-daemon.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RealAppSandbox.h"
#include "bench/support/SyncFolderRecords.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Keychain.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ManualMainQueue.h"

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;

constexpr int kConnections = 1200;
constexpr int kPerWriter = 400;
constexpr int kKills = 40;
constexpr const char* kTwinNotice = "Another computer syncs under this computer's identity";

fs::path home() { return std::getenv("HOME"); }

// The app's core in this process, as the application makes it; `ready` runs once it has synced.
int runApp(const std::string& mode, const std::string& round, const std::string& idText) {
    useKeychainBackend(makeSecretServiceKeychain());
    const auto shared = PreferencesSuite::shared();
    if (!shared) return 2;
    shared->writeBehind(BackgroundWriter::shared());
    const auto id = Uuid::parse(idText);
    if (!id) return 2;
    testing::ManualMainQueue queue;
    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = shared;
    syncOptions.reloadAllTimelines = [] {};
    syncOptions.writer = &BackgroundWriter::shared();
    auto controller = std::make_unique<CloudConnectionSyncController>(queue, SystemClock::shared(), syncOptions);
    auto* sync = controller.get();
    ConnectionCatalog::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
        throw CancelledError();
    };
    options.cloudSync = std::move(controller);
    options.reloadTimelines = [](const std::string&) {};
    options.writer = &BackgroundWriter::shared();
    // Left to the end of the process, as the application's objects are when it is killed.
    auto* catalog = new ConnectionCatalog(queue, std::move(options));
    const auto nameOf = [&](const std::vector<AccountConnectionRecord>& records) {
        for (const auto& record : records) {
            if (record.id == *id) return record.name.str();
        }
        return std::string("(missing)");
    };
    const auto settled = [&] {
        return queue.drainUntil(
            [&] {
                return sync->enabled() && sync->engine() && !sync->isBusy() && !sync->hasRunningJobs() &&
                       queue.pending() == 0 && BackgroundWriter::shared().queued() == 0;
            },
            300);
    };

    if (mode == "check") {
        std::ofstream out(home() / ("check-" + round + ".txt"));
        out << "library=" << nameOf(catalog->connections()) << '\n';
        out << "document=" << nameOf(sync->document().activeConnections()) << '\n';
        bool done = false;
        sync->syncNow([&] { done = true; });
        const bool synced = queue.drainUntil([&] { return done; }, 300) && settled();
        out << "synced=" << synced << '\n';
        const auto message = sync->errorMessage().value_or("");
        out << "notice=" << (message.find(kTwinNotice) != std::string::npos) << '\n';
        out << "error=" << message << '\n';
        out << "writer=" << sync->writerID() << '\n';
        out << "pending=" << sync->pendingCount() << '\n';
        out << "after=" << nameOf(catalog->connections()) << '\n';
        out.close();
        finishWorkersAtQuit(std::chrono::milliseconds(3000));
        std::quick_exit(0);
    }
    if (!settled()) return 3;
    if (mode == "rename") {
        const auto start = Steady::now();
        catalog->renameConnection(*id, "Renamed " + round);
        // The window shows the new name now; the parent kills this process from here on. The
        // writer notes when it has stored what was queued with the rename.
        BackgroundWriter::shared().post([start, round] {
            const auto ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            std::ofstream(home() / ("stored-" + round)) << ms;
        });
        std::ofstream(home() / ("renamed-" + round)) << "1";
        for (;;) queue.drainUntil([] { return false; }, 3600);
    }
    finishWorkersAtQuit(std::chrono::milliseconds(3000));
    std::quick_exit(0);
}

std::map<std::string, std::string> readResults(const fs::path& file) {
    std::map<std::string, std::string> results;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) results[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return results;
}

bool waitFor(pid_t pid, double seconds) {
    const auto deadline =
        Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    while (Steady::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::stopProcess(pid);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--app") return runApp(argv[2], argv[3], argv[4]);
    const bool brief = argc >= 2 && std::string(argv[1]) == "--brief";
    if (!testing::onPath("dbus-daemon") || !testing::onPath("gnome-keyring-daemon")) {
        std::printf("needs dbus-daemon and gnome-keyring-daemon\n");
        return brief ? 0 : 1;
    }
    const fs::path scratch = bench::makeScratchHome("tallimo-crash-bench");
    if (scratch.empty()) return 1;
    const fs::path socket = scratch / "run" / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const pid_t bus = testing::startSessionBus(socket);
    const pid_t keyring = bus > 0 ? testing::startKeyringDaemon("tallimo-bench") : -1;
    if (bus <= 0 || keyring <= 0) {
        std::printf("no session bus or keyring\n");
        return brief ? 0 : 1;
    }

    // Other computers' connections in the sync folder; sync on for it.
    const fs::path folder = scratch / "sync";
    std::vector<Uuid> ids;
    for (int i = 0; i < kConnections; ++i)
        ids.push_back(bench::writeOtherComputersRecord(folder, i, i / kPerWriter, bench::ownIdentity(i)).id);
    if (auto suite = PreferencesSuite::shared()) {
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        suite->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
    }
    PreferencesSuite::resetForTesting();
    const std::string self = "/proc/self/exe";
    const std::string program = fs::read_symlink(self).string();
    if (!waitFor(testing::spawnProcess({program, "--app", "first", "0", ids[0].uuidString()}), 600)) {
        std::printf("FAILED: the first start did not sync\n");
        return 1;
    }
    PreferencesSuite::resetForTesting();
    const auto writer = PreferencesSuite::shared()->string(CloudConnectionSyncController::kWriterKey).value_or("");
    PreferencesSuite::resetForTesting();

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delays(0, 999);
    const int kills = brief ? 5 : kKills;
    int lost = 0, unstored = 0, disagreed = 0, notices = 0, unsynced = 0, waiting = 0;
    std::vector<double> storeTimes;
    std::map<Uuid, std::string> kept;
    for (int round = 1; round <= kills; ++round) {
        const std::string tag = std::to_string(round);
        const Uuid id = ids[(static_cast<std::size_t>(round) * 37) % ids.size()];
        const pid_t app = testing::spawnProcess({program, "--app", "rename", tag, id.uuidString()});
        const auto marker = scratch / ("renamed-" + tag);
        const auto deadline = Steady::now() + std::chrono::seconds(300);
        while (!fs::exists(marker) && Steady::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!fs::exists(marker)) {
            std::printf("FAILED: round %d never renamed\n", round);
            testing::stopProcess(app);
            return 1;
        }
        const int delay = delays(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(app, SIGKILL);
        int status = 0;
        ::waitpid(app, &status, 0);

        waitFor(testing::spawnProcess({program, "--app", "check", tag, id.uuidString()}), 600);
        auto results = readResults(scratch / ("check-" + tag + ".txt"));
        const std::string renamed = "Renamed " + tag;
        // Whether the writer had stored the rename when the kill came (the first moment after a
        // rename, before the writer has had its turn, may lose it: the window never waits for the disk).
        std::ifstream storedFile(scratch / ("stored-" + tag));
        double storedMs = -1;
        storedFile >> storedMs;
        const bool stored = storedMs >= 0;
        if (stored) storeTimes.push_back(storedMs);
        const bool keptRename = results["library"] == renamed;
        const bool agree = results["library"] == results["document"];
        const bool notice = results["notice"] == "1" || results["writer"] != writer;
        if (!keptRename && stored) ++lost;
        if (!keptRename && !stored) ++unstored;
        if (keptRename) kept[id] = renamed;
        if (!agree) ++disagreed;
        if (notice) ++notices;
        if (results["synced"] != "1") ++unsynced;
        if (results["pending"] != "0") ++waiting;
        std::printf(
            "kill %2d at %3d ms after the rename (%s): %s%s%s%s\n", round, delay,
            stored ? ("stored after " + std::to_string(static_cast<int>(storedMs)) + " ms").c_str() : "not stored yet",
            keptRename ? "kept" : (stored ? "LOST" : "not kept, as never stored"),
            agree ? "" : ", library and document DISAGREE", notice ? ", FALSE NOTICE" : "",
            results["error"].empty() ? "" : (", shown: " + results["error"]).c_str());
        std::fflush(stdout);
    }

    // Every kept name is in this computer's folder of the share, where the others read it.
    int missing = 0;
    for (const auto& [id, name] : kept) {
        std::ifstream in(folder / CloudConnectionSyncController::kZoneName / writer / (id.uuidString() + ".json"));
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.find("\"" + name + "\"") == std::string::npos) ++missing;
    }
    std::sort(storeTimes.begin(), storeTimes.end());
    std::printf(
        "%d kills within the first second after a rename, %d synced connections: %d stored renames lost, "
        "%d starts with library and document apart, %d false notices, %d starts that did not sync, %d with "
        "changes waiting, %d kept renames missing from the share (goal 0 for each); %d kills came before "
        "the writer had stored the rename (lost with it, as the disk never had it); the rename was stored "
        "%.0f ms (median) and at most %.0f ms after it was made\n",
        kills, kConnections, lost, disagreed, notices, unsynced, waiting, missing, unstored,
        storeTimes.empty() ? -1.0 : storeTimes[storeTimes.size() / 2], storeTimes.empty() ? -1.0 : storeTimes.back());
    testing::stopProcess(keyring);
    testing::stopProcess(bus);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    // A lost or unsynced rename is the app's failure, brief or not: no figure is a matter of timing.
    const bool failed = lost + disagreed + notices + unsynced + waiting + missing > 0;
    if (failed) std::printf("FAILED\n");
    return failed ? 1 : 0;
}
