// The main of the Google Benchmark programs: --brief runs every benchmark once for a moment, which
// is how CI checks that they still run without timing them. A full run exits with 1 when the
// program's goal (benchmarkGoal()) is missed; a brief one when a benchmark stopped with an error
// other than a skip (kSkipped: what it needs is missing here).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/support/BenchmarkGoals.h"

namespace {

// Prints as usual and keeps every run for the goal.
class KeepingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        kept.insert(kept.end(), runs.begin(), runs.end());
    }
    std::vector<Run> kept;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    static char briefTime[] = "--benchmark_min_time=0.01";
    bool brief = false;
    for (int i = 0; i < argc; ++i) {
        const bool isBrief = std::strcmp(argv[i], "--brief") == 0;
        brief = brief || isBrief;
        args.push_back(isBrief ? briefTime : argv[i]);
    }
    benchmarkBrief() = brief;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (brief) {
        const bool failed = std::any_of(reporter.kept.begin(), reporter.kept.end(), [](const auto& run) {
            return run.error_occurred && run.error_message.rfind(kSkipped, 0) != 0;
        });
        return failed ? 1 : 0;
    }
    if (!benchmarkGoal()) return 0;
    return benchmarkGoal()(reporter.kept) ? 0 : 1;
}
