// The real widget host beside the real app, as a user runs them, on a virtual display with a tray
// host, in a world of the benchmark's own (bench/support/RealAppSandbox.h): a scratch home, a
// network with only a loopback device where a stand-in answers the thirteen services under their
// own names, and a keyring of the run. The host loads its plug-in and shows three usage widgets
// (small, medium, large) of every connection. Three things are watched:
//  - Quiet: while the app runs, its exports are all the widgets need: over its refreshes the host
//    sends no request at all. Counted twice: the entries of the widgets' sync log (every timeline
//    that went to the network writes one) and whether the host ever loaded libcurl (it opens it on
//    its first request).
//  - Idle: the app closed to its tray, as it mostly sits, refreshing every 300 s; the minutes
//    between its refreshes are idle tray minutes. In them the host's wake-ups (goal <= 10 a
//    minute) and CPU (goal <= 5 ms a minute: what its widgets' minute costs, their countdowns
//    drawn again) and the app's wake-ups beside it (goal <= 3 a minute, as alone: a host that
//    talks to the display wakes every program on it), with a minimal Qt tray program on the same
//    display printed beside them. The native windows made on the display meanwhile are counted:
//    a widget is drawn into an image, never through a window made for it.
//  - Records arriving: in a second world with sync on over a folder, 240 records of 61 KB (15 MB)
//    written into the sync folder as another computer's sync writes them, after the app and the
//    host have settled: the host's peak resident memory above what it held before (goal <= 60 MB)
//    and its private memory kept 30 s after the app stored them above what it held before (goal
//    <= 10 MB): the records themselves included, as the app keeps them.
//
// A full run watches three of the app's refreshes (about 20 minutes). --brief sets the shortest
// interval the app offers (60 seconds), watches one refresh and a few idle seconds after it and 24
// records, and judges no figure; it fails on the programs' own failures: a program that ended, a
// host that never loaded its plug-in or went to the network, records the app never stored.
// --records watches only the records arriving, in full, and judges only its figures. Where no
// private network or virtual display can be made nothing is started; a full run then fails.
//
// Usage: bench_QuietWidgetHostBench [--brief | --records]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RealAppSandbox.h"
#include "bench/support/StoredPreferences.h"
#include "bench/support/SyncFolderRecords.h"
#include "bench/support/WidgetHostShown.h"
#include "bench/support/WindowWatch.h"
#include "core/app/catalog/AppModel.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Container.h"
#include "core/platform/Json.h"
#include "core/services/providers/KeychainStore.h"

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using tallimo::bench::AnsweredServices;
using tallimo::bench::WindowWatch;
using testing::onPath;
using testing::spawnProcess;
using testing::stopProcess;
using Steady = std::chrono::steady_clock;

constexpr double kHostWakeupsGoal = 10;
constexpr double kHostCpuGoalMs = 5;
constexpr double kAppWakeupsGoal = 3;
constexpr double kPeakGoalMb = 60;
constexpr double kKeptGoalMb = 10;
constexpr int kRecords = 240;
constexpr std::size_t kRecordBytes = 61 * 1024;

const std::string kApp = TALLIMO_BINARY_DIR "/tallimo";
const std::string kHost = TALLIMO_BINARY_DIR "/tallimo-widgets";
const std::string kFloor = TALLIMO_BINARY_DIR "/bench/tallimo_floor_tray";

bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// `program` started with its standard error in `log`.
pid_t startLogged(const std::string& program, const fs::path& log) {
    return spawnProcess({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", program, log.string()});
}

fs::path sharedPreferencesFile() {
    return *Container::appGroupFolder() / (std::string(kAppGroupIdentifier) + ".sqlite");
}

// The entries of the widgets' sync log: one per timeline that went to the network.
int syncLogEntries(const fs::path& container) {
    std::ifstream file(container / "widget-sync-log.json");
    if (!file) return 0;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        const Json log = parseJson(text);
        if (log.is_array()) return static_cast<int>(log.size());
        if (log.is_object() && log.contains("entries") && log["entries"].is_array())
            return static_cast<int>(log["entries"].size());
    } catch (const std::exception&) {
    }
    return -1;
}

// What a process's live threads did: voluntary context switches (each a sleep that ended) and
// seconds on a CPU (the scheduler's nanoseconds), per thread.
struct Sample {
    std::map<std::string, long> wakeups;
    std::map<std::string, double> cpu;
    std::map<std::string, std::string> names;
};

long statusField(const fs::path& status, const std::string& name) {
    std::ifstream file(status);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
}

Sample sample(pid_t pid) {
    Sample result;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        const std::string id = task.path().filename().string();
        result.wakeups[id] = statusField(task.path() / "status", "voluntary_ctxt_switches:");
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, result.names[id]);
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) result.cpu[id] = nanoseconds / 1e9;
    }
    return result;
}

// What the threads alive at the end did between the samples; a thread that started meanwhile
// counts from zero. One that ended takes its share with it: the figure can only be low, so the
// threads' count is watched as well.
template <class Value>
Value between(const std::map<std::string, Value>& before, const std::map<std::string, Value>& after) {
    Value total = 0;
    for (const auto& [thread, value] : after) {
        const auto earlier = before.find(thread);
        total += value - (earlier == before.end() ? Value{} : earlier->second);
    }
    return total;
}

// The threads that woke between the samples, most first, as "name 12, name 3".
std::string wakersBetween(const Sample& before, const Sample& after) {
    std::map<std::string, long> byName;
    for (const auto& [thread, value] : after.wakeups) {
        const auto earlier = before.wakeups.find(thread);
        const long woke = value - (earlier == before.wakeups.end() ? 0 : earlier->second);
        if (woke > 0) byName[after.names.at(thread)] += woke;
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [name, woke] : byName) sorted.emplace_back(woke, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string said;
    for (const auto& [woke, name] : sorted) said += (said.empty() ? "" : ", ") + name + " " + std::to_string(woke);
    return said.empty() ? "none" : said;
}

int threadsStartedBetween(const Sample& before, const Sample& after) {
    int started = 0;
    for (const auto& [thread, value] : after.wakeups) started += before.wakeups.count(thread) == 0;
    return started;
}

// Counts the windows made on the display (children of the root window: every top-level window,
// shown or not), from its own connection.
class WindowCreations {
public:
    WindowCreations() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~WindowCreations() { xcb_disconnect(connection_); }
    WindowCreations(const WindowCreations&) = delete;
    WindowCreations& operator=(const WindowCreations&) = delete;

    /// The windows made since the last call.
    int take() {
        int made = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            made += (event->response_type & 0x7f) == XCB_CREATE_NOTIFY;
            std::free(event);
        }
        return made;
    }

private:
    xcb_connection_t* connection_;
};

// Figures of one idle stretch, per minute.
struct Idle {
    double seconds = 0;
    double hostWakeups = -1, hostCpuMs = -1, appWakeups = -1, appCpuMs = -1, floorWakeups = -1;
    int hostThreadsStarted = 0;
    int windowsMade = 0;
    std::string hostWakers;
};

Idle watchIdle(pid_t host, pid_t app, pid_t floor, WindowCreations& windows, double seconds) {
    windows.take();
    const Sample hostBefore = sample(host), appBefore = sample(app), floorBefore = sample(floor);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Sample hostAfter = sample(host), appAfter = sample(app), floorAfter = sample(floor);
    const double perMinute = 60.0 / seconds;
    Idle idle;
    idle.seconds = seconds;
    idle.hostWakeups = static_cast<double>(between(hostBefore.wakeups, hostAfter.wakeups)) * perMinute;
    idle.hostCpuMs = between(hostBefore.cpu, hostAfter.cpu) * perMinute * 1e3;
    idle.appWakeups = static_cast<double>(between(appBefore.wakeups, appAfter.wakeups)) * perMinute;
    idle.appCpuMs = between(appBefore.cpu, appAfter.cpu) * perMinute * 1e3;
    idle.floorWakeups = static_cast<double>(between(floorBefore.wakeups, floorAfter.wakeups)) * perMinute;
    idle.hostThreadsStarted = threadsStartedBetween(hostBefore, hostAfter);
    idle.hostWakers = wakersBetween(hostBefore, hostAfter);
    idle.windowsMade = windows.take();
    return idle;
}

// The quiet and idle case: the app's refreshes with the host beside it, and the idle minutes
// between them.
struct QuietFigures {
    std::string problem;  // a program's own failure: fails a brief run too
    int exported = 0;
    int refreshes = 0;
    int cycles = 0;
    int logged = 0;
    bool hostLoadedCurl = false;
    std::vector<Idle> idle;
    double worstHostWakeups = 0, worstHostCpuMs = 0, worstAppWakeups = 0;
    int windowsMade = 0;
    int hostThreadsStarted = 0;
};

QuietFigures watchQuiet(const fs::path& home, WindowWatch& watch, bool brief) {
    QuietFigures figures;
    AnsweredServices answered(home, "/proc/self/exe");
    if (!answered.problem().empty()) {
        figures.problem = "no data: " + answered.problem();
        return figures;
    }
    const int interval = brief ? 60 : 300;
    figures.cycles = brief ? 1 : 3;
    if (auto standard = PreferencesSuite::standard()) standard->setInteger(kMacRefreshIntervalSecondsKey, interval);
    tallimo::bench::placeUsageWidgets(home);
    // The keys of the app's exports, read straight from its file while it runs (a suite of the
    // benchmark's own would watch the folder and reload after every commit).
    std::vector<std::string> exportKeys;
    for (const auto& record : AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey()))
        exportKeys.push_back(record.credentialKeyPrefix() + "usageUpdatedAt");
    PreferencesSuite::resetForTesting();
    bench::StoredPreferences shared(sharedPreferencesFile());
    const auto exports = [&shared, &exportKeys](double& newest) {
        int count = 0;
        newest = 0;
        for (const auto& key : exportKeys) {
            if (const auto at = shared.real(key)) {
                ++count;
                newest = std::max(newest, *at);
            }
        }
        return count;
    };

    WindowCreations windows;
    pid_t floor = spawnProcess({kFloor});
    const auto floorShown = watch.waitForShown("Floor", Steady::now() + std::chrono::seconds(30));
    watch.drain();
    const pid_t app = startLogged(kApp, home / "app.log");
    const auto appShown = watch.waitForShown("Tallimo", Steady::now() + std::chrono::seconds(60));
    pid_t host = -1;
    if (!floorShown || !appShown) {
        figures.problem = "a window did not appear";
    } else {
        // Both closed to their trays, as they mostly sit.
        watch.close(floorShown->window);
        watch.close(appShown->window);
        // The host starts once the app's first refresh has landed, as it finds a running app.
        double lastExport = 0;
        const auto firstDeadline = Steady::now() + std::chrono::seconds(60);
        while (Steady::now() < firstDeadline && (figures.exported = exports(lastExport)) < 13)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        host = startLogged(kHost, home / "widgets.log");
        const auto deadline = Steady::now() + std::chrono::seconds((interval + 60) * figures.cycles + 30);
        while (figures.refreshes < figures.cycles && Steady::now() < deadline && running(app) && running(host)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double newest = 0;
            exports(newest);
            if (newest <= lastExport) continue;
            ++figures.refreshes;
            lastExport = newest;
            // The refresh's exports reach the widgets within seconds; Qt lets go of what drawing
            // used 30 s after its last use. Then idle minutes until shortly before the next refresh.
            std::this_thread::sleep_for(std::chrono::seconds(brief ? 5 : 40));
            figures.idle.push_back(watchIdle(host, app, floor, windows, brief ? 10 : 180));
        }
        // Past the last refresh, the widgets' own looks at its exports.
        std::this_thread::sleep_for(std::chrono::seconds(brief ? 5 : 60));
    }
    const bool stayed = running(app) && running(host) && running(floor);
    const fs::path container = home / "data" / "tallimo" / "group.org.pelmark.tallimo";
    figures.logged = syncLogEntries(container);
    figures.hostLoadedCurl = host > 0 && tallimo::bench::mapsLibrary(host, "libcurl");
    // A host that never loaded the widgets' plug-in or placed them would be quiet for nothing.
    const std::string hostProblem =
        figures.problem.empty() ? tallimo::bench::widgetHostShows(host, 3, Steady::now(), [&] { watch.drain(); }) : "";
    stopProcess(host);
    stopProcess(app);
    stopProcess(floor);
    if (figures.problem.empty() && !stayed) figures.problem = "a program ended during the run";
    if (figures.problem.empty() && !hostProblem.empty()) figures.problem = hostProblem;
    if (figures.problem.empty() && figures.exported == 0) figures.problem = "the app exported nothing";
    if (figures.problem.empty() && (figures.logged != 0 || figures.hostLoadedCurl))
        figures.problem = "the widget host went to the network while the app ran";
    for (const auto& idle : figures.idle) {
        figures.worstHostWakeups = std::max(figures.worstHostWakeups, idle.hostWakeups);
        figures.worstHostCpuMs = std::max(figures.worstHostCpuMs, idle.hostCpuMs);
        figures.worstAppWakeups = std::max(figures.worstAppWakeups, idle.appWakeups);
        figures.windowsMade += idle.windowsMade;
        figures.hostThreadsStarted += idle.hostThreadsStarted;
    }
    return figures;
}

// The records-arriving case, in a world of its own with sync on over a folder.
struct ArrivalFigures {
    std::string problem;
    double beforeResidentMb = -1, peakMb = -1, privateBeforeMb = -1, privateAfterMb = -1, recordsMb = 0;
    int stored = 0;
    double peakAboveStart() const { return peakMb - beforeResidentMb; }
    double kept() const { return privateAfterMb - privateBeforeMb; }
};

double statusMegabytes(pid_t pid, const std::string& field) {
    const long kilobytes = statusField("/proc/" + std::to_string(pid) + "/status", field);
    return kilobytes < 0 ? -1 : static_cast<double>(kilobytes) / 1024;
}

// Waits until `pid` has been quiet (under 5 % of a core) for three seconds in a row and `more`
// holds, or `deadline`; true when it has.
bool settle(pid_t pid, Steady::time_point deadline, const std::function<bool()>& more = {}) {
    double last = bench::processCpuSeconds(pid);
    int quiet = 0;
    while (Steady::now() < deadline && running(pid)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = bench::processCpuSeconds(pid);
        quiet = cpu - last < 0.05 ? quiet + 1 : 0;
        last = cpu;
        if (quiet >= 3 && (!more || more())) return true;
    }
    return false;
}

// How many connections the app has stored in its active library, read from its file.
std::size_t storedConnections(bench::StoredPreferences& shared) {
    const auto account = shared.bytes(kActiveCloudAccountKey);
    const auto library = shared.bytes(account ? "icloud." + *account + ".connections" : kLocalLibraryKey);
    const auto records = library ? AccountConnectionRecord::decodeLibrary(*library) : std::nullopt;
    return records ? records->size() : 0;
}

ArrivalFigures watchArrival(const fs::path& home, WindowWatch& watch, bool brief) {
    ArrivalFigures figures;
    const int count = brief ? 24 : kRecords;
    const fs::path folder = home / "sync";
    fs::create_directories(folder / CloudConnectionSyncController::kZoneName);
    {
        auto shared = PreferencesSuite::shared();
        if (!shared) {
            figures.problem = "no preferences";
            return figures;
        }
        shared->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        shared->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
        PreferencesSuite::resetForTesting();
    }
    tallimo::bench::placeUsageWidgets(home);
    const fs::path socket = home / "run" / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const pid_t bus = testing::startSessionBus(socket);
    const pid_t keyring = bus > 0 ? testing::startKeyringDaemon("tallimo-bench") : -1;
    pid_t app = -1, host = -1;
    if (bus <= 0 || keyring <= 0) {
        figures.problem = "no session bus or keyring";
    } else {
        watch.drain();
        app = startLogged(kApp, home / "app.log");
        const auto shown = watch.waitForShown("Tallimo", Steady::now() + std::chrono::seconds(60));
        if (shown) watch.close(shown->window);
        if (!shown || !settle(app, Steady::now() + std::chrono::seconds(60))) figures.problem = "the app never settled";
    }
    if (figures.problem.empty()) {
        host = startLogged(kHost, home / "widgets.log");
        // Qt lets go of what the first drawing used 30 s after its last use.
        std::this_thread::sleep_for(std::chrono::seconds(brief ? 3 : 40));
        if (!settle(host, Steady::now() + std::chrono::seconds(60))) figures.problem = "the widget host never settled";
    }
    if (figures.problem.empty()) {
        figures.beforeResidentMb = statusMegabytes(host, "VmRSS:");
        figures.privateBeforeMb = tallimo::bench::processMemory(host).privateMb;
        // The peak is counted from here on.
        std::ofstream("/proc/" + std::to_string(host) + "/clear_refs") << "5";
        bench::StoredPreferences shared(sharedPreferencesFile());
        std::atomic<bool> allWritten = false;
        std::thread writer([&] {
            for (int i = 0; i < count; ++i)
                bench::writeOtherComputersRecord(folder, i, 9, bench::ownIdentity(i), kRecordBytes);
            allWritten = true;
        });
        const bool arrived = settle(app, Steady::now() + std::chrono::seconds(brief ? 60 : 180), [&] {
            return allWritten && storedConnections(shared) >= static_cast<std::size_t>(count);
        });
        writer.join();
        figures.stored = static_cast<int>(storedConnections(shared));
        // The host follows the app's reload requests: its widgets read the new library.
        const bool hostSettled = settle(host, Steady::now() + std::chrono::seconds(60));
        figures.peakMb = statusMegabytes(host, "VmHWM:");
        figures.recordsMb = static_cast<double>(count * kRecordBytes) / (1024 * 1024);
        std::this_thread::sleep_for(std::chrono::seconds(brief ? 3 : 30));
        figures.privateAfterMb = tallimo::bench::processMemory(host).privateMb;
        if (!arrived) figures.problem = std::to_string(figures.stored) + " of " + std::to_string(count) + " stored";
        if (figures.problem.empty() && !hostSettled) figures.problem = "the widget host never settled";
        if (figures.problem.empty() && (!running(app) || !running(host))) figures.problem = "a program ended";
        if (figures.problem.empty()) {
            const std::string shows = tallimo::bench::widgetHostShows(host, 3, Steady::now(), [&] { watch.drain(); });
            if (!shows.empty()) figures.problem = shows;
        }
    }
    stopProcess(host);
    stopProcess(app);
    stopProcess(keyring);
    stopProcess(bus);
    return figures;
}

void printQuiet(const QuietFigures& quiet) {
    std::printf("connections answered by the stand-in: %d of 13; app refreshes watched with the host: %d of %d\n",
                quiet.exported, quiet.refreshes, quiet.cycles);
    std::printf(
        "widget host requests (three usage widgets): %d timelines went to the network, libcurl %s (goal: 0, "
        "never loaded)\n",
        quiet.logged, quiet.hostLoadedCurl ? "loaded" : "never loaded");
    for (const auto& idle : quiet.idle) {
        std::printf(
            "idle tray minutes (%.0f s after a refresh): host %.1f wake-ups, %.2f ms CPU a minute; app beside "
            "it %.1f wake-ups, %.2f ms; floor %.1f wake-ups; host threads started %d; native windows made "
            "on the display %d; the host's threads that woke: %s\n",
            idle.seconds, idle.hostWakeups, idle.hostCpuMs, idle.appWakeups, idle.appCpuMs, idle.floorWakeups,
            idle.hostThreadsStarted, idle.windowsMade, idle.hostWakers.c_str());
    }
    std::printf(
        "worst idle tray minute: host %.1f wake-ups (goal <= %.0f), %.2f ms CPU (goal <= %.0f); app beside it "
        "%.1f wake-ups (goal <= %.0f); native windows made %d, host threads started %d\n",
        quiet.worstHostWakeups, kHostWakeupsGoal, quiet.worstHostCpuMs, kHostCpuGoalMs, quiet.worstAppWakeups,
        kAppWakeupsGoal, quiet.windowsMade, quiet.hostThreadsStarted);
    if (!quiet.problem.empty()) std::printf("FAILED: %s\n", quiet.problem.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--store-credentials") return AnsweredServices::storeCredentials();
    bool brief = false, recordsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--brief") {
            brief = true;
        } else if (std::string(argv[i]) == "--records") {
            recordsOnly = true;
        } else {
            std::fprintf(stderr, "usage: %s [--brief | --records]\n", argv[0]);
            return 2;
        }
    }
    if (brief && recordsOnly) {
        std::fprintf(stderr, "usage: %s [--brief | --records]\n", argv[0]);
        return 2;
    }
    if (!fs::exists(kApp) || !fs::exists(kHost) || !fs::exists(kFloor) || !onPath("Xvfb") || !onPath("trayer")) {
        // Nothing measured is no goal met: only a brief run (CI checks that it runs) passes here.
        std::printf("not measured: needs Xvfb, trayer, the built app, widget host and floor program\n");
        return brief ? 0 : 1;
    }
    tallimo::bench::answersDatedFromNow(argv);
    if (!tallimo::bench::isolateNetwork()) {
        std::printf("not measured: the system allows no private network to keep the programs' requests in\n");
        return brief ? 0 : 1;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    const pid_t xvfb = tallimo::bench::startVirtualDisplay();
    const pid_t tray = spawnProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    {
        WindowWatch watch;
        if (xvfb <= 0 || !watch.valid()) {
            std::printf("not measured: no virtual display to watch\n");
            status = brief ? 0 : 1;
        } else {
            std::error_code ignored;
            QuietFigures quiet;
            if (!recordsOnly) {
                const fs::path quietHome = tallimo::bench::makeScratchHome("tallimo-widget-host-bench");
                quiet = quietHome.empty() ? QuietFigures{"no scratch home"} : watchQuiet(quietHome, watch, brief);
                if (!quietHome.empty()) fs::remove_all(quietHome, ignored);
                printQuiet(quiet);
            }

            const fs::path recordsHome = tallimo::bench::makeScratchHome("tallimo-widget-host-records");
            const ArrivalFigures arrival =
                recordsHome.empty() ? ArrivalFigures{"no scratch home"} : watchArrival(recordsHome, watch, brief);
            if (!recordsHome.empty()) fs::remove_all(recordsHome, ignored);
            std::printf(
                "records arriving, %d stored (%.1f MB): widget host resident %.1f MB before, peak %.1f MB: %.1f MB "
                "above (goal <= %.0f); private %.1f MB before, %.1f MB %d s after: %.1f MB kept above before (goal "
                "<= %.0f), %.1f MB above before and the records' size\n",
                arrival.stored, arrival.recordsMb, arrival.beforeResidentMb, arrival.peakMb, arrival.peakAboveStart(),
                kPeakGoalMb, arrival.privateBeforeMb, arrival.privateAfterMb, brief ? 3 : 30, arrival.kept(),
                kKeptGoalMb, arrival.kept() - arrival.recordsMb);
            if (!arrival.problem.empty()) std::printf("FAILED: %s\n", arrival.problem.c_str());

            const bool programsFailed = !quiet.problem.empty() || !arrival.problem.empty();
            const bool quietMet =
                recordsOnly || (quiet.refreshes == quiet.cycles && quiet.exported == 13 && !quiet.idle.empty() &&
                                quiet.worstHostWakeups <= kHostWakeupsGoal && quiet.worstHostCpuMs <= kHostCpuGoalMs &&
                                quiet.worstAppWakeups <= kAppWakeupsGoal && quiet.windowsMade == 0);
            const bool met = quietMet && arrival.peakAboveStart() <= kPeakGoalMb && arrival.kept() <= kKeptGoalMb;
            if (programsFailed || (!brief && !met)) status = 1;
        }
    }
    stopProcess(tray);
    stopProcess(xvfb);
    return status;
}
