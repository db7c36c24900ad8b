// The GPU device the tests and the benchmarks open without a window of their own: a windowed
// back buffer of the given size in X8R8G8B8, one back buffer, a 24-bit depth buffer with
// stencil, presented without waiting for the screen. Used by the GPU test fixture and the
// headless soak benchmark.
#pragma once

#include <cstdint>

#include "platform/gpu.h"

inline GpuPresentParameters HeadlessPresentParameters(uint32_t width, uint32_t height) {
  GpuPresentParameters parameters{};
  parameters.backBufferWidth = width;
  parameters.backBufferHeight = height;
  parameters.backBufferFormat = kGpuFmtX8R8G8B8;
  parameters.backBufferCount = 1;
  parameters.swapEffect = kGpuSwapEffectDiscard;
  parameters.windowed = 1;
  parameters.enableAutoDepthStencil = 1;
  parameters.autoDepthStencilFormat = kGpuFmtD24S8;
  parameters.presentationInterval = kGpuPresentIntervalImmediate;
  return parameters;
}

// The device of the system's first adapter with those parameters.
inline GpuResult CreateHeadlessDevice(GpuSystem* system, uint32_t width, uint32_t height, GpuDevice** device) {
  GpuPresentParameters parameters = HeadlessPresentParameters(width, height);
  return system->CreateDevice(0, kGpuDevTypeHal, nullptr, kGpuCreateHardwareVertexProcessing, &parameters, device);
}
