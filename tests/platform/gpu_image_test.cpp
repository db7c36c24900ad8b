// Image files into textures and surfaces on the null device: DDS mip chains (with skipped top
// levels), cube faces in order and DXT data kept as is; TGA types 2 and 10 at 24 and 32 bits
// with either origin; a JPEG within tolerance; a BMP written from a surface reads back equal;
// surface-to-surface conversion from R5G6B5; the formats a device grants and the fallbacks when
// it refuses; damaged files fail with an error result and make nothing.
#include "platform/gpu_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu_dds.h"
#include "platform/gpu_pixels.h"
#include "support/gpu_fixture.h"
#include "support/temp_dir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Returns the largest absolute difference between the four 8-bit channels of two packed pixels,
// compared byte by byte. For example, 0xFF808080 against 0xFF7F8081 gives 1. Tests use it as the
// tolerance for lossy decoding and averaged levels.
int ChannelDiff(uint32_t x, uint32_t y) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((x >> shift) & 0xFF) - static_cast<int>((y >> shift) & 0xFF)));
  return worst;
}

// Pixels of a locked level as 0xAARRGGBB.
std::vector<uint32_t> ToArgb(uint32_t format, const GpuLockedRect& locked, uint32_t width, uint32_t height) {
  // The float buffer starts zeroed, so if decoding fails (recorded without stopping the test)
  // every pixel comes back as 0.
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  EXPECT_TRUE(GpuPixelsDecode(format, static_cast<const uint8_t*>(locked.bits), static_cast<size_t>(locked.pitch),
                              width, height, rgba.data()));
  std::vector<uint32_t> out;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    auto b = [&](int k) { return static_cast<uint32_t>(std::lround(rgba[i + k] * 255.0f)); };
    // The packing treats decoded floats 0, 1, 2, 3 as red, green, blue, alpha. Each is scaled by
    // 255 and rounded, so 0.5 becomes lround(127.5) = 128 (0x80) and 1.0 becomes 0xFF.
    out.push_back(b(3) << 24 | b(0) << 16 | b(1) << 8 | b(2));
  }
  return out;
}

// The level's own description supplies the format and size for decoding, so callers need not know
// what the loader chose. The lock is read-only and is released before the copy is returned.
std::vector<uint32_t> LevelPixels(GpuTexture* texture, uint32_t level) {
  GpuSurfaceDesc desc{};
  texture->GetLevelDesc(level, &desc);
  GpuLockedRect locked{};
  EXPECT_EQ(texture->LockRect(level, &locked, nullptr, kGpuLockReadOnly), kGpuOk);
  std::vector<uint32_t> out = ToArgb(desc.format, locked, desc.width, desc.height);
  texture->UnlockRect(level);
  return out;
}

// This is the plain-surface counterpart of LevelPixels: it reads the format and size from the
// surface's description, locks it read-only, decodes, then unlocks.
std::vector<uint32_t> SurfacePixels(GpuSurface* surface) {
  GpuSurfaceDesc desc{};
  surface->GetDesc(&desc);
  GpuLockedRect locked{};
  EXPECT_EQ(surface->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
  std::vector<uint32_t> out = ToArgb(desc.format, locked, desc.width, desc.height);
  surface->UnlockRect();
  return out;
}

// A DDS of ARGB levels where every pixel of face f's level k is 0xFF10ppkk, pp = 30 f.
std::vector<uint8_t> ChainDds(uint32_t width, uint32_t height, uint32_t levels, bool cube) {
  // The data runs face by face, with every level of a face before the next face. Each level's
  // sides come from GpuDdsLevelSide, so the byte count matches what GpuDdsWrite expects. The four
  // bytes per pixel are stored blue, green, red, alpha. Read as A8R8G8B8, face 2 level 3 (bytes 03
  // 3C 10 FF) gives 0xFF103C03.
  std::vector<uint8_t> data;
  for (uint32_t face = 0; face < (cube ? 6u : 1u); ++face)
    for (uint32_t level = 0; level < levels; ++level) {
      size_t count = size_t(GpuDdsLevelSide(width, level)) * GpuDdsLevelSide(height, level);
      for (size_t p = 0; p < count; ++p) data.insert(data.end(), {uint8_t(level), uint8_t(face * 30), 0x10, 0xFF});
    }
  std::vector<uint8_t> file;
  EXPECT_TRUE(GpuDdsWrite(kGpuFmtA8R8G8B8, width, height, levels, cube, data, &file));
  return file;
}

// Writes the low byte first, so 4 becomes 04 00, the little-endian order of TGA header fields.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

// A 4x2 TGA: top row red, green, blue, white; bottom row four half-transparent greys.
std::vector<uint8_t> Tga(uint8_t type, uint8_t bits, bool topOrigin) {
  // The first eight bytes are the ID length, the colour-map type, the image type and five zero
  // colour-map bytes. Then come the x and y origin, the width 4, the height 2, the depth and the
  // descriptor, for an 18-byte header.
  std::vector<uint8_t> f = {0, 0, type, 0, 0, 0, 0, 0};
  Put16(&f, 0);
  Put16(&f, 0);
  Put16(&f, 4);
  Put16(&f, 2);
  f.push_back(bits);
  // The descriptor's low bits give 8 alpha bits only at 32 bits, and bit 0x20 marks a top-left
  // origin.
  f.push_back(uint8_t((bits == 32 ? 8 : 0) | (topOrigin ? 0x20 : 0)));
  auto pixel = [&](std::vector<uint8_t>* out, uint32_t argb) {
    // Bytes are written blue, green, red. At 24 bits the alpha byte is dropped, which is why the
    // test expects the grey as 0xFF404040 there.
    out->insert(out->end(), {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)});
    if (bits == 32) out->push_back(uint8_t(argb >> 24));
  };
  const uint32_t top[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  const uint32_t grey = 0x80404040;
  // In type 10 each packet header holds the pixel count minus one in its low seven bits, with the
  // high bit marking a run. So the top row goes as four literal pixels and the bottom row as one
  // pixel repeated four times.
  auto topRow = [&] {
    if (type == 10) f.push_back(0x03);  // raw packet of four
    for (uint32_t c : top) pixel(&f, c);
  };
  auto bottomRow = [&] {
    if (type == 10) {
      f.push_back(0x83);  // run packet of four
      pixel(&f, grey);
    } else {
      for (int i = 0; i < 4; ++i) pixel(&f, grey);
    }
  };
  // With a bottom origin the bottom row is stored first. The loader must flip it, so every case
  // reads back with the coloured row first.
  if (topOrigin) {
    topRow();
    bottomRow();
  } else {
    bottomRow();
    topRow();
  }
  return f;
}

class GpuImageTest : public GpuDeviceFixture {
 public:
  // Every test starts from one adapter model with default settings on the null backend. Tests that
  // need other caps or formats call Close, install a changed model and Open again.
  void SetUp() override {
    GpuSetAdapterModels({GpuDefaultAdapterModel(16, true)});
    ASSERT_TRUE(Open(kGpuBackendNull));
  }

  // Width and height take kGpuxDefault and the format takes kGpuFmtUnknown, so the file's own size
  // and format are kept. The pool defaults to managed. A failed load is recorded without stopping
  // and leaves the texture null, so callers check before using it.
  GpuTexture* Load(const std::vector<uint8_t>& file, uint32_t levels, uint32_t mipFilter, GpuxImageInfo* info = nullptr,
                   uint32_t pool = kGpuPoolManaged) {
    GpuTexture* texture = nullptr;
    EXPECT_EQ(GpuxCreateTextureFromFileInMemoryEx(device_, file.data(), file.size(), kGpuxDefault, kGpuxDefault, levels,
                                                  0, kGpuFmtUnknown, pool, kGpuxDefault, mipFilter, 0, info, &texture),
              kGpuOk);
    return texture;
  }
};

TEST_F(GpuImageTest, SkippingTwoLevelsOfATenLevelFileLeavesEightFromAQuarterSize) {
  // The file is 512x256 with 10 levels, from 512 down to 1 on the longer side.
  std::vector<uint8_t> file = ChainDds(512, 256, 10, false);
  GpuxImageInfo info{};
  // Skipping two levels drops 512x256 and 256x128, so level 0 is 128x64 and 10 - 2 = 8 levels
  // remain. The info still reports the file's 10 levels.
  GpuTexture* texture = Load(file, kGpuxFromFile, GpuxSkipDdsMipLevels(2, kGpuxFilterNone), &info);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(info.mipLevels, 10u);
  EXPECT_EQ(info.imageFileFormat, uint32_t(kGpuxIffDds));
  EXPECT_EQ(texture->GetLevelCount(), 8u);
  GpuSurfaceDesc desc{};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.width, 128u);
  EXPECT_EQ(desc.height, 64u);
  EXPECT_EQ(desc.format, kGpuFmtA8R8G8B8);
  // The top level holds the file's level 2, the last the file's level 9.
  EXPECT_EQ(LevelPixels(texture, 0)[0], 0xFF100002u);
  EXPECT_EQ(LevelPixels(texture, 7)[0], 0xFF100009u);
  texture->Release();

  // A level count of 0 asks for the full chain, and with no skip all 10 file levels load.
  texture = Load(file, 0, kGpuxFilterNone);
  EXPECT_EQ(texture->GetLevelCount(), 10u);
  texture->Release();
}

TEST_F(GpuImageTest, LevelsTheFileLacksAreAveragedFromTheLevelAbove) {
  // A 4x4 file of one level: a left half black and a right half white.
  std::vector<uint8_t> data;
  // Columns 0 and 1 are black and columns 2 and 3 white. The fourth byte is written as 0xFF, so
  // alpha reads back as 0xFF.
  for (int p = 0; p < 16; ++p) {
    uint8_t v = p % 4 < 2 ? 0 : 255;
    data.insert(data.end(), {v, v, v, 0xFF});
  }
  std::vector<uint8_t> file;
  ASSERT_TRUE(GpuDdsWrite(kGpuFmtX8R8G8B8, 4, 4, 1, false, data, &file));
  // A level count of 0 on a one-level 4x4 file needs three levels (4, 2, 1), and the loader must
  // generate the two the file lacks.
  GpuTexture* texture = Load(file, 0, kGpuxDefault);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  // Each 2x2 pixel averages one 2x2 block, and every block lies wholly in one half, so the results
  // are exact. The 1x1 level averages black and white to about 127.5, so a tolerance of 1 allows
  // 0x7F or 0x80.
  EXPECT_EQ(LevelPixels(texture, 1), (std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}));
  EXPECT_LE(ChannelDiff(LevelPixels(texture, 2)[0], 0xFF808080), 1);
  texture->Release();
}

TEST_F(GpuImageTest, CubeFacesComeInFaceOrder) {
  std::vector<uint8_t> file = ChainDds(8, 8, 2, true);
  GpuxImageInfo info{};
  // The header alone must report a cube before any texture is made.
  ASSERT_EQ(GpuxGetImageInfoFromFileInMemory(file.data(), file.size(), &info), kGpuOk);
  EXPECT_EQ(info.resourceType, kGpuRtypeCubeTexture);
  GpuCubeTexture* cube = nullptr;
  ASSERT_EQ(GpuxCreateCubeTextureFromFileInMemoryEx(device_, file.data(), file.size(), kGpuxDefault, kGpuxFromFile, 0,
                                                    kGpuFmtUnknown, kGpuPoolManaged, kGpuxDefault, kGpuxFilterNone, 0,
                                                    nullptr, &cube),
            kGpuOk);
  EXPECT_EQ(cube->GetLevelCount(), 2u);
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t level = 0; level < 2; ++level) {
      GpuLockedRect locked{};
      ASSERT_EQ(cube->LockRect(face, level, &locked, nullptr, kGpuLockReadOnly), kGpuOk);
      uint32_t side = 8 >> level;
      // The expected value is built the same way ChainDds fills face f level k. The face and level
      // are streamed so a failure names the slot.
      EXPECT_EQ(ToArgb(kGpuFmtA8R8G8B8, locked, side, side)[0], 0xFF100000u | (face * 30) << 8 | level)
          << face << "/" << level;
      cube->UnlockRect(face, level);
    }
  }
  cube->Release();
}

TEST_F(GpuImageTest, CompressedFilesKeepTheirFormatAndBlocks) {
  // Each compressed format gets two levels of arbitrary bytes. Blocks that are not decoded must
  // come back byte for byte.
  for (uint32_t format : {kGpuFmtDxt1, kGpuFmtDxt3, kGpuFmtDxt5}) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> data(GpuPixelLevelBytes(format, 8, 8) + GpuPixelLevelBytes(format, 4, 4));
    // i * 37 + 11 only gives the bytes a varied pattern, so a shifted or reordered block would not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> file;
    ASSERT_TRUE(GpuDdsWrite(format, 8, 8, 2, false, data, &file));
    GpuTexture* texture = Load(file, kGpuxFromFile, kGpuxFilterNone);
    ASSERT_NE(texture, nullptr);
    GpuSurfaceDesc desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.format, format);
    GpuLockedRect locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, kGpuLockReadOnly), kGpuOk);
    size_t row = GpuPixelRowBytes(format, 8);
    // An 8x8 level is two rows of 4x4 blocks, and row holds one of them. The source steps by row
    // while the lock steps by locked.pitch, since texture rows may be padded.
    for (uint32_t r = 0; r < 2; ++r)
      EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(locked.bits) + r * locked.pitch, data.data() + r * row, row), 0);
    texture->UnlockRect(0);
    texture->Release();
  }
}

TEST_F(GpuImageTest, TgaTypesTwoAndTenAtBothDepthsAndOrigins) {
  struct Case {
    uint8_t type, bits;
    bool top;
  };
  // These are all eight combinations of type, depth and origin. Each must load to the same pixels,
  // with the top row first.
  const Case kCases[] = {{2, 24, false}, {2, 24, true}, {2, 32, false}, {2, 32, true},
                         {10, 24, false}, {10, 24, true}, {10, 32, false}, {10, 32, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.bits) + (c.top ? " top" : " bottom"));
    std::vector<uint8_t> file = Tga(c.type, c.bits, c.top);
    GpuxImageInfo info{};
    GpuTexture* texture = Load(file, 1, kGpuxDefault, &info);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(info.imageFileFormat, uint32_t(kGpuxIffTga));
    // Thirty-two-bit files keep their alpha, so the grey stays 0x80 transparent. Twenty-four-bit
    // files load as X8R8G8B8 with alpha read as 0xFF.
    EXPECT_EQ(info.format, c.bits == 32 ? kGpuFmtA8R8G8B8 : kGpuFmtX8R8G8B8);
    uint32_t grey = c.bits == 32 ? 0x80404040 : 0xFF404040;
    EXPECT_EQ(LevelPixels(texture, 0),
              (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, grey, grey, grey, grey}));
    texture->Release();
  }
}

TEST_F(GpuImageTest, JpegDecodesWithinTolerance) {
  // 16x16 of two flat halves: JPEG keeps flat areas within a few levels.
  std::vector<uint8_t> rgb;
  for (int p = 0; p < 256; ++p) {
    bool left = p % 16 < 8;
    // The left half is (200, 60, 20) and the right half (30, 120, 220), matching 0xFFC83C14 and
    // 0xFF1E78DC below.
    rgb.insert(rgb.end(), {uint8_t(left ? 200 : 30), uint8_t(left ? 60 : 120), uint8_t(left ? 20 : 220)});
  }
  std::vector<uint8_t> file;
  // The write callback appends each chunk stb produces to the vector passed as its context.
  // Quality is 95.
  stbi_write_jpg_to_func([](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }, &file, 16, 16, 3, rgb.data(), 95);
  GpuxImageInfo info{};
  GpuTexture* texture = Load(file, 1, kGpuxDefault, &info);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(info.imageFileFormat, uint32_t(kGpuxIffJpg));
  std::vector<uint32_t> pixels = LevelPixels(texture, 0);
  // Pixels (2,2) and (13,13) sit well inside each half, away from the edge at column 8, where JPEG
  // blocks mix the two colours.
  EXPECT_LE(ChannelDiff(pixels[2 * 16 + 2], 0xFFC83C14), 6);
  EXPECT_LE(ChannelDiff(pixels[13 * 16 + 13], 0xFF1E78DC), 6);
  texture->Release();
}

TEST_F(GpuImageTest, BmpWrittenFromASurfaceReadsBackEqual) {
  GpuSurface* source = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(5, 3, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &source), kGpuOk);
  GpuLockedRect locked{};
  ASSERT_EQ(source->LockRect(&locked, nullptr, 0), kGpuOk);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      // The channels are red x * 50, green y * 90 and blue (x + y) * 20. The largest are 200, 180
      // and 120, so none overflows a byte.
      uint32_t v = 0xFF000000 | (x * 50) << 16 | (y * 90) << 8 | (x + y) * 20;
      // Each write is offset by y * pitch, since surface rows may be wider than 5 * 4 bytes.
      std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * 4, &v, 4);
    }
  source->UnlockRect();
  TempDir dir;
  ASSERT_EQ(GpuSaveSurfaceToBmp(dir.File("shot.bmp").c_str(), source, nullptr), kGpuOk);
  std::string bytes = dir.Read("shot.bmp");
  GpuSurface* back = nullptr;
  // The target matches the source's size and format, and no filter is given, so the reload is
  // compared pixel for pixel without resampling.
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(5, 3, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &back), kGpuOk);
  GpuxImageInfo info{};
  ASSERT_EQ(GpuxLoadSurfaceFromFileInMemory(back, nullptr, bytes.data(), bytes.size(), nullptr, kGpuxFilterNone, 0, &info),
            kGpuOk);
  EXPECT_EQ(info.imageFileFormat, uint32_t(kGpuxIffBmp));
  EXPECT_EQ(SurfacePixels(back), SurfacePixels(source));
  back->Release();
  source->Release();
}

TEST_F(GpuImageTest, SurfaceFromSurfaceConvertsR5G6B5ToX8R8G8B8) {
  GpuSurface* source = nullptr;
  GpuSurface* dest = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 1, kGpuFmtR5G6B5, kGpuPoolSystemMem, &source), kGpuOk);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 1, kGpuFmtX8R8G8B8, kGpuPoolSystemMem, &dest), kGpuOk);
  // 0xF800, 0x07E0 and 0x001F are full red, green and blue. 0x8410 splits into red 16 of 31, green
  // 32 of 63 and blue 16 of 31.
  const uint16_t in[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
  GpuLockedRect locked{};
  ASSERT_EQ(source->LockRect(&locked, nullptr, 0), kGpuOk);
  // A single row needs no pitch, so the eight bytes go straight to the start of the lock.
  std::memcpy(locked.bits, in, sizeof in);
  source->UnlockRect();
  ASSERT_EQ(GpuxLoadSurfaceFromSurface(dest, nullptr, source, nullptr, kGpuxFilterLinear, 0), kGpuOk);
  ASSERT_EQ(dest->LockRect(&locked, nullptr, kGpuLockReadOnly), kGpuOk);
  uint32_t out[4];
  std::memcpy(out, locked.bits, sizeof out);
  dest->UnlockRect();
  // 16/31 of 255 is 132 (0x84), 32/63 of 255 is 130 (0x82).
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFF00FF00u);
  EXPECT_EQ(out[2], 0xFF0000FFu);
  EXPECT_EQ(out[3], 0xFF848284u);
  source->Release();
  dest->Release();
}

TEST_F(GpuImageTest, SurfaceFromSurfaceScalesARectangle) {
  GpuSurface* source = nullptr;
  GpuSurface* dest = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, kGpuFmtA8R8G8B8, kGpuPoolSystemMem, &source), kGpuOk);
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, kGpuFmtA8R8G8B8, kGpuPoolSystemMem, &dest), kGpuOk);
  GpuLockedRect locked{};
  ASSERT_EQ(source->LockRect(&locked, nullptr, 0), kGpuOk);
  for (uint32_t p = 0; p < 16; ++p) {
    // Pixel p lands at row p / 4 and column p % 4, so rows 0 and 1 are green and rows 2 and 3
    // blue.
    uint32_t v = p < 8 ? 0xFF00FF00 : 0xFF0000FF;  // top half green, bottom half blue
    std::memcpy(static_cast<uint8_t*>(locked.bits) + (p / 4) * locked.pitch + (p % 4) * 4, &v, 4);
  }
  source->UnlockRect();
  const GpuRect from{0, 2, 2, 4}, to{2, 0, 4, 2};  // a 2x2 blue corner into the top right
  ASSERT_EQ(GpuxLoadSurfaceFromSurface(dest, &to, source, &from, kGpuxFilterPoint, 0), kGpuOk);
  std::vector<uint32_t> pixels = SurfacePixels(dest);
  // pixels[3] is (3,0) and pixels[6] is (2,1), both inside the target corner. pixels[0] lies
  // outside it and must still hold the zero of the new surface.
  EXPECT_EQ(pixels[3], 0xFF0000FFu);
  EXPECT_EQ(pixels[4 + 2], 0xFF0000FFu);
  EXPECT_EQ(pixels[0], 0u);
  // This rectangle runs to 5 on a 4x4 surface, so the call must refuse it rather than clip it.
  const GpuRect outside{3, 3, 5, 5};
  EXPECT_EQ(GpuxLoadSurfaceFromSurface(dest, &outside, source, nullptr, kGpuxFilterPoint, 0), kGpuErrInvalidCall);
  source->Release();
  dest->Release();
}

TEST_F(GpuImageTest, RequirementChecksAnswerWhatTheDeviceTakesAndFallBack) {
  struct Case {
    const char* name;
    std::vector<uint32_t> refused;
    bool cube;
    uint32_t asked, granted;
  };
  // Each fallback chain is spelled out: G16R16 falls to A8R8G8B8 once A16B16G16R16 is refused as
  // well. L16 falls to A16B16G16R16, A2B10G10R10 to A2R10G10B10, and DXT1 to X8R8G8B8.
  const Case kCases[] = {
      {"G16R16 taken", {}, false, kGpuFmtG16R16, kGpuFmtG16R16},
      {"L16 taken", {}, false, kGpuFmtL16, kGpuFmtL16},
      {"A2B10G10R10 cube taken", {}, true, kGpuFmtA2B10G10R10, kGpuFmtA2B10G10R10},
      {"G16R16 refused", {kGpuFmtG16R16, kGpuFmtA16B16G16R16}, false, kGpuFmtG16R16, kGpuFmtA8R8G8B8},
      {"L16 refused", {kGpuFmtL16}, false, kGpuFmtL16, kGpuFmtA16B16G16R16},
      {"A2B10G10R10 refused", {kGpuFmtA2B10G10R10}, true, kGpuFmtA2B10G10R10, kGpuFmtA2R10G10B10},
      {"DXT1 refused", {kGpuFmtDxt1}, false, kGpuFmtDxt1, kGpuFmtX8R8G8B8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    GpuAdapterModel model = GpuDefaultAdapterModel(16, true);
    // Removes from the model's format list every format named in the case's refused list.
    std::erase_if(model.textureFormats, [&](uint32_t f) { return std::count(c.refused.begin(), c.refused.end(), f) > 0; });
    GpuSetAdapterModels({model});
    ASSERT_TRUE(Open(kGpuBackendNull));
    uint32_t format = c.asked, levels = 0, size = 256, height = 256;
    // The cube check takes a single side, so height is used only by the 2D call.
    GpuResult result = c.cube ? GpuxCheckCubeTextureRequirements(device_, &size, &levels, 0, &format, kGpuPoolManaged)
                              : GpuxCheckTextureRequirements(device_, &size, &height, &levels, 0, &format, kGpuPoolManaged);
    EXPECT_EQ(result, kGpuOk);
    EXPECT_EQ(format, c.granted);
    // A level count of 0 asks for the full chain, and 256 gives nine levels: 256, 128, … 1.
    EXPECT_EQ(levels, 9u);
    EXPECT_EQ(size, 256u);
  }
}

TEST_F(GpuImageTest, PixelShaderProfileIsTheAdapters) {
  Close();
  GpuAdapterModel model = GpuDefaultAdapterModel(16, true);
  model.pixelShaderProfile = "ps_1_4";
  GpuSetAdapterModels({model});
  ASSERT_TRUE(Open(kGpuBackendNull));
  // The string comes from the adapter model and is not fixed by the library. A null device gives
  // an empty string.
  EXPECT_STREQ(GpuxGetPixelShaderProfile(device_), "ps_1_4");
  EXPECT_STREQ(GpuxGetPixelShaderProfile(nullptr), "");
}

TEST_F(GpuImageTest, DamagedFilesFailWithAnErrorAndMakeNothing) {
  std::vector<uint8_t> dds = ChainDds(8, 8, 4, false);
  std::vector<uint8_t> huge = dds;
  // The bytes 0, 0, 1 at offsets 16 and 12, with the original top bytes already zero because the
  // sides were 8, read as 0x00010000 = 65536.
  huge[16] = 0;
  huge[17] = 0;
  huge[18] = 1;  // width 65536
  huge[12] = 0;
  huge[13] = 0;
  huge[14] = 1;  // height 65536
  std::vector<uint8_t> tga = Tga(2, 32, true);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // The cases cut 3 bytes from the pixel data, keep only the 128-byte DDS header, stop one byte
  // short of the 18-byte TGA header, drop more than one 4-byte TGA pixel, and give an empty
  // buffer.
  const Case kCases[] = {
      {"truncated DDS", std::vector<uint8_t>(dds.begin(), dds.end() - 3)},
      {"DDS header only", std::vector<uint8_t>(dds.begin(), dds.begin() + 128)},
      {"DDS of 65536 x 65536", huge},
      {"TGA shorter than its header", std::vector<uint8_t>(tga.begin(), tga.begin() + 17)},
      {"TGA missing pixels", std::vector<uint8_t>(tga.begin(), tga.end() - 5)},
      {"empty", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GpuxImageInfo info{};
    // Both the header query and the create must fail. The create must also leave its out pointer
    // null.
    EXPECT_TRUE(GpuFailed(GpuxGetImageInfoFromFileInMemory(c.file.data(), c.file.size(), &info)));
    GpuTexture* texture = nullptr;
    EXPECT_TRUE(GpuFailed(GpuxCreateTextureFromFileInMemoryEx(device_, c.file.data(), c.file.size(), 0, 0, 0, 0,
                                                              kGpuFmtUnknown, kGpuPoolManaged, kGpuxDefault,
                                                              kGpuxDefault, 0, nullptr, &texture)));
    EXPECT_EQ(texture, nullptr);
  }
}

// A one-pixel GIF on a logical screen of width x height: a few dozen bytes that declare a picture
// of any size, decoded whole into that size.
std::vector<uint8_t> ScreenGif(uint16_t width, uint16_t height) {
  // The logical screen's width and height are stored low byte first. The rest of the bytes are
  // fixed whatever the size.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                              uint8_t(height >> 8), 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0,
                              0, 2, 2, 0x44, 0x01, 0, ';'};
  gif.resize(200, 0);  // past the smallest DDS header, as a texture's place asks
  return gif;
}

// A picture is measured from its header before it is decoded: a side larger than the device's
// largest texture, or more decoded bytes than a picture may take, is refused and makes nothing.
TEST_F(GpuImageTest, PicturesPastTheDevicesLargestTextureOrTheByteBoundAreRefusedUndecoded) {
  struct Case {
    const char* name;
    uint32_t deviceSide;
    uint16_t width, height;
    bool made;
  };
  // 8192 on a side is exactly the device's limit and loads. One more pixel on either side is
  // refused. 10000 x 10000 is within a 16384 device's sides but is 100,000,000 pixels, past the
  // 8192 x 8192 that GpuPictureBounds places exactly on the byte bound.
  const Case kCases[] = {
      {"the device's largest", 8192, 8192, 1, true},
      {"one pixel wider than the device takes", 8192, 8193, 1, false},
      {"one pixel higher", 8192, 1, 8193, false},
      {"within a larger device's sides, past the byte bound", 16384, 10000, 10000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    GpuAdapterModel model = GpuDefaultAdapterModel(16, true);
    model.caps.maxTextureWidth = model.caps.maxTextureHeight = c.deviceSide;
    GpuSetAdapterModels({model});
    ASSERT_TRUE(Open(kGpuBackendNull));
    const std::vector<uint8_t> gif = ScreenGif(c.width, c.height);
    GpuxImageInfo info{};
    // The header must parse in every case, so a refusal comes from the size check and not from a
    // bad file.
    ASSERT_EQ(GpuxGetImageInfoFromFileInMemory(gif.data(), gif.size(), &info), kGpuOk) << "the header reads";
    GpuTexture* texture = nullptr;
    const GpuResult result = GpuxCreateTextureFromFileInMemoryEx(device_, gif.data(), gif.size(), 0, 0, 1, 0,
                                                                 kGpuFmtUnknown, kGpuPoolManaged, kGpuxDefault,
                                                                 kGpuxDefault, 0, nullptr, &texture);
    EXPECT_EQ(GpuSucceeded(result), c.made);
    EXPECT_EQ(texture != nullptr, c.made);
    if (texture) texture->Release();
  }
}

TEST(GpuPictureBounds, SidesAgainstTheCapsAndDecodedBytesOverAllFaces) {
  struct Case {
    const char* name;
    uint32_t capsSide;  // 0: caps that name no limit
    uint32_t width, height;
    bool cube;
    bool fits;
    const char* why;
  };
  // 8192 x 8192 x 4 bytes is 268,435,456, exactly 256 MiB, and fits. One more row adds 32 KiB and
  // does not. A 4096 cube is 64 MiB per face, and six faces make 384 MiB.
  const Case kCases[] = {
      {"within the caps", 2048, 2048, 2048, false, true, ""},
      {"past the caps", 2048, 2049, 16, false, false, "larger than the 2048 x 2048 the display device takes"},
      {"no limit named: the fixed side", 0, 16385, 1, false, false, "larger than the 16384 x 16384"},
      {"exactly the byte bound", 0, 8192, 8192, false, true, ""},
      {"past the byte bound", 0, 8192, 8193, false, false, "more than the 256 MiB a picture may take"},
      {"a cube's six faces count", 0, 4096, 4096, true, false, "per face of a cube, 384 MiB decoded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GpuCaps caps{};
    // A zero side makes the check fall back to the fixed 16384 side, as the third case shows.
    caps.maxTextureWidth = caps.maxTextureHeight = c.capsSide;
    const GpuxImageInfo info{c.width, c.height, 1, 1, kGpuFmtA8R8G8B8,
                             c.cube ? uint32_t(kGpuRtypeCubeTexture) : uint32_t(kGpuRtypeTexture), kGpuxIffPng};
    char why[200] = "";
    EXPECT_EQ(GpuxPictureFits(&caps, info, why, sizeof why), c.fits);
    // find of an empty string returns 0, so cases with an empty why pass whatever message is
    // written.
    EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
  }
}

TEST_F(GpuImageTest, PicturesConvertIntoTheFormatAsked) {
  // An 8x4 bitmap of a red and a grey 4x4 block, into DXT1 and into a default-pool texture.
  std::vector<uint8_t> rgb;
  for (int p = 0; p < 32; ++p) {
    bool left = p % 8 < 4;
    // Columns 0 to 3 are pure red and columns 4 to 7 grey 64 (0x40), giving two single-colour 4x4
    // blocks.
    rgb.insert(rgb.end(), {uint8_t(left ? 255 : 64), uint8_t(left ? 0 : 64), uint8_t(left ? 0 : 64)});
  }
  std::vector<uint8_t> file;
  stbi_write_bmp_to_func([](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }, &file, 8, 4, 3, rgb.data());
  GpuTexture* texture = nullptr;
  // Asking for kGpuFmtDxt1 forces compression of a bitmap file. Each block holds one colour, but
  // the 5- and 6-bit endpoints can shift a channel by a few levels, hence the tolerance of 4.
  ASSERT_EQ(GpuxCreateTextureFromFileInMemoryEx(device_, file.data(), file.size(), 0, 0, 1, 0, kGpuFmtDxt1,
                                                kGpuPoolManaged, kGpuxFilterPoint, kGpuxDefault, 0, nullptr, &texture),
            kGpuOk);
  GpuSurfaceDesc desc{};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.format, kGpuFmtDxt1);
  std::vector<uint32_t> pixels = LevelPixels(texture, 0);
  EXPECT_LE(ChannelDiff(pixels[0], 0xFFFF0000), 4);
  EXPECT_LE(ChannelDiff(pixels[31], 0xFF404040), 4);
  texture->Release();
  // This reload keeps the file's format but uses the default pool. pixels[5] is (5,0) in the grey
  // block and must match exactly.
  texture = Load(file, 1, kGpuxDefault, nullptr, kGpuPoolDefault);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(LevelPixels(texture, 0)[5], 0xFF404040u);
  texture->Release();
}

}  // namespace
