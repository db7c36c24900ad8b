// The save-game container in a temporary user folder: the byte layout of a written save (read
// back with zlib), a write/read round trip of the header, clocks and timers, the slot files and
// the ring of automatic saves, a failing section that keeps the last good save, two games saving
// into one slot at once, temporary files left behind or in the way, the reader's limits, and
// damaged saves (truncated, bit-flipped, bad module index) rejected without reading
// past their end.
#include "app/save_game.h"

#include <gtest/gtest.h>

#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/scene_cameras.h"
#include "scene/lens_flares.h"
#include "render/records/instance_records.h"
#include "render/records/scene_records.h"
#include "scene/cut_events.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/scene.h"
#include "scene/take_instances.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/game_main.h"
#include "app/game_services.h"
#include "app/game_wiring.h"
#include "app/game_state.h"
#include "app/shutdown.h"
#include "core/byte_order.h"
#include "core/hash_table.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/save_layout.h"
#include "core/system_block.h"
#include "devices/media_stream.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "devices/sound_module.h"
#include "platform/audio_device.h"
#include "platform/media_decoder.h"
#include "platform/os.h"
#include "frontend/frontend.h"
#include "script/engine.h"
#include "script/event_raise.h"
#include "script/script_save.h"
#include "script/string_pool.h"
#include "script/timers.h"
#include "render/records/engine_records.h"
#include "render/records/list_records.h"
#include "universe/galaxy_grid.h"
#include "universe/universe.h"
#include "universe/universe_save.h"
#include "support/engine_fixture.h"
#include "support/universe_save_world.h"
#include "support/fake_movies.h"
#include "support/file_damages.h"
#include "support/media_clips.h"
#include "support/script_runner.h"
#include "support/slices.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"
#include "support/written_names.h"

namespace {

// The user data folder is worked out once per process: one documents folder for every test.
class DocumentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    documents_ = new TempDir();
    setenv("XDG_DOCUMENTS_DIR", documents_->File("Docs").c_str(), 1);
  }
  void TearDown() override {
    delete documents_;
    documents_ = nullptr;
  }
  static std::string SaveFolder() { return documents_->File("Docs") + "/Korvane/VexaNL/save"; }

 private:
  static TempDir* documents_;
};
TempDir* DocumentsEnvironment::documents_ = nullptr;
::testing::Environment* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

std::string SavePath(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "Ulnar%02d.sav", number);
  return DocumentsEnvironment::SaveFolder() + "/" + name;
}

// The game's name of the temporary file a save of process `pid` writes at `attempt`, and its
// path on the disk.
std::string TemporaryName(uint32_t pid, uint32_t attempt) {
  char name[64];
  SaveTemporaryFileName(pid, attempt, name, sizeof name);
  return name;
}
std::string TemporaryPath(uint32_t pid, uint32_t attempt) {
  const std::string name = TemporaryName(pid, attempt);
  return DocumentsEnvironment::SaveFolder() + "/" + name.substr(name.rfind('\\') + 1);
}

// The files of the save folder whose names begin with the temporary file's, in name order.
std::vector<std::string> TemporariesLeft() {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(DocumentsEnvironment::SaveFolder(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind("Ulnar99.sav", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return {};
  std::string out;
  char buffer[4096];
  int n;
  while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  gzclose(gz);
  return out;
}

void GzipTo(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  if (!bytes.empty()) gzwrite(gz, bytes.data(), unsigned(bytes.size()));
  gzclose(gz);
}

void WritePlain(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string ReadPlain(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

bool IsGzipSave(const std::string& path) {
  const std::string bytes = ReadPlain(path);
  return bytes.size() > 2 && uint8_t(bytes[0]) == 0x1F && uint8_t(bytes[1]) == 0x8B;
}

// A save of today as games before the layout chunk wrote it: without the chunk, naming its layout
// only at its end.
std::string WithoutLayoutChunk(std::string bytes) {
  const size_t at = bytes.find("/LSALAYO");
  return at == std::string::npos ? bytes : bytes.erase(at + 4, 8);
}

// A save of today as a few earlier games wrote it: the layout chunk in front of the sections,
// between the timers and the script state.
std::string WithLayoutChunkInFront(const std::string& bytes) {
  const size_t end = bytes.find("/LSALAYO"), sections = bytes.find("STOR");
  EXPECT_TRUE(end != std::string::npos && sections != std::string::npos);
  if (end == std::string::npos || sections == std::string::npos) return bytes;
  return WithoutLayoutChunk(bytes).insert(sections, bytes.substr(end + 4, 8));
}

// The save cut right behind its end marker: the container's chunks alone.
std::string CutAtEndMarker(const std::string& bytes) {
  const size_t end = bytes.find("/LSALAYO");
  EXPECT_NE(end, std::string::npos);
  return end == std::string::npos ? bytes : bytes.substr(0, end + 4);
}

// Expected bytes, big-endian words and length-prefixed texts.
// A save of today in the layout older games wrote: the engine's chunks before the end marker.
std::string OlderLayout(std::string bytes) {
  bytes = WithoutLayoutChunk(bytes);
  const size_t end = bytes.find("/LSASIMS");
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return bytes;
  return bytes.erase(end, 4) + "/LSA";
}

// The same save as a layout before the flash chunk wrote it: these saves' objects never flash, so
// the chunk holds its count alone.
std::string WithoutFlashChunk(std::string bytes) {
  const size_t at = bytes.rfind("FLSH");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return bytes;
  return bytes.erase(at, 8);
}

// The save with its layout word set to `layout`.
std::string WithLayoutWord(std::string bytes, uint32_t layout) {
  bytes = WithoutLayoutChunk(bytes);
  const size_t chunk = bytes.rfind("IDS ");
  EXPECT_NE(chunk, std::string::npos);
  if (chunk != std::string::npos) bytes[chunk + 7] = static_cast<char>(layout);
  return bytes;
}

struct Bytes {
  std::string s;
  Bytes& Tag(const char* tag) { s.append(tag, 4); return *this; }
  Bytes& Word(uint32_t w) {
    unsigned char b[4];
    StoreBE32(b, w);
    s.append(reinterpret_cast<char*>(b), 4);
    return *this;
  }
  Bytes& Text(const std::string& t) { Word(uint32_t(t.size())); s += t; return *this; }
};

// Fake sections: each writes its tag and its index, and its reader wants exactly that back.
std::vector<std::string> gSectionCalls;
int gFailingWriter = -1;

template <int I>
bool FakeWrite(FileObject* file) {
  gSectionCalls.push_back(std::string("w:") + gSaveSections[I].tag);
  if (I == gFailingWriter) return false;
  return FileWriteBytes(file, gSaveSections[I].tag, 4) == 4 && FileWriteInt32BE(file, I);
}

std::vector<uint32_t> gLayoutsRead;  // the layout each section reader was told

template <int I>
bool FakeRead(FileObject* file) {
  gSectionCalls.push_back(std::string("r:") + gSaveSections[I].tag);
  gLayoutsRead.push_back(gSaveLayout);
  char tag[4];
  if (FileReadBytes(file, tag, 4) != 4 || std::memcmp(tag, gSaveSections[I].tag, 4) != 0) return false;
  unsigned char word[4];
  return FileReadBytes(file, word, 4) == 4 && LoadBE32(word) == uint32_t(I);
}

void BindFakeSections() {
  gSaveSections[0].write = FakeWrite<0>; gSaveSections[0].read = FakeRead<0>;
  gSaveSections[1].write = FakeWrite<1>; gSaveSections[1].read = FakeRead<1>;
  gSaveSections[2].write = FakeWrite<2>; gSaveSections[2].read = FakeRead<2>;
  gSaveSections[3].write = FakeWrite<3>; gSaveSections[3].read = FakeRead<3>;
  gSaveSections[4].write = FakeWrite<4>; gSaveSections[4].read = FakeRead<4>;
  gSaveSections[5].write = FakeWrite<5>; gSaveSections[5].read = FakeRead<5>;
  gSaveSections[6].write = FakeWrite<6>; gSaveSections[6].read = FakeRead<6>;
}

const char* const kSectionTags[] = {"STOR", "B3D ", "MOVI", "GALA", "SECT", "INS ", "SFX "};

class SaveGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = SystemBlock{};
    system_.product = &kProductRecord;
    system_.timeScale = 0x10000;
    system_.secondTimeScale = 0x10000;
    gSystem = &system_;
    state_ = GameStateBlock{};
    gGameState = InitGameStateBlock(&state_);
    engine_ = static_cast<ScriptEngine*>(MemCalloc(sizeof(ScriptEngine)));
    ASSERT_TRUE(InitEngineContext(engine_));
    timers_ = static_cast<TimerState*>(MemCalloc(sizeof(TimerState)));
    InitTimerModule(timers_);
    gTimerState = timers_;
    BindFakeSections();
    gSectionCalls.clear();
    gFailingWriter = -1;
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
  }

  void TearDown() override {
    ClearTimerEvents(timers_);
    gTimerState = nullptr;
    MemFreeIfSet(timers_);
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
    engine_->scriptName = FreeString(engine_->scriptName);
    FreeEngineTables(engine_);
    MemFreeIfSet(engine_);
    gScriptEngine = nullptr;
    FreeModuleStringTables(&state_);
    gGameState = nullptr;
    gSystem = nullptr;
    gFailureDetail = FreeString(gFailureDetail);
    ResetSaveSections();
  }

  // A game to save: story, modes, clocks and two pending timers.
  void SetUpGame() {
    engine_->scriptName = ReplaceString(engine_->scriptName, "story\\main");
    engine_->headerWord = 0x00C0FFEE;
    state_.subMode = 102;
    state_.parameter = 1203;
    system_.frameStep = 16;
    system_.gameTime = 500000;
    system_.realTime = 600000;
    system_.timeScale = 0x18000;
    system_.language = 49;
    system_.launcherWord = 7;
    AddGameTimers();
  }

  void AddGameTimers() {
    AddTimer(510000, 1, 77, kTimerNodeInterruptible, 9);
    AddTimer(520000, 1, 78, 0, 0);
  }

  void AddTimer(uint32_t due, int16_t module, uint32_t cookie, uint16_t flags, int32_t id) {
    TimerNode* node = AllocTimerNode(timers_);
    ASSERT_NE(node, nullptr);
    node->dueTime = due;
    node->module = module;
    node->cookie = cookie;
    node->flags |= flags;
    node->interruptId = id;
    AppendTimedNode(timers_, node);
  }

  // The decompressed form of the save SetUpGame gives, with the fake sections.
  Bytes ExpectedSave(const std::string& caption1, const std::string& caption2, uint32_t word) {
    Bytes b;
    b.Tag("LSAV").Text(caption1).Text(caption2).Text("story\\main").Word(0x00C0FFEE).Word(word).Word(102).Word(1203);
    b.Tag("SYSB").Word(16).Word(500000).Word(600000).Word(0x18000).Word(49).Word(7);
    b.Tag("TIME").Word(2);
    b.Word(510000).Word(1).Word(77).Word(kTimerNodePooled | kTimerNodeInterruptible).Word(9);
    b.Word(520000).Word(1).Word(78).Word(kTimerNodePooled).Word(0);
    for (int i = 0; i < kSaveSectionCount; ++i) {
      if (i == kSaveSectionCockpit && !gGuiMaster) continue;
      b.Tag(kSectionTags[i]).Word(uint32_t(i));
    }
    b.Tag("/LSA");
    b.Tag("LAYO").Word(kSaveLayoutCurrent);
    b.Tag("SIMS").Word(0);
    b.Tag("CAMS").Word(2).Word(0);
    b.Tag("FLSH").Word(0);
    b.Tag("IDS ").Word(kSaveLayoutCurrent).Word(0).Word(0).Word(0).Word(0);  // the layout; no universe, no engine here
    b.Tag("RAND").Word(GameRandState());
    return b;
  }

  void MakeGuiMaster() {
    gGuiMaster = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
    ASSERT_NE(InitGuiMaster(gGuiMaster), nullptr);
  }

  int TimedCount() const {
    int n = 0;
    for (TimerNode* node = FirstTimedNode(timers_); node; node = NextTimedNode(node)) ++n;
    return n;
  }

  SystemBlock system_;
  GameStateBlock state_;
  ScriptEngine* engine_ = nullptr;
  TimerState* timers_ = nullptr;
};

TEST_F(SaveGameTest, WrittenSaveHoldsTheChunksInOrder) {
  SetUpGame();
  struct Case {
    bool guiMaster;
  };
  const Case kCases[] = {{true}, {false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.guiMaster ? "with GUI master" : "without GUI master");
    // Each save samples the clocks after it is written, and each load replaces the timers.
    system_.gameTime = 500000;
    system_.realTime = 600000;
    ClearTimerEvents(timers_);
    AddGameTimers();
    if (c.guiMaster) MakeGuiMaster();
    ASSERT_TRUE(WriteSaveGame(3, "First caption", "Second", 0x12345678));
    EXPECT_EQ(Gunzip(SavePath(4)), ExpectedSave("First caption", "Second", 0x12345678).s);
    EXPECT_TRUE(TemporariesLeft().empty());
    // Either way the save reads back, the cockpit reader running only when its section is there.
    const bool hadMaster = gGuiMaster != nullptr;
    gSectionCalls.clear();
    EXPECT_EQ(LoadSaveGame(3), 1);
    ClearTimerEvents(timers_);
    const bool cockpitRead = std::find(gSectionCalls.begin(), gSectionCalls.end(), "r:INS ") != gSectionCalls.end();
    EXPECT_EQ(cockpitRead, hadMaster);
    EXPECT_NE(gGuiMaster, nullptr);
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
  }
}

// A reader that knows only the container's table (the header, "SYSB", "TIME" with its nodes, the
// sections through their own readers, then the end marker) reads a save of the game to its end
// marker, whatever the game keeps behind it; and the game reads it back.
TEST_F(SaveGameTest, AReaderOfTheContainerAloneReachesTheEndMarker) {
  SetUpGame();
  MakeGuiMaster();
  ASSERT_TRUE(WriteSaveGame(3, "caption", "second", 5));
  FileObject file;
  FileObjectInit(&file);
  char name[64];
  SaveGameFileName(4, name, sizeof name);
  ASSERT_TRUE(FileOpen(&file, name, "rb", true));
  auto tag = [&](const char* expected) {
    char bytes[4] = {};
    return FileReadBytes(&file, bytes, 4) == 4 && std::memcmp(bytes, expected, 4) == 0;
  };
  auto words = [&](uint32_t n, uint32_t* last = nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t word = 0;
      if (!ReadSaveWord(&file, &word)) return false;
      if (last) *last = word;
    }
    return true;
  };
  auto text = [&]() {
    uint32_t length = 0;
    if (!ReadSaveWord(&file, &length) || length > 4096) return false;
    std::string bytes(length, '\0');
    return FileReadBytes(&file, bytes.data(), length) == length;
  };
  uint32_t timers = 0;
  EXPECT_TRUE(tag("LSAV") && text() && text() && text() && words(4));
  EXPECT_TRUE(tag("SYSB") && words(6));
  EXPECT_TRUE(tag("TIME") && words(1, &timers) && words(5 * timers));
  EXPECT_EQ(timers, 2u);
  for (int i = 0; i < kSaveSectionCount; ++i) EXPECT_TRUE(gSaveSections[i].read(&file)) << kSectionTags[i];
  EXPECT_TRUE(tag("/LSA"));
  FileClose(&file);
  ClearTimerEvents(timers_);
  EXPECT_EQ(LoadSaveGame(3), 1);
}

TEST_F(SaveGameTest, MissingCaptionsAreWrittenAsEmptyTexts) {
  SetUpGame();
  ASSERT_TRUE(WriteSaveGame(0, nullptr, nullptr, 5));
  EXPECT_EQ(Gunzip(SavePath(1)), ExpectedSave("", "", 5).s);
}

TEST_F(SaveGameTest, EverySaveWrittenCanBeReadBack) {
  SetUpGame();
  MakeGuiMaster();
  struct Case {
    const char* name;
    std::string caption;
    std::string written;  // the caption as the save holds it
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes of one character
  const Case kCases[] = {
      {"caption of 999 bytes", std::string(999, 'c'), std::string(999, 'c')},
      {"caption of 1500 bytes", std::string(1500, 'c'), std::string(999, 'c')},
      {"character across the limit", std::string(998, 'c') + euro, std::string(998, 'c')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteSaveGame(1, c.caption.c_str(), c.caption.c_str(), 0));
    const std::string bytes = Gunzip(SavePath(2));
    Bytes prefix;
    prefix.Tag("LSAV").Text(c.written).Text(c.written);
    EXPECT_EQ(bytes.substr(0, prefix.s.size()), prefix.s);
    EXPECT_EQ(LoadSaveGame(1), 1);
    ClearTimerEvents(timers_);
  }
  // A story whose name the reader would refuse is not saved at all.
  engine_->scriptName = ReplaceString(engine_->scriptName, std::string(kSaveStoryNameLimit + 1, 's').c_str());
  EXPECT_FALSE(WriteSaveGame(1, "x", "y", 0));
  EXPECT_EQ(LoadSaveGame(1), 1);  // the last good save is still there
  // Nor is one the list of saves would leave out, though the reader would take it.
  engine_->scriptName = ReplaceString(engine_->scriptName, std::string(kSaveStoryNameLimit, 's').c_str());
  EXPECT_FALSE(WriteSaveGame(1, "x", "y", 0));
  engine_->scriptName = ReplaceString(engine_->scriptName, std::string(kSaveListStoryNameLimit, 's').c_str());
  EXPECT_TRUE(WriteSaveGame(1, "x", "y", 0));
}

TEST_F(SaveGameTest, RoundTripRestoresModesClocksAndOnlyTheSavesTimersButNotTheLanguage) {
  SetUpGame();
  MakeGuiMaster();
  ASSERT_TRUE(WriteSaveGame(2, "cap", "cap2", 1));

  // A different running game, with a timer of its own still pending: the load lets it go, and
  // only the save's timers stand afterwards.
  ClearTimerEvents(timers_);
  AddTimer(900, 1, 55, 0, 0);
  state_.subMode = 0;
  state_.parameter = 0;
  system_.frameStep = system_.gameTime = system_.realTime = 0;
  system_.timeScale = 0x10000;
  system_.language = 44;
  gSectionCalls.clear();

  ASSERT_EQ(LoadSaveGame(2), 1);
  EXPECT_EQ(state_.subMode, 102);
  EXPECT_EQ(state_.parameter, 1203);
  ASSERT_NE(state_.startString, nullptr);
  EXPECT_STREQ(state_.startString, "story\\main");
  EXPECT_EQ(system_.frameStep, 16u);
  EXPECT_EQ(system_.timeScale, 0x18000u);
  EXPECT_GE(system_.gameTime, 500000u);
  EXPECT_GE(system_.realTime, 600000u);
  EXPECT_EQ(system_.language, 44u);
  EXPECT_NE(gGuiMaster, nullptr);
  const std::vector<std::string> kReads = {"r:STOR", "r:B3D ", "r:MOVI", "r:GALA", "r:SECT", "r:INS ", "r:SFX "};
  EXPECT_EQ(gSectionCalls, kReads);

  struct Node {
    uint32_t due;
    int16_t module;
    uint32_t cookie;
    uint16_t flags;
    int32_t id;
  };
  const Node kNodes[] = {{510000, 1, 77, kTimerNodeInterruptible, 9}, {520000, 1, 78, 0, 0}};
  TimerNode* node = FirstTimedNode(timers_);
  for (const Node& expected : kNodes) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->dueTime, expected.due);
    EXPECT_EQ(node->module, expected.module);
    EXPECT_EQ(node->cookie, expected.cookie);
    EXPECT_EQ(node->flags & ~kTimerNodePooled, expected.flags);
    EXPECT_EQ(node->interruptId, expected.id);
    node = NextTimedNode(node);
  }
  EXPECT_EQ(node, nullptr);
}

TEST_F(SaveGameTest, SavingIntoASlotReplacesItsFileThroughTheTemporaryFile) {
  SetUpGame();
  WritePlain(SavePath(4), "an older save");
  ASSERT_TRUE(WriteSaveGame(3, "new", "", 0));
  EXPECT_TRUE(IsGzipSave(SavePath(4)));
  EXPECT_EQ(Gunzip(SavePath(4)).substr(0, 11), std::string("LSAV\0\0\0\3new", 11));
  EXPECT_TRUE(TemporariesLeft().empty());
}

TEST_F(SaveGameTest, AutomaticSavesRotateThroughTheRing) {
  SetUpGame();
  struct Case {
    const char* name;
    int32_t slot;
    const char* before[3];  // files 11, 12, 13; null: absent, "" empty
    const char* after[3];   // "NEW": the new save
  };
  const Case kCases[] = {
      {"all three in use", 12, {"A", "B", "C"}, {"B", "C", "NEW"}},
      {"only the last in use", 10, {nullptr, nullptr, "C"}, {"C", "NEW", nullptr}},
      {"none in use", 11, {nullptr, nullptr, nullptr}, {"NEW", nullptr, nullptr}},
      {"first two in use", 10, {"A", "B", nullptr}, {"A", "B", "NEW"}},
      {"gap in the middle", 10, {"A", nullptr, "C"}, {"A", "C", "NEW"}},
      {"an empty file counts as free", 10, {"A", "", nullptr}, {"A", "NEW", nullptr}},
      {"any slot above the ring joins it", 40, {"A", "B", "C"}, {"B", "C", "NEW"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
    for (int i = 0; i < 3; ++i) {
      if (c.before[i]) WritePlain(SavePath(11 + i), c.before[i]);
    }
    ASSERT_TRUE(WriteSaveGame(c.slot, "auto", "", 0));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(11 + i);
      const std::string path = SavePath(11 + i);
      if (c.after[i] == nullptr) {
        EXPECT_TRUE(!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0);
      } else if (std::strcmp(c.after[i], "NEW") == 0) {
        EXPECT_TRUE(IsGzipSave(path));
      } else {
        EXPECT_EQ(ReadPlain(path), c.after[i]);
      }
    }
  }
}

TEST_F(SaveGameTest, ARingSaveThatCannotMoveKeepsEverySave) {
  SetUpGame();
  // A folder in the place of file 11 makes the move of file 13 fail.
  std::filesystem::create_directories(SavePath(11) + "/in the way");
  WritePlain(SavePath(13), "C");
  EXPECT_FALSE(WriteSaveGame(10, "auto", "", 0));
  EXPECT_EQ(ReadPlain(SavePath(13)), "C");
  EXPECT_FALSE(std::filesystem::exists(SavePath(12)));
  EXPECT_EQ(TemporariesLeft(), std::vector<std::string>{});
}

TEST_F(SaveGameTest, AFailingSectionKeepsTheLastGoodSave) {
  SetUpGame();
  MakeGuiMaster();
  for (int failing = 0; failing < kSaveSectionCount; ++failing) {
    SCOPED_TRACE(kSectionTags[failing]);
    WritePlain(SavePath(5), "the last good save");
    WritePlain(SavePath(11), "auto A");
    WritePlain(SavePath(12), "auto B");
    WritePlain(SavePath(13), "auto C");
    gFailingWriter = failing;
    gSectionCalls.clear();
    EXPECT_FALSE(WriteSaveGame(4, "x", "y", 0));
    EXPECT_FALSE(WriteSaveGame(12, "x", "y", 0));
    EXPECT_EQ(ReadPlain(SavePath(5)), "the last good save");
    EXPECT_EQ(ReadPlain(SavePath(11)), "auto A");
    EXPECT_EQ(ReadPlain(SavePath(12)), "auto B");
    EXPECT_EQ(ReadPlain(SavePath(13)), "auto C");
    // A failed save takes its temporary file away: failed saves never fill the folder.
    EXPECT_EQ(TemporariesLeft(), std::vector<std::string>{});
    // No writer runs after the one that failed.
    EXPECT_EQ(gSectionCalls.back(), std::string("w:") + kSectionTags[failing]);
  }
}

TEST_F(SaveGameTest, NegativeSlotIsRefusedBeforeAnythingIsWritten) {
  SetUpGame();
  EXPECT_FALSE(WriteSaveGame(-3, "x", "y", 0));
  EXPECT_TRUE(TemporariesLeft().empty());
  EXPECT_TRUE(gSectionCalls.empty());
}

// A hand-built save around given header texts, the fake sections after it.
std::string HandBuiltSave(const std::string& caption1, const std::string& caption2, const std::string& story) {
  Bytes b;
  b.Tag("LSAV").Text(caption1).Text(caption2).Text(story).Word(0).Word(0).Word(102).Word(5);
  b.Tag("SYSB").Word(16).Word(1000).Word(2000).Word(0x10000).Word(49).Word(0);
  b.Tag("TIME").Word(0);
  for (int i = 0; i < kSaveSectionCount; ++i) b.Tag(kSectionTags[i]).Word(uint32_t(i));
  b.Tag("/LSA");
  return b.s;
}

TEST_F(SaveGameTest, ReaderLimitsTheHeaderTexts) {
  struct Case {
    const char* name;
    size_t caption1, caption2, story;
    int32_t result;
  };
  const Case kCases[] = {
      {"captions of 1000 bytes", 1000, 1000, 10, 1},
      {"first caption of 1001 bytes", 1001, 0, 10, 0},
      {"second caption of 1001 bytes", 0, 1001, 10, 0},
      {"story name of 100 bytes", 0, 0, 100, 1},
      {"story name of 101 bytes", 0, 0, 101, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GzipTo(SavePath(7), HandBuiltSave(std::string(c.caption1, 'a'), std::string(c.caption2, 'b'),
                                      std::string(c.story, 's')));
    EXPECT_EQ(LoadSaveGame(6), c.result);
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
  }
}

TEST_F(SaveGameTest, TimerRecordsMustNameAnExistingModule) {
  struct Case {
    uint32_t module;
    int32_t result;
  };
  const Case kCases[] = {
      {1, 1},
      {uint32_t(engine_->moduleCount - 1), 1},
      {uint32_t(engine_->moduleCount), 0},
      {0xFFFFFFFF, 0},
      {0x00010001, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.module);
    Bytes b;
    b.Tag("LSAV").Text("").Text("").Text("s").Word(0).Word(0).Word(0).Word(0);
    b.Tag("SYSB").Word(0).Word(0).Word(0).Word(0x10000).Word(0).Word(0);
    b.Tag("TIME").Word(1).Word(100).Word(c.module).Word(3).Word(0).Word(0);
    for (int i = 0; i < kSaveSectionCount; ++i) b.Tag(kSectionTags[i]).Word(uint32_t(i));
    b.Tag("/LSA");
    GzipTo(SavePath(1), b.s);
    EXPECT_EQ(LoadSaveGame(0), c.result);
    // A rejected save leaves no timer behind.
    EXPECT_EQ(TimedCount(), c.result);
    ClearTimerEvents(timers_);
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
  }
}

TEST_F(SaveGameTest, MissingOrOutOfRangeSlotsAreRejected) {
  const int32_t kSlots[] = {0, 12, -1, -100, kTempSaveNumber - 1, 500};
  // Even a valid file in the temporary name is never read as a slot.
  GzipTo(SavePath(kTempSaveNumber), HandBuiltSave("", "", "s"));
  for (int32_t slot : kSlots) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(LoadSaveGame(slot), 0);
  }
}

// A slot that cannot be loaded says why, and the game ends with the code of what went wrong: a
// save never written (the documents folder unwritable leaves no save folder, or a plain file where
// it should be) is a missing file; one the disk will not give (a folder in its place, a read the
// device refuses, as a failing disk does) cannot be read; only a save that opens and reads wrong
// is called damaged.
struct LoadFailureCase {
  const char* what;
  std::function<void()> make;
  const char* said;  // what the line says behind the save's name (null: nothing)
  uint32_t code;     // what the game ends with
};
std::vector<LoadFailureCase> LoadFailureCases(int slot) {
  const std::string folder = DocumentsEnvironment::SaveFolder();
  const std::string save = SavePath(slot + 1);
  return {
      {"no save folder", [] {}, "there is no save folder", kShutdownFileNotFound},
      {"a plain file where the folder should be", [=] { WritePlain(folder, "not a folder"); },
       "a plain file stands where the save folder should be", kShutdownFileNotFound},
      {"an empty slot", [=] { std::filesystem::create_directories(folder); }, "no save in this slot",
       kShutdownFileNotFound},
      {"a folder in the save's place", [=] { std::filesystem::create_directories(save); },
       "a folder stands where the save should be", kShutdownFileUnreadable},
      // Reading the process's own memory from address 0 fails with an I/O error, as a bad disk does.
      {"a read the device refuses",
       [=] {
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink("/proc/self/mem", save);
       },
       "the file could not be read (Input/output error)", kShutdownFileUnreadable},
      {"a damaged save", [=] { GzipTo(save, "not a save"); },
       "damaged: header: \"not \" stands where its tag \"LSAV\" should", kShutdownBadSaveGame},
      // Never opened, never read: a pipe opens only once something writes into it, and a device
      // gives bytes for ever.
      {"a pipe in the save's place",
       [=] {
         std::filesystem::create_directories(folder);
         ASSERT_EQ(mkfifo(save.c_str(), 0600), 0);
       },
       "not a plain file", kShutdownBadSaveGame},
      {"a link to a device",
       [=] {
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink("/dev/zero", save);
       },
       "not a plain file", kShutdownBadSaveGame},
      // Packed members of zeros ahead of a last one that states a few bytes: the load stops a
      // batch past those, however much the members ahead would unpack to.
      {"packed members past the stated length",
       [=] {
         GzipTo(save, std::string(size_t(4) << 20, '\0'));
         const std::string zeros = ReadPlain(save);
         GzipTo(save, "LSAV");
         WritePlain(save, zeros + zeros + ReadPlain(save));
       },
       "unpacks to more than its stated length", kShutdownBadSaveGame},
  };
}

TEST_F(SaveGameTest, ASaveThatCannotBeLoadedSaysWhy) {
  for (const LoadFailureCase& c : LoadFailureCases(2)) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
    c.make();
    SetFailureDetail(nullptr);
    EXPECT_EQ(LoadSaveGame(2), 0);
    ClearTimerEvents(timers_);
    ASSERT_NE(gFailureDetail, nullptr);
    const std::string detail = gFailureDetail;
    EXPECT_EQ(detail.rfind("save\\Ulnar03.sav", 0), 0u) << detail;
    if (c.said) EXPECT_NE(detail.find(c.said), std::string::npos) << detail;
    else EXPECT_EQ(detail.find(':'), std::string::npos) << detail;
  }
  std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
}

// A save the folder will not take says why on standard error (the story learns only that it was
// not saved); a load of a slot no save can be written to says that, not that a save is corrupt.
TEST_F(SaveGameTest, ASaveThatCannotBeWrittenSaysWhy) {
  SetUpGame();
  WritePlain(DocumentsEnvironment::SaveFolder(), "not a folder");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteSaveGame(2, "unwritable", "", 0));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(TemporaryName(OsProcessId(), 0) + ": the save folder cannot be written ("), std::string::npos)
      << said;
  std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());

  for (int32_t slot : {99, -1}) {
    SCOPED_TRACE(slot);
    SetFailureDetail(nullptr);
    EXPECT_EQ(LoadSaveGame(slot), 0);
    ASSERT_NE(gFailureDetail, nullptr);
    EXPECT_NE(std::string(gFailureDetail).find("no save slot has this number"), std::string::npos) << gFailureDetail;
  }
}

// Whatever stands at a name a save would write first (a link to a device, to a file of the
// user's or to nothing, a second name of the user's file, a pipe nobody reads or one held open) is
// not the save's: it is passed by and left as it stands, never written through nor waited on, and
// the save is made under the next name, without a word. So is anything at the fixed name games
// before this one wrote every save into first.
TEST_F(SaveGameTest, WhatStandsAtATemporaryNameIsPassedByAndLeftAsItStands) {
  SetUpGame();
  auto isLink = [](const WrittenNameBlockers&, const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  };
  std::vector<WrittenNameBlockers::Blocker> blockers = {
      {"a link to /dev/null",
       [](const WrittenNameBlockers&, const std::string& path) {
         std::filesystem::create_symlink("/dev/null", path);
         return std::vector<int>{};
       },
       kOsLinkAtNameText, isLink},
  };
  for (const WrittenNameBlockers::Blocker& blocker : WrittenNameBlockers::All()) blockers.push_back(blocker);
  for (const WrittenNameBlockers::Blocker& blocker : blockers) {
    SCOPED_TRACE(blocker.what);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
    std::filesystem::create_directories(DocumentsEnvironment::SaveFolder());
    WrittenNameBlockers names;
    // In a child, which has an id of its own and ends if the save waits for ever.
    const ChildOutcome end = RunInChild(
        [&] {
          const std::vector<std::string> taken = {SavePath(kTempSaveNumber), TemporaryPath(OsProcessId(), 0)};
          std::vector<int> kept;
          for (const std::string& path : taken) {
            const std::vector<int> fds = blocker.make(names, path);
            kept.insert(kept.end(), fds.begin(), fds.end());
          }
          if (!WriteSaveGame(2, "passed by", "", 0)) std::_Exit(3);
          struct stat status;
          if (lstat(SavePath(3).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) std::_Exit(4);
          if (Gunzip(SavePath(3)).find("passed by") == std::string::npos) std::_Exit(5);
          for (const std::string& path : taken) {
            if (!blocker.stands(names, path)) std::_Exit(6);
          }
          if (!names.UserFilesUntouched()) std::_Exit(7);
          if (TemporariesLeft().size() != taken.size()) std::_Exit(8);  // the save's own was moved
          WrittenNameBlockers::CloseAll(kept);
        },
        60);
    ASSERT_TRUE(end.finished) << "the save waited on what stood at a temporary name";
    EXPECT_EQ(end.status, 0) << end.errors;
    EXPECT_EQ(end.errors, "");
    EXPECT_TRUE(names.UserFilesUntouched());
  }
  std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
}

// A link at a slot's own name (a save, or a rotated automatic save, that a user replaced by a
// link): the rename puts the new save in the link's place, and the file it pointed to is never
// written.
TEST_F(SaveGameTest, ALinkAtTheSlotsNameIsReplacedAndItsFileNeverWritten) {
  SetUpGame();
  struct Case {
    const char* what;
    int32_t slot;
    int linked;  // the file number the link stands at
    int saved;   // the file number the new save lands in
  };
  const Case kCases[] = {
      {"the chosen slot", 3, 4, 4},
      {"an automatic save moved down the ring", 12, 13, 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
    std::filesystem::create_directories(DocumentsEnvironment::SaveFolder());
    WrittenNameBlockers names;
    if (c.slot >= 10) {
      for (int number : {11, 12}) ASSERT_TRUE(WriteSaveGame(number - 1, "older", "", 0));
    }
    std::filesystem::create_symlink(names.UserFile(), SavePath(c.linked));
    ASSERT_TRUE(WriteSaveGame(c.slot, "linked", "", 0));
    struct stat status;
    ASSERT_EQ(lstat(SavePath(c.saved).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link was written through instead of replaced";
    EXPECT_NE(Gunzip(SavePath(c.saved)).find("linked"), std::string::npos);
    EXPECT_TRUE(names.UserFilesUntouched());
  }
  std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
}

// Two games saving into one slot at the same moment, taking turns: each game's "SECT" section
// stops halfway and hands the turn to the other game, which starts its next save (or goes on with
// the one under way) until it stops halfway in turn. So every save is written while the other
// game's is half written, and every save is put in the slot while the other game waits, its own
// save half written. A section names its game and save and is followed by a long run of bytes
// drawn from both, which zlib cannot shrink: both halves reach the disk before the turn passes.
struct TurnTaking {
  int give = -1;  // hands the turn to the other game
  int take = -1;  // where the turn comes back; -1 once the other game has made all its saves
  uint32_t game = 0;
  uint32_t save = 0;
};
TurnTaking gTurns;
uint32_t gReadGame = 0, gReadSave = 0;  // what the section read last named
constexpr size_t kTurnHalf = size_t(64) << 10;

uint8_t TurnByte(uint32_t game, uint32_t save, size_t at) {
  uint32_t x = (game * 0x9E3779B9u) ^ (save * 0x85EBCA6Bu) ^ (uint32_t(at / 4) * 0xC2B2AE35u);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return uint8_t(x >> (8 * (at % 4)));
}

std::string TurnBytes(uint32_t game, uint32_t save) {
  std::string bytes(2 * kTurnHalf, '\0');
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = char(TurnByte(game, save, at));
  return bytes;
}

void WaitForTurn() {
  if (gTurns.take < 0) return;
  char token = 0;
  ssize_t got;
  do {
    got = read(gTurns.take, &token, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) return;
  // The other game has made all its saves: no turn comes back any more.
  close(gTurns.take);
  gTurns.take = -1;
}

void PassTurn() {
  const char token = 1;
  if (gTurns.give >= 0 && write(gTurns.give, &token, 1) != 1) {
    close(gTurns.give);  // the other game is gone
    gTurns.give = -1;
  }
  WaitForTurn();
}

bool TurnWrite(FileObject* file) {
  const std::string bytes = TurnBytes(gTurns.game, gTurns.save);
  const bool half = FileWriteBytes(file, "SECT", 4) == 4 && FileWriteInt32BE(file, gTurns.game) &&
                    FileWriteInt32BE(file, gTurns.save) && FileWriteBytes(file, bytes.data(), kTurnHalf) == kTurnHalf;
  PassTurn();
  return half && FileWriteBytes(file, bytes.data() + kTurnHalf, kTurnHalf) == kTurnHalf;
}

bool TurnRead(FileObject* file) {
  char tag[4];
  uint32_t game = 0, save = 0;
  if (FileReadBytes(file, tag, 4) != 4 || std::memcmp(tag, "SECT", 4) != 0 || !ReadSaveWord(file, &game) ||
      !ReadSaveWord(file, &save)) {
    return false;
  }
  std::string bytes(2 * kTurnHalf, '\0');
  if (FileReadBytes(file, bytes.data(), bytes.size()) != bytes.size() || bytes != TurnBytes(game, save)) return false;
  gReadGame = game;
  gReadSave = save;
  return true;
}

// One game's saves, each read back by the game's own load right after it is reported made (the
// other game waits then, its save half written). 0 when every save was made and read back whole
// and its own; otherwise a line says what went wrong.
int SaveInTurns(uint32_t game, uint32_t saves) {
  for (uint32_t save = 1; save <= saves; ++save) {
    gTurns.save = save;
    if (!WriteSaveGame(3, "turns", "", save)) {
      std::fprintf(stderr, "game %u: save %u was reported not made\n", game, save);
      return 1;
    }
    gReadGame = gReadSave = 0;
    const int32_t loaded = LoadSaveGame(3);
    ClearTimerEvents(gTimerState);
    if (gGuiMaster) {
      FreeAllCockpits(gGuiMaster);
      MemFree(gGuiMaster, sizeof(GuiMaster), 0);
      gGuiMaster = nullptr;
    }
    if (loaded != 1 || gReadGame != game || gReadSave != save) {
      const std::string held = loaded != 1
                                   ? std::string(gFailureDetail ? gFailureDetail : "no save")
                                   : "save " + std::to_string(gReadSave) + " of game " + std::to_string(gReadGame);
      std::fprintf(stderr, "game %u: right after save %u the slot held %s\n", game, save, held.c_str());
      return 2;
    }
  }
  return 0;
}

TEST_F(SaveGameTest, TwoGamesSavingIntoOneSlotAtOnceEachPutTheirOwnWholeSaveThere) {
  SetUpGame();
  gSaveSections[4].write = TurnWrite;
  gSaveSections[4].read = TurnRead;
  std::filesystem::create_directories(DocumentsEnvironment::SaveFolder());
  constexpr uint32_t kSaves = 6;
  int toSecond[2], toFirst[2];
  ASSERT_EQ(pipe(toSecond), 0);
  ASSERT_EQ(pipe(toFirst), 0);
  std::fflush(nullptr);
  pid_t games[2] = {-1, -1};
  for (uint32_t game = 1; game <= 2; ++game) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGPIPE, SIG_IGN);
      alarm(300);  // a guard against a game left waiting for ever, far above any run
      gTurns.game = game;
      gTurns.give = game == 1 ? toSecond[1] : toFirst[1];
      gTurns.take = game == 1 ? toFirst[0] : toSecond[0];
      close(game == 1 ? toSecond[0] : toFirst[0]);
      close(game == 1 ? toFirst[1] : toSecond[1]);
      if (game == 2) WaitForTurn();  // the first game starts
      const int status = SaveInTurns(game, kSaves);
      std::fflush(nullptr);
      _exit(status);
    }
    games[game - 1] = child;
  }
  for (int end : {toSecond[0], toSecond[1], toFirst[0], toFirst[1]}) close(end);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_GT(games[i], 0);
    int status = 0;
    pid_t ended;
    do {
      ended = waitpid(games[i], &status, 0);
    } while (ended < 0 && errno == EINTR);
    ASSERT_EQ(ended, games[i]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The second game saved last: the slot holds its last save, whole; each temporary file was moved.
  gReadGame = gReadSave = 0;
  EXPECT_EQ(LoadSaveGame(3), 1) << (gFailureDetail ? gFailureDetail : "");
  EXPECT_EQ(gReadGame, 2u);
  EXPECT_EQ(gReadSave, kSaves);
  EXPECT_EQ(TemporariesLeft(), std::vector<std::string>{});
}

// A temporary file left behind by a game that ended while saving holds a whole save, but it is no
// slot's: no load takes it, and a save passes it by and leaves it as it is (another game may be
// writing it still). Left at the fixed name games before this one wrote first, at a name of
// another process's and at the name this process's save would try first.
TEST_F(SaveGameTest, ATemporaryFileLeftInTheFolderIsNeverReadAsASaveNorWrittenInto) {
  SetUpGame();
  const std::string left = HandBuiltSave("left", "", "story\\main");
  // The same bytes at a slot's name are a save the game loads.
  GzipTo(SavePath(6), left);
  testing::internal::CaptureStderr();
  ASSERT_EQ(LoadSaveGame(5), 1);
  testing::internal::GetCapturedStderr();
  ClearTimerEvents(timers_);
  std::filesystem::remove(SavePath(6));
  const std::vector<std::string> kLeft = {SavePath(kTempSaveNumber), TemporaryPath(OsProcessId() + 1, 0),
                                          TemporaryPath(OsProcessId(), 0)};
  std::vector<std::string> before;
  for (const std::string& path : kLeft) {
    GzipTo(path, left);
    before.push_back(ReadPlain(path));
  }
  for (int32_t slot = -1; slot <= kTempSaveNumber; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(LoadSaveGame(slot), 0);
    ClearTimerEvents(timers_);
  }
  ASSERT_TRUE(WriteSaveGame(3, "new", "", 0));
  for (size_t i = 0; i < kLeft.size(); ++i) EXPECT_EQ(ReadPlain(kLeft[i]), before[i]) << kLeft[i];
  EXPECT_EQ(TemporariesLeft().size(), kLeft.size());
  EXPECT_NE(Gunzip(SavePath(4)).find("new"), std::string::npos);
  EXPECT_EQ(LoadSaveGame(3), 1);
}

// Every prefix of a save and every single-bit change of its bytes: the reader answers without
// reading past what it holds (ASan watches) and never accepts a cut-off save.
// Thousands of loads: the cuts and damages are shared out between slices that run as tests of
// their own.
class DamagedSaves : public Sliced<SaveGameTest, 12> {};
TEST_P(DamagedSaves, TruncatedAndBitFlippedSavesAreRejectedCleanly) {
  SetUpGame();
  MakeGuiMaster();
  ASSERT_TRUE(WriteSaveGame(8, "caption", "second", 3));
  const std::string good = Gunzip(SavePath(9));
  ASSERT_FALSE(good.empty());
  auto load = [&](const std::string& bytes) {
    GzipTo(SavePath(9), bytes);
    const int32_t result = LoadSaveGame(8);
    ClearTimerEvents(timers_);
    return result;
  };
  // Cut anywhere it is refused, but right behind the end marker: there it is the container's
  // chunks alone, which load.
  const size_t end = good.find("/LSALAYO") + 4;
  ASSERT_NE(end, std::string::npos + 4);
  for (size_t n = 0; n < good.size(); ++n) {
    if (!Mine(n)) continue;
    SCOPED_TRACE(n);
    EXPECT_EQ(load(good.substr(0, n)), n == end ? 1 : 0);
  }
  for (size_t i = 0; i < good.size(); ++i) {
    if (!Mine(i)) continue;
    for (int bit : {0, 7}) {
      std::string damaged = good;
      damaged[i] = char(damaged[i] ^ (1 << bit));
      load(damaged);
    }
  }
  // The compressed file itself cut short, also inside the stream's trailer when every byte of
  // the save is there: refused as corrupt.
  GzipTo(SavePath(9), good);
  const std::string compressed = ReadPlain(SavePath(9));
  for (size_t n = 0; n < compressed.size(); ++n) {
    if (!Mine(n)) continue;
    SCOPED_TRACE(n);
    WritePlain(SavePath(9), compressed.substr(0, n));
    EXPECT_EQ(LoadSaveGame(8), 0);
    ClearTimerEvents(timers_);
  }
  // Anything after the end marker, and a trailer whose check sum does not match, are refused too.
  if (GetParam() != 0) return;
  EXPECT_EQ(load(good + "/LSA"), 0);
  EXPECT_EQ(load(good + std::string(1, '\0')), 0);
  std::string badCrc = compressed;
  badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 1);
  WritePlain(SavePath(9), badCrc);
  EXPECT_EQ(LoadSaveGame(8), 0);
  ClearTimerEvents(timers_);
  EXPECT_EQ(load(good), 1);
}
INSTANTIATE_SLICES(DamagedSaves);

// The game's load (start mode 7) ends the process with the code of what went wrong and shows its
// message: "may be corrupt" only for a save that reads wrong.
TEST_F(SaveGameTest, AFailedLoadEndsTheGameWithTheCodeOfWhatWentWrong) {
  auto headline = [](uint32_t code) {
    return code == kShutdownFileNotFound     ? "File not found"
           : code == kShutdownFileUnreadable ? "Error reading contents of file"
                                             : "Error loading savegame, may be corrupt";
  };
  for (const LoadFailureCase& c : LoadFailureCases(4)) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
    c.make();
    // The shutdown frees the blocks it finds, so the dying process hands it heap copies.
    EXPECT_EXIT(
        {
          gGameServices.freeSystemBlock = [](uint32_t) {};
          auto* heapState = static_cast<GameStateBlock*>(MemAlloc(sizeof(GameStateBlock), 0));
          std::memcpy(heapState, &state_, sizeof state_);
          gGameState = heapState;
          gGameServices.readSaveGame(4);
        },
        ::testing::ExitedWithCode(int(c.code)), std::string(headline(c.code)) + ".*Ulnar05\\.sav");
  }
  std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The real script state inside the real container: an assembled story with globals holding an
// array, a table and a number, and a task waiting in a native call, saved and read back.

namespace {

// A save's bytes with the big-endian word at `at` made `w`.
std::function<std::string(std::string)> WordAt(size_t at, uint32_t w) {
  return [at, w](std::string b) {
    StoreBE32(reinterpret_cast<unsigned char*>(&b[at]), w);
    return b;
  };
}

const char kStory[] = R"(
.header 7
.global int 0
.global zero
.global zero
.func Setup setup frame=8
.func Waiter waiter frame=8
.func Sleeper sleeper frame=8
setup:
  check 8
  push3
  push2
  push1
  mkarray 3
  mvg 1
  pushb 9
  pushs "k"
  mktable 1
  mvg 2
  pushb 42
  mvg 0
  push0
  ret
waiter:
  check 8
  push0
  native T_Wait
  ret
sleeper:
  check 8
  pushi 100000
  push1
  native TI_Delay
  ret
)";

class ScriptStateSaveTest : public ScriptRunTest {
 protected:
  static inline ScriptStateSaveTest* self_ = nullptr;

  void SetUp() override {
    ScriptRunTest::SetUp();
    self_ = this;
    system_ = SystemBlock{};
    system_.product = &kProductRecord;
    system_.timeScale = system_.secondTimeScale = 0x10000;
    gSystem = &system_;
    state_ = GameStateBlock{};
    gGameState = InitGameStateBlock(&state_);
    timers_ = static_cast<TimerState*>(MemCalloc(sizeof(TimerState)));
    InitTimerModule(timers_);
    gTimerState = timers_;
    gGuiMaster = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
    ASSERT_NE(InitGuiMaster(gGuiMaster), nullptr);
    // Sounds are only timed: nothing needs an output.
    system_.soundChannelCount = kSoundSlotCount;
    ASSERT_NE(InitSound(kAudioDeviceSilent), nullptr);
    ASSERT_NE(InitSoundModule(), nullptr);
    ASSERT_NE(InitMovieModule(), nullptr);
    SetScriptStateLoader(LoadAssembled);
    std::filesystem::remove_all(DocumentsEnvironment::SaveFolder());
  }

  void TearDown() override {
    SetScriptStateLoader(nullptr);
    ShutdownMovieModule();
    ShutdownSoundModule();
    ShutdownSound();
    ClearTimerEvents(timers_);
    gTimerState = nullptr;
    MemFreeIfSet(timers_);
    FreeAllCockpits(gGuiMaster);
    MemFree(gGuiMaster, sizeof(GuiMaster), 0);
    gGuiMaster = nullptr;
    FreeModuleStringTables(&state_);
    gGameState = nullptr;
    gSystem = nullptr;
    gFailureDetail = FreeString(gFailureDetail);
    self_ = nullptr;
    ScriptRunTest::TearDown();
  }

  // The story comes back from the assembled bytes under the name the save holds.
  static bool LoadAssembled(ScriptEngine* engine, const char* name) {
    return LoadScriptStoreFromMemory(engine, name, self_->asm_.bytes.data(), uint32_t(self_->asm_.bytes.size()));
  }

  ScriptValue* Global(int i) { return &engine_->classes[0].variables[i]; }

  // Writes `bytes` as the save in slot 0, which the load must refuse; the one line that says why.
  std::string RefusalOf(const std::string& bytes) {
    GzipTo(SavePath(1), bytes);
    SetFailureDetail(nullptr);
    EXPECT_EQ(LoadSaveGame(0), 0);
    ClearTimerEvents(timers_);
    if (gFailureDetail == nullptr) {
      ADD_FAILURE() << "refused without saying why";
      return {};
    }
    const std::string detail = gFailureDetail;
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    return detail;
  }

  SystemBlock system_;
  GameStateBlock state_;
  TimerState* timers_ = nullptr;
};

TEST_F(ScriptStateSaveTest, GlobalsAndWaitingTasksComeBackFromTheContainer) {
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  ASSERT_NE(Start("Waiter"), nullptr);
  RunAll();
  ASSERT_EQ(waiting_.size(), 1u);
  ScriptTask* sleeper = Start("Sleeper");
  ASSERT_NE(sleeper, nullptr);
  const int32_t sleeperId = sleeper->id;
  RunAll();
  ASSERT_NE(FirstTimedNode(timers_), nullptr);
  const uint32_t due = FirstTimedNode(timers_)->dueTime;

  ASSERT_TRUE(WriteSaveGame(1, "before the gate", "chapter 2", 77));
  const std::string bytes = Gunzip(SavePath(2));
  // The script state is the first section after the timers; the other sections follow in order.
  size_t at = 0;
  for (const char* tag : {"LSAV", "SYSB", "TIME", "STOR", "B3D ", "MOVI", "GALA", "SECT", "INS ", "SFX ", "/LSA",
                          "LAYO", "SIMS", "CAMS", "IDS ", "RAND"}) {
    const size_t next = bytes.find(tag, at);
    ASSERT_NE(next, std::string::npos) << tag;
    at = next + 4;
  }
  EXPECT_EQ(at + 4, bytes.size());  // the generator's word closes the file

  // The running game moves on before the save is read back.
  SetValueInt(Global(0), 0);
  SetValueInt(Global(1), 0);
  SetValueInt(Global(2), 0);
  KillTaskById(engine_, waiting_[0]);
  KillTaskById(engine_, sleeperId);
  ClearTimerEvents(timers_);
  // A timer of the running game is still pending: its waiter hears 0 before the save's timers
  // come in, and the node does not stay.
  constexpr uint32_t kRunningWaiter = 4242;
  ASSERT_NE(AddTimedNode(60000, int16_t(module_), kRunningWaiter, timers_), nullptr);
  resumed_.clear();

  ASSERT_EQ(LoadSaveGame(1), 1);
  EXPECT_EQ(resumed_, (std::vector<std::pair<uint32_t, int32_t>>{{kRunningWaiter, 0}}));
  // The sleeping task and its timer are back, the timer still naming the task.
  TimerNode* node = FirstTimedNode(timers_);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->cookie, uint32_t(sleeperId));
  EXPECT_EQ(node->dueTime, due);
  EXPECT_EQ(NextTimedNode(node), nullptr);
  ASSERT_NE(FindTask(engine_, sleeperId), nullptr);
  EXPECT_STREQ(state_.startString, "test");
  EXPECT_EQ(engine_->headerWord, 7u);
  ASSERT_EQ(Global(0)->type, kValueInt);
  EXPECT_EQ(Global(0)->i, 42);
  ASSERT_EQ(Global(1)->type, kValueArray);
  ASSERT_EQ(GetArraySize(Global(1)), 3);
  for (int32_t k = 0; k < 3; ++k) {
    ScriptValue* element = ArrayElementPtr(Global(1), k);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->type, kValueInt);
    EXPECT_EQ(element->i, k + 1);
  }
  ASSERT_EQ(Global(2)->type, kValueTable);
  EXPECT_EQ(GetTableCount(Global(2)), 1);
  ScriptValue key{};
  SetValueString(&key, "k");
  TableEntry* entry = TableFindEntry(Global(2), &key);
  ReleaseValue(&key);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(TableEntryData(entry).i, 9);
  ScriptTask* waiter = FindTask(engine_, waiting_[0]);
  ASSERT_NE(waiter, nullptr);
  EXPECT_EQ(waiter->state, kTaskWaiting);
}

// A task that waited for a sound when the game was saved hears, on loading, that its sound
// ended: once, from the sound section, while the live sound plays on.
TEST_F(ScriptStateSaveTest, ATaskWaitingForASoundHearsItEndedOnceWhenTheSaveIsRead) {
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  ASSERT_NE(Start("Waiter"), nullptr);
  RunAll();
  ASSERT_EQ(waiting_.size(), 1u);
  const int32_t task = waiting_[0];
  EXPECT_EQ(SFX_PlaySample(module_, task, 100, 0, 0, 255, 5, 64), -1);
  ASSERT_TRUE(SFX_FindSample(100));
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  const std::string bytes = Gunzip(SavePath(2));
  const size_t at = bytes.find("SFX ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.size() - at, 400u + 4u + 8u + 8u + 12u + 8u + 24u + 8u)
      << "the section, the end tag, the layout, the empty simulation, camera and flash chunks, the counters "
         "and the random state";

  resumed_.clear();
  ASSERT_EQ(LoadSaveGame(1), 1);
  EXPECT_EQ(resumed_, (std::vector<std::pair<uint32_t, int32_t>>{{uint32_t(task), 1}}));
  EXPECT_TRUE(SFX_FindSample(100));
}

// Music whose slot is kept across a reset of the script sounds plays on over a save and a load,
// as the game runs them: the save stops every stream (the next frames bring the music back); the
// reset at the end of the game loop keeps the slot but releases every movie, the music's stream
// among them; the next loop and the load stop every stream again. The frames after the load bring
// the music back where it was, heard on the loopback output, on a stream of its own.
TEST_F(ScriptStateSaveTest, AKeptSlotsMusicIsHeardAfterALoad) {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kStep = kRate / 100;  // 10 ms
  TempDir media;
  media.Write("soundtrack/readme.txt", "");
  const MediaClipRecipe recipe = media_clips::SoundtrackRecipe(6000, 1);
  ASSERT_TRUE(MediaWriteClip(media.File("soundtrack/00042.mp3").c_str(), &recipe)) << "no MP3 encoder";
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(media.path());
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{here};
  // The game's own reset services, and the sound devices on the loopback output.
  BindGameServices();
  ShutdownSoundModule();
  ShutdownSound();
  if (!AudioOutUseLoopback(kRate)) GTEST_SKIP() << "the audio library has no loopback device";
  ASSERT_NE(InitSound(kAudioDevicePlays), nullptr);
  ASSERT_NE(InitSoundModule(), nullptr);
  ASSERT_TRUE(AudioOutSetPrimaryVolume(0));
  system_.musicVolume = 200;
  system_.masterVolume = 255;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  // The soundtrack's number in slot 1, kept across a reset, and playing.
  ASSERT_EQ(SFX_LoadMOD(0, 1, "00042"), 1);
  gScriptSound->musicAttributes[1] |= kMusicKeptOnReset;
  ASSERT_EQ(SFX_PlayMOD(0, 0, 1), 1);
  std::vector<int16_t> chunk(kStep * 2);
  auto frames = [&](int count) {
    for (int k = 0; k < count; ++k) {
      gGameServices.updateSounds();
      gGameServices.updateMovies();
      if (!AudioOutRenderLoopback(chunk.data(), kStep)) return -1.0;
    }
    double sum = 0;
    for (int16_t v : chunk) sum += double(v) * v;
    return std::sqrt(sum / double(chunk.size()));
  };
  const double heard = frames(20);
  ASSERT_GT(heard, 100.0) << "the music plays";
  ASSERT_TRUE(gGameServices.writeSaveGame(1, "a", "b", 0));
  EXPECT_GT(frames(20), heard / 2) << "back after the save";

  gGameServices.resetScriptSystems(0);  // the end of the game loop
  EXPECT_EQ(gScriptSound->currentMusic, 1);
  EXPECT_EQ(gScriptSound->musicStream, 0) << "the reset released the stream: the music holds none";
  gGameServices.stopAllMovies();  // the next loop, in the load mode
  ASSERT_EQ(gGameServices.readSaveGame(1), 1);
  EXPECT_GT(frames(20), heard / 2) << "the kept slot's music plays on after the load";
  EXPECT_EQ(gScriptSound->currentMusic, 1);
  ASSERT_NE(FindMovie(gScriptSound->musicStream), nullptr);
  EXPECT_TRUE(FindMovie(gScriptSound->musicStream)->flags & kMovieRunning);
  ShutdownMovieModule();  // the stream goes while the audio output is still open
}

// Music after a load plays as music, at the music volume, as it did before the save: the load
// opens every saved movie record again with the kind of its number, which for a soundtrack
// number is no music at all. Measured on the loopback output at a low music volume, both for a
// kept slot's music that comes back by itself and for music the story plays anew after the load;
// a later change of the music volume reaches it too.
TEST_F(ScriptStateSaveTest, MusicAfterALoadFollowsTheMusicVolume) {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kStep = kRate / 100;  // 10 ms
  TempDir media;
  media.Write("soundtrack/readme.txt", "");
  const MediaClipRecipe recipe = media_clips::SoundtrackRecipe(6000, 1);
  ASSERT_TRUE(MediaWriteClip(media.File("soundtrack/00042.mp3").c_str(), &recipe)) << "no MP3 encoder";
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(media.path());
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{here};
  BindGameServices();
  ShutdownSoundModule();
  ShutdownSound();
  if (!AudioOutUseLoopback(kRate)) GTEST_SKIP() << "the audio library has no loopback device";
  ASSERT_NE(InitSound(kAudioDevicePlays), nullptr);
  ASSERT_NE(InitSoundModule(), nullptr);
  ASSERT_TRUE(AudioOutSetPrimaryVolume(0));
  system_.masterVolume = 255;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  SFX_SetMusicType(3);  // music-volume changes reach the playing music
  std::vector<int16_t> chunk(kStep * 2);
  auto frames = [&](int count) {
    for (int k = 0; k < count; ++k) {
      gGameServices.updateSounds();
      gGameServices.updateMovies();
      if (!AudioOutRenderLoopback(chunk.data(), kStep)) return -1.0;
    }
    double sum = 0;
    for (int16_t v : chunk) sum += double(v) * v;
    return std::sqrt(sum / double(chunk.size()));
  };
  struct Case {
    const char* what;
    bool kept;  // the slot is kept across the reset and its music comes back by itself
  };
  const Case kCases[] = {{"a kept slot's music resumes", true}, {"the story plays its music again", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SFX_SetMODVolume(255), 1);
    ASSERT_EQ(SFX_LoadMOD(0, 1, "00042"), 1);
    if (c.kept) gScriptSound->musicAttributes[1] |= kMusicKeptOnReset;
    ASSERT_EQ(SFX_PlayMOD(0, 0, 1), 1);
    const double loud = frames(20);
    ASSERT_GT(loud, 1000.0) << "the music plays";
    ASSERT_EQ(SFX_SetMODVolume(100), 1);
    const double quiet = frames(20);
    ASSERT_LT(quiet, loud / 4) << "the music volume reaches the music";
    ASSERT_GT(quiet, 0.0);
    ASSERT_TRUE(gGameServices.writeSaveGame(1, "a", "b", 0));
    frames(5);

    gGameServices.resetScriptSystems(0);  // the end of the game loop
    gGameServices.stopAllMovies();        // the next loop, in the load mode
    ASSERT_EQ(gGameServices.readSaveGame(1), 1);
    if (!c.kept) {
      ASSERT_EQ(SFX_LoadMOD(0, 1, "00042"), 1);
      ASSERT_EQ(SFX_PlayMOD(0, 0, 1), 1);
    }
    const double after = frames(20);
    EXPECT_GT(after, quiet / 2) << "the music plays after the load";
    EXPECT_LT(after, quiet * 2) << "at the music volume it had before the save, not at full volume";
    ASSERT_NE(FindMovie(42), nullptr);
    EXPECT_TRUE(FindMovie(42)->flags & kMediaKindMusic);
    ASSERT_EQ(SFX_SetMODVolume(0), 1);
    EXPECT_LT(frames(20), quiet / 10) << "a later change of the music volume reaches it";
    ASSERT_EQ(SFX_StopMOD(), 1);
    ASSERT_EQ(SFX_FreeMOD(1), 1);
  }
  ShutdownMovieModule();  // the stream goes while the audio output is still open
}

TEST_F(ScriptStateSaveTest, ACockpitAndConnectedMoviesComeBackThroughTheContainer) {
  EngineFixture scene;
  FakeMovies movies{5, 144};
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  MovieConnectTexture(MovieOpen(5, 0), 70);
  MovieConnectTexture(MovieOpen(144, 0), 61);
  const uint32_t handle = CockpitAlloc(gGuiMaster);
  CockpitRecord* cockpit = CockpitFromHandle(gGuiMaster, handle);
  ASSERT_NE(cockpit, nullptr);
  cockpit->radarMode = 2;
  cockpit->monitorNumber = 0;
  cockpit->viewAngleTarget[2] = -4096;
  gGuiMaster->alertLevel = 2;
  gGuiMaster->focus = 9000;
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  const std::string bytes = Gunzip(SavePath(2));
  EXPECT_NE(bytes.find("ICOC"), std::string::npos);
  while (FirstMovie()) MovieRelease(FirstMovie());

  gScriptSound->language = 44;  // the voice stream 144 is of language 44
  ASSERT_EQ(LoadSaveGame(1), 1);
  std::vector<std::pair<int32_t, int32_t>> opened;
  for (MovieRecord* m = FirstMovie(); m; m = NextMovie(m)) opened.emplace_back(m->id, m->textureSlot);
  EXPECT_EQ(opened, (std::vector<std::pair<int32_t, int32_t>>{{144, 61}, {5, 70}}));
  cockpit = CockpitFromHandle(gGuiMaster, handle);
  ASSERT_NE(cockpit, nullptr);
  EXPECT_EQ(cockpit->radarMode, 2u);
  EXPECT_EQ(cockpit->monitorNumber, 0);
  EXPECT_EQ(cockpit->viewAngleTarget[2], -4096);
  EXPECT_EQ(gGuiMaster->alertLevel, 2);
  EXPECT_EQ(gGuiMaster->focus, 9000u);
  // What lives in the scene engine and the media layer goes before they do.
  FreeAllCockpits(gGuiMaster);
  while (FirstMovie()) MovieRelease(FirstMovie());
  // The engine section brought the cockpits' records back beside the old ones; both go.
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// An instance and a camera that nothing but a script's number holds come back with the save and
// stay, load after load: the container frees what an earlier load left unlinked before it reads.
TEST_F(ScriptStateSaveTest, AnInstanceAndACameraHeldOnlyByNumberSurviveALoad) {
  EngineFixture scene;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  const uint32_t handles[] = {B3D_InstAlloc()->handle, B3D_CameraAlloc()->instance.handle};
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  for (int load = 1; load <= 2; ++load) {
    ASSERT_EQ(LoadSaveGame(1), 1);
    for (const uint32_t handle : handles)
      EXPECT_NE(GetInstanceByHandle(handle), nullptr) << "load " << load << ", handle " << handle;
  }
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// A take whose instance plays a path for a script (the script object that hears its cut events,
// as a sector's take gives it) runs over a save: the game read back from that save goes on
// raising the path's "frame" events and its notes as "CutEvent" to the same script, through the
// container's own writer and reader, although the running game freed the take meanwhile.
TEST_F(ScriptStateSaveTest, ATakeRunningOverASaveGoesOnReachingItsScript) {
  constexpr int32_t kReceiver = 12;
  const std::string story = std::string(".class 12\n.method CutEvent onevent frame=8 params=2\n.end\n") + kStory +
                            "onevent:\n  check 8\n  ldl 5\n  ldl 5\n  push2\n  native T_Log\n  pop\n  push0\n  ret\n";
  EngineFixture scene;
  SetCutEventSink(nullptr);  // the script engine's own call
  ASSERT_TRUE(Load(story)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  system_.gameTime = 100000;
  // A cut of one path: a second long, with notes before the save and after it.
  PositionKey keys[2]{};
  keys[1].time = 1000;
  char early[] = "event Early", halfway[] = "Event Halfway", endSpeak[] = "end speak";
  CutNote notes[] = {{50, early}, {200, halfway}, {230, endSpeak}};
  PathRecord path{};
  path.positions = {2, keys};
  path.notes = notes;
  path.noteCount = 3;
  CutRecord cut{};
  cut.handle = 7;
  cut.pathCount = 1;
  cut.paths = &path;
  ASSERT_TRUE(HashInsert(scene.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut)));
  TakeRecord* take = TakeAlloc();
  InstanceRecord* player = B3D_InstAlloc();
  ASSERT_TRUE(take && player);
  take->instances = TakeSlotsAlloc(1);
  ASSERT_NE(take->instances, nullptr);
  take->instanceCount = 1;
  take->instances[0] = InstNamedByTake(player);
  take->cutHandle = cut.handle;
  ASSERT_TRUE(InstJobPlay(player, 0, &cut, 0, -1, false));
  player->scriptReceiver = kReceiver;
  take->state = kTakeRunning;
  const uint32_t takeHandle = take->handle, playerHandle = player->handle;

  system_.gameTime += 100;
  UpdateCutScenes();
  EXPECT_EQ(log_, (std::vector<std::string>{"\"frame\",1", "\"frame\",2", "\"frame\",3", "\"Early\",0"}));
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  // The running game moves on: its take ends and goes with its instance.
  J3D_TakeFree(take);
  ASSERT_EQ(GetInstanceByHandle(playerHandle), nullptr);
  log_.clear();

  ASSERT_EQ(LoadSaveGame(1), 1);
  take = GetTakeByHandle(takeHandle);
  player = GetInstanceByHandle(playerHandle);
  ASSERT_TRUE(take && player);
  EXPECT_EQ(take->instances[0].Get(), player);
  EXPECT_EQ(player->scriptReceiver, kReceiver);
  // The load counts the time it took into the clock; the next frame's time is set here.
  system_.gameTime = 100250;
  UpdateCutScenes();
  EXPECT_EQ(log_, (std::vector<std::string>{"\"frame\",4", "\"frame\",5", "\"frame\",6", "\"frame\",7", "\"frame\",8",
                                            "\"Halfway\",0", "\"endspeak\",0"}));
  J3D_TakeFree(take);
  HashRemove(scene.engine().cutTable, cut.handle);
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// A save that the game left playing a take whose cut it can no longer load, or whose instance
// plays a path past its cut's last, is loaded through the game's own writer and reader: the play
// could never step nor end, so the load ends it, names it on standard error, and the story's task
// that waits for the take wakes (at once, or at the next frame once nothing of it plays).
TEST_F(ScriptStateSaveTest, ATakeThatCannotPlayOnAfterALoadEndsAndWakesItsWaiter) {
  constexpr int32_t kToken = 4711;
  constexpr uint32_t kGoneCut = 99;
  struct Case {
    const char* what;
    uint32_t instanceCut;  // 0: the cut the take plays
    int32_t pathNumber;
    uint32_t takeCut;  // 0: the cut the take plays
    const char* said;
  };
  const Case kCases[] = {
      {"the instance's cut is gone", kGoneCut, 0, 0, "plays cut 99, which the game cannot load"},
      {"the instance's path is past the cut's", 0, 4, 0, "plays path 4 of cut 7, which has 1 paths"},
      {"the take's cut is gone as well", kGoneCut, 0, kGoneCut, "take"},
  };
  EngineFixture scene;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  PositionKey keys[2]{};
  keys[1].time = 1000;
  PathRecord path{};
  path.positions = {2, keys};
  CutRecord cut{};
  cut.handle = 7;
  cut.pathCount = 1;
  cut.paths = &path;
  ASSERT_TRUE(HashInsert(scene.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut)));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    system_.gameTime = 100000;
    TakeRecord* take = TakeAlloc();
    InstanceRecord* player = B3D_InstAlloc();
    ASSERT_TRUE(take && player);
    take->instances = TakeSlotsAlloc(1);
    ASSERT_NE(take->instances, nullptr);
    take->instanceCount = 1;
    take->instances[0] = InstNamedByTake(player);
    take->cutHandle = cut.handle;
    ASSERT_TRUE(InstJobPlay(player, 0, &cut, 0, -1, false));
    take->state = kTakeRunning;
    take->waitModule = module_;
    take->waitToken = kToken;
    if (c.instanceCut) player->cutHandle = c.instanceCut;
    player->pathNumber = c.pathNumber;
    if (c.takeCut) take->cutHandle = c.takeCut;
    const uint32_t takeHandle = take->handle;
    ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
    J3D_TakeFree(take);
    resumed_.clear();

    testing::internal::CaptureStderr();
    const int32_t loaded = LoadSaveGame(1);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, 1);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    take = GetTakeByHandle(takeHandle);
    ASSERT_NE(take, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
      system_.gameTime += 50;
      UpdateCutScenes();
    }
    EXPECT_EQ(take->state, kTakeStopped);
    EXPECT_EQ(resumed_, (std::vector<std::pair<uint32_t, int32_t>>{{kToken, kWakeTakeStopped}}))
        << "the task waiting for the take wakes, once";
    J3D_TakeFree(take);
  }
  HashRemove(scene.engine().cutTable, cut.handle);
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// A take's instance that a script set playing another cut than the take's (here one that loops)
// keeps its take running in the game for as long as it plays. A save of that game, loaded through
// the game's own writer and reader, goes on the same way: the instance plays on with the job the
// game had (its flags and remaining time), nothing is named on standard error, and the take keeps
// running with its story's task waiting, until nothing of it plays: then the take ends and the
// task wakes, once.
TEST_F(ScriptStateSaveTest, ATakesInstancePlayingAnotherCutPlaysOnAfterALoadAndTheTakeWithIt) {
  constexpr int32_t kToken = 4711;
  EngineFixture scene;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  PositionKey keys[2]{};
  keys[1].time = 1000;
  PathRecord path{};
  path.positions = {2, keys};
  CutRecord cut{};
  cut.handle = 7;
  cut.pathCount = 1;
  cut.paths = &path;
  ASSERT_TRUE(HashInsert(scene.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut)));
  CutRecord looping = cut;
  looping.handle = 1;
  looping.originFlags = kCutAllPathsLoop;
  ASSERT_TRUE(HashInsert(scene.engine().cutTable, looping.handle, reinterpret_cast<HashValue>(&looping)));
  system_.gameTime = 100000;
  TakeRecord* take = TakeAlloc();
  InstanceRecord* player = B3D_InstAlloc();
  ASSERT_TRUE(take && player);
  take->instances = TakeSlotsAlloc(1);
  ASSERT_NE(take->instances, nullptr);
  take->instanceCount = 1;
  take->instances[0] = InstNamedByTake(player);
  take->cutHandle = cut.handle;
  ASSERT_TRUE(InstJobPlay(player, 0, &looping, 0, -1, false));
  take->state = kTakeRunning;
  take->waitModule = module_;
  take->waitToken = kToken;
  system_.gameTime += 300;
  UpdateCutScenes();
  ASSERT_EQ(take->state, kTakeRunning);
  const uint32_t takeHandle = take->handle, playerHandle = player->handle;
  const uint32_t flags = player->jobFlags;
  const int32_t remaining = J3D_JobGetRemainingTime(player);
  ASSERT_GT(remaining, 0);
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  J3D_TakeFree(take);
  resumed_.clear();

  testing::internal::CaptureStderr();
  const int32_t loaded = LoadSaveGame(1);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(said.find("its play is ended"), std::string::npos) << said;
  take = GetTakeByHandle(takeHandle);
  player = GetInstanceByHandle(playerHandle);
  ASSERT_TRUE(take && player);
  EXPECT_EQ(take->instances[0].Get(), player);
  EXPECT_EQ(player->cutHandle, looping.handle);
  EXPECT_EQ(player->jobFlags, flags) << "the job's flags are not the game's";
  EXPECT_EQ(J3D_JobGetRemainingTime(player), remaining) << "the job's remaining time is not the game's";
  for (int frame = 0; frame < 4; ++frame) {
    system_.gameTime += 500;
    UpdateCutScenes();
  }
  EXPECT_EQ(take->state, kTakeRunning);
  EXPECT_TRUE(JobIsPlaying(player));
  EXPECT_TRUE(resumed_.empty()) << "the task waiting for the take woke while the take ran";
  // The looping play ends only when the game plays something else on the instance: here the
  // take's own path, a second long, after which nothing of the take plays.
  ASSERT_TRUE(InstJobPlay(player, 0, &cut, 0, -1, false));
  for (int frame = 0; frame < 3; ++frame) {
    system_.gameTime += 500;
    UpdateCutScenes();
  }
  EXPECT_EQ(take->state, kTakeStopped);
  EXPECT_EQ(resumed_, (std::vector<std::pair<uint32_t, int32_t>>{{kToken, kWakeTakeStopped}}))
      << "the task waiting for the take wakes at its end, once";
  J3D_TakeFree(take);
  HashRemove(scene.engine().cutTable, cut.handle);
  HashRemove(scene.engine().cutTable, looping.handle);
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// A save laid out exactly as the container's table, with nothing behind its end marker, goes
// through the game's load with its engine section read by the section's own word table: an
// instance's light parameter from word 64 and the three words after it from 65 to 67, its
// collision mode from 75 and its last word from 117. Its reserved words carry no value (here
// they hold garbage) and are not read; the load says on standard error what such a save lacks.
TEST_F(ScriptStateSaveTest, ASaveOfTheContainerAloneIsReadByTheSectionsOwnTable) {
  constexpr uint32_t kGarbage = 0x7EADBEEF;
  EngineFixture scene;
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  InstanceRecord* lamp = B3D_InstAlloc();
  ASSERT_NE(lamp, nullptr);
  const uint32_t handle = lamp->handle;
  lamp->lightParam = 0x0ABC0001;
  lamp->words31[0] = 0x31000001;
  lamp->words31[1] = 0x31000002;
  lamp->words31[2] = 0x31000003;
  lamp->collisionLevel = 3;
  lamp->words32[3] = 0x32000003;
  ASSERT_TRUE(WriteSaveGame(1, "a", "b", 0));
  std::string bytes = CutAtEndMarker(Gunzip(SavePath(2)));
  // The instance block: found by its light parameter, which stands in word 64.
  unsigned char word[4];
  StoreBE32(word, uint32_t(lamp->lightParam));
  const size_t at = bytes.find(std::string(reinterpret_cast<char*>(word), 4));
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 64u * 4);
  const size_t block = at - 64 * 4;
  auto wordAt = [&](int i) { return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + block + i * 4)); };
  ASSERT_EQ(wordAt(0), handle);
  EXPECT_EQ(wordAt(75), 3u);
  const uint32_t last = wordAt(117);
  StoreBE32(word, kGarbage);
  for (int reserved : {61, 62, 102, 103, 118, 119}) bytes.replace(block + reserved * 4, 4, reinterpret_cast<char*>(word), 4);
  GzipTo(SavePath(2), bytes);
  FreeInstance(lamp);

  testing::internal::CaptureStderr();
  const int32_t loaded = LoadSaveGame(1);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded, 1);
  EXPECT_NE(said.find("Ulnar02.sav: nothing stands behind its end marker"), std::string::npos) << said;
  lamp = GetInstanceByHandle(handle);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->lightParam, 0x0ABC0001);
  EXPECT_EQ(lamp->words31[0], 0x31000001u);
  EXPECT_EQ(lamp->words31[1], 0x31000002u);
  EXPECT_EQ(lamp->words31[2], 0x31000003u);
  EXPECT_EQ(lamp->collisionLevel, 3);
  EXPECT_EQ(lamp->words32[3], last);
  EXPECT_EQ(lamp->scriptReceiver, 0);
  EXPECT_EQ(lamp->words32[1], 0u);
  EXPECT_EQ(lamp->sizeVector[0], 0);
  EXPECT_EQ(lamp->sizeVector[1], 0);
  while (ListNode* n = ListFirst(&scene.engine().scenes)) B3D_SceneFree(ListRecord<SceneRecord>(n));
  while (ListNode* n = ListFirst(&scene.engine().instances)) FreeInstance(InstanceOfNode(n));
}

// A game with something in every section (script globals, engine scenes and instances, a
// playing movie, a gate on the galaxy grid, a busy universe with docks and ships, a cockpit, the
// sound slots), saved, read back and saved again: the second save is the first, byte for byte.
// The universe's type tables are the test's own, so its section is read over them as they are.
TEST_F(ScriptStateSaveTest, ASaveWithEverySectionFilledReadsBackToTheSameBytes) {
  UniverseSaveWorld world;
  gSystem = &system_;
  system_.gameTime = 5000;
  world.FillBusy(1, 30);
  auto grid = std::make_unique<GalaxyGrid>();
  ClearGalaxyGrid(grid.get());
  ASSERT_TRUE(AddGalaxyGate(grid.get(), 2, 4, 1, 1, 1, 2, 1000000, 0, -500000));
  GalaxyGrid* const savedGrid = gGalaxyGrid;
  gGalaxyGrid = grid.get();
  gSaveSections[4].read = ReadUniverseSection;  // "SECT"
  FakeMovies movies{5};
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  MovieConnectTexture(MovieOpen(5, 0), 70);
  CockpitRecord* cockpit = CockpitFromHandle(gGuiMaster, CockpitAlloc(gGuiMaster));
  ASSERT_NE(cockpit, nullptr);
  cockpit->radarMode = 2;
  EnsureLensFlareScene();  // the running engine's, which every load makes again
  const SystemBlock clocks = system_;

  ASSERT_TRUE(WriteSaveGame(1, "every", "section", 7));
  const std::string first = Gunzip(SavePath(2));
  // Every section holds something of its own.
  const struct {
    const char* tag;
    const char* inside;  // a record only a filled section holds, or null
  } kSections[] = {{"STOR", nullptr}, {"B3D ", "SCEN"}, {"MOVI", nullptr}, {"GALA", nullptr},
                   {"SECT", "SOBJ"},  {"INS ", "ICOC"}, {"SFX ", nullptr}};
  size_t at = 0;
  for (const auto& section : kSections) {
    const size_t found = first.find(section.tag, at);
    ASSERT_NE(found, std::string::npos) << section.tag;
    if (section.inside) {
      EXPECT_NE(first.find(section.inside, found), std::string::npos) << section.tag;
    }
    at = found + 4;
  }
  EXPECT_GT(LoadBE32(reinterpret_cast<const unsigned char*>(first.data() + first.find("B3D ") + 4)), 0u);
  EXPECT_NE(first.find(std::string("MOVI\0\0\0\x01", 8)), std::string::npos) << "one movie";

  // Read back and written again, twice. An instance the load restored carries the load's marks
  // in its second flag word until the next load, so only the save written after a load is
  // compared with the next one byte for byte; the first has the same size.
  auto reload = [&] {
    world.EmptyKeepingEngine();
    while (FirstMovie()) MovieRelease(FirstMovie());
    EXPECT_EQ(LoadSaveGame(1), 1);
    system_ = clocks;  // the clocks of the first save: no frame ran between
    EXPECT_TRUE(WriteSaveGame(1, "every", "section", 7));
    return Gunzip(SavePath(2));
  };
  const std::string loaded = reload();
  EXPECT_EQ(loaded.size(), first.size());
  const std::string second = reload();
  const auto differ = std::mismatch(second.begin(), second.end(), loaded.begin(), loaded.end());
  EXPECT_TRUE(second == loaded) << "sizes " << second.size() << " and " << loaded.size()
                                << ", first difference at byte " << (differ.first - second.begin());

  // The same save damaged as a careless or hostile user leaves it: cut short, emptied, garbage,
  // bits flipped, and each section's first word made huge, negative or maximal. Each is read in a
  // child under a time limit: refused naming the save (or, where a flipped bit still reads, taken),
  // never a crash, a hang or a sanitizer report.
  struct Variant {
    std::string what;
    std::string bytes;
    bool broken;
  };
  std::vector<Variant> variants;
  for (const Damage& damage : Damages(0)) {
    if (!IsCountDamage(damage)) variants.push_back({damage.what, damage.apply(first, true), damage.broken});
  }
  for (const auto& section : kSections) {
    const size_t at = first.find(section.tag) + 4;
    // The galaxy grid begins with a cell's bytes and the sound section with a slot's priority:
    // any word may stand there.
    const bool count = std::string(section.tag) != "GALA" && std::string(section.tag) != "SFX ";
    for (uint32_t word : {0x7FFFFFFFu, 999999999u, 0xFFFFFFFFu}) {
      variants.push_back({std::string(section.tag) + " first word " + std::to_string(word),
                          FirstNumber(first, true, "", word, at, 0), count});
    }
  }
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.what);
    GzipTo(SavePath(2), variant.bytes);
    const ChildOutcome end = RunInChild(
        [&] {
          world.EmptyKeepingEngine();
          const int32_t read = LoadSaveGame(1);
          const bool named = gFailureDetail && std::string(gFailureDetail).find("Ulnar02.sav") != std::string::npos;
          std::_Exit(read == 1 ? 10 : named ? 0 : 11);
        },
        60);
    ASSERT_TRUE(end.finished) << "the read hung";
    EXPECT_FALSE(end.signalled) << end.errors;
    EXPECT_EQ(end.errors.find("ERROR: AddressSanitizer"), std::string::npos) << end.errors;
    EXPECT_EQ(end.errors.find("runtime error"), std::string::npos) << end.errors;
    if (variant.broken) {
      EXPECT_EQ(end.status, 0) << "refused, naming the save\n" << end.errors;
    } else {
      EXPECT_TRUE(end.status == 0 || end.status == 10) << end.status << "\n" << end.errors;
    }
  }

  FreeAllCockpits(gGuiMaster);
  while (FirstMovie()) MovieRelease(FirstMovie());
  ResetSaveSections();
  gGalaxyGrid = savedGrid;
}

TEST_F(ScriptStateSaveTest, CutOffScriptStateIsRefusedAndLeavesNothingBehind) {
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  ASSERT_NE(Start("Waiter"), nullptr);
  RunAll();
  ASSERT_TRUE(WriteSaveGame(0, "a", "b", 0));
  const std::string good = Gunzip(SavePath(1));
  const size_t storAt = good.find("STOR");
  const size_t storEnd = good.find("B3D ");
  ASSERT_LT(storAt, storEnd);
  for (size_t n = storAt; n < storEnd; n += 3) {
    SCOPED_TRACE(n);
    GzipTo(SavePath(1), good.substr(0, n));
    EXPECT_EQ(LoadSaveGame(0), 0);
  }
  GzipTo(SavePath(1), good);
  EXPECT_EQ(LoadSaveGame(0), 1);
  EXPECT_EQ(Global(0)->i, 42);
}

// A save refused in its script state says in one line which record is wrong and how, and the
// refusal takes back all the read made: no string, array, table or instance stays behind, also
// when the damage made containers hold one another, or themselves, in a ring that nothing else
// reaches (a size read wrong makes the array's values run on through the rest of the section).
TEST_F(ScriptStateSaveTest, ADamagedScriptStateIsRefusedWithItsReasonAndLeavesNothing) {
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  ASSERT_NE(Start("Waiter"), nullptr);
  RunAll();
  ASSERT_TRUE(WriteSaveGame(0, "a", "b", 0));
  const std::string good = Gunzip(SavePath(1));
  const size_t stor = good.find("STOR");
  const size_t arrays = good.find("ARRA", stor);
  const size_t tables = good.find("TABL", arrays);
  const size_t values = good.find("ARRA", arrays + 4);
  const size_t statics = good.find("OBJE", values);
  const size_t tasks = good.find("TASK", statics);
  const size_t end = good.find("B3D ", tasks);
  ASSERT_TRUE(stor < arrays && arrays < tables && tables < values && values < statics && statics < tasks && tasks < end);
  // The array the story made is the one saved: id, size 3, and, in the values, three integers.
  const uint32_t array = LoadBE32(reinterpret_cast<const unsigned char*>(&good[arrays + 8]));
  const uint32_t task = LoadBE32(reinterpret_cast<const unsigned char*>(&good[tasks + 8]));
  ASSERT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(&good[arrays + 12])), 3u);
  ASSERT_EQ(good[values + 12], char(kValueInt));

  // The section cut short where the next one follows: its reader reads on into that one.
  auto cut = [&](size_t at) { return [at, end](std::string b) { return b.erase(at, end - at); }; };
  auto value = [](size_t at, ValueType type, uint32_t w) {
    return [at, type, w](std::string b) {
      b[at] = char(type);
      StoreBE32(reinterpret_cast<unsigned char*>(&b[at + 1]), w);
      return b;
    };
  };
  const std::string arrayName = "array " + std::to_string(array);
  const std::string taskName = "task " + std::to_string(task);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    std::string said;  // what the refusal's line holds after "damaged: script state, "
    bool storyLoaded;  // the damage lies past the story's name: the read unloaded the game first
  };
  const Case kCases[] = {
      {"cut inside the header", cut(stor + 10), "header: its story name of ", false},
      {"a version of another game", WordAt(stor + 4, 5), "header: version 5, where this game reads 4", false},
      {"cut inside the first array block", cut(arrays + 14), arrayName + ": its capacity ", true},
      {"cut inside the array's values", cut(values + 14), "table entries: its tag \"TABL\" is missing", true},
      {"cut inside the task", cut(tasks + 20), taskName + ": its stack pointer ", true},
      {"an array past the largest", WordAt(arrays + 12, 0x7FFFFFFF),
       arrayName + ": its size 2147483647 is past the largest array the game makes", true},
      {"an array capacity past the largest", WordAt(arrays + 16, 0x01000001),
       arrayName + ": its capacity 16777217 is past the largest array the game makes", true},
      {"one table more than the block holds", WordAt(tables + 4, 2), "instances: its tag \"INST\" is missing", true},
      {"a size that runs the array's values on through the section", WordAt(arrays + 12, 0x00FF0003),
       "values of " + arrayName + ": the section ends inside it", true},
      {"an integer made an array the save lacks", value(values + 12, kValueArray, 77),
       "values of " + arrayName + ": a value names array 77, which the save does not hold", true},
      {"an integer made a table the save lacks", value(values + 17, kValueTable, 78),
       "values of " + arrayName + ": a value names table 78, which the save does not hold", true},
      {"an integer made a string object the save lacks", value(values + 22, kValueString, 79),
       "values of " + arrayName + ": a value names string object 79, which the save does not hold", true},
      {"statics of a class the story lacks", WordAt(statics + 8, 555),
       "statics of class 555: the story has no such class", true},
      {"a task's stack pointer below its stack", WordAt(tasks + 8 + 12, uint32_t(-100000)),
       taskName + ": its stack pointer -100000 lies outside its stack", true},
      // The array holds itself, and the task behind it is cut short.
      {"an array in a ring with itself, refused later",
       [&](std::string b) { return cut(tasks + 20)(value(values + 12, kValueArray, array)(b)); },
       taskName + ": its stack pointer ", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string detail = RefusalOf(c.damage(good));
    EXPECT_EQ(detail.rfind("save\\Ulnar01.sav: damaged: script state, " + c.said, 0), 0u) << detail;
    if (!c.storyLoaded) continue;
    EXPECT_FALSE(ScriptIsLoaded(engine_));
    EXPECT_EQ(HashCount(engine_->arrays), 0u);
    EXPECT_EQ(HashCount(engine_->tables), 0u);
    EXPECT_EQ(ScriptStringCount(engine_), 0u);
    EXPECT_EQ(HashCount(engine_->instances), 0u);
    EXPECT_EQ(HashCount(engine_->tasks), 0u);
  }
  // Nothing of the refused reads stands in the way of the good save's ids.
  GzipTo(SavePath(1), good);
  ASSERT_EQ(LoadSaveGame(0), 1);
  EXPECT_EQ(Global(0)->i, 42);
}

}  // namespace

namespace {

// The header's sub-mode names the story object the game's events go to: a save whose sub-mode
// the story has no object for (a flipped byte is enough) is refused like any corrupt save, so
// the game cannot go on reloading a save that nothing of the story answers.
TEST_F(ScriptStateSaveTest, SubModeWithoutAStoryObjectIsRefused) {
  ASSERT_TRUE(Load(std::string(".class 150\n.end\n") + kStory)) << error_;
  state_.subMode = 150;
  ASSERT_TRUE(WriteSaveGame(0, "a", "b", 0));
  const std::string good = Gunzip(SavePath(1));
  // "LSAV", the captions "a" and "b", the story name "test", two words, then the sub-mode.
  const size_t subModeAt = 4 + 5 + 5 + 8 + 4 + 4;
  ASSERT_EQ(good.substr(subModeAt, 4), std::string("\0\0\0\x96", 4));
  struct Case {
    uint8_t lowByte;
    int32_t result;
  };
  const Case kCases[] = {{0x96, 1}, {0x97, 0}, {0x65, 0}, {0x00, 1}};  // 150, 151, 101, 0 (the globals)
  for (const Case& c : kCases) {
    std::string bytes = good;
    bytes[subModeAt + 3] = char(c.lowByte);
    GzipTo(SavePath(1), bytes);
    EXPECT_EQ(LoadSaveGame(0), c.result) << int(c.lowByte);
    ClearTimerEvents(timers_);
  }
}

}  // namespace

namespace {

// A save refused anywhere says, in the one line behind the save's name, which part of it is wrong
// and how: the header, the clock chunks, a section (doubled, missing, its tag spelt otherwise, its
// content unreadable) or the end marker. Each save here is the real save the test wrote, damaged
// in one place.
TEST_F(ScriptStateSaveTest, EveryRefusedSaveNamesThePartAndTheProblemInOneLine) {
  ASSERT_TRUE(Load(kStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  ASSERT_NE(Start("Sleeper"), nullptr);
  RunAll();
  ASSERT_NE(FirstTimedNode(timers_), nullptr);
  ASSERT_TRUE(WriteSaveGame(0, "Caption one", "Caption two", 0));
  const std::string good = Gunzip(SavePath(1));
  // Where each chunk begins, each found behind the one before it.
  std::vector<size_t> places;
  for (const char* tag : {"SYSB", "TIME", "STOR", "B3D ", "MOVI", "GALA", "SECT", "INS ", "SFX ", "/LSA"}) {
    const size_t found = good.find(tag, places.empty() ? 0 : places.back() + 4);
    ASSERT_NE(found, std::string::npos) << tag;
    places.push_back(found);
  }
  const size_t sysb = places[0], time = places[1], stor = places[2], b3d = places[3], movi = places[4],
               gala = places[5], sect = places[6], end = places[9];
  // "LSAV", caption 1, caption 2, then the story name's length and its bytes.
  const size_t storyAt = 4 + 4 + 11 + 4 + 11 + 4;
  ASSERT_EQ(good.substr(storyAt, 4), "test");

  using Damage = std::function<std::string(std::string)>;
  auto put = [](size_t at, const char* bytes) -> Damage {
    return [at, bytes](std::string b) { return b.replace(at, 4, bytes, 4); };
  };
  auto cut = [](size_t at) -> Damage { return [at](std::string b) { return b.substr(0, at); }; };
  auto erase = [](size_t from, size_t to) -> Damage { return [from, to](std::string b) { return b.erase(from, to - from); }; };
  auto twice = [](size_t from, size_t to) -> Damage {
    return [from, to](std::string b) { return b.insert(to, b.substr(from, to - from)); };
  };
  struct Case {
    std::string what;
    Damage damage;
    std::string said;  // the start of what the line holds after "<save>: damaged: "
    std::string also = {};  // what it holds further on
  };
  std::vector<Case> cases = {
      {"the magic in lower case", put(0, "lsav"), "header: its tag reads \"lsav\", where the game writes \"LSAV\" in capitals"},
      {"cut inside caption 1", cut(12), "header: the save ends inside caption 1 (11 bytes), cut short there"},
      {"cut inside the header's words", cut(sysb - 6), "header: the save ends inside the start sub-mode, cut short there"},
      {"caption 1 of length 0", WordAt(4, 0), "header: caption 2 is 1130459252 bytes long, more than the 1000 any save holds"},
      {"caption 1 of length 2^31-1", WordAt(4, 0x7FFFFFFF),
       "header: caption 1 is 2147483647 bytes long, more than the 1000 any save holds"},
      {"another story's name", put(storyAt, "tesx"),
       "header: it names the story \"tesx\", but its script state is of the story \"test\""},
      {"the system chunk's tag in lower case", put(sysb, "sysb"),
       "system chunk (\"SYSB\"): its tag reads \"sysb\", where the game writes \"SYSB\" in capitals"},
      {"cut inside the system chunk", cut(sysb + 10),
       "system chunk (\"SYSB\"): the save ends inside its six clock and system words, cut short there"},
      {"the timer chunk's tag missing", put(time, "TIMX"),
       "timer chunk (\"TIME\"): \"TIMX\" stands where its tag \"TIME\" should"},
      {"cut inside the timers", cut(time + 8 + 6), "timer chunk (\"TIME\"): the save ends inside timer 1 of 1, cut short there"},
      {"a timer of a module the game lacks", WordAt(time + 8 + 4, 99), "timer chunk (\"TIME\"): timer 1 of 1 names module 99, "},
      {"the script state missing", erase(stor, b3d),
       "script state (\"STOR\") is missing: the 3D engine section (\"B3D \") stands where it should begin"},
      {"a section doubled", twice(movi, gala),
       "movie section (\"MOVI\") stands twice: a second one follows where the galaxy section (\"GALA\") should begin"},
      {"a section missing", erase(movi, gala),
       "movie section (\"MOVI\") is missing: the galaxy section (\"GALA\") stands where it should begin"},
      {"a section's tag in lower case", put(gala, "gala"),
       "galaxy section (\"GALA\"): its tag reads \"gala\", where the game writes \"GALA\" in capitals"},
      // A save cut anywhere past its clock chunks shows it at its end, which is read before them.
      {"cut where a section begins", cut(gala),
       "it ends neither with the end marker nor with the game's own chunks, so it was cut short"},
      {"the end marker in lower case", put(end, "/lsa"),
       "end marker (\"/LSA\"): its tag reads \"/lsa\", where the game writes \"/LSA\" in capitals"},
      {"the script state's version 2^32-1", WordAt(stor + 4, 0xFFFFFFFF),
       "script state, header: version 4294967295, where this game reads 4"},
  };
  // A section's first word made huge, maximal or the lowest negative.
  const struct {
    size_t at;
    const char* label;
  } kFirstWords[] = {{b3d, "3D engine section (\"B3D \")"}, {movi, "movie section (\"MOVI\")"},
                     {sect, "universe section (\"SECT\")"}};
  for (const auto& section : kFirstWords) {
    for (uint32_t w : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", w);
      cases.push_back({std::string(section.label) + " first word " + hex, WordAt(section.at + 4, w),
                       std::string(section.label) + ": its ", std::string("(its first word is ") + hex + ")"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string detail = RefusalOf(c.damage(good));
    EXPECT_EQ(detail.rfind("save\\Ulnar01.sav: damaged: " + c.said, 0), 0u) << detail;
    EXPECT_NE(detail.find(c.also), std::string::npos) << detail;
  }
  GzipTo(SavePath(1), good);
  EXPECT_EQ(LoadSaveGame(0), 1);
}

// The sub-mode is read back as written, whatever object of the story it names: one that does not
// answer "Restart" (the story answers it at 150) or the globals load, and only a sub-mode that names
// no object at all is refused, saying so. A load whose object does not answer "Restart" says once
// that the story will not hear of the load; one whose object answers it says nothing.
TEST_F(ScriptStateSaveTest, ASubModeIsRefusedOnlyWhenItNamesNoObject) {
  ASSERT_TRUE(Load(std::string(".class 150\n.method Restart restart150 params=1\n.end\n.class 151\n"
                               ".method Other restart150 params=1\n.end\n") +
                   kStory + "restart150:\n  push0\n  ret\n"))
      << error_;
  const size_t subModeAt = 4 + 5 + 5 + 8 + 4 + 4;  // as in the test above: captions "a" and "b"
  state_.subMode = 150;
  ASSERT_TRUE(WriteSaveGame(0, "a", "b", 0));
  const std::string good = Gunzip(SavePath(1));
  ASSERT_EQ(good.substr(subModeAt, 4), std::string("\0\0\0\x96", 4));
  struct Case {
    uint8_t lowByte;
    const char* said;  // null: the save loads
    bool unheard;      // the load says the story will not hear of it
  };
  const Case kCases[] = {
      {0x96, nullptr, false},
      {0x97, nullptr, true},
      {0x00, nullptr, true},
      {0x98, "header: its start sub-mode 152 names no object of the story", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.lowByte));
    std::string bytes = good;
    bytes[subModeAt + 3] = char(c.lowByte);
    GzipTo(SavePath(1), bytes);
    SetFailureDetail(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadSaveGame(0), c.said ? 0 : 1) << (gFailureDetail ? gFailureDetail : "");
    const std::string errors = testing::internal::GetCapturedStderr();
    ClearTimerEvents(timers_);
    const std::string unheard = "save\\Ulnar01.sav: its start sub-mode " + std::to_string(c.lowByte) +
                                " names an object of the story that does not answer \"Restart\", so the story will "
                                "not hear that the game was loaded\n";
    EXPECT_EQ(errors, c.unheard ? unheard : "");
    if (!c.said) {
      EXPECT_EQ(state_.subMode, int32_t(c.lowByte));
      continue;
    }
    ASSERT_NE(gFailureDetail, nullptr);
    const std::string detail = gFailureDetail;
    EXPECT_EQ(detail.rfind(std::string("save\\Ulnar01.sav: damaged: ") + c.said, 0), 0u) << detail;
  }
}

// A story with an object at every sub-mode the game starts at (the logo, the normal start, the
// three viewers, the alternative start scene, the fast start) and at one more a script may choose.
// Only the fast start's object hears "Restart"; every object, the globals too, answers "Input"
// with global 0, which Setup makes 42. MakeInstance makes an instance of class 151, kept in
// global 1.
const char kSubModeStory[] = R"(
.header 7
.global int 0
.global zero
.class 101
.method Input input params=1
.end
.class 102
.method Input input params=1
.end
.class 103
.method Input input params=1
.end
.class 104
.method Input input params=1
.end
.class 105
.method Input input params=1
.end
.class 108
.method Input input params=1
.end
.class 150
.method Restart restart params=1
.method Input input params=1
.end
.class 151
.method Input input params=1
.end
.func Setup setup frame=8
.func MakeInstance make frame=8
.func Input input params=1
setup:
  check 8
  pushb 42
  mvg 0
  push0
  ret
make:
  check 8
  newc 151
  mvg 1
  push0
  ret
restart:
  pushb 1
  ret
input:
  ldg 0
  ret
)";

// A save written at every sub-mode the game can run at, read back by the game's own reader (the
// one the game loop calls, which ends the game when it refuses) in a game that had moved on: the
// sub-mode comes back, "Restart" is heard only where the story answers it, and the game plays on
// at the sub-mode from the loaded state. Among them the game that answers "Restart" at class 150
// and was saved while it ran at 151.
TEST_F(ScriptStateSaveTest, ASaveAtEverySubModeTheGameRunsAtLoadsAndPlays) {
  ASSERT_TRUE(Load(kSubModeStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  EXPECT_EQ(Call("MakeInstance"), "0");
  const uint32_t instanceKey = HashNextKey(engine_->instances, 0);
  ASSERT_NE(instanceKey, 0u);
  const int32_t instance = int32_t(~instanceKey);
  ASSERT_NE(FindScriptObject(engine_, instance), nullptr);
  struct Case {
    const char* what;
    int32_t subMode;
  };
  const Case kCases[] = {
      {"the logo", 101},
      {"the normal start", 102},
      {"the effect viewer", 103},
      {"the body viewer", 104},
      {"the cut viewer", 105},
      {"the alternative start scene", 108},
      {"the fast start, which hears Restart", 150},
      {"an object that does not hear Restart", 151},
      {"the globals", 0},
      {"an instance", instance},
  };
  state_.moduleIndex = uint32_t(module_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetValueInt(Global(0), 42);
    state_.subMode = c.subMode;
    ASSERT_TRUE(gGameServices.writeSaveGame(0, c.what, "", 0));
    // The game moves on before the save is loaded.
    state_.subMode = 102;
    SetValueInt(Global(0), 7);
    const ChildOutcome end = RunInChild(
        [&] {
          // A refused save ends the game, which frees the blocks it finds: it is handed heap copies.
          gGameServices.freeSystemBlock = [](uint32_t) {};
          auto* heapState = static_cast<GameStateBlock*>(MemAlloc(sizeof(GameStateBlock), 0));
          std::memcpy(heapState, &state_, sizeof state_);
          gGameState = heapState;
          if (gGameServices.readSaveGame(0) != 1) std::_Exit(3);
          if (gGameState->subMode != c.subMode) std::_Exit(4);
          const int32_t argument = 0;
          results_.clear();
          static constexpr RaiseSite kLoadedGameEvents{"save test: the loaded game's events"};
          EventRaise restart(kLoadedGameEvents);
          const bool heard =
              gGameServices.raiseScriptEvent(restart, module_, gGameState->subMode, "Restart", 1, &argument);
          if (heard != (c.subMode == 150) || (heard && results_.back() != "1")) std::_Exit(5);
          results_.clear();
          EventRaise input(kLoadedGameEvents);
          if (!gGameServices.raiseScriptEvent(input, module_, gGameState->subMode, "Input", 1, &argument)) std::_Exit(6);
          if (results_.empty() || results_.back() != "42") std::_Exit(7);
        },
        120);
    ASSERT_TRUE(end.finished);
    EXPECT_FALSE(end.signalled) << end.errors;
    EXPECT_EQ(end.status, 0) << end.errors;
    EXPECT_TRUE(FindScriptObject(engine_, instance) != nullptr);
  }
}

// A game running at a sub-mode that names no object of its story (a class it does not have, an
// instance it does not hold) is not saved: no load would take the save. The writer says so in one line,
// and the slot keeps its last good save.
TEST_F(ScriptStateSaveTest, ASubModeThatNamesNoObjectIsNeverSaved) {
  ASSERT_TRUE(Load(kSubModeStory)) << error_;
  EXPECT_EQ(Call("Setup"), "0");
  state_.subMode = 150;
  ASSERT_TRUE(WriteSaveGame(2, "good", "", 0));
  const std::string good = ReadPlain(SavePath(3));
  const int32_t kSubModes[] = {152, 1, -5};
  for (int32_t subMode : kSubModes) {
    SCOPED_TRACE(subMode);
    state_.subMode = subMode;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteSaveGame(2, "unloadable", "", 0));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, TemporaryName(OsProcessId(), 0) + ": the game runs at sub-mode " + std::to_string(subMode) +
                        ", which names no object of the story \"test\", so no load would take the save; the game "
                        "was not saved\n");
    EXPECT_EQ(ReadPlain(SavePath(3)), good);
  }
  state_.subMode = 102;
  EXPECT_EQ(LoadSaveGame(2), 1);
  EXPECT_EQ(state_.subMode, 150);
}

}  // namespace

// The random generator goes on after a load with the draws the saved game would have made; a
// save written before the generator's state was saved still reads and leaves the generator alone.
TEST_F(SaveGameTest, TheRandomGeneratorComesBackWithTheSave) {
  SetUpGame();
  GameSrand(1234);
  ASSERT_TRUE(WriteSaveGame(2, "random", "", 0));
  std::vector<int> drawn;
  for (int i = 0; i < 4; ++i) drawn.push_back(GameRand());
  GameSrand(99);
  ASSERT_EQ(LoadSaveGame(2), 1);
  ClearTimerEvents(timers_);
  std::vector<int> again;
  for (int i = 0; i < 4; ++i) again.push_back(GameRand());
  EXPECT_EQ(again, drawn);

  // The same save without its "RAND" chunk, as older saves are.
  std::string bytes = OlderLayout(Gunzip(SavePath(3)));
  const size_t chunk = bytes.rfind("RAND");
  ASSERT_NE(chunk, std::string::npos);
  bytes.erase(chunk, 8);
  GzipTo(SavePath(3), bytes);
  GameSrand(99);
  ASSERT_EQ(LoadSaveGame(2), 1);
  ClearTimerEvents(timers_);
  EXPECT_EQ(GameRandState(), 99u);

  // Nor does it need the camera chunk, which came last, nor the simulation chunk before it; a
  // chunk cut short is refused. Each: its tag, where the cut falls and its whole length.
  struct Chunk {
    const char* tag;
    size_t cutAt;
    size_t length;
  };
  for (const Chunk& c : {Chunk{"CAMS", 10, 12}, Chunk{"SIMS", 6, 8}}) {
    const size_t at = bytes.rfind(c.tag);
    ASSERT_NE(at, std::string::npos) << c.tag;
    GzipTo(SavePath(3), bytes.substr(0, at + c.cutAt) + "/LSA");
    EXPECT_EQ(LoadSaveGame(2), 0) << c.tag;
    ClearTimerEvents(timers_);
    bytes.erase(at, c.length);
    GzipTo(SavePath(3), bytes);
    ASSERT_EQ(LoadSaveGame(2), 1) << c.tag;
    ClearTimerEvents(timers_);
  }
}

// The counter chunk's version names the sections' layout, and every section reader is told it
// before it reads: a save from before the fixed layout (version 1, or no counter chunk but the
// generator's before the end marker) reads in the early layout; a save with nothing behind its end
// marker, the container's chunks alone, reads in the base layout. A save of a layout this game
// does not know, or whose end is none a game writes, is refused, saying why, before a section is
// read. Outside a load the writers' layout holds again.
TEST_F(SaveGameTest, TheSectionsAreReadInTheLayoutTheSaveNames) {
  SetUpGame();
  ASSERT_TRUE(WriteSaveGame(2, "layout", "", 0));
  const std::string bytes = Gunzip(SavePath(3));
  const size_t chunk = bytes.rfind("IDS ");
  ASSERT_NE(chunk, std::string::npos);
  const std::string older = OlderLayout(bytes);
  const std::string unlit = WithoutFlashChunk(bytes);
  const std::string early = WithLayoutWord(unlit, 1), fixed = WithLayoutWord(unlit, 2),
                    shots = WithLayoutWord(unlit, 3), collision = WithLayoutWord(unlit, 4),
                    flashes = WithLayoutWord(bytes, kSaveLayoutFlashTimers),
                    later = WithLayoutWord(bytes, kSaveLayoutCurrent + 1), none = WithLayoutWord(bytes, 0),
                    olderEarly = WithLayoutWord(OlderLayout(unlit), 1);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t loaded;
    uint32_t layout;      // told to every section reader when loaded
    const char* refusal;  // said when refused; no section is read then
  };
  const Case kCases[] = {
      {"the current layout", bytes, 1, kSaveLayoutCurrent, nullptr},
      {"the layout chunk in front of the sections", WithLayoutChunkInFront(bytes), 1, kSaveLayoutCurrent, nullptr},
      {"version 5", flashes, 1, kSaveLayoutFlashTimers, nullptr},
      {"version 4", collision, 1, kSaveLayoutCollisionWord, nullptr},
      {"version 3", shots, 1, kSaveLayoutShotLinks, nullptr},
      {"version 2", fixed, 1, kSaveLayoutFixed, nullptr},
      {"version 1", early, 1, kSaveLayoutEarly, nullptr},
      {"the older place of the engine's chunks", older, 1, kSaveLayoutCurrent, nullptr},
      {"version 1 in the older place", olderEarly, 1, kSaveLayoutEarly, nullptr},
      {"no counter chunk", std::string(older).erase(older.rfind("IDS "), 4 + 4 + 16), 1, kSaveLayoutEarly, nullptr},
      {"nothing behind the end marker", CutAtEndMarker(bytes), 1, kSaveLayoutBase, nullptr},
      {"a later layout", later, 0, 0, "written by a later version of the game"},
      {"layout word 0", none, 0, 0, "damaged: its layout word is 0"},
      {"cut inside the engine's chunks", bytes.substr(0, chunk + 12), 0, 0, "cut short or overwritten at its end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GzipTo(SavePath(3), c.bytes);
    gLayoutsRead.clear();
    SetFailureDetail(nullptr);
    EXPECT_EQ(LoadSaveGame(2), c.loaded);
    ClearTimerEvents(timers_);
    EXPECT_EQ(gSaveLayout, kSaveLayoutCurrent);
    if (c.refusal) {
      EXPECT_TRUE(gLayoutsRead.empty());
      ASSERT_NE(gFailureDetail, nullptr);
      EXPECT_NE(std::string(gFailureDetail).find(c.refusal), std::string::npos) << gFailureDetail;
      EXPECT_EQ(std::string(gFailureDetail).find("later version") != std::string::npos,
                std::strstr(c.refusal, "later version") != nullptr)
          << "only a layout past this game's is said to come from a later version: " << gFailureDetail;
    } else {
      EXPECT_FALSE(gLayoutsRead.empty());
      for (uint32_t layout : gLayoutsRead) EXPECT_EQ(layout, c.layout);
    }
  }
}

// Behind the end marker stands only what this game adds to the container; a save with nothing
// there is the container alone and loads, saying on standard error what it lacks (one of today's
// saves cut at the marker cannot be told from it). A save of the few games that wrote the layout
// chunk in front of the sections had every engine chunk behind the marker: cut there, it is
// refused with that reason before a section is read. A layout chunk that names another layout than
// the counter chunk is damage.
TEST_F(SaveGameTest, ASaveWithNothingBehindItsEndMarkerIsTheContainerAlone) {
  SetUpGame();
  ASSERT_TRUE(WriteSaveGame(2, "cut", "", 0));
  const std::string bytes = Gunzip(SavePath(3));
  const size_t chunk = bytes.find("/LSALAYO") + 4;
  ASSERT_NE(chunk, std::string::npos + 4);
  std::string otherLayout = bytes;
  otherLayout[chunk + 7] = char(kSaveLayoutCollisionWord);
  const std::string inFront = WithLayoutChunkInFront(bytes);
  std::string otherInFront = inFront;
  otherInFront[inFront.find("LAYO") + 7] = char(kSaveLayoutCollisionWord);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t loaded;
    const char* said;  // on standard error when loaded, in the failure's text when refused
  };
  const Case kCases[] = {
      {"today's save whole", bytes, 1, ""},
      {"today's save cut behind the end marker", CutAtEndMarker(bytes), 1, "nothing stands behind its end marker"},
      {"the layout chunk in front, whole", inFront, 1, ""},
      {"the layout chunk in front, cut behind the end marker", CutAtEndMarker(bytes).insert(bytes.find("STOR"), bytes.substr(chunk, 8)), 0,
       "cut short at its end marker"},
      {"a layout chunk naming another layout", otherLayout, 0, "name different layouts"},
      {"a layout chunk in front naming another layout", otherInFront, 0, "name different layouts"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GzipTo(SavePath(3), c.bytes);
    gLayoutsRead.clear();
    SetFailureDetail(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadSaveGame(2), c.loaded);
    const std::string said = testing::internal::GetCapturedStderr();
    ClearTimerEvents(timers_);
    if (c.loaded == 1) {
      if (*c.said == '\0') {
        EXPECT_EQ(said, "");
      }
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      continue;
    }
    ASSERT_NE(gFailureDetail, nullptr);
    EXPECT_NE(std::string(gFailureDetail).find(c.said), std::string::npos) << gFailureDetail;
    if (std::strstr(c.said, "cut short")) {
      EXPECT_TRUE(gLayoutsRead.empty()) << "no section is read in a layout it was not written in";
    }
  }
}

// A hit lights an object's icon for a while, and while it flashes the HUD shakes the icon by the
// game's random generator: a game read back from a save must find the same objects still flashing
// for as long, or it draws other numbers than the saved game from its first frame on. Ids the
// universe does not hold make the save damaged.
TEST_F(SaveGameTest, TheObjectsFlashTimersComeBackWithTheSave) {
  SetUpGame();
  UniverseBlock universe{};
  universe.idHash = HashCreate();
  gUniverse = &universe;
  SpaceObject objects[3]{};
  const int32_t flashes[3] = {660, 0, 20};
  for (int i = 0; i < 3; ++i) {
    objects[i].objClass = kClassShip;
    objects[i].id = HashInsertNewKey(universe.idHash, reinterpret_cast<HashValue>(&objects[i]));
    objects[i].flashTimer = flashes[i];
  }
  ASSERT_TRUE(WriteSaveGame(2, "flashes", "", 0));
  // The universe section's reader makes its objects afresh, unlit.
  auto loadFlashes = [&](int32_t expected) {
    for (SpaceObject& o : objects) o.flashTimer = 0;
    EXPECT_EQ(LoadSaveGame(2), expected);
    ClearTimerEvents(timers_);
    std::vector<int32_t> back;
    for (const SpaceObject& o : objects) back.push_back(o.flashTimer);
    return back;
  };
  EXPECT_EQ(loadFlashes(1), std::vector<int32_t>(flashes, flashes + 3));

  const std::string bytes = Gunzip(SavePath(3));
  const size_t chunk = bytes.rfind("FLSH");
  ASSERT_NE(chunk, std::string::npos);
  EXPECT_EQ(bytes.substr(chunk + 4, 4), std::string("\0\0\0\x2", 4)) << "only the two flashing objects";
  std::string unknownId = bytes, tooMany = bytes;
  unknownId[chunk + 11] = 99;
  tooMany[chunk + 7] = 4;
  struct Case {
    const char* what;
    std::string bytes;
    int32_t loaded;
    std::vector<int32_t> flashes;
  };
  const Case kCases[] = {
      {"a save of the layout before the chunk", WithLayoutWord(std::string(bytes).erase(chunk, 4 + 4 + 16),
                                                               kSaveLayoutCollisionWord),
       1, {0, 0, 0}},
      {"an id no object has", unknownId, 0, {0, 0, 0}},
      {"more objects than the universe holds", tooMany, 0, {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GzipTo(SavePath(3), c.bytes);
    EXPECT_EQ(loadFlashes(c.loaded), c.flashes);
  }
  gUniverse = nullptr;
  HashDestroy(universe.idHash);
}

// The chunks behind the sections that carry words of some objects (the simulation state of
// every object, the camera words of each camera, the timer of each flashing object) each hold a
// count and then, by id, one record per object. A load takes only records that name an object
// the universe holds, of the class the record says, a camera for the camera words, and no more
// records than the universe has objects; anything else makes the save damaged.
TEST_F(SaveGameTest, ObjectChunksNameOnlyObjectsTheUniverseHolds) {
  SetUpGame();
  UniverseBlock universe{};
  universe.idHash = HashCreate();
  gUniverse = &universe;
  SpaceObject ship{}, still{}, follower{};
  CameraExt stillWords{}, followerWords{};
  ship.objClass = kClassShip;
  ship.flashTimer = 300;
  ship.mass = 4200;
  still.objClass = follower.objClass = kClassCamera;
  still.ext = &stillWords;
  follower.ext = &followerWords;
  follower.flashTimer = 40;
  follower.hitReference = 9;
  stillWords.words[kCameraStopWord] = 1;
  followerWords.words[kCameraFollowOffsetWord] = 5000;
  followerWords.words[kCameraFollowAxisWord] = 2;
  SpaceObject* const objects[] = {&ship, &still, &follower};
  for (SpaceObject* o : objects) o->id = HashInsertNewKey(universe.idHash, reinterpret_cast<HashValue>(o));
  ASSERT_TRUE(WriteSaveGame(2, "objects", "", 0));

  const std::string bytes = Gunzip(SavePath(3));
  const size_t sims = bytes.rfind("SIMS"), ids = bytes.rfind("IDS ");
  ASSERT_NE(sims, std::string::npos);
  ASSERT_NE(ids, std::string::npos);
  Bytes expected;
  expected.Tag("SIMS").Word(3);
  expected.Word(ship.id).Word(kClassShip).Word(4200).Word(0);
  expected.Word(still.id).Word(kClassCamera).Word(0).Word(0);
  expected.Word(follower.id).Word(kClassCamera).Word(0).Word(9);
  expected.Tag("CAMS").Word(2).Word(2);
  expected.Word(still.id).Word(0).Word(0).Word(1);
  expected.Word(follower.id).Word(5000).Word(2).Word(0);
  expected.Tag("FLSH").Word(2).Word(ship.id).Word(300).Word(follower.id).Word(40);
  EXPECT_EQ(bytes.substr(sims, ids - sims), expected.s);

  // Where each chunk's count stands and how long one record is.
  struct Shape {
    const char* tag;
    size_t countAt, recordBytes;
  };
  const Shape kShapes[] = {{"SIMS", 4, 16}, {"CAMS", 8, 16}, {"FLSH", 4, 8}};
  auto shape = [&](const char* tag) {
    for (const Shape& s : kShapes) {
      if (std::strcmp(s.tag, tag) == 0) return s;
    }
    ADD_FAILURE() << tag;
    return kShapes[0];
  };
  // The word `at` bytes into the chunk set to `value`.
  auto put = [&](const char* tag, size_t at, uint32_t value) {
    std::string damaged = bytes;
    unsigned char word[4];
    StoreBE32(word, value);
    damaged.replace(bytes.rfind(tag) + at, 4, reinterpret_cast<const char*>(word), 4);
    return damaged;
  };
  // The chunk's first record repeated until it holds one record more than there are objects,
  // the count saying so: every record names a good object, only their number is too high.
  auto overfull = [&](const char* tag) {
    const Shape s = shape(tag);
    const size_t chunk = bytes.rfind(tag), first = chunk + s.countAt + 4;
    const uint32_t records = LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + chunk + s.countAt));
    const uint32_t count = uint32_t(std::size(objects)) + 1;
    std::string damaged = put(tag, s.countAt, count);
    for (uint32_t i = records; i < count; ++i) damaged.insert(first, bytes.substr(first, s.recordBytes));
    return damaged;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t loaded;
  };
  const Case kCases[] = {
      {"the save as written", bytes, 1},
      {"simulation: more records than objects", overfull("SIMS"), 0},
      {"simulation: an id no object has", put("SIMS", 8, 99), 0},
      {"simulation: no id", put("SIMS", 8, 0), 0},
      {"simulation: a record of another class", put("SIMS", 12, kClassCamera), 0},
      {"cameras: another version", put("CAMS", 4, 3), 0},
      {"cameras: more records than objects", overfull("CAMS"), 0},
      {"cameras: an id no object has", put("CAMS", 12, 99), 0},
      {"cameras: no id", put("CAMS", 12, 0), 0},
      {"cameras: an object that is no camera", put("CAMS", 12, ship.id), 0},
      {"flashes: more records than objects", overfull("FLSH"), 0},
      {"flashes: an id no object has", put("FLSH", 8, 99), 0},
      {"flashes: no id", put("FLSH", 8, 0), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (SpaceObject* o : objects) o->flashTimer = o->mass = o->hitReference = 0;
    stillWords = followerWords = CameraExt{};
    GzipTo(SavePath(3), c.bytes);
    EXPECT_EQ(LoadSaveGame(2), c.loaded);
    ClearTimerEvents(timers_);
    if (c.loaded == 0) continue;
    EXPECT_EQ(ship.mass, 4200);
    EXPECT_EQ(follower.hitReference, 9);
    EXPECT_EQ(stillWords.words[kCameraStopWord], 1u);
    EXPECT_EQ(followerWords.words[kCameraFollowOffsetWord], 5000u);
    EXPECT_EQ(followerWords.words[kCameraFollowAxisWord], 2u);
    EXPECT_EQ(ship.flashTimer, 300);
    EXPECT_EQ(follower.flashTimer, 40);
  }
  gUniverse = nullptr;
  HashDestroy(universe.idHash);
}

// A game that made and freed objects and engine records before its save numbers its next ones
// after a load exactly as the saved game would have, not on from the highest key the sections
// brought back. A save without the counters still reads (the sections' numbering stays); a
// damaged counter chunk is refused.
TEST_F(SaveGameTest, TheKeyCountersComeBackWithTheSave) {
  SetUpGame();
  UniverseBlock universe{};
  universe.idHash = HashCreate();
  EngineState3D engine{};
  ListInit(&engine.loadedBodies);
  engine.handleTable = HashCreate();
  engine.sceneTable = HashCreate();
  engine.takeTable = HashCreate();
  gUniverse = &universe;
  gEngine3D = &engine;
  HashTable* const tables[] = {universe.idHash, engine.handleTable, engine.sceneTable, engine.takeTable};
  // Five records made and freed again: the counter stands past them, no key is left.
  for (HashTable* table : tables) {
    for (int i = 0; i < 5; ++i) HashInsertNewKey(table, 1);
    while (uint32_t key = HashNextKey(table, 0)) HashRemove(table, key);
  }
  const uint32_t saved = HashGetKeyCounter(universe.idHash);
  ASSERT_GT(saved, 4u);
  ASSERT_TRUE(WriteSaveGame(2, "counters", "", 0));
  // What the section readers leave when they read no record back: numbering from the start.
  auto loadAndMakeNext = [&](int32_t expected) {
    for (HashTable* table : tables) HashSetKeyCounter(table, 0);
    const int32_t loaded = LoadSaveGame(2);
    ClearTimerEvents(timers_);
    EXPECT_EQ(loaded, expected);
    std::vector<uint32_t> next;
    for (HashTable* table : tables) {
      next.push_back(HashInsertNewKey(table, 1));
      HashRemove(table, next.back());
    }
    return next;
  };
  EXPECT_EQ(loadAndMakeNext(1), std::vector<uint32_t>(4, saved + 1));

  const std::string bytes = Gunzip(SavePath(3));
  const size_t chunk = bytes.rfind("IDS ");
  ASSERT_NE(chunk, std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t loaded;
    uint32_t next;  // without the counters, numbering starts afresh
  };
  std::string badVersion = bytes, tooHigh = bytes;
  badVersion[chunk + 7] = kSaveLayoutCurrent + 1;
  tooHigh[chunk + 8] = char(0x80);
  const std::string older = OlderLayout(bytes);
  const Case kCases[] = {
      {"the older place of the engine's chunks", older, 1, saved + 1},
      {"no counter chunk, as older saves", std::string(older).erase(older.rfind("IDS "), 4 + 4 + 16), 1, 1},
      {"no counter chunk behind the end marker", std::string(bytes).erase(chunk, 4 + 4 + 16), 0, 1},
      {"cut short", bytes.substr(0, chunk + 12), 0, 1},
      {"cut short in the older place", older.substr(0, older.rfind("IDS ") + 12) + "/LSA", 0, 1},
      {"unknown version", badVersion, 0, 1},
      {"counter past the highest key", tooHigh, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GzipTo(SavePath(3), c.bytes);
    EXPECT_EQ(loadAndMakeNext(c.loaded), std::vector<uint32_t>(4, c.next));
  }
  gUniverse = nullptr;
  gEngine3D = nullptr;
  for (HashTable* table : tables) HashDestroy(table);
}
