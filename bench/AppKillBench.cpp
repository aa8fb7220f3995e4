// The real app killed within the first second after a user's rename, again and again, on a computer
// that syncs 1,200 connections through a sync folder with a second computer, and then renamed on a
// full disk.
//
// Two computers on one machine: each is a real `tallimo` with a home and XDG folders of its own, a
// session bus and an unlocked keyring of its own and a virtual display of its own, in a network with
// only a loopback device; both sync through the same folder, which holds 1,200 connections of three
// other computers, one of which renames one of its connections every 0.3 s while the kills go on, so
// the app keeps fetching and storing the whole library around the user's edits. The benchmark is the user of the first:
// it right-clicks the overview's first card, picks "Rename" in its menu, replaces the name in the rename dialog and
// presses Return, all through the X server's test extension (xdotool), as a keyboard and a pointer do. The window has
// shown the rename once the dialog closed on Save: the app hands the name to the catalog, which publishes it to the
// overview, in the same turn that closes the dialog. At a random moment of the first second after that the app is
// killed (SIGKILL): every fifth kill within its first 10 ms, while the store is under way, and every seventh 0-29 ms
// after Return went to the dialog, closed or not (a rename the window never showed may be lost, but only whole). Then:
//  - its stored library (the shared suite's SQLite file) must hold the new name, with all the other
//    connections, and the sync document's row of that connection must hold it too;
//  - started again on the same data, it must not raise the copied-identity notice (its log, which
//    goes to a file here, says "Another computer syncs with this computer's writer identifier" when
//    it does) nor take a new writer identifier, and its record in the sync folder must come to hold
//    the name;
//  - after each start, and at the end, the second computer's stored library holds the connection's
//    name the first one stored (converged).
// The benchmark also reads the stored library while it waits to kill, so it says whether the rename
// had reached the disk before the kill.
// Then the full disk: the first computer's data folder on a small file system of its own (tmpfs in
// the benchmark's own mount table), filled to the last byte while the app runs; a rename through the
// window; space freed again. It tells whether the app said it could not store the rename, whether the
// window went back to the stored name, whether the rename reached the disk without another edit, and,
// after a kill and a start, whether anything stored before was lost. A rename the window went on
// showing that never reached the disk is lost, unless the kill came within a moment (50 ms) of the
// dialog closing, before the store could land, and the name before was kept whole.
// Figures: kills, renames lost, false notices, convergence (goal: 0 lost, 0 false notices, always
// converged, nothing lost on the full disk).
//
// Usage: bench_AppKillBench [--brief]   (--brief: 3 kills over 200 connections; still fails on a loss)
// Needs Xvfb, xdotool, dbus-daemon, gnome-keyring-daemon and the built app.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FullDisk.h"
#include "bench/support/RealAppSandbox.h"
#include "bench/support/SyncFolderRecords.h"
#include "bench/support/XcbQueries.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "tests/support/ChildProcesses.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using Steady = std::chrono::steady_clock;
using testing::onPath;
using testing::stopProcess;

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

constexpr int kConnections = 1200;
constexpr int kBriefConnections = 200;
constexpr int kPerWriter = 400;
constexpr int kKills = 40;
constexpr int kBriefKills = 3;
constexpr int kRetryWaitSeconds = 45;
constexpr int kMomentMs = 50;
constexpr const char* kTwinLog = "Another computer syncs with this computer's writer identifier";

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

Steady::time_point after(double seconds) {
    return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// One computer: a home with its XDG folders, a session bus and a keyring, a display, and the app
// when it runs. The environment of the programs it starts is this process's with its own folders,
// bus and display in place of any.
struct Computer {
    fs::path home;
    std::string display;
    pid_t bus = -1;
    pid_t keyring = -1;
    pid_t app = -1;
    fs::path log;  // the standard error of the app's latest start
    int starts = 0;

    std::vector<std::string> environment() const {
        const std::map<std::string, std::string> own = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "run" / "bus").string()},
            {"DISPLAY", display},
        };
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (!own.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
        }
        for (const auto& [key, value] : own) variables.push_back(key + "=" + value);
        return variables;
    }

    // Starts `args` in this computer's environment, its standard error into `errors` (or nowhere).
    pid_t spawn(const std::vector<std::string>& args, const fs::path& errors = {}) const {
        auto variables = environment();
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.empty() ? "/dev/null" : errors.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Runs `args` in this computer's environment to its end; whether it succeeded.
    bool run(const std::vector<std::string>& args) const {
        const pid_t pid = spawn(args);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void startApp() {
        log = home / ("app-" + std::to_string(++starts) + ".log");
        app = spawn({TALLIMO_BINARY_DIR "/tallimo"}, log);
    }
    void killApp() {
        if (app <= 0) return;
        ::kill(app, SIGKILL);
        int status = 0;
        ::waitpid(app, &status, 0);
        app = -1;
    }
    void quitApp() {
        stopProcess(app);
        app = -1;
    }
};

// Makes a home for `computer` with its bus and keyring; false when they did not come up.
bool setUpHome(Computer& computer, const fs::path& home) {
    computer.home = home;
    for (const char* sub : {"config", "data", "cache", "state", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    computer.bus = testing::startSessionBus(home / "run" / "bus");
    if (computer.bus <= 0) return false;
    // The keyring daemon reads its bus and its folders from the environment.
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& variable : computer.environment()) {
        const auto equals = variable.find('=');
        const std::string key = variable.substr(0, equals);
        const char* before = std::getenv(key.c_str());
        saved[key] = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(key.c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    computer.keyring = testing::startKeyringDaemon("tallimo-bench");
    for (const auto& [key, value] : saved) {
        if (value) {
            ::setenv(key.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(key.c_str());
        }
    }
    return computer.keyring > 0;
}

// The stored data of a computer, read from its files as they are (the app may be running or dead).
class StoredData {
public:
    explicit StoredData(const fs::path& home) {
        PreferencesSuite::resetForTesting();
        Container::overrideRootForTesting(home);
        suite_ = PreferencesSuite::shared();
        if (suite_) {
            key_ = AccountConnectionRecord::libraryDefaultsKey();
            library_ = AccountConnectionRecord::readLibrary(*suite_, key_).value_or(library_);
            writer_ = suite_->string(CloudConnectionSyncController::kWriterKey).value_or("");
        }
    }
    ~StoredData() {
        suite_.reset();
        PreferencesSuite::resetForTesting();
        Container::overrideRootForTesting({});
    }
    StoredData(const StoredData&) = delete;
    StoredData& operator=(const StoredData&) = delete;

    const std::vector<AccountConnectionRecord>& library() const { return library_; }
    const std::string& writer() const { return writer_; }
    std::optional<std::string> nameOf(const Uuid& id) const {
        for (const auto& record : library_) {
            if (record.id == id) return record.name;
        }
        return std::nullopt;
    }
    // The sync document's stored row of a connection.
    std::string documentRow(const Uuid& id) const {
        const auto prefix = key_.substr(0, key_.size() - std::string(".connections").size());
        const auto row = suite_ ? suite_->data(prefix + ".document.entry." + id.uuidString()) : std::nullopt;
        if (row) return std::string(row->begin(), row->end());
        const auto text = suite_ ? suite_->string(prefix + ".document.entry." + id.uuidString()) : std::nullopt;
        return text.value_or("");
    }

private:
    std::shared_ptr<PreferencesSuite> suite_;
    std::string key_;
    std::string writer_;
    std::vector<AccountConnectionRecord> library_;
};

// Whether the stored library of the shared suite at `file` holds `text` right now: read straight
// from SQLite, cheaply enough to ask every few milliseconds while the app writes.
bool storedLibraryHolds(const fs::path& file, const std::string& key, const std::string& text) {
    sqlite3* db = nullptr;
    bool holds = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 100);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT instr(value, ?1) > 0 FROM preferences WHERE key = ?2", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_blob(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            holds = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return holds;
}

// The shared suite's file of a home.
fs::path sharedSuiteFile(const fs::path& home) {
    return home / "data" / "tallimo" / kAppGroupIdentifier / (std::string(kAppGroupIdentifier) + ".sqlite");
}

// What the benchmark sees of a display: its top-level windows, their names, programs and places.
class Display {
public:
    explicit Display(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pidAtom_ = atom("_NET_WM_PID");
        valid_ = true;
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    bool valid() const { return valid_; }

    struct Window {
        xcb_window_t id = XCB_NONE;
        bool overrideRedirect = false;
        std::string name;
        long pid = -1;
    };

    // The mapped top-level windows.
    std::vector<Window> windows() {
        std::vector<Window> found;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            if (attributes == nullptr) continue;
            if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                found.push_back({children[i], attributes->override_redirect != 0,
                                 property(children[i], XCB_ATOM_WM_NAME), pidOf(children[i])});
            }
            std::free(attributes);
        }
        std::free(tree);
        return found;
    }

    // A mapped top-level window of `pid` named `name`, waited for until `deadline`.
    std::optional<xcb_window_t> waitForWindow(pid_t pid, const std::string& name, Steady::time_point deadline) {
        while (Steady::now() < deadline) {
            for (const auto& window : windows()) {
                if (window.pid == pid && window.name == name && !window.overrideRedirect) return window.id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    bool viewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return shown;
    }

    // The pixels of a rectangle of `window` (32 bits each); empty when the display gives none.
    std::vector<std::uint8_t> pixels(xcb_window_t window, int x, int y, int width, int height) {
        return bench::xcb::pixels(connection_, window, x, y, width, height);
    }

    // The place of `window`'s top-left corner on the screen.
    std::optional<std::pair<int, int>> origin(xcb_window_t window) {
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        if (reply == nullptr) return std::nullopt;
        const std::pair<int, int> place{reply->dst_x, reply->dst_y};
        std::free(reply);
        return place;
    }

private:
    xcb_atom_t atom(const char* name) { return bench::xcb::atom(connection_, name); }
    std::string property(xcb_window_t window, xcb_atom_t which) {
        return bench::xcb::textProperty(connection_, window, which);
    }
    long pidOf(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply == nullptr) return -1;
        long pid = -1;
        if (xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t pidAtom_ = XCB_NONE;
    bool valid_ = false;
};

// Other computers' connections in the sync folder, `kPerWriter` from each, in order of creation (the
// overview's order).
std::vector<AccountConnectionRecord> writeSyncFolder(const fs::path& folder, int count) {
    std::vector<AccountConnectionRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(bench::writeOtherComputersRecord(folder, i, i / kPerWriter, bench::ownIdentity(i)));
    return records;
}

// Another computer editing while the user renames: every 0.3 s it renames one of its connections (the
// last 50 of the share, never the first one, which the user renames), so the app keeps fetching and
// storing the whole library around the user's edits.
class OtherComputerEditing {
public:
    OtherComputerEditing(fs::path folder, std::vector<AccountConnectionRecord> records)
        : folder_(std::move(folder)), records_(std::move(records)), thread_([this] { run(); }) {}
    ~OtherComputerEditing() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int edits() const { return edits_; }
    // Paused while the app starts: the benchmark waits for a quiet app before it clicks.
    void pause(bool paused) {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }

private:
    void run() {
        std::vector<std::int64_t> revisions(records_.size(), 1);
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; })) {
            if (paused_) continue;
            const std::size_t count = std::min<std::size_t>(50, records_.size() - 1);
            const std::size_t index = records_.size() - 1 - static_cast<std::size_t>(edits_) % count;
            auto record = records_[index];
            record.name += " (edit " + std::to_string(edits_ + 1) + ")";
            bench::writeOtherComputersVersion(folder_, record, static_cast<int>(index) / kPerWriter,
                                              ++revisions[index]);
            ++edits_;
        }
    }

    fs::path folder_;
    std::vector<AccountConnectionRecord> records_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool paused_ = false;
    std::atomic<int> edits_{0};
    std::thread thread_;
};

// Sync on over `folder` in the shared suite of `home`.
void turnSyncOn(const fs::path& home, const fs::path& folder) {
    PreferencesSuite::resetForTesting();
    Container::overrideRootForTesting(home);
    if (auto suite = PreferencesSuite::shared()) {
        suite->setString(CloudConnectionSyncController::kSyncFolderKey, folder.string());
        suite->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
    }
    PreferencesSuite::resetForTesting();
    Container::overrideRootForTesting({});
}

// Waits until `check` holds, asked every `step`; false at the deadline.
template <class Check>
bool waitUntil(Check check, Steady::time_point deadline,
               std::chrono::milliseconds step = std::chrono::milliseconds(200)) {
    while (Steady::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(step);
    }
    return check();
}

// Where on the main window the overview's first card takes a right-click: its header, below the
// window's toolbar and the summary.
constexpr int kFirstCardX = 420;
constexpr int kFirstCardY = 190;

// How many right-clicks on the card opened no menu and were made again.
int& missedClicks() {
    static int missed = 0;
    return missed;
}

// Renames the overview's first card of the app on `display` to `name` as a user does. The moment the
// rename dialog closed on Save; nothing (and why in `problem`) when the window did not get so far.
// With `pressedSave`, the moment Return went to the dialog instead, whose window it names.
std::optional<Steady::time_point> renameThroughWindow(Computer& computer, Display& display, xcb_window_t window,
                                                      const std::string& name, std::string& problem,
                                                      xcb_window_t* pressedSave = nullptr) {
    const auto origin = display.origin(window);
    if (!origin) {
        problem = "the window went away";
        return std::nullopt;
    }
    // The card's menu: a new window of the app's that no window manager places. A click that comes
    // as the window settles after an earlier dialog may find no menu (or one closed at once, its
    // grab refused): the user clicks again.
    const int x = origin->first + kFirstCardX, y = origin->second + kFirstCardY;
    bool menuShown = false;
    for (int attempt = 0; attempt < 3 && !menuShown; ++attempt) {
        std::set<xcb_window_t> before;
        for (const auto& shown : display.windows()) before.insert(shown.id);
        if (attempt > 0) ++missedClicks();
        if (!computer.run({"xdotool", "mousemove", "5", "600", "mousemove", std::to_string(x), std::to_string(y),
                           "click", "3"})) {
            problem = "xdotool could not click";
            return std::nullopt;
        }
        menuShown = waitUntil(
            [&] {
                for (const auto& shown : display.windows()) {
                    if (shown.overrideRedirect && !before.count(shown.id)) return true;
                }
                return false;
            },
            after(3), std::chrono::milliseconds(2));
    }
    if (!menuShown) {
        problem = "the card's menu did not open";
        return std::nullopt;
    }
    // "Rename" is the menu's first item.
    computer.run({"xdotool", "key", "Down", "Return"});
    const auto dialog = display.waitForWindow(computer.app, "Rename Account", after(10));
    if (!dialog) {
        problem = "the rename dialog did not open";
        return std::nullopt;
    }
    // The name field has the focus: all of its text is replaced, and Return presses Save.
    computer.run({"xdotool", "windowfocus", std::to_string(*dialog)});
    computer.run({"xdotool", "key", "ctrl+a", "type", "--delay", "2", "--", name});
    computer.run({"xdotool", "key", "Return"});
    if (pressedSave) {
        *pressedSave = *dialog;
        return Steady::now();
    }
    while (display.viewable(*dialog)) {
        if (!running(computer.app)) {
            problem = "the app ended";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return Steady::now();
}

// Starts the app of `computer` and waits for its main window and for it to settle; the window.
std::optional<xcb_window_t> startAndSettle(Computer& computer, Display& display, double seconds) {
    computer.startApp();
    const auto window = display.waitForWindow(computer.app, "Tallimo", after(seconds));
    if (!window) return std::nullopt;
    if (!bench::waitQuiet(computer.app, 1.0, after(seconds))) return std::nullopt;
    return window;
}

bool logHolds(const fs::path& log, const std::string& text) { return readFile(log).find(text) != std::string::npos; }

// The record this computer wrote of `id` in the sync folder holds `name`.
bool ownRecordHolds(const fs::path& folder, const std::string& writer, const Uuid& id, const std::string& name) {
    return readFile(folder / CloudConnectionSyncController::kZoneName / writer / (id.uuidString() + ".json"))
               .find("\"" + name + "\"") != std::string::npos;
}

// The first card's name as the window shows it: its pixels, once the pointer has left the card (a
// hovered card is drawn raised) and two looks 100 ms apart agree.
std::vector<std::uint8_t> shownName(Computer& computer, Display& display, xcb_window_t window) {
    computer.run({"xdotool", "mousemove", "5", "600"});
    std::vector<std::uint8_t> last;
    for (int i = 0; i < 30; ++i) {
        auto now = display.pixels(window, kFirstCardX - 175, kFirstCardY - 45, 360, 34);
        if (!now.empty() && now == last) return now;
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

struct KillFigure {
    // A kill around Save comes 0-29 ms after Return went to the dialog, whether or not it has closed.
    bool aroundSave = false;
    bool shown = true;  // the dialog had closed on Save: the window showed the rename
    bool keptPrevious = false;
    // Killed within a moment of the dialog closing, before the store could land: the name before kept
    // whole. A store takes some milliseconds; only a rename shown for longer must survive.
    bool withinMoment = false;
    int delayMs = 0;
    double storedMs = -1;  // when the benchmark first found the name on disk before the kill
    bool kept = false;
    bool agrees = false;
    bool complete = false;
    bool notice = false;
    bool newWriter = false;
    bool recordWritten = false;
    bool converged = false;
};

// The full-disk round; what it found, with "FAILED" in it on a loss. Leaves the first app quit and
// its data folder on the small file system.
std::string fullDiskRound(Computer& first, Computer& second, Display& display, const fs::path& folder,
                          const Uuid& target, const std::string& writer, const std::string& secondWriter,
                          int connections) {
    first.quitApp();
    const fs::path data = first.home / "data" / "tallimo";
    const fs::path aside = first.home / "data" / "tallimo.before";
    std::error_code error;
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data, error)) {
        if (entry.is_regular_file()) used += entry.file_size();
    }
    const std::string options = "size=" + std::to_string((2 * used + (8u << 20)) / 4096 * 4096) + ",mode=0700";
    fs::rename(data, aside, error);
    fs::create_directory(data, error);
    if (error || ::mount("tallimo-small-disk", data.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "skipped: no small file system could be mounted";
    fs::copy(aside, data, fs::copy_options::recursive, error);
    if (error) return "FAILED: the data could not be moved onto the small file system";
    const fs::path suite = sharedSuiteFile(first.home);
    std::string libraryKey;
    std::optional<std::string> nameBefore;
    {
        StoredData stored(first.home);
        nameBefore = stored.nameOf(target);
        PreferencesSuite::resetForTesting();
        Container::overrideRootForTesting(first.home);
        libraryKey = AccountConnectionRecord::libraryDefaultsKey();
    }
    auto window = startAndSettle(first, display, 120);
    if (!window) return "FAILED: the app did not start on the small file system";
    const auto shownBefore = shownName(first, display, *window);
    const fs::path filler = data / "filler";
    if (!bench::emptyWriteAheadLog(suite) || !bench::fillFileSystem(filler))
        return "FAILED: the disk could not be filled";

    const std::string name = "Renamed on a full disk";
    std::string problem;
    const auto confirmed = renameThroughWindow(first, display, *window, name, problem);
    if (!confirmed) return "FAILED: the rename through the window: " + problem;
    // The app says so when it could not store it (its log, and the sync's failure text in the window).
    const bool refused = waitUntil([&] { return logHolds(first.log, "could not be stored"); }, after(10));
    const bool alive = running(first.app);
    const bool storedWhileFull = storedLibraryHolds(suite, libraryKey, "\"" + name + "\"");
    const auto shownAfter = alive ? shownName(first, display, *window) : std::vector<std::uint8_t>{};
    const bool wentBack = !shownBefore.empty() && shownAfter == shownBefore;

    fs::remove(filler, error);
    const auto freed = Steady::now();
    // The app tries a refused store again every 30 s, so the first try after the space returned may be
    // up to that far off.
    const bool reached = alive && waitUntil([&] { return storedLibraryHolds(suite, libraryKey, "\"" + name + "\""); },
                                            after(kRetryWaitSeconds), std::chrono::milliseconds(5));
    const double reachedMs = msSince(freed);
    first.killApp();

    // Nothing stored before may be gone, and the name is the new one or the one before it.
    std::optional<std::string> nameAfter;
    bool complete = false;
    {
        StoredData stored(first.home);
        nameAfter = stored.nameOf(target);
        complete = stored.library().size() == static_cast<std::size_t>(connections);
    }
    const bool kept = nameAfter == name;
    const bool nameLost = !kept && nameAfter != nameBefore;
    window = startAndSettle(first, display, 120);
    const bool notice = !window || logHolds(first.log, kTwinLog) || StoredData(first.home).writer() != writer;
    const bool sent =
        window && nameAfter && waitUntil([&] { return ownRecordHolds(folder, writer, target, *nameAfter); }, after(30));
    const bool converged =
        nameAfter && waitUntil([&] { return StoredData(second.home).nameOf(target) == nameAfter; }, after(60));
    const bool secondClean = !logHolds(second.log, kTwinLog) && StoredData(second.home).writer() == secondWriter;
    first.quitApp();

    std::ostringstream out;
    out << "the app " << (alive ? "ran on" : "ENDED on the full disk") << "; the rename "
        << (storedWhileFull ? "was stored while the disk was full"
                            : std::string(refused ? "was refused and the app said it could not store it"
                                                  : "was NOT stored and the app did NOT say so"))
        << (storedWhileFull ? ""
                            : (wentBack ? ", the window went back to the stored name" : ", the window kept showing it"))
        << "; once space returned it "
        << (reached ? "reached the disk without another edit after " : "did not reach the disk")
        << (reached ? std::to_string(static_cast<int>(reachedMs)) + " ms"
                    : " within " + std::to_string(kRetryWaitSeconds) + " s")
        << "; after a kill and a start the library " << (complete ? "was whole" : "had LOST connections")
        << ", the connection was named \"" << nameAfter.value_or("(missing)") << "\""
        << (nameLost ? " (an earlier stored name LOST)" : "") << (notice ? ", with a FALSE NOTICE or a new writer" : "")
        << (sent ? "" : ", its record in the share NOT written") << "; the second computer "
        << (converged ? "converged" : "did NOT converge") << (secondClean ? "" : " (with a FALSE NOTICE there)");
    // Lost: the window went on showing a rename that never reached the disk (nor did the app say
    // it could not store it), so the next start took it back.
    const bool lost = !alive || (!kept && (!wentBack || !refused));
    if (lost) out << "; the rename the window showed was LOST";
    if (!complete || nameLost || notice || !sent || !converged || !secondClean || lost) out << " -- FAILED";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc >= 2 && std::string(argv[1]) == "--brief";
    // A world that cannot be made here (a tool missing, no private network, no display) is a skip in
    // brief mode and a failure in full mode; what the app does in it is judged in both.
    const auto cannotRun = [brief](const std::string& why) {
        std::printf("%s: %s\n", brief ? "skipped" : "FAILED", why.c_str());
        return brief ? 0 : 1;
    };
    if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") ||
        !fs::exists(TALLIMO_BINARY_DIR "/tallimo"))
        return cannotRun("needs Xvfb, xdotool, dbus-daemon, gnome-keyring-daemon and the built app");
    // Every program below runs in a network with only a loopback device and a mount table of the
    // benchmark's own, where the full disk's small file system is mounted.
    if (!bench::isolateNetwork()) return cannotRun("the system allows no private network and mount table");
    ::unsetenv("QT_QPA_PLATFORM");

    const int connections = brief ? kBriefConnections : kConnections;
    const int kills = brief ? kBriefKills : kKills;
    const fs::path scratch = bench::makeScratchHome("tallimo-kill-bench");
    if (scratch.empty()) return cannotRun("no scratch folder");
    // The apps' logs go to their standard error, which is kept, rather than to the journal.
    if (fs::exists("/run/systemd/journal")) {
        fs::create_directories(scratch / "no-journal");
        ::mount((scratch / "no-journal").c_str(), "/run/systemd/journal", nullptr, MS_BIND, nullptr);
    }
    Computer first, second;
    const auto xFirst = testing::startXServer(150, 199);
    const auto xSecond = xFirst.pid > 0 ? testing::startXServer(xFirst.display + 1, 199) : testing::XServer{};
    first.display = ":" + std::to_string(xFirst.display);
    second.display = ":" + std::to_string(xSecond.display);
    ::setenv("DISPLAY", first.display.c_str(), 1);
    int status = 0;
    const auto cleanUp = [&] {
        first.quitApp();
        second.quitApp();
        for (auto* computer : {&first, &second}) {
            stopProcess(computer->keyring);
            stopProcess(computer->bus);
        }
        stopProcess(xSecond.pid);
        stopProcess(xFirst.pid);
        ::umount2((scratch / "first" / "data" / "tallimo").c_str(), MNT_DETACH);
        if (!std::getenv("TALLIMO_KEEP_BENCH_FILES")) {
            std::error_code ignored;
            fs::remove_all(scratch, ignored);
        }
    };
    if (xFirst.pid <= 0 || xSecond.pid <= 0 || !setUpHome(first, scratch / "first") ||
        !setUpHome(second, scratch / "second")) {
        cleanUp();
        return cannotRun("no displays, session buses or keyrings");
    }
    Display display(first.display);
    if (!display.valid()) {
        cleanUp();
        return cannotRun("cannot watch the display");
    }

    // The share: other computers' connections; both computers sync through it.
    const fs::path folder = scratch / "sync";
    const auto records = writeSyncFolder(folder, connections);
    turnSyncOn(first.home, folder);
    turnSyncOn(second.home, folder);

    const auto fail = [&](const std::string& why) {
        std::printf("FAILED: %s\n", why.c_str());
        std::fflush(stdout);
        status = 1;
    };
    const auto settledLibrary = [&](const Computer& computer) {
        return waitUntil(
            [&] { return StoredData(computer.home).library().size() == static_cast<std::size_t>(connections); },
            after(brief ? 60 : 300));
    };

    second.startApp();
    const int startSeconds = brief ? 60 : 300;
    auto window = startAndSettle(first, display, startSeconds);
    const bool firstSynced = window && settledLibrary(first);
    const bool secondSynced = window && settledLibrary(second);
    if (!firstSynced || !secondSynced) {
        const auto stored = [&](const Computer& computer) {
            return fmt::format("{} of {} connections stored", StoredData(computer.home).library().size(), connections);
        };
        fail(!window ? fmt::format("the first computer's app showed no window within {} s", startSeconds)
             : !firstSynced
                 ? fmt::format("the first computer did not receive the synced library ({})", stored(first))
                 : fmt::format("the second computer did not receive the synced library ({})", stored(second)));
        cleanUp();
        std::printf("FAILED\n");
        return 1;
    }
    const std::string writer = StoredData(first.home).writer();
    const std::string secondWriter = StoredData(second.home).writer();
    const fs::path suiteFile = sharedSuiteFile(first.home);
    std::string libraryKey;
    {
        StoredData stored(first.home);
        (void)stored;
        PreferencesSuite::resetForTesting();
        Container::overrideRootForTesting(first.home);
        libraryKey = AccountConnectionRecord::libraryDefaultsKey();
        Container::overrideRootForTesting({});
    }
    std::printf("%d synced connections on two computers; first computer's writer %s\n", connections, writer.c_str());
    std::fflush(stdout);

    // A rename left to land shows that the window's path works, and which connection it renames.
    std::string problem;
    Uuid target = records.front().id;
    {
        const std::string name = "Renamed 0";
        const auto confirmed = renameThroughWindow(first, display, *window, name, problem);
        if (!confirmed) {
            fail("the rename through the window: " + problem);
            cleanUp();
            return 1;
        }
        const bool landed = waitUntil([&] { return storedLibraryHolds(suiteFile, libraryKey, "\"" + name + "\""); },
                                      after(30), std::chrono::milliseconds(2));
        std::printf("a rename through the window reached the disk %.0f ms after its dialog closed\n",
                    msSince(*confirmed));
        if (!landed) {
            fail("a rename through the window never reached the disk");
            cleanUp();
            return 1;
        }
        StoredData stored(first.home);
        for (const auto& record : stored.library()) {
            if (record.name == name) target = record.id;
        }
    }

    // The seed is printed, so that a run's kill moments can be told apart from another's.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("kill moments drawn with seed %u\n", seed);
    std::uniform_int_distribution<int> delays(0, 999);
    std::vector<KillFigure> figures;
    std::optional<OtherComputerEditing> otherComputer(std::in_place, folder, records);
    // What the start after the latest kill did, and whether the second computer followed.
    const auto afterStart = [&] {
        if (figures.empty()) return;
        auto& previous = figures.back();
        previous.notice = logHolds(first.log, kTwinLog);
        previous.newWriter = StoredData(first.home).writer() != writer;
        const auto stored = StoredData(first.home).nameOf(target);
        previous.recordWritten =
            stored && waitUntil([&] { return ownRecordHolds(folder, writer, target, *stored); }, after(30));
        previous.converged =
            stored && waitUntil([&] { return StoredData(second.home).nameOf(target) == stored; }, after(30));
        if (previous.notice || previous.newWriter || !previous.recordWritten || !previous.converged) {
            std::printf("  the start after kill %zu:%s%s%s%s\n", figures.size(),
                        previous.notice ? " raised the copied-identity NOTICE" : "",
                        previous.newWriter ? " took a NEW WRITER identifier" : "",
                        previous.recordWritten ? "" : " did NOT write the name into its record in the share",
                        previous.converged ? "" : "; the second computer did NOT converge");
            std::fflush(stdout);
        }
    };
    for (int round = 1; round <= kills && status == 0; ++round) {
        const std::string name = "Renamed " + std::to_string(round);
        if (!running(first.app)) {
            otherComputer->pause(true);
            window = startAndSettle(first, display, 120);
            otherComputer->pause(false);
            if (!window) {
                fail("the app did not start again after kill " + std::to_string(round - 1));
                break;
            }
            afterStart();
        }
        KillFigure figure;
        // Every seventh kill (the second of a brief run) comes around Save, every fifth within the first
        // 10 ms after the dialog closed, while the store is under way; the others 0-999 ms after.
        figure.aroundSave = round % 7 == (brief ? 2 : 0);
        figure.delayMs = figure.aroundSave ? delays(random) % 30
                         : round % 5 == 0  ? delays(random) % 10
                                           : delays(random);
        const std::string previousName = StoredData(first.home).nameOf(target).value_or("");
        xcb_window_t dialog = XCB_NONE;
        const auto confirmed =
            renameThroughWindow(first, display, *window, name, problem, figure.aroundSave ? &dialog : nullptr);
        if (!confirmed) {
            fail("the rename through the window, round " + std::to_string(round) + ": " + problem);
            break;
        }
        const auto killAt = *confirmed + std::chrono::milliseconds(figure.delayMs);
        const std::string quoted = "\"" + name + "\"";
        while (Steady::now() < killAt) {
            if (figure.storedMs < 0 && storedLibraryHolds(suiteFile, libraryKey, quoted))
                figure.storedMs = msSince(*confirmed);
            std::this_thread::sleep_until(std::min(killAt, Steady::now() + std::chrono::milliseconds(2)));
        }
        if (figure.aroundSave) figure.shown = !display.viewable(dialog);
        first.killApp();
        {
            StoredData stored(first.home);
            const auto now = stored.nameOf(target);
            figure.kept = now == name;
            figure.keptPrevious = !figure.shown && now == previousName;
            figure.withinMoment = !figure.kept && !figure.keptPrevious && now == previousName && figure.storedMs < 0 &&
                                  figure.delayMs <= kMomentMs;
            figure.agrees = stored.documentRow(target).find("\"" + now.value_or("") + "\"") != std::string::npos;
            figure.complete = stored.library().size() == static_cast<std::size_t>(connections);
        }
        figures.push_back(figure);
        std::printf("kill %2d at %3d ms after %s (%s): %s%s%s\n", round, figure.delayMs,
                    figure.aroundSave ? (figure.shown ? "Return, the dialog closed" : "Return, the dialog still open")
                                      : "the dialog closed",
                    figure.storedMs >= 0
                        ? ("found on disk after " + std::to_string(int(figure.storedMs)) + " ms").c_str()
                        : "not found on disk before the kill",
                    figure.kept           ? "kept"
                    : figure.keptPrevious ? "the name before kept, as the window never showed the rename"
                    : figure.withinMoment ? "the name before kept whole, killed before the store could land"
                                          : "LOST",
                    figure.agrees ? "" : ", the sync document's row DISAGREES",
                    figure.complete ? "" : ", connections MISSING from the library");
        std::fflush(stdout);
    }
    // The start after the last kill.
    if (status == 0) {
        otherComputer->pause(true);
        window = startAndSettle(first, display, 120);
        otherComputer->pause(false);
        if (!window) {
            fail("the app did not start again after the last kill");
        } else {
            afterStart();
        }
    }
    const int otherEdits = otherComputer->edits();
    otherComputer.reset();
    // The second computer converges on the last name kept.
    std::string lastName;
    {
        StoredData stored(first.home);
        lastName = stored.nameOf(target).value_or("");
    }
    const bool converged =
        !lastName.empty() && waitUntil([&] { return StoredData(second.home).nameOf(target) == lastName; }, after(60));
    const bool secondClean = !logHolds(second.log, kTwinLog) && StoredData(second.home).writer() == secondWriter;

    int lost = 0, disagreed = 0, incomplete = 0, notices = 0, unsent = 0, lostBeforeDisk = 0, followed = 0,
        aroundSave = 0, withinMoment = 0;
    std::vector<double> storeTimes;
    for (const auto& figure : figures) {
        if (figure.withinMoment) ++withinMoment;
        if (!figure.kept && !figure.keptPrevious && !figure.withinMoment) ++lost;
        if (!figure.kept && !figure.keptPrevious && !figure.withinMoment && figure.storedMs < 0) ++lostBeforeDisk;
        if (figure.aroundSave) ++aroundSave;
        if (!figure.agrees) ++disagreed;
        if (!figure.complete) ++incomplete;
        if (figure.notice || figure.newWriter) ++notices;
        if (!figure.recordWritten) ++unsent;
        if (figure.converged) ++followed;
        if (figure.storedMs >= 0) storeTimes.push_back(figure.storedMs);
    }
    std::sort(storeTimes.begin(), storeTimes.end());
    std::printf(
        "%zu kills of the real app 0-999 ms after a rename through its window (%d of them 0-29 ms after its Return), "
        "%d synced connections, two computers: %d lost (%d of them not yet on disk at the kill), %d killed within "
        "%d ms of the dialog closing before the store landed (the name before kept whole), %d with the sync "
        "document's row apart, %d "
        "with connections missing, %d false notices or new writer identifiers, %d stored names the next start did "
        "not write into its record in the share; the second computer converged after %d of %zu starts and at the "
        "end: %s%s; the benchmark found the rename on disk %.0f ms (median) and at most %.0f ms after the dialog "
        "closed; %d right-clicks opened no menu and were made again; another computer renamed its connections %d times "
        "meanwhile\n",
        figures.size(), aroundSave, connections, lost, lostBeforeDisk, withinMoment, kMomentMs, disagreed, incomplete,
        notices, unsent, followed, figures.size(), converged ? "yes" : "NO",
        secondClean ? "" : " (with a FALSE NOTICE or a new writer there)",
        storeTimes.empty() ? -1.0 : storeTimes[storeTimes.size() / 2], storeTimes.empty() ? -1.0 : storeTimes.back(),
        missedClicks(), otherEdits);
    std::fflush(stdout);
    if (lost + disagreed + incomplete + notices + unsent > 0 || followed < static_cast<int>(figures.size()) ||
        !converged || !secondClean)
        status = 1;

    // The full disk: the data folder on a small file system of its own, filled while the app runs.
    const std::string fullDisk =
        fullDiskRound(first, second, display, folder, target, writer, secondWriter, connections);
    std::printf("full disk: %s\n", fullDisk.c_str());
    if (fullDisk.find("FAILED") != std::string::npos) status = 1;
    std::fflush(stdout);
    cleanUp();
    if (status != 0) std::printf("FAILED\n");
    return status;
}
