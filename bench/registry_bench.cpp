// Reading the settings file and writing it back, at several numbers of values in one key: the
// time per value should stay flat as the file grows (a file of 200,000 values reads in about a
// second on a desktop). Each run reads the file from disk, looks one value up, changes one and
// writes the whole file again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace {

std::string FilePath() {
  static const std::string path = "registry_bench_" + std::to_string(getpid()) + ".xml";
  return path;
}

void WriteSettings(int64_t values) {
  std::string text = "<registry><key name=\"Software\"><key name=\"KORVANE\"><key name=\"VexaNL\">";
  for (int64_t i = 0; i < values; ++i) {
    text += "<value name=\"v" + std::to_string(i) + "\" type=\"dword\" dword=\"" + std::to_string(i) + "\"/>";
  }
  text += "</key></key></key></registry>";
  FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void BM_ReadAndWriteBack(benchmark::State& state) {
  const int64_t values = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    WriteSettings(values);
    RegistrySetFilePath(FilePath().c_str());
    state.ResumeTiming();
    RegistryKey* key = nullptr;
    if (RegistryCreateKey("Software\\KORVANE\\VexaNL", &key) != kRegOk) {
      state.SkipWithError("the key cannot be opened");
      break;
    }
    uint32_t value = 0, size = sizeof value;
    const std::string last = std::string("V").append(std::to_string(values - 1));
    RegistryQueryValue(key, last.c_str(), nullptr, &value, &size);
    benchmark::DoNotOptimize(value);
    const uint32_t one = 1;
    RegistrySetValue(key, "Changed", kRegDword, &one, sizeof one);
    RegistryCloseKey(key);
  }
  state.SetItemsProcessed(state.iterations() * values);
  RegistrySetFilePath(nullptr);
  std::remove(FilePath().c_str());
  std::remove((FilePath() + ".tmp").c_str());
}

int64_t LargestSize() { return std::getenv("KORVANE_BENCH_SMOKE") ? 20000 : 200000; }

}  // namespace

BENCHMARK(BM_ReadAndWriteBack)->RangeMultiplier(10)->Range(200, LargestSize())->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
