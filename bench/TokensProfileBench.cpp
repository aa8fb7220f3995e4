// Decoding and analysing a leaderboard profile of one or two years of daily contributions with
// several agents and models. The cost must grow linearly with the number of days: two years may
// cost at most 3 times one year (twice, with room for a larger input's cache misses and for noise;
// quadratic work would cost four times).
//
// BM_ProfileMemory reports the memory a linked profile adds to a process (resident and private,
// from /proc/self/smaps_rollup), measured in a fresh copy of this program as the app holds it: the
// store loads it on a worker of the pool, then the tokens page's analyses are made beside it.
// Goals for two years: at most 12 MB at rest and 20 MB with the page's analyses.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchmarkGoals.h"
#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensHabits.h"
#include "core/app/tokens/TokensHeatmap.h"
#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/app/tokens/TokensUsageSeries.h"
#include "core/platform/Preferences.h"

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

// --- The memory a profile adds ---

constexpr const char* kMemoryChildVariable = "TALLIMO_PROFILE_MEMORY_DAYS";

struct Footprint {
    double residentMb = 0;
    double privateMb = 0;
};

Footprint footprint() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    Footprint measured;
    const auto kilobytes = [](const std::string& line, std::size_t skip) {
        return std::stod(line.substr(skip)) / 1024;
    };
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Rss:", 0) == 0) measured.residentMb = kilobytes(line, 4);
        if (line.rfind("Private_Clean:", 0) == 0) measured.privateMb += kilobytes(line, 14);
        if (line.rfind("Private_Dirty:", 0) == 0) measured.privateMb += kilobytes(line, 14);
    }
    return measured;
}

// The child: a store whose loader "downloads" and decodes the reply on the pool, a first small
// profile so that the pool and the store are there before the measured one, then the profile of
// `days` at rest and with the page's analyses. Prints one line the parent reads.
void measureProfileMemory(int days) {
    char home[] = "/tmp/tallimo-profile-memory-XXXXXX";
    if (::mkdtemp(home) == nullptr) std::_Exit(1);
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(variable, home, 1);
    {
        tallimo::bench::BlockingMainQueue queue;
        auto wanted = std::make_shared<int>(1);
        tallimo::TokensProfileStore store(
            tallimo::PreferencesSuite::standard(), std::nullopt, nullptr, queue,
            [wanted](const std::string&, tallimo::TokensProfilePeriod, std::stop_token) {
                return tallimo::TokensProfile::fromServiceReply(makeReply(*wanted));
            },
            [](const std::string&) {});
        const auto load = [&](int count) {
            *wanted = count;
            bool done = false;
            store.load("bench-user", [&done] { done = true; });
            queue.runUntil(done);
        };
        load(1);
        const Footprint before = footprint();
        load(days);
        const Footprint rest = footprint();
        const auto derived = tallimo::TokensProfileDerived::make(*store.profile(), "2025-12-31", kMonths);
        benchmark::DoNotOptimize(derived.heatmap.cells.data());
        const Footprint page = footprint();
        std::printf("profile memory: %.2f %.2f %.2f %.2f\n", rest.residentMb - before.residentMb,
                    rest.privateMb - before.privateMb, page.residentMb - before.residentMb,
                    page.privateMb - before.privateMb);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(home);
    std::_Exit(0);
}

void BM_ProfileMemoryChild(benchmark::State& state) {
    measureProfileMemory(std::atoi(std::getenv(kMemoryChildVariable)));
    for (auto _ : state) {
    }
}
// Only a child started by BM_ProfileMemory runs it.
const bool childRegistered =
    std::getenv(kMemoryChildVariable) != nullptr &&
    benchmark::RegisterBenchmark("BM_ProfileMemoryChild", BM_ProfileMemoryChild)->Iterations(1) != nullptr;

void BM_ProfileMemory(benchmark::State& state) {
    const std::string command = std::string(kMemoryChildVariable) + "=" + std::to_string(state.range(0)) + " /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --benchmark_filter=^BM_ProfileMemoryChild 2>/dev/null";
    std::array<double, 4> added{-1, -1, -1, -1};
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> child(::popen(command.c_str(), "r"), ::pclose);
        char line[256];
        while (child && std::fgets(line, sizeof line, child.get()) != nullptr) {
            std::sscanf(line, "profile memory: %lf %lf %lf %lf", &added[0], &added[1], &added[2], &added[3]);
        }
    }
    if (added[0] < 0) {
        state.SkipWithError("the measuring child printed nothing");
        return;
    }
    state.counters["rest_resident_MB"] = added[0];
    state.counters["rest_private_MB"] = added[1];
    state.counters["page_resident_MB"] = added[2];
    state.counters["page_private_MB"] = added[3];
}
BENCHMARK(BM_ProfileMemory)->Arg(365)->Arg(730)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    bool met = true;
    for (const auto& run : runs) {
        if (run.error_occurred || run.benchmark_name() != "BM_ProfileMemory/730/iterations:1") continue;
        const double rest = run.counters.at("rest_resident_MB");
        const double page = run.counters.at("page_resident_MB");
        std::printf(
            "a two-year profile adds %.1f MB at rest (goal <= 12) and %.1f MB with the page's analyses "
            "(goal <= 20)\n",
            rest, page);
        met = met && rest <= 12 && page <= 20;
    }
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
