#pragma once
// The goal of a Google Benchmark program, checked by its main in full mode (not with --brief): a
// program sets benchmarkGoal() (at start-up, from a static) to check the runs it reported;
// without one there is no goal.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

using BenchmarkGoal = std::function<bool(const std::vector<benchmark::BenchmarkReporter::Run>&)>;

/// Whether the run is brief (--brief): a benchmark keeps its own waits short then.
inline bool& benchmarkBrief() {
    static bool brief = false;
    return brief;
}

/// Prints what the goal is and how the runs did; returns false when they missed it.
inline BenchmarkGoal& benchmarkGoal() {
    static BenchmarkGoal goal;
    return goal;
}

/// How the error of a benchmark that cannot run here (a tool missing) begins: a brief run passes
/// over it, and fails on any other error.
inline constexpr const char* kSkipped = "skipped: ";
