// A long headless run of the OpenGL device: frame after frame cleared, a triangle drawn and
// presented on SDL's offscreen driver (Mesa's software rasteriser), as a headless game's frames
// are, with the process's resident memory read every 10,000 frames. Arguments: the frames run,
// the back buffer's side, and 1 to make, fill, draw with and give back a texture each frame (the
// churn of resources a save load brings). Counters: "rss_MB_<k>k", the resident size after k thousand frames,
// and "growth_KB_per_10k", the mean growth from the reading after the first 10,000 frames (the
// driver's warm-up) to the last; a device that leaves its frames queued in the driver grows here
// by kilobytes a frame and at last stalls.
// The smoke run under CTest (KORVANE_BENCH_SMOKE) runs a hundredth of the frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "game_services_main.h"
#include "platform/gpu.h"

namespace {

constexpr int64_t kReadingFrames = 10000;

// The resident size in MiB, from /proc/self/statm.
double ResidentMiB() {
  FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  long size = 0, resident = 0;
  const int got = std::fscanf(file, "%ld %ld", &size, &resident);
  std::fclose(file);
  if (got != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

// A texture made, filled and drawn with for one frame, then given back: the churn of resources
// a save load or a scene change brings.
GpuTexture* FrameTexture(GpuDevice* device, int64_t frame) {
  GpuTexture* texture = nullptr;
  if (GpuFailed(device->CreateTexture(64, 64, 1, 0, kGpuFmtA8R8G8B8, kGpuPoolManaged, &texture))) return nullptr;
  GpuLockedRect locked{};
  if (GpuSucceeded(texture->LockRect(0, &locked, nullptr, 0))) {
    for (int y = 0; y < 64; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
      for (int x = 0; x < 64; ++x) row[x] = 0xFF000000u | static_cast<uint32_t>((x * y + frame) & 0xFFFFFF);
    }
    texture->UnlockRect(0);
  }
  return texture;
}

void BM_HeadlessSoak(benchmark::State& state) {
  const bool smoke = std::getenv("KORVANE_BENCH_SMOKE") != nullptr;
  const int64_t frames = smoke ? state.range(0) / 100 : state.range(0);
  const int64_t every = smoke ? kReadingFrames / 100 : kReadingFrames;
  const auto side = static_cast<uint32_t>(state.range(1));
  const bool churn = state.range(2) != 0;
  GpuSetBackend(kGpuBackendOpenGl);
  GpuSystem* system = GpuCreateSystem(kGpuSdkVersion);
  if (!system) {
    state.SkipWithError("no OpenGL device system");
    return;
  }
  GpuPresentParameters parameters{};
  parameters.backBufferWidth = side;
  parameters.backBufferHeight = side;
  parameters.backBufferFormat = kGpuFmtX8R8G8B8;
  parameters.backBufferCount = 1;
  parameters.swapEffect = kGpuSwapEffectDiscard;
  parameters.windowed = 1;
  parameters.enableAutoDepthStencil = 1;
  parameters.autoDepthStencilFormat = kGpuFmtD24S8;
  parameters.presentationInterval = kGpuPresentIntervalImmediate;
  GpuDevice* device = nullptr;
  if (GpuFailed(system->CreateDevice(0, kGpuDevTypeHal, nullptr, kGpuCreateHardwareVertexProcessing, &parameters,
                                     &device))) {
    system->Release();
    state.SkipWithError("no OpenGL device");
    return;
  }
  const float s = static_cast<float>(side);
  const Vertex triangle[3] = {{0.1f * s, 0.1f * s, 0.5f, 1.0f, 0xFFFF0000u, 0.0f, 0.0f},
                              {0.9f * s, 0.2f * s, 0.5f, 1.0f, 0xFF00FF00u, 1.0f, 0.0f},
                              {0.5f * s, 0.9f * s, 0.5f, 1.0f, 0xFF0000FFu, 0.5f, 1.0f}};
  device->SetFVF(kGpuFvfXyzRhw | kGpuFvfDiffuse | kGpuFvfTex1);
  for (auto _ : state) {
    double first = 0, last = 0;
    for (int64_t frame = 0; frame <= frames; ++frame) {
      if (frame % every == 0) {
        last = ResidentMiB();
        // The first readings hold the driver's warm-up; growth counts from the second on.
        if (frame == every) first = last;
        state.counters["rss_MB_" + std::to_string(frame * 10 / every) + "k"] = last;
      }
      if (frame == frames) break;
      device->Clear(0, nullptr, kGpuClearTarget | kGpuClearZBuffer, 0xFF000000u | static_cast<uint32_t>(frame & 0xFF),
                    1.0f, 0);
      device->BeginScene();
      GpuTexture* texture = churn ? FrameTexture(device, frame) : nullptr;
      device->SetTexture(0, texture);
      device->DrawPrimitiveUP(kGpuPtTriangleList, 1, triangle, sizeof(Vertex));
      device->SetTexture(0, nullptr);
      if (texture) texture->Release();
      device->EndScene();
      device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    const double readings = static_cast<double>(frames / every) - 1;
    state.counters["growth_KB_per_10k"] = readings > 0 ? (last - first) * 1024.0 / readings : 0;
  }
  state.SetItemsProcessed(state.iterations() * frames);
  device->Release();
  system->Release();
}
BENCHMARK(BM_HeadlessSoak)
    ->ArgNames({"frames", "side", "churn"})
    ->Args({100000, 64, 0})
    ->Args({100000, 64, 1})
    ->Args({100000, 320, 1})
    ->Args({20000, 1024, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

KORVANE_GAME_BENCHMARK_MAIN();
