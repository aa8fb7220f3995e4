// Decoding and analysing a leaderboard profile of one or two years of daily contributions with
// several agents and models. The cost must grow linearly with the number of days: two years may
// cost at most 3 times one year (twice, with room for a larger input's cache misses and for noise;
// quadratic work would cost four times).
//
// BM_ProfileMemory reports the memory a linked two-year profile adds to the running app, as a user
// meets it: the real app is started twice in a world of the benchmark's own (a scratch home, a
// network of only a loopback device where a stand-in answers the leaderboard under its name, a
// virtual display; bench/support/RealAppSandbox.h), once with no linked profile and once with
// one, each measured (resident and private, /proc/<pid>/smaps_rollup) once settled at rest, with
// the Usage page opened from the sidebar, and back on the overview. Goals for two years: at most
// 12 MB at rest and 20 MB with the page open. A full run misses its goal when there is no
// measurement; --brief waits a second where a full run lets the app settle (35 s: Qt lets go of
// what drawing used 30 s after its last use). Needs Xvfb and xdotool.
//
// The same run then prints two receipts from the Usage page's Share menu (its first entry), one
// after the other, as a user meets them: the benchmark is the display's window manager and pings the
// app's window every 10 ms from the key that asks for a receipt until its paper has fully fed (the
// surface check, the picture, the paper's OpenGL surface and every frame of the feed), then tears
// the paper off and closes the share sheet. Goals for each receipt: the longest GUI-thread stall at
// most 50 ms; a minute after it closed, the app's private memory at most 5 MB above what it was
// before the first, and none of the threads it started still running. A full run misses them when
// there is no measurement; --brief waits 2 s after a close.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchmarkGoals.h"
#include "bench/support/RealAppSandbox.h"
#include "bench/support/WindowWatch.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensHabits.h"
#include "core/app/tokens/TokensHeatmap.h"
#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/app/tokens/TokensUsageSeries.h"
#include "core/platform/Preferences.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FakeUrlLoader.h"

namespace {

using tallimo::Json;

const char* const kAgents[] = {"claude", "codex", "cursor", "gemini", "opencode"};
const char* const kModels[] = {"model-large", "model-small", "model-fast"};

// A reply in the service's wire form: every day has each agent with two or three models.
std::string makeReply(int days) {
    const auto last = *tallimo::tokensDate("2025-12-31");
    Json contributions = Json::array();
    for (int offset = days - 1; offset >= 0; --offset) {
        const std::string key = tallimo::tokensDayKey(*tallimo::tokensAddingDays(last, -offset));
        Json clients = Json::array();
        double dayTokens = 0;
        double dayCost = 0;
        for (int a = 0; a < 5; ++a) {
            Json models = Json::object();
            double tokens = 0;
            for (int m = 0; m < 2 + (offset + a) % 2; ++m) {
                const double t = 1000.0 * (1 + (offset * 7 + a * 3 + m) % 97);
                models[kModels[m]] = {{"tokens", t},           {"cost", t / 1e6},
                                      {"input", t * 0.1},      {"output", t * 0.05},
                                      {"cacheRead", t * 0.8},  {"cacheWrite", t * 0.04},
                                      {"reasoning", t * 0.01}, {"messages", fmt::format("{}", t / 1e4)}};
                tokens += t;
            }
            clients.push_back(
                {{"client", kAgents[a]},
                 {"modelId", kModels[0]},
                 {"models", models},
                 {"tokens", {{"input", tokens * 0.1}, {"output", tokens * 0.05}, {"cacheRead", tokens * 0.8}}},
                 {"cost", tokens / 1e6},
                 {"messages", tokens / 1e4}});
            dayTokens += tokens;
            dayCost += tokens / 1e6;
        }
        contributions.push_back(
            {{"date", key},
             {"timestampMs", 1.7e12},
             {"totals", {{"tokens", dayTokens}, {"cost", fmt::format("{}", dayCost)}, {"messages", 12}}},
             {"intensity", offset % 5},
             {"tokenBreakdown", {{"input", dayTokens * 0.1}, {"cacheRead", dayTokens * 0.8}}},
             {"clients", clients}});
    }
    Json reply = {{"user", {{"username", "bench-user"}, {"rank", 12}, {"createdAt", "2023-01-01T00:00:00Z"}}},
                  {"period", "all"},
                  {"stats", {{"totalTokens", 1e9}, {"totalCost", "1234.5"}, {"inputTokens", 1e8}}},
                  {"chartRange", {{"start", contributions.front()["date"]}, {"end", "2025-12-31"}}},
                  {"clients", {"claude", "codex", "cursor", "gemini", "opencode"}},
                  {"modelUsage", Json::array()},
                  {"contributions", contributions}};
    return reply.dump();
}

const std::vector<std::string> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void BM_DecodeAndAnalyse(benchmark::State& state) {
    const std::string reply = makeReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto profile = tallimo::TokensProfile::fromServiceReply(reply);
        const auto year = profile.analysis(tallimo::TokensAnalysisRange::year);
        const auto insights = tallimo::TokensInsights::make(profile, "2025-12-31");
        const auto yearInsights = tallimo::TokensInsights::make(year, "2025-12-31");
        const auto heatmap = tallimo::TokensHeatmap::make(profile, kMonths);
        const auto habits = tallimo::TokensHabits::make(profile.contributions);
        const auto series =
            tallimo::TokensUsageSeries::make(profile.contributions, profile.chartRange.start, "2025-12-31",
                                             tallimo::TokensUsageSeries::Metric::tokens, std::nullopt, 6);
        benchmark::DoNotOptimize(insights.providers.data());
        benchmark::DoNotOptimize(yearInsights.pace);
        benchmark::DoNotOptimize(heatmap.cells.data());
        benchmark::DoNotOptimize(habits);
        benchmark::DoNotOptimize(series.samples.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeAndAnalyse)
    ->Arg(365)
    ->Arg(730)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->Repetitions(5);

void BM_Decode(benchmark::State& state) {
    const std::string reply = makeReply(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tallimo::TokensProfile::fromServiceReply(reply).contributions.data());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Decode)->Arg(365)->Arg(730)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)->Repetitions(5);

void BM_Analyse(benchmark::State& state) {
    const auto profile = tallimo::TokensProfile::fromServiceReply(makeReply(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(profile.analysis(tallimo::TokensAnalysisRange::year).modelUsage.data());
        benchmark::DoNotOptimize(tallimo::TokensInsights::make(profile, "2025-12-31").providers.data());
        benchmark::DoNotOptimize(tallimo::TokensHeatmap::make(profile, kMonths).cells.data());
        benchmark::DoNotOptimize(
            tallimo::TokensUsageSeries::make(profile.contributions, profile.chartRange.start, "2025-12-31",
                                             tallimo::TokensUsageSeries::Metric::cost, std::nullopt, 6)
                .samples.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Analyse)->Arg(365)->Arg(730)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)->Repetitions(5);

// --- The memory a profile adds to the running app ---

constexpr const char* kMemoryChildVariable = "TALLIMO_PROFILE_MEMORY_DAYS";
constexpr const char* kBenchUser = "bench-user";

#ifndef TALLIMO_BINARY_DIR
#define TALLIMO_BINARY_DIR "."
#endif

// Clicks at (x, y) of `window` with the display's own pointer, as a user's click arrives.
bool clickAt(unsigned window, int x, int y) {
    const std::string id = std::to_string(window);
    return std::system(("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
                        " click 1 mousemove --window " + id + " 700 600 >/dev/null 2>&1")
                           .c_str()) == 0;
}

// The sidebar's rows are 32 pixels high under the window's menu bar: "Quota Monitor", then
// "Usage". These points lie in each row for any menu bar from 9 to 40 pixels high.
constexpr int kSidebarX = 60, kOverviewRowY = 40, kUsageRowY = 72;
// The Usage page's Share button, second from the right of the page's action bar at the top of the
// 900-pixel-wide window, for a menu bar from 12 to 32 pixels high.
constexpr int kShareX = 840, kShareY = 38;

// Whether the receipt's slot shows at the top of the window: the dark capsule the paper feeds out
// of, centred over the page, appears only once the receipt prints. Counts the pixels of a strip
// across the top that turned dark since `before` (32 bits each, blue, green, red first).
bool slotShown(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now) {
    if (before.empty() || now.size() != before.size()) return false;
    const auto dark = [](const std::uint8_t* pixel) { return pixel[0] < 90 && pixel[1] < 90 && pixel[2] < 90; };
    int turned = 0;
    for (std::size_t i = 0; i + 3 < now.size(); i += 4) turned += dark(&now[i]) && !dark(&before[i]) ? 1 : 0;
    // The slot is 4 pixels high across the whole strip.
    return turned >= 300;
}

// The threads of `pid` by id, with their names (/proc/<pid>/task).
std::map<int, std::string> threadsOf(pid_t pid) {
    std::map<int, std::string> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace(std::atoi(task.path().filename().c_str()), name);
    }
    return threads;
}

// Answers the display for `seconds` (the app's windows are mapped and placed as they ask) while
// pinging the window only now and then: the pings would cost the app what is measured.
void keepAnswering(tallimo::bench::WindowWatch& watch, unsigned window, double seconds) {
    using Steady = std::chrono::steady_clock;
    watch.longestPingWait(
        window, Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
        std::chrono::milliseconds(500), {});
}

// Asks for the receipt of the Share menu's first entry (the keys a user may press) and pings the
// app's window from that key until the paper has fully fed: the control bar under it changes its
// words from printing to tearing off. The longest wait for an answer, in ms; nothing, with
// `problem` set, when the receipt did not print.
std::optional<double> receiptFeedStall(tallimo::bench::WindowWatch& watch, unsigned window, std::string& problem) {
    using namespace std::chrono_literals;
    using Steady = std::chrono::steady_clock;
    const auto size = watch.size(window);
    if (!size) {
        problem = "the window went away";
        return std::nullopt;
    }
    const auto [width, height] = *size;
    const auto strip = [&] { return watch.pixels(window, 350, 0, 200, 70); };
    const auto menuArea = [&] { return watch.pixels(window, kShareX - 40, kShareY + 16, 80, 30); };
    // The middle of the control bar, 12 pixels above the bottom and about 48 high: its words.
    const auto barWords = [&, width = width, height = height] {
        return watch.pixels(window, width / 2 - 80, height - 40, 160, 8);
    };
    const auto pageTop = strip();
    const auto beforeMenu = menuArea();
    clickAt(window, kShareX, kShareY);
    const auto menuDeadline = Steady::now() + 10s;
    while (menuArea() == beforeMenu && Steady::now() < menuDeadline) std::this_thread::sleep_for(100ms);
    if (beforeMenu.empty() || menuArea() == beforeMenu) {
        problem = "the Share menu did not open";
        return std::nullopt;
    }
    if (std::system("xdotool key Down Return >/dev/null 2>&1") != 0) {
        problem = "xdotool could not press the keys";
        return std::nullopt;
    }
    bool shown = false;
    bool fed = false;
    std::vector<std::uint8_t> printingWords;
    auto nextLook = Steady::now();
    const auto fullyFed = [&] {
        if (Steady::now() < nextLook) return false;
        nextLook = Steady::now() + 100ms;
        if (!shown) {
            shown = slotShown(pageTop, strip());
            if (shown) printingWords = barWords();
        } else {
            fed = barWords() != printingWords;
        }
        return fed;
    };
    const auto longest = watch.longestPingWait(window, Steady::now() + 60s, 10ms, fullyFed);
    if (!longest) {
        problem = "the display went away";
        return std::nullopt;
    }
    if (!shown || printingWords.empty()) {
        problem = "the receipt did not print";
        return std::nullopt;
    }
    if (!fed) {
        problem = "the paper did not finish feeding";
        return std::nullopt;
    }
    return *longest * 1e3;
}

// Closes a fully fed receipt as a user does: tears the paper off with its button (Tab reaches it
// from the printing), then closes the share sheet that opens. False, with `problem` set, when it
// cannot.
bool closeReceipt(tallimo::bench::WindowWatch& watch, unsigned window, std::string& problem) {
    using namespace std::chrono_literals;
    if (std::system("xdotool key Tab space >/dev/null 2>&1") != 0) {
        problem = "xdotool could not press the keys";
        return false;
    }
    const auto sheet = watch.waitForShown("Usage Receipt", std::chrono::steady_clock::now() + 20s);
    if (!sheet) {
        problem = "the receipt could not be torn off: no share sheet";
        return false;
    }
    keepAnswering(watch, window, 1);
    watch.close(sheet->window);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (watch.size(sheet->window) && std::chrono::steady_clock::now() < deadline) keepAnswering(watch, window, 0.2);
    if (watch.size(sheet->window)) {
        problem = "the share sheet did not close";
        return false;
    }
    return true;
}

// Two receipts printed from the Usage page, one after the other, each closed: the longest stall of
// each feed, and the app's memory and threads before the first and `afterClose` seconds after each
// closed.
struct ReceiptFigures {
    std::array<std::optional<double>, 2> stallMs;
    tallimo::bench::ProcessMemory before;
    std::array<tallimo::bench::ProcessMemory, 2> after;
    std::array<std::vector<std::string>, 2> threadsLeft;  // started since before, still running
    std::string problem;
};

ReceiptFigures printReceipts(tallimo::bench::WindowWatch& watch, pid_t app, unsigned window, double settle,
                             double afterClose) {
    using namespace std::chrono_literals;
    ReceiptFigures figures;
    const auto usageRow = [&] { return watch.pixels(window, 16, kUsageRowY - 4, 180, 8); };
    const auto overviewRow = usageRow();
    clickAt(window, kSidebarX, kUsageRowY);
    const auto pageDeadline = std::chrono::steady_clock::now() + 20s;
    while (usageRow() == overviewRow && std::chrono::steady_clock::now() < pageDeadline)
        std::this_thread::sleep_for(100ms);
    if (overviewRow.empty() || usageRow() == overviewRow) {
        figures.problem = "the Usage page did not open";
        return figures;
    }
    // The page settles as it would before a user prints (what drawing it used is let go of).
    keepAnswering(watch, window, settle);
    figures.before = tallimo::bench::processMemory(app);
    const auto threadsBefore = threadsOf(app);
    for (std::size_t i = 0; i < 2; ++i) {
        figures.stallMs[i] = receiptFeedStall(watch, window, figures.problem);
        if (!figures.stallMs[i] || !closeReceipt(watch, window, figures.problem)) return figures;
        keepAnswering(watch, window, afterClose);
        figures.after[i] = tallimo::bench::processMemory(app);
        for (const auto& [id, name] : threadsOf(app)) {
            if (!threadsBefore.contains(id)) figures.threadsLeft[i].push_back(name);
        }
    }
    return figures;
}

// The app's memory at the three moments a user meets: at rest (the profile loaded, its page not
// opened yet), with the Usage page open, and after going back to the overview; with a profile, what
// its receipts cost.
struct AppMemory {
    tallimo::bench::ProcessMemory rest, page, closed;
    std::optional<ReceiptFigures> receipts;
};

// Starts the app in the current home (a linked name or none), waits for its window and, with a
// name, for the profile's cache file that a load writes last; then measures it at rest, opens
// the Usage page from the sidebar, measures, goes back to the overview and measures again.
std::optional<AppMemory> measureApp(tallimo::bench::WindowWatch& watch, const std::optional<std::string>& linked,
                                    double settle, double afterClose, std::string& problem) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const auto standard = tallimo::PreferencesSuite::standard();
    if (linked) {
        standard->setString(tallimo::kTokensProfileUsernameKey, *linked);
    } else {
        standard->remove(tallimo::kTokensProfileUsernameKey);
    }
    tallimo::PreferencesSuite::resetForTesting();
    const auto cacheFile = tallimo::TokensProfile::cacheFile(*tallimo::TokensProfile::cacheDirectory(), kBenchUser);
    std::error_code ignored;
    fs::remove(*cacheFile, ignored);

    watch.drain();
    const pid_t app = tallimo::testing::spawnProcess({TALLIMO_BINARY_DIR "/tallimo"});
    std::optional<AppMemory> measured;
    const auto shown = watch.waitForShown("Tallimo", std::chrono::steady_clock::now() + 30s);
    const auto running = [app] {
        int status = 0;
        return ::waitpid(app, &status, WNOHANG) == 0;
    };
    const auto rest = [settle] { std::this_thread::sleep_for(std::chrono::duration<double>(settle)); };
    // The Usage row's pixels change when it is chosen (its fill) and back when the overview is.
    const auto usageRow = [&] { return watch.pixels(shown->window, 16, kUsageRowY - 4, 180, 8); };
    if (!shown) {
        problem = "the app's window did not appear";
    } else {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (linked && !fs::exists(*cacheFile) && running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        if (linked && !fs::exists(*cacheFile)) problem = "the app did not load the profile from the stand-in";
    }
    if (problem.empty()) {
        AppMemory memory;
        rest();
        memory.rest = tallimo::bench::processMemory(app);
        const auto overviewRow = usageRow();
        // A busy machine may take a while to draw the page: the row is watched for up to 20 s.
        const auto drawnWithin = [](const auto& drawn) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!drawn() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
            return drawn();
        };
        clickAt(shown->window, kSidebarX, kUsageRowY);
        const bool opened = !overviewRow.empty() && drawnWithin([&] { return usageRow() != overviewRow; });
        rest();
        memory.page = tallimo::bench::processMemory(app);
        clickAt(shown->window, kSidebarX, kOverviewRowY);
        const bool closed = drawnWithin([&] { return usageRow() == overviewRow; });
        rest();
        memory.closed = tallimo::bench::processMemory(app);
        if (!opened || !closed) {
            problem = "the Usage page could not be opened and closed from the sidebar";
        } else if (!running() || memory.closed.residentMb < 0) {
            problem = "the app quit";
        } else {
            if (linked) memory.receipts = printReceipts(watch, app, shown->window, settle, afterClose);
            measured = memory;
        }
    }
    tallimo::testing::stopProcess(app);
    return measured;
}

// The child: a world of its own (a scratch home, a network of only a loopback device where a
// stand-in answers the leaderboard with a profile of `days`, a virtual display), the app started
// there once without a linked profile and once with one. Prints one line the parent reads: the
// profile's cost at each moment, or what could not be set up.
int measureProfileMemory(int days) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const auto unavailable = [](const std::string& why) {
        std::printf("profile memory unavailable: %s\n", why.c_str());
        std::fflush(stdout);
        return 1;
    };
    const std::string app = TALLIMO_BINARY_DIR "/tallimo";
    if (!tallimo::testing::onPath("Xvfb") || !tallimo::testing::onPath("xdotool") || !fs::exists(app))
        return unavailable("needs Xvfb, xdotool and the built app");
    // Before anything starts: every program below inherits the private network.
    if (!tallimo::bench::isolateNetwork())
        return unavailable("the system allows no private network to keep the app's requests in");
    const fs::path home = tallimo::bench::makeScratchHome("tallimo-profile-bench");
    if (home.empty()) return unavailable("no scratch home");
    // No session bus: no keyring and no notifications, which the profile does not use.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    int status = 1;
    pid_t xvfb = -1;
    {
        tallimo::testing::FakeUrlLoader leaderboard;
        leaderboard.route(std::string(tallimo::endpoints::kTokenLeaderboardBaseURL) + "/api/users/" + kBenchUser,
                          tallimo::testing::FakeUrlLoader::json(200, makeReply(days)));
        tallimo::bench::LoopbackStandIn standIn;
        const std::string problem = tallimo::bench::answerHostsOnLoopback(
            home, {tallimo::endpoints::kTokenLeaderboardHost}, leaderboard, standIn);
        if (problem.empty()) xvfb = tallimo::bench::startVirtualDisplay();
        // The window manager of the display: only it hears the app's answers to pings.
        tallimo::bench::WindowWatch watch(true);
        const char* settling = std::getenv("TALLIMO_BENCH_SETTLE");
        const double settle = settling != nullptr ? std::atof(settling) : 35;
        const char* waiting = std::getenv("TALLIMO_BENCH_AFTER_CLOSE");
        const double afterClose = waiting != nullptr ? std::atof(waiting) : 60;
        const std::string cannot = problem.empty() ? (watch.valid() ? "" : "no virtual display to watch") : problem;
        // What the app did wrong: a failure, where a world that could not be made is not.
        std::string failed;
        std::optional<AppMemory> without, with;
        if (cannot.empty()) without = measureApp(watch, std::nullopt, settle, afterClose, failed);
        if (cannot.empty() && failed.empty()) with = measureApp(watch, kBenchUser, settle, afterClose, failed);
        if (!cannot.empty()) {
            status = unavailable(cannot);
        } else if (!failed.empty()) {
            std::printf("profile memory failed: %s\n", failed.c_str());
            std::fflush(stdout);
            status = 1;
        } else {
            const auto added = [](const tallimo::bench::ProcessMemory& a, const tallimo::bench::ProcessMemory& b) {
                return std::pair{a.residentMb - b.residentMb, a.privateMb - b.privateMb};
            };
            const auto [restResident, restPrivate] = added(with->rest, without->rest);
            const auto [pageResident, pagePrivate] = added(with->page, without->page);
            const auto [closedResident, closedPrivate] = added(with->closed, without->closed);
            std::printf("app without a profile: resident %.1f MB at rest, %.1f MB with the page open\n",
                        without->rest.residentMb, without->page.residentMb);
            std::printf("profile memory: %.2f %.2f %.2f %.2f %.2f %.2f\n", restResident, restPrivate, pageResident,
                        pagePrivate, closedResident, closedPrivate);
            const auto& receipts = *with->receipts;
            for (std::size_t i = 0; i < 2; ++i) {
                if (receipts.stallMs[i]) std::printf("receipt %zu stall: %.1f\n", i + 1, *receipts.stallMs[i]);
            }
            if (receipts.problem.empty()) {
                std::printf("receipt memory: %.2f %.2f %.2f %zu %zu\n", receipts.before.privateMb,
                            receipts.after[0].privateMb, receipts.after[1].privateMb, receipts.threadsLeft[0].size(),
                            receipts.threadsLeft[1].size());
                std::string names;
                for (const auto& name : receipts.threadsLeft[1]) names += " " + name;
                std::printf("receipt threads left after the second:%s\n", names.empty() ? " none" : names.c_str());
            } else {
                std::printf("receipt unavailable: %s\n", receipts.problem.c_str());
            }
            std::fflush(stdout);
            status = 0;
        }
    }
    tallimo::testing::stopProcess(xvfb);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}

void BM_ProfileMemoryChild(benchmark::State& state) {
    const int days = std::atoi(std::getenv(kMemoryChildVariable));
    for (auto _ : state) {
    }
    std::_Exit(measureProfileMemory(days));
}
// Only a child started by BM_ProfileMemory runs it.
const bool childRegistered =
    std::getenv(kMemoryChildVariable) != nullptr &&
    benchmark::RegisterBenchmark("BM_ProfileMemoryChild", BM_ProfileMemoryChild)->Iterations(1) != nullptr;

// The profile's cost in the running app, measured by a fresh copy of this program: the world it
// sets up (its own network and mount table) is for it alone.
void BM_ProfileMemory(benchmark::State& state) {
    if (std::getenv(kMemoryChildVariable) != nullptr) {
        state.SkipWithError((std::string(kSkipped) + "only the parent measures").c_str());
        return;
    }
    const std::string command = std::string(kMemoryChildVariable) + "=" + std::to_string(state.range(0)) +
                                (benchmarkBrief() ? " TALLIMO_BENCH_SETTLE=1 TALLIMO_BENCH_AFTER_CLOSE=2" : "") +
                                " /proc/" + std::to_string(::getpid()) +
                                "/exe --benchmark_filter=^BM_ProfileMemoryChild/";
    std::array<double, 6> added{};
    bool read = false;
    std::string why = "the measuring child printed nothing";
    std::array<double, 2> receiptStall{-1, -1};
    std::array<double, 3> receiptPrivate{};
    std::array<double, 2> threadsLeft{};
    bool receiptRead = false;
    std::string receiptWhy = "the measuring child printed nothing";
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> child(::popen(command.c_str(), "r"), ::pclose);
        char line[512];
        while (child && std::fgets(line, sizeof line, child.get()) != nullptr) {
            std::fputs(line, stdout);
            if (std::sscanf(line, "profile memory: %lf %lf %lf %lf %lf %lf", &added[0], &added[1], &added[2], &added[3],
                            &added[4], &added[5]) == 6)
                read = true;
            std::sscanf(line, "receipt 1 stall: %lf", &receiptStall[0]);
            std::sscanf(line, "receipt 2 stall: %lf", &receiptStall[1]);
            if (std::sscanf(line, "receipt memory: %lf %lf %lf %lf %lf", &receiptPrivate[0], &receiptPrivate[1],
                            &receiptPrivate[2], &threadsLeft[0], &threadsLeft[1]) == 5)
                receiptRead = true;
            const std::string text = line;
            if (text.rfind("profile memory unavailable: ", 0) == 0) why = kSkipped + text.substr(28, text.size() - 29);
            if (text.rfind("profile memory failed: ", 0) == 0) why = "FAILED: " + text.substr(23, text.size() - 24);
            if (text.rfind("receipt unavailable: ", 0) == 0) receiptWhy = text.substr(21, text.size() - 22);
        }
    }
    if (!read) {
        state.SkipWithError(why.c_str());
        return;
    }
    state.counters["rest_resident_MB"] = added[0];
    state.counters["rest_private_MB"] = added[1];
    state.counters["page_resident_MB"] = added[2];
    state.counters["page_private_MB"] = added[3];
    state.counters["closed_resident_MB"] = added[4];
    state.counters["closed_private_MB"] = added[5];
    state.counters["first_receipt_stall_ms"] = receiptStall[0];
    state.counters["second_receipt_stall_ms"] = receiptStall[1];
    state.counters["before_receipt_private_MB"] = receiptPrivate[0];
    state.counters["after_first_receipt_private_MB"] = receiptPrivate[1];
    state.counters["after_second_receipt_private_MB"] = receiptPrivate[2];
    state.counters["first_receipt_threads_left"] = threadsLeft[0];
    state.counters["second_receipt_threads_left"] = threadsLeft[1];
    // The receipts need nothing the memory did not: one that could not be printed, fed or closed is
    // the app's failure, which fails a brief run as well.
    if (!receiptRead) state.SkipWithError(("FAILED: no receipt was measured: " + receiptWhy).c_str());
}
BENCHMARK(BM_ProfileMemory)->Arg(730)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

bool costGrowsLinearly(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    constexpr double kGoal = 3.0;
    std::map<std::string, std::map<long, double>> timeByDays;  // per benchmark, per number of days
    for (const auto& run : runs) {
        if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.error_occurred) continue;
        const std::string name = run.benchmark_name();
        if (name.rfind("BM_ProfileMemory", 0) == 0) continue;  // memory, not time
        const auto slash = name.find('/');
        if (slash == std::string::npos) continue;
        // The fastest repetition: what other programs on the machine took from the slower ones is noise.
        auto& time = timeByDays[name.substr(0, slash)][std::stol(name.substr(slash + 1))];
        time = time == 0 ? run.GetAdjustedCPUTime() : std::min(time, run.GetAdjustedCPUTime());
    }
    // The memory goal holds only on a measurement: a missing or failed one misses it.
    bool measured = false;
    bool met = true;
    for (const auto& run : runs) {
        if (run.benchmark_name() != "BM_ProfileMemory/730/iterations:1") continue;
        if (run.error_occurred) {
            std::printf("the profile's goals in the app are missed: %s\n", run.error_message.c_str());
            continue;
        }
        const double rest = run.counters.at("rest_resident_MB");
        const double page = run.counters.at("page_resident_MB");
        std::printf(
            "in the running app, a two-year profile adds %.1f MB resident at rest (goal <= 12) and %.1f MB with the "
            "Usage page open (goal <= 20); %.1f MB after going back to the overview\n",
            rest, page, run.counters.at("closed_resident_MB").value);
        measured = true;
        met = rest <= 12 && page <= 20;
        const double before = run.counters.at("before_receipt_private_MB");
        const std::pair<const char*, const char*> receipts[] = {{"first", "first_"}, {"second", "second_"}};
        for (const auto& [which, prefix] : receipts) {
            const double stall = run.counters.at(std::string(prefix) + "receipt_stall_ms");
            const double after = run.counters.at("after_" + std::string(prefix) + "receipt_private_MB");
            const double left = run.counters.at(std::string(prefix) + "receipt_threads_left");
            std::printf(
                "%s receipt: the longest GUI-thread stall from the key until the paper has fed is %.0f ms (goal <= "
                "50); a minute after it closed the app keeps %.1f MB of private memory more than before the first "
                "(goal <= 5) and %.0f threads it started (goal 0)\n",
                which, stall, after - before, left);
            met = met && stall >= 0 && stall <= 50 && after - before <= 5 && left == 0;
        }
    }
    if (!measured) std::printf("the profile's memory goal is missed: nothing was measured\n");
    met = met && measured;
    for (const auto& [name, times] : timeByDays) {
        if (!times.contains(365) || !times.contains(730)) continue;
        const double ratio = times.at(730) / times.at(365);
        std::printf("%s: two years cost %.2f times one year (goal <= %.1f)\n", name.c_str(), ratio, kGoal);
        met = met && ratio <= kGoal;
    }
    return met;
}

const bool goalSet = (benchmarkGoal() = costGrowsLinearly, true);

}  // namespace
