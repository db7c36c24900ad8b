// The demo HUD's plates drawn by the engine frame on the OpenGL device (SDL's offscreen driver,
// Mesa's software rasteriser), with the bodies and pictures the demo's tools make: the message
// panel's plain-colour frame (a plate without a texture) must come out in its colour, and the
// stardust plate, drawn in the instanced batch, must show seen from either side; a plate the HUD
// draws its texts into shows its texture's colours as they are, neither darkened nor brightened.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bodies/body_text_writer.h"
#include "images/image_writer.h"
#include "render/records/instance_records.h"
#include "scene/pass_gathering.h"
#include "support/hud_frame_world.h"

namespace {

constexpr uint32_t kSize = 64;
constexpr int32_t kPlateBody = 9;
constexpr uint32_t kBackground = 0x000000;

struct Rgb {
  int r, g, b;
};

void PrintTo(const Rgb& c, std::ostream* out) { *out << c.r << "," << c.g << "," << c.b; }

Rgb At(const std::vector<uint32_t>& frame, uint32_t x, uint32_t y) {
  const uint32_t p = frame[y * kSize + x];
  return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
}

class PlateWorld {
 public:
  void Open() { hud_.Open(kSize); }
  InstanceRecord* Plate(const std::string& text, int32_t distance, int32_t yaw, int32_t x = 0) {
    return hud_.Plate(kPlateBody, text, distance, yaw, x);
  }
  std::vector<uint32_t> Frame() { return hud_.Frame(); }

  HudFrameWorld hud_;
};

// The message panel's frame (60) and back plate (482): plates of plain colour, without a
// texture, seen from the front and from behind, each in its own colour.
struct PlainPlate {
  int id;
  uint32_t yaw;
  Rgb colour;
};

void PrintTo(const PlainPlate& c, std::ostream* out) { *out << "body " << c.id << " turned " << c.yaw; }

class PlainPlateFrame : public ::testing::TestWithParam<PlainPlate>, public PlateWorld {};

TEST_P(PlainPlateFrame, ShowsItsColourFromEitherSide) {
  const PlainPlate& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open());
  std::string text;
  for (const auto& [id, body] : bodytool::HudMessagePanelBodies()) {
    if (id == c.id) text = body;
  }
  ASSERT_FALSE(text.empty());
  ASSERT_NE(Plate(text, 600, c.yaw), nullptr);
  const std::vector<uint32_t> frame = Frame();
  ASSERT_EQ(frame.size(), kSize * kSize);
  const Rgb middle = At(frame, kSize / 2, kSize / 2);
  EXPECT_NEAR(middle.r, c.colour.r, 3);
  EXPECT_NEAR(middle.g, c.colour.g, 3);
  EXPECT_NEAR(middle.b, c.colour.b, 3);
}

// The stardust plate (a plate of a two-sided material) drawn in the instanced batch, from the
// front and from behind: it covers the pixels the same plates cover drawn one by one. (Their
// colours differ: the batch draws the texture's colours only.)
class BatchedPlateFrame : public ::testing::TestWithParam<uint32_t>, public PlateWorld {};

TEST_P(BatchedPlateFrame, CoversWhatThePlatesCoverDrawnOneByOne) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Two of them, so the engine batches them.
  InstanceRecord* plates[2] = {Plate(bodytool::DustBodyText(), 3000, GetParam(), -1200),
                               Plate(bodytool::DustBodyText(), 3000, GetParam(), 1200)};
  ASSERT_TRUE(plates[0] && plates[1]);
  std::vector<bool> covered[2];
  for (int batched = 0; batched < 2; ++batched) {
    for (InstanceRecord* plate : plates) {
      if (batched) plate->flags |= kInstBatchAlways;
      else plate->flags &= ~kInstBatchAlways;
    }
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), kSize * kSize);
    for (uint32_t p : frame) covered[batched].push_back((p & 0xFFFFFF) != kBackground);
  }
  int one = 0, both = 0, differ = 0;
  std::string picture;
  for (size_t i = 0; i < covered[0].size(); ++i) {
    one += covered[0][i] ? 1 : 0;
    both += covered[0][i] && covered[1][i] ? 1 : 0;
    differ += covered[0][i] != covered[1][i] ? 1 : 0;
    picture += covered[1][i] ? (covered[0][i] ? '#' : '+') : (covered[0][i] ? '-' : '.');
    if (i % kSize == kSize - 1) picture += '\n';
  }
  EXPECT_GT(one, 100) << picture;
  // Only the discs' rims may differ (the batch blends the texture's edge where the plate drawn
  // by itself tests its alpha).
  EXPECT_LE(differ, one / 8) << "batched '+', one by one '-', both '#'\n" << picture;
  EXPECT_GT(both, one * 7 / 8) << picture;
}

// A plate of a drawn texture (the status read-out's tiles, the message text, the galaxy map's
// looks): the read-out's steady dark blue and its hostile red come out in those colours. (Their
// material once glowed at 2.55 times the texture, so the dark blue showed as a light cyan.)
class TexturedPlateFrame : public ::testing::TestWithParam<Rgb>, public PlateWorld {};

TEST_P(TexturedPlateFrame, ShowsItsTexturesColour) {
  const Rgb c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open());
  const uint32_t argb = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
  const image_tool::Bytes tga = image_tool::MakeTga(2, 32, 8, 8, std::vector<uint32_t>(64, argb));
  hud_.world.WriteGameFile("textures/plate_probe.tga", std::string(tga.begin(), tga.end()));
  ASSERT_NE(Plate(bodytool::HudPlateBodyText("plate_probe", 1, 1, 200, "plate_probe"), 600, 0), nullptr);
  const std::vector<uint32_t> frame = Frame();
  ASSERT_EQ(frame.size(), kSize * kSize);
  const Rgb middle = At(frame, kSize / 2, kSize / 2);
  EXPECT_NEAR(middle.r, c.r, 3);
  EXPECT_NEAR(middle.g, c.g, 3);
  EXPECT_NEAR(middle.b, c.b, 3);
}

INSTANTIATE_TEST_SUITE_P(StatusColours, TexturedPlateFrame,
                         ::testing::Values(Rgb{0x34, 0x62, 0x8F}, Rgb{0xD2, 0x01, 0x01}, Rgb{255, 255, 255}));

INSTANTIATE_TEST_SUITE_P(Stardust, BatchedPlateFrame, ::testing::Values(0u, 0x8000u));

INSTANTIATE_TEST_SUITE_P(MessagePanel, PlainPlateFrame,
                         ::testing::Values(PlainPlate{60, 0, {90, 170, 255}}, PlainPlate{60, 0x8000, {90, 170, 255}},
                                           PlainPlate{482, 0, {20, 30, 60}}, PlainPlate{482, 0x8000, {20, 30, 60}}));

}  // namespace
