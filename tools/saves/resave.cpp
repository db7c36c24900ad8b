// korvane-resave: the game's own start-up in the current folder (a built game data folder, the
// user's folders from the environment), then, in place of the first game loop, reads the save of
// one slot as a game started from it does and at once writes it into another slot, with the
// captions and word of the first. The two files must hold the same bytes: whatever a section
// reads back it must write again. Prints every chunk of the first save with its size and says
// which of them are empty; ends with status 0 when the bytes match, 1 when they differ (naming
// the first byte and its chunk), and with the game's own code when the save cannot be read. The
// sound chunk may differ only where a load wakes the owners that waited for a sound (they wait no
// longer), which is said and not counted as a difference.
// Usage: korvane-resave <slot to read> <slot to write>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/game_main.h"
#include "app/game_services.h"
#include "app/save_game.h"
#include "app/shutdown.h"
#include "core/byte_order.h"
#include "core/file_object.h"
#include "universe/galaxy_grid.h"

namespace {

int32_t gSlotIn = -1;
int32_t gSlotOut = -1;
int gStatus = 0;

// The container's chunks after its header, in file order: the end marker closes the sections, the
// engine's own chunks follow it.
constexpr const char* kChunks[] = {"SYSB", "TIME", "STOR", "B3D ", "MOVI", "GALA", "SECT",
                                   "INS ", "SFX ", "/LSA", "LAYO", "SIMS", "CAMS", "IDS ", "RAND"};
constexpr int kChunkCount = static_cast<int>(sizeof kChunks / sizeof kChunks[0]);

std::vector<unsigned char> ReadWhole(int32_t slot) {
  char name[256];
  SaveGameFileName(slot + 1, name, sizeof name);
  std::vector<unsigned char> bytes;
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpen(&file, name, "rb", true)) return bytes;
  unsigned char buffer[4096];
  for (size_t got; (got = FileReadBytes(&file, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  FileClose(&file);
  return bytes;
}

// The captions and the word the save was written with.
bool ReadHeader(int32_t slot, std::string* caption1, std::string* caption2, uint32_t* word) {
  char name[256];
  SaveGameFileName(slot + 1, name, sizeof name);
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpen(&file, name, "rb", true)) return false;
  char magic[4] = {};
  char* texts[3] = {};
  uint32_t lengths[3] = {}, storyWord = 0;
  bool ok = FileReadBytes(&file, magic, 4) == 4 && std::memcmp(magic, "LSAV", 4) == 0;
  const uint32_t limits[3] = {kSaveCaptionLimit, kSaveCaptionLimit, kSaveStoryNameLimit};
  for (int i = 0; i < 3 && ok; ++i) ok = ReadSaveText(&file, limits[i], &texts[i], &lengths[i]);
  ok = ok && ReadSaveWord(&file, &storyWord) && ReadSaveWord(&file, word);
  if (ok) {
    *caption1 = texts[0];
    *caption2 = texts[1];
  }
  for (int i = 0; i < 3; ++i) FreeSaveText(&texts[i], lengths[i]);
  FileClose(&file);
  return ok;
}

// Where each chunk starts: each tag is looked for behind the one before it.
std::vector<size_t> ChunkStarts(const std::vector<unsigned char>& bytes) {
  std::vector<size_t> starts;
  size_t from = 0;
  for (const char* tag : kChunks) {
    auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), tag, tag + 4);
    starts.push_back(at == bytes.end() ? bytes.size() : static_cast<size_t>(at - bytes.begin()));
    if (at != bytes.end()) from = starts.back() + 4;
  }
  return starts;
}

// A chunk that carries nothing: no timer, no open movie or voice language, no cockpit, no
// waiting sound owner, no camera object (the counts at the chunks' heads), no object, scene or
// instance.
bool ChunkIsEmpty(const char* tag, const unsigned char* body, size_t size) {
  auto word = [&](size_t at) { return at + 4 <= size ? LoadBE32(body + at) : 0u; };
  if (!std::strcmp(tag, "/LSA")) return false;  // a marker: it carries nothing by design
  if (!std::strcmp(tag, "TIME")) return word(0) == 0;
  if (!std::strcmp(tag, "MOVI")) return word(0) == 0 && word(4) == 0;
  if (!std::strcmp(tag, "B3D ")) return word(0) == 0 && word(4) == 0;
  if (!std::strcmp(tag, "SECT")) return size <= 4;
  if (!std::strcmp(tag, "INS ")) return size < 8;
  if (!std::strcmp(tag, "CAMS")) return word(4) == 0;
  if (!std::strcmp(tag, "SFX ")) return std::all_of(body, body + size, [](unsigned char b) { return b == 0; });
  return size == 0;
}

// The sound chunk names the owners that waited for a sound when the game was saved; a load tells
// each that its sound has ended, so the game it gives waits for nothing and its save names nobody.
// The number of such owners when that is the only difference (every record that differs was one
// in the save read and is all zero in the save written), else 0.
int WokenOwners(const std::vector<unsigned char>& read, const std::vector<unsigned char>& written) {
  constexpr size_t kTag = 4, kRecord = 12;
  if (read.size() != written.size() || read.size() < kTag || (read.size() - kTag) % kRecord != 0) return 0;
  if (!std::equal(read.begin(), read.begin() + kTag, written.begin())) return 0;
  int woken = 0;
  for (size_t at = kTag; at < read.size(); at += kRecord) {
    const auto a = read.begin() + std::ptrdiff_t(at), b = written.begin() + std::ptrdiff_t(at);
    if (std::equal(a, a + kRecord, b)) continue;
    const bool waited = LoadBE32(&read[at]) != 0;
    if (!waited || std::any_of(b, b + kRecord, [](unsigned char c) { return c != 0; })) return 0;
    ++woken;
  }
  return woken;
}

void Report(const std::vector<unsigned char>& first, const std::vector<unsigned char>& second) {
  const std::vector<size_t> starts = ChunkStarts(first);
  std::string empty;
  for (int i = 0; i < kChunkCount; ++i) {
    const size_t start = starts[size_t(i)];
    const size_t end = i + 1 < kChunkCount ? starts[size_t(i) + 1] : first.size();
    if (start >= first.size()) {
      std::printf("resave: chunk \"%s\" missing\n", kChunks[i]);
      gStatus = 1;
      continue;
    }
    const size_t size = end > start + 4 ? end - start - 4 : 0;
    std::printf("resave: chunk \"%s\" at %zu, %zu bytes\n", kChunks[i], start, size);
    if (i + 1 < kChunkCount && ChunkIsEmpty(kChunks[i], first.data() + start + 4, size)) empty += std::string(" \"") + kChunks[i] + "\"";
  }
  std::printf("resave: empty chunks:%s\n", empty.empty() ? " none" : empty.c_str());
  if (first == second) {
    std::printf("resave: the save written again equals the save read, %zu bytes\n", first.size());
    return;
  }
  // Chunk by chunk, each from its tag to the next one's.
  const std::vector<size_t> again = ChunkStarts(second);
  std::string differing;
  auto piece = [](const std::vector<unsigned char>& bytes, const std::vector<size_t>& at, int i) {
    const size_t start = std::min(at[size_t(i)], bytes.size());
    const size_t end = i + 1 < kChunkCount ? std::min(at[size_t(i) + 1], bytes.size()) : bytes.size();
    return std::vector<unsigned char>(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(std::max(start, end)));
  };
  if (!std::equal(first.begin(), first.begin() + std::ptrdiff_t(std::min(starts[0], first.size())), second.begin(),
                  second.begin() + std::ptrdiff_t(std::min(again[0], second.size()))))
    differing += " header";
  for (int i = 0; i < kChunkCount; ++i) {
    const std::vector<unsigned char> a = piece(first, starts, i), b = piece(second, again, i);
    if (a == b) continue;
    if (!std::strcmp(kChunks[i], "SFX ")) {
      const int woken = WokenOwners(a, b);
      if (woken > 0) {
        std::printf("resave: chunk \"SFX \" differs only in the %d waiting owners the load woke\n", woken);
        continue;
      }
    }
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::printf("resave: chunk \"%s\" differs %zu bytes into it (%zu and %zu bytes)\n", kChunks[i], at, a.size(), b.size());
    differing += std::string(" \"") + kChunks[i] + "\"";
  }
  if (differing.empty()) {
    std::printf("resave: the save written again equals the save read but for the owners the load woke\n");
    return;
  }
  std::printf("resave: differing chunks:%s\n", differing.c_str());
  gStatus = 1;
}

// In place of the first game loop: the load branch of the game loop, then the save.
void ResaveLoop() {
  GameServices& s = gGameServices;
  std::string caption1, caption2;
  uint32_t word = 0;
  if (!ReadHeader(gSlotIn, &caption1, &caption2, &word)) {
    std::printf("resave: the save of slot %d has no readable header\n", gSlotIn);
    gStatus = 1;
    ShutdownAndExit(kShutdownNormal);
  }
  s.stopAllMovies();
  if (gGalaxyGrid) s.clearGalaxyGrid(gGalaxyGrid);
  s.resetObjectEffects();
  s.readSaveGame(gSlotIn);
  if (!s.writeSaveGame(gSlotOut, caption1.c_str(), caption2.c_str(), word)) {
    std::printf("resave: the save could not be written into slot %d\n", gSlotOut);
    gStatus = 1;
    ShutdownAndExit(kShutdownNormal);
  }
  Report(ReadWhole(gSlotIn), ReadWhole(gSlotOut));
  ShutdownAndExit(kShutdownNormal);
}

void (*gGameExit)(int status) = nullptr;

// A normal end of the game is this program's verdict; any other code stays the game's own.
void ExitWithVerdict(int status) { gGameExit(status == 0 ? gStatus : status); }

StartupStepAction BindResave(int index, const StartupStep&) {
  // The game's services are bound before the first step; only the loop and the exit change.
  if (index == 0) {
    gGameServices.runGameLoop = ResaveLoop;
    gGameExit = gGameServices.exitProcess;
    gGameServices.exitProcess = ExitWithVerdict;
  }
  return kStepRun;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-resave <slot to read> <slot to write>\n");
    return 2;
  }
  gSlotIn = std::atoi(argv[1]);
  gSlotOut = std::atoi(argv[2]);
  if (gSlotIn < 0 || gSlotOut < 0 || gSlotIn >= kSaveSlotCount || gSlotOut >= kSaveSlotCount || gSlotIn == gSlotOut) {
    std::fprintf(stderr, "korvane-resave: two different slots from 0 to %d\n", kSaveSlotCount - 1);
    return 2;
  }
  SetStartupStepHook(BindResave);
  char program[] = "korvane";
  char* arguments[] = {program, nullptr};
  GameMain(1, arguments);
}
