// Fuzz target of the renderer's texture-file loading: the input is a texture file of the types
// "pck dds" in the game folder, loaded into a display surface on the recording null device
// (plain and cube textures, with and without mip skipping) and released again. Any picture the
// image layer reads may arrive under those types, so the seeds are the image seeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/gpu.h"
#include "platform/gpu_dds.h"
#include "platform/gpu_image.h"
#include "render/d3d_context.h"
#include "render/render.h"
#include "render/surface_ops.h"

namespace {

// Larger pictures are not made into textures, so a small file claiming a huge picture cannot
// make the run spend its memory.
constexpr uint64_t kMostPixels = 1u << 18;

DeviceRecord gRecord{};
Direct3DContext gContext{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::World();
  if (!gContext.device) {
    gRecord.device = fuzz::NullGpuDevice();
    gContext.device = &gRecord;
  }
  gDirect3D = &gContext;
  GpuxImageInfo info{};
  if (GpuSucceeded(GpuxGetImageInfoFromFileInMemory(data, size, &info))) {
    uint64_t pixels = static_cast<uint64_t>(info.width) * info.height;
    if (info.resourceType == kGpuRtypeCubeTexture) pixels *= 6;
    // The loader makes a cube, six faces as wide as the picture's longer side, of any picture
    // whose bytes hold the cube bit where a DDS header keeps it.
    constexpr size_t kCubeFlagAt = 112;
    uint32_t caps = 0;  // little-endian, as a DDS header keeps it
    for (size_t k = 0; k < 4 && kCubeFlagAt + k < size; ++k) caps |= uint32_t(data[kCubeFlagAt + k]) << (8 * k);
    if (caps & kGpuDdsCapsCubeMap) {
      const uint64_t edge = std::max(info.width, info.height);
      pixels = std::max(pixels, 6 * edge * edge);
    }
    if (pixels > kMostPixels) return 0;
  }
  if (!fuzz::WriteFile("fuzz.dds", data, size)) return 0;
  gRecord.textureQuality = size % 3;
  for (uint32_t flags : {0u, kSurfaceLoadNoMipSkip}) {
    DisplaySurface* record = LoadTextureFile("fuzz", flags, 0);
    if (!record) continue;
    if (!record->deviceSurface || !record->deviceTexture || (record->flags & kSurfaceLoadedTexture) != kSurfaceLoadedTexture)
      __builtin_trap();
    ReleaseImageHandle(&record);
  }
  fuzz::RemoveFile("fuzz.dds");
  gDirect3D = nullptr;
  return 0;
}
