// The game main: the option loop, the start-mode precedence, the viewer requests with the
// plot-scene parse, the free-memory check with its texts, every start-up step failing in turn,
// the start-mode loop's ends, the whole start-up run headless into the game loop, and the display
// step's window kept in the start-up block for the dialogs.
#include "app/game_main.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/game_wiring.h"
#include "app/launcher.h"
#include "app/settings_dialogs.h"
#include "app/shutdown.h"
#include "asm/assembler.h"
#include "catalog/catalog_builder.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "engine_types/demo_universe_types.h"
#include "images/image_writer.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "devices/input.h"
#include "devices/key_codes.h"
#include "platform/dialog.h"
#include "platform/gpu_dds.h"
#include "platform/gpu.h"
#include "platform/input_backend.h"
#include "platform/memory_status.h"
#include "platform/os.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "render/display.h"
#include "render/display_modes.h"
#include "render/blitter.h"
#include "render/fonts.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/render_matrices.h"
#include "render/screen_update.h"
#include "render/surface_ops.h"
#include "scene/body_materials.h"
#include "render/records/body_records.h"
#include "render/records/engine_records.h"
#include "scene/scene.h"
#include "support/d3d_world.h"
#include "support/engine_fixture.h"
#include "support/fake_input_backend.h"
#include "support/file_damages.h"
#include "support/scoped_env.h"
#include "support/slices.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct ProcessExit {
  int status;
};
[[noreturn]] void ThrowingExit(int status) { throw ProcessExit{status}; }

class GameMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameMainState(&options_);
    system_ = SystemBlock{};
    gSystem = &system_;
    gGameState = InitGameStateBlock(static_cast<GameStateBlock*>(MemCalloc(sizeof(GameStateBlock))));
  }

  void TearDown() override {
    ResetGameServices();
    ResetShutdownState();
    if (gGameState) {
      FreeModuleStringTables(gGameState);
      MemFree(gGameState, sizeof(GameStateBlock), 0);
      gGameState = nullptr;
    }
    ResetGameMainState(nullptr);
    gSystem = nullptr;
  }

  // Splits `line` at blanks the way the entry does: argv[0] "WinCalled", a closing null entry.
  void Parse(const std::string& line) {
    words_.clear();
    storage_ = line;
    words_.push_back(const_cast<char*>("WinCalled"));
    size_t start = 0;
    for (;;) {
      size_t end = storage_.find(' ', start);
      if (end == std::string::npos) {
        words_.push_back(&storage_[start]);
        break;
      }
      storage_[end] = '\0';
      words_.push_back(&storage_[start]);
      start = end + 1;
    }
    words_.push_back(nullptr);
    ParseGameOptions(static_cast<int>(words_.size() - 1), words_.data(), &options_);
  }

  GameMainOptions options_{};
  SystemBlock system_{};
  std::string storage_;
  std::vector<char*> words_;
};

std::string Text(const char* text) { return text ? text : "(none)"; }

TEST_F(GameMainTest, OptionsAreMatchedInAnyCaseWithEitherPrefix) {
  struct Case {
    const char* line;
    const char* story;
    const char* saveOrStory;
    const char* fastStart;
    int32_t subModeOverride;
    int32_t parameter;
    uint32_t noLauncher;
    uint32_t modeFlags;
  };
  const Case kCases[] = {
      // No options: argv[1] is the empty word and matches nothing.
      {"", "vexastory", nullptr, nullptr, -1, 0, 0, 0},
      {"/STORY x", "x", "x", nullptr, -1, 0, 0, 0},
      {"-Location somewhere", "somewhere", "somewhere", nullptr, -1, 0, 0, 0},
      // The word after faststart begins with "-": the text is "105", and obj still reads its value.
      {"-faststart -obj 5", "vexastory", nullptr, "105", 5, 0, 0, 0},
      {"-faststart 7", "vexastory", nullptr, "7", -1, 0, 0, 0},
      {"-faststart", "vexastory", nullptr, "105", -1, 0, 0, 0},
      {"-obj", "vexastory", nullptr, nullptr, 0, 0, 0, 0},
      // Digits beyond 32 bits stop at the largest number instead of overflowing.
      {"-obj 99999999999 -par -99999999999", "vexastory", nullptr, nullptr, INT32_MAX, INT32_MIN, 0, 0},
      {"-obj 12abc", "vexastory", nullptr, nullptr, 12, 0, 0, 0},
      {"-par 44 -obj 3", "vexastory", nullptr, nullptr, 3, 44, 0, 0},
      // A text option as the last word stores none.
      {"-story", nullptr, nullptr, nullptr, -1, 0, 0, 0},
      // A value word is compared with the options in its own turn.
      {"-load -profi", "vexastory", "-profi", nullptr, -1, 0, 0, kModeProfi},
      {"--story x -x 800 story", "vexastory", nullptr, nullptr, -1, 0, 0, 0},
      {"-NOABOUT", "vexastory", nullptr, nullptr, -1, 0, 1, 0},
      {"-effect", "vexastory", nullptr, nullptr, -1, 0, 1, 0},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    Parse(c.line);
    EXPECT_EQ(Text(gStartNames.story), Text(c.story)) << c.line;
    EXPECT_EQ(Text(gSaveOrStoryName), Text(c.saveOrStory)) << c.line;
    EXPECT_EQ(Text(gGameState->fastStartText), Text(c.fastStart)) << c.line;
    EXPECT_EQ(options_.subModeOverride, c.subModeOverride) << c.line;
    EXPECT_EQ(options_.startParameter, c.parameter) << c.line;
    EXPECT_EQ(options_.noLauncher, c.noLauncher) << c.line;
    EXPECT_EQ(system_.modeFlags, c.modeFlags) << c.line;
  }
}

TEST_F(GameMainTest, ValueOptionsStoreTheirValuesAndLeaveDefaultsWhenMissing) {
  Parse("-intro a -tutorial b -galedit c -config d -demo e -pdemo f -altdir g -sservername h -sserverport 99 "
        "-debugport 70000 -runinbg -skipintro -body objects\\x.bod -cut q -plotscene p");
  EXPECT_STREQ(gStartNames.intro, "a");
  EXPECT_STREQ(gStartNames.tutorial, "b");
  EXPECT_STREQ(gStartNames.galaxyEditor, "c");
  EXPECT_STREQ(gStartNames.config, "d");
  EXPECT_STREQ(gStartNames.demo, "e");
  EXPECT_STREQ(gStartNames.playerDemo, "f");
  EXPECT_STREQ(gAltDirName, "g");
  EXPECT_STREQ(gServerName, "h");
  EXPECT_EQ(gServerPort, 99);
  EXPECT_EQ(gGameState->debugPort, 70000 & 0xFFFF);
  EXPECT_EQ(options_.runInBackground, 1);
  EXPECT_EQ(options_.skipIntro, 1u);
  EXPECT_STREQ(gBodyFileName, "objects\\x.bod");
  EXPECT_STREQ(gCutFileName, "q");
  EXPECT_STREQ(gPlotSceneFileName, "p");
  EXPECT_EQ(options_.noLauncher, 1u);

  // Without a value (the last word) each keeps its default, and a body starts no viewer.
  struct Case {
    const char* line;
  };
  const Case kCases[] = {{"-sservername"}, {"-sserverport"}, {"-body"}, {"-cut"}, {"-plotscene"}, {"-debugport"}};
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    Parse(c.line);
    EXPECT_EQ(gServerName, nullptr) << c.line;
    EXPECT_EQ(gServerPort, kDefaultServerPort) << c.line;
    EXPECT_EQ(gBodyFileName, nullptr) << c.line;
    EXPECT_EQ(gCutFileName, nullptr) << c.line;
    EXPECT_EQ(gPlotSceneFileName, nullptr) << c.line;
    EXPECT_EQ(gGameState->debugPort, 0) << c.line;
    EXPECT_EQ(options_.noLauncher, 0u) << c.line;
  }
  // A value word that is itself an option is still the value.
  TearDown();
  SetUp();
  Parse("-noruninbg -sservername -intro");
  EXPECT_EQ(options_.runInBackground, 0);
  EXPECT_STREQ(gServerName, "-intro");
  EXPECT_EQ(gStartNames.intro, nullptr);
}

TEST_F(GameMainTest, StartModePrecedence) {
  struct Case {
    uint32_t modeFlags;
    const char* line;
    int32_t mode, subMode, parameter;
  };
  const Case kCases[] = {
      {0, "", 1, 102, 8300},
      {0, "-skipintro", 1, 101, 950},
      {0, "-skipintro -faststart 12", 2, 150, -1},
      {0, "-faststart map", 2, 150, -2},
      {0, "-faststart -obj 5", 1, 5, 0},
      {kModeDumpUsedBodies, "-faststart 1", 1, 108, 0},
      // A benchmark run beats a fast start; an override beats everything.
      {kModeBenchmark | kModeDumpUsedBodies, "-faststart 1", 1, 102, 6628},
      {kModeBenchmark, "-obj 104 -par 7", 1, 104, 7},
      {0, "-obj 0 -par 7", 1, 102, 8300},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    Parse(c.line);
    system_.modeFlags = c.modeFlags;
    ChooseStartMode(options_, gGameState);
    EXPECT_EQ(gGameState->startMode, c.mode) << c.line;
    EXPECT_EQ(gGameState->subMode, c.subMode) << c.line;
    EXPECT_EQ(gGameState->parameter, c.parameter) << c.line;
  }
}

TEST(PlotScene, DigitsBehindTheCutFolderGiveTheParameter) {
  struct Case {
    const char* name;
    int32_t parameter;
  };
  const Case kCases[] = {
      {"data\\objects\\cut\\00042.bod", 42},
      {"00042.xyz", 42},
      {"\\objects\\cut\\123", 123},
      {"data\\objects\\cut\\abc.bod", 6000},
      {"data\\objects\\cut\\000.bod", 6000},
      {"data\\objects\\cut\\-5.bod", 6000},
      {"", 6000},
      {nullptr, 6000},
  };
  for (const Case& c : kCases) EXPECT_EQ(PlotSceneParameter(c.name), c.parameter) << Text(c.name);
}

TEST_F(GameMainTest, ViewerRequestsSetTheOverrideAndParameter) {
  gGameServices.getBodyId = [](const char* name) { return std::string(name) == "ships\\x.bod" ? 7 : 0; };
  gGameServices.getCutId = [](const char*) { return 0; };
  Parse("-par 3 -body data\\objects\\ships\\x.bod");
  ApplyViewerRequests(&options_);
  EXPECT_EQ(options_.subModeOverride, 104);
  EXPECT_EQ(options_.startParameter, 7);
  EXPECT_EQ(system_.modeFlags, kModeViewer1 | kModeViewer2);
  ChooseStartMode(options_, gGameState);
  EXPECT_EQ(gGameState->subMode, 104);
  EXPECT_EQ(gGameState->parameter, 7);
  // The viewer's frames carry the renderer's statistics line in the status text.
  system_.frameRate = 30;
  system_.statusText[0] = '\0';
  DrawFrameStats(nullptr);
  EXPECT_EQ(std::string(system_.statusText).rfind("30 fps, ", 0), 0u) << system_.statusText;

  // A cut that is not found replaces the parameter with its result and starts no viewer.
  TearDown();
  SetUp();
  gGameServices.getCutId = [](const char*) { return 0; };
  Parse("-par 3 -cut nothing");
  ApplyViewerRequests(&options_);
  EXPECT_EQ(options_.subModeOverride, -1);
  EXPECT_EQ(options_.startParameter, 0);

  TearDown();
  SetUp();
  Parse("-plotscene data\\objects\\cut\\0012.txt -effect");
  ApplyViewerRequests(&options_);
  EXPECT_EQ(options_.subModeOverride, 103);  // the effect viewer comes last
  EXPECT_EQ(options_.startParameter, 12);
}

TEST(FreeMemory, OnlyAllThreeFiguresBelowTheThresholdAreLow) {
  struct Case {
    uint64_t physical;
    uint64_t pageFile;
    bool low;
  };
  const Case kCases[] = {
      {100 * kMiB, 200 * kMiB, false},  // each is low, their sum is not
      {100 * kMiB, 100 * kMiB, true},
      {256 * kMiB, 0, false},
      {256 * kMiB - 1, 0, true},
      {0, 300 * kMiB, false},
      {128 * kMiB, 128 * kMiB, false},
      {128 * kMiB, 128 * kMiB - 1, true},
  };
  for (const Case& c : kCases) {
    OsMemoryStatus status{};
    status.availablePhysical = c.physical;
    status.availablePageFile = c.pageFile;
    EXPECT_EQ(IsMemoryLow(status), c.low) << c.physical << " " << c.pageFile;
  }
  EXPECT_STREQ(LowMemoryText(44),
               "Your machine is low on virtual memory. Please free about 300MB space on your harddrive and start "
               "Ulnar again!");
  EXPECT_STREQ(LowMemoryText(49),
               "Ihr Computer hat nicht genügend virtuellen Speicherplatz auf Ihrer Festplatte. Bitte stellen Sie "
               "sicher, dass etwa 300MB auf Ihrer Festplatte frei sind.");
  EXPECT_STREQ(LowMemoryText(33), LowMemoryText(44));
}

TEST_F(GameMainTest, LowMemoryShowsTheTextOfTheLanguageAndEndsNormally) {
  OsMemoryStatus status{};
  status.availablePhysical = 10 * kMiB;
  OsOverrideMemoryStatus(&status);
  system_.language = 49;
  std::string shown;
  static std::string* shownText;
  shownText = &shown;
  gGameServices.showErrorBox = [](const char* text) { *shownText += text; };
  gGameServices.freeSystemBlock = [](uint32_t) {};
  gGameServices.exitProcess = ThrowingExit;
  int status0 = -1;
  try {
    CheckFreeMemory();
  } catch (const ProcessExit& exit) {
    status0 = exit.status;
  }
  OsOverrideMemoryStatus(nullptr);
  EXPECT_EQ(status0, 0);
  EXPECT_EQ(shown, LowMemoryText(49));

  // Enough memory: the check goes on without a word.
  status.availablePageFile = 500 * kMiB;
  OsOverrideMemoryStatus(&status);
  shown.clear();
  CheckFreeMemory();
  OsOverrideMemoryStatus(nullptr);
  EXPECT_EQ(shown, "");
}

// ---------------------------------------------------------------------------------------------
// The start-mode loop, with the game loop replaced by a script of next modes.

struct NextMode {
  int32_t mode, subMode, parameter;
};
std::vector<NextMode> gNextModes;
std::vector<std::string> gLoopTrace;

class StartModeLoopTest : public GameMainTest {
 protected:
  void SetUp() override {
    GameMainTest::SetUp();
    gNextModes.clear();
    gLoopTrace.clear();
    GameServices& s = gGameServices;
    s.pumpMessages = [] {};
    s.nextKeyCode = []() -> uint16_t { return 0; };
    s.runGameLoop = [] {
      gLoopTrace.push_back("game " + std::to_string(gGameState->startMode) + "," +
                           std::to_string(gGameState->subMode) + "," + std::to_string(gGameState->parameter) + " " +
                           Text(gGameState->startString));
      if (!gNextModes.empty()) {
        gGameState->nextStartMode = gNextModes.front().mode;
        gGameState->nextSubMode = gNextModes.front().subMode;
        gGameState->nextParameter = gNextModes.front().parameter;
        gNextModes.erase(gNextModes.begin());
      }
    };
    s.viewFullscreenImage = [](const char* name, int32_t seconds) {
      gLoopTrace.push_back(std::string("image ") + name + " " + std::to_string(seconds));
    };
    s.showErrorBox = [](const char*) {};
    s.freeSystemBlock = [](uint32_t) {};
    s.exitProcess = ThrowingExit;
  }

  int Run(int32_t mode, int32_t subMode, int32_t parameter) {
    gGameState->startMode = mode;
    gGameState->subMode = subMode;
    gGameState->parameter = parameter;
    try {
      RunStartModeLoop(options_);
    } catch (const ProcessExit& exit) {
      gGameState = nullptr;  // freed by the shutdown
      return exit.status;
    }
    return -1000;
  }
};

TEST_F(StartModeLoopTest, ModesFollowOneAnotherUntilOneEndsTheProcess) {
  Parse("-tutorial tut");
  gNextModes = {{4, 160, 2}, {2, 150, -1}, {0, 0, 0}};
  EXPECT_EQ(Run(1, 102, 8300), 0);
  EXPECT_EQ(gLoopTrace, std::vector<std::string>({"game 1,102,8300 vexaintro", "game 4,160,2 tut",
                                                  "game 2,150,-1 vexastory"}));
}

TEST_F(StartModeLoopTest, TheEndsOfTheLoop) {
  struct Case {
    const char* line;
    uint32_t modeFlags;
    NextMode start;
    std::vector<NextMode> next;
    uint32_t shutdownCode;
    std::vector<std::string> trace;
  };
  const Case kCases[] = {
      // A benchmark run that comes back to the logo ends with its results.
      {"", kModeBenchmark, {1, 102, 6628}, {{1, 101, 1}}, 36, {"game 1,102,6628 vexaintro"}},
      // A viewer that comes back to the logo ends the process.
      {"-effect -obj 103", 0, {1, 103, 0}, {{1, 101, 950}}, 0, {"game 1,103,0 vexaintro"}},
      // An override alone does not end there.
      {"-obj 5", 0, {1, 5, 0}, {{1, 101, 950}, {0, 0, 0}}, 0,
       {"game 1,5,0 vexaintro", "game 1,101,950 vexaintro"}},
      {"", 0, {9, 0, 0}, {}, 0, {}},
      {"", 0, {-1, 0, 0}, {}, 0, {}},
      {"", 0, {8, 0, 1}, {}, 0,
       {"image exit_01 10", "image exit_02 10", "image exit_03 10", "image exit_04 10", "image exit_05 10"}},
      {"-faststart shot", kModeBenchmark, {8, 0, 2}, {}, 36, {"image shot 30"}},
      {"", 0, {8, 0, 2}, {}, 0, {}},
      // Mode 7 loads a save game: no start location is set.
      {"", 0, {7, 102, 1203}, {{0, 0, 0}}, 0, {"game 7,102,1203 (none)"}},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    Parse(c.line);
    system_.modeFlags = c.modeFlags;
    gNextModes = c.next;
    int status = Run(c.start.mode, c.start.subMode, c.start.parameter);
    EXPECT_EQ(status, ShutdownExitStatus(c.shutdownCode)) << c.line;
    EXPECT_EQ(gLoopTrace, c.trace) << c.line << " mode " << c.start.mode;
    ResetShutdownState();
  }
}

// The drain before a mode, over the game's own message pump and key ring with the input script's
// keyboard: a key the script holds is stored again at every poll. One that the script never lets
// go must not keep the next mode from starting, nor one released only after the frame bound.
TEST_F(StartModeLoopTest, AKeyHeldByTheInputScriptDoesNotHoldTheGameBetweenModes) {
  struct Case {
    const char* what;
    const char* script;
    uint32_t frameLimit;
    std::vector<std::string> trace;
  };
  const Case kCases[] = {
      {"held to the end of the script", "5 key 4 1\n", 0, {"game 1,102,8300 vexaintro"}},
      {"released long after the frame bound", "5 key 4 1\n100000000 key 4 0\n", 50, {}},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    dir.Write("input.txt", c.script);
    const ChildOutcome end = RunInChild(
        [&] {
          ScopedEnv script("KORVANE_INPUT_SCRIPT", dir.File("input.txt").c_str());
          if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) std::_Exit(10);
          const GameServices stubs = gGameServices;
          ResetGameServices();
          GameServices services = stubs;
          services.pumpMessages = gGameServices.pumpMessages;
          services.nextKeyCode = gGameServices.nextKeyCode;
          gGameServices = services;
          InputUseBackend(nullptr);
          KeyRingReset();
          if (!InputInit(kInputUseMouse)) std::_Exit(11);
          gStartup.appActive = 1;
          gFrameLimit = c.frameLimit;
          // The script's key is down from the sixth poll on: the intro's passes take it in.
          for (int poll = 0; poll < 6; ++poll) gGameServices.pumpMessages();
          gNextModes = {{0, 0, 0}};
          const int status = Run(1, 102, 8300);
          if (status != 0) std::_Exit(12);
          if (gLoopTrace != c.trace) std::_Exit(13);
          std::_Exit(0);
        },
        60);
    EXPECT_TRUE(end.finished) << c.what << ": the game waited for a release that never comes";
    EXPECT_TRUE(end.Clean()) << c.what << ": status " << end.status << "\n" << end.errors;
  }
}

// ---------------------------------------------------------------------------------------------
// The start-up order, run for real in a child process.

int gFailingStep = -1;

StartupStepAction FailOneStep(int index, const StartupStep& step) {
  if (index == gFailingStep) return kStepFail;
  // No configuration story is installed here: its load is taken as done.
  if (std::string(step.number) == "13b") return kStepSucceed;
  return kStepRun;
}

// A sandbox for a whole start-up: an empty game folder as the current folder, the settings store
// and the user documents inside it, and plenty of memory.
void EnterSandbox(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) std::abort();
  setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1);
  RegistrySetFilePath((folder + "/registry.xml").c_str());
  static OsMemoryStatus plenty{8192 * kMiB, 4096 * kMiB, 8192 * kMiB, 4096 * kMiB};
  OsOverrideMemoryStatus(&plenty);
  // Start-up order is checked, not drawing: the recording device answers without opening a
  // rendering context in every child process.
  GpuSetBackend(kGpuBackendNull);
}

[[noreturn]] void StartWith(const std::string& folder, std::vector<const char*> words) {
  EnterSandbox(folder);
  static std::vector<char*> argv;
  argv.clear();
  for (const char* w : words) argv.push_back(const_cast<char*>(w));
  argv.push_back(nullptr);
  RunGameMain(static_cast<int>(argv.size() - 1), argv.data());
}

// Each step's failure is a whole start: the steps are shared out between slices that run as tests
// of their own.
class FailingSteps : public Sliced<::testing::Test, 3> {};
TEST_P(FailingSteps, EachFailingStepEndsWithItsMessageCodeAndDetail) {
  TempDir sandbox;
  const StartupStep* steps = StartupSteps();
  int checked = 0;
  for (int i = 0; i < StartupStepCount(); ++i) {
    if (steps[i].failureCode < 0) continue;
    ++checked;
    if (!Mine(size_t(checked))) continue;
    gFailingStep = i;
    SetStartupStepHook(FailOneStep);
    const int code = steps[i].failureCode;
    std::string expected;
    const std::string number = steps[i].number;
    if (code != 0) {
      expected = ComposeShutdownText(static_cast<uint32_t>(code), nullptr);
      expected.pop_back();  // the regular expression ends before the line break
      if (number == "13b") expected = "File not found.\n\\(vexaconfig\\)";
      if (number == "28") expected = "File not found.\n\\(GfxRes\\)";
      if (number == "16" || number == "30" || number == "31") expected = "Error opening video";
    }
    EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(ShutdownExitStatus(code)),
                expected)
        << "step " << number;
    SetStartupStepHook(nullptr);
  }
  // 1 and 35 (the two blocks), 4, 12, 13a, 13b, 13d, 16, 17, 18, 20, 23, 25, 27, 28, 30, 31, 36.
  EXPECT_EQ(checked, 18);
}
INSTANTIATE_SLICES(FailingSteps);

// A settings file that never answers (a pipe nobody writes into) does not hold the start: it is
// taken as a damaged settings file, moved aside with one line that names it and says what it is,
// and the start goes on with the defaults to the step after the settings (here made to fail, so
// the child ends with that step's code).
TEST(StartupOrder, ASettingsFileThatIsAPipeDoesNotHoldTheStart) {
  TempDir sandbox;
  const std::string settings = sandbox.File("registry.xml");
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  const StartupStep* steps = StartupSteps();
  int probe = -1;
  for (int i = 0; i < StartupStepCount(); ++i)
    if (std::string(steps[i].number) == "12") probe = i;
  ASSERT_GE(probe, 0);
  const ChildOutcome end = RunInChild(
      [&] {
        gFailingStep = probe;
        SetStartupStepHook(FailOneStep);
        StartWith(sandbox.path(), {"WinCalled", ""});
      },
      30);
  ASSERT_TRUE(end.finished) << "the start hung on the settings file";
  EXPECT_EQ(end.status, ShutdownExitStatus(uint32_t(steps[probe].failureCode))) << end.errors;
  EXPECT_NE(end.errors.find("settings file " + settings + " is not a plain file"), std::string::npos) << end.errors;
  struct stat kept {};
  ASSERT_EQ(lstat((settings + ".damaged").c_str(), &kept), 0) << "the pipe is kept aside";
  EXPECT_TRUE(S_ISFIFO(kept.st_mode));
}

// The stored screen size in the sandbox's settings store, or (0, 0) when it holds none.
std::pair<uint32_t, uint32_t> StoredScreenSize(const std::string& folder) {
  RegistrySetFilePath((folder + "/registry.xml").c_str());
  RegistryKey* key = nullptr;
  uint32_t width = 0, height = 0;
  if (RegistryOpenKey("Software\\KORVANE\\VexaNL", kRegKeyRead, &key) == kRegOk) {
    uint32_t type = 0, size = 4;
    RegistryQueryValue(key, "VideoWidth", &type, &width, &size);
    size = 4;
    RegistryQueryValue(key, "VideoHeight", &type, &height, &size);
    RegistryCloseKey(key);
  }
  RegistrySetFilePath(nullptr);
  return {width, height};
}

[[noreturn]] void StartLowOnMemory(const std::string& folder) {
  EnterSandbox(folder);
  static OsMemoryStatus low{};
  low.availablePhysical = 10 * kMiB;
  OsOverrideMemoryStatus(&low);
  static char* argv[] = {const_cast<char*>("WinCalled"), const_cast<char*>(""), nullptr};
  RunGameMain(2, argv);
}

// A start on a machine low on memory ends before the settings are loaded: the size the user
// stored is still there afterwards, not the defaults the start held.
TEST(StartupOrder, ALowMemoryStartLeavesTheStoredSettingsAlone) {
  TempDir sandbox;
  RegistrySetFilePath(sandbox.File("registry.xml").c_str());
  RegistryKey* key = nullptr;
  ASSERT_EQ(RegistryCreateKey("Software\\KORVANE\\VexaNL", &key), kRegOk);
  const uint32_t width = 1280, height = 1024;
  ASSERT_EQ(RegistrySetValue(key, "VideoWidth", kRegDword, &width, 4), kRegOk);
  ASSERT_EQ(RegistrySetValue(key, "VideoHeight", kRegDword, &height, 4), kRegOk);
  ASSERT_EQ(RegistryCloseKey(key), kRegOk);
  RegistrySetFilePath(nullptr);
  ASSERT_EQ(StoredScreenSize(sandbox.path()), std::make_pair(width, height));
  EXPECT_EXIT(StartLowOnMemory(sandbox.path()), ::testing::ExitedWithCode(0), "low on virtual memory");
  EXPECT_EQ(StoredScreenSize(sandbox.path()), std::make_pair(width, height));
}

// ---------------------------------------------------------------------------------------------
// Stored settings the game cannot use, met by the start itself.

constexpr const char* kSettingsKey = "Software\\KORVANE\\VexaNL";

// No configuration story is installed: its load is taken as done. The display and the steps
// after it are not the point: at the script engine's step (after the display) the start shows it
// got there and ends at once, as a crash would, so what the store holds then is what the start
// wrote before it.
StartupStepAction EndAfterTheDisplay(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "17") {
    std::fprintf(stderr, "the display opened\n");
    std::_Exit(0);
  }
  return kStepRun;
}

// The same start, ended normally after the display, which writes the settings the start held.
StartupStepAction EndNormallyAfterTheDisplay(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "17") ShutdownAndExit(0);
  return kStepRun;
}

ChildOutcome StartInChild(const std::string& folder, StartupStepHook hook) {
  return RunInChild(
      [&] {
        SetStartupStepHook(hook);
        StartWith(folder, {"WinCalled", ""});
      },
      120);
}

bool ReadStoredDword(const std::string& folder, const char* name, uint32_t* value) {
  RegistrySetFilePath((folder + "/registry.xml").c_str());
  RegistryKey* key = nullptr;
  bool found = false;
  if (RegistryOpenKey(kSettingsKey, kRegKeyRead, &key) == kRegOk) {
    uint32_t type = 0, size = 4;
    found = RegistryQueryValue(key, name, &type, value, &size) == kRegOk && type == kRegDword && size == 4;
    RegistryCloseKey(key);
  }
  RegistrySetFilePath(nullptr);
  return found;
}

void StoreDword(const std::string& folder, const char* name, uint32_t value) {
  RegistrySetFilePath((folder + "/registry.xml").c_str());
  RegistryKey* key = nullptr;
  ASSERT_EQ(RegistryCreateKey(kSettingsKey, &key), kRegOk);
  ASSERT_EQ(RegistrySetValue(key, name, kRegDword, &value, 4), kRegOk);
  ASSERT_EQ(RegistryCloseKey(key), kRegOk);
  RegistrySetFilePath(nullptr);
}

size_t CountLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (text.substr(line, end - line).find(part) != std::string::npos) ++count;
    line = end + 1;
  }
  return count;
}

// A stored value the game cannot use (a size or format the display has no mode of, a choice no
// settings list offers, a volume above full) would end every start at the display or be used as
// something it is not. The start puts the default back with one line naming the value, writes
// the default to the store before it goes on, and the next start with the same store opens
// without a word.
class StoredValues : public Sliced<::testing::Test, 3> {};
TEST_P(StoredValues, TheGameCannotUseGoBackToTheirDefaults) {
  TempDir base;
  const ChildOutcome first = StartInChild(base.path(), EndNormallyAfterTheDisplay);
  ASSERT_TRUE(first.Clean()) << first.status << "\n" << first.errors;
  const std::string defaults = base.Read("registry.xml");
  ASSERT_FALSE(defaults.empty());

  struct Case {
    const char* name;
    uint32_t stored;
  };
  const Case kCases[] = {
      {"VideoHeight", 1},          {"VideoHeight", 7},         {"VideoWidth", 7},          {"VideoWidth", 0},
      {"VideoHeight", 70000},      {"VideoWidth", 4294967295u}, {"VideoMode", 23},         {"VideoTextureQuality", 77},
      {"VideoShaderQuality", 3},   {"VideoAntialiasMode", 999}, {"VideoFilterMode", 4},    {"AudioMasterVolume", 256},
      {"AudioModVolume", 70000},
  };
  for (size_t index = 0; index < std::size(kCases); ++index) {
    if (!Mine(index)) continue;
    const Case& c = kCases[index];
    const std::string what = std::string(c.name) + " " + std::to_string(c.stored);
    uint32_t expected = 0;
    ASSERT_TRUE(ReadStoredDword(base.path(), c.name, &expected)) << what;
    TempDir sandbox;
    sandbox.Write("registry.xml", defaults);
    StoreDword(sandbox.path(), c.name, c.stored);

    const ChildOutcome start = StartInChild(sandbox.path(), EndAfterTheDisplay);
    EXPECT_TRUE(start.Clean()) << what << ": status " << start.status << "\n" << start.errors;
    EXPECT_NE(start.errors.find("the display opened"), std::string::npos) << what << "\n" << start.errors;
    const std::string named = std::string("\"") + c.name + "\" " + std::to_string(c.stored);
    EXPECT_EQ(CountLines(start.errors, named), 1u) << what << "\n" << start.errors;
    uint32_t held = 0;
    EXPECT_TRUE(ReadStoredDword(sandbox.path(), c.name, &held)) << what;
    EXPECT_EQ(held, expected) << what << ": the store still holds what no start can use";

    const ChildOutcome again = StartInChild(sandbox.path(), EndAfterTheDisplay);
    EXPECT_TRUE(again.Clean()) << what << ": status " << again.status << "\n" << again.errors;
    EXPECT_EQ(again.errors.find("settings:"), std::string::npos) << what << "\n" << again.errors;
  }
}
INSTANTIATE_SLICES(StoredValues);

// ---------------------------------------------------------------------------------------------
// The launcher while it waits for the player.

int gLauncherStopSignal = 0;

void RaiseStop(DialogWindow*, const DialogAction*) { raise(gLauncherStopSignal); }

// The launcher ran its "Start": the start went on past it.
StartupStepAction EndPastTheLauncher(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "14") {
    std::fprintf(stderr, "past the launcher\n");
    std::_Exit(21);
  }
  return kStepRun;
}

// A stop signal while the launcher waits ends it as its cancel does, and the process ends through
// the normal shutdown (which writes the settings), whichever of the three signals it is. The
// signal comes from a scripted action of the launcher, so the launcher's own wait loop meets it.
TEST(StartupOrder, AStopSignalWhileTheLauncherWaitsEndsTheGameAsItsCancel) {
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int signal : kSignals) {
    TempDir sandbox;
    const ChildOutcome end = RunInChild(
        [&] {
          // The process entry hands a hang-up on as a terminate request; the dialog waits as it
          // does in the game, with the display's event queue started.
          OsEndOnHangupAsOnTerminate();
          gLauncherStopSignal = signal;
          static const DialogAction kScript[] = {
              {kLauncherDialogId, kDialogActInspect, 0, 0, nullptr, RaiseStop},
          };
          DialogSetScript(kScript, 1);
          SetStartupStepHook(EndPastTheLauncher);
          StartWith(sandbox.path(), {"WinCalled", ""});
        },
        60);
    const std::string what = strsignal(signal);
    ASSERT_TRUE(end.finished) << what;
    EXPECT_TRUE(end.Clean()) << what << ": status " << end.status << (end.signalled ? " (signalled)" : "") << "\n"
                             << end.errors;
    EXPECT_EQ(end.errors.find("past the launcher"), std::string::npos) << what << "\n" << end.errors;
    uint32_t width = 0;
    EXPECT_TRUE(ReadStoredDword(sandbox.path(), "VideoWidth", &width)) << what << ": the settings were not written";
  }
}

StartupStepAction ThrowAtTheDisplay(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "16") throw std::runtime_error("the display broke");
  return kStepRun;
}

// An exception nothing in the game takes ends the process as an abort does, after the crash log
// (written once, where the exception was caught) and the critical-error box naming it. When the
// current folder cannot take the log, it goes to the user data folder the start worked out, and
// the console says where.
TEST(StartupOrder, AnUncaughtExceptionLeavesTheCrashLogAndTheCriticalErrorBox) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a folder at the log's name" : "the current folder");
    TempDir sandbox;
    if (blocked) ASSERT_EQ(mkdir(sandbox.File("VexaCrash.log").c_str(), 0755), 0);
    const std::string place = blocked ? sandbox.path() + "/Korvane/" + kProductRecord.folderName : sandbox.path();
    SetStartupStepHook(ThrowAtTheDisplay);
    EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::KilledBySignal(SIGABRT),
                std::string(blocked ? "Crash files written to the user data folder: " + place + "\n.*" : "") +
                    "Critical Error: A critical error has occurred and Vexa cannot recover:\nthe display broke");
    SetStartupStepHook(nullptr);
    std::ifstream in(place + "/VexaCrash.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("The exception \"Unknown exception\" (0xe06d7363) was caused at address "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Crash event occurred on "), log.rfind("Crash event occurred on ")) << log;
  }
}

StartupStepAction FillModulesBeforeUniverse(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "35" && gScriptEngine) gScriptEngine->moduleCount = kModuleRowCount;
  return kStepRun;
}

// With every module row taken the universe cannot register its command module: the start ends
// at the universe's step, with its message and a failing exit status.
TEST(StartupOrder, AFullModuleTableEndsTheStartAtTheUniverse) {
  TempDir sandbox;
  const StartupStep* steps = StartupSteps();
  int32_t code = -1;
  for (int i = 0; i < StartupStepCount(); ++i)
    if (std::string(steps[i].number) == "35") code = steps[i].failureCode;
  ASSERT_GT(code, 0);
  std::string expected = ComposeShutdownText(static_cast<uint32_t>(code), nullptr);
  expected.pop_back();
  SetStartupStepHook(FillModulesBeforeUniverse);
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(ShutdownExitStatus(code)),
              expected);
  SetStartupStepHook(nullptr);
  EXPECT_NE(ShutdownExitStatus(code), 0);
}

StartupStepAction ShowUsageAfterTheDisplay(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "17") {
    std::fprintf(stderr, "usage %x %x\n", gSystem->usageWords[0], gSystem->usageWords[4]);
    std::_Exit(0);
  }
  return kStepRun;
}

// The display opens on the headless path with the default 1024x768 full screen, and the usage
// words follow its 32-bit screen and its back-buffer surface.
TEST(StartupOrder, TheDisplayOpensHeadlessAndSetsTheUsageWords) {
  TempDir sandbox;
  SetStartupStepHook(ShowUsageAfterTheDisplay);
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(0), "usage 88002c 89002c\n");
  SetStartupStepHook(nullptr);
}

void WriteFile(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

StartupStepAction StopAfterTheInput(int, const StartupStep& step) {
  if (std::string(step.number) == "13b") return kStepSucceed;
  if (std::string(step.number) == "21") {
    std::fputs("the input is open\n", stderr);
    std::_Exit(0);
  }
  return kStepRun;
}

// An input script that cannot be read or has a bad line ends the start where the input opens:
// with a failing status and one line naming the file and what is wrong, not with a run that
// goes on as though the script had played.
TEST(StartupOrder, AnInputScriptThatCannotBePlayedEndsTheStartWithAFailingStatus) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // the script's file
    uint32_t code;                                 // 0: the start goes on
    const char* said;                              // after "input script <file>: "
  };
  const Case kCases[] = {
      {"a good script", [](const std::string& f) { WriteFile(f, "10 key 4 1\n12 key 4 0\n"); }, 0, nullptr},
      {"a missing file", [](const std::string&) {}, kShutdownFileNotFound, "cannot be opened (No such file or directory)"},
      {"a bad line", [](const std::string& f) { WriteFile(f, "10 key 4 1\n11 jump 4\n"); }, kShutdownFileUnreadable,
       "line 2: an unknown kind"},
      {"a folder", [](const std::string& f) { std::filesystem::create_directory(f); }, kShutdownFileUnreadable,
       "a folder, not a file"},
      {"two gigabytes of zeros",
       [](const std::string& f) {
         WriteFile(f, "");
         std::filesystem::resize_file(f, uintmax_t(2) << 30);  // a hole: no disk
       },
       kShutdownFileUnreadable, "2147483648 bytes, more than an input script may hold (67108864 at most)"},
  };
  for (const Case& c : kCases) {
    TempDir sandbox;
    const std::string script = sandbox.File("input.txt");
    c.make(script);
    const ChildOutcome end = RunInChild(
        [&] {
          setenv("KORVANE_INPUT_SCRIPT", script.c_str(), 1);
          SetStartupStepHook(StopAfterTheInput);
          StartWith(sandbox.path(), {"WinCalled", ""});
        },
        60);
    ASSERT_TRUE(end.finished) << c.what;
    EXPECT_EQ(end.status, ShutdownExitStatus(c.code)) << c.what << "\n" << end.errors;
    if (c.code == 0) {
      EXPECT_NE(end.errors.find("the input is open"), std::string::npos) << c.what << "\n" << end.errors;
      continue;
    }
    EXPECT_NE(c.code, 0u);
    const std::string line = "(input script " + script + ": " + c.said + ")";
    EXPECT_NE(end.errors.find(line), std::string::npos) << c.what << ": no " << line << "\n" << end.errors;
    EXPECT_EQ(end.errors.find("the input is open"), std::string::npos) << c.what;
  }
}

TEST(StartupOrder, TheStoryOptionAsLastWordFailsAsAStoryThatCannotBeLoaded) {
  TempDir sandbox;
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", "-noabout", "-faststart", "1", "-story"}),
              ::testing::ExitedWithCode(1), "File not found");
}

TEST(StartupOrder, WithoutAStoryTheStartEndsWithFileNotFound) {
  TempDir sandbox;
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(1),
              "File not found.\n\\(vexaconfig\\)");
}

// A story that is there but no compiled story is named as damaged, and the start ends saying the
// file could not be read, not that it is missing.
TEST(StartupOrder, ADamagedStoryEndsTheStartAsUnreadable) {
  TempDir sandbox;
  sandbox.Write("L/vexaconfig.obj", "STOR cut short");
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(39),
              "damaged story file(.|\n)*Error reading contents of file.\n\\(vexaconfig\\)");
}

// A numbered catalog whose data file is missing or cut short ends the start with the SystemBase
// message, as before, naming the file and what is wrong with it.
TEST(StartupOrder, AMissingOrDamagedCatalogDataFileIsNamed) {
  struct Case {
    const char* what;
    const char* file;
    bool cut;  // else removed
    const char* said;
  };
  const Case kCases[] = {
      {"01.dat missing", "01.dat", false, "01.dat: missing, though its catalog 01.cat names files in it"},
      {"02.dat cut short", "02.dat", true,
       "02.dat: damaged, 2 bytes where its catalog 02.cat names 5 \\(cut short, or the wrong file\\)"},
  };
  for (const Case& c : kCases) {
    TempDir sandbox;
    std::string error;
    ASSERT_TRUE(catalog_tool::WriteCatalog(sandbox.path(), "01.cat", {{"a.txt", "one"}}, &error)) << error;
    ASSERT_TRUE(catalog_tool::WriteCatalog(sandbox.path(), "02.cat", {{"b.txt", "three"}}, &error)) << error;
    const std::string data = sandbox.Read(c.file);
    ASSERT_EQ(data.size(), std::string(c.file) == "01.dat" ? 3u : 5u);
    if (c.cut) {
      sandbox.Write(c.file, data.substr(0, 2));
    } else {
      std::filesystem::remove(sandbox.File(c.file));
    }
    EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(5),
                std::string("Error opening SystemBase.\n\\(") + c.said + "\\)")
        << c.what;
  }
}

// A numbered catalog index or data file that stands there but cannot be read as one (a pipe, a
// device, a folder, nothing in it) ends the start naming that file and what it is, as a damaged
// one does; an index is not taken for the end of the list, which would end the start later on a
// file of the catalog under that file's name.
TEST(StartupOrder, ACatalogFileThatIsNoPlainFileIsNamed) {
  struct Case {
    std::string what;
    const char* file;  // put in place of the good catalog's file
    std::function<std::vector<int>(const std::string&)> make;
    std::string said;
  };
  const std::string notPlain = "not a plain file \\(a pipe, a device or a socket\\)";
  std::vector<Case> cases;
  for (const NotPlainFile& standIn : NotPlainFiles()) {
    cases.push_back({standIn.what, "01.cat", standIn.make, "01.cat: " + notPlain});
  }
  const auto folder = [](const std::string& path) {
    std::filesystem::create_directories(path);
    return std::vector<int>{};
  };
  const auto empty = [](const std::string& path) {
    std::ofstream{path};
    return std::vector<int>{};
  };
  cases.push_back({"a folder", "01.cat", folder, "01.cat: a folder, not a catalog index"});
  cases.push_back({"emptied", "01.cat", empty, "01.cat: an empty catalog index"});
  cases.push_back({"a pipe after a good catalog", "02.cat", NotPlainFiles()[0].make, "02.cat: " + notPlain});
  cases.push_back({"a pipe for the data", "01.dat", NotPlainFiles()[0].make,
                   "01.dat: " + notPlain + ", though its catalog 01.cat names files in it"});
  for (const Case& c : cases) {
    TempDir sandbox;
    std::string error;
    ASSERT_TRUE(catalog_tool::WriteCatalog(sandbox.path(), "01.cat", {{"a.txt", "one"}}, &error)) << error;
    std::filesystem::remove(sandbox.File(c.file));
    const std::vector<int> kept = c.make(sandbox.File(c.file));
    EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(5),
                "Error opening SystemBase.\n\\(" + c.said + "\\)")
        << c.what;
    CloseAll(kept);
  }
}

TEST(StartupOrder, WithoutTheTypeFilesTheStartEndsNamingTheFirstMissingOne) {
  TempDir sandbox;
  AsmResult result = Assemble(".header 1\n.func \"Main\" main frame=1\nmain: ret\n");
  ASSERT_TRUE(result.ok) << result.error;
  const std::string bytes(result.bytes.begin(), result.bytes.end());
  sandbox.Write("L/vexaconfig.obj", bytes);
  sandbox.Write("L/vexaintro.obj", bytes);
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(1),
              "File not found.\n\\(types.Globals\\)");
}

// A required type file that is there but empty or unreadable is no missing file: the start ends
// with the unreadable-file message naming it, never "File not found" after a line saying the game
// goes on without it.
TEST(StartupOrder, AnEmptyOrBrokenRequiredTypeFileEndsTheStartAsUnreadable) {
  struct Case {
    const char* file;
    const char* form;  // the packed form is found before the text form
    const char* bytes;
  };
  const Case kCases[] = {{"Flight", ".txt", ""}, {"Dummies", ".txt", ""}, {"Globals", ".pck", "\x1f\x8b\x08 cut short"}};
  for (const Case& c : kCases) {
    TempDir sandbox;
    AsmResult result = Assemble(".header 1\n.func \"Main\" main frame=1\nmain: ret\n");
    ASSERT_TRUE(result.ok) << result.error;
    const std::string bytes(result.bytes.begin(), result.bytes.end());
    sandbox.Write("L/vexaconfig.obj", bytes);
    sandbox.Write("L/vexaintro.obj", bytes);
    sandbox.Write("types/.keep", "");
    for (const typetool::TypeFile& file : typetool::DemoUniverseAuxFiles())
      ASSERT_TRUE(typetool::WriteTypeFile(sandbox.File(std::string("types/") + file.name + ".txt"), file.fields, false));
    sandbox.Write(std::string("types/") + c.file + c.form, c.bytes);
    const std::string expected = std::string("types.") + c.file + ": empty or unreadable type file; read as missing\n"
                                 "(.|\n)*Error reading contents of file.\n\\(types." + c.file + "\\)";
    EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(39), expected) << c.file;
  }
}

TEST(StartupOrder, AHeadlessRunStartsUpAndEndsNormallyAfterItsFrames) {
  TempDir sandbox;
  const char* story =
      ".header 1\n"
      ".func \"Main\" main frame=1\n"
      "main: ret\n";
  AsmResult result = Assemble(story);
  ASSERT_TRUE(result.ok) << result.error;
  const std::string bytes(result.bytes.begin(), result.bytes.end());
  sandbox.Write("L/vexaconfig.obj", bytes);
  sandbox.Write("L/vexaintro.obj", bytes);
  // Start-up loads the universe's type files; the demo's set serves.
  sandbox.Write("types/.keep", "");
  for (const typetool::TypeFile& file : typetool::DemoUniverseAuxFiles())
    ASSERT_TRUE(typetool::WriteTypeFile(sandbox.File(std::string("types/") + file.name + ".txt"), file.fields, false));
  for (const typetool::TypeFile& file : typetool::DemoUniverseClassFiles())
    ASSERT_TRUE(typetool::WriteTypeFile(sandbox.File(std::string("types/") + file.name + ".pck"), file.fields, true));
  setenv(kFrameLimitVariable, "3", 1);
  // Each presented frame of the game loop leaves a line, so the run shows it reached its frames.
  gGameServices.updateScreen = [] {
    static int presented = 0;
    std::fprintf(stderr, "presented %d\n", ++presented);
  };
  EXPECT_EXIT(StartWith(sandbox.path(), {"WinCalled", ""}), ::testing::ExitedWithCode(0),
              "presented 1\npresented 2\npresented 3\n$");
  ResetGameServices();
  unsetenv(kFrameLimitVariable);
}

// ---------------------------------------------------------------------------------------------
// The display step keeps its window in the start-up block, on null windows and the null device.

std::vector<void*> gBoundWindows;
bool RecordBinding(int32_t, void* window) {
  gBoundWindows.push_back(window);
  return true;
}

class DisplayStep : public D3DWorld {
 protected:
  void SetUp() override {
    D3DWorld::SetUp();
    SetImageFileLoader([](const char*, uint32_t) { return CreateImageHandle(32, 1, 1, kSurfaceNoDevice); });
    const OsNullWindowScript script{{0, 0, 1920, 1050}, {4, 24, 4, 4}, 1};
    OsUseNullWindows(true, &script);
    GpuSetAdapterModels({Model("A", {1920, 1080, 60, kGpuFmtX8R8G8B8}, {{1024, 768, 60, kGpuFmtX8R8G8B8}})});
    BindGameServices();
    saved_ = gStartup;
    FakeInputInstall();
    gBoundWindows.clear();
  }
  void TearDown() override {
    FakeInputRemove();
    ReleaseDisplay(1);
    SetDisplayWindowHooks(DisplayWindowHooks{});
    gStartup = saved_;
    OsUseNullWindows(false, nullptr);
    SetImageFileLoader(nullptr);
    D3DWorld::TearDown();
  }
  static bool RunDisplayStep() { return RunStep("16"); }
  static bool RunStep(const char* number) {
    const StartupStep* steps = StartupSteps();
    for (int i = 0; i < StartupStepCount(); ++i)
      if (std::string(steps[i].number) == number) return steps[i].run(nullptr);
    ADD_FAILURE() << "no step " << number;
    return false;
  }

  StartupBlock saved_{};
};

TEST_F(DisplayStep, TheStartupBlockKeepsTheWindowItsPlaceAndDepthAndDialogsBindInputToIt) {
  struct Case {
    const char* what;
    uint32_t videoFlags;
    OsRect client;  // in screen coordinates
  };
  const Case kCases[] = {
      {"windowed", kVideoFlagWindowed, {448, 35, 448 + 1024, 35 + 768}},
      {"full screen", 0, {0, 0, 1024, 768}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    block_.videoFlags = c.videoFlags;
    gStartup.deviceWords[0] = 7;
    gStartup.deviceWords[1] = 9;
    gStartup.appActive = 0;
    ASSERT_TRUE(RunDisplayStep());
    ASSERT_NE(gDeviceWindow, nullptr);
    EXPECT_EQ(gStartup.mainWindow, gDeviceWindow);
    // Active from its making: the pump does not wait for an activation a window manager that does
    // not focus new windows never sends.
    EXPECT_EQ(gStartup.appActive, 1u);
    EXPECT_EQ(gStartup.clientRect.left, c.client.left);
    EXPECT_EQ(gStartup.clientRect.top, c.client.top);
    EXPECT_EQ(gStartup.clientRect.right, c.client.right);
    EXPECT_EQ(gStartup.clientRect.bottom, c.client.bottom);
    EXPECT_EQ(gStartup.bitDepth, 32);
    EXPECT_EQ(gStartup.deviceWords[0], 0);
    EXPECT_EQ(gStartup.deviceWords[1], 0);

    // A dialog taking the foreground hands the keyboard and the mouse back to the game's window.
    ASSERT_NE(InputInit(kInputUseMouse), nullptr);
    InputBackend recorder = *InputBackendInUse();
    recorder.bindWindow = RecordBinding;
    InputUseBackend(&recorder);
    gBoundWindows.clear();
    OnDialogActivate(nullptr, true);
    EXPECT_EQ(gBoundWindows, (std::vector<void*>{gDeviceWindow, gDeviceWindow}));
    FakeInputRemove();
    FakeInputInstall();

    // The window's end leaves no handle behind for a late message box to hide.
    ReleaseDisplay(1);
    EXPECT_EQ(gStartup.mainWindow, nullptr);
  }
}

int gSceneSoundStops = 0;

// The graphics dialog's OK with another screen size, on a running display: the scene sounds stop
// and the display, its screen surfaces and the 3D set-up are made again at the new size in the
// same window; OK without a change and cancel leave the display as it is.
TEST_F(DisplayStep, ChangedGraphicsSettingsMakeTheRunningDisplayAgain) {
  GpuSetAdapterModels({Model("A", {1920, 1080, 60, kGpuFmtX8R8G8B8},
                             {{1024, 768, 60, kGpuFmtX8R8G8B8}, {1280, 1024, 60, kGpuFmtX8R8G8B8}})});
  block_.videoFlags = 0;
  block_.shaderQuality = 2;  // a lower one makes the dialog switch effects off
  // The choice is kept where the game keeps it, so the dialog starts from it.
  static const DisplaySelection kSelection = {&gStartup.adapterName, &gStartup.adapterOrdinal,
                                              &gStartup.displayFormat, &gStartup.modeIndex};
  SetDisplaySelection(&kSelection);
  ASSERT_TRUE(RunDisplayStep());
  ASSERT_EQ(InitRender3D(), 1);
  gSceneSoundStops = 0;
  gGameServices.stopSceneSounds = [] { ++gSceneSoundStops; };
  OsWindow* window = gDeviceWindow;
  // A running engine with a loaded body whose material carries its effect's parameters: the
  // display made again keeps them, and the engine projects for the new screen width.
  EngineFixture engine;
  SetEngineScreenMode(ChosenDisplayMode());
  ASSERT_EQ(engine.engine().halfScreenWidth, 512);
  BodyMaterial material{};
  material.params = NewEffectParamList(1, "ship");
  ASSERT_NE(material.params, nullptr);
  BodyRecord body{};
  body.id = 77;
  body.materialCount = 1;
  body.materials = &material;
  ListAddTail(&engine.engine().loadedBodies, &body.node);
  const float firstAspect = gRenderMatrices.projection->m[1][1] / gRenderMatrices.projection->m[0][0];

  struct Case {
    const char* what;
    std::vector<DialogAction> actions;
    int32_t width;
    int stops;
  };
  const DialogAction ok = {kGraphicsDialogId, kDialogActClick, kGfxOk, 0, nullptr, nullptr};
  const Case kCases[] = {
      {"cancel", {{kGraphicsDialogId, kDialogActSelect, kGfxResolutionList, 1, nullptr, nullptr},
                  {kGraphicsDialogId, kDialogActClick, kGfxCancel, 0, nullptr, nullptr}}, 1024, 0},
      {"OK without a change", {ok}, 1024, 0},
      {"OK with another size", {{kGraphicsDialogId, kDialogActSelect, kGfxResolutionList, 1, nullptr, nullptr}, ok},
       1280, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DialogSetScript(c.actions.data(), static_cast<int32_t>(c.actions.size()));
    RunGraphicsSettingsDialog(nullptr);
    DialogSetScript(nullptr, 0);
    ASSERT_NE(gDisplay, nullptr);
    ASSERT_NE(gDisplay->device, nullptr);
    EXPECT_EQ(gDisplay->device->width, c.width);
    EXPECT_EQ(gSceneSoundStops, c.stops);
    EXPECT_EQ(gDeviceWindow, window) << "the window stays";
    EXPECT_EQ(engine.engine().halfScreenWidth, c.width / 2);
    ASSERT_NE(material.params, nullptr) << "the body's material keeps its parameters";
    EXPECT_EQ(material.params->name, "ship");
  }
  ListRemove(&body.node);
  FreeEffectParamList(material.params);
  ASSERT_NE(gDirect3D->device, nullptr);
  EXPECT_EQ(gDirect3D->device->presentParameters.backBufferWidth, 1280u);
  ASSERT_NE(gDisplay->videoSurface, nullptr);
  EXPECT_EQ(gDisplay->videoSurface->width, 1280);
  EXPECT_EQ(gDisplay->verticalExtent, 0xCCCC) << "1280x1024 is taller than 4:3";
  const float aspect = gRenderMatrices.projection->m[1][1] / gRenderMatrices.projection->m[0][0];
  EXPECT_NE(aspect, firstAspect) << "the 3D set-up ran again for the new screen";
  ResetGameServices();
  FreeRenderGlobals();
  gStartup.adapterName = FreeString(gStartup.adapterName);
  SetDisplaySelection(nullptr);
}

// The display made again on the OpenGL device (SDL's offscreen driver when headless) while a
// font and a picture are loaded, as the game holds its HUD and script pictures: both draw into the
// game's screen surface after the re-apply exactly as before it, so their pixels went over to the
// new device with them.
TEST_F(DisplayStep, FontsAndPicturesLoadedBeforeTheDisplayIsMadeAgainStillDraw) {
  GpuSetBackend(kGpuBackendOpenGl);
  OsUseNullWindows(false, nullptr);
  GpuSetAdapterModels({});
  SetImageFileLoader(nullptr);
  TempDir dir;
  const std::string previousDir = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  auto write = [&](const std::string& name, const image_tool::Bytes& bytes) {
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
  };
  // The glyph sheet: 'A' is its opaque white left half; the picture a red square with a blue corner.
  std::vector<uint32_t> sheet(32);
  for (int i = 0; i < 32; ++i) sheet[size_t(i)] = i % 8 < 4 ? 0xFFFFFFFF : 0x00FFFFFF;
  write("sheet.tga", image_tool::MakeTga(2, 32, 8, 4, sheet));
  write("sheet.abc", image_tool::MakeAbcV4('A', 'A', {{0.0f, 0.0f, 1.0f, 1, 3, 4}}));
  std::vector<uint32_t> square(16, 0xFFFF0000u);
  square[0] = 0xFF0000FFu;
  write("picture.tga", image_tool::MakeTga(2, 32, 4, 4, square));
  block_.videoFlags = kVideoFlagWindowed;
  block_.fontScale = 1;
  RebuildTextEffectTable();
  ASSERT_TRUE(RunDisplayStep());
  ASSERT_EQ(InitRender3D(), 1);
  FontRecord* font = OpenFont("sheet", 8, 8, 0, 0);
  ASSERT_NE(font, nullptr);
  DisplaySurface* picture = LoadImageFile("picture.tga", PictureLoadFlags(0, 32), 0, 1);
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->deviceSurface, nullptr) << "the picture lives on the device";
  // A cube picture held outside the texture table: each 2x2 face holds its number in red.
  std::vector<uint8_t> faces;
  for (uint8_t face = 0; face < 6; ++face) {
    for (int p = 0; p < 4; ++p) faces.insert(faces.end(), {0, 0, uint8_t(face * 40 + 10), 0xFF});
  }
  std::vector<uint8_t> cubeFile;
  ASSERT_TRUE(GpuDdsWrite(kGpuFmtX8R8G8B8, 2, 2, 1, true, faces, &cubeFile));
  write("cube.dds", image_tool::Bytes(cubeFile.begin(), cubeFile.end()));
  DisplaySurface* cube = LoadTextureFile("cube", 0, 1);
  ASSERT_NE(cube, nullptr);
  // The red of each face's first pixel, as the device holds it; -1 when the face cannot be read.
  auto faceReds = [&] {
    std::vector<int> reds;
    if (!cube->deviceTexture || cube->deviceTexture->GetType() != kGpuRtypeCubeTexture) return reds;
    auto* texture = static_cast<GpuCubeTexture*>(cube->deviceTexture);
    for (uint32_t face = 0; face < 6; ++face) {
      GpuLockedRect locked{};
      if (GpuFailed(texture->LockRect(face, 0, &locked, nullptr, kGpuLockReadOnly)) || !locked.bits) {
        reds.push_back(-1);
        continue;
      }
      reds.push_back(static_cast<const uint8_t*>(locked.bits)[2]);
      texture->UnlockRect(face, 0);
    }
    return reds;
  };
  const std::vector<int> expectedReds = {10, 50, 90, 130, 170, 210};
  EXPECT_EQ(faceReds(), expectedReds) << "before the re-apply";

  // The text at the left, the picture beside it, drawn by the blitter into a 32-bit surface in
  // memory; its rows as text, one letter a pixel: '#' white, 'r' red, 'b' blue, '.' black, '?'
  // anything else.
  auto draw = [&] {
    std::vector<uint8_t> bytes(12 * 4 * 4, 0);
    DisplaySurface target{};
    target.width = 12;
    target.height = 4;
    target.bitsPerPixel = 32;
    target.bytesPerPixel = 4;
    target.flags = kSurfaceOwnPixels | kSurfaceLocked | kSurfaceChunky | kSurface32Bit;
    target.rowBytes = target.pitch = 12 * 4;
    target.pixels = bytes.data();
    DrawTextLine(&target, font, "A", 0, 0, 8, 0xFFFFFF, kTextLayer);
    BlitBlockTo(picture, &target, 0, 0, 8, 0, 4, 4);
    UnlockSurfacePair(picture, nullptr);
    std::vector<std::string> rows;
    for (int y = 0; y < 4; ++y) {
      std::string row;
      for (int x = 0; x < 12; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, bytes.data() + size_t(y) * target.pitch + size_t(x) * 4, 4);
        pixel &= 0xFFFFFF;
        const bool white = (pixel & 0xF0F0F0) == 0xF0F0F0;
        row += pixel == 0 ? '.' : white ? '#' : pixel == 0xFF0000 ? 'r' : pixel == 0x0000FF ? 'b' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  };
  const std::vector<std::string> expected = {".###....brrr", ".###....rrrr", ".###....rrrr", ".###....rrrr"};
  EXPECT_EQ(draw(), expected) << "before the re-apply";
  ApplyGraphicsSettings();
  ASSERT_NE(gDisplay, nullptr);
  EXPECT_EQ(draw(), expected) << "on the new device";
  EXPECT_EQ(faceReds(), expectedReds) << "the cube on the new device";

  ReleaseImageHandle(&cube);
  ReleaseImageHandle(&picture);
  ReleaseFonts();
  FreeRenderGlobals();
  ReleaseDisplay(1);
  std::filesystem::current_path(previousDir);
}

}  // namespace
