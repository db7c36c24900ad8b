// korvane-rerecord: the game's own start-up in the current folder (a built game data folder, the
// user's folders from the environment), then, in place of the first game loop, replays a recording
// while the engine records what the replay makes into a second one, frame for frame at the
// recorded times; then compares the two streams record by record. Replay ends on the first
// stream's end record while it reads the last frame's records, so that frame is not recorded again:
// the second stream must equal the first without its last frame. The handles differ (the replay
// makes its own scenes, instances, cameras and emitters), so each handle of the second stream must
// stand, everywhere, for one and the same handle of the first; the clock word of the head differs
// by nature, and so do two instance flags the replay sets by its own rules (render data ready, size
// in use), an instance record's mask bit that carries no data, and a camera's viewport edge beyond
// the range a set viewport is clamped to (their counts are said). Every other byte must be the same. Prints what it compared; ends with status 0 when
// the streams match, 1 when they differ (naming the first record that does).
// Usage: korvane-rerecord <recording> <second recording>   (names without ".rec", as the natives take them)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/game_main.h"
#include "app/game_services.h"
#include "app/shutdown.h"
#include "core/byte_order.h"
#include "core/file_object.h"
#include "core/system_block.h"
#include "scene/draw_records.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "render/records/list_records.h"
#include "scene/recording.h"
#include "scene/replay.h"
#include "render/records/scene_records.h"

namespace {

const char* gFirst = nullptr;
const char* gSecond = nullptr;
int gStatus = 0;

// What a word of a record stands for: a plain value, or a handle of one of the engine's tables
// (scenes; instances, lights and cameras; particle emitters).
enum class Item { kValue, kScene, kInstance, kEmitter, kInstanceFlags, kInstanceMask, kViewportEdge };

// Instance flags a replay cannot carry by its own rules: render data ready is the live instance's
// (made when it is first drawn), and a size in use sets its flag whether the recorded one had it.
constexpr uint32_t kFlagsOfTheLiveInstance = kInstRenderReady | kInstSizeUsed;
// An instance record's mask bit 0x1 says that the word after the list node changed, and carries no
// value: the replay cannot set that word, so the replayed instance's record lacks the bit.
constexpr uint32_t kMaskWithoutData = 0x1;
// A replayed camera's viewport is set as a script sets one, each edge clamped to 0 .. 0xFFFF; a new
// camera's own edges reach 0x10000 (the whole screen), which comes back as 0xFFFF.
constexpr int32_t kViewportEdgeMax = 0xFFFF;

struct Record {
  std::string tag;
  std::vector<std::pair<Item, uint32_t>> words;
  std::string bytes;  // names and texts, in the order they came
  size_t offset = 0;  // in the stream
};

struct Field {
  uint32_t bit;
  int words;   // -1: a name (length word and bytes); -2: a count word and that many words
  Item item = Item::kValue;
};

// The field groups of each object record, in stream order.
const std::vector<Field> kSceneFields = {{0x1, 1}, {0x2, 1}, {0x4, -1}};
const std::vector<Field> kInstanceFields = {
    {0x2, 1, Item::kInstance}, {0x4, 1, Item::kScene}, {0x8, 3}, {0x10, 9}, {0x40, 3},   {0x80, 1},
    {0x100, 1},                {0x200, 1, Item::kInstanceFlags}, {0x100000, 1},       {0x400, 1},  {0x20, 1},
    {0x40000, 3},              {0x800, 1},             {0x1000, 1},         {0x2000, 3}, {0x4000, 3},
    {0x8000, 1},               {0x10000, 1},           {0x80000, 2},        {0x20000, -1}};
const std::vector<Field> kCameraFields = {{0x1, 1, Item::kScene}, {0x2, 3},   {0x4, 9},   {0x8, 1},
                                          {0x10, 1},              {0x20, 1},  {0x40, 4, Item::kViewportEdge},  {0x80, 1},
                                          {0x100, 3},             {0x400, 3}, {0x800, 9}, {0x1000, 2},
                                          {0x200, -1}};
const std::vector<Field> kEmitterFields = {{0x200, 1}, {0x1, 3},  {0x2, 9},  {0x4, 1},  {0x8, 1},
                                           {0x10, 3},  {0x20, 3}, {0x40, 4}, {0x80, 1, Item::kScene},
                                           {0x100, -2}};
constexpr uint32_t kFreed = 0x20000000;

class Reader {
 public:
  explicit Reader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ >= bytes_.size(); }
  size_t at() const { return at_; }
  uint32_t Word() {
    if (!Need(4)) return 0;
    at_ += 4;
    return LoadBE32(&bytes_[at_ - 4]);
  }
  uint32_t Half() {
    if (!Need(2)) return 0;
    at_ += 2;
    return uint32_t(bytes_[at_ - 2]) << 8 | bytes_[at_ - 1];
  }
  std::string Bytes(size_t n) {
    if (!Need(n)) return {};
    at_ += n;
    return std::string(bytes_.begin() + std::ptrdiff_t(at_ - n), bytes_.begin() + std::ptrdiff_t(at_));
  }

 private:
  bool Need(size_t n) {
    if (at_ + n > bytes_.size()) ok_ = false;
    return ok_;
  }
  std::vector<unsigned char> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void ReadNameTables(Reader& in, Record& record) {
  for (int table = 0; table < 2 && in.ok(); ++table) {
    const uint32_t count = in.Word();
    record.words.push_back({Item::kValue, count});
    for (uint32_t row = 0; row < count && in.ok(); ++row) {
      const std::string length = in.Bytes(1);
      record.bytes += length;
      if (!length.empty()) record.bytes += in.Bytes(static_cast<unsigned char>(length[0]));
    }
  }
}

void ReadFields(Reader& in, Record& record, Item head, const std::vector<Field>& fields) {
  record.words.push_back({head, in.Word()});
  const uint32_t mask = in.Word();
  record.words.push_back({&fields == &kInstanceFields ? Item::kInstanceMask : Item::kValue, mask});
  if (mask & kFreed) return;
  for (const Field& f : fields) {
    if (!(mask & f.bit)) continue;
    if (f.words == -1) {
      const uint32_t length = in.Word();
      record.words.push_back({Item::kValue, length});
      record.bytes += in.Bytes(length);
    } else if (f.words == -2) {
      const uint32_t count = in.Word();
      record.words.push_back({Item::kValue, count});
      for (uint32_t k = 0; k < count && in.ok(); ++k) record.words.push_back({Item::kValue, in.Word()});
    } else {
      for (int k = 0; k < f.words; ++k) record.words.push_back({f.item, in.Word()});
    }
  }
}

// The whole stream as records; false when it does not read as a recording to its end record.
bool ReadStream(const std::string& name, std::vector<Record>* records) {
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpen(&file, (name + ".rec").c_str(), "rb", false)) {
    std::printf("rerecord: %s.rec does not open\n", name.c_str());
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[4096];
  for (size_t got; (got = FileReadBytes(&file, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  FileClose(&file);
  Reader in(std::move(bytes));
  while (in.ok() && !in.atEnd()) {
    Record record;
    record.offset = in.at();
    record.tag = in.Bytes(4);
    const char* tag = record.tag.c_str();
    if (!in.ok()) break;
    if (record.tag == kRecordTagHead) {
      record.words.push_back({Item::kValue, in.Word()});
      in.Word();  // the wall clock when the recording started
    } else if (record.tag == kRecordTagNames) {
      ReadNameTables(in, record);
    } else if (record.tag == kRecordTagFrame) {
      record.words.push_back({Item::kValue, in.Word()});
    } else if (record.tag == kRecordTagScene) {
      ReadFields(in, record, Item::kScene, kSceneFields);
    } else if (record.tag == kRecordTagInstance) {
      ReadFields(in, record, Item::kInstance, kInstanceFields);
    } else if (record.tag == kRecordTagCamera) {
      ReadFields(in, record, Item::kInstance, kCameraFields);
    } else if (record.tag == kRecordTagEmitter) {
      ReadFields(in, record, Item::kEmitter, kEmitterFields);
    } else if (const DrawRecord kind = FindDrawRecord(tag); kind != DrawRecord::Count) {
      const DrawRecordKind& k = kDrawRecordKinds[static_cast<int>(kind)];
      uint32_t last = 0;
      for (int w = 0; w < k.words; ++w) record.words.push_back({Item::kValue, last = in.Half()});
      if (k.text) record.bytes = in.Bytes(last);
    } else if (record.tag == kRecordTagEnd) {
      records->push_back(record);
      return in.ok() && in.atEnd();
    } else {
      std::printf("rerecord: %s.rec: unknown tag at byte %zu\n", name.c_str(), record.offset);
      return false;
    }
    records->push_back(std::move(record));
  }
  std::printf("rerecord: %s.rec ends without its end record\n", name.c_str());
  return false;
}

// The first stream without its last frame: the records up to the last frame record, then the end.
std::vector<Record> WithoutLastFrame(const std::vector<Record>& records) {
  size_t last = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].tag == kRecordTagFrame) last = i;
  }
  std::vector<Record> kept(records.begin(), records.begin() + std::ptrdiff_t(last));
  kept.push_back(records.back());
  return kept;
}

// Each handle of the second stream stands for one handle of the first, and the other way round.
class HandleMap {
 public:
  bool Match(Item item, uint32_t first, uint32_t second) {
    if (first == 0 || second == 0) return first == second;
    auto& forth = forth_[int(item)];
    auto& back = back_[int(item)];
    auto f = forth.find(second);
    auto b = back.find(first);
    if (f == forth.end() && b == back.end()) {
      forth[second] = first;
      back[first] = second;
      return true;
    }
    return f != forth.end() && f->second == first && b != back.end() && b->second == second;
  }
  size_t Count(Item item) const { return forth_[int(item)].size(); }

 private:
  std::map<uint32_t, uint32_t> forth_[7], back_[7];
};

bool Compare(const std::vector<Record>& first, const std::vector<Record>& second) {
  HandleMap handles;
  size_t frames = 0, liveFlags = 0, noData = 0, clamped = 0;
  for (size_t i = 0; i < first.size() || i < second.size(); ++i) {
    if (i >= first.size() || i >= second.size()) {
      std::printf("rerecord: the second recording has %zu records, the first without its last frame %zu\n",
                  second.size(), first.size());
      return false;
    }
    const Record& a = first[i];
    const Record& b = second[i];
    bool same = a.tag == b.tag && a.bytes == b.bytes && a.words.size() == b.words.size();
    for (size_t w = 0; same && w < a.words.size(); ++w) {
      const Item item = a.words[w].first;
      const uint32_t x = a.words[w].second, y = b.words[w].second;
      if (item != b.words[w].first) {
        same = false;
      } else if (item == Item::kInstanceFlags) {
        same = ((x ^ y) & ~kFlagsOfTheLiveInstance) == 0;
        liveFlags += x != y;
      } else if (item == Item::kInstanceMask) {
        same = ((x ^ y) & ~kMaskWithoutData) == 0;
        noData += x != y;
      } else if (item == Item::kViewportEdge) {
        same = static_cast<int32_t>(y) == std::clamp(static_cast<int32_t>(x), 0, kViewportEdgeMax);
        clamped += x != y;
      } else {
        same = item == Item::kValue ? x == y : handles.Match(item, x, y);
      }
    }
    if (!same) {
      std::printf("rerecord: record %zu differs: \"%s\" at byte %zu of the first, \"%s\" at byte %zu of the second\n",
                  i, a.tag.c_str(), a.offset, b.tag.c_str(), b.offset);
      return false;
    }
    if (a.tag == kRecordTagFrame) ++frames;
  }
  std::printf("rerecord: %zu records in %zu frames are the same; %zu scenes, %zu instances and cameras, %zu emitters "
              "under handles of their own\n",
              first.size(), frames, handles.Count(Item::kScene), handles.Count(Item::kInstance),
              handles.Count(Item::kEmitter));
  std::printf("rerecord: %zu instance flag words differ only in the live instance's render-data and size-in-use "
              "flags; %zu instance masks only in the bit without data; %zu camera viewport edges were clamped\n",
              liveFlags, noData, clamped);
  return true;
}

// In place of the first game loop: the replay, recorded again, then the comparison.
void RerecordLoop() {
  std::vector<Record> first;
  if (!ReadStream(gFirst, &first) || first.size() < 4 || first[2].tag != kRecordTagFrame) {
    std::printf("rerecord: %s.rec is not a whole recording\n", gFirst);
    gStatus = 1;
    ShutdownAndExit(kShutdownNormal);
  }
  // What the start-up left in the engine is not the replay's: its scenes stop drawing, so only what
  // the replay makes is recorded.
  int disabled = 0;
  for (ListNode* n = ListFirst(&gEngine3D->scenes); n; n = ListNext(n)) {
    SceneRecord* scene = ListRecord<SceneRecord>(n);
    if (scene->flags & kSceneEnabled) {
      B3D_SceneDisable(scene);
      ++disabled;
    }
  }
  if (!ListIsEmpty(&gEngine3D->particleList3)) {
    std::printf("rerecord: the engine holds particle emitters before the replay\n");
    gStatus = 1;
    ShutdownAndExit(kShutdownNormal);
  }
  // The replay starts at the recording's own first time, so every time it writes back is the one
  // recorded.
  gSystem->gameTime = first[2].words[0].second;
  if (!B3D_InitReplay(gFirst, 0, 0, 0x10000, 0, 0x10000) || !B3D_InitRecording(gSecond)) {
    std::printf("rerecord: the replay or the second recording did not start\n");
    gStatus = 1;
    ShutdownAndExit(kShutdownNormal);
  }
  ReplayFrame();  // the head's frame time
  int frames = 0;
  while (gEngine3D->replay) {
    gSystem->gameTime = gEngine3D->replay->dueTime;
    ReplayFrame();
    if (!gEngine3D->replay) break;
    RecordFrame();
    ++frames;
  }
  B3D_ExitRecording();
  std::printf("rerecord: %d frames replayed and recorded again (%d scenes of the start-up set aside)\n", frames,
              disabled);
  std::vector<Record> second;
  if (!ReadStream(gSecond, &second) || !Compare(WithoutLastFrame(first), second)) gStatus = 1;
  ShutdownAndExit(kShutdownNormal);
}

void (*gGameExit)(int status) = nullptr;

// A normal end of the game is this program's verdict; any other code stays the game's own.
void ExitWithVerdict(int status) { gGameExit(status == 0 ? gStatus : status); }

StartupStepAction BindRerecord(int index, const StartupStep&) {
  // The game's services are bound before the first step; only the loop and the exit change.
  if (index == 0) {
    gGameServices.runGameLoop = RerecordLoop;
    gGameExit = gGameServices.exitProcess;
    gGameServices.exitProcess = ExitWithVerdict;
  }
  return kStepRun;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !std::strcmp(argv[1], argv[2])) {
    std::fprintf(stderr, "usage: korvane-rerecord <recording> <second recording>\n");
    return 2;
  }
  gFirst = argv[1];
  gSecond = argv[2];
  SetStartupStepHook(BindRerecord);
  char program[] = "korvane";
  char* arguments[] = {program, nullptr};
  GameMain(1, arguments);
}
