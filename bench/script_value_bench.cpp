// Script value and container speed: the copy/release pair the interpreter runs for every
// instruction (integers must stay allocation-free), shared string copies, and table set/find
// with integer keys through the rehash steps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/memory.h"
#include "script/containers.h"
#include "script/engine.h"

namespace {

// Builds one zero-filled engine per process on the first call, then points gScriptEngine at it on
// every call so all benchmarks share it.
ScriptEngine* Engine() {
  static ScriptEngine* engine = [] {
    auto* e = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
    InitEngineContext(e);
    return e;
  }();
  gScriptEngine = engine;
  return engine;
}

// Any value of KORVANE_BENCH_SMOKE, even empty, selects 1,000 keys.
int32_t TableKeys() { return std::getenv("KORVANE_BENCH_SMOKE") ? 1000 : 100000; }

void BM_CopyReleaseInt(benchmark::State& state) {
  Engine();
  ScriptValue src{}, dest{};
  SetValueInt(&src, 7);
  // Read after setup, so only the timed copies and releases can change the count.
  uint32_t allocations = gMemCounters.allocationCount;
  for (auto _ : state) {
    CopyValue(&dest, &src);
    benchmark::DoNotOptimize(dest);
    ReleaseValue(&dest);
  }
  if (gMemCounters.allocationCount != allocations) state.SkipWithError("integer copies allocated");
}
BENCHMARK(BM_CopyReleaseInt);

void BM_CopyReleaseString(benchmark::State& state) {
  Engine();
  ScriptValue src{}, dest{};
  SetValueString(&src, "shared text");
  for (auto _ : state) {
    CopyValue(&dest, &src);
    benchmark::DoNotOptimize(dest);
    ReleaseValue(&dest);
  }
  // src kept the string through the loop, so every copy shared it; it is released only after
  // timing.
  ReleaseValue(&src);
}
BENCHMARK(BM_CopyReleaseString);

void BM_TableSetFind(benchmark::State& state) {
  Engine();
  int32_t n = TableKeys();
  for (auto _ : state) {
    // A new table each iteration, so each one grows from empty.
    ScriptValue table{}, key{};
    AllocTableValue(&table);
    for (int32_t k = 0; k < n; ++k) {
      SetValueInt(&key, k);
      // Each integer key is stored as its own value.
      TableSet(&table, &key, &key);
    }
    ScriptValue data{};
    for (int32_t k = 0; k < n; ++k) {
      SetValueInt(&key, k);
      benchmark::DoNotOptimize(TableFindData(&table, &key, &data));
    }
    ReleaseValue(&table);
  }
  // One item per key: 100,000 keys over 3 iterations give 300,000 items.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableSetFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
