// The main of the Google Benchmark programs: the benchmarks, then the end of the offscreen
// application while main still runs (bench/offscreen_app.h says why).

#include "offscreen_app.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    veltrane::bench::EndOffscreenApp();
    return 0;
}
