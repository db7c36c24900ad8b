// The statistics lines on the screen, on the OpenGL device (SDL's offscreen driver, Mesa's
// software rasteriser): the GUI master opens the HUD's font (the demo's "Tahoma16") as the game
// does, one camera clears the screen to a plain colour, and frames run as the game loop runs
// them, the engine's frame and then the screen update. The lines stand at the top left of the
// frame only while their mode bits are set; the status text holds no more than one frame's lines.
#include "render/status_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "images/image_writer.h"
#include "render/render.h"
#include "render/screen_update.h"
#include "render/records/camera_records.h"
#include "scene/engine_frame.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "support/frame_world.h"

namespace {

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 96;
constexpr uint32_t kBackground = 0x142850;
constexpr int32_t kUnusedBody = 7;
constexpr uint32_t kClearTarget = 0x10 | 0x20;
// The HUD font's cells are 16 pixels high; the lines begin below a margin of 2.
constexpr uint32_t kFirstLineTop = 2;
constexpr uint32_t kLineHeight = 16;

class StatusTextFrame : public ::testing::Test {
 protected:
  void Open(bool withHudFont) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string error;
    ASSERT_TRUE(world_.Open(kWidth, kHeight, false, &error)) << error;
    // A body in the engine's cache has the world reset the engine when it closes, which frees
    // the scene made here; the scene itself shows none.
    ASSERT_NE(world_.CacheCube(kUnusedBody, false), nullptr);
    if (withHudFont) {
      for (const image_tool::NamedFile& file : image_tool::DemoHudTextures()) {
        if (file.name.rfind("Tahoma16.", 0) == 0)
          world_.WriteGameFile(file.name, std::string(file.bytes.begin(), file.bytes.end()));
      }
    }
    master_ = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
    ASSERT_NE(InitGuiMaster(master_), nullptr);
    gGuiMaster = master_;
    SceneRecord* scene = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_NE(camera, nullptr);
    B3D_CameraAddToScene(camera, scene);
    B3D_CameraSetBackgroundColor(camera, kBackground >> 16 & 0xFF, kBackground >> 8 & 0xFF, kBackground & 0xFF);
    camera->cameraFlags |= kClearTarget;
    B3D_SceneEnable(scene);
    // The screen update presents through the display the game made; its statistics need a rate.
    display_.flags = kDisplayBackBuffer;
    gDisplay = &display_;
    gSystem->frameRate = 50;
    gSystem->timeScale = 0x10000;
    gSystem->secondTimeScale = 0x10000;
    gSystem->statusText[0] = '\0';
  }
  void TearDown() override {
    gDisplay = nullptr;
    FreeAllCockpits(master_);
    MemFreeIfSet(master_);
    gGuiMaster = nullptr;
    // The font goes before the world closes the device under it.
    ReleaseFonts();
  }

  // The engine's frame, read back before the screen update presents it and appends the frame
  // statistics for the next one.
  std::vector<uint32_t> Frame() {
    UpdateEngine3DFrame();
    std::vector<uint32_t> pixels = world_.ReadBackBuffer();
    UpdateScreen();
    return pixels;
  }

  // Pixels of the rows [top, bottom) that are not the cleared background.
  static int Marked(const std::vector<uint32_t>& frame, uint32_t top, uint32_t bottom) {
    int count = 0;
    for (uint32_t y = top; y < bottom && y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) count += (frame[y * kWidth + x] & 0xFFFFFF) != kBackground ? 1 : 0;
    return count;
  }
  // Nearly white pixels (the letters) in the rows [top, bottom).
  static int Letters(const std::vector<uint32_t>& frame, uint32_t top, uint32_t bottom) {
    int count = 0;
    for (uint32_t y = top; y < bottom && y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t p = frame[y * kWidth + x];
        count += ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) ? 1 : 0;
      }
    return count;
  }

  FrameWorld world_;
  GuiMaster* master_ = nullptr;
  DisplayObject display_{};
};

TEST_F(StatusTextFrame, LinesStandAtTheTopLeftOnlyWhileTheirBitsAreSet) {
  Open(true);
  struct Case {
    const char* what;
    uint32_t modeFlags;
    bool firstLine, secondLine;
  };
  // The frame statistics are appended after a present, so they show over the next frame, above
  // that frame's quality line.
  const Case kCases[] = {
      {"no statistics bits", 0, false, false},
      {"frame statistics", kModeShowStats, true, false},
      {"quality line", kModeAqcStats, true, false},
      {"both, as a viewer starts", kModeShowStats | kModeAqcStats, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gSystem->modeFlags = c.modeFlags;
    Frame();
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), size_t{kWidth} * kHeight);
    const uint32_t second = kFirstLineTop + kLineHeight;
    EXPECT_EQ(Letters(frame, kFirstLineTop, second) > 40, c.firstLine);
    EXPECT_EQ(Letters(frame, second, second + kLineHeight) > 40, c.secondLine);
    // Nothing else of the frame is touched: below the lines, and everywhere without the bits.
    const uint32_t end = kFirstLineTop + kLineHeight * (c.secondLine ? 2 : 1) + 2;
    EXPECT_EQ(Marked(frame, c.firstLine ? end : 0, kHeight), 0);
  }
  // The statistics bits cleared again: the frame after shows nothing left over.
  gSystem->modeFlags = 0;
  Frame();
  EXPECT_EQ(Marked(Frame(), 0, kHeight), 0);
}

TEST_F(StatusTextFrame, TextHoldsOneFramesLinesFrameAfterFrame) {
  Open(true);
  gSystem->modeFlags = kModeShowStats | kModeAqcStats;
  for (int i = 0; i < 12; ++i) {
    UpdateEngine3DFrame();
    // Drawn and emptied by the engine's frame, whatever the frames before appended.
    EXPECT_STREQ(gSystem->statusText, "") << "frame " << i;
    UpdateScreen();
    const std::string text = gSystem->statusText;
    EXPECT_EQ(text.rfind("50 fps, Warp: 100% (real 100%), ", 0), 0u) << text;
    EXPECT_EQ(text.find("fps", text.find("fps") + 1), std::string::npos) << text;
  }
  // A text filled to its end (a loading screen's updates while no frame drew) is shown once and
  // then gone, not kept full so that no line could follow.
  std::memset(gSystem->statusText, 'x', 255);
  gSystem->statusText[255] = '\0';
  UpdateEngine3DFrame();
  EXPECT_STREQ(gSystem->statusText, "");
}

TEST_F(StatusTextFrame, WithoutTheHudFontTheTextIsEmptiedUndrawn) {
  Open(false);
  ASSERT_LT(master_->font, 0);
  gSystem->modeFlags = kModeShowStats | kModeAqcStats;
  Frame();
  EXPECT_EQ(Marked(Frame(), 0, kHeight), 0);
  EXPECT_EQ(std::string(gSystem->statusText).rfind("50 fps", 0), 0u);
}

}  // namespace
