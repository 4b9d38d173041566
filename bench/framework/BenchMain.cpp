// The benchmarks read no developer's preferences (which could turn on the unit's log lines and so
// measure them): unless ZELT_PREFERENCES_DIR is set, the store points at a folder that does not
// exist, which reads as empty.

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("ZELT_PREFERENCES_DIR", "/nonexistent/zelt-bench-preferences", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
