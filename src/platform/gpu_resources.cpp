// The resource objects of the GPU device layer: reference counts, descriptions, locks of
// surfaces, texture levels and buffers over their bytes, declarations. Both backends use them;
// a backend only learns through the device core's hooks that bytes changed or are wanted. A
// resource whose device is gone answers kGpuErrInvalidCall and never touches the device.
#include <atomic>
#include <cstring>

#include "platform/gpu_internal.h"

namespace gpu {

namespace {

// Accepts only a non-empty rect lying wholly inside the surface. For a 4x4 surface, {0,0,4,4}
// passes, while {2,0,2,4} (zero width) and {0,0,5,4} fail. The unsigned casts cannot wrap: left >=
// 0 and left < right make right positive.
bool RectInside(const GpuRect& rect, uint32_t width, uint32_t height) {
  return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
         static_cast<uint32_t>(rect.right) <= width && static_cast<uint32_t>(rect.bottom) <= height;
}

}  // namespace

// Callers and the device's own bindings share this one count.
uint32_t ObjectBase::ObjectAddRef() { return ++refCount; }

// Returns 0 at once when the count is already zero, so a surplus Release neither wraps the count
// nor deletes twice. The device hears of the destruction before `delete`, while the object is
// still whole. The result is kept in a local because members must not be read after the delete.
uint32_t ObjectBase::ObjectRelease() {
  if (refCount == 0) return 0;
  uint32_t left = --refCount;
  if (left == 0) {
    if (device) device->ObjectDestroyed(this);
    delete this;
  }
  return left;
}

// Cross-casts from the interface to ObjectBase, giving null for null or for any object the layer
// did not make.
ObjectBase* AsObject(GpuUnknown* object) { return object ? dynamic_cast<ObjectBase*>(object) : nullptr; }

// Gives "null" both for a null pointer and for an object of another layer.
const char* ObjectName(GpuUnknown* object) {
  ObjectBase* base = AsObject(object);
  return base ? base->name.c_str() : "null";
}

// ---- Surfaces ----------------------------------------------------------------------------------

ObjectBase* SurfaceImpl::Owner() { return container ? static_cast<ObjectBase*>(container) : this; }

// *out is written even when the device is gone, so the caller sees null along with the error. On
// success the caller gets a reference it must release.
GpuResult SurfaceImpl::GetDevice(GpuDevice** out) {
  if (!out) return kGpuErrInvalidCall;
  *out = device;
  if (!device) return kGpuErrInvalidCall;
  device->AddRef();
  return kGpuOk;
}

GpuResult SurfaceImpl::GetDesc(GpuSurfaceDesc* out) {
  if (!out) return kGpuErrInvalidCall;
  *out = desc;
  return kGpuOk;
}

// The output is cleared before any check, so every failure leaves null bits and zero pitch. The
// call is logged before injection, so injected failures still appear in the log.
GpuResult SurfaceImpl::LockRect(GpuLockedRect* out, const GpuRect* rect, uint32_t flags) {
  if (!out) return kGpuErrInvalidCall;
  out->bits = nullptr;
  out->pitch = 0;
  if (!device) return kGpuErrInvalidCall;
  device->Log("LockRect(%s, %d, %d, %d, %d, 0x%x)", name.c_str(), rect ? rect->left : 0, rect ? rect->top : 0,
              rect ? rect->right : static_cast<int32_t>(desc.width),
              rect ? rect->bottom : static_cast<int32_t>(desc.height), flags);
  GpuResult injected;
  if (device->Inject("LockRect", &injected)) return injected;
  if (locked || !lockable || bytes.empty()) return kGpuErrInvalidCall;
  GpuRect whole = {0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
  GpuRect r = rect ? *rect : whole;
  if (!RectInside(r, desc.width, desc.height)) return kGpuErrInvalidCall;
  size_t offset;
  // Compressed formats are addressed in 4x4 blocks. For rect left 8, top 4, the offset is 1 *
  // pitch + 2 * the bytes of one block row. Plain formats use pixels: top 2, left 3 at 4 bytes per
  // pixel and pitch 64 give 2*64 + 3*4 = 140.
  if (GpuFormatIsBlockCompressed(desc.format)) {
    if (r.left % 4 != 0 || r.top % 4 != 0) return kGpuErrInvalidCall;
    offset = static_cast<size_t>(r.top / 4) * pitch + static_cast<size_t>(r.left / 4) * GpuFormatRowBytes(desc.format, 4);
  } else {
    offset = static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * GpuFormatBytesPerPixel(desc.format);
  }
  // A discarding lock does not want the old contents, so pixels held on the GPU are not read back.
  if (!(flags & kGpuLockDiscard)) device->SyncToCpu(this);
  locked = true;
  lockFlags = flags;
  out->bits = bytes.data() + offset;
  out->pitch = static_cast<int32_t>(pitch);
  return kGpuOk;
}

GpuResult SurfaceImpl::UnlockRect() {
  if (!device) return kGpuErrInvalidCall;
  device->Log("UnlockRect(%s)", name.c_str());
  if (!locked) return kGpuErrInvalidCall;
  locked = false;
  // A read-only lock does not report a write, so the backend keeps its copy as it is.
  if (!(lockFlags & kGpuLockReadOnly)) device->SurfaceWritten(this);
  return kGpuOk;
}

// Standalone surfaces answer kGpuErrNoInterface. A level adds a reference to its texture and hands
// out the interface that matches `cube`.
GpuResult SurfaceImpl::GetContainer(GpuBaseTexture** out) {
  if (!out) return kGpuErrInvalidCall;
  *out = nullptr;
  if (!container) return kGpuErrNoInterface;
  container->AddRef();
  *out = container->AsBase();
  return kGpuOk;
}

// ---- Textures ----------------------------------------------------------------------------------

TextureImpl::~TextureImpl() {
  // Levels are deleted directly, because their AddRef and Release go to the texture through Owner.
  for (SurfaceImpl* surface : surfaces) {
    surface->container = nullptr;  // the surface's own count is not used for levels
    delete surface;
  }
}

GpuResult TextureImpl::GetDevice(GpuDevice** out) {
  if (!out) return kGpuErrInvalidCall;
  *out = device;
  if (!device) return kGpuErrInvalidCall;
  device->AddRef();
  return kGpuOk;
}

// A texture whose levels are made by the device shows only its top level.
uint32_t TextureImpl::GetLevelCount() { return (usage & kGpuUsageAutoGenMipmap) ? 1 : levels; }

// The filter is logged before validation; only point and linear are kept.
GpuResult TextureImpl::SetAutoGenFilterType(uint32_t filter) {
  if (device) device->Log("SetAutoGenFilterType(%s, %u)", name.c_str(), filter);
  if (filter != kGpuTexFilterPoint && filter != kGpuTexFilterLinear) return kGpuErrInvalidCall;
  autoGenFilter = filter;
  return kGpuOk;
}

// Does nothing for textures without automatic mipmaps or without a device.
void TextureImpl::GenerateMipSubLevels() {
  if (device && (usage & kGpuUsageAutoGenMipmap)) device->MipsWanted(this);
}

// The index uses the full `levels` count, even where GetLevelCount reports 1 so that generated
// levels stay hidden. With 3 levels, face 2 level 1 is entry 7.
SurfaceImpl* TextureImpl::Level(uint32_t faceIndex, uint32_t level) {
  uint32_t faces = cube ? 6 : 1;
  if (faceIndex >= faces || level >= GetLevelCount()) return nullptr;
  return surfaces[faceIndex * levels + level];
}

GpuResult TextureImpl::GetLevelDesc(uint32_t level, GpuSurfaceDesc* out) {
  SurfaceImpl* surface = Level(0, level);
  if (!surface || !out) return kGpuErrInvalidCall;
  *out = surface->desc;
  return kGpuOk;
}

GpuResult TextureImpl::GetSurfaceLevel(uint32_t level, GpuSurface** out) { return GetCubeMapSurface(0, level, out); }

// The reference goes on the texture, since the level's Release is forwarded to its texture as
// well.
GpuResult TextureImpl::GetCubeMapSurface(uint32_t faceIndex, uint32_t level, GpuSurface** out) {
  if (!out) return kGpuErrInvalidCall;
  *out = nullptr;
  SurfaceImpl* surface = Level(faceIndex, level);
  if (!surface) return kGpuErrInvalidCall;
  AddRef();
  *out = surface;
  return kGpuOk;
}

GpuResult TextureImpl::LockRect(uint32_t level, GpuLockedRect* out, const GpuRect* rect, uint32_t flags) {
  return LockRect(0, level, out, rect, flags);
}

GpuResult TextureImpl::UnlockRect(uint32_t level) { return UnlockRect(0, level); }

// Lock state, logging and injection all live on the level surface.
GpuResult TextureImpl::LockRect(uint32_t faceIndex, uint32_t level, GpuLockedRect* out, const GpuRect* rect,
                                uint32_t flags) {
  SurfaceImpl* surface = Level(faceIndex, level);
  if (!surface) return kGpuErrInvalidCall;
  return surface->LockRect(out, rect, flags);
}

GpuResult TextureImpl::UnlockRect(uint32_t faceIndex, uint32_t level) {
  SurfaceImpl* surface = Level(faceIndex, level);
  if (!surface) return kGpuErrInvalidCall;
  return surface->UnlockRect();
}

// ---- Buffers -----------------------------------------------------------------------------------

GpuResult BufferImpl::GetDevice(GpuDevice** out) {
  if (!out) return kGpuErrInvalidCall;
  *out = device;
  if (!device) return kGpuErrInvalidCall;
  device->AddRef();
  return kGpuOk;
}

// Size 0 means up to the end: with desc.size 256 and offset 64 the lock covers 192 bytes. The
// bound is checked as size > desc.size - offset, which cannot overflow as offset + size could,
// because offset was checked first.
GpuResult BufferImpl::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  if (!data) return kGpuErrInvalidCall;
  *data = nullptr;
  if (!device) return kGpuErrInvalidCall;
  device->Log("Lock(%s, %u, %u, 0x%x)", name.c_str(), offset, size, flags);
  GpuResult injected;
  if (device->Inject("Lock", &injected)) return injected;
  if (locked || offset > desc.size) return kGpuErrInvalidCall;
  if (size == 0) size = desc.size - offset;
  if (size > desc.size - offset) return kGpuErrInvalidCall;
  locked = true;
  lockOffset = offset;
  lockSize = size;
  lockFlags = flags;
  *data = bytes.data() + offset;
  return kGpuOk;
}

GpuResult BufferImpl::Unlock() {
  if (!device) return kGpuErrInvalidCall;
  device->Log("Unlock(%s)", name.c_str());
  if (!locked) return kGpuErrInvalidCall;
  locked = false;
  // The device receives the locked range and whether it was a discard, so a backend can update
  // only those bytes.
  if (!(lockFlags & kGpuLockReadOnly)) device->BufferWritten(this, lockOffset, lockSize, lockFlags & kGpuLockDiscard);
  return kGpuOk;
}

GpuResult BufferImpl::GetDesc(GpuBufferDesc* out) {
  if (!out) return kGpuErrInvalidCall;
  *out = desc;
  return kGpuOk;
}

// ---- Declarations ------------------------------------------------------------------------------

GpuResult DeclarationImpl::GetDeclaration(GpuVertexElement* out, uint32_t* count) {
  // The count includes the end marker; 3 elements report 4, with out[3] set to kGpuDeclEnd. A null
  // `out` asks only for the count, and a non-null one must hold that many entries.
  if (!count) return kGpuErrInvalidCall;
  *count = static_cast<uint32_t>(elements.size() + 1);
  if (out) {
    if (!elements.empty()) std::memcpy(out, elements.data(), elements.size() * sizeof(GpuVertexElement));
    out[elements.size()] = kGpuDeclEnd;
  }
  return kGpuOk;
}

// Unknown types give 0, so DeclarationFromFvf does not advance the offset past them.
uint32_t DeclTypeSize(uint8_t type) {
  switch (type) {
    case kGpuDeclTypeFloat1: return 4;
    case kGpuDeclTypeFloat2: return 8;
    case kGpuDeclTypeFloat3: return 12;
    case kGpuDeclTypeFloat4: return 16;
    case kGpuDeclTypeColor:
    case kGpuDeclTypeUByte4:
    case kGpuDeclTypeUByte4N:
    case kGpuDeclTypeShort2:
    case kGpuDeclTypeShort2N:
    case kGpuDeclTypeUShort2N:
    case kGpuDeclTypeUDec3:
    case kGpuDeclTypeDec3N:
    case kGpuDeclTypeFloat16x2: return 4;
    case kGpuDeclTypeShort4:
    case kGpuDeclTypeShort4N:
    case kGpuDeclTypeUShort4N:
    case kGpuDeclTypeFloat16x4: return 8;
    default: return 0;
  }
}

// Elements are laid out as position, normal, point size, diffuse, specular, then texture sets,
// each at the running offset. For XYZ with diffuse and one two-coordinate set: position at 0,
// colour at 12, texcoord at 16, stride 24. Without a known position, or with more than 8 sets, it
// returns false with `elements` partly filled and `stride` untouched.
bool DeclarationFromFvf(uint32_t fvf, std::vector<GpuVertexElement>* elements, uint32_t* stride) {
  elements->clear();
  uint16_t offset = 0;
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
    elements->push_back({0, offset, type, kGpuDeclMethodDefault, usage, index});
    offset = static_cast<uint16_t>(offset + DeclTypeSize(type));
  };
  switch (fvf & kGpuFvfPositionMask) {
    case kGpuFvfXyz: add(kGpuDeclTypeFloat3, kGpuDeclUsagePosition, 0); break;
    case kGpuFvfXyzRhw: add(kGpuDeclTypeFloat4, kGpuDeclUsagePositionT, 0); break;
    default: return false;
  }
  if (fvf & kGpuFvfNormal) add(kGpuDeclTypeFloat3, kGpuDeclUsageNormal, 0);
  if (fvf & kGpuFvfPSize) add(kGpuDeclTypeFloat1, kGpuDeclUsagePSize, 0);
  if (fvf & kGpuFvfDiffuse) add(kGpuDeclTypeColor, kGpuDeclUsageColor, 0);
  if (fvf & kGpuFvfSpecular) add(kGpuDeclTypeColor, kGpuDeclUsageColor, 1);
  uint32_t texCount = (fvf & kGpuFvfTexCountMask) >> kGpuFvfTexCountShift;
  if (texCount > 8) return false;
  for (uint32_t i = 0; i < texCount; ++i) {
    // Each set's size code sits in two bits from bit 16; 0 means two coordinates.
    static const uint8_t kTypes[4] = {kGpuDeclTypeFloat2, kGpuDeclTypeFloat3, kGpuDeclTypeFloat4, kGpuDeclTypeFloat1};
    // Code 1 gives three coordinates, 2 gives four, and 3 gives one.
    add(kTypes[(fvf >> (16 + 2 * i)) & 3], kGpuDeclUsageTexCoord, static_cast<uint8_t>(i));
  }
  *stride = offset;
  return true;
}

}  // namespace gpu

namespace gpu {
namespace {

// Only textures whose top level has at most this many texels (for example 16x16) are scanned for a
// single colour.
constexpr uint32_t kSolidTexelLimit = 256;

// Whether every texel of the surface is `argb` (the first texel's when *known is false).
bool SurfaceIsSolid(const SurfaceImpl* surface, uint32_t format, uint32_t* argb, bool* known) {
  // Format without a per-pixel size, or bytes older than the GPU's pixels: not judged solid.
  // Because `known` and `argb` carry over between calls, all faces and levels must share one
  // colour. A surface with no texels returns true without setting `known`.
  const uint32_t bpp = GpuFormatBytesPerPixel(format);
  if (bpp == 0 || surface->cpuStale) return false;
  for (uint32_t y = 0; y < surface->desc.height; ++y) {
    const uint8_t* row = surface->bytes.data() + static_cast<size_t>(y) * surface->pitch;
    for (uint32_t x = 0; x < surface->desc.width; ++x) {
      uint32_t texel = 0;
      if (!UnpackColor(format, row + static_cast<size_t>(x) * bpp, &texel)) return false;
      // Two texels that differ only in the unused byte therefore compare equal.
      if (format == kGpuFmtX8R8G8B8) texel |= 0xFF000000u;  // its unused byte reads as one
      if (!*known) {
        *argb = texel;
        *known = true;
      } else if (texel != *argb) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace gpu

namespace gpu {

// Null for null, for foreign objects, and for layer objects that are not textures.
TextureImpl* AsTexture(GpuBaseTexture* texture) { return dynamic_cast<TextureImpl*>(AsObject(texture)); }

namespace {
std::atomic<uint64_t> gSamplingChanges{1};
}  // namespace

// Relaxed order is enough, since only the counter's value is compared and no other data is
// published through it.
uint64_t SamplingChanges() { return gSamplingChanges.load(std::memory_order_relaxed); }
void NoteSamplingChange() { gSamplingChanges.fetch_add(1, std::memory_order_relaxed); }

// Default-pool, render-target and depth-stencil textures are never judged. The answer is cached
// against contentVersion; solidVersion starts at UINT32_MAX, so the first call always computes.
bool TextureSolidColour(TextureImpl* t, uint8_t rgba[4]) {
  if (!t || t->pool == kGpuPoolDefault || (t->usage & (kGpuUsageRenderTarget | kGpuUsageDepthStencil))) return false;
  // Formats whose sampled channels are the unpacked ones: the alpha of X8R8G8B8 reads as one.
  if (t->format != kGpuFmtA8R8G8B8 && t->format != kGpuFmtX8R8G8B8) return false;
  if (t->solidVersion != t->contentVersion) {
    t->solid = false;
    // The product is taken in 64 bits so large sizes cannot wrap under the limit. A texture over
    // the limit stays not solid, and its version is still recorded, so it is not looked at again
    // until its texels change.
    if (static_cast<uint64_t>(t->width) * t->height <= gpu::kSolidTexelLimit) {
      // Levels the device makes from the first are of its colour; the others are checked.
      const uint32_t levels = (t->usage & kGpuUsageAutoGenMipmap) ? 1 : t->levels;
      uint32_t argb = 0;
      bool known = false, solid = true;
      for (uint32_t face = 0; face < (t->cube ? 6u : 1u) && solid; ++face) {
        for (uint32_t level = 0; level < levels && solid; ++level) {
          const SurfaceImpl* surface = t->Level(face, level);
          // A missing level also ends the scan as not solid.
          solid = surface && gpu::SurfaceIsSolid(surface, t->format, &argb, &known);
        }
      }
      // A texture whose surfaces held no texels never sets `known` and so is not solid.
      t->solid = solid && known;
      // Reorders 0xAARRGGBB into RGBA: 0x80FF2010 becomes {0xFF, 0x20, 0x10, 0x80}.
      t->solidColour[0] = static_cast<uint8_t>(argb >> 16);
      t->solidColour[1] = static_cast<uint8_t>(argb >> 8);
      t->solidColour[2] = static_cast<uint8_t>(argb);
      t->solidColour[3] = static_cast<uint8_t>(argb >> 24);
    }
    t->solidVersion = t->contentVersion;
  }
  // rgba is written only when the answer is true.
  if (t->solid) std::memcpy(rgba, t->solidColour, 4);
  return t->solid;
}

}  // namespace gpu

// Foreign textures become null through AsTexture and answer false.
bool GpuTextureSolidColour(GpuBaseTexture* texture, uint8_t rgba[4]) {
  return gpu::TextureSolidColour(gpu::AsTexture(texture), rgba);
}
