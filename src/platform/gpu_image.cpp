// Image files into device textures and surfaces. A file is first opened as a source: a DDS file
// keeps its bytes and layout (read in place), any other picture is decoded by stb_image into
// 8-bit pixels held as A8R8G8B8 rows. Each destination level is then filled from the source
// level of the same size when there is one (copied as is when the format matches, else
// converted through float pixels), or averaged from the level above it.
#include "platform/gpu_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gpu_dds.h"
#include "platform/gpu_pixels.h"
#include "platform/image.h"

namespace {

// Texture loaders open the file twice: first for its header alone, then, once the device's caps
// are read, for its pixels measured against those caps. CheckRequirements settles the granted
// size, level count and format, with ChooseFormat trying candidates through the device's format
// check; the texture is then created. FillChain writes each face through lock and unlock callbacks
// supplied by its caller, and carries the last level's float pixels in `previous` for averaging.
// Surface loaders decode a whole first level or locked surface into float pixels, cut out the
// asked rectangle, and StoreIntoSurface resamples it into the destination rectangle.
constexpr uint32_t kMaxSide = kGpuDdsMaxSide;

// One opened file. A DDS file sets `file` and `dds` and leaves `pixels` empty; any other picture
// fills `pixels` and leaves `file` null. SourceLevel tells the two apart by `file` alone.
struct Source {
  GpuxImageInfo info{};
  GpuDdsLayout dds{};
  const uint8_t* file = nullptr;  // a DDS file's bytes
  std::vector<uint8_t> pixels;    // a decoded picture as A8R8G8B8
};

// Counts levels by halving the longer side until it reaches 1. For 256 x 64 the sides run 256,
// 128, 64, 32, 16, 8, 4, 2, 1, which is 9 levels. CheckRequirements clamps asked level counts to
// this.
uint32_t FullChain(uint32_t width, uint32_t height) {
  uint32_t levels = 1;
  for (uint32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

uint32_t Side(uint32_t side, uint32_t level) { return GpuDdsLevelSide(side, level); }

// Tags the file by its leading bytes; anything that does not start like BMP, JPEG or PNG is tagged
// TGA.
uint32_t FileFormatOf(const uint8_t* bytes, size_t size) {
  if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return kGpuxIffBmp;
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return kGpuxIffJpg;
  if (size >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return kGpuxIffPng;
  return kGpuxIffTga;
}

// `decode` false reads only what GpuxImageInfo holds (a picture's header, not its pixels). A
// picture to be decoded is measured first, against `device`'s bounds (GpuxPictureFits).
GpuResult OpenSource(const void* data, size_t size, Source* source, bool decode = true, const GpuCaps* caps = nullptr) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size == 0) return kGpuErrInvalidCall;
  // A DDS file is matched by its four-byte tag and kept only by pointer, so the caller's buffer
  // must outlive every use of the Source. Its levels are not decoded here.
  if (size >= 4 && std::memcmp(bytes, "DDS ", 4) == 0) {
    if (!GpuDdsRead(bytes, size, &source->dds)) return kGpuErrInvalidCall;
    source->file = bytes;
    source->info = GpuxImageInfo{source->dds.width,  source->dds.height,
                                 1,                  source->dds.levels,
                                 source->dds.format, source->dds.faces == 6 ? kGpuRtypeCubeTexture : kGpuRtypeTexture,
                                 kGpuxIffDds};
    return kGpuOk;  // read in place: its levels are measured once the skipped ones are known
  }
  int width = 0, height = 0, channels = 0;
  if (!ImageProbe(bytes, size, &width, &height, &channels)) return kGpuErrInvalidCall;
  // Two or four channels carry alpha, so only those keep A8R8G8B8. The format set here is the one
  // FillChain compares against the destination's.
  bool alpha = channels == 2 || channels == 4;
  source->info = GpuxImageInfo{static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height),
                               1,
                               1,
                               alpha ? kGpuFmtA8R8G8B8 : kGpuFmtX8R8G8B8,
                               kGpuRtypeTexture,
                               FileFormatOf(bytes, size)};
  // With decode false the probe's header is all that is read, so info holds the size and format
  // without any pixel memory being taken.
  if (!decode) return kGpuOk;
  // The size is measured before decoding, so a small file that declares a huge picture fails here.
  // With null caps, as the surface loader passes, the fixed kGpuxMaxPictureSide and byte bounds
  // apply.
  if (!GpuxPictureFits(caps, source->info, nullptr, 0)) return kGpuErrInvalidCall;
  Image image{};
  if (!ImageDecode(bytes, size, &image)) return kGpuErrInvalidCall;
  // The decoded size must equal the probed one, because SourceLevel's pitch is info.width * 4 and
  // readers take info.height rows. On a mismatch the image is freed and the call fails.
  if (static_cast<uint32_t>(image.width) != source->info.width ||
      static_cast<uint32_t>(image.height) != source->info.height) {
    ImageFree(&image);
    return kGpuErrInvalidCall;
  }
  size_t count = static_cast<size_t>(image.width) * image.height;
  source->pixels.resize(count * 4);
  // Reorders each 4-byte decoded pixel as p[2], p[1], p[0], p[3], swapping the first and third
  // bytes into the byte order A8R8G8B8 has in memory. The fourth byte is copied even for X8R8G8B8.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = image.pixels + i * 4;
    uint8_t* q = source->pixels.data() + i * 4;
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    q[3] = p[3];
  }
  ImageFree(&image);
  return kGpuOk;
}

// The bytes and pitch of a source face's level.
void SourceLevel(const Source& source, uint32_t face, uint32_t level, const uint8_t** bits, size_t* pitch) {
  // A DDS level sits at its offset within the file, with a pitch taken from its format and its
  // level width. A decoded picture has a single level, so `face` and `level` are ignored for it
  // and its pitch is width * 4.
  if (source.file) {
    *bits = source.file + GpuDdsLevelOffset(source.dds, face, level);
    *pitch = GpuPixelRowBytes(source.dds.format, Side(source.dds.width, level));
  } else {
    *bits = source.pixels.data();
    *pitch = static_cast<size_t>(source.info.width) * 4;
  }
}

// The mask keeps only the low byte, which also drops the DDS skip count carried in a mip filter's
// high bits; for example 0x00010003 becomes 3, linear. kGpuxDefault becomes triangle. Linear,
// triangle and box (3 and up) make Linear true; none and point make it false.
uint32_t FilterOf(uint32_t filter) { return filter == kGpuxDefault ? kGpuxFilterTriangle : filter & kGpuxFilterMask; }
bool Linear(uint32_t filter) { return FilterOf(filter) >= kGpuxFilterLinear; }

// Packs each float pixel, stored R, G, B, A, as 0xAARRGGBB, rounding each clamped channel to a
// byte, and zeroes all four channels of a match. For example green 0.5 gives 127.5, which rounds
// to 128.
void ApplyColorKey(std::vector<float>* rgba, uint32_t colorKey) {
  if (colorKey == 0) return;
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (size_t i = 0; i + 3 < rgba->size(); i += 4) {
    float* p = rgba->data() + i;
    uint32_t argb = byte(p[3]) << 24 | byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]);
    if (argb == colorKey) p[0] = p[1] = p[2] = p[3] = 0.0f;
  }
}

// Float pixels, four values per texel in R, G, B, A order, width * height * 4 in all. Decoding,
// keying, resampling, halving and encoding all work on this form.
struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<float> rgba;
};

// Decodes whole rows into fresh float pixels and then keys them. The key is applied at the
// source's own size, before resampling can blend keyed pixels with their neighbours.
Pixels DecodePixels(uint32_t format, const uint8_t* bits, size_t pitch, uint32_t width, uint32_t height,
                    uint32_t colorKey) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width) * height * 4);
  GpuPixelsDecode(format, bits, pitch, width, height, p.rgba.data());
  ApplyColorKey(&p.rgba, colorKey);
  return p;
}

// Always returns a new buffer of the asked size, even when that equals the source's size.
// Linear(filter) chooses the resampling kind.
Pixels Resampled(const Pixels& from, uint32_t width, uint32_t height, uint32_t filter) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width) * height * 4);
  GpuPixelsResample(from.rgba.data(), from.width, from.height, p.rgba.data(), width, height, Linear(filter));
  return p;
}

// Writes float pixels (or, when the formats and sizes agree and nothing needs converting, the
// source bytes) into a locked destination.
void Store(const GpuLockedRect& locked, uint32_t format, uint32_t width, uint32_t height, const Pixels& pixels) {
  // Encodes at the locked rectangle's pitch, so destination rows are not assumed to be packed.
  GpuPixelsEncode(format, pixels.rgba.data(), width, height, static_cast<uint8_t*>(locked.bits),
                  static_cast<size_t>(locked.pitch));
}

bool CopyRows(const GpuLockedRect& locked, uint32_t format, uint32_t width, uint32_t height, const uint8_t* bits,
              size_t pitch) {
  // Row count and bytes per row come from the format helpers rather than height and width * 4.
  // Source and destination rows each advance by their own pitch, and the two can differ.
  size_t rowBytes = GpuPixelRowBytes(format, width);
  for (uint32_t row = 0; row < GpuPixelRowCount(format, height); ++row)
    std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(row) * locked.pitch, bits + row * pitch, rowBytes);
  return true;
}

// Fills one face's chain level by level through `lock`/`unlock` of the destination.
template <typename Lock, typename Unlock>
GpuResult FillChain(const Source& source, uint32_t face, uint32_t skip, uint32_t format, uint32_t width,
                    uint32_t height, uint32_t levels, uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                    Lock lock, Unlock unlock) {
  uint32_t sourceLevels = source.info.mipLevels;
  Pixels previous;
  // Levels are locked, filled and unlocked in turn. A failed lock returns at once, leaving earlier
  // levels written and later ones untouched.
  for (uint32_t level = 0; level < levels; ++level) {
    uint32_t w = Side(width, level), h = Side(height, level);
    GpuLockedRect locked{};
    GpuResult result = lock(level, &locked);
    if (GpuFailed(result)) return result;
    uint32_t sourceLevel = level + skip;
    // Level 0 always reads the file, clamped by `at` to the file's last level. Lower levels read
    // the file only while it still has a level at level + skip. For example, a 3-level DDS with
    // skip 1 into 4 levels: levels 0 and 1 come from file levels 1 and 2, and levels 2 and 3 are
    // averaged.
    bool fromFile = level == 0 || sourceLevel < sourceLevels;
    const uint8_t* bits = nullptr;
    size_t pitch = 0;
    if (fromFile) {
      uint32_t at = std::min(sourceLevel, sourceLevels - 1);
      uint32_t sw = Side(source.info.width, at), sh = Side(source.info.height, at);
      SourceLevel(source, face, at, &bits, &pitch);
      // Bytes are copied as they stand only when format and level size agree and no key is asked.
      // Any other case decodes at the source level's own size, resamples with `filter` to this
      // level, and keeps the result as `previous`.
      if (source.info.format == format && sw == w && sh == h && colorKey == 0) {
        CopyRows(locked, format, w, h, bits, pitch);
        // Float pixels are only needed when a level below has to be averaged from this one.
        bool averagedBelow = level + 1 < levels && sourceLevel + 1 >= sourceLevels;
        if (averagedBelow) previous = DecodePixels(format, bits, pitch, w, h, 0);
      } else {
        previous = Resampled(DecodePixels(source.info.format, bits, pitch, sw, sh, colorKey), w, h, filter);
        Store(locked, format, w, h, previous);
      }
    } else {
      // Averages `previous` down one level with GpuPixelsHalve, resampling with mipFilter only if
      // the halved size is not this level's size. The result becomes `previous` for the next
      // level.
      Pixels next;
      next.width = Side(previous.width, 1);
      next.height = Side(previous.height, 1);
      next.rgba.resize(static_cast<size_t>(next.width) * next.height * 4);
      GpuPixelsHalve(previous.rgba.data(), previous.width, previous.height, next.rgba.data());
      previous = (next.width == w && next.height == h) ? std::move(next) : Resampled(next, w, h, mipFilter);
      Store(locked, format, w, h, previous);
    }
    unlock(level);
  }
  return kGpuOk;
}

// Fallbacks for a format the device refuses, nearest first.
struct Fallback {
  uint32_t format;
  uint32_t candidates[4];
};

constexpr Fallback kFallbacks[] = {
    {kGpuFmtG16R16, {kGpuFmtA16B16G16R16, kGpuFmtA8R8G8B8, kGpuFmtX8R8G8B8}},
    {kGpuFmtL16, {kGpuFmtA16B16G16R16, kGpuFmtL8, kGpuFmtX8R8G8B8}},
    {kGpuFmtA2B10G10R10, {kGpuFmtA2R10G10B10, kGpuFmtA16B16G16R16, kGpuFmtA8R8G8B8}},
    {kGpuFmtA2R10G10B10, {kGpuFmtA2B10G10R10, kGpuFmtA16B16G16R16, kGpuFmtA8R8G8B8}},
    {kGpuFmtA16B16G16R16, {kGpuFmtA2B10G10R10, kGpuFmtA8R8G8B8}},
    {kGpuFmtDxt1, {kGpuFmtX8R8G8B8, kGpuFmtR5G6B5}},
    {kGpuFmtX8R8G8B8, {kGpuFmtA8R8G8B8, kGpuFmtR5G6B5, kGpuFmtX1R5G5B5}},
    {kGpuFmtR8G8B8, {kGpuFmtX8R8G8B8, kGpuFmtA8R8G8B8, kGpuFmtR5G6B5}},
    {kGpuFmtR5G6B5, {kGpuFmtX8R8G8B8, kGpuFmtX1R5G5B5, kGpuFmtA8R8G8B8}},
    {kGpuFmtX1R5G5B5, {kGpuFmtR5G6B5, kGpuFmtX8R8G8B8, kGpuFmtA1R5G5B5}},
    {kGpuFmtL8, {kGpuFmtX8R8G8B8, kGpuFmtA8R8G8B8}},
    {kGpuFmtA8, {kGpuFmtA8R8G8B8, kGpuFmtA4R4G4B4}},
    {kGpuFmtA8L8, {kGpuFmtA8R8G8B8, kGpuFmtA4R4G4B4}},
};
// Formats with alpha fall back through these.
constexpr uint32_t kAlphaFallbacks[] = {kGpuFmtA8R8G8B8, kGpuFmtA4R4G4B4, kGpuFmtA1R5G5B5};

// Builds the candidate list in this order: the wanted format, its kFallbacks row, the alpha list
// for alpha or DXT formats, then X8R8G8B8 and A8R8G8B8. The first candidate the device accepts for
// this adapter, device type, display format, usage and resource type is written back; duplicates
// are simply asked again. For example, an L16 reported without alpha tries L16, A16B16G16R16, L8,
// X8R8G8B8, X8R8G8B8, A8R8G8B8.
GpuResult ChooseFormat(GpuDevice* device, uint32_t usage, uint32_t resourceType, uint32_t* format) {
  GpuSystem* system = nullptr;
  GpuDeviceCreationParameters creation{};
  GpuDisplayMode mode{};
  if (GpuFailed(device->GetDirect3D(&system)) || !system) return kGpuErrInvalidCall;
  device->GetCreationParameters(&creation);
  device->GetDisplayMode(0, &mode);
  auto takes = [&](uint32_t f) {
    return GpuSucceeded(system->CheckDeviceFormat(creation.adapterOrdinal, creation.deviceType, mode.format, usage,
                                                  resourceType, f));
  };
  // Unknown and kGpuxFromFile name no format of their own, so A8R8G8B8 is tried in their place.
  uint32_t wanted = (*format == kGpuFmtUnknown || *format == kGpuxFromFile) ? kGpuFmtA8R8G8B8 : *format;
  std::vector<uint32_t> candidates = {wanted};
  for (const Fallback& f : kFallbacks)
    if (f.format == wanted)
      for (uint32_t c : f.candidates)
        if (c) candidates.push_back(c);
  if (GpuPixelFormatHasAlpha(wanted) || GpuPixelFormatIsDxt(wanted))
    candidates.insert(candidates.end(), std::begin(kAlphaFallbacks), std::end(kAlphaFallbacks));
  candidates.push_back(kGpuFmtX8R8G8B8);
  candidates.push_back(kGpuFmtA8R8G8B8);
  // When no candidate is accepted the result stays kGpuErrNotAvailable and *format is left
  // unchanged.
  GpuResult result = kGpuErrNotAvailable;
  for (uint32_t c : candidates) {
    if (takes(c)) {
      *format = c;
      result = kGpuOk;
      break;
    }
  }
  // Releases the reference GetDirect3D handed out, whether or not a format was found.
  system->Release();
  return result;
}

// `known` holds the device's caps when the caller has read them already.
GpuResult CheckRequirements(GpuDevice* device, uint32_t* width, uint32_t* height, uint32_t* levels, uint32_t usage,
                            uint32_t* format, uint32_t resourceType, const GpuCaps* known = nullptr) {
  if (!device) return kGpuErrInvalidCall;
  GpuCaps caps{};
  if (known) caps = *known;
  else device->GetDeviceCaps(&caps);
  // Zero caps state no limit, in which case only kMaxSide bounds the sides.
  uint32_t maxW = caps.maxTextureWidth ? std::min(caps.maxTextureWidth, kMaxSide) : kMaxSide;
  uint32_t maxH = caps.maxTextureHeight ? std::min(caps.maxTextureHeight, kMaxSide) : kMaxSide;
  uint32_t w = width ? *width : 256, h = height ? *height : 256;
  // Zero, any value from kGpuxFromFile up (the three special sizes), and a null pointer all fall
  // back to 256.
  if (w == 0 || w >= kGpuxFromFile) w = 256;
  if (h == 0 || h >= kGpuxFromFile) h = 256;
  w = std::min(w, maxW);
  h = std::min(h, maxH);
  uint32_t f = format ? *format : kGpuFmtA8R8G8B8;
  GpuResult result = ChooseFormat(device, usage, resourceType, &f);
  if (GpuFailed(result)) return result;
  if (GpuPixelFormatIsDxt(f)) {  // block formats keep whole blocks at the top level
    // Rounds up to a multiple of 4, at least 4: 1 becomes 4 and 13 becomes 16.
    w = std::max(4u, (w + 3) & ~3u);
    h = std::max(4u, (h + 3) & ~3u);
  }
  if (width) *width = w;
  if (height) *height = h;
  if (format) *format = f;
  // Levels are counted from the final sizes, after DXT rounding. Zero or a count beyond the chain
  // becomes the whole chain: at 512 x 512, 3 stays 3 while 20 becomes 10.
  if (levels) {
    uint32_t full = FullChain(w, h);
    if (*levels == 0 || *levels > full) *levels = full;
  }
  return kGpuOk;
}

// Default-pool textures take their pixels only when dynamic; a texture loaded into that pool is
// made dynamic so its levels can be written (render targets are never filled from files).
uint32_t WritableUsage(uint32_t usage, uint32_t pool) {
  // Other pools, and render targets in the default pool, keep their usage unchanged.
  return pool == kGpuPoolDefault && !(usage & kGpuUsageRenderTarget) ? usage | kGpuUsageDynamic : usage;
}

// Zero and the special values from kGpuxFromFile up take the file's size, which callers have
// already reduced for skipped levels. Any other asked size stands.
uint32_t SizeFrom(uint32_t asked, uint32_t file) {
  return (asked == 0 || asked >= kGpuxFromFile) ? file : asked;
}

uint32_t SkipOf(const Source& source, uint32_t mipFilter) {
  // kGpuxDefault has all bits set, so reading its skip bits would give 31; it therefore skips
  // none, and so do decoded pictures.
  if (!source.file || mipFilter == kGpuxDefault) return 0;
  uint32_t skip = (mipFilter >> kGpuxSkipDdsMipLevelsShift) & kGpuxSkipDdsMipLevelsMask;
  // The count is capped so the file's last level always stays. A 3-level file asked to skip 5
  // skips 2.
  return std::min(skip, source.info.mipLevels - 1);
}

// A DDS file's levels are converted from its first level kept on: that level is measured.
bool KeptLevelsFit(const Source& source, uint32_t skip, const GpuCaps& caps) {
  if (!source.file) return true;  // a decoded picture was measured before it was decoded
  GpuxImageInfo kept = source.info;
  kept.width = Side(source.info.width, skip);
  kept.height = Side(source.info.height, skip);
  return GpuxPictureFits(&caps, kept, nullptr, 0);
}

uint32_t LevelsFrom(uint32_t asked, uint32_t fileLevels) {
  // kGpuxDefault becomes 0, which CheckRequirements turns into the whole chain. kGpuxFromFile
  // keeps the file's count after skips, and other counts pass on to be clamped there.
  if (asked == kGpuxFromFile) return fileLevels;
  return asked == kGpuxDefault ? 0 : asked;
}

}  // namespace

// Null caps or zero limits leave kGpuxMaxPictureSide as the side bound. Bytes are counted in 64
// bits at four per pixel, times six faces for a cube. 8192 x 8192 is exactly 256 MiB and passes,
// while 16384 x 16384 (1 GiB) or an 8192 cube (1.5 GiB) fails the byte bound although its sides
// fit. The side test runs first, so `why` names the side bound when both are exceeded.
bool GpuxPictureFits(const GpuCaps* caps, const GpuxImageInfo& info, char* why, size_t whySize) {
  const uint32_t capsW = caps ? caps->maxTextureWidth : 0, capsH = caps ? caps->maxTextureHeight : 0;
  const uint32_t maxW = capsW ? std::min(capsW, kGpuxMaxPictureSide) : kGpuxMaxPictureSide;
  const uint32_t maxH = capsH ? std::min(capsH, kGpuxMaxPictureSide) : kGpuxMaxPictureSide;
  const uint64_t faces = info.resourceType == kGpuRtypeCubeTexture ? 6 : 1;
  const uint64_t bytes = uint64_t{info.width} * info.height * 4 * faces;
  if (info.width > maxW || info.height > maxH) {
    if (why) {
      std::snprintf(why, whySize, "a picture of %u x %u pixels, larger than the %u x %u the display device takes",
                    info.width, info.height, maxW, maxH);
    }
    return false;
  }
  if (bytes > kGpuxMaxPictureBytes) {
    if (why) {
      std::snprintf(why, whySize, "a picture of %u x %u pixels%s, %llu MiB decoded, more than the %llu MiB a picture may take",
                    info.width, info.height, faces == 6 ? " per face of a cube" : "",
                    static_cast<unsigned long long>(bytes >> 20),
                    static_cast<unsigned long long>(kGpuxMaxPictureBytes >> 20));
    }
    return false;
  }
  return true;
}

GpuResult GpuxGetImageInfoFromFileInMemory(const void* data, size_t size, GpuxImageInfo* info) {
  Source source;
  // Header only: nothing is decoded and no bound is checked, so a picture too large to load still
  // reports its size.
  GpuResult result = OpenSource(data, size, &source, false);
  if (GpuSucceeded(result) && info) *info = source.info;
  return result;
}

GpuResult GpuxCreateTextureFromFileInMemoryEx(GpuDevice* device, const void* data, size_t size, uint32_t width,
                                              uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                                              uint32_t pool, uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                                              GpuxImageInfo* info, GpuTexture** texture) {
  if (!device || !texture) return kGpuErrInvalidCall;
  *texture = nullptr;
  // The header first: no device is asked about bytes that are no picture at all.
  Source source;
  GpuResult result = OpenSource(data, size, &source, false);
  if (GpuFailed(result)) return result;
  GpuCaps caps{};
  // Caps are read once and passed to both the decode check and CheckRequirements, so both judge
  // against the same limits.
  device->GetDeviceCaps(&caps);
  // The same Source is opened again, this time decoding; this pass rewrites info and fills pixels.
  result = OpenSource(data, size, &source, true, &caps);
  if (GpuFailed(result)) return result;
  // `info` describes the whole file, before any skipped levels or granted changes.
  if (info) *info = source.info;
  uint32_t skip = SkipOf(source, mipFilter);
  if (!KeptLevelsFit(source, skip, caps)) return kGpuErrInvalidCall;
  uint32_t w = SizeFrom(width, Side(source.info.width, skip));
  uint32_t h = SizeFrom(height, Side(source.info.height, skip));
  uint32_t n = LevelsFrom(levels, source.info.mipLevels - skip);
  // A kGpuxFromFile format is treated as unknown, and both take the file's format; ChooseFormat
  // may still replace it.
  uint32_t f = format == kGpuxFromFile ? kGpuFmtUnknown : format;
  if (f == kGpuFmtUnknown) f = source.info.format;
  result = CheckRequirements(device, &w, &h, &n, usage, &f, kGpuRtypeTexture, &caps);
  if (GpuFailed(result)) return result;
  // With automatic mip generation only level 0 is created and filled, and GenerateMipSubLevels
  // runs once that level is written.
  if (usage & kGpuUsageAutoGenMipmap) n = 1;
  GpuTexture* made = nullptr;
  // The pool may add dynamic usage (WritableUsage) so the levels can be locked for writing.
  result = device->CreateTexture(w, h, n, WritableUsage(usage, pool), f, pool, &made);
  if (GpuFailed(result)) return result;
  result = FillChain(
      source, 0, skip, f, w, h, n, filter, mipFilter, colorKey,
      [&](uint32_t level, GpuLockedRect* locked) { return made->LockRect(level, locked, nullptr, 0); },
      [&](uint32_t level) { made->UnlockRect(level); });
  // On a failed fill the texture is released and *texture stays null.
  if (GpuFailed(result)) {
    made->Release();
    return result;
  }
  if (usage & kGpuUsageAutoGenMipmap) made->GenerateMipSubLevels();
  *texture = made;
  return kGpuOk;
}

GpuResult GpuxCreateCubeTextureFromFileInMemoryEx(GpuDevice* device, const void* data, size_t size, uint32_t edge,
                                                  uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                                                  uint32_t filter, uint32_t mipFilter, uint32_t colorKey,
                                                  GpuxImageInfo* info, GpuCubeTexture** texture) {
  if (!device || !texture) return kGpuErrInvalidCall;
  *texture = nullptr;
  // The header first: no device is asked about bytes that are no picture at all.
  Source source;
  GpuResult result = OpenSource(data, size, &source, false);
  if (GpuFailed(result)) return result;
  GpuCaps caps{};
  device->GetDeviceCaps(&caps);
  result = OpenSource(data, size, &source, true, &caps);
  if (GpuFailed(result)) return result;
  if (info) *info = source.info;
  uint32_t skip = SkipOf(source, mipFilter);
  if (!KeptLevelsFit(source, skip, caps)) return kGpuErrInvalidCall;
  // For a non-square picture, the longer of its kept sides becomes the edge.
  uint32_t e = SizeFrom(edge, Side(std::max(source.info.width, source.info.height), skip));
  uint32_t n = LevelsFrom(levels, source.info.mipLevels - skip);
  uint32_t f = format == kGpuxFromFile ? kGpuFmtUnknown : format;
  if (f == kGpuFmtUnknown) f = source.info.format;
  uint32_t cubeW = e, cubeH = e;
  // CheckRequirements works on two sides. Both start at e, and the smaller granted side is kept as
  // the edge.
  result = CheckRequirements(device, &cubeW, &cubeH, &n, usage, &f, kGpuRtypeCubeTexture, &caps);
  e = std::min(cubeW, cubeH);
  if (GpuFailed(result)) return result;
  if (usage & kGpuUsageAutoGenMipmap) n = 1;
  GpuCubeTexture* made = nullptr;
  result = device->CreateCubeTexture(e, n, WritableUsage(usage, pool), f, pool, &made);
  if (GpuFailed(result)) return result;
  // Faces fill in order and stop at the first failure. A cube DDS gives each face its own data;
  // any other source repeats face 0 on all six.
  for (uint32_t face = 0; face < 6 && GpuSucceeded(result); ++face) {
    uint32_t sourceFace = source.file && source.dds.faces == 6 ? face : 0;
    result = FillChain(
        source, sourceFace, skip, f, e, e, n, filter, mipFilter, colorKey,
        [&](uint32_t level, GpuLockedRect* locked) { return made->LockRect(face, level, locked, nullptr, 0); },
        [&](uint32_t level) { made->UnlockRect(face, level); });
  }
  if (GpuFailed(result)) {
    made->Release();
    return result;
  }
  if (usage & kGpuUsageAutoGenMipmap) made->GenerateMipSubLevels();
  *texture = made;
  return kGpuOk;
}

namespace {

// Null asks for the whole area. Right and bottom are exclusive, and the rectangle must be
// non-empty and lie within width x height. On a 4 x 4 image {0,0,4,4} passes and {0,0,5,4} fails.
bool ClipRect(const GpuRect* asked, uint32_t width, uint32_t height, GpuRect* out) {
  *out = asked ? *asked : GpuRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return out->left >= 0 && out->top >= 0 && out->left < out->right && out->top < out->bottom &&
         static_cast<uint32_t>(out->right) <= width && static_cast<uint32_t>(out->bottom) <= height;
}

// Stores float pixels into a rectangle of a surface. A DXT destination rectangle must lie on
// whole blocks, as the surface's lock demands.
GpuResult StoreIntoSurface(GpuSurface* dest, const GpuRect* destRect, const Pixels& pixels, uint32_t filter) {
  GpuSurfaceDesc desc{};
  GpuResult result = dest->GetDesc(&desc);
  if (GpuFailed(result)) return result;
  if (!GpuPixelFormatKnown(desc.format)) return kGpuErrInvalidCall;
  GpuRect rect;
  if (!ClipRect(destRect, desc.width, desc.height, &rect)) return kGpuErrInvalidCall;
  uint32_t w = static_cast<uint32_t>(rect.right - rect.left), h = static_cast<uint32_t>(rect.bottom - rect.top);
  // Pixels are resampled to the destination rectangle's size before locking, so the lock is held
  // only while encoding.
  Pixels scaled = Resampled(pixels, w, h, filter);
  GpuLockedRect locked{};
  // A null destRect locks the whole surface, matching the whole-area rectangle ClipRect produced.
  result = dest->LockRect(&locked, destRect ? &rect : nullptr, 0);
  if (GpuFailed(result)) return result;
  Store(locked, desc.format, w, h, scaled);
  dest->UnlockRect();
  return kGpuOk;
}

}  // namespace

GpuResult GpuxLoadSurfaceFromFileInMemory(GpuSurface* dest, const GpuRect* destRect, const void* data, size_t size,
                                          const GpuRect* sourceRect, uint32_t filter, uint32_t colorKey,
                                          GpuxImageInfo* info) {
  if (!dest) return kGpuErrInvalidCall;
  // The surface exists already at a size its device took; the picture is held to the fixed bounds.
  Source source;
  GpuResult result = OpenSource(data, size, &source);
  if (GpuFailed(result)) return result;
  if (info) *info = source.info;
  const uint8_t* bits = nullptr;
  size_t pitch = 0;
  // A DDS file contributes only face 0, level 0.
  SourceLevel(source, 0, 0, &bits, &pitch);
  // The whole level is decoded and keyed before the rectangle is cut from it.
  Pixels whole = DecodePixels(source.info.format, bits, pitch, source.info.width, source.info.height, colorKey);
  GpuRect rect;
  if (!ClipRect(sourceRect, whole.width, whole.height, &rect)) return kGpuErrInvalidCall;
  Pixels part;
  part.width = static_cast<uint32_t>(rect.right - rect.left);
  part.height = static_cast<uint32_t>(rect.bottom - rect.top);
  // Copies the rectangle's rows out of the float image. Each row starts at pixel (top + y) * width
  // + left, at four floats per pixel.
  for (uint32_t y = 0; y < part.height; ++y) {
    const float* row = whole.rgba.data() + ((static_cast<size_t>(rect.top) + y) * whole.width + rect.left) * 4;
    part.rgba.insert(part.rgba.end(), row, row + static_cast<size_t>(part.width) * 4);
  }
  return StoreIntoSurface(dest, destRect, part, filter);
}

GpuResult GpuxLoadSurfaceFromSurface(GpuSurface* dest, const GpuRect* destRect, GpuSurface* source,
                                     const GpuRect* sourceRect, uint32_t filter, uint32_t colorKey) {
  if (!dest || !source) return kGpuErrInvalidCall;
  GpuSurfaceDesc desc{};
  GpuResult result = source->GetDesc(&desc);
  if (GpuFailed(result)) return result;
  if (!GpuPixelFormatKnown(desc.format)) return kGpuErrInvalidCall;
  GpuRect rect;
  if (!ClipRect(sourceRect, desc.width, desc.height, &rect)) return kGpuErrInvalidCall;
  if (GpuPixelFormatIsDxt(desc.format)) {  // read whole blocks, then cut the rectangle out
    rect = GpuRect{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
  }
  GpuSurface* readable = source;
  GpuSurface* copy = nullptr;
  GpuLockedRect locked{};
  // A read-only lock is tried first, and a system-memory copy is made only if it fails. `readable`
  // then names whichever surface holds the lock.
  if (GpuFailed(source->LockRect(&locked, nullptr, kGpuLockReadOnly))) {
    // A render target: its pixels come through a system-memory copy.
    GpuDevice* device = nullptr;
    if (GpuFailed(source->GetDevice(&device)) || !device) return kGpuErrInvalidCall;
    result = device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kGpuPoolSystemMem, &copy);
    if (GpuSucceeded(result)) result = device->GetRenderTargetData(source, copy);
    // The device reference from GetDevice is dropped once the copy has been requested, before the
    // copy is locked.
    device->Release();
    if (GpuSucceeded(result)) result = copy->LockRect(&locked, nullptr, kGpuLockReadOnly);
    if (GpuFailed(result)) {
      if (copy) copy->Release();
      return result;
    }
    readable = copy;
  }
  Pixels whole = DecodePixels(desc.format, static_cast<const uint8_t*>(locked.bits),
                              static_cast<size_t>(locked.pitch), desc.width, desc.height, colorKey);
  // The surface is unlocked and the copy released as soon as the pixels are in float form, before
  // any cutting or storing.
  readable->UnlockRect();
  if (copy) copy->Release();
  if (sourceRect) {
    // The asked rectangle was checked by ClipRect against the surface's size before `rect` could
    // be widened for DXT.
    GpuRect asked = *sourceRect;
    Pixels part;
    part.width = static_cast<uint32_t>(asked.right - asked.left);
    part.height = static_cast<uint32_t>(asked.bottom - asked.top);
    for (uint32_t y = 0; y < part.height; ++y) {
      const float* row = whole.rgba.data() + ((static_cast<size_t>(asked.top) + y) * whole.width + asked.left) * 4;
      part.rgba.insert(part.rgba.end(), row, row + static_cast<size_t>(part.width) * 4);
    }
    whole = std::move(part);
  }
  return StoreIntoSurface(dest, destRect, whole, filter);
}

GpuResult GpuxCheckTextureRequirements(GpuDevice* device, uint32_t* width, uint32_t* height, uint32_t* levels,
                                       uint32_t usage, uint32_t* format, uint32_t pool) {
  (void)pool;
  return CheckRequirements(device, width, height, levels, usage, format, kGpuRtypeTexture);
}

GpuResult GpuxCheckCubeTextureRequirements(GpuDevice* device, uint32_t* edge, uint32_t* levels, uint32_t usage,
                                           uint32_t* format, uint32_t pool) {
  (void)pool;
  // Both sides start at the edge, or 256 when it is null, and the smaller granted side becomes the
  // edge.
  uint32_t w = edge ? *edge : 256, h = w;
  GpuResult result = CheckRequirements(device, &w, &h, levels, usage, format, kGpuRtypeCubeTexture);
  if (GpuSucceeded(result) && edge) *edge = std::min(w, h);
  return result;
}

const char* GpuxGetPixelShaderProfile(GpuDevice* device) { return device ? device->GetPixelShaderProfile() : ""; }
