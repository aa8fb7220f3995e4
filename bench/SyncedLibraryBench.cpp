// A computer that receives a large synced library: another computer's connections in the sync folder,
// none with credentials on this one, sync on. The real app is started on it, with its tray, its
// window and its views, on a virtual display, over a keyring of the run (GNOME Keyring on a session
// bus of the benchmark's own) and a scratch home that holds the sync folder, in a network with only
// a loopback device. The benchmark watches from the display's side, as a window manager does: it
// pings the app's window (its GUI thread answers) from the moment the window shows until the
// library has settled (every connection stored, the app quiet) and one idle minute after (pinged
// every 10 ms while it settles, every 50 ms in the idle minute, whose CPU then holds little of the
// pings' own). Figures for 200 and 2,000 connections:
//  - the longest wait for an answer to a ping: the longest GUI-thread stall (goal <= 100 ms);
//  - the CPU of the app and of the keyring daemon in the idle minute, 2,000 against 200 (goal <= 2);
//  - the peak resident memory, less that of an empty library, 2,000 against 200 (goal <= 12, 10 is
//    linear);
// and the peak resident memory of the app over 15 MB of large records, 240 of 61 KB (goal <= 120 MB).
//
// Usage: bench_SyncedLibraryBench [--brief | --large-records]
//   --brief watches 200 connections for a few seconds and never fails on a goal (CI checks that it
//   runs, not its figures). --large-records takes only the figure of the large records, against
//   its goal. Needs Xvfb, dbus-daemon, gnome-keyring-daemon and the built app; in full
//   mode a world that cannot be set up, or a figure that cannot be taken, is a failure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RealAppSandbox.h"
#include "bench/support/WindowWatch.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "tests/support/ChildProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;
using tallimo::bench::WindowWatch;
using testing::onPath;
using testing::spawnProcess;
using testing::stopProcess;

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

constexpr int kSmall = 200;
constexpr int kLarge = 2000;
constexpr int kLargeRecords = 240;
constexpr std::size_t kLargeRecordBytes = 61 * 1024;
constexpr double kStallGoalMs = 100;
constexpr double kCpuRatioGoal = 2;
constexpr double kMemoryRatioGoal = 12;
constexpr double kLargeRecordsMemoryGoalMb = 120;

struct Library {
    const char* title;
    int count = 0;
    std::size_t recordBytes = 0;  // pads each record file to this size with its name; 0 leaves it short
    bool idleMinute = true;
    bool stallGoal = true;  // the stall goal is set for the libraries of 200 and 2,000 only
};

struct Figures {
    std::string problem;  // empty when every figure below was taken
    double shownMs = -1;  // from the start to the window's first frame
    double settledSeconds = -1;
    double longestStallMs = -1;
    double appCpuMs = -1;  // in the idle minute, per minute
    double keyringCpuMs = -1;
    double peakMb = -1;
};

// Other computers' records in `folder`, 500 from each, as their sync left them: no credentials
// reach this one. (The folder holds at most 1,000 records of one computer.)
void writeSyncFolder(const fs::path& folder, const Library& library) {
    for (int i = 0; i < library.count; ++i) {
        char writer[40];
        std::snprintf(writer, sizeof writer, "DDDDDDDD-0000-4000-8000-%012d", i / 500);
        const auto writerFolder = folder / CloudConnectionSyncController::kZoneName / writer;
        fs::create_directories(writerFolder);
        AccountConnectionRecord r;
        r.id = Uuid::random();
        r.providerRaw = i % 2 ? "claude" : "codex";
        r.name = "Connection " + std::to_string(i);
        r.createdAt = Date{1000.0 + i};
        r.accountIdentity = "user-" + std::to_string(i) + "@example.com";
        std::string payload = SyncedConnection{r, 1, writer, false}.encoded();
        if (library.recordBytes > payload.size()) {
            r.name += ' ' + std::string(library.recordBytes - payload.size() - 1, 'x');
            payload = SyncedConnection{r, 1, writer, false}.encoded();
        }
        std::ofstream(writerFolder / (r.id.uuidString() + ".json"), std::ios::binary) << payload;
    }
}

// How many connections the app has stored in its active library.
std::size_t storedConnections() {
    PreferencesSuite::resetForTesting();
    return AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey()).size();
}

// Seconds on a CPU of `pid`, all its threads (also those that ended), in clock ticks: the keyring
// daemon keeps its per-thread figures to itself.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is the third, utime the 14th.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::atof(field.c_str());
        if (i == 15) system = std::atof(field.c_str());
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The peak resident memory of `pid` so far, in MB; below zero when it cannot be read.
double peakMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return -1;
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// The app started on `library` in a home of its own, watched until it has settled and idled.
Figures watchApp(WindowWatch& watch, const Library& library, bool brief) {
    Figures figures;
    const fs::path home = tallimo::bench::makeScratchHome("tallimo-synced-bench");
    if (home.empty()) {
        figures.problem = "no scratch home";
        return figures;
    }
    const fs::path folder = home / "sync";
    writeSyncFolder(folder, library);
    if (auto suite = PreferencesSuite::shared()) {
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        suite->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
    } else {
        figures.problem = "no shared preferences";
    }
    PreferencesSuite::resetForTesting();

    const fs::path socket = home / "run" / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const pid_t bus = figures.problem.empty() ? testing::startSessionBus(socket) : -1;
    const pid_t keyring = bus > 0 ? testing::startKeyringDaemon("tallimo-bench") : -1;
    if (figures.problem.empty() && (bus <= 0 || keyring <= 0)) figures.problem = "no session bus or keyring";

    pid_t app = -1;
    if (figures.problem.empty()) {
        watch.drain();
        const auto begin = Steady::now();
        app = spawnProcess({TALLIMO_BINARY_DIR "/tallimo"});
        const auto shown = watch.waitForShown("Tallimo", begin + std::chrono::seconds(brief ? 30 : 120));
        if (!shown) {
            figures.problem = "the window did not show";
        } else {
            figures.shownMs = std::chrono::duration<double, std::milli>(shown->drawn - begin).count();
            // Settled: every connection is in the stored library and the app has been quiet (under
            // 5 % of a core) for three seconds in a row.
            const auto settleDeadline = Steady::now() + std::chrono::seconds(brief ? 10 : 180);
            auto nextLook = Steady::now() + std::chrono::seconds(1);
            double lastCpu = cpuSeconds(app);
            int quietSeconds = 0;
            bool stored = library.count == 0;
            const auto settled = [&] {
                if (Steady::now() < nextLook) return false;
                nextLook += std::chrono::seconds(1);
                const double cpu = cpuSeconds(app);
                quietSeconds = cpu - lastCpu < 0.05 ? quietSeconds + 1 : 0;
                lastCpu = cpu;
                if (!stored) stored = storedConnections() >= static_cast<std::size_t>(library.count);
                return stored && quietSeconds >= 3;
            };
            const auto settleStart = Steady::now();
            const auto settling = watch.longestPingWait(shown->window, settleDeadline, std::chrono::milliseconds(10),
                                                        [&] { return !running(app) || settled(); });
            const bool didSettle = stored && quietSeconds >= 3;
            if (didSettle) figures.settledSeconds = std::chrono::duration<double>(Steady::now() - settleStart).count();
            // The idle minute (a few seconds in brief mode), pinged as well.
            const double idleSeconds = library.idleMinute ? (brief ? 3 : 60) : 0;
            const double appBefore = cpuSeconds(app), keyringBefore = cpuSeconds(keyring);
            const auto idle = watch.longestPingWait(shown->window,
                                                    Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                                        std::chrono::duration<double>(idleSeconds)),
                                                    std::chrono::milliseconds(50), [&] { return !running(app); });
            if (idleSeconds > 0) {
                figures.appCpuMs = (cpuSeconds(app) - appBefore) * 60e3 / idleSeconds;
                figures.keyringCpuMs = (cpuSeconds(keyring) - keyringBefore) * 60e3 / idleSeconds;
            }
            figures.peakMb = peakMegabytes(app);
            if (settling && idle) figures.longestStallMs = std::max(*settling, *idle) * 1e3;
            if (!running(app)) {
                figures.problem = "the app quit";
            } else if (!settling || !idle) {
                figures.problem = "the display went away";
            } else if (!didSettle) {
                figures.problem = stored ? "the app never went quiet" : "the library never arrived whole";
            }
        }
    }
    stopProcess(app);
    stopProcess(keyring);
    stopProcess(bus);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return figures;
}

void print(const Library& library, const Figures& figures) {
    std::printf("%s: window shown after %.0f ms, settled %.1f s later; longest GUI-thread stall %.0f ms", library.title,
                figures.shownMs, figures.settledSeconds, figures.longestStallMs);
    if (library.stallGoal) std::printf(" (goal <= %.0f)", kStallGoalMs);
    if (library.idleMinute)
        std::printf("; idle CPU per minute: app %.0f ms, keyring %.0f ms", figures.appCpuMs, figures.keyringCpuMs);
    std::printf("; peak memory %.1f MB\n", figures.peakMb);
    if (!figures.problem.empty()) std::printf("  not measured whole: %s\n", figures.problem.c_str());
    // Each library's figures as soon as they are taken: a full run lasts minutes.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    bool largeRecordsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--brief") {
            brief = true;
        } else if (std::string(argv[i]) == "--large-records") {
            largeRecordsOnly = true;
        } else {
            std::fprintf(stderr, "usage: %s [--brief | --large-records]\n", argv[0]);
            return 2;
        }
    }
    // A world that cannot be made is a skip in brief mode (CI checks that the program runs) and a
    // failure in full mode, where the figures are the point.
    const auto cannotRun = [brief](const char* why) {
        std::printf("%s: %s\n", brief ? "skipped" : "FAILED", why);
        return brief ? 0 : 1;
    };
    if (!onPath("Xvfb") || !onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") ||
        !fs::exists(TALLIMO_BINARY_DIR "/tallimo"))
        return cannotRun("needs Xvfb, dbus-daemon, gnome-keyring-daemon and the built app");
    // Before anything starts: every program below inherits the private network.
    if (!tallimo::bench::isolateNetwork()) return cannotRun("the system allows no private network");
    ::unsetenv("QT_QPA_PLATFORM");

    const pid_t xvfb = tallimo::bench::startVirtualDisplay();
    // A tray host where there is one: the app then has its tray icon and label as a user's has.
    const pid_t tray = onPath("trayer")
                           ? spawnProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"})
                           : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    {
        WindowWatch watch(true);
        if (!watch.valid()) {
            status = cannotRun("cannot watch the virtual display (it needs the DAMAGE extension)");
        } else if (brief) {
            const Library small{"200 synced connections", kSmall};
            print(small, watchApp(watch, small, true));
        } else if (largeRecordsOnly) {
            const Library big{"240 synced records of 61 KB (15 MB)", kLargeRecords, kLargeRecordBytes, false, false};
            const Figures heavy = watchApp(watch, big, false);
            print(big, heavy);
            if (!heavy.problem.empty()) {
                std::printf("FAILED: a figure is missing\n");
                status = 1;
            } else if (heavy.peakMb > kLargeRecordsMemoryGoalMb) {
                std::printf("FAILED: large records cost too much memory (goal <= %.0f MB)\n",
                            kLargeRecordsMemoryGoalMb);
                status = 1;
            }
        } else {
            const Library empty{"an empty library", 0, 0, false, false};
            const Library small{"200 synced connections", kSmall};
            const Library large{"2,000 synced connections", kLarge};
            const Library big{"240 synced records of 61 KB (15 MB)", kLargeRecords, kLargeRecordBytes, false, false};
            const Figures none = watchApp(watch, empty, false);
            print(empty, none);
            const Figures few = watchApp(watch, small, false);
            print(small, few);
            const Figures many = watchApp(watch, large, false);
            print(large, many);
            const Figures heavy = watchApp(watch, big, false);
            print(big, heavy);

            // A ratio of CPU is taken against at least 10 ms a minute: an app that idles at nothing
            // with 200 connections may take that little more with 2,000.
            const double cpuRatio =
                (many.appCpuMs + many.keyringCpuMs) / std::max(few.appCpuMs + few.keyringCpuMs, 10.0);
            const double memoryRatio = (many.peakMb - none.peakMb) / std::max(few.peakMb - none.peakMb, 1.0);
            std::printf("idle CPU (app and keyring) 2,000 against 200: %.2f (goal <= %.0f)\n", cpuRatio, kCpuRatioGoal);
            std::printf("peak memory above an empty library (%.1f MB), 2,000 against 200: %.2f (goal <= %.0f)\n",
                        none.peakMb, memoryRatio, kMemoryRatioGoal);
            std::printf("peak memory over 15 MB of large records: %.1f MB (goal <= %.0f MB)\n", heavy.peakMb,
                        kLargeRecordsMemoryGoalMb);
            bool failed = false;
            const auto fail = [&failed](const char* what) {
                std::printf("FAILED: %s\n", what);
                failed = true;
            };
            if (!none.problem.empty() || !few.problem.empty() || !many.problem.empty() || !heavy.problem.empty())
                fail("a figure is missing");
            if (few.longestStallMs > kStallGoalMs || many.longestStallMs > kStallGoalMs)
                fail("the GUI thread stalls too long");
            if (cpuRatio > kCpuRatioGoal) fail("idling costs more as the library grows");
            if (memoryRatio > kMemoryRatioGoal) fail("memory grows faster than the library");
            if (heavy.peakMb > kLargeRecordsMemoryGoalMb) fail("large records cost too much memory");
            status = failed ? 1 : 0;
        }
    }
    stopProcess(tray);
    stopProcess(xvfb);
    return status;
}
