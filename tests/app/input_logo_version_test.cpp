// Version report, logo screen, "Input" event and low-memory hook: the version text's
// normalisation and its cut in the SystemBlock, the logo screen's surfaces, load flags and
// picture name through a recording renderer, the input event against an assembled story, and
// the steps of the low-memory hook.
#include "app/input_logo_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/render_logo.h"
#include "scene/body_cache.h"
#include "scene/engine_lifecycle.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "support/catalog_world.h"
#include "support/script_runner.h"

namespace {

// A SystemBlock of the test's own in place of the game's.
class SystemBlockTest : public ::testing::Test {
 protected:
  // SetUp points gSystem at a zeroed block owned by the fixture, so each test starts with empty
  // version text, no quality reduction and zero memory size. TearDown restores the saved pointer,
  // so later tests see the game's block again.
  void SetUp() override {
    saved_ = gSystem;
    block_ = SystemBlock{};
    gSystem = &block_;
  }
  void TearDown() override { gSystem = saved_; }

  SystemBlock block_{};
  SystemBlock* saved_ = nullptr;
};

using VersionInfo = SystemBlockTest;

TEST_F(VersionInfo, CommasBecomeDotsBlanksGoAndTheBlockKeepsThirteen) {
  struct Case {
    const char* raw;
    const char* returned;
    const char* stored;
  };
  const Case kCases[] = {
      {"1, 2, 0, 5", "1.2.0.5", "1.2.0.5"},
      {"1,2,0,5", "1.2.0.5", "1.2.0.5"},
      {" 2 ,  11 , 3 , 0 ", "2.11.3.0", "2.11.3.0"},
      {"1.0.0.1", "1.0.0.1", "1.0.0.1"},
      // Exactly 13 characters fit with the terminator.
      {"10, 20, 300, 40", "10.20.300.40", "10.20.300.40"},
      {"100, 20, 300, 4", "100.20.300.4", "100.20.300.4"},
      {"1000, 200, 30, 4", "1000.200.30.4", "1000.200.30.4"},
      // Longer ones are cut in the block and returned whole.
      {"10, 20, 300, 4000", "10.20.300.4000", "10.20.300.400"},
      {"2009, 8, 27, 192329", "2009.8.27.192329", "2009.8.27.192"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    // Filling the buffer with 'x' first makes the STREQ fail unless the call writes its own
    // terminator, even in the empty case, where only the terminator is stored.
    std::memset(block_.versionText, 'x', sizeof block_.versionText);
    EXPECT_EQ(ReadVersionInfoFrom(c.raw), c.returned) << c.raw;
    EXPECT_STREQ(block_.versionText, c.stored) << c.raw;
  }
}

TEST_F(VersionInfo, MissingResourceGivesEmptyAndKeepsTheOldText) {
  ReadVersionInfoFrom("3, 1, 4, 1");
  EXPECT_EQ(ReadVersionInfoFrom(nullptr), "");
  EXPECT_STREQ(block_.versionText, "3.1.4.1");
}

// Only the shape of the running program's version is checked: no commas and no blanks. substr
// clamps, so a version shorter than 13 characters must appear in the block whole.
TEST_F(VersionInfo, TheProgramsOwnVersionIsNormalised) {
  std::string version = ReadVersionInfo();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find(','), std::string::npos);
  EXPECT_EQ(version.find(' '), std::string::npos);
  EXPECT_EQ(std::string(block_.versionText), version.substr(0, 13));
}

// ---- Logo screen ----------------------------------------------------------------------------

struct RendererLog {
  std::vector<std::string> calls;
  std::string pictureName;
  uint32_t pictureFlags = 0;
  int createLimit = 100;  // creations that succeed
  bool pictureExists = true;
  DisplaySurface* target = nullptr;
  std::vector<int32_t> surfaceIndexes;
  DisplaySurface displaySurfaces[4] = {};
};
// The fakes are plain function pointers with no context argument, so they reach the log through
// this pointer. LogoScreen sets it in SetUp and clears it in TearDown.
RendererLog* gLog = nullptr;

// Logs the size, depth and usage, then makes a real image handle with kSurfaceNoDevice added, so
// no display device is needed. These handles go back through FakeRelease, which keeps the memory
// counters balanced.
DisplaySurface* FakeCreate(int32_t depth, int32_t width, int32_t height, uint32_t usage) {
  gLog->calls.push_back("create " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                        std::to_string(depth) + " usage " + std::to_string(usage));
  // The counter is decremented after the test. With a limit of 1, the first call sees 1 and
  // succeeds, leaving 0, and the second call sees 0 and returns null.
  if (gLog->createLimit-- <= 0) return nullptr;
  return CreateImageHandle(depth, width, height, usage | kSurfaceNoDevice);
}
// Logs the name and flags, then returns a small 8x8 handle, or null when pictureExists is false,
// to stand for a missing picture.
DisplaySurface* FakeLoad(const char* name, uint32_t flags, int32_t, int32_t) {
  gLog->pictureName = name;
  gLog->pictureFlags = flags;
  gLog->calls.push_back("load");
  return gLog->pictureExists ? CreateImageHandle(32, 8, 8, kSurfaceNoDevice) : nullptr;
}
void FakeStretch(DisplaySurface* target, DisplaySurface*) {
  gLog->target = target;
  gLog->calls.push_back("stretch");
}
void FakeUpdate() { gLog->calls.push_back("present"); }
int32_t FakeRelease(DisplaySurface** slot) {
  gLog->calls.push_back("release");
  return ReleaseImageHandle(slot);
}
// Hands out the log's own array entries rather than created handles and records the order of
// indexes asked for, so the tests can check both the order and that these surfaces are never
// released.
DisplaySurface* FakeDisplaySurface(const DisplayObject*, int32_t index) {
  gLog->surfaceIndexes.push_back(index);
  return &gLog->displaySurfaces[index];
}
bool FakeSquares() {
  gLog->calls.push_back("squares");
  return true;
}
void FakeTextures() { gLog->calls.push_back("textures"); }
void FakeBodies(EngineState3D*) { gLog->calls.push_back("bodies"); }

// Aggregate initialisation is positional, so each fake fills the VersionLogoServices slot at the
// same position.
const VersionLogoServices kFakeServices = {FakeSquares, FakeCreate,   FakeLoad,           FakeStretch, FakeUpdate,
                                           FakeRelease, FakeDisplaySurface, FakeTextures, FakeBodies};

class LogoScreen : public SystemBlockTest {
 protected:
  // usageWords[4] = 0x55 shows up as "usage 85" in the create call. With the 640x480x32 display,
  // usageWords[0] = 0x300 matches PictureLoadFlags(0x300, 32), which gives 0x2000 | 0x8000000.
  void SetUp() override {
    SystemBlockTest::SetUp();
    block_.product = &kProductRecord;
    block_.usageWords[0] = 0x300;
    block_.usageWords[4] = 0x55;
    gLog = &log_;
    SetVersionLogoServices(&kFakeServices);
    savedDisplay_ = gDisplay;
    device_ = DisplayDevice{640, 480, 32};
    display_ = DisplayObject{0, &device_, nullptr};
    gDisplay = &display_;
  }
  // Surfaces are freed while the fakes and gLog are still installed, because the release goes
  // through FakeRelease, which writes to the log.
  void TearDown() override {
    FreeLogoSurfaces();
    SetVersionLogoServices(nullptr);
    gDisplay = savedDisplay_;
    gLog = nullptr;
    SystemBlockTest::TearDown();
  }

  RendererLog log_;
  DisplayDevice device_{};
  DisplayObject display_{};
  DisplayObject* savedDisplay_ = nullptr;
};

// Depths 8 and 16 select 0x100, depths 24 and 31 select 0x200, and depth 32 selects 0x2000. Usage
// bit 0x1 adds 0x1. 0x8000000 is added unless the usage has 0x4000, which is added instead, so
// (0x4300, 32) gives 0x2000 | 0x4000 = 0x6000.
TEST(PictureLoadFlags, DepthPicksThePictureFormat) {
  struct Case {
    uint32_t usage;
    int32_t depth;
    uint32_t flags;
  };
  const Case kCases[] = {
      {0x300, 16, 0x100 | 0x8000000},
      {0x200, 8, 0x100 | 0x8000000},
      {0x300, 24, 0x200 | 0x8000000},
      {0x100, 31, 0x200 | 0x8000000},
      {0x300, 32, 0x2000 | 0x8000000},
      {0x1, 32, 0x2001 | 0x8000000},
      // 0x4000 keeps the last flag off.
      {0x4300, 32, 0x6000},
      {0x4000, 16, 0x4100},
  };
  for (const Case& c : kCases) EXPECT_EQ(PictureLoadFlags(c.usage, c.depth), c.flags) << c.usage << " " << c.depth;
}

// With no display flags, one surface of the display's size is created. The picture is stretched
// into gLogoSurfaces[0] and presented, and the final release is the loaded picture's. The second
// slot stays null.
TEST_F(LogoScreen, CreatesASurfaceOfTheDisplaySizeAndDrawsThePicture) {
  ASSERT_EQ(ShowLogoScreen(), 1);
  std::vector<std::string> expected = {"squares", "create 640x480x32 usage 85", "load", "stretch", "present",
                                       "release"};
  EXPECT_EQ(log_.calls, expected);
  EXPECT_EQ(log_.pictureName, "L\\true\\ulnaruniverse logo_HD");
  EXPECT_EQ(log_.pictureFlags, 0x2000u | 0x8000000u);
  ASSERT_NE(gLogoSurfaces[0], nullptr);
  EXPECT_EQ(log_.target, gLogoSurfaces[0]);
  EXPECT_EQ(gLogoSurfaces[1], nullptr);
}

// The second-list flag asks for a second created surface. A depth of 16 switches the load flags to
// 0x100 | 0x8000000.
TEST_F(LogoScreen, SecondScreenListGetsASecondSurface) {
  display_.flags = kDisplaySecondScreenList;
  device_.bitDepth = 16;
  ASSERT_EQ(ShowLogoScreen(), 1);
  EXPECT_NE(gLogoSurfaces[0], nullptr);
  EXPECT_NE(gLogoSurfaces[1], nullptr);
  EXPECT_EQ(log_.pictureFlags, 0x100u | 0x8000000u);
}

// kDisplayNoScreenLists makes the logo borrow the display's surfaces instead of creating any. With
// the second-list flag as well, it asks for indexes 1, 0, 3, 2 in that order, so slot 0 gets
// surface 1 and slot 3 gets surface 2.
TEST_F(LogoScreen, DisplaysOwnSurfacesAreTakenSecondFirstFourthThird) {
  display_.flags = kDisplayNoScreenLists | kDisplaySecondScreenList;
  ASSERT_EQ(ShowLogoScreen(), 1);
  EXPECT_EQ(log_.surfaceIndexes, (std::vector<int32_t>{1, 0, 3, 2}));
  EXPECT_EQ(gLogoSurfaces[0], &log_.displaySurfaces[1]);
  EXPECT_EQ(gLogoSurfaces[3], &log_.displaySurfaces[2]);
  for (const std::string& call : log_.calls) EXPECT_NE(call.rfind("create", 0), 0u) << call;
  // The display's own surfaces are not this unit's to release.
  FreeLogoSurfaces();
  EXPECT_EQ(log_.calls.back(), "release");  // only the picture was released
  log_.calls.clear();
  // Without the second-list flag, only one borrowed surface, index 1, is asked for.
  display_.flags = kDisplayNoScreenLists;
  log_.surfaceIndexes.clear();
  ASSERT_EQ(ShowLogoScreen(), 1);
  EXPECT_EQ(log_.surfaceIndexes, (std::vector<int32_t>{1}));
}

// A limit of 1 lets the first surface be created and fails the second. The call returns 0, the
// first surface is released so both slots are null, and no load is attempted.
TEST_F(LogoScreen, FailedSurfaceGivesZeroAndLeavesNothingBehind) {
  display_.flags = kDisplaySecondScreenList;
  log_.createLimit = 1;
  EXPECT_EQ(ShowLogoScreen(), 0);
  EXPECT_EQ(gLogoSurfaces[0], nullptr);
  EXPECT_EQ(gLogoSurfaces[1], nullptr);
  for (const std::string& call : log_.calls) EXPECT_NE(call, "load");
}

// A null picture still counts as success, but the sequence stops at the load: no stretch, present
// or release follows.
TEST_F(LogoScreen, MissingPictureIsNoFailure) {
  log_.pictureExists = false;
  EXPECT_EQ(ShowLogoScreen(), 1);
  std::vector<std::string> expected = {"squares", "create 640x480x32 usage 85", "load"};
  EXPECT_EQ(log_.calls, expected);
}

TEST_F(LogoScreen, NoDisplayMeansNoSurfaces) {
  gDisplay = nullptr;
  EXPECT_EQ(ShowLogoScreen(), 0);
}

// The byte counter is the same after the second show as after the first, so the second call must
// release the first call's surfaces and picture before making new ones.
TEST_F(LogoScreen, ShowingTwiceReleasesTheFirstSurfaces) {
  ASSERT_EQ(ShowLogoScreen(), 1);
  uint32_t before = gMemCounters.currentBytes;
  ASSERT_EQ(ShowLogoScreen(), 1);
  EXPECT_EQ(gMemCounters.currentBytes, before);
}

// ---- Low-memory hook ------------------------------------------------------------------------

class LowMemory : public LogoScreen {
 protected:
  // A zeroed engine makes gEngine3D non-null, so the hook also calls the bodies service. TearDown
  // restores the engine and uninstalls the hook before the logo fixture's TearDown.
  void SetUp() override {
    LogoScreen::SetUp();
    savedEngine_ = gEngine3D;
    gEngine3D = &engine_;
  }
  void TearDown() override {
    gEngine3D = savedEngine_;
    SetLowMemoryHook(nullptr);
    LogoScreen::TearDown();
  }
  EngineState3D engine_{};
  EngineState3D* savedEngine_ = nullptr;
};

// Each call raises qualityReduction by one, but only below 1200 MB, and never past 4. For example,
// 1000 MB with 5 calls from 0 gives 4, and 512 MB with 2 calls from 3 gives 4. At 1200 MB or more
// the value stays as it was, even at 4.
TEST_F(LowMemory, QualityDropsOnlyBelow1200MegabytesAndStopsAtFour) {
  struct Case {
    int32_t memoryMB;
    uint32_t startReduction;
    int calls;
    uint32_t reduction;
  };
  const Case kCases[] = {
      {1000, 0, 1, 1}, {1000, 0, 5, 4}, {1199, 0, 3, 3}, {512, 3, 2, 4},
      {1200, 0, 5, 0}, {4096, 2, 3, 2}, {1200, 4, 1, 4},
  };
  for (const Case& c : kCases) {
    // Both fields are set in every case because all cases share one fixture.
    block_.physicalMemoryMB = c.memoryMB;
    block_.qualityReduction = c.startReduction;
    for (int k = 0; k < c.calls; ++k) OnLowMemory();
    EXPECT_EQ(block_.qualityReduction, c.reduction) << c.memoryMB << " MB, " << c.calls << " calls";
  }
}

// With an engine, unused bodies are released before textures. With gEngine3D null, only textures
// are released.
TEST_F(LowMemory, BodiesGoFirstThenTextures) {
  block_.physicalMemoryMB = 4096;
  OnLowMemory();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"bodies", "textures"}));
  log_.calls.clear();
  gEngine3D = nullptr;  // before the 3D engine exists only textures can go
  OnLowMemory();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"textures"}));
}

// After SetLowMemoryHandler, a call through the memory manager has the same effect as calling
// OnLowMemory directly: at 1000 MB the reduction goes to 1, and the bodies and textures steps both
// run.
TEST_F(LowMemory, TheMemoryManagerCallsTheInstalledHook) {
  block_.physicalMemoryMB = 1000;
  SetLowMemoryHandler();
  CallLowMemoryHandler();
  EXPECT_EQ(block_.qualityReduction, 1u);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"bodies", "textures"}));
}

TEST_F(LowMemory, TheTableBlocksTheScriptEngineKeptAreGivenBack) {
  // A table filled from its last key down with its keys too far apart to be numbered keeps its
  // entries in chunks, whose whole ones the engine keeps; a large one filled in order keeps only
  // its data, in one run the engine keeps instead.
  struct Case {
    const char* name;
    int32_t keys;
    bool descending;
  };
  // With 600 descending keys, k = 0 sets key 1797 (3 × 599) and k = 599 sets key 0, each key 3
  // apart. The 20000 keys are set in order from 0.
  for (const Case& c : {Case{"entry chunks", 600, true}, Case{"data run", 20000, false}}) {
    SCOPED_TRACE(c.name);
    // The local engine dies with each loop pass, so gScriptEngine is put back at the end of the
    // case.
    ScriptEngine* previous = gScriptEngine;
    ScriptEngine script{};
    ASSERT_TRUE(InitEngineContext(&script));
    ScriptValue table{};
    AllocTableValue(&table);
    for (int32_t k = 0; k < c.keys; ++k) {
      ScriptValue key{};
      SetValueInt(&key, c.descending ? 3 * (c.keys - 1 - k) : k);
      TableSet(&table, &key, &key);
    }
    // Releasing the table is what leaves a block with the engine. The next line checks the list
    // that matches the way the table was filled.
    ReleaseValue(&table);
    const bool kept = c.descending ? script.spareEntryBlocks != nullptr : script.keptRun != nullptr;
    EXPECT_TRUE(kept);
    // The hook must empty both lists whichever one held the block. FreeEngineTables then frees the
    // rest of the engine.
    OnLowMemory();
    EXPECT_EQ(script.spareEntryBlocks, nullptr);
    EXPECT_EQ(script.keptRun, nullptr);
    FreeEngineTables(&script);
    gScriptEngine = previous;
  }
}

// The element block a large array lets go waits with the script engine for the next large
// array; the low-memory hook gives it back.
TEST_F(LowMemory, TheArrayBlockTheScriptEngineKeptIsGivenBack) {
  // 6000 inserts at -1 grow a large array, and releasing it leaves its element block in
  // keptElements.
  ScriptEngine* previous = gScriptEngine;
  ScriptEngine script{};
  ASSERT_TRUE(InitEngineContext(&script));
  ScriptValue array{};
  AllocArrayValue(&array, 0);
  for (int32_t k = 0; k < 6000; ++k) {
    ScriptValue value{};
    SetValueInt(&value, k);
    ArrayInsert(&array, -1, &value);
  }
  ReleaseValue(&array);
  EXPECT_NE(script.keptElements, nullptr);
  OnLowMemory();
  EXPECT_EQ(script.keptElements, nullptr);
  FreeEngineTables(&script);
  gScriptEngine = previous;
}

// The game's own hook, over a real engine: a body no instance uses goes, a body in use stays.
TEST(LowMemoryHook, TheGamesHookFreesTheBodiesNoInstanceUses) {
  // The same one-body text is written as loose files for bodies 3 and 4.
  constexpr const char* kTinyBody =
      "BODIES: 1;\nPOINTS: 0;0;0; 10;0;0; 0;10;0; -1;-1;-1;\nPARTS: -1; 0;1;2; -1; -99; 0; -99; 0;";
  CatalogWorld world(3);
  world.block()->physicalMemoryMB = 4096;
  world.WriteLoose("objects/v/00003.pbd", kTinyBody);
  world.WriteLoose("objects/v/00004.pbd", kTinyBody);
  // Clears the fake service table so that the hook releases bodies and textures through the game's
  // own code.
  SetVersionLogoServices(nullptr);
  // Taken before the engine starts, so after ExitEngine3D the counter shows that loading, freeing
  // and reloading body 3 left nothing allocated.
  const uint32_t startBytes = gMemCounters.currentBytes;
  ASSERT_NE(InitEngine3D(), nullptr);
  ASSERT_NE(LoadBody(3), nullptr);
  // The instance holds body 4 in use, while body 3 is only loaded and has no user, so the hook
  // drops body 3 alone.
  InstanceRecord* user = B3D_InstAlloc();
  ASSERT_TRUE(B3D_InstSetBody(user, 4));
  OnLowMemory();
  EXPECT_EQ(B3D_FindBody(3), nullptr);
  EXPECT_NE(B3D_FindBody(4), nullptr);
  EXPECT_NE(LoadBody(3), nullptr);  // a freed body loads again on its next use
  ExitEngine3D();
  EXPECT_EQ(gMemCounters.currentBytes, startBytes);
}

// ---- The "Input" event ----------------------------------------------------------------------

// An assembled story whose class 150 answers "Input" through the application module's slot.
class InputEvent : public ScriptRunTest {
 protected:
  // A name list holding only its null end, so the module is registered just for its two resume
  // callbacks.
  static inline const char* const kAppNames[] = {nullptr};

  // A positive module index means registration worked. gLoopExit starts at 0, since the input
  // event sets it.
  void SetUp() override {
    ScriptRunTest::SetUp();
    savedState_ = gGameState;
    state_ = GameStateBlock{};
    InitGameStateBlock(&state_);
    gGameState = &state_;
    state_.moduleIndex = uint32_t(RegisterNativeModule(engine_, nullptr, kAppNames, AppResumeInt, AppResumeString,
                                                       nullptr));
    ASSERT_GT(state_.moduleIndex, 0u);
    gLoopExit = 0;
  }
  // The module string tables are freed before gGameState is restored, while state_ is still the
  // current block.
  void TearDown() override {
    FreeModuleStringTables(&state_);
    gGameState = savedState_;
    gLoopExit = 0;
    ScriptRunTest::TearDown();
  }

  // Pass a waiting task's answer, by cookie, on to the application's resume calls.
  static int32_t AppResumeInt(uint32_t cookie, int32_t value) {
    ResumeApplicationInt(cookie, value);
    return 0;
  }
  static void AppResumeString(uint32_t cookie, const char* text) { ResumeApplicationString(cookie, text); }

  GameStateBlock state_{};
  GameStateBlock* savedState_ = nullptr;
};

// Input(code): 99 waits in a native call, 27 asks to stop (-1), anything else is answered with
// code itself.
constexpr char kInputStory[] = R"(
.class 150
.method Input input params=1
.end
input:
  ldl 4
  pushb 27
  jne other
  pushb -1
  ret
other:
  ldl 4
  pushb 99
  jne answer
  push0
  native T_Wait
  ret
answer:
  ldl 4
  ret
)";

// Following kInputStory, 27 is answered with -1. Any other code except 99 is echoed, so -1 is also
// answered with -1. Only a -1 answer sets gLoopExit to 1.
TEST_F(InputEvent, TheHandlersAnswerComesBackAndMinusOneEndsTheLoop) {
  ASSERT_TRUE(Load(kInputStory)) << error_;
  struct Case {
    int32_t code;
    int32_t answer;
    uint32_t loopExit;
  };
  const Case kCases[] = {{5, 5, 0}, {0, 0, 0}, {28, 28, 0}, {-2, -2, 0}, {27, -1, 1}, {-1, -1, 1}};
  for (const Case& c : kCases) {
    // The exit flag is reset for each case because the event only ever sets it.
    gLoopExit = 0;
    EXPECT_EQ(RaiseInputEvent(c.code), c.answer) << c.code;
    EXPECT_EQ(gLoopExit, c.loopExit) << c.code;
  }
}

// Key 27 from the fake key source reaches the handler, and its -1 answer makes ProcessFrameInput
// return 0 and set gLoopExit. Frame input state is reset on both sides so that no key state
// carries over.
TEST_F(InputEvent, MinusOneFromTheHandlerEndsTheFramesInput) {
  ASSERT_TRUE(Load(kInputStory)) << error_;
  GameServices saved = gGameServices;
  gGameServices.nextKeyCode = [] { return uint16_t(27); };
  gGameServices.raiseInputEvent = RaiseInputEvent;
  ResetFrameInputState();
  EXPECT_EQ(ProcessFrameInput(), 0);
  EXPECT_EQ(gLoopExit, 1u);
  gGameServices = saved;
  ResetFrameInputState();
}

// The first call leaves a -1 answer behind. Code 99 makes the handler wait in T_Wait, and the call
// must return 0 rather than the stale -1. The waiting task is killed so it does not outlive the
// test.
TEST_F(InputEvent, AnEarlierAnswerIsNotTakenForThisOne) {
  ASSERT_TRUE(Load(kInputStory)) << error_;
  ASSERT_EQ(RaiseInputEvent(-1), -1);
  gLoopExit = 0;
  // The handler waits: nobody answers during the call.
  EXPECT_EQ(RaiseInputEvent(99), 0);
  EXPECT_EQ(gLoopExit, 0u);
  ASSERT_EQ(waiting_.size(), 1u);
  KillTaskById(engine_, waiting_[0]);
}

// The story has no class 150, so no handler runs. A stale -1 with hasResult set is planted, and
// the call must still answer 0 and leave the loop running.
TEST_F(InputEvent, NoHandlerAnswersZero) {
  ASSERT_TRUE(Load(".func Main main\nmain:\n  push0\n  ret\n")) << error_;
  SetValueInt(&state_.eventResult, -1);
  state_.hasResult = 1;
  EXPECT_EQ(RaiseInputEvent(3), 0);
  EXPECT_EQ(gLoopExit, 0u);
}

}  // namespace
