// The cockpit's screen-space marks drawn by the engine frame on the OpenGL device with the demo's
// icon body, icon sheet and icon table: a mark covers as many pixels as its icon has, around the
// point it is shown at (a body twice too large doubled every icon and bar of the HUD).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bodies/body_text_writer.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/hud/target_marks.h"
#include "scene/instance.h"
#include "scene/scene_small_ops.h"
#include "support/hud_frame_world.h"

namespace {

constexpr uint32_t kSize = 96;
constexpr int32_t kIconBody = 9;

// The drawn pixels' box, in pixels from the view's centre (rows downward); empty when nothing
// was drawn.
struct Box {
  int left, top, right, bottom;  // inclusive
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "x " << b.left << ".." << b.right << ", y " << b.top << ".." << b.bottom;
}

Box DrawnBox(const std::vector<uint32_t>& frame) {
  Box box{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
  const int half = static_cast<int>(kSize / 2);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if ((frame[y * kSize + x] & 0xFFFFFF) == 0) continue;
      box.left = std::min(box.left, static_cast<int>(x) - half);
      box.right = std::max(box.right, static_cast<int>(x) - half);
      box.top = std::min(box.top, static_cast<int>(y) - half);
      box.bottom = std::max(box.bottom, static_cast<int>(y) - half);
    }
  }
  return box;
}

class HudIconFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(hud_.Open(kSize));
    hud_.LoadDemoIcons();
    ASSERT_TRUE(hud_.CacheBody(kIconBody, bodytool::HudIconBodyText("effects\\menugfx\\gui_master")));
    CockpitSlotInit(&slot_);
  }
  void TearDown() override {
    HideSlot(&slot_);
    CockpitSlotDestroy(&slot_);
  }

  HudFrameWorld hud_;
  CockpitSlot slot_{};
};

// Icons of the demo's sheet shown as screen marks: the crosshair (32 x 32, its lines 24 pixels
// long around the cell's centre) and the two halves of the target bracket (16 x 32, each drawn
// 8 pixels wide and 28 high in the middle of its cell), at the view's centre and away from it.
struct IconCase {
  const char* name;
  int32_t icon;
  int32_t x, y;
  Box drawn;
};

void PrintTo(const IconCase& c, std::ostream* out) { *out << c.name << " at " << c.x << ", " << c.y; }

class HudIconMark : public HudIconFrame, public ::testing::WithParamInterface<IconCase> {};

TEST_P(HudIconMark, CoversItsIconsPixels) {
  const IconCase& c = GetParam();
  ShowSlotIcon(c.icon, kIconBody, &slot_, hud_.scene, c.x, c.y);
  const std::vector<uint32_t> frame = hud_.Frame();
  ASSERT_EQ(frame.size(), kSize * kSize);
  const Box drawn = DrawnBox(frame);
  EXPECT_EQ(drawn.right - drawn.left, c.drawn.right - c.drawn.left) << drawn;
  EXPECT_EQ(drawn.bottom - drawn.top, c.drawn.bottom - c.drawn.top) << drawn;
  // The rasteriser's rounding may put the mark one pixel off its place, not more.
  EXPECT_NEAR(drawn.left, c.drawn.left, 1) << drawn;
  EXPECT_NEAR(drawn.top, c.drawn.top, 1) << drawn;
}

INSTANTIATE_TEST_SUITE_P(
    DemoSheet, HudIconMark,
    ::testing::Values(IconCase{"crosshair", 389, 0, 0, {-12, -12, 11, 11}},
                      IconCase{"crosshair", 389, 20, -15, {8, -27, 31, -4}},
                      IconCase{"left bracket", 400, -10, 6, {-14, -8, -7, 19}},
                      IconCase{"right bracket", 401, 12, -5, {8, -19, 15, 8}}));

// A shield bar as the overlay shows it: its texture window moved to the cell of a full bar, as
// long as the bar's steps and one bar row high, over the sheet's opaque bar rows.
TEST_F(HudIconFrame, BarCoversItsLengthAndOneRow) {
  constexpr int32_t kSteps = 20;
  AttachSlot(hud_.scene, &slot_, kIconBody);
  ASSERT_NE(slot_.instance.Get(), nullptr);
  const BarCellPos cell = BarCell(kSteps, 100, 100, 0);
  InstAnimTextureStep(slot_.instance.Get(), cell.x, cell.y, kSteps);
  B3D_InstSetPos(slot_.instance.Get(), 4, 10, 0);
  InstOrFlags(slot_.instance.Get(), 0, kSlotScreenMark);
  const std::vector<uint32_t> frame = hud_.Frame();
  ASSERT_EQ(frame.size(), kSize * kSize);
  const Box drawn = DrawnBox(frame);
  EXPECT_EQ(drawn.right - drawn.left + 1, kSteps) << drawn;
  EXPECT_EQ(drawn.bottom - drawn.top + 1, kBarCellRows) << drawn;
  EXPECT_NEAR(drawn.left, 4 - kSteps / 2, 1) << drawn;
  EXPECT_NEAR(drawn.top, 10 - kBarCellRows / 2, 1) << drawn;
}

}  // namespace
