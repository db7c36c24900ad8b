// The screen update and its statistics lines on the null device: the window-only display, the
// suppressed present, the frame-rate and full-text edges, the warp figures, the allocation
// delta, and the quality line appended after the frame line.
#include "render/screen_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "platform/gpu_constants.h"
#include "platform/gpu_null.h"
#include "render/quality_stats.h"
#include "support/display_world.h"

namespace {

// Fixture with the stats shown at 60 frames and both time scales at 0x10000, which the warp
// figures print as 100%.
class ScreenUpdate : public DisplayWorld {
 protected:
  void SetUp() override {
    DisplayWorld::SetUp();
    // If the display world did not come up, the test stops here before any screen update runs.
    ASSERT_TRUE(ready_);
    block_.modeFlags = kModeShowStats;
    block_.frameRate = 60;
    block_.timeScale = 0x10000;
    block_.secondTimeScale = 0x10000;
  }
  // Counts the null device log's lines that are exactly "Present()"; each comparison adds 0 or 1.
  int Presents() const {
    int n = 0;
    for (const std::string& line : GpuNullLog()) n += line == "Present()";
    return n;
  }
  // Reads statusText as a C string, up to its first NUL.
  std::string Text() const { return block_.statusText; }
};

TEST_F(ScreenUpdate, WindowOnlyDisplayNeverPresentsNorAppends) {
  display_.flags |= kDisplayWindowOnly;
  UpdateScreen();
  EXPECT_EQ(Presents(), 0);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(display_.flags & kDisplayFlipState, 0u);
}

// A suppressed present still sets the flip bit and appends the line; the next ordinary update
// presents once and clears the bit again.
TEST_F(ScreenUpdate, SuppressedPresentStillFlipsAndAppends) {
  block_.modeFlags |= kModeNoPresent;
  UpdateScreen();
  EXPECT_EQ(Presents(), 0);
  EXPECT_NE(display_.flags & kDisplayFlipState, 0u);
  EXPECT_EQ(Text().rfind("60 fps, Warp: 100% (real 100%), ", 0), 0u) << Text();
  block_.modeFlags &= ~kModeNoPresent;
  UpdateScreen();
  EXPECT_EQ(Presents(), 1);
  EXPECT_EQ(display_.flags & kDisplayFlipState, 0u);
}

TEST_F(ScreenUpdate, NothingAppendedWithoutFrameRateOrFlagOrRoom) {
  block_.frameRate = 0;
  UpdateScreen();
  EXPECT_EQ(Text(), "");
  block_.frameRate = 60;
  block_.modeFlags = 0;
  UpdateScreen();
  EXPECT_EQ(Text(), "");
  block_.modeFlags = kModeShowStats;
  // 255 characters plus the NUL fill all 256 bytes, leaving no room, so the update must leave the
  // text as it was.
  const std::string full(255, 'x');
  std::memcpy(block_.statusText, full.c_str(), 256);
  UpdateScreen();
  EXPECT_EQ(Text(), full);
}

TEST_F(ScreenUpdate, AppendStopsAtTheTextsEnd) {
  // 250 characters leave five bytes before the NUL at index 255, so the appended line is cut to
  // "60 fp" and the last byte stays NUL.
  const std::string start(250, 'y');
  std::memcpy(block_.statusText, start.c_str(), start.size() + 1);
  DrawFrameStats(nullptr);
  EXPECT_EQ(Text(), start + "60 fp");
  EXPECT_EQ(block_.statusText[255], '\0');
}

TEST_F(ScreenUpdate, WarpAndRealFollowBothScales) {
  // Twice the unit gives 200%; the expected real figure, 100%, equals 2 × 0.5, the product of both
  // scales.
  block_.timeScale = 0x20000;
  block_.secondTimeScale = 0x8000;
  DrawFrameStats(nullptr);
  EXPECT_NE(Text().find("Warp: 200% (real 100%)"), std::string::npos) << Text();
}

TEST_F(ScreenUpdate, AllocsAreTheDeltaSinceThePreviousLine) {
  // The first call sets the baseline; three allocations before the second call make its delta 3,
  // and the text is emptied so only the second line is checked.
  DrawFrameStats(nullptr);
  void* blocks[3];
  for (void*& b : blocks) b = MemAlloc(16, 0);
  block_.statusText[0] = '\0';
  DrawFrameStats(nullptr);
  for (void* b : blocks) MemFree(b, 16, 0);
  const std::string text = Text();
  EXPECT_NE(text.find(", 3 Allocs"), std::string::npos) << text;
  const std::string megabytes = text.substr(text.find("%), ") + 4);
  EXPECT_NE(megabytes.find(" MB, "), std::string::npos);
}

TEST_F(ScreenUpdate, WithoutABackBufferTheLineCountsTheSurfacesRects) {
  // With the flags cleared the line shows the surface's updateCount, 7, as four digits.
  display_.flags = 0;
  DisplaySurface drawn{};
  drawn.updateCount = 7;
  DrawFrameStats(&drawn);
  EXPECT_EQ(Text().rfind("60 fps, 0007 Rect., ", 0), 0u) << Text();
  EXPECT_EQ(Text().back(), ' ');
  // No display list children: the update composes nothing and presents nothing.
  UpdateScreen();
  EXPECT_EQ(Presents(), 0);
}

class QualityStats : public ScreenUpdate {
 protected:
  // The scene is ended and begun again so FormatAqcStats, which ends the frame's scene, has one
  // open.
  void SetUp() override {
    ScreenUpdate::SetUp();
    block_.modeFlags = kModeAqcStats;
    block_.qualityLevel = 3;
    gParticlesDrawn = 12;
    gTextureSwaps = 4;
    gTextureLoads = 1;
    gCollisionModelBytes = 5000;
    Record()->device->EndScene();
    ASSERT_TRUE(GpuSucceeded(Record()->device->BeginScene()));  // the frame's scene
  }
  void TearDown() override {
    gParticlesDrawn = gTextureSwaps = gTextureLoads = gCollisionModelBytes = 0;
    ScreenUpdate::TearDown();
  }
};

TEST_F(QualityStats, LineIsAppendedAfterTheFrameLineAndCountersReset) {
  std::strcpy(block_.statusText, "60 fps|");
  EXPECT_TRUE(FormatAqcStats());
  // 5000 bytes shows as 0004 KB, the truncated quotient of 5000 / 1024; the counters are padded to
  // three digits.
  EXPECT_EQ(Text(), "60 fps|AQC: 3, prts: 012,tswaps: 004,tloads: 001, Rapid: 0004 KB");
  EXPECT_EQ(gParticlesDrawn + gTextureSwaps + gTextureLoads, 0);
}

TEST_F(QualityStats, FlagClearOrFailedEndSceneKeepsTextAndCounters) {
  block_.modeFlags = 0;
  EXPECT_TRUE(FormatAqcStats());
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(gParticlesDrawn, 12);
  block_.modeFlags = kModeAqcStats;
  // The next EndScene fails once, so the call returns false without writing text or resetting the
  // counters.
  GpuInjectResult("EndScene", kGpuErrInvalidCall, 1);
  EXPECT_FALSE(FormatAqcStats());
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(gTextureSwaps, 4);
}

TEST_F(QualityStats, FullTextIsUnchanged) {
  const std::string full(255, 'z');
  std::memcpy(block_.statusText, full.c_str(), 256);
  EXPECT_TRUE(FormatAqcStats());
  EXPECT_EQ(Text(), full);
}

}  // namespace
