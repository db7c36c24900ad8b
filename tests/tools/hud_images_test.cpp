// The demo's HUD icon sheet against the overlay's bars: the window a bar of any length and level
// takes of the sheet (its cell, the bar's length wide and one bar row tall) shows as many lit
// pixels as the bar's level, the rest of its length as the dark track, in the bar's own colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/hud/target_marks.h"
#include "images/image_writer.h"
#include "platform/image.h"
#include "scene/scene_small_ops.h"

namespace {

class HudIconSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const image_tool::NamedFile& file : image_tool::DemoHudTextures()) {
      if (file.name == "textures/effects/menugfx/gui_master.tga") bytes_ = file.bytes;
    }
    ASSERT_FALSE(bytes_.empty());
    ASSERT_TRUE(ImageDecode(bytes_.data(), bytes_.size(), &sheet_));
  }
  void TearDown() override { ImageFree(&sheet_); }

  // 0xAARRGGBB of a pixel; 0 outside the sheet.
  uint32_t Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= sheet_.width || y >= sheet_.height) return 0;
    const uint8_t* p = sheet_.pixels + (static_cast<size_t>(y) * sheet_.width + x) * 4;
    return static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
  }

  std::vector<uint8_t> bytes_;
  Image sheet_{};
};

TEST_F(HudIconSheet, EveryBarWindowShowsItsLevelOnItsTrack) {
  // The bar lengths of the frame form (2d + 7 for d from 10 to 70) and of the border form.
  for (int32_t length : {13, 27, 37, 54, 87, 120, 147}) {
    const int32_t levels = length - length / 5;
    for (int32_t bar = 0; bar < 2; ++bar) {
      // The lit colour: the start of a full bar.
      const BarCellPos full = BarCell(length, 100, 100, 4 * bar);
      const uint32_t litColour = Pixel(full.x, full.y);
      ASSERT_EQ(litColour >> 24, 0xFFu);
      for (int32_t value = 0; value <= 100; ++value) {
        const int32_t level = value * levels / 100;
        const BarCellPos cell = BarCell(length, value, 100, 4 * bar);
        for (int32_t row = 0; row < kBarCellRows; ++row) {
          // Lit pixels from the bar's start, segments a one-pixel gap apart; the track after them.
          int32_t lit = 0, unlitRun = 0;
          bool litAfterTrack = false;
          for (int32_t i = 0; i < length; ++i) {
            const uint32_t p = Pixel(cell.x + i, cell.y + row);
            ASSERT_EQ(p >> 24, 0xFFu) << "length " << length << " bar " << bar << " value " << value << " at " << i;
            if (p == litColour) {
              ++lit;
              litAfterTrack = litAfterTrack || unlitRun > 1;
              unlitRun = 0;
            } else {
              ++unlitRun;
            }
          }
          EXPECT_EQ(lit, level) << "length " << length << " bar " << bar << " value " << value << " row " << row;
          EXPECT_FALSE(litAfterTrack) << "length " << length << " bar " << bar << " value " << value;
        }
      }
    }
  }
}

TEST_F(HudIconSheet, ShieldAndHullBarsDifferInColour) {
  const BarCellPos shield = BarCell(87, 100, 100, 0);
  const BarCellPos hull = BarCell(87, 100, 100, 4);
  EXPECT_NE(Pixel(shield.x, shield.y), Pixel(hull.x, hull.y));
}

}  // namespace
