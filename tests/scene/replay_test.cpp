// Replay: recordings made by the recorder from a scene the test drives come back into a reset
// engine with the same fields and at the recorded pace; the camera's priority offset and target
// rectangle, scale snapping, the name tables at a frame's start, drawing records replayed to the
// same pixels but for the stated colour loss; and streams written by hand that are wrong, cut
// short, free what replay never saw, link parents in a cycle or name particle types that do not
// exist, all ending cleanly with everything freed.
#include "scene/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/hash_table.h"
#include "core/memory.h"
#include "scene/engine_state.h"
#include "render/records/particle_records.h"
#include "scene/recording.h"
#include "scene/scene.h"
#include "scene/instance_tree.h"
#include "scene/texture_drawing.h"
#include "render/texture_table.h"
#include "support/recording_world.h"

namespace {

class Replay : public ::testing::Test {
 protected:
  void TearDown() override {
    B3D_ExitReplay();
    B3D_ExitRecording();
  }
  // Writes a hand-made stream as "<name>.rec" (plain bytes: the stream reader takes both forms).
  void WriteStream(const std::string& name, const StreamBytes& s) { w_.world.dir_.Write(name + ".rec", s.bytes); }
  SceneRecord* FirstScene() {
    ListNode* n = ListFirst(&w_.engine().scenes);
    return n ? ListRecord<SceneRecord>(n) : nullptr;
  }
  void SetTime(uint32_t t) { w_.world.block_.gameTime = t; }
  // One particle kind under `type` (spawned every 250 units of reach at most, living 5 s) and a pool
  // of 64 particles, all free.
  void UseOneParticleKind(int32_t type) {
    kind_ = ParticleKind{};
    kind_.words[kKindSpacing] = kOne;
    kind_.words[kKindReachMin] = kind_.words[kKindReachMax] = 250;
    kind_.words[kKindLife] = 5000;
    w_.engine().particleTypes[type] = {1, &kind_, {0, 0}};
    FreeAllParticles();
  }
  void FreeAllParticles() {
    pool_.assign(64, ParticleRecord{});
    ListInit(&w_.engine().particleFreeList);
    ListInit(&w_.engine().activeParticles);
    for (ParticleRecord& record : pool_) {
      record.state = kParticleFree;
      ListAddTail(&w_.engine().particleFreeList, &record.node);
    }
  }

  RecordingWorld w_;
  ParticleKind kind_{};
  std::vector<ParticleRecord> pool_;
};

TEST_F(Replay, RecordedFramesComeBackAtTheirPaceWithTheirFields) {
  w_.Build();
  w_.instance->velocity = FixedVector{7, 8, 9, 0};
  w_.instance->lightParam = 11;
  w_.camera->background[1] = 99;
  w_.emitter->previousVelocity = FixedVector{0, 0, 3, 0};
  w_.instance->words31[1] = 77;  // the second word after the light parameter
  // The dust camera's stretch frame, the camera's second matrix.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) w_.camera->scaleOrientation.m[r][k] = 1000 + r * 3 + k;
  ASSERT_EQ(B3D_InitRecording("round"), 1);
  RecordFrame();
  SetTime(1500);
  w_.instance->position = FixedVector{100, 200, 300, 0};
  w_.camera->priority = 6;
  RecordFrame();
  SetTime(2000);
  RecordFrame();
  B3D_ExitRecording();
  const InstanceRecord recorded = *w_.instance;
  const CameraRecord camera = *w_.camera;
  const EmitterRecord emitter = *w_.emitter;
  ListRemove(&w_.emitter->node);
  HashRemove(w_.engine().particleTable, w_.emitter->handle);
  EngineFree(w_.emitter, sizeof(EmitterRecord));
  w_.emitter = nullptr;
  w_.FreeScenes();

  SetTime(7000);
  ASSERT_EQ(B3D_InitReplay("round", 0, 0, 0x10000, 0, 0x10000), 1);
  EXPECT_NE(w_.engine().engineFlags & kEngineReplaying, 0u);
  ReplayFrame();  // the head's frame time
  ReplayFrame();  // the first frame
  SceneRecord* scene = FirstScene();
  ASSERT_NE(scene, nullptr);
  ListNode* member = ListFirst(&scene->members);
  ListNode* cam = ListFirst(&scene->cameras);
  ListNode* em = ListFirst(&w_.engine().particleList3);
  ASSERT_TRUE(member && cam && em);
  InstanceRecord* i = InstanceOfNode(member);
  CameraRecord* c = CameraOfInstance(InstanceOfNode(cam));
  EmitterRecord* e = ListRecord<EmitterRecord>(em);
  EXPECT_EQ(i->position.x, 1);
  EXPECT_EQ(c->priority, 5);

  SetTime(7499);
  ReplayFrame();
  EXPECT_EQ(i->position.x, 1) << "the second frame is due 500 ms after the start";
  SetTime(7500);
  ReplayFrame();
  EXPECT_EQ(i->position.x, 100);
  EXPECT_EQ(i->position.z, 300);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(i->matrix.m[r][k], recorded.matrix.m[r][k]);
  EXPECT_EQ(i->velocity.z, 9);
  EXPECT_EQ(i->lightParam, 11);
  EXPECT_EQ(i->size, recorded.size);
  EXPECT_EQ(i->scale.y, recorded.scale.y);
  EXPECT_EQ(i->bodyId, -1);
  EXPECT_EQ(i->soundSample, -1);
  EXPECT_EQ(c->priority, 6);
  EXPECT_EQ(c->instance.position.z, camera.instance.position.z);
  EXPECT_EQ(c->background[1], 99);
  EXPECT_EQ(c->fieldOfView, camera.fieldOfView);
  EXPECT_EQ(c->viewBottom, camera.viewBottom);
  EXPECT_EQ(c->factors[2], camera.factors[2]);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c->scaleOrientation.m[r][k], 1000 + r * 3 + k) << r << k;
  EXPECT_EQ(i->words31[1], 77u);
  EXPECT_NE(c->cameraFlags & kCameraEnabled, 0u) << "enabled last, in its enabled scene";
  EXPECT_EQ(e->position.y, emitter.position.y);
  EXPECT_EQ(e->intensity, emitter.intensity);
  EXPECT_EQ(e->previousVelocity.z, 3);
  EXPECT_EQ(e->scene.Get(), scene);

  // "REND" ends the replay and frees what it made.
  SetTime(9000);
  ReplayFrame();
  EXPECT_EQ(w_.engine().replay, nullptr);
  EXPECT_EQ(w_.engine().engineFlags & kEngineReplaying, 0u);
  EXPECT_EQ(FirstScene(), nullptr);
  EXPECT_TRUE(ListIsEmpty(&w_.engine().particleList3));
}

// A replayed emitter takes the recorded velocity's length as its extra speed: with one kind that
// spawns every reach x 1000 / speed ms, a second of replay at 1000 units per second spawns at twice
// the speed, every 125 ms rather than every 250.
TEST_F(Replay, ReplayedEmittersTakeTheirVelocitysLengthAsExtraSpeed) {
  constexpr int32_t kType = 1;
  UseOneParticleKind(kType);
  w_.Build();
  w_.camera->cameraFlags |= kCameraParticles;
  w_.emitter->type = kType;
  w_.emitter->previousVelocity = FixedVector{1000, 0, 0, 0};
  SetTime(1000);
  ASSERT_EQ(B3D_InitRecording("speed"), 1);
  RecordFrame();
  SetTime(2000);
  RecordFrame();
  // A third frame, so the replay stops before the end record (which frees the replayed scene and
  // its particles with it) in the second frame's turn.
  SetTime(3000);
  RecordFrame();
  B3D_ExitRecording();
  ListRemove(&w_.emitter->node);
  HashRemove(w_.engine().particleTable, w_.emitter->handle);
  EngineFree(w_.emitter, sizeof(EmitterRecord));
  w_.emitter = nullptr;
  w_.FreeScenes();

  SetTime(10000);
  ASSERT_EQ(B3D_InitReplay("speed", 0, 0, 0x10000, 0, 0x10000), 1);
  ReplayFrame();  // the head's frame time
  ReplayFrame();  // the first frame: the emitter is made, its kind's clock starts now
  auto active = [&] {
    size_t n = 0;
    for (ListNode* node = ListFirst(&w_.engine().activeParticles); node; node = ListNext(node)) ++n;
    return n;
  };
  EXPECT_EQ(active(), 0u);
  SetTime(11000);
  ReplayFrame();  // one second on
  EXPECT_EQ(active(), 7u) << "every 125 ms over the second, not every 250";
  B3D_ExitReplay();
  w_.FreeScenes();
  w_.engine().particleTypes[kType] = {};
  ListInit(&w_.engine().particleFreeList);
  ListInit(&w_.engine().activeParticles);
}

// A recording replayed while the replay is recorded again gives the same stream, the header's
// clock aside: the replay makes what was recorded, under the same handles when the tables number
// from where they did.
TEST_F(Replay, ARecordingReplayedAndRecordedAgainGivesTheSameStream) {
  SetRecordingClock([] { return 0x5F000000u; });
  HashTable* const instances = w_.engine().handleTable;
  HashTable* const scenes = w_.engine().sceneTable;
  const uint32_t instanceCounter = HashGetKeyCounter(instances), sceneCounter = HashGetKeyCounter(scenes);
  w_.Build();
  ListRemove(&w_.emitter->node);
  HashRemove(w_.engine().particleTable, w_.emitter->handle);
  EngineFree(w_.emitter, sizeof(EmitterRecord));
  w_.emitter = nullptr;
  w_.instance->velocity = FixedVector{7, 8, 9, 0};
  w_.instance->lightParam = 11;
  w_.camera->background[1] = 99;
  for (int r = 0; r < 3; ++r) w_.camera->scaleOrientation.m[r][r] = 0x18000;
  SetTime(1000);
  ASSERT_EQ(B3D_InitRecording("first"), 1);
  RecordFrame();
  SetTime(1500);
  w_.instance->position = FixedVector{100, 200, 300, 0};
  w_.camera->priority = 6;
  RecordFrame();
  // A third frame, so the replay stops before the end record in the second frame's turn.
  SetTime(2000);
  RecordFrame();
  B3D_ExitRecording();
  w_.FreeScenes();

  HashSetKeyCounter(instances, instanceCounter);
  HashSetKeyCounter(scenes, sceneCounter);
  SetTime(1000);
  ASSERT_EQ(B3D_InitReplay("first", 0, 0, 0x10000, 0, 0x10000), 1);
  ASSERT_EQ(B3D_InitRecording("second"), 1);
  ReplayFrame();  // the head's frame time
  ReplayFrame();  // the first frame
  RecordFrame();
  SetTime(1500);
  ReplayFrame();
  RecordFrame();
  B3D_ExitRecording();
  B3D_ExitReplay();
  SetRecordingClock(nullptr);
  const auto whole = TextureWorld::ReadGzip("first.rec");
  const auto second = TextureWorld::ReadGzip("second.rec");
  // The first recording's first two frames and its end record.
  const std::string text(whole.begin(), whole.end());
  const size_t third = text.rfind("RFRA");
  ASSERT_NE(third, std::string::npos);
  const std::string first = text.substr(0, third) + "REND";
  const std::string again(second.begin(), second.end());
  const auto differ = std::mismatch(again.begin(), again.end(), first.begin(), first.end());
  EXPECT_TRUE(again == first) << "sizes " << again.size() << " and " << first.size() << ", first difference at byte "
                              << (differ.first - again.begin());
}

// A replayed emitter keeps the scene its record named while the replay runs on: a script may free
// that scene. The emitter's next record must then find no scene (so no camera in reach and nothing
// spawned), never read the freed one, nor take a scene made afterwards (which the heap may place in
// the same block) for it.
TEST_F(Replay, AnEmitterWhoseSceneWentEmitsNothingIntoAnother) {
  struct Case {
    const char* what;
    void (*free)(SceneRecord* scene);
  };
  const Case kCases[] = {
      {"a script frees the scene", [](SceneRecord* scene) { B3D_SceneFree(scene); }},
  };
  constexpr int32_t kType = 1;
  UseOneParticleKind(kType);
  // Frame 0: a scene, a camera in it that sees particles, and an emitter of the type in that scene;
  // frame 1: the emitter again, with nothing new, so it emits in the scene it kept.
  StreamBytes s;
  s.Head(0);
  s.Tag("RSCE").Word(3).Word(0x10000001).Word(kSceneEnabled);
  s.Tag("RCAM").Word(9).Word(0x10000000 | 0x1 | 0x10).Word(3).Word(kCameraParticles);
  s.Tag("RPGE").Word(5).Word(0x10000000 | 0x200 | 0x80).Word(kType).Word(3);
  s.Tag("RFRA").Word(100);
  s.Tag("RPGE").Word(5).Word(0x10000000);
  s.Tag("RFRA").Word(200).Tag("REND");
  WriteStream("gone", s);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetTime(1000);
    ASSERT_EQ(B3D_InitReplay("gone", 0, 0, 0x10000, 0, 0x10000), 1);
    ReplayFrame();
    ListNode* em = ListFirst(&w_.engine().particleList3);
    ASSERT_NE(em, nullptr);
    EmitterRecord* e = ListRecord<EmitterRecord>(em);
    SceneRecord* scene = FirstScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(e->scene.Get(), scene);
    c.free(scene);
    EXPECT_EQ(e->scene.Get(), nullptr);
    ASSERT_NE(w_.engine().replay, nullptr) << "the replay runs on";
    // Scenes made now, each with a camera that sees particles where the emitter is.
    std::vector<SceneRecord*> others;
    for (int i = 0; i < 8; ++i) {
      SceneRecord* other = B3D_SceneAlloc();
      B3D_SceneEnable(other);
      CameraRecord* camera = B3D_CameraAlloc();
      B3D_CameraAddToScene(camera, other);
      camera->cameraFlags |= kCameraParticles;
      others.push_back(other);
    }
    SetTime(1100);
    ReplayFrame();
    EXPECT_TRUE(ListIsEmpty(&w_.engine().activeParticles)) << "spawned into a scene the emitter never had";
    B3D_ExitReplay();
    for (SceneRecord* other : others) B3D_SceneFree(other);
    ListInit(&w_.engine().activeParticles);
    ListInit(&w_.engine().particleFreeList);
    FreeAllParticles();
  }
  w_.engine().particleTypes[kType] = {};
  ListInit(&w_.engine().particleFreeList);
  ListInit(&w_.engine().activeParticles);
}

// The engine reset returns the engine to its state after start-up: the replay and the recording
// end with it. Both knew records by handle numbers that the reset frees and the next story, or a
// loaded game, hands out again; a replay that ran on would move those records as its own and free
// them when it ends.
TEST_F(Replay, TheEngineResetEndsTheReplayAndTheRecording) {
  StreamBytes s;
  s.Head(0);
  s.Tag("RSCE").Word(3).Word(0x10000001).Word(kSceneEnabled);
  s.Tag("RINS").Word(4).Word(0x10000000 | 0x4 | 0x8).Word(3).Words({1, 2, 3});
  s.Tag("RCAM").Word(9).Word(0x10000000 | 0x1).Word(3);
  s.Tag("RFRA").Word(100);
  s.Tag("RINS").Word(4).Word(0x8).Words({50, 60, 70});
  s.Tag("RCAM").Word(9).Word(kRecordFreed);
  s.Tag("RSCE").Word(3).Word(kRecordFreed);
  s.Tag("RFRA").Word(200).Tag("REND");
  WriteStream("reset", s);
  HashTable* const handles = w_.engine().handleTable;
  HashTable* const scenes = w_.engine().sceneTable;
  const uint32_t handleCounter = HashGetKeyCounter(handles), sceneCounter = HashGetKeyCounter(scenes);
  SetTime(1000);
  ASSERT_EQ(B3D_InitReplay("reset", 0, 0, 0x10000, 0, 0x10000), 1);
  ReplayFrame();
  SceneRecord* replayed = FirstScene();
  ASSERT_NE(replayed, nullptr);
  ASSERT_NE(ListFirst(&replayed->members), nullptr);
  const uint32_t sceneHandle = replayed->handle;
  const uint32_t instanceHandle = InstanceOfNode(ListFirst(&replayed->members))->handle;
  ASSERT_EQ(B3D_InitRecording("during"), 1);
  RecordFrame();

  // The test's textures are its own: the reset would take them as the engine's unused ones.
  TextureEntry* textures = std::exchange(gTextureTable, nullptr);
  ResetEngine3D();
  gTextureTable = textures;
  EXPECT_EQ(w_.engine().replay, nullptr);
  EXPECT_EQ(w_.engine().recording, nullptr);
  EXPECT_EQ(w_.engine().engineFlags & (kEngineReplaying | kEngineRecording), 0u);
  const auto during = TextureWorld::ReadGzip("during.rec");
  ASSERT_GE(during.size(), 4u);
  EXPECT_EQ(std::string(during.end() - 4, during.end()), "REND") << "the recording was closed whole";

  // What is made next takes the same handle numbers, as a new story's or a loaded game's records do.
  HashSetKeyCounter(handles, handleCounter);
  HashSetKeyCounter(scenes, sceneCounter);
  SceneRecord* scene = B3D_SceneAlloc();
  InstanceRecord* instance = B3D_InstAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_EQ(scene->handle, sceneHandle);
  ASSERT_EQ(instance->handle, instanceHandle);
  instance->position = FixedVector{7, 8, 9, 0};
  const uint32_t cameraHandle = camera->instance.handle;
  SetTime(1100);
  ReplayFrame();
  SetTime(1200);
  ReplayFrame();
  B3D_ExitReplay();
  EXPECT_EQ(GetSceneByHandle(sceneHandle), scene);
  EXPECT_EQ(GetInstanceByHandle(instanceHandle), instance);
  EXPECT_EQ(GetCameraByHandle(cameraHandle), camera);
  EXPECT_EQ(instance->position.x, 7);
  B3D_SceneFree(scene);
  FreeInstance(instance);
  B3D_CameraFree(camera);
}

// A replay's shadows know the records replay made by their handles and by the records themselves:
// once a script frees one (and a record made later takes its handle number), the replay neither
// writes into the newcomer nor frees it, at a freed record or at its end.
TEST_F(Replay, ARecordThatTookAFreedReplayedRecordsHandleIsNotTheReplays) {
  StreamBytes s;
  s.Head(0);
  s.Tag("RSCE").Word(3).Word(0x10000001).Word(kSceneEnabled);
  s.Tag("RINS").Word(4).Word(0x10000000 | 0x4 | 0x8).Word(3).Words({1, 2, 3});
  s.Tag("RFRA").Word(100);
  s.Tag("RINS").Word(4).Word(0x8).Words({50, 60, 70});
  s.Tag("RFRA").Word(200);
  s.Tag("RINS").Word(4).Word(kRecordFreed);
  s.Tag("RFRA").Word(300).Tag("REND");
  WriteStream("taken", s);
  HashTable* const handles = w_.engine().handleTable;
  SetTime(1000);
  const uint32_t before = HashGetKeyCounter(handles);
  ASSERT_EQ(B3D_InitReplay("taken", 0, 0, 0x10000, 0, 0x10000), 1);
  ReplayFrame();
  const uint32_t handle = HashGetKeyCounter(handles);
  ASSERT_GT(handle, before);
  InstanceRecord* made = GetInstanceByHandle(handle);
  ASSERT_NE(made, nullptr);
  FreeInstance(made);
  HashSetKeyCounter(handles, handle - 1);
  InstanceRecord* other = B3D_InstAlloc();
  ASSERT_EQ(other->handle, handle);
  other->position = FixedVector{7, 8, 9, 0};
  for (uint32_t t : {1100u, 1200u, 1300u}) {
    SetTime(t);
    ReplayFrame();
  }
  B3D_ExitReplay();
  EXPECT_EQ(GetInstanceByHandle(handle), other);
  EXPECT_EQ(other->position.x, 7);
  FreeInstance(other);
}

TEST_F(Replay, CamerasTakeThePriorityOffsetAndTheTargetRectangle) {
  StreamBytes s;
  s.Head(0).Tag("RFRA").Word(0);
  s.Tag("RSCE").Word(3).Word(0x10000001).Word(kSceneEnabled);
  s.Tag("RCAM").Word(9).Word(0x10000000 | 0x1 | 0x8 | 0x10 | 0x40).Word(3).Word(5).Word(kCameraEnabled);
  s.Words({0, 0x10000, 0x4000, 0xC000});
  s.Tag("RFRA").Word(100).Tag("REND");
  WriteStream("cam", s);
  ASSERT_EQ(B3D_InitReplay("cam", 20, 0x1000, 0x9000, 0, 0x8000), 1);
  ReplayFrame();
  ReplayFrame();
  ASSERT_NE(FirstScene(), nullptr);
  ListNode* cam = ListFirst(&FirstScene()->cameras);
  ASSERT_NE(cam, nullptr);
  const CameraRecord* c = CameraOfInstance(InstanceOfNode(cam));
  EXPECT_EQ(c->priority, 25);
  EXPECT_EQ(c->viewTop, 0);
  EXPECT_EQ(c->viewBottom, 0x8000);
  EXPECT_EQ(c->viewLeft, 0x1000 + 0x2000);
  EXPECT_EQ(c->viewRight, 0x1000 + 0x6000);
}

TEST_F(Replay, SceneScalesSnapToPowersOfTen) {
  struct Case {
    uint32_t word;
    float scale;
  };
  const Case kCases[] = {
      {uint32_t(0.05 * 65536), 0.1f}, {5000u << 16, 5000.0f}, {655, 0.01f}, {2999u << 16, 1000.0f},
      {300u << 16, 100.0f},           {1, 1.0f / 65536},      {3u << 16, 1.0f},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.word);
    StreamBytes s;
    s.Head(0).Tag("RFRA").Word(0).Tag("RSCE").Word(4).Word(0x10000002).Word(k.word).Tag("RFRA").Word(0);
    WriteStream("scale", s);
    ASSERT_EQ(B3D_InitReplay("scale", 0, 0, 0x10000, 0, 0x10000), 1);
    ReplayFrame();
    ReplayFrame();
    ASSERT_NE(FirstScene(), nullptr);
    EXPECT_FLOAT_EQ(FirstScene()->systemScale, k.scale);
    B3D_ExitReplay();
  }
}

TEST_F(Replay, NamesAtAFrameStartReplaceTheAddedRowsFirst) {
  ASSERT_TRUE(AllocBodyDataTable());
  ASSERT_TRUE(AllocCutDataTable());
  StreamBytes s;
  s.Tag("RECO").Word(1).Word(0).Tag("RNAM").Word(1).Text("\x03old").Word(0).Tag("RFRA").Word(0);
  s.Tag("RNAM").Word(2).Text(std::string(1, '\0')).Text("\x04ship").Word(1).Text("\x02go");
  s.Tag("RFRA").Word(10);
  WriteStream("names", s);
  ASSERT_EQ(B3D_InitReplay("names", 0, 0, 0x10000, 0, 0x10000), 1);
  EngineState3D& e = w_.engine();
  ASSERT_EQ(e.bodyDataAddedRows, 1);
  EXPECT_STREQ(e.bodyDataRows[e.bodyDataFixedRows].fileName, "old");
  ReplayFrame();
  ASSERT_EQ(e.bodyDataAddedRows, 2);
  EXPECT_EQ(e.bodyDataRows[e.bodyDataFixedRows].fileName, nullptr);
  EXPECT_EQ(e.bodyDataRows[e.bodyDataFixedRows].value0, -2);
  EXPECT_EQ(e.bodyDataRows[e.bodyDataFixedRows].value2, -1);
  EXPECT_STREQ(e.bodyDataRows[e.bodyDataFixedRows + 1].fileName, "ship");
  ASSERT_EQ(e.cutDataAddedRows, 1);
  EXPECT_STREQ(e.cutDataRows[e.cutDataFixedRows].fileName, "go");
  B3D_ExitReplay();
  FreeBodyDataTable();
  FreeCutDataTable();
}

TEST_F(Replay, DrawingRecordsReplayToTheSamePixelsButTheLowColourBits) {
  ASSERT_EQ(B3D_InitRecording("draw"), 1);
  B3D_TexRectFill(TextureWorld::kTexA, 1, 1, 3, 2, (18u << 16) | (52u << 8) | 86u);
  B3D_TexLine(TextureWorld::kCollection, 0, 6, 31, 6, 0xF8F8F8);
  TexSetPixel(TextureWorld::kTexB, 5, 5, 0x0000F8);
  B3D_TexBltBlock(TextureWorld::kSource, TextureWorld::kTexB, 2, 0, -5, 0, 10, 1, -1, 1);
  B3D_ExitRecording();
  const MemTexture a = w_.world.a, b = w_.world.b;
  w_.world.Reset();

  ASSERT_EQ(B3D_InitReplay("draw", 0, 0, 0x10000, 0, 0x10000), 1);
  ReplayFrame();  // the drawing, then "REND"
  EXPECT_EQ(w_.engine().replay, nullptr);
  EXPECT_EQ(w_.world.a.At(1, 1), (16u << 16) | (48u << 8) | 80u);
  EXPECT_EQ(a.At(1, 1), (18u << 16) | (52u << 8) | 86u);
  for (int y = 0; y < 8; ++y) {
    if (y == 1 || y == 2) continue;
    EXPECT_EQ(w_.world.a.Row(y), a.Row(y)) << y;
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) EXPECT_EQ(w_.world.b.At(x, y), b.At(x, y)) << x << "," << y;
  }
}

TEST_F(Replay, RecordedFlagsNeverChangeWhatKindOfRecordAnInstanceIs) {
  StreamBytes s;
  s.Head(0).Tag("RFRA").Word(0);
  s.Tag("RINS").Word(1).Word(0x10000000 | 0x200 | 0x100000).Word(0xFFFFFFFF).Word(0xFFFFFFFF);
  s.Tag("RFRA").Word(10);
  WriteStream("flags", s);
  ASSERT_EQ(B3D_InitReplay("flags", 0, 0, 0x10000, 0, 0x10000), 1);
  ReplayFrame();
  ReplayFrame();
  ListNode* n = ListFirst(&w_.engine().instances);
  ASSERT_NE(n, nullptr);
  const InstanceRecord* i = InstanceOfNode(n);
  EXPECT_EQ(i->flags & (kInstCamera | kInstLight | kInstCollisionMade | kInstRenderReady), 0u);
  EXPECT_NE(i->flags & kInstInvisible, 0u);
  EXPECT_EQ(i->flags2 & (kInst2HasLinkedParts | kInst2HasTexAnim), 0u);
  EXPECT_NE(i->flags2 & kInst2NotSaved, 0u);
}

TEST_F(Replay, BadHeadsAndMissingFilesAnswerZeroWithEverythingFreed) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"reco", StreamBytes{}.Tag("RECX").Word(1).Word(0).bytes},
      {"rnam", StreamBytes{}.Tag("RECO").Word(1).Word(0).Tag("RNAX").bytes},
      {"rfra", StreamBytes{}.Tag("RECO").Word(1).Word(0).Tag("RNAM").Word(0).Word(0).Tag("RFRX").Word(0).bytes},
      {"short", StreamBytes{}.Tag("RECO").Word(1).bytes},
      {"names", StreamBytes{}.Tag("RECO").Word(1).Word(0).Tag("RNAM").Word(5).Text("\x09" "abc").bytes},
  };
  const uint32_t before = MemGetCurrentBytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    w_.world.dir_.Write(std::string(c.name) + ".rec", c.bytes);
    EXPECT_EQ(B3D_InitReplay(c.name, 0, 0, 0x10000, 0, 0x10000), 0);
    EXPECT_EQ(w_.engine().replay, nullptr);
    EXPECT_EQ(w_.engine().engineFlags & kEngineReplaying, 0u);
  }
  EXPECT_EQ(B3D_InitReplay("missing", 0, 0, 0x10000, 0, 0x10000), 0);
  EXPECT_EQ(w_.engine().replay, nullptr);
  EXPECT_EQ(w_.engine().engineFlags & kEngineReplaying, 0u);
  EXPECT_EQ(MemGetCurrentBytes(), before);
}

TEST_F(Replay, DamagedOrUnusualStreamsEndCleanly) {
  struct Case {
    const char* name;
    StreamBytes frame;
    bool runs;  // still replaying after the frame
  };
  const Case kCases[] = {
      // A freed instance that replay never saw.
      {"unseen", StreamBytes{}.Tag("RINS").Word(77).Word(0x20000000).Tag("RFRA").Word(5), true},
      // Two instances each naming the other as parent: the second link is refused.
      {"cycle",
       StreamBytes{}.Tag("RINS").Word(1).Word(0x10000000).Tag("RINS").Word(2).Word(0x10000002).Word(1)
           .Tag("RINS").Word(1).Word(0x2).Word(2).Tag("RFRA").Word(5),
       true},
      // The stream ends inside a record, or without "REND".
      {"cut", StreamBytes{}.Tag("RINS").Word(1).Word(0x10000008).Word(4), false},
      {"end", StreamBytes{}, false},
      {"longname", StreamBytes{}.Tag("RSCE").Word(3).Word(0x10000004).Word(0x7FFFFFFF), false},
      {"type", StreamBytes{}.Tag("RPGE").Word(3).Word(0x10000200).Word(100).Tag("RFRA").Word(5), false},
      {"kinds", StreamBytes{}.Tag("RPGE").Word(3).Word(0x10000100).Word(2).Words({1, 2}).Tag("RFRA").Word(5), false},
      {"text", StreamBytes{}.Tag("RTTX").Half(1).Half(0).Half(0).Half(0).Half(0).Half(0).Half(0).Half(0xFFFF), false},
      // A scene a freed record dropped stays until the replay ends.
      {"dropped",
       StreamBytes{}.Tag("RSCE").Word(3).Word(0x10000000).Tag("RSCE").Word(3).Word(0x20000000).Tag("RFRA").Word(5),
       true},
  };
  // The engine's own tables keep the bucket arrays their first entries made.
  for (HashTable* t : {w_.engine().handleTable, w_.engine().sceneTable, w_.engine().particleTable})
    HashRemove(t, HashInsertNewKey(t, 1));
  const uint32_t before = MemGetCurrentBytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StreamBytes s;
    s.Head(0).Tag("RFRA").Word(0).Text(c.frame.bytes);
    WriteStream(c.name, s);
    ASSERT_EQ(B3D_InitReplay(c.name, 0, 0, 0x10000, 0, 0x10000), 1);
    ReplayFrame();
    ReplayFrame();
    EXPECT_EQ(w_.engine().replay != nullptr, c.runs);
    if (std::string(c.name) == "cycle") {
      ListNode* n = ListFirst(&w_.engine().instances);
      ASSERT_NE(n, nullptr);
      const InstanceRecord* root = InstanceOfNode(n);
      EXPECT_EQ(root->parent, nullptr);
      ASSERT_NE(InstFirstChild(const_cast<InstanceRecord*>(root)), nullptr);
      EXPECT_EQ(ListNext(n), nullptr) << "one root, one child";
    }
    if (std::string(c.name) == "dropped") {
      EXPECT_NE(FirstScene(), nullptr);
    }
    B3D_ExitReplay();
    EXPECT_EQ(FirstScene(), nullptr);
    EXPECT_TRUE(ListIsEmpty(&w_.engine().instances));
    EXPECT_EQ(MemGetCurrentBytes(), before);
  }
}

// The emitter a replay makes is the replay's alone: no script names it, and it goes only with its
// shadow. Whichever way the shadow goes (the stream frees it, ends, is damaged, another replay
// starts, a script ends the replay, the engine resets), the emitter leaves the engine's emitter
// list and table with it, its memory is given back, and a later record under the same recorded
// handle makes a new one rather than reading the old.
TEST_F(Replay, AReplayedEmitterGoesWithItsShadowWhicheverWayTheShadowGoes) {
  constexpr int32_t kType = 1;
  UseOneParticleKind(kType);
  struct Case {
    const char* what;
    StreamBytes second;  // the second frame's records
    void (*end)();       // what ends the shadow after the first frame, when the stream does not
    bool runs;           // the replay goes on, and makes the emitter again
  };
  const auto again = [] { return StreamBytes{}.Tag("RPGE").Word(5).Word(0x10000000).Tag("RFRA").Word(200); };
  const Case kCases[] = {
      {"the stream frees it", StreamBytes{}.Tag("RPGE").Word(5).Word(kRecordFreed).Tag("RFRA").Word(150), nullptr,
       true},
      {"the stream ends", StreamBytes{}.Tag("REND"), nullptr, false},
      {"a damaged record ends the replay", StreamBytes{}.Tag("RPGE").Word(5).Word(0x200).Word(100), nullptr, false},
      {"a script ends the replay", again(), [] { B3D_ExitReplay(); }, false},
      {"another replay starts", again(), [] { B3D_InitReplay("emitter", 0, 0, 0x10000, 0, 0x10000); }, true},
      {"the engine resets",
       again(),
       [] {
         // The test's textures are its own: the reset would take them as the engine's unused ones.
         TextureEntry* textures = std::exchange(gTextureTable, nullptr);
         ResetEngine3D();
         gTextureTable = textures;
       },
       false},
  };
  // The engine's own tables keep the bucket arrays their first entries made.
  for (HashTable* t : {w_.engine().handleTable, w_.engine().sceneTable, w_.engine().particleTable})
    HashRemove(t, HashInsertNewKey(t, 1));
  const uint32_t before = MemGetCurrentBytes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StreamBytes s;
    s.Head(0).Tag("RPGE").Word(5).Word(0x10000000 | 0x200).Word(kType).Tag("RFRA").Word(100);
    s.Text(c.second.bytes).Text(again().bytes).Tag("RFRA").Word(300).Tag("REND");
    WriteStream("emitter", s);
    SetTime(1000);
    ASSERT_EQ(B3D_InitReplay("emitter", 0, 0, 0x10000, 0, 0x10000), 1);
    ReplayFrame();
    ListNode* node = ListFirst(&w_.engine().particleList3);
    ASSERT_NE(node, nullptr);
    const EmitterRecord* made = ListRecord<EmitterRecord>(node);
    const uint32_t handle = made->handle;
    ASSERT_EQ(HashGet(w_.engine().particleTable, handle), reinterpret_cast<HashValue>(made));
    if (c.end) {
      c.end();
    } else {
      SetTime(1100);
      ReplayFrame();
    }
    EXPECT_EQ(HashGet(w_.engine().particleTable, handle), 0u) << "the emitter is still in the engine's table";
    for (ListNode* n = ListFirst(&w_.engine().particleList3); n; n = ListNext(n))
      EXPECT_NE(ListRecord<EmitterRecord>(n)->handle, handle) << "the emitter is still in the engine's list";
    // The holder's step goes on: the records that follow under the same recorded handle make a
    // new emitter when the replay runs on.
    bool remade = false;
    for (const uint32_t t : {1100u, 1150u, 1200u, 1300u, 1400u}) {
      SetTime(t);
      ReplayFrame();
      for (ListNode* n = ListFirst(&w_.engine().particleList3); n; n = ListNext(n)) {
        EXPECT_NE(ListRecord<EmitterRecord>(n)->handle, handle);
        remade = true;
      }
    }
    EXPECT_EQ(remade, c.runs);
    EXPECT_EQ(w_.engine().replay, nullptr) << "the stream's end ends the replay";
    B3D_ExitReplay();
    EXPECT_TRUE(ListIsEmpty(&w_.engine().particleList3));
    EXPECT_EQ(HashCount(w_.engine().particleTable), 0u);
    EXPECT_EQ(MemGetCurrentBytes(), before) << "the emitter's memory was not given back";
    FreeAllParticles();
  }
  w_.engine().particleTypes[kType] = {};
  ListInit(&w_.engine().particleFreeList);
  ListInit(&w_.engine().activeParticles);
}

}  // namespace
