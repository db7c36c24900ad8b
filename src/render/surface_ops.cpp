// Display surfaces bound to the device: the texture or surface behind a record, its locks, the
// colour conversion, fills and copies, DDS texture files, the BMP screenshot and the marker and
// draw routines of the display lists. Called by the image records, the blitter, the display
// lists, the screenshots and the logo screens. Device and image calls run through the GPU layer
// with the low-memory retry; a failure returns 0 or null after releasing what was made, and
// nothing here shows a message or reads a file past its end.
#include "render/surface_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "platform/gpu.h"
#include "platform/gpu_dds.h"
#include "platform/gpu_image.h"
#include "platform/os.h"
#include "render/blitter.h"
#include "render/d3d_context.h"
#include "render/effect_textures.h"
#include "render/pixel_formats.h"
#include "render/render.h"

// Device textures held by records; raised when a record takes a texture, lowered by
// ReleaseTextureCounted.
int32_t gDeviceTextureCount = 0;
// Device surfaces held by records; raised in AttachD3DSurface when a record takes a new surface,
// lowered by ReleaseSurfaceCounted.
int32_t gDeviceSurfaceCount = 0;
// Counted as the screen's back buffer in addition to the device record's own back buffer, which
// decides locking, filling and setting aside.
GpuSurface* gScreenBackBuffer = nullptr;

namespace {

// The depth flags of a record; AttachD3DSurface clears all three before setting the one that
// matches the format.
constexpr uint32_t kBitFlags = kSurface16Bit | kSurface24Bit | kSurface32Bit;
// Used only to read a surface's pitch. The lock is read-only, so nothing is written back or marked
// dirty.
constexpr uint32_t kPitchLockFlags = kGpuLockReadOnly | kGpuLockNoSysLock | kGpuLockNoDirtyUpdate;
constexpr size_t kCubeFlagOffset = 112;  // DDSCAPS2 in a DDS file, after the magic word
// The lowest kept mip level count for MipLevelsToSkip, so a texture with this many levels or fewer
// is never shrunk.
constexpr int32_t kMinKeptMipLevels = 7;

// Null when there is no context, so callers treat a missing record like a missing device.
DeviceRecord* Record() { return gDirect3D ? gDirect3D->device : nullptr; }
GpuDevice* Device() {
  DeviceRecord* record = Record();
  return record ? record->device : nullptr;
}

// A second attempt after a failure, with the low-memory hook only for a lack of system memory.
template <typename Call>
GpuResult RetryOnOutOfMemory(Call call) {
  // At most two attempts. The second is made after any failure and its result is returned, while
  // the low-memory hook runs only when the first failed for lack of memory.
  GpuResult result = call();
  if (GpuSucceeded(result)) return result;
  if (result == kGpuErrOutOfMemory) CallLowMemoryHandler();
  return call();
}

// The counter drops only when a surface was held; the reference is cleared, so a second call does
// nothing.
void ReleaseSurfaceCounted(GpuSurface*& surface) {
  if (!surface) return;
  surface->Release();
  surface = nullptr;
  --gDeviceSurfaceCount;
}

// Like ReleaseSurfaceCounted, for the record's texture and its counter.
void ReleaseTextureCounted(GpuBaseTexture*& texture) {
  if (!texture) return;
  texture->Release();
  texture = nullptr;
  --gDeviceTextureCount;
}

// Every record that holds storage on the device, so that a display made again can carry the
// pictures over; and the pixels of those set aside while the device is made again. Never
// destroyed: records may be let go of after the statics of the process are gone.
std::unordered_set<DisplaySurface*>& DevicePictures() {
  static auto* pictures = new std::unordered_set<DisplaySurface*>();
  return *pictures;
}

// One level's rows as read from the device, pitch times rows bytes long.
struct SavedLevel {
  uint32_t pitch = 0;
  uint32_t rows = 0;
  std::vector<uint8_t> bytes;  // empty when the level could not be read
};
// The format, kind and pixels of one record's storage, kept while the device is made again. A
// cube's level i of face f is found at f * faceLevels + i in levels.
struct SavedPicture {
  bool texture = false;
  bool cube = false;      // levels hold the six faces one after the other, each with all its levels
  uint32_t faceLevels = 0;
  GpuSurfaceDesc desc{};  // level 0's
  std::vector<SavedLevel> levels;
};
std::unordered_map<DisplaySurface*, SavedPicture>& SetAsidePictures() {
  static auto* saved = new std::unordered_map<DisplaySurface*, SavedPicture>();
  return *saved;
}

// False when there is no device record.
bool IsWindowed() {
  const DeviceRecord* record = Record();
  return record && record->presentParameters.windowed != 0;
}

// A null surface is never the back buffer.
bool IsScreenBackBuffer(const GpuSurface* surface) {
  const DeviceRecord* record = Record();
  return surface && (surface == gScreenBackBuffer || (record && surface == record->backBuffer));
}

// Unlocks one record the way every unlocking caller does.
void UnlockRecord(DisplaySurface* record) {
  // Records with their own pixel memory and records that are not locked (no pixels) are left
  // alone. The lock state is cleared only when the device unlock succeeds, so a failed unlock
  // leaves the record still marked locked.
  if (!record || !record->pixels || !record->deviceSurface || (record->flags & kSurfaceOwnPixels)) return;
  if (GpuSucceeded(record->deviceSurface->UnlockRect())) {
    record->flags &= ~kSurfaceLocked;
    record->pixels = nullptr;
  }
}

// The lock's pitch is not copied; a record keeps the pitch AttachD3DSurface read. The lock flags
// come from the caller: 0 for a writable lock, read-only for a source.
bool LockRecord(DisplaySurface* record, uint32_t lockFlags) {
  GpuLockedRect scratch{};
  void* bits = LockSurfaceBits(record->deviceSurface, &scratch, lockFlags);
  if (!bits) return false;
  record->pixels = static_cast<uint8_t*>(bits);
  record->flags |= kSurfaceLocked;
  return true;
}

// The pitch of a surface's memory layout, read through a lock (a copy for a render target); 0
// for a multisampled target or one that cannot be locked.
uint32_t ReadPitch(GpuSurface* surface, const GpuSurfaceDesc& desc) {
  GpuLockedRect locked{};
  if (desc.usage & kGpuUsageRenderTarget) {
    if (desc.multiSampleType != kGpuMultisampleNone) return 0;
    GpuDevice* device = Device();
    GpuSurface* copy = nullptr;
    if (!device || GpuFailed(GpuRetry([&] {
          return device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kGpuPoolSystemMem, &copy);
        })))
      return 0;
    uint32_t pitch = 0;
    if (GpuSucceeded(GpuRetry([&] { return device->GetRenderTargetData(surface, copy); })) &&
        GpuSucceeded(GpuRetry([&] { return copy->LockRect(&locked, nullptr, kPitchLockFlags); }))) {
      pitch = static_cast<uint32_t>(locked.pitch);
      copy->UnlockRect();
    }
    copy->Release();
    return pitch;
  }
  if (GpuFailed(GpuRetry([&] { return surface->LockRect(&locked, nullptr, kPitchLockFlags); }))) return 0;
  surface->UnlockRect();
  return static_cast<uint32_t>(locked.pitch);
}

// False when the record has no surface or its description fails; callers then fall back
// (ColorToSurfaceFormat returns the colour unchanged).
bool DescribeSurface(const DisplaySurface* record, PixelFormatDesc* desc) {
  GpuSurfaceDesc surfaceDesc{};
  if (!record->deviceSurface || GpuFailed(record->deviceSurface->GetDesc(&surfaceDesc))) return false;
  DescribePixelFormat(desc, surfaceDesc.format);
  return true;
}

// The colour's top `bits` bits of the byte ending at bit `top`, placed at `shift` and masked.
uint32_t Channel(uint32_t color, uint32_t top, uint16_t bits, uint16_t shift, uint32_t mask) {
  if (bits == 0) return 0;
  // A channel wider than its byte's top position is widened by shifting left instead.
  const uint32_t value = bits <= top ? color >> (top - bits) : color << (bits - top);
  return (value << shift) & mask;
}

// GetContainer adds a reference, which is released at once; only whether a container exists is
// kept.
bool TextureContained(GpuSurface* surface) {
  GpuBaseTexture* container = nullptr;
  if (GpuFailed(surface->GetContainer(&container)) || !container) return false;
  container->Release();
  return true;
}

// StretchRect only where the device can do it with a linear filter: default-pool source, a
// default-pool render target, and either no texture involved or a device that stretches from
// textures.
bool CanStretchRect(GpuSurface* source, GpuSurface* dest) {
  GpuDevice* device = Device();
  GpuCaps caps{};
  GpuSurfaceDesc s{}, d{};
  if (!device || GpuFailed(device->GetDeviceCaps(&caps)) || GpuFailed(source->GetDesc(&s)) ||
      GpuFailed(dest->GetDesc(&d)))
    return false;
  const bool textures = (caps.devCaps2 & kGpuDevCaps2CanStretchRectFromTextures) ||
                        (!TextureContained(source) && !TextureContained(dest));
  return textures && d.pool == kGpuPoolDefault && (d.usage & kGpuUsageRenderTarget) && s.pool == kGpuPoolDefault &&
         (caps.stretchRectFilterCaps & kGpuPtFilterCapsMagfLinear);
}

// The retry policy comes from the caller. The device result is not returned, so a failed copy
// leaves the destination as it was, silently.
template <typename Retry>
void CopySurface(GpuSurface* source, const GpuRect* sourceRect, GpuSurface* dest, const GpuRect* destRect,
                 Retry retry) {
  if (CanStretchRect(source, dest)) {
    GpuDevice* device = Device();
    retry([&] { return device->StretchRect(source, sourceRect, dest, destRect, kGpuTexFilterLinear); });
  } else {
    retry([&] { return GpuxLoadSurfaceFromSurface(dest, destRect, source, sourceRect, kGpuxFilterLinear, 0); });
  }
}

GpuRect ToGpuRect(const SurfaceRect16& r) { return GpuRect{r.left, r.top, r.right, r.bottom}; }

// Zero-filled, so every flag, pointer and count of a new record starts clear.
DisplaySurface* NewRecord() {
  auto* record = static_cast<DisplaySurface*>(MemAlloc(sizeof(DisplaySurface), 0));
  if (record) std::memset(record, 0, sizeof *record);
  return record;
}

// Reads four bytes as a little-endian word, whatever the host byte order.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Top mip levels to drop so that a lower texture quality (or a raised quality offset) loads
// smaller textures.
uint32_t MipLevelsToSkip(uint32_t levels) {
  const DeviceRecord* record = Record();
  const int32_t quality = record ? static_cast<int32_t>(record->textureQuality) : 0;
  const int32_t offset = gSystem ? static_cast<int32_t>(gSystem->qualityReduction) : 0;
  const int32_t keep = std::max(kMinKeptMipLevels, quality - offset + static_cast<int32_t>(levels) - 2);
  return static_cast<int32_t>(levels) > keep ? levels - static_cast<uint32_t>(keep) : 0;
}

}  // namespace

// Returns 1 without making anything for a record that does not want device storage. Returns 0 when
// there is no device, no format description or the creation fails, releasing what was made.
int32_t CreateImageSurface(DisplaySurface* record) {
  DeviceRecord* device = Record();
  if (!device || !device->device || !record) return 0;
  if (!(record->flags & kSurfaceWantsDevice)) return 1;
  // Either default-pool flag puts a texture in the default pool, but only kSurfaceDefaultPool2
  // does so for a plain surface; otherwise textures are managed and plain surfaces live in system
  // memory.
  const bool defaultPool = (record->flags & (kSurfaceDefaultPool2 | kSurfaceDefaultPool)) != 0;
  GpuDevice* gpu = device->device;
  GpuTexture* texture = nullptr;
  GpuSurface* surface = nullptr;
  if (record->flags & kSurfaceTexture) {
    // The third format wins over the alpha format, which wins over the opaque one.
    const PixelFormatDesc* desc = (record->flags & kSurfaceThirdFormat)   ? device->thirdFormat
                                  : (record->flags & kSurfaceAlphaFormat) ? device->alphaFormat
                                                                          : device->opaqueFormat;
    if (!desc) return 0;
    const uint32_t format = FormatTableCode(desc->formatIndex);
    // A mip-chain record asks for level count 0, any other record for a single level.
    const uint32_t levels = (record->flags & kSurfaceMipChain) ? 0 : 1;
    const uint32_t pool = defaultPool ? kGpuPoolDefault : kGpuPoolManaged;
    if (GpuFailed(GpuRetry([&] {
          return gpu->CreateTexture(static_cast<uint32_t>(record->width), static_cast<uint32_t>(record->height), levels,
                                    0, format, pool, &texture);
        })))
      return 0;
    // The level-0 surface holds its own reference, so on failure only the texture needs releasing.
    if (GpuFailed(texture->GetSurfaceLevel(0, &surface))) {
      texture->Release();
      return 0;
    }
  } else {
    // kSurfaceArgb asks for 32-bit ARGB; otherwise the plain surface takes the back buffer's
    // format.
    const uint32_t format =
        (record->flags & kSurfaceArgb) ? kGpuFmtA8R8G8B8 : device->presentParameters.backBufferFormat;
    const uint32_t pool = (record->flags & kSurfaceDefaultPool2) ? kGpuPoolDefault : kGpuPoolSystemMem;
    if (GpuFailed(GpuRetry([&] {
          return gpu->CreateOffscreenPlainSurface(static_cast<uint32_t>(record->width),
                                                  static_cast<uint32_t>(record->height), format, pool, &surface);
        })))
      return 0;
  }
  // The texture is counted only after the attach succeeds; the surface was counted inside
  // AttachD3DSurface.
  if (!AttachD3DSurface(record, surface)) {
    surface->Release();
    if (texture) texture->Release();
    return 0;
  }
  if (texture) {
    record->deviceTexture = texture;
    ++gDeviceTextureCount;
  }
  return 1;
}

// Reads the description and pitch before touching the record, so a failed GetDesc leaves the
// record as it was. Takes over the caller's surface reference, releasing any different surface the
// record held. Registers the record for setting aside.
int32_t AttachD3DSurface(DisplaySurface* record, GpuSurface* surface) {
  if (!record || !surface) return 0;
  GpuSurfaceDesc desc{};
  if (GpuFailed(surface->GetDesc(&desc))) return 0;
  const uint32_t pitch = ReadPitch(surface, desc);
  PixelFormatDesc format{};
  DescribePixelFormat(&format, desc.format);
  // A record still locked on its old surface lets go of it first.
  UnlockRecord(record);
  // Becomes 0 when the pitch cannot be read (a multisampled or unlockable target).
  record->pitch = static_cast<uint16_t>(pitch);
  record->pixels = nullptr;
  record->flags &= ~kSurfaceLocked;
  record->width = static_cast<int16_t>(desc.width);
  record->height = static_cast<int16_t>(desc.height);
  record->bitsPerPixel = static_cast<int16_t>(format.bitsPerPixel);
  record->bytesPerPixel = static_cast<int16_t>(format.bitsPerPixel / 8);
  record->flags |= kSurfaceAttached | kSurfaceWantsDevice;
  if (format.kind & kFormatKindNoAlphaChoice) record->flags |= kSurfaceThirdFormat;
  if (format.kind & kFormatKindNoChannels) record->flags |= kSurfaceFormatFlag40;
  record->flags &= ~kBitFlags;
  switch (format.bitsPerPixel) {
    case 16: record->flags |= kSurface16Bit | kSurfaceChunky; break;
    case 24: record->flags |= kSurface24Bit | kSurfaceChunky; break;
    case 32: record->flags |= kSurface32Bit | kSurfaceChunky; break;
    default: break;
  }
  // Width rounded up to a multiple of 16 pixels, times bytes per pixel; for example, width 100 at
  // 4 bytes gives 112 * 4 = 448.
  record->rowBytes = static_cast<uint16_t>(((desc.width + 15) & ~15u) * static_cast<uint32_t>(record->bytesPerPixel));
  // Height times pitch over bits per pixel; for example, 64 rows of pitch 512 at 32 bits give
  // 1024. A format of 0 bits gives 0.
  record->planeBytes = format.bitsPerPixel ? desc.height * pitch / format.bitsPerPixel : 0;
  record->planeStep = pitch;
  // Attaching the surface the record already holds changes neither the reference nor the counter.
  if (record->deviceSurface != surface) {
    ReleaseSurfaceCounted(record->deviceSurface);
    record->deviceSurface = surface;
    ++gDeviceSurfaceCount;
  }
  DevicePictures().insert(record);
  // A record attached again is no longer waiting to be restored, so RestoreDevicePictures will not
  // remake it a second time.
  SetAsidePictures().erase(record);
  return 1;
}

// Returns null, without locking, for a default-pool render target or the screen back buffer while
// full screen. Windowed, both can be locked. On success the caller must unlock the surface.
void* LockSurfaceBits(GpuSurface* surface, GpuLockedRect* scratch, uint32_t lockFlags) {
  if (!surface || !scratch) return nullptr;
  GpuSurfaceDesc desc{};
  if (GpuFailed(surface->GetDesc(&desc))) return nullptr;
  const bool windowed = IsWindowed();
  if ((desc.usage & kGpuUsageRenderTarget) && desc.pool == kGpuPoolDefault && !windowed) return nullptr;
  if (IsScreenBackBuffer(surface) && !windowed) return nullptr;
  if (GpuFailed(GpuRetry([&] { return surface->LockRect(scratch, nullptr, lockFlags); }))) return nullptr;
  return scratch->bits;
}

int32_t LockSurface(DisplaySurface* record) {
  // Own-pixel records and records without a surface cannot be locked here.
  if (!record || !record->deviceSurface || (record->flags & kSurfaceOwnPixels)) return 0;
  // An already locked record is reported as locked without locking it again.
  if (record->flags & kSurfaceLocked) return 1;
  return LockRecord(record, 0) ? 1 : 0;
}

// The destination is locked writable and the source read-only. A record that already has pixels
// counts as locked, the same record given twice is locked once, and two nulls succeed.
int32_t LockSurfacePair(DisplaySurface* destination, DisplaySurface* source) {
  bool lockedDestination = false;
  if (destination && !destination->pixels) {
    if (!destination->deviceSurface || !LockRecord(destination, 0)) return 0;
    lockedDestination = true;
  }
  if (source && !source->pixels && source != destination) {
    if (!source->deviceSurface || !LockRecord(source, kGpuLockReadOnly)) {
      // Only a lock this call made is undone, so a destination locked before the call stays
      // locked.
      if (lockedDestination) UnlockRecord(destination);
      return 0;
    }
  }
  return 1;
}

void UnlockSurfacePair(DisplaySurface* first, DisplaySurface* second) {
  UnlockRecord(first);
  // The same record passed twice is unlocked once.
  if (second != first) UnlockRecord(second);
}

int32_t SurfaceGetChannelInfo(const DisplaySurface* record, SurfaceChannel channels[4]) {
  // Formats of 8 bits or fewer give no channel table.
  if (!record || record->bitsPerPixel <= 8) return 0;
  PixelFormatDesc d{};
  if (!DescribeSurface(record, &d)) return 0;
  channels[0] = {d.redMask, d.redBits, d.redShift};
  channels[1] = {d.greenMask, d.greenBits, d.greenShift};
  channels[2] = {d.blueMask, d.blueBits, d.blueShift};
  channels[3] = {d.alphaMask, d.alphaBits, d.alphaShift};
  return 1;
}

uint32_t ColorToSurfaceFormat(const DisplaySurface* record, uint32_t color) {
  PixelFormatDesc d{};
  if (!record || !DescribeSurface(record, &d)) return color;
  // Each channel reads its own byte of the 0xAARRGGBB colour: blue ends at bit 8, green at 16, red
  // at 24 and alpha at 32.
  uint32_t value = Channel(color, 8, d.blueBits, d.blueShift, d.blueMask) +
                   Channel(color, 16, d.greenBits, d.greenShift, d.greenMask) +
                   Channel(color, 24, d.redBits, d.redShift, d.redMask);
  // Alpha is carried only into a texture with alpha bits; other surfaces get 0 there.
  if (record->deviceTexture && d.alphaBits) value += Channel(color, 32, d.alphaBits, d.alphaShift, d.alphaMask);
  return value;
}

// Does nothing for an empty rectangle or a missing surface or device. The record is unlocked
// first, since a fill, clear or rectangle lock needs the surface unlocked.
void SurfaceFillRect(DisplaySurface* record, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color) {
  if (!record || !record->deviceSurface || width < 1 || height < 1) return;
  GpuDevice* device = Device();
  if (!device) return;
  UnlockRecord(record);
  GpuSurface* surface = record->deviceSurface;
  const GpuRect rect{x, y, x + width, y + height};
  const bool screen = IsScreenBackBuffer(surface);
  GpuSurfaceDesc desc{};
  if (GpuFailed(surface->GetDesc(&desc))) return;
  // The screen's back buffer is always cleared, which honours the viewport as the screen expects.
  if (!screen && (desc.usage & kGpuUsageRenderTarget) && desc.pool == kGpuPoolDefault &&
      GpuSucceeded(device->ColorFill(surface, &rect, color)))
    return;
  uint32_t value = color;
  // ColorFill above takes the colour as given; the other paths need it in the surface's own
  // layout.
  if (record->bitsPerPixel > 8) value = ColorToSurfaceFormat(record, color);
  // A 16-bit value keeps only its low 16 bits, which are written as two bytes.
  if (record->bitsPerPixel > 8 && record->bitsPerPixel <= 16) value &= 0xFFFF;
  if (screen) {
    // The clear is issued without the bounds check below.
    device->Clear(1, &rect, kGpuClearTarget, value, 1.0f, 0);
    return;
  }
  // A rectangle reaching outside the surface fills nothing at all; it is not clipped.
  if (x < 0 || y < 0 || x + width > static_cast<int32_t>(desc.width) || y + height > static_cast<int32_t>(desc.height))
    return;
  GpuLockedRect locked{};
  if (GpuFailed(GpuRetry([&] { return surface->LockRect(&locked, &rect, kGpuLockNoSysLock); }))) return;
  auto* row = static_cast<uint8_t*>(locked.bits);
  const int32_t bpp = record->bytesPerPixel;
  for (int32_t j = 0; j < height; ++j, row += locked.pitch) {
    for (int32_t i = 0; i < width; ++i) {
      uint8_t* p = row + static_cast<size_t>(i) * static_cast<size_t>(bpp);
      // Pixels are written in memory order: 3-byte pixels take the value's low three bytes, low
      // byte first.
      switch (bpp) {
        case 4: {
          const uint32_t v = value;
          std::memcpy(p, &v, 4);
          break;
        }
        case 3:
          p[0] = static_cast<uint8_t>(value), p[1] = static_cast<uint8_t>(value >> 8);
          p[2] = static_cast<uint8_t>(value >> 16);
          break;
        case 2: {
          const uint16_t v = static_cast<uint16_t>(value);
          std::memcpy(p, &v, 2);
          break;
        }
        case 1: *p = static_cast<uint8_t>(value); break;
        default: break;
      }
    }
  }
  surface->UnlockRect();
}

// Null rectangles mean the whole surface. Both records are unlocked first, and a copy that runs
// out of memory is tried once more after the low-memory hook.
void SurfaceCopyRect(DisplaySurface* source, DisplaySurface* destination, const SurfaceRect16* sourceRect,
                     const SurfaceRect16* destinationRect) {
  if (!source || !destination || !source->deviceSurface || !destination->deviceSurface) return;
  UnlockSurfacePair(source, destination);
  GpuRect s{}, d{};
  if (sourceRect) s = ToGpuRect(*sourceRect);
  if (destinationRect) d = ToGpuRect(*destinationRect);
  CopySurface(source->deviceSurface, sourceRect ? &s : nullptr, destination->deviceSurface,
              destinationRect ? &d : nullptr, [](auto call) { return RetryOnOutOfMemory(call); });
}

// Takes the destination first; copies the whole source over the whole destination, filtered
// linearly, with the GPU layer's retry.
void StretchSurface(DisplaySurface* destination, DisplaySurface* source) {
  if (!source || !destination || !source->deviceSurface || !destination->deviceSurface) return;
  UnlockSurfacePair(destination, source);
  CopySurface(source->deviceSurface, nullptr, destination->deviceSurface, nullptr,
              [](auto call) { return GpuRetry(call); });
}

// Caps are null when there is no adapter. A refusal is reported as a damaged file with the check's
// own reason, and the picture is not used.
bool PictureFitsDevice(const char* name, const GpuxImageInfo& info) {
  char why[200];
  const DeviceRecord* record = Record();
  const GpuCaps* caps = record && record->adapter ? &record->adapter->caps : nullptr;
  if (GpuxPictureFits(caps, info, why, sizeof why)) return true;
  const std::string what = std::string(why) + "; it is not used";
  ReportDamagedFile(name, what.c_str());
  return false;
}

// Returns null for a missing device, a missing, short or unreadable file, or a picture too large
// for the device. The file's bytes are freed on every path after loading.
DisplaySurface* LoadTextureFile(const char* name, uint32_t flags, int32_t mipLevels) {
  if (!name) return nullptr;
  GpuDevice* device = Device();
  if (!device) return nullptr;
  // A texture file that is there but gives nothing (a pipe or a device in its place) is named
  // and read as missing: the caller goes on with its other loaders or a default image.
  auto* data = reinterpret_cast<uint8_t*>(LoadGameFile(name, "pck dds", false, "read as missing"));
  if (!data) return nullptr;
  // Read right after the load, before any other call can change it.
  const size_t size = gLastReadSize;
  auto freeData = [&] { MemFree(data, size, 0); };
  GpuxImageInfo info{};
  // The cube flag lies inside the DDS header; a file too short to hold it is no texture. The file is
  // there but unusable: the caller goes on with another loader or a default image, and the user
  // learns which file was damaged.
  if (size < kGpuDdsHeaderBytes || GpuFailed(GpuxGetImageInfoFromFileInMemory(data, size, &info))) {
    freeData();
    ReportDamagedFile(name, "damaged texture file (not a texture the device reads, or cut short); it is not used");
    return nullptr;
  }
  const uint32_t pool = (flags & (kSurfaceDefaultPool2 | kSurfaceDefaultPool)) ? kGpuPoolDefault : kGpuPoolManaged;
  // A positive mipLevels from the caller overrides the file's level count.
  const uint32_t levels = mipLevels > 0 ? static_cast<uint32_t>(mipLevels) : info.mipLevels;
  const bool cube = (LoadLe32(data + kCubeFlagOffset) & kGpuDdsCapsCubeMap) != 0;
  // Cube textures and records flagged kSurfaceLoadNoMipSkip always load every level.
  const bool skips = !cube && !(flags & kSurfaceLoadNoMipSkip);
  // A picture is measured before it is decoded, a small file can declare one of gigabytes; a DDS
  // file's levels from the first one kept.
  GpuxImageInfo kept = info;
  if (skips && info.imageFileFormat == kGpuxIffDds && info.mipLevels > 0) {
    // At least one level stays: the skip is capped at one less than the file's levels.
    const uint32_t skip = std::min(MipLevelsToSkip(levels), info.mipLevels - 1);
    kept.width = GpuDdsLevelSide(info.width, skip);
    kept.height = GpuDdsLevelSide(info.height, skip);
  }
  if (!PictureFitsDevice(name, kept)) {
    freeData();
    return nullptr;
  }
  GpuBaseTexture* texture = nullptr;
  GpuSurface* surface = nullptr;
  if (cube) {
    GpuCubeTexture* cubeTexture = nullptr;
    if (GpuSucceeded(GpuRetry([&] {
          return GpuxCreateCubeTextureFromFileInMemoryEx(device, data, size, kGpuxDefault, levels, 0, kGpuFmtUnknown,
                                                         pool, kGpuxDefault, kGpuxFilterNone, 0, nullptr,
                                                         &cubeTexture);
        }))) {
      texture = cubeTexture;
      // The record's surface is face +X at level 0; when it cannot be had, WrapDeviceSurface
      // releases the texture and null is returned.
      if (GpuFailed(cubeTexture->GetCubeMapSurface(kGpuCubeFacePositiveX, 0, &surface))) surface = nullptr;
    }
  } else {
    uint32_t mipFilter = kGpuxFilterNone;
    // The skipped top levels are passed in the mip filter argument, so the texture is created from
    // the first kept level.
    if (skips) mipFilter = GpuxSkipDdsMipLevels(MipLevelsToSkip(levels), mipFilter);
    GpuTexture* plain = nullptr;
    if (GpuSucceeded(GpuRetry([&] {
          return GpuxCreateTextureFromFileInMemoryEx(device, data, size, kGpuxDefault, kGpuxDefault, levels, 0,
                                                     kGpuFmtUnknown, pool, kGpuxDefault, mipFilter, 0, nullptr, &plain);
        }))) {
      texture = plain;
      if (GpuFailed(plain->GetSurfaceLevel(0, &surface))) surface = nullptr;
    }
  }
  freeData();
  if (!texture) return nullptr;
  return WrapDeviceSurface(texture, surface, kSurfaceLoadedTexture | (cube ? kSurfaceCubeMap : 0));
}

// Takes over both references. If the record cannot be made or attached, the record memory and both
// references are released and null is returned. A null surface always fails.
DisplaySurface* WrapDeviceSurface(GpuBaseTexture* texture, GpuSurface* surface, uint32_t flags) {
  DisplaySurface* record = surface ? NewRecord() : nullptr;
  if (!record || !AttachD3DSurface(record, surface)) {
    if (record) MemFree(record, sizeof(DisplaySurface), 0);
    if (surface) surface->Release();
    if (texture) texture->Release();
    return nullptr;
  }
  // The caller's flags are added after the attach, which would otherwise not keep them.
  record->flags |= flags;
  if (texture) {
    record->deviceTexture = texture;
    ++gDeviceTextureCount;
  }
  return record;
}

// Frees the record's device storage but not the record itself, and always returns 1. Own pixels
// are freed with pitch times height bytes (a negative height counts as 0).
int32_t ReleaseImageSurface(DisplaySurface* record) {
  if (!record) return 1;
  if (record->pixels) {
    if (record->flags & kSurfaceOwnPixels) {
      MemFree(record->pixels, static_cast<size_t>(record->pitch) * static_cast<size_t>(std::max<int16_t>(record->height, 0)),
              0);
      record->pixels = nullptr;
      record->flags &= ~kSurfaceLocked;
    } else {
      UnlockRecord(record);
    }
  }
  // Effects let go of the texture before it is released, so no effect parameter is left holding
  // it.
  EffectTexturesUnbindTexture(record);
  ReleaseSurfaceCounted(record->deviceSurface);
  ReleaseTextureCounted(record->deviceTexture);
  DevicePictures().erase(record);
  SetAsidePictures().erase(record);
  return 1;
}

namespace {

// The screen's own records belong to the display and are made again with it.
bool IsScreenRecord(const DisplaySurface* record) {
  // These records are skipped when setting aside and stay registered.
  if (IsScreenBackBuffer(record->deviceSurface)) return true;
  if (gDisplay && (record == gDisplay->videoSurface || record == gDisplay->backBufferSurface)) return true;
  return std::find(std::begin(gScreenLists), std::end(gScreenLists), record) != std::end(gScreenLists);
}

// One level's bytes as the device holds them (a render target's through a copy).
SavedLevel ReadLevel(GpuSurface* surface) {
  SavedLevel level;
  GpuSurfaceDesc desc{};
  if (!surface || GpuFailed(surface->GetDesc(&desc))) return level;
  // Rows as the format counts them for this height, which is also how many rows WriteLevel copies.
  level.rows = GpuFormatRowCount(desc.format, desc.height);
  GpuSurface* source = surface;
  GpuDevice* device = Device();
  if ((desc.usage & kGpuUsageRenderTarget) && device) {
    source = nullptr;
    if (GpuFailed(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kGpuPoolSystemMem,
                                                      &source)) ||
        GpuFailed(device->GetRenderTargetData(surface, source))) {
      if (source) source->Release();
      return level;
    }
  }
  GpuLockedRect locked{};
  if (GpuSucceeded(source->LockRect(&locked, nullptr, kGpuLockReadOnly)) && locked.bits) {
    level.pitch = static_cast<uint32_t>(locked.pitch);
    const auto* bits = static_cast<const uint8_t*>(locked.bits);
    level.bytes.assign(bits, bits + static_cast<size_t>(level.pitch) * level.rows);
    source->UnlockRect();
  }
  if (source != surface) source->Release();
  return level;
}

// Copies the smaller row count and pitch of the saved level and the new surface, so a differently
// sized or padded surface is never overrun. An empty level leaves the surface unwritten.
void WriteLevel(GpuSurface* surface, const SavedLevel& level) {
  if (!surface || level.bytes.empty()) return;
  GpuSurfaceDesc desc{};
  GpuLockedRect locked{};
  if (GpuFailed(surface->GetDesc(&desc)) || GpuFailed(surface->LockRect(&locked, nullptr, 0)) || !locked.bits) return;
  const uint32_t rows = std::min(level.rows, GpuFormatRowCount(desc.format, desc.height));
  const uint32_t bytes = std::min(level.pitch, static_cast<uint32_t>(locked.pitch));
  for (uint32_t row = 0; row < rows; ++row) {
    std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(row) * static_cast<uint32_t>(locked.pitch),
                level.bytes.data() + static_cast<size_t>(row) * level.pitch, bytes);
  }
  surface->UnlockRect();
}

// Storage of the saved format, size and levels on the current device, with the pixels written
// back and level 0 attached to the record; false when the device cannot make it.
bool RemakeStorage(DisplaySurface* record, const SavedPicture& saved) {
  GpuDevice* device = Device();
  if (!device) return false;
  const GpuSurfaceDesc& d = saved.desc;
  GpuBaseTexture* texture = nullptr;
  GpuSurface* surface = nullptr;
  if (saved.cube) {
    GpuCubeTexture* cube = nullptr;
    if (GpuFailed(GpuRetry([&] {
          // A cube's edge is its saved width, and it gets the saved number of levels per face.
          return device->CreateCubeTexture(d.width, saved.faceLevels, d.usage, d.format, d.pool, &cube);
        })))
      return false;
    texture = cube;
    for (uint32_t face = 0; face < 6; ++face) {
      for (uint32_t i = 0; i < saved.faceLevels && i < cube->GetLevelCount(); ++i) {
        GpuSurface* level = nullptr;
        if (GpuFailed(cube->GetCubeMapSurface(face, i, &level))) continue;
        // Same layout as SetAsideDevicePictures: all levels of face 0, then all of face 1, and so
        // on.
        const size_t at = size_t(face) * saved.faceLevels + i;
        if (at < saved.levels.size()) WriteLevel(level, saved.levels[at]);
        if (face == 0 && i == 0) surface = level;
        else level->Release();
      }
    }
  } else if (saved.texture) {
    GpuTexture* plain = nullptr;
    const auto levels = static_cast<uint32_t>(saved.levels.size());
    if (GpuFailed(GpuRetry([&] {
          return device->CreateTexture(d.width, d.height, levels, d.usage, d.format, d.pool, &plain);
        })))
      return false;
    texture = plain;
    for (uint32_t i = 0; i < levels && i < plain->GetLevelCount(); ++i) {
      GpuSurface* level = nullptr;
      if (GpuFailed(plain->GetSurfaceLevel(i, &level))) continue;
      WriteLevel(level, saved.levels[i]);
      if (i == 0) surface = level;
      else level->Release();
    }
  } else {
    // A plain surface outside the default pool is made again in system memory.
    const uint32_t pool = d.pool == kGpuPoolDefault ? kGpuPoolDefault : kGpuPoolSystemMem;
    if (GpuFailed(GpuRetry([&] {
          return device->CreateOffscreenPlainSurface(d.width, d.height, d.format, pool, &surface);
        })))
      return false;
    if (!saved.levels.empty()) WriteLevel(surface, saved.levels[0]);
  }
  if (!surface || !AttachD3DSurface(record, surface)) {
    if (surface) surface->Release();
    if (texture) texture->Release();
    return false;
  }
  if (texture) {
    record->deviceTexture = texture;
    ++gDeviceTextureCount;
  }
  return true;
}

}  // namespace

// Reads back the pixels of each registered record except the screen's own, releases its storage
// and keeps the pixels until RestoreDevicePictures. The records keep their other fields. Returns
// how many were set aside.
int32_t SetAsideDevicePictures() {
  int32_t count = 0;
  // A copy of the set, because the loop erases records from it.
  const std::vector<DisplaySurface*> records(DevicePictures().begin(), DevicePictures().end());
  for (DisplaySurface* record : records) {
    // Screen records stay registered and keep their storage.
    if (!record->deviceSurface || IsScreenRecord(record)) continue;
    UnlockRecord(record);
    SavedPicture saved;
    if (GpuFailed(record->deviceSurface->GetDesc(&saved.desc))) continue;
    if (record->deviceTexture && record->deviceTexture->GetType() == kGpuRtypeCubeTexture) {
      auto* cube = static_cast<GpuCubeTexture*>(record->deviceTexture);
      saved.texture = saved.cube = true;
      saved.faceLevels = cube->GetLevelCount();
      for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t i = 0; i < saved.faceLevels; ++i) {
          GpuSurface* level = nullptr;
          // A failed face level still pushes an empty level, so the face and level positions stay
          // aligned.
          if (GpuFailed(cube->GetCubeMapSurface(face, i, &level))) level = nullptr;
          saved.levels.push_back(ReadLevel(level));
          if (level) level->Release();
        }
      }
    } else if (record->deviceTexture) {
      // Any other kind of texture (a volume) has no levels to carry over: it is let go of.
      if (record->deviceTexture->GetType() != kGpuRtypeTexture) {
        // Released without being counted or kept; the record is left with no storage.
        ReleaseImageSurface(record);
        continue;
      }
      auto* texture = static_cast<GpuTexture*>(record->deviceTexture);
      saved.texture = true;
      for (uint32_t i = 0; i < texture->GetLevelCount(); ++i) {
        GpuSurface* level = nullptr;
        // A failed level ends the read, so fewer levels are saved and the texture is made again
        // with fewer levels.
        if (GpuFailed(texture->GetSurfaceLevel(i, &level))) break;
        saved.levels.push_back(ReadLevel(level));
        level->Release();
      }
    } else {
      saved.levels.push_back(ReadLevel(record->deviceSurface));
    }
    EffectTexturesUnbindTexture(record);
    ReleaseSurfaceCounted(record->deviceSurface);
    ReleaseTextureCounted(record->deviceTexture);
    DevicePictures().erase(record);
    SetAsidePictures()[record] = std::move(saved);
    ++count;
  }
  return count;
}

// Makes storage again for every set-aside record and returns how many got some. A record that gets
// none is dropped from the set-aside map and keeps no storage.
int32_t RestoreDevicePictures() {
  int32_t count = 0;
  std::unordered_map<DisplaySurface*, SavedPicture> saved;
  // Swapped into a local map because AttachD3DSurface erases from the set-aside map while the loop
  // runs.
  saved.swap(SetAsidePictures());
  for (auto& [record, picture] : saved) {
    // A picture the new device cannot hold in its old format takes the device's own choice
    // for its kind, without its pixels.
    if (RemakeStorage(record, picture) || CreateImageSurface(record)) ++count;
  }
  return count;
}

// Writes the back buffer as a BMP at the name with ".bmp" added and returns 1. Returns 0 with no
// name, no back buffer, a path too long to build or resolve, or a failed save.
int32_t SaveScreenshot(const char* name) {
  const DeviceRecord* record = Record();
  if (!name || !record || !record->backBuffer) return 0;
  char gamePath[kOsMaxPath];
  if (std::snprintf(gamePath, sizeof gamePath, "%s.bmp", name) >= static_cast<int>(sizeof gamePath)) return 0;
  char path[kOsMaxPath];
  if (!OsResolvePath(gamePath, true, path, sizeof path)) return 0;
  // Cleared, so a refusal reason read after a generic failure comes from this save.
  errno = 0;
  const GpuResult result =
      RetryOnOutOfMemory([&] { return GpuSaveSurfaceToBmp(path, record->backBuffer, nullptr); });
  if (GpuSucceeded(result)) return 1;
  // Whatever stands at the picture's name stays as it is, and the player learns why no picture came.
  const char* what = result == kGpuErrFail ? OsWriteRefusalText(errno) : nullptr;
  // A message is printed only for a generic failure that has a known refusal text.
  if (what) std::fprintf(stderr, "%s: %s; no screenshot is taken\n", path, what);
  return 0;
}

// Uses the record's row offset table for rows inside it (rowOffsetBytes / 4 entries) unless the
// record is marked small; any other row is found at y times the pitch. The caller must have the
// pixels locked.
uint8_t* SurfacePixelRow(const DisplaySurface* s, int32_t y) {
  if (s->rowOffsets && !(s->flags & kSurfaceSmall) && static_cast<uint32_t>(y) < s->rowOffsetBytes / 4)
    return s->pixels + s->rowOffsets[y];
  return s->pixels + static_cast<size_t>(y) * s->pitch;
}

// Moves one pixel per marker to the same spot plus the offset. With the source's display-list draw
// routine, each marker is drawn as a 1 by 1 block and the checks below are left to the routine.
void CopyMarkerPixels(const PixelMarker* points, int32_t count, DisplaySurface* source, DisplaySurface* target,
                      int32_t offsetX, int32_t offsetY) {
  if (!points || !source || !target) return;
  const DisplayList* list = source->displayList;
  const DisplayDrawRoutine draw = list ? list->draw : nullptr;
  // Without a draw routine the pixel is copied as it stands, which needs one pixel size on both sides.
  const int32_t bytes = source->bitsPerPixel / 8;
  // A format under 8 bits, or two different depths, copies nothing.
  if (!draw && (bytes < 1 || target->bitsPerPixel != source->bitsPerPixel)) return;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = points[i].x, y = points[i].y;
    if (draw) {
      draw(source, target, x, y, x + offsetX, y + offsetY, 1, 1);
      continue;
    }
    const int32_t tx = x + offsetX, ty = y + offsetY;
    // Markers whose pixel falls outside either record, or records without locked pixels, are
    // skipped one by one.
    if (!source->pixels || !target->pixels || x < 0 || y < 0 || x >= source->width || y >= source->height || tx < 0 ||
        ty < 0 || tx >= target->width || ty >= target->height)
      continue;
    std::memcpy(SurfacePixelRow(target, ty) + static_cast<size_t>(tx) * bytes,
                SurfacePixelRow(source, y) + static_cast<size_t>(x) * bytes, static_cast<size_t>(bytes));
  }
}

// Fits the display list draw routine's signature and hands the block to the blitter as given.
void SurfaceDrawRoutine(DisplaySurface* source, DisplaySurface* target, int32_t sourceX, int32_t sourceY,
                        int32_t targetX, int32_t targetY, int32_t width, int32_t height) {
  BlitBlockTo(source, target, sourceX, sourceY, targetX, targetY, width, height);
}
