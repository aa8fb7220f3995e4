// Decoding and analysing a leaderboard profile of one or two years of daily contributions with
// several agents and models. The cost must grow linearly with the number of days: two years may
// cost at most 3 times one year (twice, with room for a larger input's cache misses and for noise;
// quadratic work would cost four times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench/support/BenchmarkGoals.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensHabits.h"
#include "core/app/tokens/TokensHeatmap.h"
#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensUsageSeries.h"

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

}  // namespace

namespace {

bool costGrowsLinearly(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    constexpr double kGoal = 3.0;
    std::map<std::string, std::map<long, double>> timeByDays;  // per benchmark, per number of days
    for (const auto& run : runs) {
        if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.error_occurred) continue;
        const std::string name = run.benchmark_name();
        const auto slash = name.find('/');
        if (slash == std::string::npos) continue;
        // The fastest repetition: what other programs on the machine took from the slower ones is noise.
        auto& time = timeByDays[name.substr(0, slash)][std::stol(name.substr(slash + 1))];
        time = time == 0 ? run.GetAdjustedCPUTime() : std::min(time, run.GetAdjustedCPUTime());
    }
    bool met = true;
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
