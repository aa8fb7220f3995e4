// The real app and the real widget host side by side, as a user runs them: the app refreshes its 13
// connections (answered by the services' stand-in in the benchmark's own network, see
// bench/support/RealAppSandbox.h) on its own schedule, and the host shows three usage widgets
// (small, medium, large). While the app is running, its exports are all the widgets need: over
// three of the app's refreshes the host must send no request at all. The host's requests are
// counted twice: the entries of its sync log (every timeline that went to the network writes one)
// and whether it ever loaded libcurl (which it opens on its first request).
//
// The app refreshes at its default interval of 300 seconds, so a full run takes about 20 minutes.
// --brief sets the shortest interval the app offers (60 seconds) and watches one refresh after the
// host has started. The goal is behaviour, not a timing, so a brief run judges it too: a host that
// went to the network or loaded libcurl fails it.
//
// Usage: bench_QuietWidgetHostBench [--brief]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/RealAppSandbox.h"
#include "bench/support/WidgetHostShown.h"
#include "bench/support/WindowWatch.h"
#include "core/app/catalog/AppModel.h"
#include "core/platform/Json.h"

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using namespace tallimo;
using tallimo::bench::AnsweredServices;
using Steady = std::chrono::steady_clock;

// The newest export time among the app's connections: it moves once per refresh.
double newestExport() {
    PreferencesSuite::resetForTesting();
    const auto shared = PreferencesSuite::shared();
    double newest = 0;
    if (!shared) return newest;
    for (const auto& record : AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey())) {
        newest = std::max(newest, shared->real(record.credentialKeyPrefix() + "usageUpdatedAt").value_or(0));
    }
    return newest;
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

bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--store-credentials") return AnsweredServices::storeCredentials();
    bool brief = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--brief") {
            brief = true;
        } else {
            std::fprintf(stderr, "usage: %s [--brief]\n", argv[0]);
            return 2;
        }
    }
    const std::string app = TALLIMO_BINARY_DIR "/tallimo";
    const std::string host = TALLIMO_BINARY_DIR "/tallimo-widgets";
    if (!fs::exists(app) || !fs::exists(host)) {
        // Nothing measured is no goal met: only a brief run (CI checks that it runs) passes here.
        std::printf("not measured: needs the built app and widget host\n");
        return brief ? 0 : 1;
    }
    tallimo::bench::answersDatedFromNow(argv);
    if (!tallimo::bench::isolateNetwork()) {
        std::printf("not measured: the system allows no private network to keep the programs' requests in\n");
        return brief ? 0 : 1;
    }
    const fs::path home = tallimo::bench::makeScratchHome("tallimo-widget-host-bench");
    if (home.empty()) return 1;
    // A display of the run's own, where the host's widgets are windows it can be seen to show.
    const pid_t display = tallimo::bench::startVirtualDisplay();
    if (display <= 0) {
        std::printf("not measured: no virtual display (Xvfb)\n");
        std::error_code ignored;
        fs::remove_all(home, ignored);
        return brief ? 0 : 1;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    int status = 0;
    {
        AnsweredServices answered(home, "/proc/self/exe");
        if (!answered.problem().empty()) {
            std::fprintf(stderr, "no data: %s\n", answered.problem().c_str());
            return 1;
        }
        const int interval = brief ? 60 : 300;
        const int cycles = brief ? 1 : 3;
        if (auto standard = PreferencesSuite::standard()) {
            standard->setInteger(kMacRefreshIntervalSecondsKey, interval);
        }
        // Three usage widgets on the desktop, each showing every connection.
        tallimo::bench::placeUsageWidgets(home);
        PreferencesSuite::resetForTesting();

        const pid_t appPid = testing::spawnProcess({app});
        // The host starts once the app's first refresh has landed, as it finds a running app.
        int exported = 0;
        const auto firstDeadline = Steady::now() + std::chrono::seconds(60);
        while (Steady::now() < firstDeadline && (exported = AnsweredServices::exportedConnections()) < 13)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double lastExport = newestExport();
        const pid_t hostPid = lastExport > 0 ? testing::spawnProcess({host}) : -1;
        int refreshes = 0;
        const auto deadline = Steady::now() + std::chrono::seconds((interval + 60) * cycles + 30);
        while (refreshes < cycles && Steady::now() < deadline && running(appPid) && running(hostPid)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double newest = newestExport();
            if (newest > lastExport) {
                ++refreshes;
                lastExport = newest;
            }
        }
        // Past the last refresh, the widgets' own looks at its exports.
        std::this_thread::sleep_for(std::chrono::seconds(brief ? 5 : 60));
        const bool stayed = running(appPid) && running(hostPid);
        const fs::path container = home / "data" / "tallimo" / "group.org.pelmark.tallimo";
        const int logged = syncLogEntries(container);
        const bool hostLoadedCurl = hostPid > 0 && tallimo::bench::mapsLibrary(hostPid, "libcurl");
        // A host that never loaded the widgets' plug-in or placed them would be quiet for nothing.
        const std::string hostProblem = tallimo::bench::widgetHostShows(hostPid, 3, Steady::now());
        const bool hostLoadedWidgets = hostProblem.empty();
        const auto hostMemory = tallimo::bench::processMemory(hostPid);
        testing::stopProcess(hostPid);
        testing::stopProcess(appPid);

        std::printf("connections answered by the stand-in: %d of 13; app refresh interval %d s\n", exported, interval);
        std::printf("app refreshes watched with the widget host running: %d of %d\n", refreshes, cycles);
        std::printf(
            "widget host requests (three usage widgets): %d timelines went to the network, libcurl %s "
            "(goal: 0, never loaded)\n",
            logged, hostLoadedCurl ? "loaded" : "never loaded");
        std::printf(
            "widget host memory at the end: resident %.1f MB, proportional %.1f MB, private %.1f MB written and "
            "%.1f MB of file pages only it maps\n",
            hostMemory.residentMb, hostMemory.proportionalMb, hostMemory.privateMb, hostMemory.privateFileMb);
        if (!stayed) std::printf("a program ended during the run: the figures are void\n");
        if (!hostLoadedWidgets) std::printf("%s: the figures are void\n", hostProblem.c_str());
        const bool met =
            stayed && hostLoadedWidgets && exported == 13 && refreshes == cycles && logged == 0 && !hostLoadedCurl;
        if (!brief && !met) status = 1;
        if (brief && (!stayed || !hostLoadedWidgets || exported == 0 || logged != 0 || hostLoadedCurl)) status = 1;
    }
    testing::stopProcess(display);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
