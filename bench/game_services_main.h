// The main of the benchmarks that run the engine: the game's own wiring first, as the game's
// main does it (the data readers' section tables, the services lower floors call up through),
// then the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "app/game_wiring.h"

#define KORVANE_GAME_BENCHMARK_MAIN()                                     \
  int main(int argc, char** argv) {                                       \
    BindGameServices();                                                   \
    benchmark::Initialize(&argc, argv);                                   \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
    benchmark::RunSpecifiedBenchmarks();                                  \
    benchmark::Shutdown();                                                \
    return 0;                                                             \
  }                                                                       \
  static_assert(true, "")
