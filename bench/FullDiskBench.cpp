// The real app on a full data disk for five minutes while another computer edits its connections.
//
// A computer that syncs 1,200 connections of three other computers through a sync folder: the real
// `tallimo`, in a scratch home with a session bus, an unlocked keyring and a virtual display of the
// run, in a network with only a loopback device. Its data folder (where the shared preferences
// live) is a small file system of the run's own mount table. Once the library has arrived and the
// app has settled, another computer edits 5 of its connections every 0.3 s, as its sync writes them
// into the folder: first for five minutes with room on the disk, then for five minutes with the
// disk filled to its last byte, so that every store the app makes meanwhile is refused and owed.
// Then the room comes back and the editing stops.
// Figures, over the five minutes of the full disk: the app's resident memory above what it was as
// the disk filled (goal <= 20 MB: what it owes is one copy of what changed), the lines it logged
// (goal <= 10: each cause once a minute at most), and its processor time against the five minutes
// with room (goal <= 1.2: a retry costs what a store costs). Once there is room, everything lands
// once: the library read straight from the SQLite file (as the benchmarks' probes read it) holds
// each connection once, with the latest name the other computer gave it, within a minute.
//
// Usage: bench_FullDiskBench [--brief]   (--brief: 200 connections, 20 s with room and 20 s full;
// no figure is judged, but the app ending or a change lost fails it). Needs Xvfb, dbus-daemon,
// gnome-keyring-daemon and the built app; a world that cannot be made is a skip with --brief and a
// failure otherwise.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FullDisk.h"
#include "bench/support/RealAppSandbox.h"
#include "bench/support/StoredPreferences.h"
#include "bench/support/SyncFolderRecords.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "tests/support/ChildProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;
using testing::onPath;
using testing::spawnProcess;
using testing::stopProcess;

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

constexpr int kConnections = 1200;
constexpr int kBriefConnections = 200;
// A computer's folder holds at most 1,000 records of it.
constexpr int kPerWriter = 400;
constexpr double kPhaseSeconds = 300;
constexpr double kBriefPhaseSeconds = 20;
// The other computer's edits: this many connections every 0.3 s, taken in turn from the last ones
// of the library.
constexpr int kEditsPerTick = 5;
constexpr int kEditedConnections = 100;
constexpr double kMemoryGoalMb = 20;
constexpr int kLogLinesGoal = 10;
constexpr double kCpuRatioGoal = 1.2;
// The app tries what it owes again every 10 s by itself.
constexpr double kLandSeconds = 60;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

Steady::time_point after(double seconds) {
    return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another computer editing while the app runs: every 0.3 s it renames `kEditsPerTick` of its
// connections, and remembers the latest name it gave each.
class OtherComputerEditing {
public:
    OtherComputerEditing(fs::path folder, std::vector<AccountConnectionRecord> records)
        : folder_(std::move(folder)), records_(std::move(records)), revisions_(records_.size(), 1) {}
    ~OtherComputerEditing() { stop(); }
    OtherComputerEditing(const OtherComputerEditing&) = delete;
    OtherComputerEditing& operator=(const OtherComputerEditing&) = delete;

    void start() {
        stop();
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    int edits() const { return edits_; }
    /// The latest name of each connection it renamed.
    std::map<Uuid, std::string> latestNames() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; })) {
            const std::size_t pool = std::min<std::size_t>(kEditedConnections, records_.size());
            for (int i = 0; i < kEditsPerTick; ++i) {
                const std::size_t index = records_.size() - 1 - static_cast<std::size_t>(edits_) % pool;
                auto record = records_[index];
                record.name += " (edit " + std::to_string(edits_ + 1) + ")";
                bench::writeOtherComputersVersion(folder_, record, static_cast<int>(index) / kPerWriter,
                                                  ++revisions_[index]);
                latest_[record.id] = record.name;
                ++edits_;
            }
        }
    }

    fs::path folder_;
    std::vector<AccountConnectionRecord> records_;
    std::vector<std::int64_t> revisions_;
    std::map<Uuid, std::string> latest_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int> edits_{0};
    std::thread thread_;
};

// The app's stored library, read straight from its SQLite file.
class StoredLibrary {
public:
    StoredLibrary(const fs::path& file, std::string key) : stored_(file), key_(std::move(key)) {}
    std::vector<AccountConnectionRecord> read() {
        const auto bytes = stored_.bytes(key_);
        if (!bytes) return {};
        return AccountConnectionRecord::decodeLibrary(*bytes).value_or(std::vector<AccountConnectionRecord>{});
    }

private:
    bench::StoredPreferences stored_;
    std::string key_;
};

// Why the library read now is not what it should be: a connection missing or there twice, or a name
// that is not the latest the other computer gave it; empty when it is.
std::string whatIsAmiss(const std::vector<AccountConnectionRecord>& library, std::size_t connections,
                        const std::map<Uuid, std::string>& latest) {
    std::map<Uuid, std::string> names;
    for (const auto& record : library) {
        if (!names.emplace(record.id, record.name).second) return "a connection is stored twice";
    }
    if (names.size() != connections)
        return std::to_string(names.size()) + " of " + std::to_string(connections) + " connections stored";
    int stale = 0;
    for (const auto& [id, name] : latest) {
        const auto found = names.find(id);
        if (found == names.end() || found->second != name) ++stale;
    }
    return stale == 0 ? std::string() : std::to_string(stale) + " connections without their latest name";
}

// What the app did over one phase of editing.
struct Phase {
    double cpuSeconds = 0;
    double startMb = 0;
    double peakMb = 0;
    std::vector<std::string> logLines;
};

// Lets the other computer edit for `seconds` while the app runs, sampling the app's memory every
// second; nothing when the app ended meanwhile.
std::optional<Phase> editFor(OtherComputerEditing& other, pid_t app, const fs::path& log, double seconds) {
    Phase phase;
    const auto logged = fileText(log).size();
    phase.startMb = phase.peakMb = bench::processMemory(app).residentMb;
    const double cpu = bench::processCpuSeconds(app);
    const auto end = after(seconds);
    other.start();
    while (Steady::now() < end && running(app)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        phase.peakMb = std::max(phase.peakMb, bench::processMemory(app).residentMb);
    }
    other.stop();
    if (!running(app)) return std::nullopt;
    phase.cpuSeconds = bench::processCpuSeconds(app) - cpu;
    const auto text = fileText(log);
    std::string line;
    for (std::size_t at = std::min(logged, text.size()); at < text.size(); ++at) {
        if (text[at] != '\n') {
            line += text[at];
        } else {
            phase.logLines.push_back(std::exchange(line, {}));
        }
    }
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc >= 2 && std::string(argv[1]) == "--brief";
    const auto cannotRun = [brief](const std::string& why) {
        std::printf("%s: %s\n", brief ? "skipped" : "FAILED", why.c_str());
        return brief ? 0 : 1;
    };
    if (!onPath("Xvfb") || !onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") ||
        !fs::exists(TALLIMO_BINARY_DIR "/tallimo"))
        return cannotRun("needs Xvfb, dbus-daemon, gnome-keyring-daemon and the built app");
    // Every program below runs in a network with only a loopback device and a mount table of the
    // benchmark's own, where the small disk is mounted.
    if (!bench::isolateNetwork()) return cannotRun("the system allows no private network and mount table");
    // The journal, where there is one, is hidden: the app then logs to its standard error, which the
    // run keeps and counts.
    if (fs::exists("/run/systemd/journal/socket") &&
        ::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "size=64k") != 0)
        return cannotRun("the journal cannot be hidden from the app");
    ::unsetenv("QT_QPA_PLATFORM");

    const int connections = brief ? kBriefConnections : kConnections;
    const double seconds = brief ? kBriefPhaseSeconds : kPhaseSeconds;
    const fs::path home = bench::makeScratchHome("tallimo-full-disk-bench");
    if (home.empty()) return cannotRun("no scratch home");
    const fs::path data = home / "data" / "tallimo";
    const fs::path folder = home / "sync";
    const fs::path log = home / "app.log";
    pid_t bus = -1, keyring = -1, xvfb = -1, app = -1;
    const auto cleanUp = [&] {
        stopProcess(app);
        stopProcess(keyring);
        stopProcess(bus);
        stopProcess(xvfb);
        PreferencesSuite::resetForTesting();
        ::umount2(data.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!std::getenv("TALLIMO_KEEP_BENCH_FILES")) fs::remove_all(home, ignored);
    };
    fs::create_directories(data);
    if (::mount("tallimo-full-disk", data.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
        cleanUp();
        return cannotRun("no small file system could be mounted");
    }

    // The other computers' connections, and sync on over their folder.
    std::vector<AccountConnectionRecord> records;
    for (int i = 0; i < connections; ++i)
        records.push_back(bench::writeOtherComputersRecord(folder, i, i / kPerWriter, bench::ownIdentity(i)));
    std::string libraryKey;
    {
        const auto shared = PreferencesSuite::shared();
        if (!shared) {
            cleanUp();
            return cannotRun("no preferences");
        }
        shared->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        shared->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
        libraryKey =
            "icloud." + CloudConnectionSyncController::accountKey(fs::canonical(folder).string()) + ".connections";
    }
    PreferencesSuite::resetForTesting();
    const fs::path suiteFile = *Container::appGroupFolder() / (std::string(kAppGroupIdentifier) + ".sqlite");
    const fs::path socket = home / "run" / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    bus = testing::startSessionBus(socket);
    keyring = bus > 0 ? testing::startKeyringDaemon("tallimo-bench") : -1;
    const auto display = testing::startXServer(140, 199);
    xvfb = display.pid;
    ::setenv("DISPLAY", (":" + std::to_string(display.display)).c_str(), 1);
    if (bus <= 0 || keyring <= 0 || xvfb <= 0) {
        cleanUp();
        return cannotRun("no session bus, keyring or virtual display");
    }

    std::vector<std::string> failures;
    const auto fail = [&](const std::string& why) {
        std::printf("FAILED: %s\n", why.c_str());
        std::fflush(stdout);
        failures.push_back(why);
    };
    const auto finish = [&] {
        cleanUp();
        if (!failures.empty()) std::printf("FAILED\n");
        return failures.empty() ? 0 : 1;
    };
    app = spawnProcess({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", TALLIMO_BINARY_DIR "/tallimo", log.string()});
    StoredLibrary stored(suiteFile, libraryKey);
    OtherComputerEditing other(folder, records);
    const bool arrived = [&] {
        const auto deadline = after(brief ? 120 : 600);
        while (Steady::now() < deadline && running(app)) {
            if (stored.read().size() == records.size()) return bench::waitQuiet(app, 3, deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }();
    if (!arrived) {
        fail(running(app) ? "the synced library did not arrive and settle"
                          : "the app ended before its library arrived");
        return finish();
    }
    std::printf("%d synced connections stored; the other computer edits %d of them every 0.3 s\n", connections,
                kEditsPerTick);
    std::fflush(stdout);

    const auto withRoom = editFor(other, app, log, seconds);
    if (!withRoom) {
        fail("the app ended while the other computer edited");
        return finish();
    }
    bench::waitQuiet(app, 3, after(60));
    const fs::path filler = data / "filler";
    if (!bench::emptyWriteAheadLog(suiteFile) || !bench::fillFileSystem(filler)) {
        fail("the disk could not be filled");
        return finish();
    }
    const auto full = editFor(other, app, log, seconds);
    if (!full) {
        fail("the app ended on the full disk");
        return finish();
    }
    const bool refused = std::any_of(full->logLines.begin(), full->logLines.end(), [](const std::string& line) {
        return line.find("could not be stored") != std::string::npos;
    });
    if (!refused) fail("the app never said that the disk refused a change: the disk took them");

    std::error_code error;
    fs::remove(filler, error);
    const auto freed = Steady::now();
    const auto latest = other.latestNames();
    std::string amiss;
    do {
        amiss = whatIsAmiss(stored.read(), records.size(), latest);
        if (amiss.empty() || !running(app)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (secondsSince(freed) < kLandSeconds);
    const double landedSeconds = secondsSince(freed);
    if (!running(app)) fail("the app ended once there was room again");
    if (!amiss.empty()) fail("once there was room: " + amiss);

    const double aboveMb = full->peakMb - full->startMb;
    const double cpuRatio = full->cpuSeconds / std::max(withRoom->cpuSeconds, 0.01);
    std::printf(
        "%.0f s of edits with room: CPU %.2f s, %zu lines logged, resident %.1f -> %.1f MB at most\n"
        "%.0f s of edits on a full disk: CPU %.2f s (%.2f of the same edits with room; goal <= %.1f), %zu lines "
        "logged (goal <= %d), resident %.1f MB at the start, at most %.1f MB above it (goal <= %.0f MB)\n"
        "%d edits by the other computer; once there was room, everything %s after %.1f s\n",
        seconds, withRoom->cpuSeconds, withRoom->logLines.size(), withRoom->startMb, withRoom->peakMb, seconds,
        full->cpuSeconds, cpuRatio, kCpuRatioGoal, full->logLines.size(), kLogLinesGoal, full->startMb, aboveMb,
        kMemoryGoalMb, other.edits(), amiss.empty() ? "landed" : "had NOT landed", landedSeconds);
    for (const auto& line : full->logLines) std::printf("  logged on the full disk: %s\n", line.c_str());
    std::fflush(stdout);
    if (!brief) {
        if (aboveMb > kMemoryGoalMb) fail("the app grew on the full disk");
        if (static_cast<int>(full->logLines.size()) > kLogLinesGoal) fail("the app logged too much on the full disk");
        if (cpuRatio > kCpuRatioGoal) fail("the app worked harder on the full disk than with room");
    }
    return finish();
}
