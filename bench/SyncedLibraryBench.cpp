// A computer that receives a large synced library: other computers' connections in the sync folder,
// sync on. The real app is started on it, with its tray, its window and its views, on a virtual
// display, over a keyring of the run (GNOME Keyring on a session bus of the benchmark's own) and a
// scratch home that holds the sync folder, in a network with only a loopback device, where a
// stand-in answers the services under their own names. The benchmark watches from the display's
// side, as a window manager does: it pings the app's window (its GUI thread answers) every 10 ms
// where it measures stalls, and never in a minute whose CPU it measures (the pings would cost the
// app more than its idling). Three cases, each judged by its goal in a full run:
//  - Idle: 200 and 2,000 connections without credentials on this computer. Pinged from the window's
//    first frame until the library has settled (every connection stored, the app quiet): the
//    longest wait for an answer is the longest GUI-thread stall (goal <= 100 ms). Then an idle
//    minute, unpinged: the CPU of the app and of the keyring daemon, 2,000 against 200 (goal <= 2),
//    and the peak resident memory above an empty library, 2,000 against 200 (goal <= 12; 10 is
//    linear).
//  - Refresh: 200 and 2,000 connections with credentials in the keyring, stored as the app stores
//    them, each answered by the stand-in (GNOME Keyring rewrites its file for each item it takes, so
//    storing 2,000 takes it minutes before the start); the user chose "Every minute" as the
//    refresh interval, and placed three usage widgets: the widget host runs beside the app, reading
//    what the app stores as it refreshes.
//    Pinged through the first refresh (from the first frame until every connection has been
//    fetched, no refresh is under way and the app is quiet) and through the next one the interval
//    brings (from the app's announcement of it until the same): the longest stall in each (goal <=
//    100 ms), and the CPU of the app and the keyring daemon over the later refresh, 2,000 against
//    200 (goal <= 15: linear is 10, and the 200's refresh is short enough for the clock's ticks and
//    the fixed costs of a refresh to weigh), and the widget host's CPU over the later refresh of
//    2,000 (goal <= a quarter of the app's: the host reads the rows each of the app's commits
//    changed, and its widgets' few connections; it took several times the app's own when it
//    decoded the whole library for each connection it looked up).
//  - Records arriving: 240 records of 61 KB (15 MB) written into the sync folder as another
//    computer's sync writes them, after the app has started on an empty library and settled.
//    Pinged from the first record until all are stored and the app is quiet: the longest stall
//    (goal <= 100 ms), the peak resident memory (goal <= 120 MB), and the private memory kept 30 s
//    later above what it was before the records came and their own size (goal <= 10 MB).
//
// Usage: bench_SyncedLibraryBench [--brief] [--only idle|refresh|records]
//   --brief watches small libraries for a few seconds (the refresh case its first refresh only) and
//   never fails on a goal (CI checks that it runs, not its figures). --only runs one case, against
//   its goals. Needs Xvfb, dbus-daemon, gnome-keyring-daemon and the built app; in full mode a world
//   that cannot be set up, or a figure that cannot be taken, is a failure.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackStandIn.h"
#include "bench/support/RealAppSandbox.h"
#include "bench/support/StoredPreferences.h"
#include "bench/support/SyncFolderRecords.h"
#include "bench/support/WidgetHostShown.h"
#include "bench/support/WindowWatch.h"
#include "core/app/catalog/AppModel.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"
#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Container.h"
#include "core/platform/Keychain.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "core/services/providers/codex/CodexCredentials.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/ServiceAnswers.h"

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
constexpr double kIdleCpuRatioGoal = 2;
constexpr double kMemoryRatioGoal = 12;
constexpr double kRefreshCpuRatioGoal = 15;
constexpr double kHostCpuShareGoal = 0.25;
constexpr double kLargeRecordsPeakGoalMb = 120;
constexpr double kLargeRecordsKeptGoalMb = 10;
// The refresh interval a user picks in Settings as "Every minute".
constexpr std::int64_t kEveryMinute = 60;

constexpr std::chrono::milliseconds kPingGap{10};

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

Steady::time_point after(double seconds) {
    return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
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

// Other computers' records in `folder`, 500 from each (the folder holds at most 1,000 records of
// one computer).
std::vector<AccountConnectionRecord> writeSyncFolder(const fs::path& folder, int count) {
    std::vector<AccountConnectionRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(bench::writeOtherComputersRecord(folder, i, i / 500, bench::ownIdentity(i)));
    return records;
}

// The credentials a connection of the library holds on this computer, each of its own account,
// stored as the app stores them: the app writes a synced connection's credentials itself only while
// the folder is its active sync account, so these are what the user's keyring already held.
void storeCredentials(const AccountConnectionRecord& record) {
    using testing::serviceanswers::kFarFuture;
    const std::string email = record.accountIdentity.value_or("");
    const std::string account = "acct-" + record.id.lowercaseString();
    const std::string bytes =
        record.providerRaw == "codex"
            ? CodexCredentials{"codex-token", "refresh", "", kFarFuture, account, email}.encoded()
            : ClaudeCredentials{"claude-token", "refresh", kFarFuture, account, email, "org-1", "Team Org"}.encoded();
    writeKeychainItem(bytes, kKeychainService, record.oauthCredentialKey(), kKeychainAccessGroup);
}

// The child that stores the credentials (main runs it for "--store-credentials <folder>"): one for
// each record in the sync folder, in the keyring of the current session bus under the key the app
// gives a connection synced through that folder.
int storeFolderCredentials(const fs::path& folder) {
    useKeychainBackend(makeSecretServiceKeychain());
    try {
        const auto account = CloudConnectionSyncController::accountKey(fs::canonical(folder).string());
        for (const auto& writer : fs::directory_iterator(folder / CloudConnectionSyncController::kZoneName)) {
            for (const auto& file : fs::directory_iterator(writer.path())) {
                std::ifstream in(file.path(), std::ios::binary);
                const std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto record = SyncedConnection::decoded(payload).connection;
                record.cloudAccount = account;
                record.usesLegacyCredentials = false;
                storeCredentials(record);
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

// The usage the stand-in answers for the services of the library, and the host names their fetches
// ask (found by fetching once against the tests' fake server).
std::set<std::string> routeUsageAnswers(testing::FakeUrlLoader& services) {
    using namespace testing::serviceanswers;
    std::set<std::string> hosts;
    testing::TestEnvironment environment;  // the direct pass stores nothing of the run's
    testing::ManualMainQueue queue;
    testing::FakeClock clock{kStart};
    testing::FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, clock, nullptr};
    auto shared = std::shared_ptr<testing::FakeUrlLoader>(&services, [](testing::FakeUrlLoader*) {});
    ConnectionSnapshotFetcher fetcher{environment.services(queue, clock, shared), notifier};
    for (const auto& answer : serviceAnswers()) {
        if (answer.provider != "codex" && answer.provider != "claude") continue;
        auto record = connectionOf(answer.provider);
        answer.arrange(record, services);
        try {
            fetcher.fetchSnapshot(record, {});
        } catch (...) {
        }
    }
    for (const auto& request : services.requests()) {
        const auto start = request.url.find("://") + 3;
        hosts.insert(request.url.substr(start, request.url.find_first_of(":/", start) - start));
    }
    services.clearRequests();
    return hosts;
}

// A scratch home with its session bus and keyring, sync on over its sync folder; all of it goes
// when this does.
class World {
public:
    explicit World(std::int64_t refreshInterval = 0) : home_(tallimo::bench::makeScratchHome("tallimo-synced-bench")) {
        if (home_.empty()) {
            problem_ = unavailable_ = "no scratch home";
            return;
        }
        fs::create_directories(folder() / CloudConnectionSyncController::kZoneName);
        auto shared = PreferencesSuite::shared();
        auto standard = PreferencesSuite::standard();
        if (!shared || !standard) {
            problem_ = unavailable_ = "no preferences";
            return;
        }
        shared->setString(CloudConnectionSyncController::kSyncFolderKey, folder().string());
        shared->setBoolean(CloudConnectionSyncController::kSyncRequestedKey, true);
        if (refreshInterval > 0) standard->setInteger(kMacRefreshIntervalSecondsKey, refreshInterval);
        PreferencesSuite::resetForTesting();
        const fs::path socket = home_ / "run" / "bus";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        bus_ = testing::startSessionBus(socket);
        keyring_ = bus_ > 0 ? testing::startKeyringDaemon("tallimo-bench") : -1;
        if (bus_ <= 0 || keyring_ <= 0) problem_ = unavailable_ = "no session bus or keyring";
    }
    ~World() {
        stopProcess(host_);
        stopProcess(app_);
        stopProcess(keyring_);
        stopProcess(bus_);
        PreferencesSuite::resetForTesting();
        std::error_code ignored;
        if (!home_.empty()) fs::remove_all(home_, ignored);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    /// Everything that kept a figure from being taken, the app's failures included.
    const std::string& problem() const { return problem_; }
    /// Why the world itself could not be made here (no bus, keyring or scratch folder), or empty.
    const std::string& unavailable() const { return unavailable_; }
    void fail(const std::string& problem) { problem_ += (problem_.empty() ? "" : "; ") + problem; }
    fs::path folder() const { return home_ / "sync"; }
    fs::path appLog() const { return home_ / "app.log"; }
    pid_t keyring() const { return keyring_; }
    pid_t app() const { return app_; }
    pid_t host() const { return host_; }

    /// Starts the widget host with three usage widgets placed (small, medium, large), as a user who
    /// placed widgets runs it beside the app.
    void startWidgetHost() {
        if (!problem_.empty()) return;
        bench::placeUsageWidgets(home_);
        host_ = spawnProcess({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", TALLIMO_BINARY_DIR "/tallimo-widgets",
                              (home_ / "widgets.log").string()});
        if (host_ <= 0) fail("the widget host did not start");
    }

    // The sync account the app makes of the folder: the prefix of its synced connections' keys.
    std::string account() const {
        std::error_code error;
        const auto canonical = fs::canonical(folder(), error);
        return CloudConnectionSyncController::accountKey(error ? folder().string() : canonical.string());
    }

    /// Stores credentials for every record in the sync folder, through a process of its own: a
    /// keyring that never answers costs a time-out rather than the whole run.
    void storeCredentials(double seconds) {
        if (!problem_.empty()) return;
        const pid_t writer = spawnProcess({"/proc/self/exe", "--store-credentials", folder().string()});
        const auto deadline = after(seconds);
        bool stored = false, ended = writer <= 0;
        while (!ended && Steady::now() < deadline) {
            int status = 0;
            ended = ::waitpid(writer, &status, WNOHANG) == writer;
            stored = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) stopProcess(writer);
        if (!stored) fail("the keyring did not take the credentials");
    }

    /// Starts the app and waits for its window's first frame; nothing when it did not show.
    std::optional<WindowWatch::Shown> startApp(WindowWatch& watch, bool brief, double& shownMs) {
        if (!problem_.empty()) return std::nullopt;
        watch.drain();
        const auto begin = Steady::now();
        // Its log in a file of the run, for when a figure cannot be taken.
        app_ =
            spawnProcess({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", TALLIMO_BINARY_DIR "/tallimo", appLog().string()});
        const auto shown = watch.waitForShown("Tallimo", begin + std::chrono::seconds(brief ? 30 : 120));
        if (!shown) {
            fail("the window did not show");
        } else {
            shownMs = std::chrono::duration<double, std::milli>(shown->drawn - begin).count();
        }
        return shown;
    }

private:
    fs::path home_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    pid_t app_ = -1;
    pid_t host_ = -1;
    std::string problem_;
    std::string unavailable_;
};

// Tells, looked at once a second, when the app has been quiet (under 5 % of a core) for three
// seconds in a row and `more` holds as well (asked only then).
class Settling {
public:
    Settling(pid_t app, std::function<bool()> more)
        : app_(app), more_(std::move(more)), last_(bench::processCpuSeconds(app)) {}
    bool operator()() {
        if (Steady::now() < next_) return settled_;
        next_ = Steady::now() + std::chrono::seconds(1);
        const double cpu = bench::processCpuSeconds(app_);
        quiet_ = cpu - last_ < 0.05 ? quiet_ + 1 : 0;
        last_ = cpu;
        settled_ = quiet_ >= 3 && (!more_ || more_());
        return settled_;
    }
    bool settled() const { return settled_; }

private:
    pid_t app_;
    std::function<bool()> more_;
    double last_;
    int quiet_ = 0;
    bool settled_ = false;
    Steady::time_point next_ = Steady::now() + std::chrono::seconds(1);
};

// Pings the app's window until `settling` says so or `deadline`; the longest stall in ms (below zero
// when the display went away). A display gone, an app that quit or never settled is the world's problem.
double pingUntilSettled(World& world, WindowWatch& watch, xcb_window_t window, Settling& settling,
                        Steady::time_point deadline, const char* never) {
    const pid_t app = world.app();
    const auto longest = watch.longestPingWait(window, deadline, kPingGap, [&] { return !running(app) || settling(); });
    if (!running(app)) {
        world.fail("the app quit");
    } else if (!longest) {
        world.fail("the display went away");
    } else if (!settling.settled()) {
        world.fail(never);
    }
    return longest ? *longest * 1e3 : -1;
}

// Lets the app run unwatched until `deadline` (or until `done` says so, asked every `step`),
// granting what it asks of the window manager meanwhile but never pinging it.
void leaveUnpinged(WindowWatch& watch, Steady::time_point deadline, std::chrono::milliseconds step,
                   const std::function<bool()>& done = {}) {
    while (Steady::now() < deadline) {
        watch.drain();
        if (done && done()) return;
        std::this_thread::sleep_for(std::min<Steady::duration>(step, deadline - Steady::now()));
    }
}

// What the app's log says of a refresh that did not come to an end: the reasons its cards failed,
// most common first, with how many cards failed for each, and what the keyring and the workers
// reported. Tells the app's failure from the benchmark's (a card that waits for its credentials, or
// a keyring read that failed, is not a fetch that failed).
std::string whyRefreshFailed(const fs::path& log) {
    std::ifstream in(log);
    std::map<std::string, int> failures;
    std::vector<std::string> others;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto text = line.find("Refresh failed for ");
        if (text != std::string::npos) {
            ++failures[line.substr(text + std::strlen("Refresh failed for "))];
            continue;
        }
        const bool keyring = line.find(" Keychain: ") != std::string::npos;
        const bool worker = line.find(" WorkerThreads: ") != std::string::npos;
        if ((keyring || worker) && others.size() < 5 && std::find(others.begin(), others.end(), line) == others.end())
            others.push_back(line);
    }
    std::vector<std::pair<int, std::string>> reasons;
    for (const auto& [reason, count] : failures) reasons.emplace_back(count, reason);
    std::sort(reasons.rbegin(), reasons.rend());
    std::string said;
    for (std::size_t i = 0; i < reasons.size() && i < 3; ++i)
        said += (said.empty() ? "" : "; ") + std::to_string(reasons[i].first) + " cards failed: " + reasons[i].second;
    if (reasons.empty()) said = "no card failed a fetch";
    for (const auto& line : others) said += "; the app said: " + line;
    if (others.empty()) said += "; the keyring and the workers reported nothing";
    return said + " in the app's " + std::to_string(lines) + " log lines";
}

// The shared suite's file, which the app writes and the probes below read (bench::StoredPreferences).
fs::path sharedPreferencesFile() {
    return *Container::appGroupFolder() / (std::string(kAppGroupIdentifier) + ".sqlite");
}

// How many connections the app has stored in its active library, read from its file.
std::size_t storedConnections(bench::StoredPreferences& shared) {
    const auto account = shared.bytes(kActiveCloudAccountKey);
    const auto library = shared.bytes(account ? "icloud." + *account + ".connections" : kLocalLibraryKey);
    const auto records = library ? AccountConnectionRecord::decodeLibrary(*library) : std::nullopt;
    return records ? records->size() : 0;
}

void printProblem(const std::string& problem) {
    if (!problem.empty()) std::printf("  not measured whole: %s\n", problem.c_str());
    // Each library's figures as soon as they are taken: a full run lasts many minutes.
    std::fflush(stdout);
}

// The idle case.

struct IdleFigures {
    std::string problem;       // empty when every figure below was taken
    bool unavailable = false;  // the problem is the world's, not the app's
    double shownMs = -1;       // from the start to the window's first frame
    double settledSeconds = -1;
    double longestStallMs = -1;
    double appCpuMs = -1;  // in the idle minute
    double keyringCpuMs = -1;
    double peakMb = -1;
};

IdleFigures watchIdle(WindowWatch& watch, int count, bool brief) {
    IdleFigures figures;
    World world;
    if (world.problem().empty()) writeSyncFolder(world.folder(), count);
    const auto shown = world.startApp(watch, brief, figures.shownMs);
    bench::StoredPreferences shared(sharedPreferencesFile());
    if (shown) {
        const auto start = Steady::now();
        Settling settling(world.app(), [&] { return storedConnections(shared) >= static_cast<std::size_t>(count); });
        figures.longestStallMs = pingUntilSettled(world, watch, shown->window, settling, after(brief ? 30 : 180),
                                                  "the library never settled");
        if (!settling.settled())
            world.fail(std::to_string(storedConnections(shared)) + " of " + std::to_string(count) +
                       " connections stored");
        if (settling.settled()) figures.settledSeconds = secondsSince(start);
        const double idleSeconds = brief ? 3 : 60;
        const double appBefore = bench::processCpuSeconds(world.app()),
                     keyringBefore = bench::processCpuSeconds(world.keyring());
        leaveUnpinged(watch, after(idleSeconds), std::chrono::milliseconds(500));
        figures.appCpuMs = (bench::processCpuSeconds(world.app()) - appBefore) * 60e3 / idleSeconds;
        figures.keyringCpuMs = (bench::processCpuSeconds(world.keyring()) - keyringBefore) * 60e3 / idleSeconds;
        figures.peakMb = peakMegabytes(world.app());
        if (!running(world.app())) world.fail("the app quit");
    }
    figures.problem = world.problem();
    figures.unavailable = !world.unavailable().empty();
    std::printf(
        "idle, %d synced connections without credentials: window shown after %.0f ms, settled %.1f s later; "
        "longest GUI-thread stall %.0f ms (goal <= %.0f); unpinged idle minute's CPU: app %.0f ms, keyring %.0f ms; "
        "peak memory %.1f MB\n",
        count, figures.shownMs, figures.settledSeconds, figures.longestStallMs, kStallGoalMs, figures.appCpuMs,
        figures.keyringCpuMs, figures.peakMb);
    printProblem(figures.problem);
    return figures;
}

// The refresh case.

struct RefreshFigures {
    double seconds = -1;  // from its start (the first frame, or the app's announcement) until settled
    double longestStallMs = -1;
    double appCpuSeconds = -1;
    double keyringCpuSeconds = -1;
    double hostCpuSeconds = -1;  // the widget host's, beside the app
    double cpuSeconds() const { return appCpuSeconds + keyringCpuSeconds; }
};

struct RefreshCase {
    std::string problem;
    bool unavailable = false;
    double shownMs = -1;
    double credentialsSeconds = -1;  // storing the credentials before the start
    RefreshFigures first;
    RefreshFigures later;
};

RefreshCase watchRefreshes(WindowWatch& watch, int count, bool brief) {
    RefreshCase figures;
    World world(kEveryMinute);
    std::vector<AccountConnectionRecord> records;
    if (world.problem().empty()) {
        records = writeSyncFolder(world.folder(), count);
        const auto start = Steady::now();
        world.storeCredentials(brief ? 60 : 1200);
        figures.credentialsSeconds = secondsSince(start);
        for (auto& record : records) record.cloudAccount = world.account();
    }
    // What the app announces to its widgets in the shared suite: a refresh under way, and when each
    // connection's usage was last fetched.
    std::optional<bench::StoredPreferences> shared;
    const auto refreshUnderWay = [&] { return shared && shared->real(kAppRefreshStartedAtKey).has_value(); };
    const auto fetchedSince = [&](double unixSeconds) {
        std::size_t fetched = 0;
        for (const auto& record : records) {
            const auto at = shared->real(record.credentialKeyPrefix() + "usageUpdatedAt");
            if (at && *at >= unixSeconds) ++fetched;
        }
        return fetched;
    };
    const auto allFetchedSince = [&](double unixSeconds) { return fetchedSince(unixSeconds) == records.size(); };
    const auto fetchedProblem = [&](const char* which, double unixSeconds) {
        return std::string(which) + " refresh fetched " + std::to_string(fetchedSince(unixSeconds)) + " of " +
               std::to_string(records.size()) + " connections";
    };
    const double keyringBefore = world.problem().empty() ? bench::processCpuSeconds(world.keyring()) : 0;
    const auto shown = world.startApp(watch, brief, figures.shownMs);
    if (shown) shared.emplace(sharedPreferencesFile());
    // Widgets placed: the host reads what the app stores while it refreshes.
    if (shown) world.startWidgetHost();
    if (shown && world.problem().empty()) {
        // The first refresh: the library arrives through the sync and every connection is fetched.
        const auto start = Steady::now();
        Settling first(world.app(), [&] { return !refreshUnderWay() && allFetchedSince(0); });
        figures.first.longestStallMs = pingUntilSettled(world, watch, shown->window, first, after(brief ? 60 : 900),
                                                        "the first refresh never settled");
        if (!first.settled())
            world.fail(fetchedProblem("the first", 0) + " (" + whyRefreshFailed(world.appLog()) + ")");
        // The host measured beside the app has its extension loaded and its three widgets placed.
        if (const auto host = bench::widgetHostShows(world.host(), 3, after(30), [&] { watch.drain(); }); !host.empty())
            world.fail(host);
        if (first.settled()) {
            figures.first.seconds = secondsSince(start);
            // The app's whole CPU so far: it started with this refresh.
            figures.first.appCpuSeconds = bench::processCpuSeconds(world.app());
            figures.first.keyringCpuSeconds = bench::processCpuSeconds(world.keyring()) - keyringBefore;
            figures.first.hostCpuSeconds = bench::processCpuSeconds(world.host());
        }
        // The later refresh: the one the interval brings, unpinged until the app announces it.
        if (!brief && world.problem().empty()) {
            leaveUnpinged(watch, after(kEveryMinute + 60), std::chrono::milliseconds(50), refreshUnderWay);
            const auto startedAt = shared->real(kAppRefreshStartedAtKey);
            if (!startedAt) world.fail("no later refresh came");
        }
        if (!brief && world.problem().empty()) {
            const double startedAt = shared->real(kAppRefreshStartedAtKey).value_or(0);
            const auto laterStart = Steady::now();
            const double appAtStart = bench::processCpuSeconds(world.app()),
                         keyringAtStart = bench::processCpuSeconds(world.keyring()),
                         hostAtStart = bench::processCpuSeconds(world.host());
            Settling later(world.app(), [&] { return !refreshUnderWay() && allFetchedSince(startedAt); });
            figures.later.longestStallMs =
                pingUntilSettled(world, watch, shown->window, later, after(900), "the later refresh never settled");
            if (!later.settled())
                world.fail(fetchedProblem("the later", startedAt) + " (" + whyRefreshFailed(world.appLog()) + ")");
            if (later.settled()) {
                figures.later.seconds = secondsSince(laterStart);
                figures.later.appCpuSeconds = bench::processCpuSeconds(world.app()) - appAtStart;
                figures.later.keyringCpuSeconds = bench::processCpuSeconds(world.keyring()) - keyringAtStart;
                figures.later.hostCpuSeconds = bench::processCpuSeconds(world.host()) - hostAtStart;
            }
        }
        if (!running(world.host())) world.fail("the widget host quit");
    }
    figures.problem = world.problem();
    figures.unavailable = !world.unavailable().empty();
    std::printf("refresh, %d synced connections with credentials (stored in %.1f s): window shown after %.0f ms\n",
                count, figures.credentialsSeconds, figures.shownMs);
    const auto print = [](const char* which, const RefreshFigures& refresh) {
        std::printf(
            "  %s refresh: settled after %.1f s; longest GUI-thread stall %.0f ms (goal <= %.0f); CPU: app "
            "%.2f s, keyring %.2f s, widget host %.2f s\n",
            which, refresh.seconds, refresh.longestStallMs, kStallGoalMs, refresh.appCpuSeconds,
            refresh.keyringCpuSeconds, refresh.hostCpuSeconds);
    };
    print("first (with the start and the library's arrival)", figures.first);
    if (!brief) print("later", figures.later);
    printProblem(figures.problem);
    return figures;
}

// The records-arriving case.

struct ArrivalFigures {
    std::string problem;
    bool unavailable = false;
    double emptyPeakMb = -1;  // the peak resident memory before the records came
    double settledSeconds = -1;
    double longestStallMs = -1;
    double peakMb = -1;
    double privateBeforeMb = -1;
    double privateAfterMb = -1;
    double recordsMb = -1;
    double keptMb() const { return privateAfterMb - privateBeforeMb - recordsMb; }
};

ArrivalFigures watchArrival(WindowWatch& watch, int count, bool brief) {
    ArrivalFigures figures;
    World world;
    double shownMs = -1;
    const auto shown = world.startApp(watch, brief, shownMs);
    bench::StoredPreferences shared(sharedPreferencesFile());
    if (shown) {
        // The empty library settles first, pinged as well.
        Settling empty(world.app(), {});
        pingUntilSettled(world, watch, shown->window, empty, after(brief ? 30 : 60), "the empty library never settled");
    }
    if (shown && world.problem().empty()) {
        figures.emptyPeakMb = peakMegabytes(world.app());
        figures.privateBeforeMb = tallimo::bench::processMemory(world.app()).privateMb;
        // The records come while the window is watched, as another computer's sync writes them:
        // as fast as the disk takes them, whatever the app does meanwhile.
        const auto start = Steady::now();
        std::atomic<bool> allWritten = false;
        std::thread writer([&] {
            for (int i = 0; i < count; ++i)
                bench::writeOtherComputersRecord(world.folder(), i, 9, bench::ownIdentity(i), kLargeRecordBytes);
            allWritten = true;
        });
        Settling settling(world.app(),
                          [&] { return allWritten && storedConnections(shared) >= static_cast<std::size_t>(count); });
        figures.longestStallMs = pingUntilSettled(world, watch, shown->window, settling, after(brief ? 30 : 180),
                                                  "the records never arrived whole");
        if (!settling.settled())
            world.fail(std::to_string(storedConnections(shared)) + " of " + std::to_string(count) + " records stored");
        writer.join();
        figures.recordsMb = static_cast<double>(count * kLargeRecordBytes) / (1024 * 1024);
        if (settling.settled()) figures.settledSeconds = secondsSince(start);
        figures.peakMb = peakMegabytes(world.app());
        leaveUnpinged(watch, after(brief ? 3 : 30), std::chrono::milliseconds(500));
        figures.privateAfterMb = tallimo::bench::processMemory(world.app()).privateMb;
        if (!running(world.app())) world.fail("the app quit");
    }
    figures.problem = world.problem();
    figures.unavailable = !world.unavailable().empty();
    std::printf(
        "records arriving, %d of 61 KB (%.1f MB) into a running app: settled %.1f s after the first; longest "
        "GUI-thread stall %.0f ms (goal <= %.0f); peak memory %.1f MB (goal <= %.0f); private memory %.1f MB before, "
        "%.1f MB %d s after: %.1f MB kept above the records' size (goal <= %.0f)\n",
        count, figures.recordsMb, figures.settledSeconds, figures.longestStallMs, kStallGoalMs, figures.peakMb,
        kLargeRecordsPeakGoalMb, figures.privateBeforeMb, figures.privateAfterMb, brief ? 3 : 30, figures.keptMb(),
        kLargeRecordsKeptGoalMb);
    printProblem(figures.problem);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--store-credentials") return storeFolderCredentials(argv[2]);
    bool brief = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--brief") {
            brief = true;
        } else if (argument == "--only" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "idle" || std::string(argv[i + 1]) == "refresh" ||
                    std::string(argv[i + 1]) == "records")) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--brief] [--only idle|refresh|records]\n", argv[0]);
            return 2;
        }
    }
    // The services' answers are dated from now: the app runs on the real clock.
    tallimo::bench::answersDatedFromNow(argv);
    // A world that cannot be made is a skip in brief mode (CI checks that the program runs) and a
    // failure in full mode, where the figures are the point; the app's own failure fails both.
    const auto cannotRun = [brief](const char* why) {
        std::printf("%s: %s\n", brief ? "skipped" : "FAILED", why);
        return brief ? 0 : 1;
    };
    if (!onPath("Xvfb") || !onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") ||
        !fs::exists(TALLIMO_BINARY_DIR "/tallimo"))
        return cannotRun("needs Xvfb, dbus-daemon, gnome-keyring-daemon and the built app");
    // Before anything starts: every program below inherits the private network.
    if (!tallimo::bench::isolateNetwork()) return cannotRun("the system allows no private network");
    // The journal, where there is one, is hidden in the run's own mount table: the app then logs to
    // its standard error, which the run keeps.
    if (fs::exists("/run/systemd/journal/socket") &&
        ::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "size=64k") != 0)
        return cannotRun("the journal cannot be hidden from the app");
    ::unsetenv("QT_QPA_PLATFORM");
    // What the app may hold, said with the figures: an ordinary user's limits are lower than root's.
    rlimit files{}, processes{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NPROC, &processes);
    const auto limit = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("none") : std::to_string(value);
    };
    std::printf("limits: %s open files, %s processes and threads of the user\n", limit(files.rlim_cur).c_str(),
                limit(processes.rlim_cur).c_str());

    // The services' stand-in, for the whole run: its port is taken once.
    const fs::path standInHome = tallimo::bench::makeScratchHome("tallimo-synced-bench-services");
    testing::FakeUrlLoader services;
    tallimo::bench::LoopbackStandIn standIn;
    const std::string servicesProblem =
        standInHome.empty()
            ? "no scratch folder"
            : tallimo::bench::answerHostsOnLoopback(standInHome, routeUsageAnswers(services), services, standIn);

    const pid_t xvfb = tallimo::bench::startVirtualDisplay();
    // A tray host where there is one: the app then has its tray icon and label as a user's has.
    const pid_t tray = onPath("trayer")
                           ? spawnProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request"})
                           : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    {
        WindowWatch watch(true);
        bool failed = false;
        const auto fail = [&failed](const char* what) {
            std::printf("FAILED: %s\n", what);
            failed = true;
        };
        if (!watch.valid()) {
            status = cannotRun("cannot watch the virtual display (it needs the DAMAGE extension)");
        } else if (brief) {
            // No figure is judged, but the app has to show its window, settle, refresh and take the
            // records in; only a world that could not be made here is a skip.
            const auto judge = [&](const char* which, const std::string& problem, bool unavailable) {
                if (problem.empty()) return;
                if (unavailable) {
                    std::printf("%s: skipped: %s\n", which, problem.c_str());
                } else {
                    fail((std::string(which) + ": " + problem).c_str());
                }
            };
            const IdleFigures idle = watchIdle(watch, kSmall, true);
            judge("idle", idle.problem, idle.unavailable);
            if (servicesProblem.empty()) {
                const RefreshCase refresh = watchRefreshes(watch, 20, true);
                judge("refresh", refresh.problem, refresh.unavailable);
            } else {
                std::printf("refresh: skipped: %s\n", servicesProblem.c_str());
            }
            const ArrivalFigures arrival = watchArrival(watch, 24, true);
            judge("records arriving", arrival.problem, arrival.unavailable);
            status = failed ? 1 : 0;
        } else {
            if (only.empty() || only == "refresh") {
                if (!servicesProblem.empty()) {
                    std::printf("refresh: %s\n", servicesProblem.c_str());
                    fail("the services' stand-in could not be set up");
                } else {
                    const RefreshCase few = watchRefreshes(watch, kSmall, false);
                    const RefreshCase many = watchRefreshes(watch, kLarge, false);
                    const double firstRatio = many.first.cpuSeconds() / std::max(few.first.cpuSeconds(), 0.01);
                    const double laterRatio = many.later.cpuSeconds() / std::max(few.later.cpuSeconds(), 0.01);
                    std::printf(
                        "refresh CPU (app and keyring) 2,000 against 200: first %.2f, later %.2f (goal for the "
                        "later <= %.0f; 10 is linear)\n",
                        firstRatio, laterRatio, kRefreshCpuRatioGoal);
                    if (!few.problem.empty() || !many.problem.empty()) fail("a refresh figure is missing");
                    for (const auto* refresh : {&few.first, &few.later, &many.first, &many.later}) {
                        if (refresh->longestStallMs > kStallGoalMs) {
                            fail("the GUI thread stalls too long in a refresh");
                            break;
                        }
                    }
                    if (laterRatio > kRefreshCpuRatioGoal)
                        fail("a refresh costs more than linearly as the library grows");
                    const double hostShare = many.later.hostCpuSeconds / std::max(many.later.appCpuSeconds, 0.01);
                    std::printf("widget host CPU over the later refresh of 2,000: %.2f of the app's (goal <= %.2f)\n",
                                hostShare, kHostCpuShareGoal);
                    if (hostShare > kHostCpuShareGoal) fail("the widget host works too hard while the app refreshes");
                }
            }
            if (only.empty() || only == "idle") {
                const IdleFigures few = watchIdle(watch, kSmall, false);
                const IdleFigures many = watchIdle(watch, kLarge, false);
                // A ratio of CPU is taken against at least 10 ms a minute: an app that idles at nothing
                // with 200 connections may take that little more with 2,000.
                const double cpuRatio =
                    (many.appCpuMs + many.keyringCpuMs) / std::max(few.appCpuMs + few.keyringCpuMs, 10.0);
                std::printf("idle CPU (app and keyring, unpinged) 2,000 against 200: %.2f (goal <= %.0f)\n", cpuRatio,
                            kIdleCpuRatioGoal);
                if (!few.problem.empty() || !many.problem.empty()) fail("an idle figure is missing");
                if (few.longestStallMs > kStallGoalMs || many.longestStallMs > kStallGoalMs)
                    fail("the GUI thread stalls too long while a synced library arrives");
                if (cpuRatio > kIdleCpuRatioGoal) fail("idling costs more as the library grows");
                if (only.empty()) {
                    // An empty library's peak is the records case's, before its records come.
                    const ArrivalFigures heavy = watchArrival(watch, kLargeRecords, false);
                    const double memoryRatio =
                        (many.peakMb - heavy.emptyPeakMb) / std::max(few.peakMb - heavy.emptyPeakMb, 1.0);
                    std::printf(
                        "peak memory above an empty library (%.1f MB), 2,000 against 200: %.2f (goal <= %.0f)\n",
                        heavy.emptyPeakMb, memoryRatio, kMemoryRatioGoal);
                    if (heavy.emptyPeakMb < 0) fail("the empty library's figure is missing");
                    if (memoryRatio > kMemoryRatioGoal) fail("memory grows faster than the library");
                    if (!heavy.problem.empty()) fail("a figure of the records arriving is missing");
                    if (heavy.longestStallMs > kStallGoalMs) fail("the GUI thread stalls too long as records arrive");
                    if (heavy.peakMb > kLargeRecordsPeakGoalMb)
                        fail("large records cost too much memory at their peak");
                    if (heavy.keptMb() > kLargeRecordsKeptGoalMb) fail("large records leave too much memory behind");
                }
            }
            if (only == "records") {
                const ArrivalFigures heavy = watchArrival(watch, kLargeRecords, false);
                if (!heavy.problem.empty()) fail("a figure of the records arriving is missing");
                if (heavy.longestStallMs > kStallGoalMs) fail("the GUI thread stalls too long as records arrive");
                if (heavy.peakMb > kLargeRecordsPeakGoalMb) fail("large records cost too much memory at their peak");
                if (heavy.keptMb() > kLargeRecordsKeptGoalMb) fail("large records leave too much memory behind");
            }
            status = failed ? 1 : 0;
        }
    }
    stopProcess(tray);
    stopProcess(xvfb);
    std::error_code ignored;
    if (!standInHome.empty()) fs::remove_all(standInHome, ignored);
    return status;
}
