// Shutdown: the closing messages (any code), the stop order with every service present and
// with almost none, the settings saved once, re-entry, the exit status of the process and the
// benchmark log against a golden text with the time injected.
#include "app/shutdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/game_loop.h"
#include "app/game_main.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/input_logo_version.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "frontend/frontend.h"
#include "platform/registry.h"
#include "render/display_modes.h"
#include "render/render.h"
#include "scene/scene.h"
#include "script/engine.h"
#include "script/timers.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"
#include "support/written_names.h"
#include "universe/universe.h"

namespace {

// Carries the status the shutdown passed to exitProcess out of ShutdownAndExit as an exception, so
// RunShutdown can catch it and the test keeps running.
struct ProcessExit {
  int status;
};

// Each recording service appends its name here in call order. Tests compare the whole vector, so
// order and repeats count, as with the two ReleaseImageHandle entries. SetUp clears it.
std::vector<std::string> gTrace;
std::string gShownText;
// Set by showErrorBox, so a test can tell a box that was never shown from one shown with an empty
// text.
bool gShown = false;

void Record(const std::string& call) { gTrace.push_back(call); }

// The exitProcess service must not return. Throwing meets that and unwinds back to RunShutdown, so
// nothing after the exit call in ShutdownAndExit runs.
[[noreturn]] void ThrowingExit(int status) { throw ProcessExit{status}; }

// Zeroes the whole tm and then sets fixed fields, so log names built from the time are the same on
// each run. Following std::tm, tm_year counts from 1900 and tm_mon starts at zero.
void FixedTime(std::tm* out) {
  *out = std::tm{};
  out->tm_year = 2026 - 1900;
  out->tm_mon = 11;
  out->tm_mday = 10;
  out->tm_hour = 13;
  out->tm_min = 14;
  out->tm_sec = 15;
}

// Every stop service records its call; nothing really stops and the process stays alive.
void BindRecordingServices() {
  // s is a reference, so each assignment replaces an entry of the global service table. TearDown
  // puts the table back through ResetGameServices.
  GameServices& s = gGameServices;
  s.saveSettings = [] { Record("SaveSettings"); return 1; };
  s.stopSceneSounds = [] { Record("StopSceneSounds"); };
  s.clearEffectInstances = [] { Record("ClearEffectInstances"); };
  s.freeEffectDefinitions = [] { Record("FreeEffectDefinitions"); };
  s.freeAllObjects = [](UniverseBlock*) { Record("FreeAllObjects"); };
  s.freeAllCockpits = [](GuiMaster*) { Record("FreeAllCockpits"); };
  // Records its argument, so the expected order can require the value 1 that the shutdown passes.
  s.resetScriptSystems = [](int32_t arg) { Record("ResetScriptSystems(" + std::to_string(arg) + ")"); };
  s.destroyUniverse = [](UniverseBlock*) { Record("DestroyUniverse"); };
  s.freeBodyRenderData = [] { Record("FreeBodyRenderData"); };
  s.freeEngineRenderTables = [] { Record("FreeEngineRenderTables"); };
  s.exitEngine3D = [] { Record("ExitEngine3D"); };
  // Clears the slot it is given and answers 0. With both screen lists set, the full order expects
  // two such calls.
  s.releaseImageHandle = [](DisplaySurface** slot) {
    Record("ReleaseImageHandle");
    *slot = nullptr;
    return 0;
  };
  s.releaseFonts = [] { Record("ReleaseFonts"); };
  s.shutdownSoundModule = [] { Record("ShutdownSoundModule"); };
  s.freeEngineTables = [](ScriptEngine*) { Record("FreeEngineTables"); };
  s.freeLoadingScreens = [] { Record("FreeLoadingScreens"); };
  s.clearTimerEvents = [](TimerState*) { Record("ClearTimerEvents"); };
  s.shutdownMovieModule = [] { Record("ShutdownMovieModule"); };
  s.freeSoundBanks = [] { Record("FreeSoundBanks"); };
  s.freeCollisionFitBuffers = [] { Record("FreeCollisionFitBuffers"); };
  s.shutdownSound = [] { Record("ShutdownSound"); };
  s.releaseInputDevices = [] { Record("ReleaseInputDevices"); };
  s.releaseDisplay = [](int32_t) { Record("ReleaseDisplay"); };
  // Keeps the text so tests can compare the composed message, for example "File not
  // found.\n(vexaconfig)".
  s.showErrorBox = [](const char* text) {
    Record("ShowErrorBox");
    gShown = true;
    gShownText = text;
  };
  // Records the code, which is the last entry of every expected order.
  s.freeSystemBlock = [](uint32_t code) { Record("FreeSystemBlock(" + std::to_string(code) + ")"); };
  // The clock and the process end are injected: log names stay fixed, and the exit throws instead
  // of ending the test binary.
  s.localTimeNow = FixedTime;
  s.exitProcess = ThrowingExit;
}

class ShutdownTest : public ::testing::Test {
 protected:
  // Static, so the folder is created once and outlives every test of the suite. Passing 1 to
  // setenv overwrites any value the environment already held.
  static void SetUpTestSuite() {
    // The user data folder (and with it the benchmark log) lives below the documents folder.
    static TempDir documents;
    setenv("XDG_DOCUMENTS_DIR", documents.path().c_str(), 1);
    documentsPath_ = documents.path();
  }

  // Also called directly inside looping tests to start a fresh case without a new fixture. It
  // resets the trace, shutdown and game-main state, rebinds the services and rebuilds the
  // SystemBlock.
  void SetUp() override {
    gTrace.clear();
    gShownText.clear();
    gShown = false;
    ResetShutdownState();
    ResetGameMainState(nullptr);
    BindRecordingServices();
    system_ = SystemBlock{};
    system_.product = &kProductRecord;
    // The texture and shader quality levels feed the names that ExpectedLogHead asks for.
    system_.textureQuality = 2;
    system_.shaderQuality = 1;
    // The shutdown reads and writes this member through gSystem, so tests can check fields such as
    // modeFlags afterwards.
    gSystem = &system_;
    // An average of 0 ends the scene list. Zeroing every record keeps one test's scenes out of the
    // next test's log.
    for (BenchmarkRecord& record : gBenchmarkRecords) record = BenchmarkRecord{};
  }

  // Clears the globals that point into fixture members, which end with the fixture.
  void TearDown() override {
    ResetGameServices();
    ResetShutdownState();
    gDisplay = nullptr;
    gDirect3D = nullptr;
    gSystem = nullptr;
  }

  // Every service the stop order looks at, as present.
  void MakeEveryServicePresent() {
    device_ = DisplayDevice{1024, 768, 32};
    display_ = DisplayObject{0, &device_, nullptr};
    gDisplay = &display_;
    engine3D_ = EngineState3D{};
    gEngine3D = &engine3D_;
    gUniverse = static_cast<UniverseBlock*>(MemCalloc(sizeof(UniverseBlock)));
    gGalaxyGrid = static_cast<GalaxyGrid*>(MemCalloc(sizeof(GalaxyGrid)));
    // The zeroed block goes through InitGameStateBlock, and gGameState takes its result.
    gGameState = InitGameStateBlock(static_cast<GameStateBlock*>(MemCalloc(sizeof(GameStateBlock))));
    gGuiMaster = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
    gScriptSound = reinterpret_cast<SoundState*>(&placeholder_);
    gScriptEngine = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
    gLocationState = static_cast<LocationState*>(MemCalloc(sizeof(LocationState)));
    gTimerState = static_cast<TimerState*>(MemCalloc(sizeof(TimerState)));
    gMovieState = reinterpret_cast<MovieState*>(&placeholder_);
    gSoundDevice = reinterpret_cast<AudioDevice*>(&placeholder_);
    // Sized by kInputStateRecordSize rather than by sizeof.
    gInputState = static_cast<InputState*>(MemCalloc(kInputStateRecordSize));
    gScreenLists[0] = reinterpret_cast<DisplaySurface*>(&placeholder_);
    gScreenLists[1] = reinterpret_cast<DisplaySurface*>(&placeholder_);
  }

  // Answers the status caught from the thrown ProcessExit. The value -1000 comes back only if
  // ShutdownAndExit returns without calling exitProcess, and any expected status then fails.
  int RunShutdown(uint32_t code) {
    try {
      ShutdownAndExit(code);
    } catch (const ProcessExit& exit) {
      return exit.status;
    }
    return -1000;
  }

  // Static because SetUpTestSuite, which fills it, is static.
  static std::string documentsPath_;
  SystemBlock system_{};
  DisplayDevice device_{};
  DisplayObject display_{};
  EngineState3D engine3D_{};
  uint64_t placeholder_ = 0;
};

std::string ShutdownTest::documentsPath_;

// Builds the expected trace: an optional save first, then the fixed order, an error box only when
// code is not "0", and FreeSystemBlock(code) last. FullStopOrder(true, "0") has 1 + 12 + 1 + 10 +
// 1 = 25 entries.
std::vector<std::string> FullStopOrder(bool saves, const std::string& code) {
  std::vector<std::string> order;
  if (saves) order.push_back("SaveSettings");
  for (const char* call : {"StopSceneSounds", "ClearEffectInstances", "FreeEffectDefinitions", "FreeAllObjects",
                           "FreeAllCockpits", "ResetScriptSystems(1)", "DestroyUniverse", "FreeBodyRenderData",
                           "FreeEngineRenderTables", "ExitEngine3D", "ReleaseImageHandle", "ReleaseImageHandle"}) {
    order.push_back(call);
  }
  order.push_back("ReleaseFonts");
  for (const char* call : {"ShutdownSoundModule", "FreeEngineTables", "FreeLoadingScreens", "ClearTimerEvents",
                           "ShutdownMovieModule", "FreeSoundBanks", "FreeCollisionFitBuffers", "ShutdownSound",
                           "ReleaseInputDevices", "ReleaseDisplay"}) {
    order.push_back(call);
  }
  if (code != "0") order.push_back("ShowErrorBox");
  order.push_back("FreeSystemBlock(" + code + ")");
  return order;
}

// A detail appears after the message in brackets, on a line of its own. A null detail leaves the
// message bare, as the two code-1 cases show.
TEST(ShutdownMessages, EveryCodeHasAMessageAndTheDetailFollowsInBrackets) {
  struct Case {
    uint32_t code;
    const char* detail;
    const char* text;
  };
  const Case kCases[] = {
      {0, nullptr, "Ready.\n"},
      {1, "GfxRes", "File not found.\n(GfxRes)"},
      {1, nullptr, "File not found.\n"},
      {29, "save\\Ulnar03.sav", "Error loading savegame, may be corrupt!\n(save\\Ulnar03.sav)"},
      {34, nullptr, "Error initialiting Movie replay"},
      {39, nullptr, "Exiting because of unrecoverable error.\nError reading contents of file.\n"},
      // Codes past the table (other subsystems and scripts pass them) still get a text.
      {40, nullptr, "Error 40.\n"},
      {65535, "x", "Error 65535.\n(x)"},
      {0xFFFFFFFFu, nullptr, "Error 4294967295.\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ComposeShutdownText(c.code, c.detail), c.text) << "code " << c.code;
  }
}

// A plain test, not the fixture, so exitProcess is not the throwing one. ExitedWithCode checks the
// status a shell sees: 0 for codes 0 and 36, 7 for 7, and 255 for 300.
TEST(ShutdownExit, ProcessStatusIsZeroOnlyForNormalAndBenchmarkEnds) {
  // The real process end: the status a shell sees, and the message on standard error.
  EXPECT_EXIT(ShutdownAndExit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ShutdownAndExit(36), ::testing::ExitedWithCode(0), "Printing benchmark results!");
  EXPECT_EXIT(ShutdownAndExit(7), ::testing::ExitedWithCode(7), "Error opening video");
  EXPECT_EXIT(ShutdownAndExit(300), ::testing::ExitedWithCode(255), "Error 300");
}

TEST_F(ShutdownTest, StopsEveryServiceInItsFixedOrder) {
  // Points the registry file into the temporary documents folder.
  RegistrySetFilePath((documentsPath_ + "/registry.xml").c_str());
  MakeEveryServicePresent();
  EXPECT_EQ(RunShutdown(0), 0);
  EXPECT_EQ(gTrace, FullStopOrder(true, "0"));
  // What the shutdown frees itself is gone.
  EXPECT_EQ(gUniverse, nullptr);
  EXPECT_EQ(gGalaxyGrid, nullptr);
  EXPECT_EQ(gGameState, nullptr);
  EXPECT_EQ(gGuiMaster, nullptr);
  EXPECT_EQ(gScriptEngine, nullptr);
  EXPECT_EQ(gLocationState, nullptr);
  EXPECT_EQ(gTimerState, nullptr);
  EXPECT_EQ(gInputState, nullptr);
  EXPECT_EQ(gEngine3D, nullptr);
  EXPECT_EQ(gDisplay, nullptr);
  EXPECT_FALSE(gShown);
  // These pointers into this fixture's placeholder_ are not checked above. They are cleared here
  // because the fixture ends with the test.
  gScriptSound = nullptr;
  gMovieState = nullptr;
  gSoundDevice = nullptr;
}

TEST_F(ShutdownTest, AnEarlyFailureStopsOnlyWhatExists) {
  // Only the SystemBlock: the stop steps without a check still run, every other is skipped.
  SetFailureDetail("vexaconfig");
  EXPECT_EQ(RunShutdown(1), 1);
  // With no other service present, only the steps the shutdown runs without a presence check
  // appear here.
  std::vector<std::string> expected = {"ClearEffectInstances", "FreeEffectDefinitions"};
  expected.push_back("ReleaseFonts");
  for (const char* call : {"FreeSoundBanks", "FreeCollisionFitBuffers", "ShowErrorBox", "FreeSystemBlock(1)"}) {
    expected.push_back(call);
  }
  EXPECT_EQ(gTrace, expected);
  EXPECT_EQ(gShownText, "File not found.\n(vexaconfig)");
  EXPECT_EQ(gFailureDetail, nullptr);
}

TEST_F(ShutdownTest, SettingsAreSavedOnlyForANormalEndWithADisplayAndOnlyOnce) {
  struct Case {
    uint32_t code;
    bool display;
    uint32_t modeFlags;
    bool saves;
  };
  const Case kCases[] = {
      {0, true, 0, true},
      {0, false, 0, false},                 // before the display: the settings close saves them
      {0, true, kModeSettingsSaved, false},  // a benchmark run or an earlier save
      {7, true, 0, false},
  };
  for (const Case& c : kCases) {
    // Each case starts over from SetUp. In the first pass this repeats what the fixture already
    // did, which changes nothing.
    SetUp();
    device_ = DisplayDevice{640, 480, 32};
    display_ = DisplayObject{kDisplayNoScreenLists, &device_, nullptr};
    gDisplay = c.display ? &display_ : nullptr;
    system_.modeFlags = c.modeFlags;
    // The status is compared with ShutdownExitStatus, so the mapping checked in the exit test
    // stays the one used here.
    EXPECT_EQ(RunShutdown(c.code), ShutdownExitStatus(c.code));
    int saves = 0;
    for (const std::string& call : gTrace) saves += call == "SaveSettings";
    EXPECT_EQ(saves, c.saves ? 1 : 0) << "code " << c.code << " display " << c.display;
    // A save also sets kModeSettingsSaved, and the third case shows that with this flag set no
    // save follows.
    if (c.saves) {
      EXPECT_TRUE(system_.modeFlags & kModeSettingsSaved);
    }
  }
}

TEST_F(ShutdownTest, ASecondCallWhileStoppingEndsAtOnceWithTheFirstCodesStatus) {
  // With gEngine3D set, the stop order reaches StopSceneSounds, which the early-failure test shows
  // is skipped when only the SystemBlock exists.
  gEngine3D = &engine3D_;
  gGameServices.stopSceneSounds = [] {
    Record("StopSceneSounds");
    ShutdownAndExit(0);  // a service failing while it is stopped
  };
  // The inner call ends at once with the first code's status 6. Its throw passes through the outer
  // ShutdownAndExit, so the trace stops after StopSceneSounds.
  EXPECT_EQ(RunShutdown(6), 6);
  EXPECT_EQ(gTrace, std::vector<std::string>{"StopSceneSounds"});
  gEngine3D = nullptr;
}

// Members initialise in declaration order: MakeRecord runs after the two name arrays exist, and
// MakeContext after record. The members point into the object itself, so a copy would point into
// the original.
struct BenchmarkFixture {
  SystemBlock* system;
  DisplayDevice device{1280, 1024, 32};
  DisplayObject display{0, &device, nullptr};
  char multiSample[3] = "4x";
  char anisotropy[3] = "8x";
  DeviceRecord record = MakeRecord();
  Direct3DContext context = MakeContext();

  DeviceRecord MakeRecord() {
    DeviceRecord r{};
    r.multiSampleName = multiSample;
    r.anisotropyName = anisotropy;
    return r;
  }
  Direct3DContext MakeContext() {
    Direct3DContext c{};
    c.device = &record;
    return c;
  }
};

// Each value here appears word for word in ExpectedLogHead.
void FillSystemForLog(SystemBlock* s) {
  std::snprintf(s->versionText, sizeof s->versionText, "%s", "1.02");
  s->operatingSystemText = const_cast<char*>("Debian GNU/Linux 12");
  s->directXVersionText = const_cast<char*>("9.0c");
  s->graphicsCardText = const_cast<char*>("Card [256 MB]    Driver: 1.0");
  s->processorText = const_cast<char*>("CPU @ 2.66GHz");
  s->physicalMemoryMB = 2048;
  s->videoFlags = kVideoWindowed;
  s->d3dFlags2 = 0x80 | 0x100 | 0x800;  // glow on, environment mapping and colour variations off
}

// The shader profile name, the quality names and the vertex size come from the same functions the
// log uses, so this golden text fixes the layout and the values set here.
std::string ExpectedLogHead() {
  return std::string(
             "--------------------------\n   Vexa - Velmar Nerith\n--------------------------\nGame Version: 1.02\n\n"
             "Operating System:\tDebian GNU/Linux 12\nDirectX Version:\t9.0c\nGraphics Card Info:\tCard [256 MB]    "
             "Driver: 1.0\nCPU Info:\t\tCPU @ 2.66GHz\nUsable System Memory:\t2048 MB\n\n\nVideo Settings During "
             "Benchmark:\n\tScreen Resolution:\t1280 x 1024 * [32], window\n\tUsing Shader Profile:\t") +
         ShaderProfileName() +
         "\n\tAntialias Mode:\t\t4x\n\tAnisotropic Mode:\t8x\n\nGraphics & Shader Settings:\n\tTexture Quality:\t" +
         TextureQualityName() + "\n\tShader Quality:\t\t" + ShaderQualityName() +
         "\n\tHigh Quality Bumpmaps:\tenabled\n\tEnvironment Mapping:\tdisabled\n\tGlow Filter:\t\tenabled\n"
         "\tShip Color Variations:\tdisabled\n\tMore Dynamic Lights:\tenabled\n\tUsed Vertexsize:\t" +
         std::to_string(VertexSizeBytes()) +
         " bytes\n\nFramerates\n--------------------------------------------------------------------------------\n";
}

// Appended after the scene list and the overall average.
constexpr const char* kClosing =
    "\n\nThank you for running the benchmark.\nKeep this file with any report about the game's speed.\n";

TEST_F(ShutdownTest, BenchmarkLogOfTwoScenesMatchesItsGoldenText) {
  BenchmarkFixture fixture;
  FillSystemForLog(&system_);
  gDisplay = &fixture.display;
  gDirect3D = &fixture.context;
  // Fields in the order average, minimum, maximum. A maximum of 60.25 prints with one decimal as
  // 60.2.
  gBenchmarkRecords[0] = BenchmarkRecord{40.0f, 20.5f, 60.25f};
  gBenchmarkRecords[1] = BenchmarkRecord{30.0f, 10.0f, 45.0f};
  gBenchmarkRecords[2] = BenchmarkRecord{0.0f, 5.0f, 9.0f};  // the list ends at the first empty average
  gBenchmarkRecords[3] = BenchmarkRecord{50.0f, 5.0f, 9.0f};

  // Only records 0 and 1 are listed, because record 2 has an average of 0. The overall average is
  // (40 + 30) / 2 = 35.0, and record 3's 50 is never counted.
  const std::string expected = ExpectedLogHead() +
                               "  Scene \"Trade\"\t 40.0 average fps\t 20.5 minimum fps\t 60.2 maximum fps\n"
                               "  Scene \"Fight\"\t 30.0 average fps\t 10.0 minimum fps\t 45.0 maximum fps\n"
                               "\nOverall average framerate: 35.0 fps\n" +
                               kClosing;
  EXPECT_EQ(BenchmarkLogText(), expected);

  std::tm when;
  FixedTime(&when);
  // The name is built from the fixed time fields alone.
  EXPECT_EQ(BenchmarkLogName(when), "ulnarperf_20261210_131415.txt");
  std::string result;
  ASSERT_TRUE(WriteBenchmarkLog(when, &result));
  // The folder below the documents path where the written log must appear, ending in
  // kProductRecord.folderName.
  const std::string folder = documentsPath_ + "/Korvane/" + kProductRecord.folderName;
  // The file is read in binary so its bytes, line ends included, are compared just as they were
  // written.
  FILE* file = std::fopen((folder + "/ulnarperf_20261210_131415.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string written;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) written.append(buffer, got);
  std::fclose(file);
  EXPECT_EQ(written, expected);
  // The result message names the path with backslashes only, no slash, and prints the average with
  // three decimals: 35.000.
  EXPECT_NE(result.find("3D benchmark completed.\n\nResults saved in "), std::string::npos) << result;
  EXPECT_NE(result.find("\\Korvane\\VexaNL\\ulnarperf_20261210_131415.txt."), std::string::npos) << result;
  EXPECT_EQ(result.find('/'), std::string::npos) << result;
  EXPECT_NE(result.find("Overall average framerate: 35.000 fps."), std::string::npos) << result;
}

// A link or a pipe left at the benchmark log's name: no log is written, one line names the file
// and what stands there, the user's file a link points to is unchanged and the run still ends.
TEST_F(ShutdownTest, ALinkOrAPipeAtTheBenchmarkLogsNameIsNeverWrittenThrough) {
  BenchmarkFixture fixture;
  FillSystemForLog(&system_);
  gDisplay = &fixture.display;
  gDirect3D = &fixture.context;
  gBenchmarkRecords[0] = BenchmarkRecord{25.0f, 20.0f, 30.0f};
  std::tm when;
  FixedTime(&when);
  const std::string folder = documentsPath_ + "/Korvane/" + kProductRecord.folderName;
  std::filesystem::create_directories(folder);
  const std::string log = folder + "/" + BenchmarkLogName(when);
  // Each blocker puts something at the log's name. make answers descriptors kept open while the
  // child runs, and CloseAll closes them afterwards.
  for (const WrittenNameBlockers::Blocker& blocker : WrittenNameBlockers::All()) {
    SCOPED_TRACE(blocker.what);
    WrittenNameBlockers names;
    // A log written at this same time by an earlier test would otherwise stand in the blocker's
    // way.
    std::filesystem::remove(log);  // an earlier test's log of the same time
    const std::vector<int> kept = blocker.make(names, log);
    // The write runs in a child limited to 60 seconds, so an open that blocks ends as unfinished
    // instead of stalling the suite. The child exits with 3 if the write reports success and with
    // 4 if the result text was changed.
    const ChildOutcome end = RunInChild(
        [&] {
          std::string result = "untouched";
          if (WriteBenchmarkLog(when, &result)) std::_Exit(3);
          if (result != "untouched") std::_Exit(4);
        },
        60);
    WrittenNameBlockers::CloseAll(kept);
    ASSERT_TRUE(end.finished) << "the benchmark log's open hung";
    EXPECT_EQ(end.status, 0) << end.errors;
    // Exactly one line on standard error: the log's name, what the blocker says stands there, and
    // that no log is written.
    EXPECT_EQ(end.errors, BenchmarkLogName(when) + ": " + blocker.said + "; the benchmark log is not written\n");
    EXPECT_TRUE(names.UserFilesUntouched());
    // The check fails if the thing at the name was removed or replaced by a written log.
    EXPECT_TRUE(blocker.stands(names, log)) << "the thing at the name was replaced";
    std::filesystem::remove(log);
  }
}

TEST_F(ShutdownTest, BenchmarkLogNamesTheProductVersionWhenNoneWasReadBefore) {
  BenchmarkFixture fixture;
  FillSystemForLog(&system_);
  system_.versionText[0] = '\0';
  gDisplay = &fixture.display;
  gDirect3D = &fixture.context;
  std::string version;
  // Builds the expected version by dropping spaces and turning commas into dots, so "1, 2" becomes
  // "1.2".
  for (const char* p = kProductVersionResource; *p; ++p) {
    if (*p != ' ') version += *p == ',' ? '.' : *p;
  }
  std::tm when;
  FixedTime(&when);
  // A different second gives this log a name other than the one the first benchmark test writes.
  when.tm_sec = 16;
  std::string result;
  ASSERT_TRUE(WriteBenchmarkLog(when, &result));
  // The write fills the empty versionText, and the log text then carries that version.
  EXPECT_STREQ(system_.versionText, version.c_str());
  EXPECT_NE(BenchmarkLogText().find("\nGame Version: " + version + "\n\n"), std::string::npos);
}

TEST_F(ShutdownTest, BenchmarkLogWithoutMeasuredScenesHasAnEmptyListAndAZeroAverage) {
  BenchmarkFixture fixture;
  FillSystemForLog(&system_);
  gDisplay = &fixture.display;
  gDirect3D = &fixture.context;
  // With every record zeroed by SetUp, the scene list is empty and the average of no scenes prints
  // as 0.0.
  EXPECT_EQ(BenchmarkLogText(), ExpectedLogHead() + "\nOverall average framerate: 0.0 fps\n" + kClosing);
}

TEST_F(ShutdownTest, BenchmarkEndWritesTheLogAndShowsItsResult) {
  BenchmarkFixture fixture;
  FillSystemForLog(&system_);
  gDisplay = &fixture.display;
  gDirect3D = &fixture.context;
  gBenchmarkRecords[0] = BenchmarkRecord{25.0f, 20.0f, 30.0f};
  // A benchmark end exits with status 0. Its box text starts with the title, and the one scene's
  // 25.000 is the overall average.
  EXPECT_EQ(RunShutdown(kShutdownBenchmarkEnd), 0);
  ASSERT_TRUE(gShown);
  EXPECT_EQ(gShownText.rfind("Vexa - Velmar Nerith - 3D benchmark completed.", 0), 0u) << gShownText;
  EXPECT_NE(gShownText.find("Overall average framerate: 25.000 fps."), std::string::npos);
  // A benchmark end without a display has no log to point at: the plain message stands.
  SetUp();
  EXPECT_EQ(RunShutdown(kShutdownBenchmarkEnd), 0);
  EXPECT_EQ(gShownText, "Printing benchmark results!\n");
}

// Width 1024 gives a half width of 512 and a projection scale of 640. Width 1023 gives 511 and
// 639, the half width rounded down.
TEST_F(ShutdownTest, DisplayChangeRecentresTheEngineOnTheChosenMode) {
  system_.screenWidth = 1024;
  system_.screenHeight = 768;
  engine3D_ = EngineState3D{};
  gEngine3D = &engine3D_;
  ApplyDisplayChange();
  ASSERT_NE(engine3D_.screenMode, nullptr);
  EXPECT_EQ(engine3D_.screenMode->width, 1024u);
  EXPECT_EQ(engine3D_.halfScreenWidth, 512);
  EXPECT_EQ(engine3D_.projectionScale, 640);
  system_.screenWidth = 1023;
  ApplyDisplayChange();
  EXPECT_EQ(engine3D_.halfScreenWidth, 511);
  EXPECT_EQ(engine3D_.projectionScale, 639);
  // TearDown does not clear gEngine3D, and it points into this fixture.
  gEngine3D = nullptr;
}

}  // namespace
