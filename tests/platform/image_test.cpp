// Picture decoding and resizing: a small bitmap built here decodes to its pixels, a resized
// picture keeps a plain colour plain, and damaged or empty data, sizes out of range and missing
// files fail without a picture.
#include "platform/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 24-bit bottom-up bitmap file of width x height: the left half red, the right half blue.
std::vector<uint8_t> Bitmap(int width, int height) {
  int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> bytes = {'B', 'M'};
  Put32(&bytes, 54 + stride * height);
  Put32(&bytes, 0);
  Put32(&bytes, 54);
  Put32(&bytes, 40);
  Put32(&bytes, width);
  Put32(&bytes, height);
  Put16(&bytes, 1);
  Put16(&bytes, 24);
  for (int i = 0; i < 6; ++i) Put32(&bytes, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool left = x < width / 2;
      bytes.push_back(left ? 0 : 255);  // blue
      bytes.push_back(0);               // green
      bytes.push_back(left ? 255 : 0);  // red
    }
    for (int p = width * 3; p < stride; ++p) bytes.push_back(0);
  }
  return bytes;
}

TEST(Image, DecodesABitmapIntoRgbaRows) {
  std::vector<uint8_t> file = Bitmap(6, 3);
  Image image{};
  ASSERT_TRUE(ImageDecode(file.data(), file.size(), &image));
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.height, 3);
  const uint8_t* left = image.pixels;
  const uint8_t* right = image.pixels + 4 * 5;
  EXPECT_EQ(std::vector<uint8_t>(left, left + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(right, right + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  ImageFree(&image);
  EXPECT_EQ(image.pixels, nullptr);
}

TEST(Image, ResizeKeepsPlainAreasPlainAndRefusesBadSizes) {
  std::vector<uint8_t> file = Bitmap(8, 8);
  Image image{};
  ASSERT_TRUE(ImageDecode(file.data(), file.size(), &image));
  Image large{};
  ASSERT_TRUE(ImageResize(&image, 64, 16, &large));
  EXPECT_EQ(large.width, 64);
  EXPECT_EQ(large.height, 16);
  EXPECT_EQ(large.pixels[0], 255);           // far left still red
  EXPECT_EQ(large.pixels[4 * 63 + 2], 255);  // far right still blue
  ImageFree(&large);

  struct Case {
    int32_t width, height;
  };
  const Case kBad[] = {{0, 10}, {10, 0}, {-5, 10}, {16385, 1}, {1, 16385}};
  for (const Case& c : kBad) {
    Image out{};
    EXPECT_FALSE(ImageResize(&image, c.width, c.height, &out)) << c.width << "x" << c.height;
    EXPECT_EQ(out.pixels, nullptr);
  }
  Image empty{};
  Image out{};
  EXPECT_FALSE(ImageResize(&empty, 4, 4, &out));
  EXPECT_FALSE(ImageCopy(&empty, &out));
  ImageFree(&image);
}

TEST(Image, DamagedDataFailsWithoutAPicture) {
  std::vector<uint8_t> file = Bitmap(16, 16);
  struct Case {
    const char* name;
    size_t size;
  };
  const Case kCases[] = {{"empty", 0}, {"header only", 14}, {"cut in the header", 30}, {"one byte", 1}};
  for (const Case& c : kCases) {
    Image image{};
    EXPECT_FALSE(ImageDecode(c.size ? file.data() : nullptr, c.size, &image)) << c.name;
    EXPECT_EQ(image.pixels, nullptr) << c.name;
  }
  const uint8_t kText[] = "not a picture at all";
  Image image{};
  EXPECT_FALSE(ImageDecode(kText, sizeof kText, &image));
}

// A 2x2 TGA of 24 bits, plain (type 2) or run-length coded (type 10, one run of four).
std::vector<uint8_t> Tga(uint8_t type) {
  std::vector<uint8_t> f = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  f.reserve(f.size() + 12);
  if (type == 10) {
    f.insert(f.end(), {0x83, 10, 20, 30});
  } else {
    for (int p = 0; p < 4; ++p) f.insert(f.end(), {10, 20, 30});
  }
  return f;
}

void AppendTo(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 2x2 PNG of 24 bits, every pixel red 30, green 20, blue 10.
std::vector<uint8_t> Png() {
  const uint8_t pixels[12] = {30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10};
  std::vector<uint8_t> f;
  stbi_write_png_to_func(AppendTo, &f, 2, 2, 3, pixels, 6);
  return f;
}

// The same PNG with a chunk of `type` and no bytes put in before its image data (after the
// signature's 8 bytes and the header chunk's 25).
std::vector<uint8_t> PngWithEmptyChunk(const char* type) {
  std::vector<uint8_t> f = Png();
  const uint8_t chunk[12] = {0, 0, 0, 0, uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3]), 0, 0, 0, 0};
  f.insert(f.begin() + 33, chunk, chunk + sizeof chunk);
  return f;
}

// A JPEG holding only a Huffman table segment of `codes` codes, and its end marker.
std::vector<uint8_t> JpegWithTable(int codes) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xC4};
  size_t length = 2 + 17 + size_t(codes);
  f.push_back(uint8_t(length >> 8));
  f.push_back(uint8_t(length));
  f.push_back(0x00);  // DC table 0
  for (int bits = 1; bits <= 16; ++bits) f.push_back(uint8_t(bits == 16 ? codes - 15 * (codes / 16) : codes / 16));
  for (int k = 0; k < codes; ++k) f.push_back(uint8_t(k));
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

TEST(Image, PicturesCutShortOrWithOversizedTablesAreRefused) {
  std::vector<uint8_t> bmp = Bitmap(16, 16);
  std::vector<uint8_t> tga = Tga(2), rle = Tga(10), png = Png();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool decodes;
  };
  const Case kCases[] = {
      {"plain TGA", tga, true},
      {"PNG", png, true},
      {"PNG with an empty text chunk", PngWithEmptyChunk("tEXt"), true},
      {"PNG whose first image data chunk is empty", PngWithEmptyChunk("IDAT"), false},
      {"PNG cut before its end chunk", std::vector<uint8_t>(png.begin(), png.end() - 12), false},
      {"run-length TGA", rle, true},
      {"TGA shorter than its header", std::vector<uint8_t>(tga.begin(), tga.begin() + 17), false},
      {"TGA missing its last pixel", std::vector<uint8_t>(tga.begin(), tga.end() - 3), false},
      {"TGA run packet without its pixel", std::vector<uint8_t>(rle.begin(), rle.end() - 2), false},
      {"bitmap missing its last row", std::vector<uint8_t>(bmp.begin(), bmp.end() - 48), false},
      {"JPEG table of 257 codes", JpegWithTable(257), false},
      {"JPEG without its end marker", std::vector<uint8_t>({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00}), false},
  };
  for (const Case& c : kCases) {
    Image image{};
    EXPECT_EQ(ImageDecode(c.bytes.data(), c.bytes.size(), &image), c.decodes) << c.name;
    int32_t w = 0, h = 0, channels = 0;
    EXPECT_EQ(ImageProbe(c.bytes.data(), c.bytes.size(), &w, &h, &channels), c.decodes) << c.name;
    if (c.decodes) {
      EXPECT_EQ(w, 2);
      EXPECT_EQ(image.pixels[0], 30) << c.name;  // red of the first pixel
    }
    ImageFree(&image);
  }
}

// An 8x8 JPEG written by the encoder here: one baseline scan over three components, the
// luminance on tables 0 and the colour on tables 1.
std::vector<uint8_t> BaselineJpeg() {
  uint8_t pixels[8 * 8 * 3];
  for (size_t k = 0; k < sizeof pixels; k += 3) pixels[k] = 200, pixels[k + 1] = 100, pixels[k + 2] = 50;
  std::vector<uint8_t> f;
  stbi_write_jpg_to_func(AppendTo, &f, 8, 8, 3, pixels, 90);
  return f;
}

// The file with the table byte of the first component of its first scan replaced.
std::vector<uint8_t> WithScanTables(std::vector<uint8_t> f, uint8_t tables) {
  for (size_t k = 2; k + 6 < f.size(); ++k) {
    if (f[k] == 0xFF && f[k + 1] == 0xDA) {
      f[k + 6] = tables;  // after the marker, the length and the component count, the component's id
      return f;
    }
  }
  ADD_FAILURE() << "no scan";
  return f;
}

// An 8x8 grey progressive JPEG built by hand: a DC scan with DC table 0 (one code, "0", for a
// difference of 0) whose table byte also names AC table 1, which no segment defines; the scan reads
// no AC table. With `acScan` a first AC scan follows that reads that missing AC table.
std::vector<uint8_t> ProgressiveJpeg(bool acScan) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) f.push_back(1);  // quantisation table 0, all ones
  f.insert(f.end(), {0xFF, 0xC2, 0x00, 0x0B, 8, 0x00, 0x08, 0x00, 0x08, 1, 1, 0x11, 0});
  f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1});
  for (int i = 0; i < 15; ++i) f.push_back(0);
  f.push_back(0);  // the one code's symbol: a difference of 0 bits
  f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x01, 0, 0, 0x00, 0x00});
  if (acScan) f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x01, 1, 63, 0x00, 0x00});
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// The decoder reads whatever lies in a Huffman table that no segment defined: a scan that names
// one is refused before it decodes, and a progressive scan is held only to the kind it reads.
TEST(Image, JpegScansUseOnlyTablesDefinedBeforeThem) {
  const std::vector<uint8_t> baseline = BaselineJpeg();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool decodes;
  };
  const Case kCases[] = {
      {"baseline as written", baseline, true},
      {"baseline scan naming AC table 2, never defined", WithScanTables(baseline, 0x02), false},
      {"baseline scan naming DC table 3, never defined", WithScanTables(baseline, 0x30), false},
      {"baseline scan naming table 4, beyond the four", WithScanTables(baseline, 0x04), false},
      {"baseline scan naming the colour tables", WithScanTables(baseline, 0x11), true},
      {"progressive DC scan naming an undefined AC table", ProgressiveJpeg(false), true},
      {"progressive AC scan reading that undefined table", ProgressiveJpeg(true), false},
  };
  for (const Case& c : kCases) {
    Image image{};
    EXPECT_EQ(ImageDecode(c.bytes.data(), c.bytes.size(), &image), c.decodes) << c.name;
    EXPECT_EQ(ImageProbe(c.bytes.data(), c.bytes.size(), nullptr, nullptr, nullptr), c.decodes) << c.name;
    if (c.decodes) {
      EXPECT_EQ(image.width, 8) << c.name;
    }
    ImageFree(&image);
  }
}

// A picture's size is read from its header before it is decoded: a few dozen bytes declaring a
// picture of hundreds of megabytes are refused without it being made.
TEST(Image, APictureDeclaringMoreThanTheDecodedBoundIsRefusedFromItsHeader) {
  struct Case {
    uint16_t width, height;
    bool decoded;
  };
  const Case kCases[] = {{16, 16, true}, {1024, 1024, true}, {8192, 8193, false}, {10000, 10000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // One pixel on a logical screen of that size.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(c.width), uint8_t(c.width >> 8),
                                      uint8_t(c.height), uint8_t(c.height >> 8), 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                      ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
    Image image{};
    EXPECT_EQ(ImageDecode(gif.data(), gif.size(), &image), c.decoded);
    EXPECT_EQ(image.pixels != nullptr, c.decoded);
    if (c.decoded) {
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
    }
    ImageFree(&image);
  }
}

TEST(Image, LoadsAPictureFileByGamePath) {
  TempDir dir;
  std::vector<uint8_t> file = Bitmap(4, 2);
  dir.Write("Pics/Logo.BMP", std::string(file.begin(), file.end()));
  Image image{};
  // The game spells paths with backslashes and without regard to case.
  std::string gamePath = dir.path() + "\\pics\\logo.bmp";
  ASSERT_TRUE(ImageLoadFile(gamePath.c_str(), &image));
  EXPECT_EQ(image.width, 4);
  ImageFree(&image);
  EXPECT_FALSE(ImageLoadFile((dir.path() + "/missing.png").c_str(), &image));
  EXPECT_FALSE(ImageLoadFile(nullptr, &image));
}

}  // namespace
