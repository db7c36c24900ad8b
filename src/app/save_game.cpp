// The save-game container: file names and slots, the header, the "SYSB" and "TIME" chunks, the
// sections of the subsystems in their fixed order, the ring of automatic saves and the reader's
// checks. Called by the game loop (WriteSaveGame at a requested save, ReadSaveGame before a game
// that starts from a save). Each section's content belongs to its subsystem; this file only
// orders them. A save replaces the slot's file only by renaming a temporary file that was
// written and closed without a single failed write, so a failed save never costs the last good
// one; that file is the save's own, made new under a name no other process uses, so another game
// saving into the same folder at the same moment never writes into it. The reader checks every
// length and tag and never reads past what the stream holds.
#include "app/save_game.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/game_main.h"
#include "app/game_state.h"
#include "app/general_init.h"
#include "app/shutdown.h"
#include "core/byte_order.h"
#include "core/clock.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/save_layout.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "frontend/frontend.h"
#include "platform/os.h"
#include "scene/scene.h"
#include "script/engine.h"
#include "script/script_calls.h"
#include "script/script_save.h"
#include "script/timers.h"
#include "universe/universe.h"
#include "universe/universe_save.h"

namespace {

constexpr char kTagSave[] = "LSAV";
constexpr char kTagSystem[] = "SYSB";
constexpr char kTagTimers[] = "TIME";
constexpr char kTagRandom[] = "RAND";
constexpr char kTagSimulation[] = "SIMS";
constexpr char kTagCameras[] = "CAMS";
constexpr char kTagFlashes[] = "FLSH";
constexpr char kTagCounters[] = "IDS ";
// The layout the sections were written in, the first of the engine's chunks behind the end
// marker. Saves of a few earlier games wrote it in front of the sections, between the timers and
// the script state; older ones name their layout only in the counter chunk.
constexpr char kTagLayout[] = "LAYO";
// The counter chunk's version word also names the layout the sections were written in: version 1
// saves hold the early layout, version 2 the fixed one. An early save may lack the chunk (see
// ShapeFromTail).
constexpr uint32_t kCountersVersion = kSaveLayoutCurrent;
constexpr uint32_t kHighestCounter = 0x7FFFFFFE;  // the tables' keys wrap to 1 after it
constexpr int kCounterCount = 4;
constexpr char kTagEnd[] = "/LSA";
constexpr size_t kTagSize = 4;
constexpr size_t kSaveNameSize = 64;
// The event the game loop raises on the sub-mode's object once a save was read back.
constexpr char kLoadedGameEvent[] = "Restart";

bool Refuse(const std::string& why);
bool HeaderNamesScriptStory();

// The temporary file the save under way writes, named by the section writers' messages.
const char* gWritingName = nullptr;

// Section adapters: the subsystems answer in their own types; the container wants true or false.
// The header's sub-mode names the story object the game's events go to. A save whose story has no
// such object could never be played: its events would reach nobody, and a story that reloads its
// save when nothing answers would do so for ever. Such a save is as corrupt as a broken one, so
// the writer never makes one and the reader refuses one. Any object the story has will do: one
// that does not answer "Restart" simply does not hear that the game was loaded, and plays on.
const char* SubModeProblem(int32_t subMode) {
  return FindScriptObject(gScriptEngine, subMode) == nullptr ? "names no object of the story" : nullptr;
}

bool WriteScriptSection(FileObject* file) {
  const int32_t subMode = gGameState ? gGameState->subMode : 0;
  if (gScriptEngine != nullptr && SubModeProblem(subMode) != nullptr) {
    char name[kSaveNameSize];
    SaveGameFileName(kTempSaveNumber, name, sizeof name);
    if (gWritingName != nullptr) std::snprintf(name, sizeof name, "%s", gWritingName);
    const char* story = gScriptEngine->scriptName ? gScriptEngine->scriptName : "";
    std::fprintf(stderr,
                 "%s: the game runs at sub-mode %d, which %s \"%s\", so no load would take the save; "
                 "the game was not saved\n",
                 name, subMode, SubModeProblem(subMode), story);
    return false;
  }
  return WriteScriptState(file);
}

bool ReadScriptSection(FileObject* file) {
  if (!ReadScriptState(file)) {
    const char* why = ScriptStateRefusal();
    return why[0] != '\0' ? Refuse(why) : false;
  }
  if (!gGameState || !gScriptEngine) return false;
  if (!HeaderNamesScriptStory()) return false;
  const int32_t subMode = gGameState->subMode;
  if (const char* problem = SubModeProblem(subMode)) {
    return Refuse("damaged: header: its start sub-mode " + std::to_string(subMode) + " " + problem +
                  ", so no event of the game would reach the story");
  }
  return true;
}

// True when some object of the story answers the event: a story that answers it nowhere never
// listens for it, and loses nothing where its sub-mode does not answer it either.
bool StoryAnswers(ScriptEngine* engine, const char* event) {
  for (uint32_t k = 0; engine->classes && k < engine->classCount; ++k)
    if (ScriptMethodExists(engine, engine->classes[k].id, event)) return true;
  return false;
}

bool WriteEngineSection(FileObject* file) { return SaveEngineState(file) != 0; }
bool ReadEngineSection(FileObject* file) { return LoadEngineState(file) != 0; }
bool WriteMovieSection(FileObject* file) { return WriteMovieState(file) != 0; }
bool ReadMovieSection(FileObject* file) { return ReadMovieState(file) != 0; }
bool WriteSoundSection(FileObject* file) { return WriteSoundState(file) != 0; }
bool ReadSoundSection(FileObject* file) { return ReadSoundState(file) != 0; }

constexpr SaveSection kDefaultSections[kSaveSectionCount] = {
    {"STOR", WriteScriptSection, ReadScriptSection},
    {"B3D ", WriteEngineSection, ReadEngineSection},
    {"MOVI", WriteMovieSection, ReadMovieSection},
    {"GALA", WriteGalaxyChunk, ReadGalaxyChunk},
    {"SECT", WriteUniverse, ReadUniverse},
    {"INS ", WriteCockpitChunk, ReadCockpitChunk},
    {"SFX ", WriteSoundSection, ReadSoundSection},
};

// ---------------------------------------------------------------------------------------------
// Writing

bool WriteTag(FileObject* file, const char* tag) { return FileWriteBytes(file, tag, kTagSize) == kTagSize; }

// A missing text is written as the empty text: the length word always matches the bytes. A
// text longer than `limit` bytes is cut before the character that would cross it.
bool WriteText(FileObject* file, const char* text, size_t limit) {
  const size_t full = text ? std::strlen(text) : 0;
  size_t length = full < limit ? full : limit;
  while (length > 0 && length < full && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  if (!FileWriteInt32BE(file, static_cast<uint32_t>(length))) return false;
  return length == 0 || FileWriteBytes(file, text, length) == length;
}

bool WriteHeader(FileObject* file, const char* caption1, const char* caption2, uint32_t word) {
  const ScriptEngine* engine = gScriptEngine;
  const char* story = engine ? engine->scriptName : nullptr;
  const uint32_t storyWord = engine ? engine->headerWord : 0;
  const int32_t subMode = gGameState ? gGameState->subMode : 0;
  const int32_t parameter = gGameState ? gGameState->parameter : 0;
  // A story name the list of saves would refuse makes a save nobody could choose to load.
  if (story && std::strlen(story) > kSaveListStoryNameLimit) return false;
  return WriteTag(file, kTagSave) && WriteText(file, caption1, kSaveListCaptionLimit) &&
         WriteText(file, caption2, kSaveListCaptionLimit) && WriteText(file, story, kSaveListStoryNameLimit) &&
         FileWriteInt32BE(file, storyWord) && FileWriteInt32BE(file, word) &&
         FileWriteInt32BE(file, static_cast<uint32_t>(subMode)) &&
         FileWriteInt32BE(file, static_cast<uint32_t>(parameter));
}

bool WriteSystemChunk(FileObject* file) {
  if (!gSystem) return false;
  const uint32_t words[] = {gSystem->frameStep, gSystem->gameTime, gSystem->realTime,
                            gSystem->timeScale, gSystem->language, gSystem->launcherWord};
  if (!WriteTag(file, kTagSystem)) return false;
  for (uint32_t word : words) {
    if (!FileWriteInt32BE(file, word)) return false;
  }
  return true;
}

// The timed list in list order; the immediate list is not part of a save.
bool WriteTimerChunk(FileObject* file) {
  uint32_t count = 0;
  const TimerState* state = gTimerState;
  if (state) {
    for (const TimerNode* node = FirstTimedNode(state); node; node = NextTimedNode(node)) ++count;
  }
  if (!WriteTag(file, kTagTimers) || !FileWriteInt32BE(file, count)) return false;
  if (!state) return true;
  for (const TimerNode* node = FirstTimedNode(state); node; node = NextTimedNode(node)) {
    const uint32_t words[] = {node->dueTime, static_cast<uint32_t>(static_cast<int32_t>(node->module)), node->cookie,
                              node->flags, static_cast<uint32_t>(node->interruptId)};
    for (uint32_t word : words) {
      if (!FileWriteInt32BE(file, word)) return false;
    }
  }
  return true;
}

// The random generator's state, so a loaded game draws what the saved one would have drawn.
// Written after the sections; a save without it (written before it existed) still reads.
bool WriteRandomChunk(FileObject* file) {
  return WriteTag(file, kTagRandom) && FileWriteInt32BE(file, GameRandState());
}

// The simulation's per-object state the universe section leaves out, so a loaded game steers as
// the saved one would have. Written after the sections, before the generator's state; a save
// without it still reads.
bool WriteSimulationChunk(FileObject* file) { return WriteTag(file, kTagSimulation) && WriteSimulationState(file); }

// The camera words the universe section has no place for, so a loaded camera stops and follows
// as the saved one did. Written after the simulation chunk; a save without it still reads.
bool WriteCameraChunk(FileObject* file) { return WriteTag(file, kTagCameras) && WriteCameraState(file); }

// The objects' flash timers, which the HUD's frame draws random numbers by. Written after the
// camera chunk; saves of layouts before kSaveLayoutFlashTimers lack it.
bool WriteFlashChunk(FileObject* file) { return WriteTag(file, kTagFlashes) && WriteFlashState(file); }

// The key counters of the object ids and of the engine's instance, scene and take handles, in
// that order. The sections bring back only the records, so without them a loaded game would
// number its next object or instance on from the highest one read, not from where the saved
// game had got to (records made and freed before the save). A version word leads.
void CounterTables(HashTable* (&tables)[kCounterCount]) {
  tables[0] = gUniverse ? gUniverse->idHash : nullptr;
  tables[1] = gEngine3D ? gEngine3D->handleTable : nullptr;
  tables[2] = gEngine3D ? gEngine3D->sceneTable : nullptr;
  tables[3] = gEngine3D ? gEngine3D->takeTable : nullptr;
}

bool WriteCounterChunk(FileObject* file) {
  HashTable* tables[kCounterCount];
  CounterTables(tables);
  if (!WriteTag(file, kTagCounters) || !FileWriteInt32BE(file, kCountersVersion)) return false;
  for (const HashTable* table : tables) {
    if (!FileWriteInt32BE(file, HashGetKeyCounter(table))) return false;
  }
  return true;
}

bool WriteLayoutChunk(FileObject* file) { return WriteTag(file, kTagLayout) && FileWriteInt32BE(file, kSaveLayoutCurrent); }

// The engine's own state the sections have no place for, behind the end marker: a reader that
// knows only the container stops at the marker and never meets it, and the container's chunks
// stand in its order with nothing between them. All six chunks, always in this order, the stream
// ending with the last.
bool WriteEngineTrailer(FileObject* file) {
  return WriteLayoutChunk(file) && WriteSimulationChunk(file) && WriteCameraChunk(file) && WriteFlashChunk(file) &&
         WriteCounterChunk(file) && WriteRandomChunk(file);
}

bool WriteSections(FileObject* file) {
  for (int i = 0; i < kSaveSectionCount; ++i) {
    const SaveSection& section = gSaveSections[i];
    if (i == kSaveSectionCockpit && gGuiMaster == nullptr) continue;
    if (section.write == nullptr || !section.write(file)) return false;
  }
  return true;
}

// A save number is in use when its file holds at least one byte.
bool SaveInUse(int32_t number) {
  char name[kSaveNameSize];
  SaveGameFileName(number, name, sizeof name);
  return FileGetSize(name, true) > 0;
}

bool MoveSave(int32_t fromNumber, int32_t toNumber) {
  char from[kSaveNameSize], to[kSaveNameSize];
  SaveGameFileName(fromNumber, from, sizeof from);
  SaveGameFileName(toNumber, to, sizeof to);
  return FileRename(from, to, true);
}

// The ring of automatic saves: the saves present are packed towards its first slot in their
// order, and when all three are in use the oldest is dropped; the slot the new save goes to
// comes back (-1 when a save could not be moved: then nothing is overwritten), so the new save
// is always the newest of the ring.
int32_t RotateAutoSaves() {
  int32_t slot = kAutoSaveFirstSlot;
  const int32_t end = kAutoSaveFirstSlot + kAutoSaveSlotCount;
  for (int32_t i = kAutoSaveFirstSlot; i < end; ++i) {
    if (!SaveInUse(i + 1)) continue;
    if (slot < i && !MoveSave(i + 1, slot + 1)) return -1;
    ++slot;
  }
  if (slot == end) {
    char oldest[kSaveNameSize];
    SaveGameFileName(kAutoSaveFirstSlot + 1, oldest, sizeof oldest);
    FileRemove(oldest, true);
    for (int32_t i = kAutoSaveFirstSlot + 1; i < end; ++i) {
      if (!MoveSave(i + 1, i)) return -1;
    }
    slot = end - 1;
  }
  return slot;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool ExpectTag(FileObject* file, const char* tag) {
  char bytes[kTagSize];
  return FileReadBytes(file, bytes, kTagSize) == kTagSize && std::memcmp(bytes, tag, kTagSize) == 0;
}

// True when the next bytes are `tag`; the stream is put back where it was either way.
bool NextTagIs(FileObject* file, const char* tag) {
  char bytes[kTagSize];
  const size_t got = FileReadBytes(file, bytes, kTagSize);
  if (got > 0 && !FileSeek(file, -static_cast<long>(got), 1)) return false;
  return got == kTagSize && std::memcmp(bytes, tag, kTagSize) == 0;
}

// Why the save being read was refused, when a reader of the container can say more than that it
// read wrong; null otherwise. Set only by the reader that refuses.
const char* gRefusal = nullptr;
std::string gRefusalText;

// The first reason given stands: the readers that gave up after it only follow it.
bool Refuse(const std::string& why) {
  if (gRefusal == nullptr) {
    gRefusalText = why;
    gRefusal = gRefusalText.c_str();
  }
  return false;
}

// Readers of the container's own fields that say why they failed: `where` names the part of the
// save (the header, a chunk) and `what` the field.
bool ReadWordOf(FileObject* file, uint32_t* word, const char* where, const char* what) {
  if (ReadSaveWord(file, word)) return true;
  return Refuse(std::string("damaged: ") + where + ": the save ends inside " + what + ", cut short there");
}

std::string Printable(const char* bytes, size_t n) {
  std::string shown;
  for (size_t k = 0; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(bytes[k]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

bool SameTagIgnoringCase(const char* a, const char* b) {
  for (size_t k = 0; k < kTagSize; ++k) {
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  }
  return true;
}

// Why the 4 bytes found are not `tag`, or "" when they are.
// Built by appending: g++ 12 takes a text literal added before a temporary string for an overflow.
std::string TagProblem(const char* found, size_t got, const char* tag) {
  std::string text;
  if (got < kTagSize) {
    text = "the save ends where its tag \"";
    text.append(tag, kTagSize).append("\" should stand, cut short there");
    return text;
  }
  if (std::memcmp(found, tag, kTagSize) == 0) return "";
  const bool capitals = SameTagIgnoringCase(found, tag);
  text = capitals ? "its tag reads \"" : "\"";
  text.append(Printable(found, kTagSize)).append(capitals ? "\", where the game writes \"" : "\" stands where its tag \"");
  text.append(tag, kTagSize).append(capitals ? "\" in capitals" : "\" should");
  return text;
}

// Reads a chunk's tag, refusing another one with the reason.
bool ExpectTagOf(FileObject* file, const char* tag, const char* where) {
  char bytes[kTagSize] = {};
  const size_t got = FileReadBytes(file, bytes, kTagSize);
  const std::string problem = TagProblem(bytes, got, tag);
  if (problem.empty()) return true;
  return Refuse(std::string("damaged: ") + where + ": " + problem);
}

// A length-prefixed header text, at most `limit` bytes, dropped or kept in *kept.
bool ReadHeaderText(FileObject* file, uint32_t limit, const char* what, std::string* kept) {
  uint32_t length = 0;
  if (!ReadWordOf(file, &length, "header", (std::string("the length of ") + what).c_str())) return false;
  if (length > limit) {
    return Refuse("damaged: header: " + std::string(what) + " is " + std::to_string(length) +
                  " bytes long, more than the " + std::to_string(limit) + " any save holds");
  }
  std::string text(length, '\0');
  if (length > 0 && FileReadBytes(file, text.data(), length) != length) {
    return Refuse("damaged: header: the save ends inside " + std::string(what) + " (" + std::to_string(length) +
                  " bytes), cut short there");
  }
  if (kept) *kept = std::move(text);
  return true;
}

// What the sections are called where a refusal names one.
const char* SectionName(const char* tag) {
  static constexpr struct {
    const char* tag;
    const char* name;
  } kNames[] = {{"STOR", "script state"}, {"B3D ", "3D engine section"}, {"MOVI", "movie section"},
                {"GALA", "galaxy section"}, {"SECT", "universe section"},  {"INS ", "cockpit section"},
                {"SFX ", "sound section"}};
  for (const auto& n : kNames) {
    if (std::memcmp(n.tag, tag, kTagSize) == 0) return n.name;
  }
  return "section";
}

std::string SectionLabel(const SaveSection& section) {
  return std::string(SectionName(section.tag)) + " (\"" + std::string(section.tag, kTagSize) + "\")";
}

// The story the header names, kept until the script state has named its own.
std::string gHeaderStory;

// Both name the story the writer had loaded: a header of another story's save put in front of
// this one's sections makes a save no game wrote.
bool HeaderNamesScriptStory() {
  const char* loaded = gScriptEngine && gScriptEngine->scriptName ? gScriptEngine->scriptName : "";
  if (gHeaderStory == loaded) return true;
  return Refuse("damaged: header: it names the story \"" + Printable(gHeaderStory.data(), gHeaderStory.size()) +
                "\", but its script state is of the story \"" + Printable(loaded, std::strlen(loaded)) + "\"");
}

// Where a save keeps the engine's own chunks, as its end shows.
enum class SaveForm {
  kBehindEnd,  // behind the end marker, the stream ending with the generator's chunk (today)
  kBeforeEnd,  // between the sections and the end marker, each only once the game had it (older)
  kNone,       // nowhere: the container's chunks alone, closed by the end marker
};

// What the trailing chunks hold that is taken only once the whole save has been read, so a
// refused save leaves the running generator and counters alone.
struct TrailingState {
  SaveForm form = SaveForm::kNone;
  uint32_t randomState = 0;
  bool hasRandomState = false;
  uint32_t counters[kCounterCount] = {};
  bool hasCounters = false;
  // The save named its layout in front of its sections, as a few earlier games wrote it.
  bool layoutInFront = false;
};

bool ReadCounterChunk(FileObject* file, TrailingState* out) {
  uint32_t version = 0;
  if (!ReadSaveWord(file, &version) || version != gSaveLayout) return false;
  for (uint32_t& counter : out->counters) {
    if (!ReadSaveWord(file, &counter) || counter > kHighestCounter) return false;
  }
  out->hasCounters = true;
  return true;
}

void ApplyTrailingState(const TrailingState& t) {
  if (t.hasRandomState) GameSrand(t.randomState);
  if (!t.hasCounters) return;
  HashTable* tables[kCounterCount];
  CounterTables(tables);
  for (int i = 0; i < kCounterCount; ++i) HashSetKeyCounter(tables[i], t.counters[i]);
}

bool ReadRandomChunk(FileObject* file, TrailingState* out) {
  out->hasRandomState = ReadSaveWord(file, &out->randomState);
  return out->hasRandomState;
}
bool ReadSimulationChunk(FileObject* file, TrailingState*) { return ReadSimulationState(file); }
bool ReadCameraChunk(FileObject* file, TrailingState*) { return ReadCameraState(file); }
bool ReadFlashChunk(FileObject* file, TrailingState*) { return ReadFlashState(file); }

// The engine's chunks in the order they are written, each with the first layout that has it. The
// first three go straight into the universe the sections read; the others wait in `TrailingState`.
struct TrailingChunk {
  const char* tag;
  bool (*read)(FileObject*, TrailingState*);
  uint32_t since;
};
constexpr TrailingChunk kTrailingChunks[] = {
    {kTagSimulation, ReadSimulationChunk, kSaveLayoutEarly},
    {kTagCameras, ReadCameraChunk, kSaveLayoutEarly},
    {kTagFlashes, ReadFlashChunk, kSaveLayoutFlashTimers},
    {kTagCounters, ReadCounterChunk, kSaveLayoutEarly},
    {kTagRandom, ReadRandomChunk, kSaveLayoutEarly},
};

// What follows the sections, in the form the save's end showed. A save of today holds the end
// marker, then its layout chunk and every engine chunk its layout has, and ends there (the few
// saves that named their layout in front of the sections, and those of before the layout chunk,
// have none behind the marker). Older saves wrote the engine chunks before the end marker, each
// only once the game had it, so there each may be missing. A save of no layout ends at the marker.
std::string TrailingLabel(const char* tag) { return "the game's chunk \"" + std::string(tag, kTagSize) + "\""; }

bool RefuseTrailingChunk(const char* tag) {
  return Refuse("damaged: " + TrailingLabel(tag) + ": its content does not read, cut short or out of range");
}

bool RefuseEndMarker(const char* found, size_t got) {
  if (got < kTagSize) return Refuse("damaged: end marker (\"/LSA\"): the save ends where it should stand, cut short there");
  for (const SaveSection& section : gSaveSections) {
    if (std::memcmp(found, section.tag, kTagSize) == 0) {
      return Refuse("damaged: " + SectionLabel(section) + " stands twice: a second one follows where the end marker "
                    "(\"/LSA\") should stand");
    }
  }
  return Refuse("damaged: end marker (\"/LSA\"): " + TagProblem(found, got, kTagEnd));
}

bool ReadTrailingChunks(FileObject* file, TrailingState* out) {
  char bytes[kTagSize] = {};
  size_t got = FileReadBytes(file, bytes, kTagSize);
  const bool atEnd = got == kTagSize && std::memcmp(bytes, kTagEnd, kTagSize) == 0;
  if (out->form == SaveForm::kNone) return atEnd || RefuseEndMarker(bytes, got);
  if (out->form == SaveForm::kBehindEnd) {
    if (!atEnd) return RefuseEndMarker(bytes, got);
    if (!out->layoutInFront && NextTagIs(file, kTagLayout)) {
      uint32_t layout = 0;
      if (!ExpectTag(file, kTagLayout) || !ReadSaveWord(file, &layout)) return RefuseTrailingChunk(kTagLayout);
      if (layout != gSaveLayout) return Refuse("damaged: its layout chunk and its counter chunk name different layouts");
    }
    for (const TrailingChunk& chunk : kTrailingChunks) {
      if (chunk.since > gSaveLayout) continue;
      if (!ExpectTagOf(file, chunk.tag, TrailingLabel(chunk.tag).c_str())) return false;
      if (!chunk.read(file, out)) return RefuseTrailingChunk(chunk.tag);
    }
    return true;
  }
  for (const TrailingChunk& chunk : kTrailingChunks) {
    if (std::memcmp(bytes, chunk.tag, kTagSize) != 0) continue;
    if (!chunk.read(file, out)) return RefuseTrailingChunk(chunk.tag);
    got = FileReadBytes(file, bytes, kTagSize);
    if (got != kTagSize) return RefuseEndMarker(bytes, got);
  }
  return std::memcmp(bytes, kTagEnd, kTagSize) == 0 || RefuseEndMarker(bytes, got);
}

bool ReadHeader(FileObject* file) {
  gHeaderStory.clear();
  if (!ExpectTagOf(file, kTagSave, "header")) return false;
  if (!ReadHeaderText(file, kSaveCaptionLimit, "caption 1", nullptr) ||
      !ReadHeaderText(file, kSaveCaptionLimit, "caption 2", nullptr) ||
      !ReadHeaderText(file, kSaveStoryNameLimit, "the story name", &gHeaderStory)) {
    return false;
  }
  SetStartLocation(gHeaderStory.c_str());
  uint32_t storyWord = 0, word = 0, subMode = 0, parameter = 0;
  if (!ReadWordOf(file, &storyWord, "header", "the story's header word") ||
      !ReadWordOf(file, &word, "header", "the writer's word") ||
      !ReadWordOf(file, &subMode, "header", "the start sub-mode") ||
      !ReadWordOf(file, &parameter, "header", "the start parameter")) {
    return false;
  }
  gGameState->subMode = static_cast<int32_t>(subMode);
  gGameState->parameter = static_cast<int32_t>(parameter);
  return true;
}

// The running language and launcher word stay: only the clocks come back.
bool ReadSystemChunk(FileObject* file) {
  if (!ExpectTagOf(file, kTagSystem, "system chunk (\"SYSB\")")) return false;
  uint32_t words[6];
  for (uint32_t& word : words) {
    if (!ReadWordOf(file, &word, "system chunk (\"SYSB\")", "its six clock and system words")) return false;
  }
  gSystem->frameStep = words[0];
  gSystem->gameTime = words[1];
  gSystem->realTime = words[2];
  gSystem->timeScale = words[3];
  return true;
}

// The timers pending now belong to the game the save replaces: their waiters are woken with 0
// and the nodes let go, so only the save's timers stand afterwards. A node names a module row
// that must exist in the running engine: anything else is a corrupt save.
bool ReadTimerChunk(FileObject* file) {
  constexpr char kWhere[] = "timer chunk (\"TIME\")";
  uint32_t count = 0;
  if (!ExpectTagOf(file, kTagTimers, kWhere) || !ReadWordOf(file, &count, kWhere, "its timer count")) return false;
  FlushTimerEvents();
  TimerState* state = gTimerState;
  if (count == 0) return true;
  if (!state || !gScriptEngine) return Refuse(std::string("damaged: ") + kWhere + ": it holds timers, and no timer module runs");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t due = 0, module = 0, cookie = 0, flags = 0, last = 0;
    const std::string timer = "timer " + std::to_string(i + 1) + " of " + std::to_string(count);
    if (!ReadWordOf(file, &due, kWhere, timer.c_str()) || !ReadWordOf(file, &module, kWhere, timer.c_str()) ||
        !ReadWordOf(file, &cookie, kWhere, timer.c_str()) || !ReadWordOf(file, &flags, kWhere, timer.c_str()) ||
        !ReadWordOf(file, &last, kWhere, timer.c_str())) {
      return false;
    }
    const int32_t moduleIndex = static_cast<int32_t>(module);
    if (moduleIndex < 0 || moduleIndex >= gScriptEngine->moduleCount) {
      return Refuse(std::string("damaged: ") + kWhere + ": " + timer + " names module " + std::to_string(moduleIndex) +
                    ", and the game has " + std::to_string(gScriptEngine->moduleCount));
    }
    TimerNode* node = AllocTimerNode(state);
    if (node == nullptr) {
      return Refuse(std::string("damaged: ") + kWhere + ": " + std::to_string(count) +
                    " timers, more than the timer pool holds");
    }
    node->dueTime = due;
    node->module = static_cast<int16_t>(moduleIndex);
    node->cookie = cookie;
    node->flags |= static_cast<uint16_t>(flags & 0xFFFF & ~uint32_t(kTimerNodePooled));
    node->interruptId = static_cast<int32_t>(last);
    AppendTimedNode(state, node);
  }
  return true;
}

// A fresh GUI master for the cockpit section; one left from an earlier game is let go first.
bool MakeGuiMaster() {
  if (gGuiMaster) {
    FreeAllCockpits(gGuiMaster);
    MemFreeIfSet(gGuiMaster);
    gGuiMaster = nullptr;
  }
  auto* master = static_cast<GuiMaster*>(MemCalloc(sizeof(GuiMaster)));
  if (master == nullptr) return false;
  if (InitGuiMaster(master) == nullptr) {
    MemFreeIfSet(master);
    return false;
  }
  gGuiMaster = master;
  return true;
}

// The form and layout of a save, from its last bytes. The counter chunk, whose version word names
// the layout, stands at a fixed distance from the end of every save that has one: a save of today
// ends with the counters and the generator's chunk; an older one with the counters, the
// generator's chunk when it had it, and the end marker. A save of the first layout written before
// the counters ends with the generator's chunk and the end marker (that chunk came first and was
// always written last; the sound section, the last of the container's, cannot end in its tag, as
// its first word there is a 16-bit priority). Any other save that ends with the end marker names
// no layout: the container's chunks alone.
constexpr size_t kCounterChunkBytes = kTagSize + sizeof(uint32_t) * (1 + kCounterCount);
constexpr size_t kRandomChunkBytes = kTagSize + sizeof(uint32_t);
constexpr size_t kSaveTailBytes = kCounterChunkBytes + kRandomChunkBytes + kTagSize;
struct CounterPlace {
  size_t at;          // where the counter chunk starts in the tail
  const char* after;  // the tag right behind it
  bool endMarker;     // the tail closes with the end marker
};
constexpr CounterPlace kCounterPlaces[] = {
    {kTagSize, kTagRandom, false},   // today's trailer
    {0, kTagRandom, true},           // older: counters, generator, end marker
    {kRandomChunkBytes, kTagEnd, true},  // older: counters, end marker
};
struct SaveShape {
  SaveForm form;
  uint32_t layout;
  bool known;  // false: the save ends in none of these ways, cut short or damaged there
};
// `held` last bytes of the save, at most kSaveTailBytes.
SaveShape ShapeFromTail(const unsigned char* tail, size_t held) {
  const unsigned char* const end = tail + held;
  for (const CounterPlace& place : kCounterPlaces) {
    if (held < kSaveTailBytes - place.at) continue;
    const unsigned char* chunk = end - (kSaveTailBytes - place.at);
    if (std::memcmp(chunk, kTagCounters, kTagSize) != 0) continue;
    if (std::memcmp(chunk + kCounterChunkBytes, place.after, kTagSize) != 0) continue;
    if (place.endMarker && std::memcmp(end - kTagSize, kTagEnd, kTagSize) != 0) continue;
    return {place.endMarker ? SaveForm::kBeforeEnd : SaveForm::kBehindEnd, LoadBE32(chunk + kTagSize), true};
  }
  if (held < kTagSize || std::memcmp(end - kTagSize, kTagEnd, kTagSize) != 0) return {SaveForm::kNone, 0, false};
  if (held >= kRandomChunkBytes + kTagSize && std::memcmp(end - kTagSize - kRandomChunkBytes, kTagRandom, kTagSize) == 0) {
    return {SaveForm::kBeforeEnd, kSaveLayoutEarly, true};
  }
  return {SaveForm::kNone, kSaveLayoutBase, true};
}

// A save held whole in memory: its tail is at hand.
SaveShape HeldSaveShape(const FileObject* file) {
  size_t size = 0;
  const unsigned char* bytes = FileHeldBytes(file, &size);
  const size_t held = std::min(size, kSaveTailBytes);
  return ShapeFromTail(bytes + size - held, held);
}

constexpr char kEndUnknown[] =
    "damaged: it ends neither with the end marker nor with the game's own chunks, so it was cut short or "
    "overwritten at its end";

// Why a save of this layout cannot be read at all, before a section is; null when it can.
const char* UnknownLayout(const SaveShape& shape) {
  if (!shape.known || shape.form == SaveForm::kNone) return nullptr;
  if (shape.layout == 0) return "damaged: its layout word is 0, which names no layout any game writes";
  if (shape.layout > kSaveLayoutCurrent) return "written by a later version of the game";
  return nullptr;
}

// The layout named in front of the sections, as a few earlier games wrote it: the one the counter
// chunk at the save's end names. Those games wrote every engine chunk behind the end marker, so
// such a save whose end shows none of them was cut there.
bool ReadLayoutChunk(FileObject* file, TrailingState* out) {
  if (!NextTagIs(file, kTagLayout)) return true;
  uint32_t layout = 0;
  if (!ExpectTag(file, kTagLayout) || !ReadSaveWord(file, &layout)) return RefuseTrailingChunk(kTagLayout);
  if (out->form == SaveForm::kNone) {
    return Refuse("cut short at its end marker: the game's own chunks that stood behind it are gone");
  }
  if (out->form != SaveForm::kBehindEnd) return Refuse("damaged: a layout chunk stands in a save of the older form");
  if (layout != gSaveLayout) return Refuse("damaged: its layout chunk and its counter chunk name different layouts");
  out->layoutInFront = true;
  return true;
}

// Why the bytes where section `index` should begin are not its tag: cut there, a section that
// stood before it (doubled), one that should follow it (it is missing), its tag in lower case,
// or bytes of no section.
bool RefuseSectionStart(FileObject* file, int index) {
  const SaveSection& section = gSaveSections[index];
  char found[kTagSize] = {};
  const size_t got = FileReadBytes(file, found, kTagSize);
  const std::string label = SectionLabel(section);
  if (got < kTagSize) return Refuse("damaged: " + label + ": the save ends where it should begin, cut short there");
  for (int k = 0; k < kSaveSectionCount; ++k) {
    if (k == index || std::memcmp(found, gSaveSections[k].tag, kTagSize) != 0) continue;
    if (k < index) {
      return Refuse("damaged: " + SectionLabel(gSaveSections[k]) + " stands twice: a second one follows where the " +
                    label + " should begin");
    }
    return Refuse("damaged: " + label + " is missing: the " + SectionLabel(gSaveSections[k]) +
                  " stands where it should begin");
  }
  if (std::memcmp(found, kTagEnd, kTagSize) == 0) {
    return Refuse("damaged: " + label + " is missing: the end marker stands where it should begin");
  }
  return Refuse("damaged: " + label + ": " + TagProblem(found, got, section.tag));
}

// A section reader that failed without a word: the section is named with its first word.
bool RefuseSectionContent(FileObject* file, const SaveSection& section, long start) {
  if (gRefusal != nullptr) return false;
  const bool cut = FileReadAtEnd(file);
  unsigned char first[4] = {};
  const long now = FileTell(file);
  std::string firstWord;
  if (start >= 0 && now >= 0 && FileSeek(file, start + long(kTagSize), 0) &&
      FileReadBytes(file, first, sizeof first) == sizeof first) {
    char text[48];
    std::snprintf(text, sizeof text, " (its first word is 0x%08X)", LoadBE32(first));
    firstWord = text;
  }
  // The save's end was found whole before any section was read: a reader that reached it was led
  // there by a count or size of its own.
  if (cut) {
    return Refuse("damaged: " + SectionLabel(section) + ": its records run on past the end of the save" + firstWord +
                  ", a count or size in it is wrong");
  }
  return Refuse("damaged: " + SectionLabel(section) + ": its content does not read as one" + firstWord +
                ", a count, size or record in it is wrong");
}

bool ReadSections(FileObject* file) {
  for (int i = 0; i < kSaveSectionCount; ++i) {
    const SaveSection& section = gSaveSections[i];
    if (i == kSaveSectionCockpit) {
      // The cockpits come back into a new GUI master; without one the reader cannot run. A
      // save written while no GUI master existed holds no cockpit section at all.
      if (!MakeGuiMaster()) continue;
      if (!NextTagIs(file, section.tag)) continue;
    }
    if (section.read == nullptr) return false;
    if (!NextTagIs(file, section.tag)) return RefuseSectionStart(file, i);
    const long start = FileTell(file);
    if (!section.read(file)) return RefuseSectionContent(file, section, start);
  }
  return true;
}

}  // namespace

bool ReadSaveWord(FileObject* file, uint32_t* word) {
  unsigned char bytes[4];
  if (FileReadBytes(file, bytes, sizeof bytes) != sizeof bytes) return false;
  *word = LoadBE32(bytes);
  return true;
}

// A length-prefixed text of at most `limit` bytes into a new accounted buffer of length + 1
// bytes (terminated), freed with FreeSaveText. False for a longer or truncated text.
bool ReadSaveText(FileObject* file, uint32_t limit, char** text, uint32_t* length) {
  *text = nullptr;
  if (!ReadSaveWord(file, length) || *length > limit) return false;
  char* buffer = static_cast<char*>(MemAlloc(*length + 1, 0));
  if (buffer == nullptr) return false;
  if (FileReadBytes(file, buffer, *length) != *length) {
    MemFree(buffer, *length + 1, 0);
    return false;
  }
  buffer[*length] = '\0';
  *text = buffer;
  return true;
}

void FreeSaveText(char** text, uint32_t length) {
  if (*text) MemFree(*text, length + 1, 0);
  *text = nullptr;
}

SaveSection gSaveSections[kSaveSectionCount] = {
    kDefaultSections[0], kDefaultSections[1], kDefaultSections[2], kDefaultSections[3],
    kDefaultSections[4], kDefaultSections[5], kDefaultSections[6],
};

void ResetSaveSections() {
  for (int i = 0; i < kSaveSectionCount; ++i) gSaveSections[i] = kDefaultSections[i];
}

void SaveGameFileName(int32_t number, char* out, size_t size) {
  std::snprintf(out, size, kProductRecord.saveTemplate, number);
}

void SaveTemporaryFileName(uint32_t pid, uint32_t attempt, char* out, size_t size) {
  char base[kSaveNameSize];
  SaveGameFileName(kTempSaveNumber, base, sizeof base);
  // A name cut short would be another file's: none is given then, and the open fails.
  const int n = std::snprintf(out, size, "%s.%u.%u", base, static_cast<unsigned>(pid), static_cast<unsigned>(attempt));
  if (n < 0 || static_cast<size_t>(n) >= size) out[0] = '\0';
}

// A save is compressed at zlib's level 2: a large universe's save is written in a fraction of
// the default level's time, at about a third more bytes on disk; any level reads back alike.
// "x": the temporary file is always made new, never one that stands at its name already.
constexpr const char* kSaveWriteMode = "wxb2";
// The largest save the writer makes and so the most a load decompresses and holds in memory:
// some fourteen times a save of 20,000 objects.
constexpr size_t kSaveHeldLimit = size_t(256) << 20;

namespace {

// Errors of the disk or the folder, as against a section that would not write: the player learns
// why the game was not saved (the story learns only that it was not).
bool IsMediumError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EACCES || error == EPERM ||
         error == EFBIG;
}

void ReportSaveFailure(const char* name, const char* what, int error) {
  std::fprintf(stderr, "%s: %s (%s); the game was not saved\n", name, what,
               error != 0 ? std::strerror(error) : "no reason given");
}

// How many names a save tries for its temporary file. A name of this process's is taken only by
// a file some earlier process of the same id left, or by one another machine's game sharing the
// folder writes; names taken past this many are made on purpose, and the save gives up.
constexpr uint32_t kTemporaryAttempts = 100;

// Opens the save's own temporary file, made new: a name where anything stands already (a save
// another game is writing, a file a game left when it ended while saving, a link or a pipe) is
// left as it is and the next attempt's name is tried. So no other writer empties this file or
// writes into it, and this save never writes into another's. False with errno as the failed open
// left it (EEXIST when every name was taken).
bool OpenOwnTemporary(FileObject* file, char* name, size_t size) {
  const uint32_t pid = OsProcessId();
  for (uint32_t attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    SaveTemporaryFileName(pid, attempt, name, size);
    errno = 0;
    if (FileOpen(file, name, kSaveWriteMode, true)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Marks the temporary file as the one the save under way writes, for as long as the save runs.
struct WritingName {
  explicit WritingName(const char* name) { gWritingName = name; }
  ~WritingName() { gWritingName = nullptr; }
  WritingName(const WritingName&) = delete;
  WritingName& operator=(const WritingName&) = delete;
};

}  // namespace

bool WriteSaveGame(int32_t slot, const char* caption1, const char* caption2, uint32_t word) {
  // A negative slot names no save file ("Ulnar00", "Ulnar-3"): refused before anything moves.
  if (slot < 0) return false;
  StopAllMovies();
  ClearEffectInstances();
  FreeEffectGroups();
  BodyCacheTick();
  MakeDirectory(kProductRecord.saveFolder, 1);

  char tempName[kSaveNameSize];
  FileObject file;
  FileObjectInit(&file);
  if (!OpenOwnTemporary(&file, tempName, sizeof tempName)) {
    const int openError = errno;
    if (openError == EEXIST) {
      ReportSaveFailure(tempName, "every name tried for the save's temporary file is taken", openError);
    } else if (const char* what = OsWriteRefusalText(openError)) {
      // The file was made new, but something gave it a second name in the moment after: it is
      // left as it stands, and the save is not written through it.
      std::fprintf(stderr, "%s: %s; the game was not saved\n", tempName, what);
    } else {
      ReportSaveFailure(tempName, "the save folder cannot be written", openError);
    }
    return false;
  }
  const WritingName writing(tempName);
  errno = 0;
  bool ok = WriteHeader(&file, caption1, caption2, word) && WriteSystemChunk(&file) &&
            WriteTimerChunk(&file) && WriteSections(&file) && WriteTag(&file, kTagEnd) &&
            WriteEngineTrailer(&file);
  // A save larger than any load will hold could never be read back: the older save stays.
  ok = ok && FileTell(&file) >= 0 && size_t(FileTell(&file)) <= kSaveHeldLimit;
  // Closing flushes the compressor: a save whose last bytes never reached the disk is no save.
  const bool closed = FileCloseHandle(&file);
  const int writeError = errno;
  FileClose(&file);
  if ((!ok || !closed) && IsMediumError(writeError)) {
    ReportSaveFailure(tempName, "the save could not be written whole", writeError);
  }
  // A save that fails takes its temporary file away: the name is its own, nobody else's save, and
  // each failed save would leave one more file in the folder.
  if (!ok || !closed) {
    FileRemove(tempName, true);
    return false;
  }

  if (slot >= kAutoSaveFirstSlot) slot = RotateAutoSaves();
  if (slot < 0) {
    FileRemove(tempName, true);
    return false;
  }
  char target[kSaveNameSize];
  SaveGameFileName(slot + 1, target, sizeof target);
  // The rename replaces an older save in one step, so the slot always holds a whole save.
  errno = 0;
  ok = FileRename(tempName, target, true);
  if (!ok) {
    ReportSaveFailure(target, "the save could not be put in its slot", errno);
    FileRemove(tempName, true);
  }
  UpdateFrameClock();
  return ok;
}

namespace {

// Why the last load failed: the message code the game ends with, as LoadSaveGame left it.
uint32_t gLoadFailureCode = kShutdownBadSaveGame;

struct LoadFailure {
  uint32_t code;
  std::string detail;
};

// Why a slot could not be loaded, said as it is: a save never written (its folder missing or a
// plain file in its place, as when the documents folder cannot be written) is a missing file; a
// folder in the save's place, a save that cannot be opened or whose reading the disk refuses is a
// file that cannot be read. Only a save that opens and reads wrong is named alone, as damaged.
LoadFailure DescribeLoadFailure(const char* name, bool opened, int openError, int readError) {
  const std::string file = name;
  const int32_t folder = FileGetSize(kProductRecord.saveFolder, true);
  if (folder >= 0) {
    return {kShutdownFileNotFound, file + ": a plain file stands where the save folder should be; no save can be kept there"};
  }
  if (folder == -1) return {kShutdownFileNotFound, file + ": there is no save folder, so nothing was ever saved there"};
  const int32_t size = FileGetSize(name, true);
  if (size == -2) return {kShutdownFileUnreadable, file + ": a folder stands where the save should be"};
  if (FileIsSpecial(name, true)) {
    return {kShutdownBadSaveGame, file + ": not a plain file (a pipe, a device or the like); no save is read from it"};
  }
  if (opened && readError != 0) {
    return {kShutdownFileUnreadable, file + ": the file could not be read (" + std::strerror(readError) + ")"};
  }
  if (opened) {
    return {kShutdownBadSaveGame, file + ": " + (gRefusal ? gRefusal : "damaged: it does not read as a save")};
  }
  if (size == -1) return {kShutdownFileNotFound, file + ": no save in this slot"};
  return {kShutdownFileUnreadable, file + ": cannot be opened (" + std::strerror(openError) + ")"};
}

}  // namespace

int32_t LoadSaveGame(int32_t slot) {
  StopAllMovies();
  char name[kSaveNameSize];
  SaveGameFileName(slot + 1, name, sizeof name);
  FileObject file;
  FileObjectInit(&file);
  // Only the slots a save can be written to are read: never the temporary file, never a
  // negative number.
  const bool inRange = slot >= 0 && slot + 1 < kTempSaveNumber;
  const bool usable = inRange && gGameState && gSystem;
  errno = 0;
  bool ok = usable && FileOpen(&file, name, "rb", true);
  const int openError = errno;
  const bool opened = ok;
  // The whole save is decompressed once into memory and read from there: its layout is found at
  // its end. Nothing is decompressed past the length the save's own trailer states, nor past the
  // largest save the writer makes, so a file of many packed members or a packed bomb is refused
  // at once instead of holding the game for minutes.
  const int64_t stated = ok ? FileGzipStoredSize(name, true) : -1;
  const size_t bound = stated >= 0 ? std::min(size_t(stated), kSaveHeldLimit) : kSaveHeldLimit;
  if (ok && (size_t(std::max<int64_t>(stated, 0)) > kSaveHeldLimit || !FileHoldWhole(&file, bound, bound))) {
    FileClose(&file);
    gLoadFailureCode = kShutdownBadSaveGame;
    SetFailureDetail((std::string(name) + ": unpacks to more than its stated length or more than any save holds; "
                                          "not a save this game wrote")
                         .c_str());
    return 0;
  }
  // Sections of a layout this game does not know are never read: the save is refused with a
  // text that says why, not read into the wrong fields.
  const SaveShape shape = ok ? HeldSaveShape(&file) : SaveShape{SaveForm::kNone, kSaveLayoutBase, true};
  if (const char* why = ok ? UnknownLayout(shape) : nullptr) {
    FileClose(&file);
    gLoadFailureCode = kShutdownBadSaveGame;
    SetFailureDetail((std::string(name) + ": " + why).c_str());
    return 0;
  }
  const ScopedSaveLayout readingLayout(shape.layout);
  // The end marker closes the save, or the engine's chunks behind it do: other bytes after it,
  // or a compressed stream cut before its trailer, make a save nobody wrote whole.
  TrailingState trailing;
  trailing.form = shape.form;
  gRefusal = nullptr;
  if (ok) FreeAllInstancesForLoad();
  // A save whose end shows no layout is read no further than the chunks every layout shares: a
  // file that is no save at all is refused as damaged without more words.
  ok = ok && ReadHeader(&file) && ReadSystemChunk(&file) && ReadTimerChunk(&file) &&
       (shape.known || Refuse(kEndUnknown)) && ReadLayoutChunk(&file, &trailing) && ReadSections(&file) &&
       ReadTrailingChunks(&file, &trailing) &&
       (FileReadAtEnd(&file) || Refuse("damaged: bytes follow its last chunk, where the save should end"));
  if (!ok) {
    ClearTimerEvents(gTimerState);
    const int readError = FileReadError(&file);
    FileClose(&file);
    const LoadFailure failure =
        usable    ? DescribeLoadFailure(name, opened, openError, readError)
        : inRange ? LoadFailure{kShutdownBadSaveGame, name}
                  : LoadFailure{kShutdownFileNotFound, std::string(name) + ": no save slot has this number"};
    gLoadFailureCode = failure.code;
    SetFailureDetail(failure.detail.c_str());
    return 0;
  }
  // A save of the container alone loads; what it cannot hold is said, once per load.
  if (shape.form == SaveForm::kNone) {
    std::fprintf(stderr,
                 "%s: nothing stands behind its end marker, so it is read as the container alone lays it out, "
                 "without the game's own state kept there (the objects' simulation state, the cameras' words, the "
                 "flash timers, the key counters, the random generator's state) and without the script that hears "
                 "each instance's cut events\n",
                 name);
  }
  // A start sub-mode whose object does not answer "Restart", in a story that answers it elsewhere
  // (damage gives a save such a word), loads as any object of the story does; but the story never
  // hears of the load, and one that reads its save back until it does would do so for ever
  // without a word: the line names the cause.
  if (gScriptEngine && !ScriptMethodExists(gScriptEngine, gGameState->subMode, kLoadedGameEvent) &&
      StoryAnswers(gScriptEngine, kLoadedGameEvent)) {
    std::fprintf(stderr,
                 "%s: its start sub-mode %d names an object of the story that does not answer \"%s\", so the story "
                 "will not hear that the game was loaded\n",
                 name, static_cast<int>(gGameState->subMode), kLoadedGameEvent);
  }
  FreeDisplacedEngineRecords();
  ApplyTrailingState(trailing);
  UpdateFrameClock();
  RestartFrameTimes();
  FileClose(&file);
  return 1;
}

int32_t ReadSaveGame(int32_t slot) {
  if (!LoadSaveGame(slot)) ShutdownAndExit(gLoadFailureCode);
  return 1;
}
