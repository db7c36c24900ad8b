// The demo's status read-out over the view: its tiles show the rows the HUD clears (colour 0,
// alpha 0) and writes text into, so the texture must keep its alpha and be alpha-tested, and the
// HUD's font drawn into a cleared row must bring the letters' own alpha, in the text's colour
// whatever alpha that colour word has, while the row around them stays clear. With a one-bit
// glyph sheet the letters took no alpha (they vanished with the clear row), and with the texture
// made opaque instead every tile showed as a black plate around its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "images/image_writer.h"
#include "render/display_surface.h"
#include "render/fonts.h"
#include "render/material_table.h"
#include "support/d3d_world.h"
#include "support/temp_dir.h"
#include "types/hud_materials.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 16;
constexpr size_t kStatusTexture = 15;

TEST(DemoStatusTexture, KeepsItsAlphaAndIsAlphaTested) {
  std::vector<typetool::MaterialEntry> materials = typetool::DemoMaterials();
  typetool::AddDemoHudMaterials(&materials);
  ASSERT_GT(materials.size(), kStatusTexture);
  const MaterialRecord& status = materials[kStatusTexture].record;
  EXPECT_EQ(status.textureNumber, kStatusTexture);
  EXPECT_EQ(status.width, kWidth);
  EXPECT_TRUE(status.flags & MPF_TEXTUREALPHA) << std::hex << status.flags;
  EXPECT_TRUE(status.flags & MPF_ALPHATEST) << std::hex << status.flags;
}

class DemoHudFont : public D3DWorld {
 protected:
  void SetUp() override {
    D3DWorld::SetUp();
    previousDir_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    ASSERT_TRUE(Start({Model("A", {1024, 768, 60, kGpuFmtX8R8G8B8}, {{1024, 768, 60, kGpuFmtX8R8G8B8}})}));
    ASSERT_EQ(SelectDisplayMode(), 1);
    ASSERT_EQ(CreateD3DDevice(), 1);
    RebuildTextEffectTable();
    for (const image_tool::NamedFile& file : image_tool::DemoHudTextures()) {
      if (file.name.rfind("Tahoma16.", 0) == 0) dir_.Write(file.name, std::string(file.bytes.begin(), file.bytes.end()));
    }
    // A row cleared to colour 0: black and clear.
    bytes_.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    row_.width = kWidth;
    row_.height = kHeight;
    row_.bitsPerPixel = 32;
    row_.bytesPerPixel = 4;
    row_.flags = kSurfaceOwnPixels | kSurfaceLocked | kSurfaceChunky | kSurface32Bit;
    row_.rowBytes = row_.pitch = kWidth * 4;
    row_.pixels = bytes_.data();
  }
  void TearDown() override {
    ReleaseFonts();
    std::filesystem::current_path(previousDir_);
    D3DWorld::TearDown();
  }
  // 0xAARRGGBB of a pixel of the row.
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes_.data() + (static_cast<size_t>(y) * kWidth + x) * 4, 4);
    return v;
  }

  TempDir dir_;
  std::string previousDir_;
  std::vector<uint8_t> bytes_;
  DisplaySurface row_{};
};

TEST_F(DemoHudFont, LettersBringTheirAlphaAndTheClearedRowStaysClear) {
  // The HUD opens its font at 13 x 16.
  FontRecord* font = OpenFont("Tahoma16", 13, 16, 0, 0);
  ASSERT_NE(font, nullptr);
  // The read-out's colours: one without alpha in its word (a target that is not hostile, the
  // steady speed) and one with.
  for (const uint32_t colour : {0x0034628Fu, 0xFFD20101u}) {
    std::memset(bytes_.data(), 0, bytes_.size());
    DrawTextLine(&row_, font, "3 m", 20, 0, kWidth, colour, kTextLayer);
    int letters = 0;
    std::string picture;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t p = At(x, y);
        const uint32_t alpha = p >> 24;
        picture += alpha >= 0x80 ? '#' : (p & 0xFFFFFF) ? '+' : '.';
        if (alpha < 0x80) {
          // What the alpha test drops may hold no colour that would show through filtering.
          EXPECT_EQ(alpha, 0u) << x << ", " << y;
          continue;
        }
        ++letters;
        // The letter's colour within rounding of the text's.
        for (const int shift : {0, 8, 16}) {
          EXPECT_NEAR(static_cast<int>(p >> shift & 0xFF), static_cast<int>(colour >> shift & 0xFF), 2)
              << std::hex << colour << " at " << std::dec << x << ", " << y;
        }
      }
      picture += '\n';
    }
    // "3" and "m" are a few dozen pixels, all inside their cells.
    EXPECT_GT(letters, 12) << std::hex << colour << "\n" << picture;
    EXPECT_LT(letters, 2 * 5 * 8) << std::hex << colour << "\n" << picture;
  }
}

}  // namespace
