// The running app at rest, beside a minimal Qt tray program (the floor) on the same virtual display
// with a real tray host: wake-ups and CPU per idle minute with the window open (one connection of
// each service answered, so their cards count down to their resets) and closed to the tray, as an
// idle app mostly sits; resident, proportional and private memory with those connections; and the
// time from start to the window shown: its first frame drawn into it (and, printed beside, the
// display's notice that it is mapped, which comes before any frame). Each program starts alone.
// The app starts again with the desktop's settings portal on its session bus (a stand-in answering for
// a dark desktop): running already, and started by the bus for the start's first read, as at a
// session's first start; each first frame must be dark. Each figure is printed as a ratio against its
// floor.
// Everything runs in a world of the benchmark's own (bench/support/RealAppSandbox.h): a scratch
// home, a network with only a loopback device, where an HTTPS stand-in answers the services under
// their names, and a keyring of the run. Where the system allows no private network, nothing is
// started (a program on the machine's own network could reach the real services) and a full run
// fails: nothing was measured.
//
// Usage: bench_IdleAppBench [--seconds N] [--settle N] [--starts N] [--brief]
//   --seconds sets each idle window (60 by default); --settle the wait before each (40 s by default:
//   Qt lets go of what start-up used, its pool's painting threads and its caches, 30 s after last
//   use, once; that is start-up's cost, not idling's); --brief uses a few seconds and one start,
//   and never fails on a goal (CI checks that it runs, not its timing). Needs Xvfb and trayer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RealAppSandbox.h"
#include "bench/support/WindowWatch.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/LibraryFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;
using tallimo::bench::AnsweredServices;
using tallimo::bench::WindowWatch;
using testing::onPath;
using testing::spawnProcess;
using testing::stopProcess;

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

struct StartTimes {
    double mapped = -1;  // seconds from the spawn to the window's map; below zero: never shown
    double drawn = -1;   // … to its first frame
    xcb_window_t window = XCB_NONE;
};

// From spawning `program` to its window `title` being mapped and first drawn; the process keeps running.
StartTimes startUntilShown(WindowWatch& watch, const std::string& program, const std::string& title, pid_t& pid) {
    watch.drain();
    const auto begin = Steady::now();
    pid = spawnProcess({program});
    const auto shown = watch.waitForShown(title, begin + std::chrono::seconds(30));
    if (!shown) return {};
    return {std::chrono::duration<double>(shown->mapped - begin).count(),
            std::chrono::duration<double>(shown->drawn - begin).count(), shown->window};
}

struct Sample {
    std::map<std::string, long> wakeups;  // voluntary context switches per live thread: each is a sleep that ended
    std::map<std::string, double> cpu;    // seconds on a CPU per live thread (the scheduler's nanoseconds)
    double rssMB = 0;
};

long statusField(const fs::path& status, const std::string& name) {
    std::ifstream file(status);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return 0;
}

Sample sample(pid_t pid) {
    Sample result;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
        const std::string id = task.path().filename().string();
        result.wakeups[id] = statusField(task.path() / "status", "voluntary_ctxt_switches:");
        // The process's clock ticks are 10 ms apart, coarser than a whole idle minute of either program.
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) result.cpu[id] = nanoseconds / 1e9;
    }
    result.rssMB = static_cast<double>(statusField(proc / "status", "VmRSS:")) / 1024.0;
    return result;
}

// What the threads alive at the window's end did in it; a thread that started in it counts from
// zero. Threads that ended in the window take their share with them (the figure can only be low).
template <class Value>
Value between(const std::map<std::string, Value>& before, const std::map<std::string, Value>& after) {
    Value total = 0;
    for (const auto& [thread, value] : after) {
        const auto earlier = before.find(thread);
        total += value - (earlier == before.end() ? Value{} : earlier->second);
    }
    return total;
}

// One connection of each service in the current home's library; `arrange` runs for each first.
void saveThirteenConnections(const std::function<void(const AccountConnectionRecord&)>& arrange) {
    std::vector<AccountConnectionRecord> library;
    for (const auto provider : kAllUsageProviders) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = std::string(rawValue(provider));
        record.name = AccountConnectionRecord::providerDisplayName(record.providerRaw);
        record.createdAt = Date{800000000};
        arrange(record);
        library.push_back(record);
    }
    tallimo::testing::storeLibrary(library);
    PreferencesSuite::resetForTesting();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How long the settings portal's stand-in takes to come up when the bus starts it: the real one,
// started for a session's first start, answered 300-390 ms after it was asked.
constexpr int kPortalStartDelayMs = 300;

// Whether a program owns the settings portal's name on the bus at `address`.
bool portalOwned(const std::string& address) {
    return testing::commandOutput("dbus-send --bus='" + address +
                                  "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null")
               .find("boolean true") != std::string::npos;
}

// Waits until `done` or `seconds` pass; whether it was done.
bool within(double seconds, const std::function<bool()>& done) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The process id the stand-in wrote into `file` once it owned the name; -1 while there is none.
pid_t portalPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = -1;
    return in >> pid ? pid : -1;
}

// Whether the window's first frame is dark: the colour of its sidebar, left in its content.
bool darkFrame(WindowWatch& watch, xcb_window_t window) {
    const auto pixel = watch.pixels(window, 20, 300, 1, 1);
    if (pixel.size() < 4) return false;
    const int blue = pixel[0], green = pixel[1], red = pixel[2];
    return (std::max({red, green, blue}) + std::min({red, green, blue})) / 2 < 128;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--store-credentials") return AnsweredServices::storeCredentials();
    double seconds = 60;
    double settle = 40;
    int starts = 3;
    bool brief = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--brief") {
            brief = true;
            seconds = 4;
            settle = 2;
            starts = 1;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--settle" && i + 1 < argc) {
            settle = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--starts" && i + 1 < argc) {
            starts = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--settle N] [--starts N] [--brief]\n", argv[0]);
            return 2;
        }
    }
    // The programs run on the real clock: the services' answers are dated from now.
    tallimo::bench::answersDatedFromNow(argv);
    const std::string app = TALLIMO_BINARY_DIR "/tallimo";
    const std::string floorProgram = TALLIMO_BINARY_DIR "/bench/tallimo_floor_tray";
    if (!onPath("Xvfb") || !onPath("trayer") || !fs::exists(app) || !fs::exists(floorProgram)) {
        // Nothing measured is no goal met: only a brief run (CI checks that it runs) passes here.
        std::printf("not measured: needs Xvfb, trayer and the built app\n");
        return brief ? 0 : 1;
    }
    // Before anything starts: every program below inherits the private network.
    if (!tallimo::bench::isolateNetwork()) {
        std::printf("not measured: the system allows no private network to keep the programs' requests in\n");
        return brief ? 0 : 1;
    }

    // A home of its own: fresh preferences with thirteen connections. The starts below run with no
    // session bus (so no keyring and no notifications: their refreshes fail at once).
    const fs::path home = tallimo::bench::makeScratchHome("tallimo-idle-bench");
    if (home.empty()) return 1;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    saveThirteenConnections([](const AccountConnectionRecord&) {});

    const pid_t xvfb = tallimo::bench::startVirtualDisplay();
    const pid_t tray = spawnProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    WindowWatch watch;
    if (!watch.valid()) {
        std::fprintf(stderr, "cannot watch the virtual display (it needs the DAMAGE extension)\n");
        stopProcess(tray);
        stopProcess(xvfb);
        return 1;
    }

    // Start-up: each program starts alone, on a display and machine that are otherwise at rest. A
    // program started while the other is still at work past its first frame (its tray icon, its
    // first refresh) starts a third slower, whichever of the two it is, so that work is over, and
    // the program stopped, before the next start.
    std::vector<double> floorMapped, appMapped, floorDrawn, appDrawn;
    pid_t floorPid = -1, appPid = -1;
    bool failed = false;
    const auto startAlone = [&watch](const std::string& program, const std::string& title) {
        pid_t pid = -1;
        const StartTimes times = startUntilShown(watch, program, title, pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopProcess(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return times;
    };
    for (int i = 0; i < starts && !failed; ++i) {
        const StartTimes f = startAlone(floorProgram, "Floor");
        const StartTimes a = startAlone(app, "Tallimo");
        failed = f.drawn < 0 || a.drawn < 0;
        floorMapped.push_back(f.mapped);
        appMapped.push_back(a.mapped);
        floorDrawn.push_back(f.drawn);
        appDrawn.push_back(a.drawn);
    }
    // The same starts of the app with the desktop's settings portal on its session bus, answering for
    // a dark desktop: running already (a warm start), and started by the bus for the start's first
    // read, which takes it kPortalStartDelayMs to come up (a session's first start). Each start says
    // whether its first frame was dark.
    const std::string portalProgram = TALLIMO_BINARY_DIR "/bench/tallimo_portal_standin";
    struct PortalStarts {
        std::vector<double> drawn;
        int dark = 0;
    } warm, activated;
    bool portalMeasured = false;
    if (!failed && fs::exists(portalProgram) && onPath("dbus-send") && onPath("dbus-daemon")) {
        const fs::path busFolder = home / "portal-bus";
        fs::create_directories(busFolder / "services");
        const fs::path pidFile = busFolder / "portal.pid";
        std::ofstream(busFolder / "services" / "org.freedesktop.portal.Desktop.service")
            << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" << portalProgram << " --delay-ms "
            << kPortalStartDelayMs << " --pid-file " << pidFile.string() << "\n";
        const pid_t portalBus =
            testing::startBareBus(busFolder / "bus", testing::kHangGuardSeconds, busFolder / "services");
        const std::string address = "unix:path=" + (busFolder / "bus").string();
        const std::string noBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        portalMeasured = portalBus > 0;
        if (portalMeasured) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // Starts the app alone, as above, and notes its first frame's time and look.
        const auto startInLook = [&](PortalStarts& into) {
            pid_t pid = -1;
            const StartTimes times = startUntilShown(watch, app, "Tallimo", pid);
            const bool dark = times.drawn >= 0 && darkFrame(watch, times.window);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopProcess(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (times.drawn < 0) return false;
            into.drawn.push_back(times.drawn);
            into.dark += dark ? 1 : 0;
            return true;
        };
        for (int i = 0; i < starts && portalMeasured; ++i) {
            std::error_code ignored;
            fs::remove(pidFile, ignored);
            const pid_t running = spawnProcess({portalProgram, "--pid-file", pidFile.string()});
            portalMeasured = within(10, [&] { return portalPid(pidFile) > 0; }) && startInLook(warm);
            stopProcess(running);
            portalMeasured = portalMeasured && within(10, [&] { return !portalOwned(address); });
            if (!portalMeasured) break;
            // Nobody owns the name now: the app's first read has the bus start the stand-in.
            fs::remove(pidFile, ignored);
            portalMeasured = startInLook(activated);
            const pid_t started = portalPid(pidFile);
            portalMeasured = portalMeasured && started > 0;
            if (started > 0) ::kill(started, SIGTERM);
            portalMeasured = portalMeasured && within(10, [&] { return !portalOwned(address); });
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        if (portalBus > 0) stopProcess(portalBus);
        if (!portalMeasured) std::fprintf(stderr, "the starts with the settings portal could not be measured\n");
    }
    // The services and the credentials for the pair watched in the idle windows.
    std::unique_ptr<AnsweredServices> answered;
    std::string dataProblem = "a window did not appear";
    if (!failed) {
        answered = std::make_unique<AnsweredServices>(home, "/proc/self/exe");
        dataProblem = answered->problem();
    }
    // The pair watched in the idle windows, and the floor once more with an empty timer every 30
    // seconds: the least that the refresh loop's 30-second tick, which the app must keep, costs by
    // itself on this machine.
    StartTimes floorShown, appShown, tickingShown;
    pid_t tickingPid = -1;
    if (!failed) {
        floorShown = startUntilShown(watch, floorProgram, "Floor", floorPid);
        appShown = startUntilShown(watch, app, "Tallimo", appPid);
        watch.drain();
        tickingPid = spawnProcess({floorProgram, "--tick", "30"});
        const auto shown = watch.waitForShown("Floor", Steady::now() + std::chrono::seconds(30));
        if (shown) tickingShown.window = shown->window;
        failed = floorShown.drawn < 0 || appShown.drawn < 0 || !shown;
    }
    int status = 0;
    if (failed) {
        std::fprintf(stderr, "a window did not appear\n");
        status = 1;
    } else {
        struct Idle {
            double appWakeups, floorWakeups, tickingWakeups;  // per minute
            double appCpu, floorCpu, tickingCpu;              // milliseconds per minute
            double appRss, floorRss;                          // MB at the end
        };
        // All settle, then all are watched side by side for one window.
        const auto watchIdle = [&](double settling) {
            std::this_thread::sleep_for(std::chrono::duration<double>(settling));
            const Sample floorBefore = sample(floorPid), appBefore = sample(appPid), tickingBefore = sample(tickingPid);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const Sample floorAfter = sample(floorPid), appAfter = sample(appPid), tickingAfter = sample(tickingPid);
            const double perMinute = 60.0 / seconds;
            const auto wakeups = [perMinute](const Sample& before, const Sample& after) {
                return static_cast<double>(between(before.wakeups, after.wakeups)) * perMinute;
            };
            const auto cpu = [perMinute](const Sample& before, const Sample& after) {
                return between(before.cpu, after.cpu) * perMinute * 1e3;
            };
            return Idle{wakeups(appBefore, appAfter),
                        wakeups(floorBefore, floorAfter),
                        wakeups(tickingBefore, tickingAfter),
                        cpu(appBefore, appAfter),
                        cpu(floorBefore, floorAfter),
                        cpu(tickingBefore, tickingAfter),
                        appAfter.rssMB,
                        floorAfter.rssMB};
        };
        // One connection of each service the stand-in answers.
        const int serviceCount = static_cast<int>(testing::serviceanswers::serviceAnswers().size());
        // First with the windows open, once the first refresh has landed and the settling time has
        // passed after it: the threads and caches that refresh used are let go 30 s after it...
        const auto refreshDeadline = Steady::now() + std::chrono::seconds(60);
        while (dataProblem.empty() && AnsweredServices::exportedConnections() < serviceCount &&
               Steady::now() < refreshDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Idle windowsOpen = watchIdle(std::max(settle, 10.0));
        const int answeredConnections = dataProblem.empty() ? AnsweredServices::exportedConnections() : 0;
        const auto memory = tallimo::bench::processMemory(appPid);
        // ... then closed to the tray, as an idle app mostly sits: the open window also redraws its
        // texts that count from now once a minute, which the floor's fixed text never needs.
        watch.close(floorShown.window);
        watch.close(appShown.window);
        watch.close(tickingShown.window);
        const Idle inTray = watchIdle(settle);
        // A program that quit when its window closed would look perfectly idle.
        const auto running = [](pid_t pid) {
            int status = 0;
            return ::waitpid(pid, &status, WNOHANG) == 0;
        };
        const bool stayed = running(appPid) && running(floorPid) && running(tickingPid);
        stopProcess(tickingPid);
        const double floorStart = median(floorDrawn) * 1e3, appStart = median(appDrawn) * 1e3;
        const double floorMap = median(floorMapped) * 1e3, appMap = median(appMapped) * 1e3;
        // A floor of zero would make a ratio meaningless: the ratio is then taken against one unit
        // (one wake-up; for CPU, a tenth of a millisecond).
        const auto ratio = [](double value, double floor) { return value / std::max(floor, 1.0); };
        const auto cpuRatio = [](double value, double floor) { return value / std::max(floor, 0.1); };

        std::printf(
            "idle windows: %.0f s each, %.0f s after the first refresh and %.0f s after the windows closed; floor: a "
            "minimal Qt tray program on the same display\n",
            seconds, std::max(settle, 10.0), settle);
        if (dataProblem.empty()) {
            std::printf("connections answered by the stand-in: %d of %d\n", answeredConnections, serviceCount);
        } else {
            std::printf("no data: %s (the app idles with %d connections without credentials)\n", dataProblem.c_str(),
                        serviceCount);
        }
        // The app must wake for its refresh loop's 30-second tick, so its CPU is held against the
        // floor that keeps the same tick; the bare floor is printed beside it.
        for (const auto& [idle, where] :
             {std::pair{&inTray, "closed to the tray"}, std::pair{&windowsOpen, "window open with countdowns"}}) {
            const bool tray = idle == &inTray;
            std::printf(
                "wake-ups per idle minute, %s: app %.1f, floor %.1f, floor with an empty 30-second timer %.1f; "
                "ratio against floor %.2f%s\n",
                where, idle->appWakeups, idle->floorWakeups, idle->tickingWakeups,
                ratio(idle->appWakeups, idle->floorWakeups), tray ? " (goal: app <= 3)" : " (goal: app <= 40)");
            std::printf(
                "CPU per idle minute, %s: app %.2f ms, floor %.2f ms, floor with an empty 30-second timer %.2f ms; "
                "ratio against the ticking floor %.2f%s\n",
                where, idle->appCpu, idle->floorCpu, idle->tickingCpu, cpuRatio(idle->appCpu, idle->tickingCpu),
                tray ? " (goal <= 2)" : " (goal: app <= 10 ms)");
        }
        std::printf(
            "memory with %d %s connections, window open: resident %.1f MB (floor %.1f MB, ratio %.2f), "
            "proportional %.1f MB, private %.1f MB written (goal <= 16 MB) and %.1f MB of file pages only it "
            "maps\n",
            serviceCount, dataProblem.empty() ? "answered" : "unanswered", memory.residentMb, windowsOpen.floorRss,
            memory.residentMb / windowsOpen.floorRss, memory.proportionalMb, memory.privateMb, memory.privateFileMb);
        std::printf("start to window mapped (median of %d): app %.0f ms, floor %.0f ms; ratio against floor %.2f\n",
                    starts, appMap, floorMap, appMap / floorMap);
        std::printf(
            "start to window shown, its first frame drawn (median of %d): app %.0f ms, floor %.0f ms; ratio "
            "against floor %.2f (goal <= 1.5)\n",
            starts, appStart, floorStart, appStart / floorStart);
        bool portalMet = false;
        if (portalMeasured) {
            const double warmStart = median(warm.drawn) * 1e3, activatedStart = median(activated.drawn) * 1e3;
            const int n = static_cast<int>(warm.drawn.size());
            std::printf(
                "start to first frame with the desktop's settings portal running (a warm start, median of %d): app "
                "%.0f ms, floor %.0f ms; ratio against floor %.2f (goal <= 1.5); first frames dark: %d of %d\n",
                n, warmStart, floorStart, warmStart / floorStart, warm.dark, n);
            std::printf(
                "start to first frame with the portal started by the bus for the start's first read, up after "
                "%d ms (median of %d): app %.0f ms; ratio against floor %.2f, against the warm start %.2f; first "
                "frames dark: %d of %d (goal: every first frame dark)\n",
                kPortalStartDelayMs, n, activatedStart, activatedStart / floorStart, activatedStart / warmStart,
                activated.dark, n);
            portalMet = warmStart <= 1.5 * floorStart && warm.dark == n && activated.dark == n;
        } else {
            std::printf("start to first frame with the desktop's settings portal: not measured\n");
        }
        if (!stayed) std::printf("a program quit when its window closed: the idle figures in the tray are void\n");
        const bool met = stayed && inTray.appWakeups <= 3 && inTray.appCpu <= 2 * std::max(inTray.tickingCpu, 0.1) &&
                         windowsOpen.appWakeups <= 40 && windowsOpen.appCpu <= 10 &&
                         answeredConnections == serviceCount && memory.privateMb <= 16 &&
                         appStart <= 1.5 * floorStart && portalMet;
        if (!brief && !met) status = 1;
        // A brief run judges no figure, but a program that ended by itself is a failure all the same.
        if (brief && !stayed) status = 1;
    }
    stopProcess(appPid);
    stopProcess(floorPid);
    stopProcess(tray);
    stopProcess(xvfb);
    answered.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
