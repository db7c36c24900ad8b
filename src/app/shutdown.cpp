// Ending the process: the closing message table, the fixed stop order of the services, the
// benchmark log and the display-change follow-up. Every stop step first checks that its service
// exists, so a shutdown can come from any point of start-up. The outside services are reached
// through the service table (tests record the order and keep the process alive). Called from
// anywhere on the game thread; never returns.
#include "app/shutdown.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "app/entry.h"
#include "app/game_loop.h"
#include "app/game_main.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/input_logo_version.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "frontend/frontend.h"
#include "platform/os.h"
#include "render/display_modes.h"
#include "render/render.h"
#include "scene/scene.h"
#include "script/engine.h"
#include "script/timers.h"
#include "universe/universe.h"

// Indexed by benchmark record position, so record 0 is logged under the first name, record 1 under
// the second, and so on. MeasuredSceneCount never reads past these four names.
const char* const kBenchmarkSceneNames[kBenchmarkSceneNameCount] = {"Trade", "Fight", "Build", "Think"};

namespace {

// Indexed directly by shutdown code, so the order is the numbering: code 0 is the normal end, 3 is
// out of memory, 36 is the benchmark end and 39 is an unreadable file. The 40 entries must match
// kShutdownMessageCount, which ShutdownMessage checks before reading here.
const char* const kMessages[kShutdownMessageCount] = {
    "Ready.\n",
    "File not found.\n",
    "Error opening audio.\nMaybe you didn't setup your sound card.\nRun SETUP.EXE to configure sound.\n",
    "Out of memory.\nFurther information can be found in the manual!\n",
    "Fatal error.\n",
    "Error opening SystemBase.\n",
    "Error opening IO device.\n",
    "Error opening video.\nCheck your display settings!\nFurther information can be found in the manual or readme.txt!\n",
    "Wrong Arguments.\n",
    "Error opening ProgramBase.\n",
    "Error opening GUIBase.\n",
    "Error opening BOBBase.\n",
    "Error opening StoryBase.\n",
    "Error handling video display\n",
    "Error handling picture\n",
    "Menu overrides second popup\n",
    "File (maybe intentionally) not found\n",
    "Error initializing task.\n",
    "Error opening an EBM\n",
    "Error concerning Status Task\n",
    "Error initializing sound effect base\n",
    "This program requires a properly installed mouse driver\n",
    "Function need Chunky tabs\n",
    "Error initializing window base\n",
    "Error initializing input base\n",
    "Error initializing Vazozarored engine\n",
    "Error within Vazozarored Engine\n",
    "Error initializing MPEG engine\n",
    "Error initializing Terms\n",
    "Error loading savegame, may be corrupt!\n",
    "Error initializing B3DBase\n",
    "Error initializing NetNase\n",
    "Can't connect to the network server.\n",
    "Starting new Process...\n",
    "Error initialiting Movie replay",
    "Deleting registry settings.\n",
    "Printing benchmark results!\n",
    "Generic error (custom string is displayed instead of this text)",
    "Unknown error ERR_INIT_SPEECH\n",
    "Exiting because of unrecoverable error.\nError reading contents of file.\n",
};

// Filled by one Format call in BenchmarkLogText, so the arguments must follow these conversions in
// order: five strings, the memory in MB, width, height and bit depth, then four strings for the
// window mode, shader profile, antialias and anisotropy.
constexpr const char* kLogHeaderFormat =
    "--------------------------\n   Vexa - Velmar Nerith\n--------------------------\nGame Version: %s\n\n"
    "Operating System:\t%s\nDirectX Version:\t%s\nGraphics Card Info:\t%s\nCPU Info:\t\t%s\n"
    "Usable System Memory:\t%d MB\n\n\nVideo Settings During Benchmark:\n\tScreen Resolution:\t%d x %d * [%d], %s\n"
    "\tUsing Shader Profile:\t%s\n\tAntialias Mode:\t\t%s\n\tAnisotropic Mode:\t%s\n\n";
// Takes seven strings, then one int for the vertex size. Each of the five feature entries is
// "enabled" or "disabled", as produced by Enabled.
constexpr const char* kLogSettingsFormat =
    "Graphics & Shader Settings:\n\tTexture Quality:\t%s\n\tShader Quality:\t\t%s\n\tHigh Quality Bumpmaps:\t%s\n"
    "\tEnvironment Mapping:\t%s\n\tGlow Filter:\t\t%s\n\tShip Color Variations:\t%s\n\tMore Dynamic Lights:\t%s\n"
    "\tUsed Vertexsize:\t%d bytes\n";
constexpr const char* kLogFrameratesTitle =
    "\nFramerates\n--------------------------------------------------------------------------------\n";
// Used once per measured scene. The float fields are promoted to double when passed through the
// varargs, which is what %f reads.
constexpr const char* kLogSceneFormat =
    "  Scene \"%s\"\t %02.1f average fps\t %02.1f minimum fps\t %02.1f maximum fps\n";
constexpr const char* kLogOverallFormat = "\nOverall average framerate: %03.1f fps\n";
constexpr const char* kLogClosingNotice =
    "\n\nThank you for running the benchmark.\nKeep this file with any report about the game's speed.\n";
// Shown in the closing box only when the log was written. It takes the log's full path and the
// overall average.
constexpr const char* kResultFormat =
    "Vexa - Velmar Nerith - 3D benchmark completed.\n\nResults saved in %s.\nOverall average framerate: %03.3f fps.";

// Direct3D flags 2 bits the settings block reports.
constexpr uint32_t kD3D2GlowFilter = 0x80;
// These bits mean the feature is off, so the log passes their negation to Enabled. The glow bit
// above is the exception: it is on when set.
constexpr uint32_t kD3D2NoEnvironmentMapping = 0x100;
constexpr uint32_t kD3D2NoBumpmaps = 0x400;
constexpr uint32_t kD3D2NoColorVariations = 0x800;
constexpr uint32_t kD3D2NoMoreLights = 0x1000;

// The re-entry guard. The first ShutdownAndExit sets it and keeps its code. A nested call then
// exits at once with that first code's status. ResetShutdownState clears both values.
uint32_t gShutdownStarted = 0;
uint32_t gFirstShutdownCode = 0;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Two passes over the arguments. The first measures the length on a va_list copy, because a
// va_list can be consumed only once. The second prints into a string of exactly that size. The
// size()+1 leaves room for the terminating zero, which lands in the string's own terminator slot.
// A negative length, meaning an encoding error, gives an empty string.
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

// Makes null strings safe for %s by turning them into empty ones.
const char* Text(const char* text) { return text ? text : ""; }
const char* Enabled(bool on) { return on ? "enabled" : "disabled"; }

// The measured scenes: records in order while their average is not 0, at most the four named.
int MeasuredSceneCount() {
  // Averages of {30, 25, 0, 40} give a count of 2. The scan stops at the first zero, so the 40 is
  // neither logged nor averaged.
  int count = 0;
  while (count < kBenchmarkSceneNameCount && gBenchmarkRecords[count].average != 0.0f) ++count;
  return count;
}

// A plain mean of the measured scenes' averages, computed in double: scenes at 30 and 25 fps give
// 27.5.
double OverallAverage() {
  int count = MeasuredSceneCount();
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += gBenchmarkRecords[i].average;
  // No scene measured: nothing to average, and 0 says so.
  return count ? sum / count : 0.0;
}

// Each step tests its own global before acting, so this works after a failure at any point of
// start-up. Freed globals are set to null, so later checks see them as gone.
void StopServices() {
  GameServices& s = gGameServices;
  if (gEngine3D) s.stopSceneSounds();
  s.clearEffectInstances();
  s.freeEffectDefinitions();
  if (gUniverse) s.freeAllObjects(gUniverse);
  // The cockpits and the GUI master are freed only when a game state exists. The script systems
  // are reset inside the same check.
  if (gGameState) {
    if (gGuiMaster) {
      s.freeAllCockpits(gGuiMaster);
      MemFreeIfSet(gGuiMaster);
      gGuiMaster = nullptr;
    }
    s.resetScriptSystems(1);
  }
  if (gUniverse) {
    s.destroyUniverse(gUniverse);
    MemFreeIfSet(gUniverse);
    gUniverse = nullptr;
  }
  if (gGalaxyGrid) {
    MemFreeIfSet(gGalaxyGrid);
    gGalaxyGrid = nullptr;
  }
  if (gEngine3D) {
    s.freeBodyRenderData();
    s.freeEngineRenderTables();
    s.exitEngine3D();
    gEngine3D = nullptr;
  }
  // Screen-list images are released only when the display lacks kDisplayNoScreenLists. Each slot
  // is passed by address to the release service.
  if (gDisplay && !(gDisplay->flags & kDisplayNoScreenLists)) {
    for (DisplaySurface*& list : gScreenLists) s.releaseImageHandle(&list);
  }
  s.releaseFonts();
  if (gScriptSound) s.shutdownSoundModule();
  if (gScriptEngine) {
    s.freeEngineTables(gScriptEngine);
    MemFreeIfSet(gScriptEngine);
    gScriptEngine = nullptr;
  }
  if (gLocationState) {
    s.freeLoadingScreens();
    // The location state is freed with an explicit size, whereas most other blocks here use
    // MemFreeIfSet.
    MemFree(gLocationState, sizeof(LocationState), 0);
    gLocationState = nullptr;
  }
  if (gTimerState) {
    s.clearTimerEvents(gTimerState);
    MemFreeIfSet(gTimerState);
    gTimerState = nullptr;
  }
  if (gMovieState) s.shutdownMovieModule();
  s.freeSoundBanks();
  s.freeCollisionFitBuffers();
}

}  // namespace

// For example, 0 and 36 give 0, 7 gives 7 and 300 gives 255, which keeps the status within 0 to
// 255.
int ShutdownExitStatus(uint32_t code) {
  if (code == kShutdownNormal || code == kShutdownBenchmarkEnd) return 0;
  return code < 256 ? static_cast<int>(code) : 255;
}

// Code 7 gets its table text; code 40 gets "Error 40.\n".
std::string ShutdownMessage(uint32_t code) {
  if (code < kShutdownMessageCount) return kMessages[code];
  return Format("Error %u.\n", code);
}

// For example, code 1 with detail "x.dat" gives the file-not-found text followed by "(x.dat)".
std::string ComposeShutdownText(uint32_t code, const char* detail) {
  std::string text = ShutdownMessage(code);
  if (detail) text += Format("(%s)", detail);
  return text;
}

// The formatted name fits in 64 bytes. strftime returns 0 for a result that does not fit, which
// would give an empty name.
std::string BenchmarkLogName(const std::tm& when) {
  char name[64];
  size_t length = std::strftime(name, sizeof name, kBenchmarkLogNameFormat, &when);
  return std::string(name, length);
}

// gSystem is read without a check, so callers must make sure it exists; ShutdownAndExit tests it
// first. A missing display device or Direct3D record logs 0 for the sizes and empty names.
std::string BenchmarkLogText() {
  const SystemBlock* sys = gSystem;
  const DisplayDevice* device = (gDisplay && gDisplay->device) ? gDisplay->device : nullptr;
  const DeviceRecord* record = gDirect3D ? gDirect3D->device : nullptr;
  std::string text = Format(
      kLogHeaderFormat, sys->versionText, Text(sys->operatingSystemText), Text(sys->directXVersionText),
      Text(sys->graphicsCardText), Text(sys->processorText), sys->physicalMemoryMB, device ? device->width : 0,
      device ? device->height : 0, device ? device->bitDepth : 0,
      (sys->videoFlags & kVideoWindowed) ? "window" : "fullscreen", Text(ShaderProfileName()),
      record ? Text(record->multiSampleName) : "", record ? Text(record->anisotropyName) : "");
  const uint32_t flags2 = sys->d3dFlags2;
  text += Format(kLogSettingsFormat, Text(TextureQualityName()), Text(ShaderQualityName()),
                 Enabled(!(flags2 & kD3D2NoBumpmaps)), Enabled(!(flags2 & kD3D2NoEnvironmentMapping)),
                 Enabled(flags2 & kD3D2GlowFilter), Enabled(!(flags2 & kD3D2NoColorVariations)),
                 Enabled(!(flags2 & kD3D2NoMoreLights)), VertexSizeBytes());
  text += kLogFrameratesTitle;
  // Uses the same count as OverallAverage, so the listed scenes and the overall figure always
  // agree.
  const int scenes = MeasuredSceneCount();
  for (int i = 0; i < scenes; ++i) {
    const BenchmarkRecord& record = gBenchmarkRecords[i];
    text += Format(kLogSceneFormat, kBenchmarkSceneNames[i], record.average, record.minimum, record.maximum);
  }
  text += Format(kLogOverallFormat, OverallAverage());
  text += kLogClosingNotice;
  return text;
}

bool WriteBenchmarkLog(const std::tm& when, std::string* resultText) {
  const std::string name = BenchmarkLogName(when);
  // Nothing else of a run reads the product version; the log names the version it measured.
  if (gSystem && gSystem->versionText[0] == '\0') ReadVersionInfo();
  // errno is cleared so the refusal text reflects only this open.
  errno = 0;
  FileObject* file = FileOpenNew(name.c_str(), "w", true);
  // Without a file there is no log to point at; the closing message then stays the plain one.
  if (!file) {
    if (const char* what = OsWriteRefusalText(errno)) {
      std::fprintf(stderr, "%s: %s; the benchmark log is not written\n", name.c_str(), what);
    }
    return false;
  }
  const std::string text = BenchmarkLogText();
  // Counts as written only if every byte went out. The file is still closed, and both the write
  // and the close must succeed.
  bool written = FileWriteBytes(file, text.data(), text.size()) == text.size();
  if (!FileCloseDelete(file) || !written) return false;

  // The path shown is the user data folder, a backslash and the name. The folder string is freed
  // once copied, and a null folder gives just a leading backslash.
  char* folder = GetUserDataFolder();
  std::string path = std::string(Text(folder)) + "\\" + name;
  FreeString(folder);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (resultText) *resultText = Format(kResultFormat, path.c_str(), OverallAverage());
  return true;
}

void ShutdownAndExit(uint32_t code) {
  GameServices& s = gGameServices;
  gStartup.appActive = 1;
  // A service that fails while it is being stopped must not start the stop a second time; the
  // process then ends as the first shutdown would have.
  if (gShutdownStarted) {
    s.exitProcess(ShutdownExitStatus(gFirstShutdownCode));
    std::abort();
  }
  gShutdownStarted = 1;
  gFirstShutdownCode = code;

  // Settings are saved only on a normal end with both a display and a system block. The saved flag
  // makes this happen at most once.
  if (gDisplay && code == kShutdownNormal && gSystem && !(gSystem->modeFlags & kModeSettingsSaved)) {
    s.saveSettings();
    gSystem->modeFlags |= kModeSettingsSaved;
  }

  // Services are stopped before the log is written. The log reads only gSystem, gDisplay and
  // gDirect3D, which StopServices leaves alone.
  StopServices();

  std::string benchmarkText;
  bool logWritten = false;
  // The log is written only for code 36 with a display device and a system block, because
  // BenchmarkLogText dereferences gSystem.
  if (code == kShutdownBenchmarkEnd && gDisplay && gDisplay->device && gSystem) {
    std::tm now{};
    s.localTimeNow(&now);
    logWritten = WriteBenchmarkLog(now, &benchmarkText);
  }

  // Sound, input and display are released only after the log has read the display's size.
  if (gSoundDevice) s.shutdownSound();
  if (gInputState) {
    s.releaseInputDevices();
    MemFree(gInputState, kInputStateRecordSize, 0);
    gInputState = nullptr;
  }
  if (gDisplay) {
    s.releaseDisplay(1);
    gDisplay = nullptr;
  }

  // A normal end shows no box. A benchmark end shows the result text only when the log was
  // written; otherwise, like any failure, it shows its table message plus any detail.
  if (code != kShutdownNormal) {
    if (code == kShutdownBenchmarkEnd && logWritten) {
      s.showErrorBox(benchmarkText.c_str());
    } else {
      s.showErrorBox(ComposeShutdownText(code, gFailureDetail).c_str());
      gFailureDetail = FreeString(gFailureDetail);
    }
  }

  // The system block is freed with the code, and the game state's string tables and block come
  // last.
  if (gSystem) s.freeSystemBlock(code);
  if (gGameState) {
    FreeModuleStringTables(gGameState);
    MemFreeIfSet(gGameState);
    gGameState = nullptr;
  }
  s.exitProcess(ShutdownExitStatus(code));
  std::abort();  // an exit service that returned: the process must still not go on
}

// The 3D engine first takes the chosen mode. Then every universe object has its collision tree
// rebuilt in one full pass, and its type sound applied in a second pass.
void ApplyDisplayChange() {
  if (gEngine3D) {
    SetEngineScreenMode(ChosenDisplayMode());
  }
  if (!gUniverse) return;
  ListHead* objects = &gUniverse->objects;
  for (SpaceObject* object = ObjectListFirst(objects); object; object = ObjectListNext(object)) {
    RebuildObjectTreeCollision(object);
  }
  for (SpaceObject* object = ObjectListFirst(objects); object; object = ObjectListNext(object)) {
    ApplyTypeSoundToObjectTree(object);
  }
}

void ResetShutdownState() {
  gShutdownStarted = 0;
  gFirstShutdownCode = 0;
}
