// The recorder: the byte-exact stream of two frames of one scene, instance, camera and emitter
// (first records with every non-zero group, then an unchanged frame), names repeated every frame,
// deletion records, disabled scenes keeping their shadows, the name tables and their 255-byte
// cut, a file that cannot be made leaving nothing behind, and a link or a pipe at the recording's
// name, which is never written through and never holds the game.
#include "scene/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/replay.h"
#include "scene/script_frees.h"
#include "support/full_disk.h"
#include "support/reused_blocks.h"
#include "support/recording_world.h"
#include "support/time_limited_child.h"
#include "support/written_names.h"

namespace {

uint32_t FixedClock() { return 0x5F000000; }

class Recording : public ::testing::Test {
 protected:
  void SetUp() override { SetRecordingClock(FixedClock); }
  void TearDown() override {
    B3D_ExitRecording();
    SetRecordingClock(nullptr);
  }
  std::string Stream(const char* name = "rec") {
    const auto bytes = TextureWorld::ReadGzip(std::string(name) + ".rec");
    return std::string(bytes.begin(), bytes.end());
  }

  RecordingWorld w_;
};

TEST_F(Recording, TwoFramesOfOneSceneMatchTheGoldenStream) {
  w_.Build();
  const uint32_t s = w_.scene->handle, i = w_.instance->handle, c = w_.camera->instance.handle,
                 e = w_.emitter->handle;
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  w_.world.block_.gameTime = 1040;
  RecordFrame();
  B3D_ExitRecording();

  StreamBytes golden;
  golden.Tag("RECO").Word(1).Word(0x5F000000).Tag("RNAM").Word(0).Word(0).Tag("RFRA").Word(1000);
  golden.Tag("RFRA").Word(1000);
  golden.Tag("RSCE").Word(s).Word(0x10000003).Word(kSceneEnabled).Word(655);
  golden.Tag("RINS").Word(i).Word(0x10000000 | 0x4 | 0x8 | 0x10 | 0x200 | 0x400 | 0x20 | 0x40000 | 0x800);
  golden.Word(s).Words({1, 2, 3}).Identity().Word(kInstRenderReady).Word(uint32_t(-1)).Word(kOne);
  golden.Words({kOne, kOne, kOne}).Word(uint32_t(-1));
  golden.Tag("RCAM").Word(c).Word(0x10000000 | 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x400);
  golden.Word(s).Words({0, 0, -10}).Identity().Word(5).Word(kCameraEnabled).Words({0, 0xFFFF, 0, 0xFFFF});
  golden.Word(16384).Words({kOne, kOne, kOne});
  golden.Tag("RPGE").Word(e).Word(0x10000000 | 0x1 | 0x2 | 0x4 | 0x40 | 0x80);
  golden.Words({5, 6, 7}).Identity().Word(kOne).Words({kOne, 0, 0, 0}).Word(s);
  // Nothing changed: the scene and the emitter say so, the instance and the camera are silent.
  golden.Tag("RFRA").Word(1040).Tag("RSCE").Word(s).Word(0).Tag("RPGE").Word(e).Word(0);
  golden.Tag("REND");
  EXPECT_EQ(Stream(), golden.bytes);
}

// Every group of an instance record and of a camera record, each field with a value of its own,
// in the order and at the width of the stream's layout: a group written in another place, or
// fields swapped inside one, shows as the word that differs.
TEST_F(Recording, EveryInstanceAndCameraGroupFollowsTheStreamLayout) {
  w_.Build();
  InstanceRecord* i = w_.instance;
  i->matrix = FixedMatrix{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) i->matrix.m[r][c] = 10 + r * 3 + c;
  i->velocity = FixedVector{20, 21, 22, 0};
  i->words22[0] = 23;
  i->words22[1] = 24;
  i->flags = 0x100;
  i->flags2 = 0x40;
  i->bodyId = 25;
  i->size = 26;
  i->scale = FixedVector{27, 28, 29, 0};
  i->soundSample = 30;
  i->sizeUsed = 31;
  i->lightColor[0] = -32;
  i->lightColor[1] = 33;
  i->lightColor[2] = 34;
  i->lightParam = 35;
  i->words31[0] = 36;
  i->words31[1] = 37;
  i->overrideEffect = 38;
  i->lightRange = 39;
  i->extraValue = 40;
  CameraRecord* c = w_.camera;
  c->instance.matrix = FixedMatrix{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c->instance.matrix.m[r][k] = 100 + r * 3 + k;
  c->bankAngle = 110;
  c->viewTop = 111;
  c->viewBottom = 112;
  c->viewLeft = 113;
  c->viewRight = 114;
  c->fieldOfView = 115;
  for (int k = 0; k < 3; ++k) c->background[k] = 116 + k, c->factors[k] = 119 + k;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c->scaleOrientation.m[r][k] = 122 + r * 3 + k;
  c->aspectWidth = 131;
  c->aspectHeight = 132;
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  B3D_ExitRecording();
  const std::string stream = Stream();

  StreamBytes instance;
  instance.Tag("RINS").Word(i->handle);
  instance.Word(0x10000000 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x100000 | 0x400 | 0x20 | 0x40000 |
                0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x80000);
  instance.Word(w_.scene->handle).Words({1, 2, 3});                // 0x4 scene, 0x8 position
  instance.Words({10, 11, 12, 13, 14, 15, 16, 17, 18});             // 0x10 matrix
  instance.Words({20, 21, 22}).Word(23).Word(24).Word(0x100).Word(0x40);  // 0x40, 0x80, 0x100, 0x200, 0x100000
  instance.Word(25).Word(26).Words({27, 28, 29}).Word(30).Word(31);  // 0x400, 0x20, 0x40000, 0x800, 0x1000
  instance.Words({-32, 33, 34}).Words({35, 36, 37}).Word(38).Word(39);  // 0x2000, 0x4000, 0x8000, 0x10000
  instance.Word(40).Word(0);                                        // 0x80000: the word, the part count
  StreamBytes camera;
  camera.Tag("RCAM").Word(c->instance.handle);
  camera.Word(0x10000000 | 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x400 | 0x800 | 0x1000);
  camera.Word(w_.scene->handle).Words({0, 0, -10});                    // 0x1 scene, 0x2 position
  camera.Words({100, 101, 102, 103, 104, 105, 106, 107, 108});           // 0x4 matrix
  camera.Word(5).Word(kCameraEnabled).Word(110).Words({111, 112, 113, 114});  // 0x8, 0x10, 0x20, 0x40
  camera.Word(115).Words({116, 117, 118}).Words({119, 120, 121});       // 0x80, 0x100, 0x400
  camera.Words({122, 123, 124, 125, 126, 127, 128, 129, 130}).Words({131, 132});  // 0x800, 0x1000
  const std::string& rins = instance.bytes;
  const std::string& rcam = camera.bytes;
  const size_t atInstance = stream.find("RINS"), atCamera = stream.find("RCAM");
  ASSERT_NE(atInstance, std::string::npos);
  ASSERT_NE(atCamera, std::string::npos);
  EXPECT_EQ(stream.substr(atInstance, rins.size()), rins);
  EXPECT_EQ(stream.substr(atCamera, rcam.size()), rcam);
  EXPECT_EQ(stream.substr(atInstance + rins.size(), 4), "RCAM") << "no group beyond the layout's";
  EXPECT_EQ(stream.substr(atCamera + rcam.size(), 4), "RPGE");
}

TEST_F(Recording, NamesAreWrittenEveryFrameAndOnceMoreWhenTheyGo) {
  w_.Build();
  B3D_SceneSetName(w_.scene, "main");
  w_.instance->name = DuplicateString("hull");
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  RecordFrame();
  w_.instance->name = FreeString(w_.instance->name);
  RecordFrame();
  RecordFrame();
  B3D_ExitRecording();
  const std::string bytes = Stream();
  const uint32_t s = w_.scene->handle, i = w_.instance->handle, e = w_.emitter->handle;
  StreamBytes named, gone, quiet;
  named.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0x4).Word(4).Text("main");
  named.Tag("RINS").Word(i).Word(0x20000).Word(4).Text("hull").Tag("RPGE").Word(e).Word(0);
  gone.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0x4).Word(4).Text("main");
  gone.Tag("RINS").Word(i).Word(0x20000).Word(0).Tag("RPGE").Word(e).Word(0);
  quiet.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0x4).Word(4).Text("main").Tag("RPGE").Word(e).Word(0);
  EXPECT_EQ(bytes.substr(bytes.size() - 4 - quiet.bytes.size() - gone.bytes.size() - named.bytes.size()),
            named.bytes + gone.bytes + quiet.bytes + "REND");
}

TEST_F(Recording, GoneObjectsGetOneDeletionRecordAndDisabledScenesKeepTheirShadow) {
  w_.Build();
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  const uint32_t s = w_.scene->handle, i = w_.instance->handle, c = w_.camera->instance.handle,
                 e = w_.emitter->handle;
  const std::string before = Stream();

  B3D_SceneDisable(w_.scene);
  RecordFrame();  // not recorded, shadow kept
  B3D_SceneEnable(w_.scene);
  w_.scene->flags = kSceneEnabled;
  w_.camera->cameraFlags = kCameraEnabled;
  FreeInstance(w_.instance);
  w_.instance = nullptr;
  RecordFrame();
  RecordFrame();
  B3D_ExitRecording();
  const std::string bytes = Stream();
  ASSERT_GT(bytes.size(), before.size());
  StreamBytes tail;
  tail.Tag("RFRA").Word(1000).Tag("RPGE").Word(e).Word(0);  // the disabled frame
  tail.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0).Tag("RINS").Word(i).Word(0x20000000);
  tail.Tag("RPGE").Word(e).Word(0);
  tail.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0).Tag("RPGE").Word(e).Word(0).Tag("REND");
  EXPECT_EQ(bytes.substr(bytes.size() - tail.bytes.size()), tail.bytes);
  (void)c;
}

TEST_F(Recording, AFreedSceneTakesItsMembersAndCamerasWithItInDeletionRecords) {
  w_.Build();
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  const uint32_t s = w_.scene->handle, i = w_.instance->handle, c = w_.camera->instance.handle,
                 e = w_.emitter->handle;
  w_.emitter->scene = nullptr;
  w_.FreeScenes();
  RecordFrame();
  B3D_ExitRecording();
  StreamBytes tail;
  tail.Tag("RFRA").Word(1000).Tag("RSCE").Word(s).Word(0x20000000).Tag("RINS").Word(i).Word(0x20000000);
  tail.Tag("RCAM").Word(c).Word(0x20000000).Tag("RPGE").Word(e).Word(0x80).Word(0).Tag("REND");
  const std::string bytes = Stream();
  EXPECT_EQ(bytes.substr(bytes.size() - tail.bytes.size()), tail.bytes);
}

// A script may free the scene an emitter was last in. The emitter then records no scene, as an
// emitter without one does, and never the scene made next in the freed scene's block.
TEST_F(Recording, AnEmitterWhoseSceneAScriptFreedRecordsNoScene) {
  w_.Build();
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  const uint32_t e = w_.emitter->handle;
  SceneRecord* freed = w_.scene;
  ScriptFreeScene(freed);
  w_.scene = nullptr;
  w_.instance = nullptr;
  w_.camera = nullptr;
  // The heap may hand the block out again at once (it does without the sanitizer's quarantine).
  std::vector<SceneRecord*> made;
  SceneRecord* other = MakeUntilReused(freed, B3D_SceneAlloc, &made, 16);
  if (other) B3D_SceneEnable(other);
  RecordFrame();
  B3D_ExitRecording();
  StreamBytes tail;
  tail.Tag("RPGE").Word(e).Word(0x80).Word(0).Tag("REND");
  const std::string bytes = Stream();
  ASSERT_GE(bytes.size(), tail.bytes.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.bytes.size()), tail.bytes);
}

// A free asked for inside a stretch (a frame, a native call) only waits for the stretch's end to
// give back the record's memory; the record is gone at once. A frame recorded in between never
// writes it (it would go under handle 0, the number a queued record has), writes its deletion, and
// a replay of the recording holds what the recorded engine held after every frame.
TEST_F(Recording, RecordsFreedInTheFrameAreNotWrittenAndTheReplayStaysInStep) {
  w_.Build();
  SceneRecord* extra = B3D_SceneAlloc();
  B3D_SceneEnable(extra);
  extra->flags = kSceneEnabled;
  InstanceRecord* member = B3D_InstAlloc();
  AddInstanceToScene(member, extra);
  InstanceRecord* child = B3D_InstAlloc();
  B3D_InstAddToInst(child, w_.instance);
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  RecordFrame();
  const uint32_t instance = w_.instance->handle, extraHandle = extra->handle;
  {
    DeferredFreesScope frame;
    ScriptFreeInstance(w_.instance);
    ScriptFreeScene(extra);
    w_.world.block_.gameTime = 1100;
    RecordFrame();
  }
  w_.instance = nullptr;
  w_.world.block_.gameTime = 1200;
  RecordFrame();
  B3D_ExitRecording();
  const std::string bytes = Stream();
  for (const char* tag : {"RSCE", "RINS", "RCAM"}) {
    const std::string zero = std::string(tag) + std::string(4, '\0');
    EXPECT_EQ(bytes.find(zero), std::string::npos) << tag << " of a record under handle 0";
  }
  StreamBytes gone;
  gone.Tag("RSCE").Word(extraHandle).Word(kRecordFreed);
  EXPECT_NE(bytes.find(gone.bytes), std::string::npos);
  StreamBytes goneInstance;
  goneInstance.Tag("RINS").Word(instance).Word(kRecordFreed);
  EXPECT_NE(bytes.find(goneInstance.bytes), std::string::npos);

  // Replayed into an emptied engine: one scene with its camera and no member after the free.
  w_.emitter->scene = nullptr;
  w_.FreeScenes();
  w_.FreeLoose();
  w_.world.block_.gameTime = 1000;
  ASSERT_EQ(B3D_InitReplay("rec", 0, 0, 0x10000, 0, 0x10000), 1);
  const auto counts = [&] {
    int32_t scenes = 0, members = 0;
    for (ListNode* n = ListFirst(&w_.engine().scenes); n; n = ListNext(n)) {
      ++scenes;
      for (ListNode* m = ListFirst(&ListRecord<SceneRecord>(n)->members); m; m = ListNext(m)) ++members;
    }
    return std::pair{scenes, members};
  };
  ReplayFrame();
  ReplayFrame();
  EXPECT_EQ(counts(), (std::pair{2, 2})) << "the first frame: both scenes, each with its member";
  w_.world.block_.gameTime = 1100;
  ReplayFrame();
  EXPECT_EQ(counts(), (std::pair{2, 0})) << "the freed scene stays on screen, its member and the instance go";
  B3D_ExitReplay();
}

TEST_F(Recording, NameTablesHoldTheAddedRowsWithNamesCutTo255Bytes) {
  ASSERT_TRUE(AllocBodyDataTable());
  ASSERT_TRUE(AllocCutDataTable());
  ASSERT_TRUE(SetAddedBodyRows(3));
  ASSERT_TRUE(SetAddedCutRows(1));
  EngineState3D& e = w_.engine();
  e.bodyDataRows[e.bodyDataFixedRows].fileName = DuplicateString("ship");
  e.bodyDataRows[e.bodyDataFixedRows + 2].fileName = DuplicateString(std::string(300, 'n').c_str());
  e.cutDataRows[e.cutDataFixedRows].fileName = DuplicateString("intro");
  ASSERT_EQ(B3D_InitRecording("rec"), 1);
  ASSERT_TRUE(SetAddedCutRows(2));  // a new row: the next frame repeats the tables
  RecordFrame();
  B3D_ExitRecording();
  StreamBytes tables;
  tables.Word(3).Text("\x04ship").Text(std::string(1, '\0')).Text(std::string("\xFF").append(255, 'n'));
  tables.Word(1).Text("\x05intro");
  StreamBytes head;
  head.Tag("RECO").Word(1).Word(0x5F000000).Tag("RNAM").Text(tables.bytes).Tag("RFRA").Word(1000);
  head.Tag("RFRA").Word(1000).Tag("RNAM").Word(3).Text("\x04ship").Text(std::string(1, '\0'));
  head.Text(std::string("\xFF").append(255, 'n')).Word(2).Text(std::string(2, '\0')).Tag("REND");
  EXPECT_EQ(Stream(), head.bytes);
  FreeBodyDataTable();
  FreeCutDataTable();
}

TEST_F(Recording, AFileThatCannotBeMadeAnswersZeroAndLeavesNothing) {
  const uint32_t before = MemGetCurrentBytes();
  EXPECT_EQ(B3D_InitRecording("no such folder/rec"), 0);
  EXPECT_EQ(w_.engine().recording, nullptr);
  EXPECT_EQ(w_.engine().engineFlags & kEngineRecording, 0u);
  EXPECT_EQ(MemGetCurrentBytes(), before);
  // Without a recording, the drawing writer and the frame write nothing and stop nothing.
  const int32_t args[6] = {1, 0, 0, 1, 1, 0};
  RecordDrawing(DrawRecord::RectFill, args, nullptr);
  RecordFrame();
  B3D_ExitRecording();
  EXPECT_EQ(w_.engine().engineFlags & kEngineRecording, 0u);
}

// A link or a pipe left at the recording's name: the recording is refused at once with one line
// naming the file and what stands there, nothing is recorded, the user's file a link points to is
// unchanged, and the thing is left as it was.
TEST_F(Recording, ALinkOrAPipeAtTheRecordingsNameIsNeverWrittenThrough) {
  const std::filesystem::path file = std::filesystem::current_path() / "blocked.rec";
  for (const WrittenNameBlockers::Blocker& blocker : WrittenNameBlockers::All()) {
    SCOPED_TRACE(blocker.what);
    WrittenNameBlockers names;
    const std::vector<int> kept = blocker.make(names, file.string());
    const ChildOutcome end = RunInChild(
        [&] {
          if (B3D_InitRecording("blocked") != 0) std::_Exit(3);
          if (w_.engine().recording != nullptr || (w_.engine().engineFlags & kEngineRecording)) std::_Exit(4);
        },
        60);
    WrittenNameBlockers::CloseAll(kept);
    ASSERT_TRUE(end.finished) << "the recording's open hung";
    EXPECT_EQ(end.status, 0) << end.errors;
    EXPECT_EQ(end.errors, std::string("blocked.rec: ") + blocker.said + "; the flight is not recorded\n");
    EXPECT_TRUE(names.UserFilesUntouched());
    EXPECT_TRUE(blocker.stands(names, file.string())) << "the thing at the name was replaced";
    std::filesystem::remove(file);
  }
}

TEST_F(Recording, AWriteThatFailsEndsTheRecording) {
  // The stream goes to a disk that takes no byte; the failure shows once the compressor hands
  // its buffer on.
  ASSERT_EQ(B3D_InitRecording("full"), 1);
  FullDisk full;
  ASSERT_TRUE(full.active());
  uint32_t seed = 1;
  for (int n = 0; n < 200000 && w_.engine().recording; ++n) {
    int32_t args[6];
    for (int32_t& a : args) a = int32_t(seed = seed * 1103515245u + 12345u);
    RecordDrawing(DrawRecord::RectFill, args, nullptr);
  }
  EXPECT_EQ(w_.engine().recording, nullptr);
  EXPECT_EQ(w_.engine().engineFlags & kEngineRecording, 0u);
}

}  // namespace
