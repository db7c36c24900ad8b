// Long headless runs of the OpenGL device on SDL's offscreen driver (Mesa's software rasteriser),
// as a headless game's frames are, with the process's resident memory read every 10,000 frames.
// BM_HeadlessSoak: frame after frame cleared, a triangle drawn and presented; arguments: the frames
// run, the back buffer's side, and 1 to make, fill, draw with and give back a texture each frame.
// BM_HeadlessSoakWithLoads: the engine's frame of a scene of textured bodies and a light, with a
// save and a load every `every` frames as F5 and F9 make them (the body cache's tick and the
// engine's section written to a compressed file; every instance freed, the section read back and
// the displaced records freed), so each load makes the scene's instances, meshes and textures
// again; arguments: the frames run, the back buffer's side, the frames between loads.
// Counters: "rss_MB_<k>k", the resident size after k thousand frames, and "growth_KB_per_10k",
// the mean growth from the reading after the first 10,000 frames (the driver's warm-up) to the
// last; a device that leaves its frames queued in the driver, or a load that leaves the device's
// objects behind, grows here by kilobytes a frame. "loads" counts the loads made.
// The smoke run under CTest (KORVANE_BENCH_SMOKE) runs a hundredth of the frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "game_services_main.h"
#include "core/file_object.h"
#include "platform/gpu.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/engine_frame.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "support/frame_world.h"
#include "support/headless_device.h"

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

// The resident size every `every` frames as counters, and the mean growth per reading after the
// first one (the driver's warm-up).
class Readings {
 public:
  Readings(benchmark::State& state, int64_t every) : state_(state), every_(every) {}
  void At(int64_t frame) {
    if (frame % every_ != 0) return;
    last_ = ResidentMiB();
    if (frame == every_) first_ = last_;
    state_.counters["rss_MB_" + std::to_string(frame * 10 / every_) + "k"] = last_;
  }
  void Finish(int64_t frames) {
    const double readings = static_cast<double>(frames / every_) - 1;
    state_.counters["growth_KB_per_10k"] = readings > 0 ? (last_ - first_) * 1024.0 / readings : 0;
  }

 private:
  benchmark::State& state_;
  int64_t every_;
  double first_ = 0, last_ = 0;
};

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
  GpuDevice* device = nullptr;
  if (GpuFailed(CreateHeadlessDevice(system, side, side, &device))) {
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
    Readings readings(state, every);
    for (int64_t frame = 0; frame <= frames; ++frame) {
      readings.At(frame);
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
    readings.Finish(frames);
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

constexpr int32_t kCube = 3;

// A save and a load of the engine's side as the game's save and load make them around the
// engine's section; false when either fails.
bool SaveAndLoad(const std::string& path) {
  BodyCacheTick();
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpen(&file, path.c_str(), "wb", false)) return false;
  bool ok = SaveEngineState(&file) == 1;
  ok = FileCloseHandle(&file) && ok;
  FileClose(&file);
  if (!ok || !FileOpen(&file, path.c_str(), "rb", false)) return false;
  FreeAllInstancesForLoad();
  ok = LoadEngineState(&file) == 1;
  FileClose(&file);
  FreeDisplacedEngineRecords();
  return ok;
}

// The scene the frames draw: a camera looking at a ring of textured cubes lit by one light.
bool MakeScene(uint32_t side) {
  gEngine3D->halfScreenWidth = static_cast<int32_t>(side / 2);
  SceneRecord* scene = B3D_SceneAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  InstanceRecord* light = B3D_LightAlloc();
  if (!scene || !camera || !light) return false;
  B3D_CameraAddToScene(camera, scene);
  camera->cameraFlags |= 0x10 | 0x20 | 0x04;  // clear the target, clear and test depth
  B3D_CameraSetBackgroundColor(camera, 6, 10, 40);
  B3D_InstSetPos(&camera->instance, 0, 0, -4000);
  B3D_LightSetColor(light, 255, 255, 255);
  B3D_LightSetRange(light, 2000000);
  B3D_InstSetPos(light, 1500, 1500, -8000);
  AddInstanceToScene(light, scene);
  for (int32_t i = 0; i < 8; ++i) {
    InstanceRecord* cube = B3D_InstAlloc();
    if (!cube || !B3D_InstSetBody(cube, kCube)) return false;
    B3D_InstSetPos(cube, (i % 4 - 2) * 600 + 300, (i / 4) * 600 - 300, 0);
    B3D_InstSetRot(cube, i * 4000, i * 2000, 0);
    AddInstanceToScene(cube, scene);
  }
  B3D_SceneEnable(scene);
  return true;
}

void BM_HeadlessSoakWithLoads(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const bool smoke = std::getenv("KORVANE_BENCH_SMOKE") != nullptr;
  const int64_t frames = smoke ? state.range(0) / 100 : state.range(0);
  const int64_t every = smoke ? kReadingFrames / 100 : kReadingFrames;
  const auto side = static_cast<uint32_t>(state.range(1));
  const int64_t loadEvery = state.range(2);
  FrameWorld world;
  std::string error;
  if (!world.Open(side, side, false, &error) || !world.CacheCube(kCube, false) || !MakeScene(side)) {
    state.SkipWithError(error.empty() ? "the scene could not be made" : error.c_str());
    return;
  }
  // One file per process, so runs side by side never share it.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("korvane_soak_" + std::to_string(getpid()) + ".sav")).string();
  int64_t loads = 0;
  for (auto _ : state) {
    Readings readings(state, every);
    for (int64_t frame = 0; frame <= frames; ++frame) {
      readings.At(frame);
      if (frame == frames) break;
      if (frame % loadEvery == loadEvery - 1) {
        if (!SaveAndLoad(path)) {
          state.SkipWithError("a save or a load failed");
          break;
        }
        ++loads;
      }
      UpdateEngine3DFrame();
      world.Present();
    }
    readings.Finish(frames);
  }
  std::remove(path.c_str());
  state.counters["loads"] = static_cast<double>(loads);
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_HeadlessSoakWithLoads)
    ->ArgNames({"frames", "side", "every"})
    ->Args({100000, 64, 100})
    ->Args({100000, 256, 20})
    ->Args({20000, 1024, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

KORVANE_GAME_BENCHMARK_MAIN();
