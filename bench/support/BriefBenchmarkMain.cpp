// The main of the Google Benchmark programs: --brief runs every benchmark once for a moment, which
// is how CI checks that they still run without timing them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> args;
    static char briefTime[] = "--benchmark_min_time=0.01";
    for (int i = 0; i < argc; ++i) {
        args.push_back(std::strcmp(argv[i], "--brief") == 0 ? briefTime : argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
