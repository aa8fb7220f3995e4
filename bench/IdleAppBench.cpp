// The running app at rest, beside a minimal Qt tray program (the floor) on the same virtual display
// with a real tray host: wake-ups and CPU per idle minute (closed to the tray, as an idle app mostly
// sits, and with the windows open), resident memory with 13 connections, and
// the time from start to the window shown: its first frame drawn into it (and, printed beside, the
// display's notice that it is mapped, which comes before any frame). Each program starts alone. Each
// figure is printed as a ratio against its floor.
// Memory is taken twice: at rest without a keyring (no connection has credentials, so none makes a
// request), and once more with credentials for all 13 in a real keyring on a session bus of the
// benchmark's own, so every connection refreshes for real: libcurl and its TLS libraries load and
// every request goes out (here they end at name resolution, the services being out of reach).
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
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Keychain.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ServiceAnswers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;
using testing::onPath;
using testing::spawnProcess;
using testing::startKeyringDaemon;
using testing::startSessionBus;
using testing::stopProcess;

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

// Watches the display for top-level windows: when each is mapped, and when its first frame is drawn
// into it (the display's damage notice; Qt leaves a new window's background undrawn, so the first
// damage is the program's own first frame). Both moments are taken from the server's notices as they
// arrive, rather than by polling with separate programs: a poll finds a window only at its next round
// (several milliseconds apart), and each round starts processes that compete with the program timed.
class WindowWatch {
public:
    WindowWatch() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage != nullptr && damage->present != 0) {
            std::free(
                xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
            damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        }
        valid_ = error == nullptr && damage != nullptr && damage->present != 0;
        std::free(error);
    }
    ~WindowWatch() { xcb_disconnect(connection_); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool valid() const { return valid_; }

    /// Forgets the notices of windows so far.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handle(event, Steady::now());
            std::free(event);
        }
        drawn_.clear();
    }

    struct Shown {
        xcb_window_t window = XCB_NONE;
        Steady::time_point mapped;
        Steady::time_point drawn;
    };

    /// Asks the program of `window` to close it, as a window manager's close button does.
    void close(xcb_window_t window) {
        const auto atom = [this](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
            const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return value;
        };
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    /// Waits until a top-level window named `title` is mapped and has its first frame drawn; nothing
    /// by `deadline`.
    std::optional<Shown> waitForShown(const std::string& title, Steady::time_point deadline) {
        pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
        xcb_window_t window = XCB_NONE;
        std::optional<Steady::time_point> mapped;
        while (Steady::now() < deadline) {
            if (window != XCB_NONE) {
                if (const auto drawn = drawn_.find(window); drawn != drawn_.end())
                    return Shown{window, *mapped, drawn->second};
            }
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                if (xcb_connection_has_error(connection_) != 0) return std::nullopt;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
                ::poll(&watched, 1, static_cast<int>(std::max<long long>(1, left.count())));
                continue;
            }
            const auto arrived = Steady::now();
            const xcb_window_t newlyMapped = handle(event, arrived);
            std::free(event);
            if (window == XCB_NONE && newlyMapped != XCB_NONE && name(newlyMapped) == title) {
                window = newlyMapped;
                mapped = arrived;
            }
        }
        return std::nullopt;
    }

private:
    // Records what `event` tells; a top-level window just mapped is returned.
    xcb_window_t handle(xcb_generic_event_t* event, Steady::time_point arrived) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            // Damage is watched from the window's creation, so no frame can come before the watch.
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == root_ && !created->override_redirect) {
                xcb_damage_create(connection_, xcb_generate_id(connection_), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection_);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->event == root_ && !map->override_redirect) return map->window;
        } else if (damageNotify_ != 0 && type == damageNotify_) {
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
            drawn_.emplace(damage->drawable, arrived);
        }
        return XCB_NONE;
    }

    std::string name(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply == nullptr) return {};
        std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return text;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    uint8_t damageNotify_ = 0;
    bool valid_ = false;
    std::map<xcb_window_t, Steady::time_point> drawn_;  // the first damage notice of each window
};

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

// A fresh folder that the environment makes the home and every XDG folder of the programs started
// after it (and of this one); empty when it cannot be made.
fs::path makeHome(const std::string& prefix) {
    auto pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path home = pattern;
    for (const char* sub : {"config", "data", "cache", "state", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    return home;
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
    AccountConnectionRecord::saveLibrary(library);
    PreferencesSuite::resetForTesting();
}

bool mapsLibrary(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

struct Refreshing {
    double rssMB = -1;       // below zero: not measured
    bool requested = false;  // libcurl was loaded: the connections made their requests
    std::string problem;
};

// The app in a home of its own whose 13 connections have credentials in a real keyring on a session
// bus started here, so each refreshes for real; its memory once it has settled after that.
Refreshing residentWhileRefreshing(const std::string& program, double settle) {
    Refreshing result;
    const fs::path home = makeHome("tallimo-refresh-bench");
    if (home.empty()) return {.problem = "no temporary folder"};
    const fs::path socket = home / "run" / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const pid_t dbus = startSessionBus(socket);
    const pid_t keyring = startKeyringDaemon("tallimo-bench");
    const auto deadline = Steady::now() + std::chrono::seconds(10);

    // The writes run in a process of their own, so a keyring that never answers costs a time-out
    // rather than the whole run.
    const pid_t writer = spawnProcess({"/proc/self/exe", "--store-credentials"});
    bool stored = false, ended = writer <= 0;
    while (!ended && Steady::now() < deadline + std::chrono::seconds(20)) {
        int status = 0;
        ended = ::waitpid(writer, &status, WNOHANG) == writer;
        stored = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) stopProcess(writer);
    if (!stored) {
        result.problem = "the keyring did not take the credentials";
    } else {
        const pid_t app = spawnProcess({program});
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        result.requested = mapsLibrary(app, "libcurl");
        result.rssMB = sample(app).rssMB;
        stopProcess(app);
    }
    stopProcess(keyring);
    stopProcess(dbus);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}

// The child that residentWhileRefreshing starts: one connection of each service with the
// credentials its successful answer stores, written to the keyring of the current session bus.
int storeCredentials() {
    useKeychainBackend(makeSecretServiceKeychain());
    testing::FakeUrlLoader unused;  // the answers' routes: the app never asks this process
    std::map<std::string, const testing::serviceanswers::ServiceAnswer*> byService;
    for (const auto& answer : testing::serviceanswers::serviceAnswers()) byService[answer.provider] = &answer;
    try {
        saveThirteenConnections([&](const AccountConnectionRecord& record) {
            const auto found = byService.find(record.providerRaw);
            if (found != byService.end()) found->second->arrange(record, unused);
        });
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--store-credentials") return storeCredentials();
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
    const std::string app = TALLIMO_BINARY_DIR "/tallimo";
    const std::string floorProgram = TALLIMO_BINARY_DIR "/bench/tallimo_floor_tray";
    if (!onPath("Xvfb") || !onPath("trayer") || !fs::exists(app) || !fs::exists(floorProgram)) {
        std::printf("skipped: needs Xvfb, trayer and the built app\n");
        return 0;
    }

    // A home of its own: fresh preferences with thirteen connections, no session bus (so no keyring
    // and no notifications: their refreshes fail at once and the app is left idle).
    const fs::path home = makeHome("tallimo-idle-bench");
    if (home.empty()) return 1;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    saveThirteenConnections([](const AccountConnectionRecord&) {});

    pid_t xvfb = -1;
    for (int display = 140; display < 200 && xvfb < 0; ++display) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        if (fs::exists(socket)) continue;
        xvfb = spawnProcess({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        const auto deadline = Steady::now() + std::chrono::seconds(10);
        while (!fs::exists(socket) && Steady::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    }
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
        // First with the windows open (the app's first refresh fails at once, so it is at rest)...
        const Idle windowsOpen = watchIdle(settle);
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
        stopProcess(appPid);
        appPid = -1;
        const Refreshing refreshing = residentWhileRefreshing(app, settle);
        // A floor of zero would make a ratio meaningless: the ratio is then taken against one unit
        // (one wake-up; for CPU, a tenth of a millisecond).
        const auto ratio = [](double value, double floor) { return value / std::max(floor, 1.0); };
        const auto cpuRatio = [](double value, double floor) { return value / std::max(floor, 0.1); };

        std::printf(
            "idle windows: %.0f s each, %.0f s after start and %.0f s after the windows closed; floor: a "
            "minimal Qt tray program on the same display\n",
            seconds, settle, settle);
        // The app must wake for its refresh loop's 30-second tick, so its CPU is held against the
        // floor that keeps the same tick; the bare floor is printed beside it. The goals hold for the
        // app at rest in the tray; the figures with the windows open are printed beside them.
        for (const auto& [idle, where] :
             {std::pair{&inTray, "closed to the tray"}, std::pair{&windowsOpen, "windows open"}}) {
            const bool goal = idle == &inTray;
            std::printf(
                "wake-ups per idle minute, %s: app %.1f, floor %.1f, floor with an empty 30-second timer %.1f; "
                "ratio against floor %.2f%s\n",
                where, idle->appWakeups, idle->floorWakeups, idle->tickingWakeups,
                ratio(idle->appWakeups, idle->floorWakeups), goal ? " (goal: app <= 3)" : "");
            std::printf(
                "CPU per idle minute, %s: app %.2f ms, floor %.2f ms, floor with an empty 30-second timer %.2f ms; "
                "ratio against the ticking floor %.2f%s\n",
                where, idle->appCpu, idle->floorCpu, idle->tickingCpu, cpuRatio(idle->appCpu, idle->tickingCpu),
                goal ? " (goal <= 2)" : "");
        }
        std::printf(
            "resident memory with 13 connections at rest (no credentials, no request): app %.1f MB, floor %.1f MB; "
            "ratio against floor %.2f\n",
            windowsOpen.appRss, windowsOpen.floorRss, windowsOpen.appRss / windowsOpen.floorRss);
        if (!refreshing.problem.empty()) {
            std::printf("resident memory with 13 connections refreshing: not measured (%s)\n",
                        refreshing.problem.c_str());
        } else {
            std::printf(
                "resident memory with 13 connections refreshing%s: app %.1f MB, floor %.1f MB; ratio against "
                "floor %.2f (goal: app <= 60 MB)\n",
                refreshing.requested ? "" : " (but no request was made)", refreshing.rssMB, windowsOpen.floorRss,
                refreshing.rssMB / windowsOpen.floorRss);
        }
        std::printf("start to window mapped (median of %d): app %.0f ms, floor %.0f ms; ratio against floor %.2f\n",
                    starts, appMap, floorMap, appMap / floorMap);
        std::printf(
            "start to window shown, its first frame drawn (median of %d): app %.0f ms, floor %.0f ms; ratio "
            "against floor %.2f (goal <= 1.5)\n",
            starts, appStart, floorStart, appStart / floorStart);
        if (!stayed) std::printf("a program quit when its window closed: the idle figures in the tray are void\n");
        const bool met = stayed && inTray.appWakeups <= 3 && inTray.appCpu <= 2 * std::max(inTray.tickingCpu, 0.1) &&
                         refreshing.requested && refreshing.rssMB <= 60 && appStart <= 1.5 * floorStart;
        if (!brief && !met) status = 1;
    }
    stopProcess(appPid);
    stopProcess(floorPid);
    stopProcess(tray);
    stopProcess(xvfb);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
