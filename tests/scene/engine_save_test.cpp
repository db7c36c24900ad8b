// The "B3D " save section: the exact bytes of an empty engine, a busy engine that has drawn a
// frame written, freed, read and written again to the same bytes with its links restored, links
// and names a damaged section spoils, a failed write, and damaged sections (a wrong tag at each
// place, every cut-off length, a repeated handle, a parent cycle) failing with nothing of theirs
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <filesystem>
#include <string>

#include "core/byte_order.h"
#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/save_layout.h"
#include "engine_types/cut_writer.h"
#include "engine_types/demo_engine_files.h"
#include "render/render_matrices.h"
#include "render/texture_animation.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/effect_registry.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_frame.h"
#include "scene/engine_types.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lens_flares.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "scene/take_records.h"
#include "scene/take_instances.h"
#include "scene/takes_jobs.h"
#include "script/value.h"
#include "support/engine_type_world.h"
#include "support/full_disk.h"
#include "support/recording_world.h"
#include "support/render_world.h"

namespace {

class EngineSave : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeTakes();
    w_.FreeScenes();
    w_.FreeLoose();
    w_.engine().lensFlareScene = nullptr;
  }

  std::string Save() {
    FileObject file;
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, "b3d.sav", "wb", false));
    EXPECT_EQ(SaveEngineState(&file), 1);
    FileClose(&file);
    const auto bytes = TextureWorld::ReadGzip("b3d.sav");
    return std::string(bytes.begin(), bytes.end());
  }
  int32_t Load(const std::string& bytes) {
    FileObject file;
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, "in.sav", "wb", false));
    FileWriteBytes(&file, bytes.data(), bytes.size());
    FileClose(&file);
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, "in.sav", "rb", false));
    const int32_t ok = LoadEngineState(&file);
    FileClose(&file);
    return ok;
  }
  // What the container's pass after a load leaves on the records it keeps: no load marks.
  static void ClearLoadMarks() {
    HashTable* table = gEngine3D->handleTable;
    for (uint32_t key = HashNextKey(table, 0); key; key = HashNextKey(table, key))
      reinterpret_cast<InstanceRecord*>(HashGet(table, key))->flags2 &= ~(kInst2LoadKeep80 | kInst2LoadFree100);
  }
  // What a load replaces: every scene, instance and take.
  void Reset() {
    FreeTakes();
    w_.FreeScenes();
    w_.FreeLoose();
    w_.engine().lensFlareScene = nullptr;
  }
  // A take as a script makes it, with k slots as a started take holds them.
  TakeRecord* AddTake(int32_t k) {
    TakeRecord* take = TakeAlloc();
    take->instanceCount = k;
    if (k) {
      take->instances = TakeSlotsAlloc(k);
    }
    take->state = kTakeStopped;
    return take;
  }
  // The records only: the instances the slots name are the world's.
  void FreeTakes() {
    HashTable* table = w_.engine().takeTable;
    while (uint32_t key = HashNextKey(table, 0)) TakeRecordFree(reinterpret_cast<TakeRecord*>(HashRemove(table, key)));
  }
  // B3D_InstDeleteFromScene as a script calls it.
  static void InstDeleteFromScene(const InstanceRecord* instance, const SceneRecord* scene) {
    int32_t function = 0;
    while (kEngineNativeNames[function] && std::string(kEngineNativeNames[function]) != "B3D_InstDeleteFromScene")
      ++function;
    ASSERT_NE(kEngineNativeNames[function], nullptr);
    ScriptValue args[3] = {};
    SetValueInt(&args[0], static_cast<int32_t>(instance->handle));
    SetValueInt(&args[1], static_cast<int32_t>(scene->handle));
    EXPECT_EQ(DispatchEngineNative(0, nullptr, function, 2, args), 1);
  }
  static StreamBytes EmptySection() {
    StreamBytes s;
    s.Tag("B3D ");
    for (int i = 0; i < 20; ++i) s.Word(0);
    s.Tag("NAME").Word(0).Word(0).Tag("INST").Tag("SCEN").Tag("CUT ").Word(0).Tag("TAKE").Tag("/B3D");
    return s;
  }

  RecordingWorld w_;
};

TEST_F(EngineSave, AnEmptyEngineWritesTheMinimalSectionAndReadsItBack) {
  w_.engine().gammaValue = 0;
  EXPECT_EQ(Save(), EmptySection().bytes);
  EXPECT_EQ(Load(EmptySection().bytes), 1);
}

TEST_F(EngineSave, WithoutAnEngineOnlyTheEmptySectionIsWrittenAndRead) {
  EngineState3D* engine = gEngine3D;
  gEngine3D = nullptr;
  w_.engine().gammaValue = 0;
  const std::string bytes = Save();
  const int32_t emptyRead = Load(EmptySection().bytes);
  StreamBytes withTree = EmptySection();
  withTree.bytes[4 + 3] = 1;  // one free instance tree, which nothing could hold
  const int32_t treeRead = Load(withTree.bytes);
  gEngine3D = engine;
  EXPECT_EQ(bytes, EmptySection().bytes);
  EXPECT_EQ(emptyRead, 1);
  EXPECT_EQ(treeRead, 0);
}

TEST_F(EngineSave, RecordsHaveTheirSizesAndTheWriterClearsTransientState) {
  InstanceRecord* loose = B3D_InstAlloc();
  loose->flags = kInstRenderReady | kInstLight;
  loose->flags2 = kInst2LoadKeep80 | kInst2LoadFree100 | 0x4;
  loose->soundFlags = kInstSoundPlaying | kInstSoundBit3;
  loose->soundChannel = 7;
  loose->lightColor[0] = -2;
  InstanceRecord* hidden = B3D_InstAlloc();
  hidden->flags2 = kInst2NotSaved;
  B3D_InstAddToInst(B3D_InstAlloc(), hidden);  // goes with it
  const std::string bytes = Save();
  // Header, then "NAME" 0 0, "INST" and one 480-byte record.
  const size_t record = 4 + 80 + 12 + 4;
  ASSERT_EQ(bytes.size(), record + 480 + EmptySection().bytes.size() - 4 - 80 - 12 - 4);
  auto word = [&](size_t i) { return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + record + i * 4)); };
  EXPECT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + 4)), 1u);  // the hidden one is left out
  EXPECT_EQ(word(0), loose->handle);
  EXPECT_EQ(word(49), kInstLight);
  EXPECT_EQ(word(50), kInst2LoadKeep80 | kInst2LoadFree100 | 0x4u) << "the second flag word as it stands";
  EXPECT_EQ(word(51), kInstSoundBit3);
  EXPECT_EQ(word(56), 0xFFFFFFFFu);
  EXPECT_EQ(word(58), 0xFFFFFFFEu);
}

// The words of the instance record and of the camera block that hold a field at a fixed place,
// each checked against the field it must carry; the load marks of the second flag word are
// written as they stand.
TEST_F(EngineSave, InstanceAndCameraWordsStandAtTheirFixedOffsets) {
  InstanceRecord* r = B3D_InstAlloc();
  r->flags2 = kInst2LoadKeep80 | kInst2LoadFree100 | 0x4;
  r->lightRange = 630;
  r->lightParam = 640;
  for (int i = 0; i < 3; ++i) r->words31[i] = static_cast<uint32_t>(650 + i);
  r->collisionWord = -3;
  r->collisionMask = 0xFFFE;
  r->words32[0] = 700;
  r->extraValue = 710;
  r->overrideEffect = 720;
  r->words32[1] = 750;
  r->passNumber = 760;
  r->words32[2] = 840;
  r->collisionLevel = 2;
  r->words32[3] = 1170;
  r->scriptReceiver = 4242;
  r->linkedParts = static_cast<RecordRef<InstanceRecord>*>(EngineAlloc(sizeof(RecordRef<InstanceRecord>) * 2, 8));
  r->linkedParts[0].Clear();
  r->linkedParts[1].Clear();
  r->linkedPartCount = 2;
  CameraRecord* c = B3D_CameraAlloc();
  for (int i = 0; i < 3; ++i) c->background[i] = 80 + i, c->factors[i] = 110 + i, c->words4[i] = uint32_t(260 + i);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) c->scaleOrientation.m[row][col] = 140 + row * 3 + col;
  c->aspectWidth = 230;
  c->aspectHeight = 240;
  c->causticAnimId = 250;
  c->trackPosition = FixedVector{290, 300, 310, 0};
  c->trackRow2 = FixedVector{320, 330, 340, 0};
  c->trackTime = 350;
  c->tracked = true;
  for (int i = 0; i < 3; ++i) c->fog[i] = 410 + i;
  c->fadeValue = 450;
  const std::string bytes = Save();
  InstFreeLinkedParts(r);
  const size_t first = 4 + 80 + 12 + 4;
  auto word = [&](size_t at) { return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + at)); };
  const size_t rec = first, cam = first + 480 + 480;  // the instance's record, then the camera's and its block
  ASSERT_GE(bytes.size(), cam + 47 * 4);
  ASSERT_EQ(word(rec), r->handle);
  ASSERT_EQ(word(first + 480), c->instance.handle);
  const struct {
    size_t word;
    uint32_t value;
  } kInstanceWords[] = {
      {50, kInst2LoadKeep80 | kInst2LoadFree100 | 0x4}, {63, 630}, {64, 640}, {65, 650}, {66, 651}, {67, 652},
      {68, 0xFFFFFFFD}, {69, 0xFFFFFFFE}, {70, 700}, {71, 710}, {72, 720}, {74, 2}, {75, 2}, {76, 760},
      {84, 840}, {102, 750}, {103, 1170}, {117, 4242},
  };
  for (const auto& w : kInstanceWords) EXPECT_EQ(word(rec + w.word * 4), w.value) << "instance word " << w.word;
  const struct {
    size_t word;
    uint32_t value;
  } kCameraWords[] = {
      {8, 80},   {9, 81},   {10, 82},  {11, 110}, {12, 111}, {13, 112}, {14, 140}, {17, 143}, {22, 148},
      {23, 230}, {24, 240}, {25, 250}, {26, 260}, {28, 262}, {29, 290}, {31, 310}, {32, 320}, {34, 340},
      {35, 350}, {36, 1},   {41, 410}, {43, 412}, {45, 450},
  };
  for (const auto& w : kCameraWords) EXPECT_EQ(word(cam + w.word * 4), w.value) << "camera word " << w.word;

  // Back in, every field as it was, and the load marks of the reader's own.
  const uint32_t handle = r->handle, cameraHandle = c->instance.handle;
  Reset();
  ASSERT_EQ(Load(bytes), 1);
  const InstanceRecord* back = GetInstanceByHandle(handle);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->lightParam, 640);
  EXPECT_EQ(back->words31[2], 652u);
  EXPECT_EQ(back->collisionWord, -3);
  EXPECT_EQ(back->words32[0], 700u);
  EXPECT_EQ(back->extraValue, 710);
  EXPECT_EQ(back->words32[1], 750u);
  EXPECT_EQ(back->collisionLevel, 2);
  EXPECT_EQ(back->words32[3], 1170u);
  EXPECT_EQ(back->scriptReceiver, 4242) << "who hears the cut events of the path it plays";
  EXPECT_EQ(back->linkedPartCount, 0) << "the parts themselves are not in the save";
  const CameraRecord* camera = GetCameraByHandle(cameraHandle);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->scaleOrientation.m[2][1], 147);
  EXPECT_EQ(camera->trackRow2.z, 340);
  EXPECT_TRUE(camera->tracked);
  EXPECT_EQ(camera->trackTime, 350u);
}

// The header, a scene record, a cut placement, a take record and the instance and camera words
// the test above leaves out, each word checked against the field the section's layout puts there:
// a field moved to another word, or two fields swapped, shows as the word that holds the wrong one.
TEST_F(EngineSave, HeaderSceneCutTakeAndRecordWordsStandAtTheirFixedOffsets) {
  EngineState3D& e = w_.engine();
  const EngineState3D kept = e;
  SceneRecord* scene = B3D_SceneAlloc();
  scene->flags = 0x20;
  scene->systemScale = 0.5f;
  for (int i = 0; i < 3; ++i) scene->values[i] = 40 + i;
  InstanceRecord* member = B3D_InstAlloc();
  AddInstanceToScene(member, scene);
  InstanceRecord* r = B3D_InstAlloc();  // the free instance whose words are checked
  r->word2 = 1001;
  r->position = FixedVector{1005, 1006, 1007, 0};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r->matrix.m[row][col] = 1008 + row * 3 + col;
  r->size = 1017;
  r->scale = FixedVector{1018, 1019, 1020, 0};
  for (int i = 0; i < 3; ++i) r->words15[i] = uint32_t(1021 + i);
  r->scaledSize = 1024;
  r->world = FixedVector{1025, 1026, 1027, 0};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r->worldMatrix.m[row][col] = 1028 + row * 3 + col;
  r->cameraPos = FixedVector{1037, 1038, 1039, 0};
  r->velocity = FixedVector{1040, 1041, 1042, 0};
  r->cameraVelocity = FixedVector{1043, 1044, 1045, 0};
  for (int i = 0; i < 3; ++i) r->words22[i] = uint32_t(1046 + i);
  r->word26 = 1052;
  r->alphaOverride = 1053;
  r->bodyId = 1054;
  r->soundSample = 1055;
  r->sizeUsed = 1057;
  r->texAnimCount = 0;
  r->passNumber = 1076;
  for (int i = 0; i < 4; ++i) r->colorModifier[i] = 1078 + i;
  for (int i = 0; i < 2; ++i) r->colorModifierExtra[i] = 1082 + i;
  r->jobStart = 1085;
  r->jobClock = 1086;
  r->rangeStart = 1087;
  r->rangeEnd = 1088;
  r->jobWord = 1089;
  r->jobFlags = 1090;
  for (int i = 0; i < 4; ++i) r->rotationWords[i] = uint32_t(1092 + i);
  r->contact = FixedVector{1096, 1097, 1098, 0};
  r->collisionCentre = FixedVector{1099, 1100, 1101, 0};
  r->fadeValue = 1104;
  r->colorOverride = 1105;
  r->textureHandle = 1106;
  r->depthBias = 1107;
  r->volume = 1108;
  r->shadowValue = 1109;
  r->lightValue = 1110;
  r->flareType = 1111;
  r->waitModule = 1112;
  r->waitToken = 1113;
  r->pathNumber = 1115;
  r->pathWord = 1116;
  CameraRecord* c = B3D_CameraAlloc();  // a free camera, after the instance
  c->cameraFlags = 0x2000;
  c->bankAngle = 2001;
  c->viewLeft = 2002;
  c->viewRight = 2003;
  c->viewTop = 2004;
  c->viewBottom = 2005;
  c->fieldOfView = 2006;
  c->priority = 2007;
  CutRecord cut{};
  cut.handle = 77;
  cut.originFlags = 1;
  cut.originPosition = FixedVector{3001, 3002, 3003, 0};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) cut.originRotation.m[row][col] = 3004 + row * 3 + col;
  ASSERT_TRUE(HashInsert(e.cutTable, cut.handle, reinterpret_cast<HashValue>(&cut)));
  TakeRecord* take = AddTake(1);
  take->cutHandle = 0;
  take->waitModule = 4002;
  take->waitToken = 4003;
  take->scene = scene;
  take->instance = InstNamedByTake(c ? &c->instance : nullptr);
  take->position = FixedVector{4009, 4010, 4011, 0};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) take->rotation.m[row][col] = 4012 + row * 3 + col;
  take->velocity = FixedVector{4021, 4022, 4023, 0};
  take->word = 4024;
  take->state = kTakeRunning;
  take->instances[0] = InstNamedByTake(member);
  e.engineFlags = 0x40;
  e.halfScreenWidth = 512;
  e.projectionScale = 640;
  e.lensFlareScene = scene;
  e.frameWord = member;
  e.lensFlareInstance = r;
  e.globalFadeValue = 5010;
  e.gammaValue = 200;
  const std::string bytes = Save();
  HashRemove(e.cutTable, cut.handle);
  e.engineFlags = kept.engineFlags;
  e.halfScreenWidth = kept.halfScreenWidth;
  e.projectionScale = kept.projectionScale;
  e.frameWord = kept.frameWord.Get();
  e.lensFlareInstance = kept.lensFlareInstance.Get();
  e.globalFadeValue = kept.globalFadeValue;
  e.gammaValue = kept.gammaValue;

  struct Word {
    size_t word;
    uint32_t value;
  };
  auto word = [&](size_t at) { return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + at)); };
  auto check = [&](const char* what, size_t at, std::initializer_list<Word> words) {
    for (const Word& w : words) EXPECT_EQ(word(at + w.word * 4), w.value) << what << " word " << w.word;
  };
  const size_t header = 4, inst = header + 80 + 12, free1 = inst + 4, free2 = free1 + 480;
  const size_t scen = free2 + 480 + 188, sceneRecord = scen + 4, members = sceneRecord + 32;
  const size_t cuts = members + 4 + 480, placement = cuts + 8, takes = placement + 52, takeRecord = takes + 4;
  ASSERT_EQ(bytes.size(), takeRecord + 104 + 4 + 4);
  EXPECT_EQ(bytes.substr(scen, 4), "SCEN");
  EXPECT_EQ(bytes.substr(cuts, 4), "CUT ");
  EXPECT_EQ(bytes.substr(takes, 4), "TAKE");
  check("header", header,
        {{0, 2}, {1, 1}, {2, 0x40}, {3, 512}, {4, 640}, {5, scene->handle}, {6, member->handle}, {7, r->handle},
         {9, 1}, {10, 5010}, {11, 200}});
  check("scene", sceneRecord,
        {{0, scene->handle}, {1, 1}, {2, 0x20}, {3, 0}, {4, 5000u * 65536u}, {5, 40}, {6, 41}, {7, 42}});
  check("cut placement", placement,
        {{0, 77}, {1, 3001}, {2, 3002}, {3, 3003}, {4, 3004}, {8, 3008}, {12, 3012}});
  check("take", takeRecord,
        {{0, take->handle}, {1, 0}, {2, 4002}, {3, 4003}, {4, 1}, {7, scene->handle}, {8, c->instance.handle},
         {9, 4009}, {11, 4011}, {12, 4012}, {16, 4016}, {20, 4020}, {21, 4021}, {23, 4023}, {24, 4024},
         {25, uint32_t(kTakeRunning)}, {26, member->handle}});
  check("instance", free1,
        {{0, r->handle}, {1, 1001}, {2, 0}, {3, 0}, {4, 0}, {5, 1005}, {7, 1007}, {8, 1008}, {12, 1012},
         {16, 1016}, {17, 1017}, {18, 1018}, {20, 1020}, {21, 1021}, {23, 1023}, {24, 1024}, {25, 1025},
         {27, 1027}, {28, 1028}, {36, 1036}, {37, 1037}, {39, 1039}, {40, 1040}, {42, 1042}, {43, 1043},
         {45, 1045}, {46, 1046}, {48, 1048}, {49, 0}, {52, 1052}, {53, 1053}, {54, 1054}, {55, 1055},
         {56, 0xFFFFFFFF}, {57, 1057}, {73, 0}, {76, 1076}, {77, 0}, {78, 1078}, {81, 1081}, {82, 1082},
         {83, 1083}, {85, 1085}, {86, 1086}, {87, 1087}, {88, 1088}, {89, 1089}, {90, 1090}, {91, 0},
         {92, 1092}, {95, 1095}, {96, 1096}, {98, 1098}, {99, 1099}, {101, 1101}, {104, 1104}, {105, 1105},
         {106, 1106}, {107, 1107}, {108, 1108}, {109, 1109}, {110, 1110}, {111, 1111}, {112, 1112},
         {113, 1113}, {114, 0}, {115, 1115}, {116, 1116}});
  check("camera", free2 + 480,
        {{0, 0x2000}, {1, 2001}, {2, 2002}, {3, 2003}, {4, 2004}, {5, 2005}, {6, 2006}, {7, 2007}, {44, 0}, {46, 0}});
  EXPECT_EQ(word(free2), c->instance.handle);
}

// Saves of the earlier layouts read into the same fields: the early one with the light parameter
// after its three words and the collision level after the linked-part word, the later ones before
// the collision word with the collision level in reserved word 102, and every one before the
// script receiver with another word in word 117 and no receiver at all.
TEST_F(EngineSave, EarlierLayoutSavesReadIntoTheSameFields) {
  struct Case {
    const char* what;
    uint32_t layout;
    std::vector<std::pair<size_t, uint32_t>> words;
  };
  const Case kCases[] = {
      {"the early layout", kSaveLayoutEarly,
       {{64, 650}, {65, 651}, {66, 652}, {67, 640}, {68, 0}, {70, 710}, {71, 700}, {74, 750}, {75, 2}, {102, 0},
        {103, 0}, {117, 1170}}},
      {"the layout before the collision word", kSaveLayoutShotLinks,
       {{64, 640}, {65, 650}, {66, 651}, {67, 652}, {70, 700}, {71, 710}, {74, 0}, {75, 750}, {102, 2},
        {103, 0}, {117, 1170}}},
      {"the layout before the script receiver", kSaveLayoutFlashTimers,
       {{64, 640}, {65, 650}, {66, 651}, {67, 652}, {70, 700}, {71, 710}, {74, 0}, {75, 2}, {102, 750},
        {103, 0}, {117, 1170}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    InstanceRecord* r = B3D_InstAlloc();
    const uint32_t handle = r->handle;
    std::string bytes = Save();
    const size_t rec = 4 + 80 + 12 + 4;
    for (const auto& [w, value] : c.words) {
      for (int k = 0; k < 4; ++k) bytes[rec + w * 4 + k] = static_cast<char>(value >> (24 - 8 * k));
    }
    Reset();
    {
      const ScopedSaveLayout layout(c.layout);
      ASSERT_EQ(Load(bytes), 1);
    }
    const InstanceRecord* back = GetInstanceByHandle(handle);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->lightParam, 640);
    EXPECT_EQ(back->words31[0], 650u);
    EXPECT_EQ(back->words31[2], 652u);
    EXPECT_EQ(back->extraValue, 710);
    EXPECT_EQ(back->words32[0], 700u);
    EXPECT_EQ(back->words32[1], 750u);
    EXPECT_EQ(back->collisionLevel, 2);
    EXPECT_EQ(back->words32[3], 1170u);
    EXPECT_EQ(back->scriptReceiver, 0);
    Reset();
  }
}

// A camera under an instance that a script then adds to a scene (B3D_InstAddToInst, then
// B3D_CameraAddToScene) stands in the scene's camera list and still moves with its parent, and a
// save brings it back so. Freeing the parent leaves it a root where it stands, at its own place:
// the absolute position (native 82) reads no freed parent.
TEST_F(EngineSave, ACameraInASceneOutlivesTheParentItMovesWith) {
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored from a save" : "as the script left it");
    SceneRecord* scene = B3D_SceneAlloc();
    InstanceRecord* parent = B3D_InstAlloc();
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_TRUE(scene && parent && camera);
    AddInstanceToScene(parent, scene);
    B3D_InstSetPos(parent, 1000000, 0, 0);
    ASSERT_TRUE(B3D_InstAddToInst(&camera->instance, parent));
    B3D_CameraAddToScene(camera, scene);
    B3D_InstSetPos(&camera->instance, 5, 6, 7);
    const uint32_t parentHandle = parent->handle, cameraHandle = camera->instance.handle;
    if (restored) {
      const std::string bytes = Save();
      Reset();
      ASSERT_EQ(Load(bytes), 1);
      parent = GetInstanceByHandle(parentHandle);
      camera = GetCameraByHandle(cameraHandle);
      ASSERT_TRUE(parent && camera);
    }
    ASSERT_EQ(camera->instance.parent, parent);
    ASSERT_TRUE(CameraInSceneList(camera->instance.scene, camera));
    FixedVector world{};
    GetInstanceAbsPos(&camera->instance, &world);
    EXPECT_EQ(world.x, 1000005) << "it moves with its parent";

    FreeInstance(parent);
    EXPECT_EQ(camera->instance.parent, nullptr);
    EXPECT_TRUE(CameraInSceneList(camera->instance.scene, camera));
    GetInstanceAbsPos(&camera->instance, &world);
    EXPECT_EQ(world.x, 5);
    EXPECT_EQ(world.z, 7);
    Reset();
  }
}

// A camera stands where a script put it: in the scene's camera list (B3D_CameraAddToScene), among
// the scene's members (B3D_InstAddToScene takes any instance, a camera too) or under a member
// (B3D_InstAddToInst). A save brings each back into the same list, under the same parent: a
// camera among the members is no camera of the scene, so it must not become the scene's camera.
TEST_F(EngineSave, ACameraComesBackIntoTheListAScriptPutItIn) {
  enum class Place { kCameraList, kMember, kUnderAMember };
  const struct {
    Place place;
    const char* what;
  } kCases[] = {{Place::kCameraList, "the camera list"},
                {Place::kMember, "the members"},
                {Place::kUnderAMember, "under a member"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneRecord* scene = B3D_SceneAlloc();
    CameraRecord* own = B3D_CameraAlloc();  // the scene's own camera, which stays its camera
    InstanceRecord* member = B3D_InstAlloc();
    CameraRecord* camera = B3D_CameraAlloc();
    ASSERT_TRUE(scene && own && member && camera);
    B3D_CameraAddToScene(own, scene);
    AddInstanceToScene(member, scene);
    switch (c.place) {
      case Place::kCameraList: B3D_CameraAddToScene(camera, scene); break;
      case Place::kMember: AddInstanceToScene(&camera->instance, scene); break;
      case Place::kUnderAMember: ASSERT_TRUE(B3D_InstAddToInst(&camera->instance, member)); break;
    }
    const uint32_t sceneHandle = scene->handle, ownHandle = own->instance.handle, memberHandle = member->handle,
                   cameraHandle = camera->instance.handle;
    const bool inList = c.place == Place::kCameraList;
    const InstanceRecord* parent = c.place == Place::kUnderAMember ? member : nullptr;
    ASSERT_EQ(CameraInSceneList(scene, camera), inList);
    ASSERT_EQ(camera->instance.parent, parent);
    ASSERT_EQ(camera->instance.scene, scene);

    const std::string bytes = Save();
    Reset();
    ASSERT_EQ(Load(bytes), 1);
    scene = GetSceneByHandle(sceneHandle);
    own = GetCameraByHandle(ownHandle);
    member = GetInstanceByHandle(memberHandle);
    camera = GetCameraByHandle(cameraHandle);
    ASSERT_TRUE(scene && own && member && camera);
    EXPECT_EQ(CameraInSceneList(scene, camera), inList);
    EXPECT_EQ(camera->instance.scene, scene);
    EXPECT_EQ(camera->instance.parent, parent ? member : nullptr);
    if (c.place == Place::kUnderAMember) {
      EXPECT_EQ(ListFirst(&member->children), &camera->instance.node) << "the camera is the member's child again";
    }
    if (c.place == Place::kMember) {
      bool found = false;
      for (ListNode* n = ListFirst(&scene->members); n; n = ListNext(n)) found = found || n == &camera->instance.node;
      EXPECT_TRUE(found) << "the camera is among the members again";
    }
    EXPECT_EQ(ListFirst(&scene->cameras), &own->instance.node) << "the scene's camera is still its own";
    Reset();
  }
}

// What hangs under a camera of a scene's camera list is in that scene when it was hung there after
// the camera joined the scene, and in none when the camera joined with it already hanging there,
// wherever the parent the camera moves with stands (free, or a member of another scene). A save
// brings each back in the same scene, not into the scene of the camera's parent.
TEST_F(EngineSave, WhatHangsUnderACameraOfTheCameraListComesBackInTheSameScene) {
  const struct {
    bool parentInAnotherScene, hungFirst;
    const char* what;
  } kCases[] = {{false, false, "free parent, hung after the camera joined"},
                {true, false, "parent in another scene, hung after the camera joined"},
                {false, true, "free parent, hung before the camera joined"},
                {true, true, "parent in another scene, hung before the camera joined"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneRecord* scene = B3D_SceneAlloc();
    SceneRecord* other = B3D_SceneAlloc();
    InstanceRecord* parent = B3D_InstAlloc();
    CameraRecord* camera = B3D_CameraAlloc();
    InstanceRecord* child = B3D_InstAlloc();
    InstanceRecord* grandchild = B3D_InstAlloc();
    ASSERT_TRUE(scene && other && parent && camera && child && grandchild);
    ASSERT_TRUE(B3D_InstAddToInst(grandchild, child));
    if (c.parentInAnotherScene) AddInstanceToScene(parent, other);
    ASSERT_TRUE(B3D_InstAddToInst(&camera->instance, parent));
    if (c.hungFirst) {
      ASSERT_TRUE(B3D_InstAddToInst(child, &camera->instance));
    }
    B3D_CameraAddToScene(camera, scene);
    if (!c.hungFirst) {
      ASSERT_TRUE(B3D_InstAddToInst(child, &camera->instance));
    }
    const uint32_t sceneHandle = scene->handle, cameraHandle = camera->instance.handle, childHandle = child->handle,
                   grandchildHandle = grandchild->handle;
    const SceneRecord* expected = c.hungFirst ? nullptr : scene;
    ASSERT_EQ(child->scene, expected);
    ASSERT_EQ(grandchild->scene, expected);

    const std::string bytes = Save();
    Reset();
    ASSERT_EQ(Load(bytes), 1);
    scene = GetSceneByHandle(sceneHandle);
    camera = GetCameraByHandle(cameraHandle);
    child = GetInstanceByHandle(childHandle);
    grandchild = GetInstanceByHandle(grandchildHandle);
    ASSERT_TRUE(scene && camera && child && grandchild);
    expected = c.hungFirst ? nullptr : scene;
    EXPECT_TRUE(CameraInSceneList(scene, camera));
    EXPECT_EQ(child->parent, &camera->instance);
    EXPECT_EQ(child->scene, expected);
    EXPECT_EQ(grandchild->scene, expected);
    Reset();
  }
}

// A camera that moves with a parent from outside its tree and that a script took out of its scene
// (B3D_CameraDeleteFromScene) stands among the free instances, still moving with the parent. A
// save brings it back there: not into the parent's child list, where the parent's children would
// count it, a scene the parent joins would take it in and the parent's free would take it along.
TEST_F(EngineSave, ACameraTakenOutOfItsSceneStaysOutsideItsParentsTree) {
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored from a save" : "as the script left it");
    SceneRecord* scene = B3D_SceneAlloc();
    SceneRecord* other = B3D_SceneAlloc();
    InstanceRecord* parent = B3D_InstAlloc();
    CameraRecord* camera = B3D_CameraAlloc();
    InstanceRecord* child = B3D_InstAlloc();
    ASSERT_TRUE(scene && other && parent && camera && child);
    B3D_InstSetPos(parent, 1000000, 0, 0);
    ASSERT_TRUE(B3D_InstAddToInst(&camera->instance, parent));
    B3D_CameraAddToScene(camera, scene);
    B3D_CameraDeleteFromScene(scene, camera);
    ASSERT_TRUE(B3D_InstAddToInst(child, &camera->instance));
    B3D_InstSetPos(&camera->instance, 5, 6, 7);
    const uint32_t otherHandle = other->handle, parentHandle = parent->handle,
                   cameraHandle = camera->instance.handle, childHandle = child->handle;
    if (restored) {
      const std::string bytes = Save();
      Reset();
      ASSERT_EQ(Load(bytes), 1);
      other = GetSceneByHandle(otherHandle);
      parent = GetInstanceByHandle(parentHandle);
      camera = GetCameraByHandle(cameraHandle);
      child = GetInstanceByHandle(childHandle);
      ASSERT_TRUE(other && parent && camera && child);
    }
    EXPECT_EQ(camera->instance.parent, parent);
    EXPECT_EQ(ListFirst(&parent->children), nullptr) << "the camera is no child of its parent";
    FixedVector world{};
    GetInstanceAbsPos(&camera->instance, &world);
    EXPECT_EQ(world.x, 1000005) << "it moves with its parent";

    AddInstanceToScene(parent, other);
    EXPECT_EQ(camera->instance.scene, nullptr) << "a scene its parent joins does not take it in";
    EXPECT_EQ(child->scene, nullptr);
    FreeInstance(parent);
    ASSERT_EQ(GetCameraByHandle(cameraHandle), camera) << "the parent's free leaves it";
    EXPECT_EQ(camera->instance.parent, nullptr);
    EXPECT_EQ(child->parent, &camera->instance);
    Reset();
  }
}

// A script takes a child of a member out of the scene (B3D_InstDeleteFromScene): it stays under its
// parent, in no scene, with all that hangs under it. A save brings it back so, and what the script
// left in the scene comes back in it.
TEST_F(EngineSave, AChildTakenOutOfItsSceneComesBackInNoScene) {
  enum class Out { kNothing, kChild, kGrandchild };
  const struct Case {
    Out out;
    const char* what;
  } kCases[] = {{Out::kNothing, "nothing taken out"},
                {Out::kChild, "the child taken out"},
                {Out::kGrandchild, "the grandchild taken out"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneRecord* scene = B3D_SceneAlloc();
    InstanceRecord* root = B3D_InstAlloc();
    InstanceRecord* child = B3D_InstAlloc();
    InstanceRecord* grandchild = B3D_InstAlloc();
    ASSERT_TRUE(scene && root && child && grandchild);
    AddInstanceToScene(root, scene);
    ASSERT_TRUE(B3D_InstAddToInst(child, root));
    ASSERT_TRUE(B3D_InstAddToInst(grandchild, child));
    if (c.out != Out::kNothing) InstDeleteFromScene(c.out == Out::kChild ? child : grandchild, scene);
    const uint32_t sceneHandle = scene->handle, rootHandle = root->handle, childHandle = child->handle,
                   grandchildHandle = grandchild->handle;
    const bool childIn = c.out == Out::kNothing || c.out == Out::kGrandchild;
    const bool grandchildIn = c.out == Out::kNothing;
    ASSERT_EQ(child->scene, childIn ? scene : nullptr);
    ASSERT_EQ(grandchild->scene, grandchildIn ? scene : nullptr);

    const std::string bytes = Save();
    Reset();
    ASSERT_EQ(Load(bytes), 1);
    scene = GetSceneByHandle(sceneHandle);
    root = GetInstanceByHandle(rootHandle);
    child = GetInstanceByHandle(childHandle);
    grandchild = GetInstanceByHandle(grandchildHandle);
    ASSERT_TRUE(scene && root && child && grandchild);
    EXPECT_EQ(root->scene, scene);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(grandchild->parent, child);
    EXPECT_EQ(ListFirst(&root->children), &child->node) << "the child still hangs under its parent";
    EXPECT_EQ(child->scene, childIn ? scene : nullptr);
    EXPECT_EQ(grandchild->scene, grandchildIn ? scene : nullptr);
    Reset();
  }
}

// Children scaled with their parent (a 3D text's characters) are placed by the parent's size and
// its size vector: after a load they stand where they stood before the save.
TEST_F(EngineSave, ChildrenScaledWithTheirParentStandWhereTheyStoodBeforeTheSave) {
  InstanceRecord* root = B3D_InstAlloc();
  root->size = 0x20000;
  root->sizeVector[0] = 0x30000;
  root->sizeVector[1] = 0x40000;
  InstanceRecord* character = B3D_InstAlloc();
  B3D_InstAddToInst(character, root);
  character->flags |= kInstScaledWithParent;
  character->position = FixedVector{0x10000, -0x10000, 0x10000, 0};
  InstUpdateWorldTree(root);
  const FixedVector before = character->world;
  ASSERT_EQ(before.y, -0x30000) << "the y offset goes by the first word of the size vector";
  const uint32_t rootHandle = root->handle, characterHandle = character->handle;
  const std::string bytes = Save();
  Reset();
  ASSERT_EQ(Load(bytes), 1);
  InstanceRecord* restored = GetInstanceByHandle(rootHandle);
  ASSERT_NE(restored, nullptr);
  InstUpdateWorldTree(restored);
  const InstanceRecord* back = GetInstanceByHandle(characterHandle);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->world.x, before.x);
  EXPECT_EQ(back->world.y, before.y);
  EXPECT_EQ(back->world.z, before.z);
}

// The container frees the old records only after every section: the restored ones take their
// handles over, and a failed load gives the handles back.
TEST_F(EngineSave, RestoredRecordsTakeOverTheHandlesOfThoseStillThere) {
  InstanceRecord* old = B3D_InstAlloc();
  SceneRecord* oldScene = B3D_SceneAlloc();
  const std::string bytes = Save();
  ASSERT_EQ(Load(bytes.substr(0, bytes.find("CUT ") + 2)), 0);
  EXPECT_EQ(GetInstanceByHandle(old->handle), old);
  EXPECT_EQ(GetSceneByHandle(oldScene->handle), oldScene);
  const uint32_t handle = old->handle, sceneHandle = oldScene->handle;
  ASSERT_EQ(Load(bytes), 1);
  InstanceRecord* restored = GetInstanceByHandle(handle);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, old);
  EXPECT_NE(GetSceneByHandle(sceneHandle), oldScene);
}

// The records whose handles the load gave away go with the pass after the load: none stays behind
// in the engine's lists, and the restored ones keep their handles for good.
TEST_F(EngineSave, RecordsADisplacedHandleBelongedToGoWithTheLoad) {
  InstanceRecord* loose = B3D_InstAlloc();
  InstanceRecord* looseChild = B3D_InstAlloc();
  B3D_InstAddToInst(looseChild, loose);
  SceneRecord* scene = B3D_SceneAlloc();
  InstanceRecord* member = B3D_InstAlloc();
  AddInstanceToScene(member, scene);
  const uint32_t handles[] = {loose->handle, looseChild->handle, member->handle};
  const uint32_t sceneHandle = scene->handle;
  const void* old[] = {loose, looseChild, member, scene};
  const std::string bytes = Save();
  ASSERT_EQ(Load(bytes), 1);
  // The pass the container runs after every section.
  FreeDisplacedEngineRecords();
  // The restored records were made while the old ones still stood, so no address is shared.
  auto listed = [&](ListHead* list, auto recordOf) {
    std::vector<const void*> records;
    for (ListNode* node = ListFirst(list); node; node = ListNext(node)) records.push_back(recordOf(node));
    return records;
  };
  std::vector<const void*> present = listed(&w_.engine().instances, [](ListNode* n) { return (const void*)InstanceOfNode(n); });
  for (const void* s : listed(&w_.engine().scenes, [](ListNode* n) { return (const void*)ListRecord<SceneRecord>(n); })) {
    present.push_back(s);
    auto* record = static_cast<SceneRecord*>(const_cast<void*>(s));
    for (const void* m : listed(&record->members, [](ListNode* n) { return (const void*)InstanceOfNode(n); }))
      present.push_back(m);
  }
  for (const void* record : old)
    EXPECT_EQ(std::find(present.begin(), present.end(), record), present.end()) << "an old record stayed behind";
  for (uint32_t handle : handles) EXPECT_NE(GetInstanceByHandle(handle), nullptr) << handle;
  SceneRecord* restoredScene = GetSceneByHandle(sceneHandle);
  ASSERT_NE(restoredScene, nullptr);
  EXPECT_EQ(InstanceOfNode(ListFirst(&restoredScene->members)), GetInstanceByHandle(handles[2]));
  EXPECT_EQ(InstFirstChild(GetInstanceByHandle(handles[0])), GetInstanceByHandle(handles[1]));
}

// A record freed while another holds its handle leaves the other's entry alone.
TEST_F(EngineSave, FreeingARecordLeavesAHandleItNoLongerHolds) {
  InstanceRecord* first = B3D_InstAlloc();
  InstanceRecord* second = B3D_InstAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  SceneRecord* scene = B3D_SceneAlloc();
  SceneRecord* other = B3D_SceneAlloc();
  HashInsert(w_.engine().handleTable, first->handle, reinterpret_cast<HashValue>(second));
  HashInsert(w_.engine().handleTable, camera->instance.handle, reinterpret_cast<HashValue>(second));
  HashInsert(w_.engine().sceneTable, scene->handle, reinterpret_cast<HashValue>(other));
  const uint32_t handle = first->handle, cameraHandle = camera->instance.handle, sceneHandle = scene->handle;
  FreeInstance(first);
  B3D_CameraFree(camera);
  B3D_SceneFree(scene);
  EXPECT_EQ(GetInstanceByHandle(handle), second);
  EXPECT_EQ(GetInstanceByHandle(cameraHandle), second);
  EXPECT_EQ(GetSceneByHandle(sceneHandle), other);
  HashRemove(w_.engine().handleTable, handle);
  HashRemove(w_.engine().handleTable, cameraHandle);
  HashRemove(w_.engine().sceneTable, sceneHandle);

  // The same for a free a script asks for during a walk, which takes the handles out at once.
  InstanceRecord* queued = B3D_InstAlloc();
  SceneRecord* queuedScene = B3D_SceneAlloc();
  HashInsert(w_.engine().handleTable, queued->handle, reinterpret_cast<HashValue>(second));
  HashInsert(w_.engine().sceneTable, queuedScene->handle, reinterpret_cast<HashValue>(other));
  const uint32_t queuedHandle = queued->handle, queuedSceneHandle = queuedScene->handle;
  BeginScriptFreeWalk();
  ScriptFreeInstance(queued);
  ScriptFreeScene(queuedScene);
  EXPECT_EQ(GetInstanceByHandle(queuedHandle), second);
  EXPECT_EQ(GetSceneByHandle(queuedSceneHandle), other);
  EndScriptFreeWalk();
  EXPECT_EQ(GetInstanceByHandle(queuedHandle), second);
  EXPECT_EQ(GetSceneByHandle(queuedSceneHandle), other);
  HashRemove(w_.engine().handleTable, queuedHandle);
  HashRemove(w_.engine().sceneTable, queuedSceneHandle);
}

// Whatever the process counted before a load, the records made after it are numbered on from the
// highest handle the save brought back, so two games read back from one save hand out the same
// handles.
TEST_F(EngineSave, RecordsMadeAfterALoadAreNumberedOnFromTheSave) {
  InstanceRecord* instance = B3D_InstAlloc();
  SceneRecord* scene = B3D_SceneAlloc();
  TakeRecord* take = AddTake(0);
  const uint32_t handles[3] = {instance->handle, scene->handle, take->handle};
  const std::string bytes = Save();
  std::vector<std::vector<uint32_t>> made;
  for (uint32_t counted : {0u, 40u, 41u}) {
    Reset();
    for (HashTable* table : {w_.engine().handleTable, w_.engine().sceneTable, w_.engine().takeTable}) {
      HashSetKeyCounter(table, counted);
    }
    ASSERT_EQ(Load(bytes), 1);
    made.push_back({B3D_InstAlloc()->handle, B3D_SceneAlloc()->handle, AddTake(0)->handle});
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(made[0][i], handles[i]);
    EXPECT_LT(made[0][i], 40u);
    EXPECT_EQ(made[1][i], made[0][i]);
    EXPECT_EQ(made[2][i], made[0][i]);
  }
}

// One scene with a camera, one placed cut and one take: every record at its size, and a camera
// without an environment source ends its block with 0.
TEST_F(EngineSave, SceneCameraCutAndTakeRecordsHaveTheirSizes) {
  SceneRecord* scene = B3D_SceneAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, scene);
  camera->priority = 9;
  CutRecord cut{};
  cut.handle = 77;
  cut.originFlags = 1;
  cut.originPosition = FixedVector{1, 2, 3, 0};
  ASSERT_TRUE(HashInsert(w_.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut)));
  AddTake(0);
  const std::string bytes = Save();
  HashRemove(w_.engine().cutTable, cut.handle);
  auto tagAt = [&](size_t at) { return bytes.substr(at, 4); };
  auto word = [&](size_t at) { return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + at)); };
  const size_t scen = 4 + 80 + 12 + 4, sceneInst = scen + 4 + 32, cameraBlock = sceneInst + 4 + 480;
  const size_t cuts = cameraBlock + 188, take = cuts + 8 + 52, end = take + 4 + 104;
  EXPECT_EQ(tagAt(scen), "SCEN");
  EXPECT_EQ(tagAt(sceneInst), "INST");
  EXPECT_EQ(word(sceneInst + 4), camera->instance.handle);
  EXPECT_EQ(word(cameraBlock + 46 * 4), 0u) << "no environment source";
  EXPECT_EQ(tagAt(cuts), "CUT ");
  EXPECT_EQ(word(cuts + 4), 1u);
  EXPECT_EQ(word(cuts + 8), 77u);
  EXPECT_EQ(tagAt(take), "TAKE");
  EXPECT_EQ(tagAt(end), "/B3D");
  EXPECT_EQ(bytes.size(), end + 4);
}

// The engine's start makes a lens-flare scene before a save is read; the save's own takes its
// place and the start's goes, whether or not the save's scenes take its handle. Left behind, it
// would stay in the scene list (and in every later save) under no handle or another scene's.
TEST_F(EngineSave, ALoadedLensFlareSceneTakesThePlaceOfTheStartsOne) {
  for (const bool sameHandle : {true, false}) {
    SCOPED_TRACE(sameHandle ? "the start's scene has the saved one's handle" : "another handle");
    if (!sameHandle) B3D_SceneAlloc();  // the save's flare scene lies past another scene
    EnsureLensFlareScene();
    const std::string saved = Save();
    Reset();
    const RecordRef<SceneRecord> started(EnsureLensFlareScene());  // the start's own
    ASSERT_TRUE(started);
    ASSERT_EQ(Load(saved), 1);
    EXPECT_FALSE(started) << "the start's lens-flare scene went";
    const SceneRecord* flare = w_.engine().lensFlareScene.Get();
    ASSERT_NE(flare, nullptr);
    EXPECT_EQ(GetSceneByHandle(flare->handle), flare);
    int32_t scenes = 0;
    for (ListNode* node = ListFirst(&w_.engine().scenes); node; node = ListNext(node)) ++scenes;
    EXPECT_EQ(scenes, sameHandle ? 1 : 2) << "the saved scenes and no other";
    ClearLoadMarks();
    Reset();
  }
}

// A camera holds one texture record whatever its saved count says; reading three would take the
// camera's name and the next records for texture records.
TEST_F(EngineSave, ACameraTextureCountAbove1IsFollowedByOneRecord) {
  SceneRecord* scene = B3D_SceneAlloc();
  EnsureLensFlareScene();  // the load makes it, so the second save holds it too
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, scene);
  B3D_CameraSetCausticAnim(camera, 5);
  ASSERT_NE(camera->causticAnim, nullptr);
  camera->causticAnim->anim = 0;  // no animation table here: the default state
  camera->causticAnim->period = 1234;
  camera->instance.name = DuplicateString("eye");
  B3D_InstAddToInst(B3D_InstAlloc(), &camera->instance);
  const uint32_t handle = camera->instance.handle;
  const std::string good = Save();
  Reset();
  const size_t count = good.find("SCEN") + 4 + 32 + 4 + 480 + 44 * 4;
  ASSERT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(good.data() + count)), 1u);
  std::string three = good;
  three[count + 3] = 3;
  ASSERT_EQ(Load(three), 1);
  CameraRecord* back = GetCameraByHandle(handle);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->causticAnim, nullptr);
  EXPECT_EQ(back->causticAnim->period, 1234);
  EXPECT_STREQ(back->instance.name, "eye");
  EXPECT_NE(InstFirstChild(&back->instance), nullptr);
  ClearLoadMarks();
  EXPECT_EQ(Save(), good) << "written back with a count of 1";
}

// The dynamic body names come back in the added rows, which grow in blocks of 1000.
TEST_F(EngineSave, FifteenHundredDynamicBodyNamesComeBackInTwoBlocks) {
  ASSERT_TRUE(AllocBodyDataTable());
  std::string bytes = EmptySection().bytes;
  StreamBytes names;
  names.Word(1500);
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "body" + std::to_string(i);
    names.bytes += char(name.size());
    names.Text(name);
  }
  names.Word(0);
  const size_t at = 4 + 80 + 4;
  bytes.replace(at, 8, names.bytes);
  EXPECT_EQ(Load(bytes), 1);
  const int32_t fixed = w_.engine().bodyDataFixedRows;
  EXPECT_EQ(w_.engine().bodyDataAddedRows, 1500);
  ASSERT_GE(BodyDataRowIndex(20000 + 1499), 0);
  EXPECT_STREQ(w_.engine().bodyDataRows[BodyDataRowIndex(20000 + 1499)].fileName, "body1499");
  EXPECT_EQ(BodyDataRowIndex(20000 + 1500), -1);
  // The block holds F + 2000 rows (the sanitizer checks the last one is there).
  w_.engine().bodyDataRows[fixed + 1999].loaded = 0;
  FreeBodyDataTable();
}

// A placement of a cut that cannot be loaded is skipped; the rest of the section still loads.
TEST_F(EngineSave, APlacementOfACutWhoseFileIsMissingIsSkipped) {
  std::string bytes = EmptySection().bytes;
  StreamBytes placement;
  placement.Word(1);
  placement.Word(4321);
  for (int i = 1; i < 13; ++i) placement.Word(i);
  const size_t at = bytes.find("CUT ") + 4;
  bytes.replace(at, 4, placement.bytes);
  EXPECT_EQ(Load(bytes), 1);
  EXPECT_EQ(HashGet(w_.engine().cutTable, 4321), 0u);
}

// A take lives only in the take table, so the one a restored take displaces must go with the
// load (LeakSanitizer reports it otherwise), and nothing may still find it.
TEST_F(EngineSave, ATakeTheLoadDisplacesIsFreed) {
  InstanceRecord* actor = B3D_InstAlloc();
  TakeRecord* fresh = TakeAlloc();  // never started: no slots, no cut
  ASSERT_NE(fresh, nullptr);
  TakeRecord* started = AddTake(2);
  started->instances[1] = InstNamedByTake(actor);
  started->word = 0x1234;
  const uint32_t freshHandle = fresh->handle, startedHandle = started->handle, actorHandle = actor->handle;
  const std::string bytes = Save();
  const uint32_t cutBytes = gMemCounters.categoryBytes[kMemCatCut];

  ASSERT_EQ(Load(bytes), 1);
  EXPECT_EQ(HashCount(w_.engine().takeTable), 2u);
  TakeRecord* restored = GetTakeByHandle(startedHandle);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, started);
  EXPECT_EQ(restored->word, 0x1234u);
  ASSERT_EQ(restored->instanceCount, 2);
  EXPECT_EQ(restored->instances[0].Get(), nullptr);
  EXPECT_EQ(restored->instances[1].Get(), GetInstanceByHandle(actorHandle)) << "the restored actor, not the old one";
  EXPECT_NE(restored->instances[1].Get(), actor);
  ASSERT_NE(GetTakeByHandle(freshHandle), nullptr);
  EXPECT_NE(GetTakeByHandle(freshHandle), fresh);
  // Two takes went and two came, all counted with the cuts.
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatCut], cutBytes);
}

// A restored take is an ordinary take: a script that frees it gives back what the load took.
TEST_F(EngineSave, ARestoredTakeIsFreedLikeAnyOther) {
  AddTake(0)->state = kTakeStopped;
  const std::string bytes = Save();
  Reset();
  const uint32_t cutBytes = gMemCounters.categoryBytes[kMemCatCut];
  ASSERT_EQ(Load(bytes), 1);
  ASSERT_EQ(HashCount(w_.engine().takeTable), 1u);
  TakeRecord* take = GetTakeByHandle(HashNextKey(w_.engine().takeTable, 0));
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatCut], cutBytes + sizeof(TakeRecord));
  J3D_TakeFree(take);
  EXPECT_EQ(HashCount(w_.engine().takeTable), 0u);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatCut], cutBytes);
}

struct GammaCase {
  uint32_t word;
  int32_t expected;
};
const GammaCase kGammaCases[] = {{300, 77}, {0, 0}, {255, 255}, {256, 77}};

TEST_F(EngineSave, OnlyAGammaWordFrom0To255IsApplied) {
  for (const GammaCase& c : kGammaCases) {
    w_.engine().gammaValue = 77;
    std::string bytes = EmptySection().bytes;
    StreamBytes gamma;
    gamma.Word(c.word);
    bytes.replace(4 + 11 * 4, 4, gamma.bytes);
    EXPECT_EQ(Load(bytes), 1) << c.word;
    EXPECT_EQ(w_.engine().gammaValue, c.expected) << c.word;
    Reset();
  }
}

TEST_F(EngineSave, AWrongTagAtEachPlaceFails) {
  // One scene so that its own "INST" is there to be damaged.
  SceneRecord* scene = B3D_SceneAlloc();
  (void)scene;
  const std::string good = Save();
  Reset();
  const char* const kTags[] = {"B3D ", "NAME", "INST", "SCEN", "INST", "CUT ", "TAKE", "/B3D"};
  size_t from = 0;
  for (const char* tag : kTags) {
    const size_t at = good.find(tag, from);
    ASSERT_NE(at, std::string::npos) << tag;
    from = at + 4;
    std::string bad = good;
    bad[at] = 'x';
    EXPECT_EQ(Load(bad), 0) << tag << " at " << at;
    Reset();
  }
}

TEST_F(EngineSave, EveryCutOffSectionFailsAndLeavesNothingBehind) {
  w_.Build();
  InstanceRecord* parent = B3D_InstAlloc();
  B3D_InstAddToInst(B3D_InstAlloc(), parent);
  parent->name = DuplicateString("cut short");
  AddTake(1)->instances[0] = InstNamedByTake(parent);
  const std::string good = Save();
  Reset();
  for (size_t length = 0; length + 4 < good.size(); length += 7) {
    EXPECT_EQ(Load(good.substr(0, length)), 0) << length;
    EXPECT_EQ(ListFirst(&w_.engine().instances), nullptr) << length;
    EXPECT_EQ(HashCount(w_.engine().takeTable), 0u) << length;
    Reset();
  }
}

TEST_F(EngineSave, ARepeatedHandleOrAParentCycleFails) {
  InstanceRecord* a = B3D_InstAlloc();
  InstanceRecord* b = B3D_InstAlloc();
  const std::string good = Save();
  const uint32_t ha = a->handle, hb = b->handle;
  Reset();
  const size_t first = 4 + 80 + 12 + 4, second = first + 480;
  auto put = [](std::string& s, size_t at, uint32_t v) {
    StreamBytes w;
    w.Word(v);
    s.replace(at, 4, w.bytes);
  };
  std::string repeated = good;
  put(repeated, second, ha);
  EXPECT_EQ(Load(repeated), 0);
  EXPECT_EQ(ListFirst(&w_.engine().instances), nullptr);
  std::string cycle = good;
  put(cycle, first + 3 * 4, hb);
  put(cycle, second + 3 * 4, ha);
  EXPECT_EQ(Load(cycle), 0);
  EXPECT_EQ(ListFirst(&w_.engine().instances), nullptr);
}


// Links that a damaged section names but nothing holds come back null, never as a saved number
// used as a pointer, and the instance stays a free one; a name that lost its NUL still ends
// inside its block.
TEST_F(EngineSave, LinksThatNameNothingBecomeNullAndANameEndsInsideItsBlock) {
  InstanceRecord* a = B3D_InstAlloc();
  InstanceRecord* b = B3D_InstAlloc();
  a->name = DuplicateString("abc");
  const uint32_t ha = a->handle, hb = b->handle;
  std::string bytes = Save();
  Reset();
  const size_t record = 4 + 80 + 12 + 4;
  auto put = [&](size_t at, uint32_t v) {
    StreamBytes w;
    w.Word(v);
    bytes.replace(at, 4, w.bytes);
  };
  ASSERT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + record)), ha);
  put(record + 3 * 4, 0xDEAD);  // a parent nothing holds
  put(record + 4 * 4, 0xBEEF);  // a scene nothing holds
  put(record + 91 * 4, hb);     // a linked camera that is no camera
  ASSERT_EQ(bytes.substr(record + 480, 4), std::string("abc\0", 4));
  bytes[record + 480 + 3] = 'd';

  ASSERT_EQ(Load(bytes), 1);
  InstanceRecord* back = GetInstanceByHandle(ha);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->parent, nullptr);
  EXPECT_EQ(back->scene, nullptr);
  EXPECT_EQ(back->linkedCamera.Get(), nullptr);
  EXPECT_STREQ(back->name, "abc");
  bool free = false;
  for (ListNode* node = ListFirst(&w_.engine().instances); node; node = ListNext(node))
    free |= InstanceOfNode(node) == back;
  EXPECT_TRUE(free) << "still among the free instances";
  EXPECT_NE(GetInstanceByHandle(hb), nullptr);
}

// A save to a disk that takes no byte answers 0, so the container keeps the last good save.
TEST_F(EngineSave, AWriteThatFailsAnswers0) {
  for (int i = 0; i < 3000; ++i) B3D_InstAlloc()->position = FixedVector{i, i * 7, i * 13, 0};
  FileObject file;
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpen(&file, "full.sav", "wbT", false));
  {
    FullDisk full;
    ASSERT_TRUE(full.active());
    EXPECT_EQ(SaveEngineState(&file), 0);
    FileClose(&file);
  }
}

// A child that names a scene is in its tree's root's, whatever scene its word names. A damaged
// section that names a scene for a child of a free tree, or another scene for a child of a member,
// must not leave the child pointing at that scene: once the scene goes, freeing the tree would
// reach into it (the sanitizer reports that read).
TEST_F(EngineSave, AChildNamingASceneTakesItsRootsScene) {
  for (const bool member : {false, true}) {
    SCOPED_TRACE(member ? "member tree" : "free tree");
    SceneRecord* home = B3D_SceneAlloc();
    SceneRecord* named = B3D_SceneAlloc();
    InstanceRecord* root = B3D_InstAlloc();
    if (member) AddInstanceToScene(root, home);
    InstanceRecord* child = B3D_InstAlloc();
    B3D_InstAddToInst(child, root);
    const uint32_t homeHandle = home->handle, namedHandle = named->handle, childHandle = child->handle;
    std::string bytes = Save();
    Reset();
    // The free trees follow the first "INST"; a member tree follows its scene's header and "INST".
    const size_t childRecord = (member ? 4 + 80 + 12 + 4 + 4 + 32 + 4 : 4 + 80 + 12 + 4) + 480;
    auto word = [&](size_t i) {
      return LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + childRecord + i * 4));
    };
    ASSERT_EQ(word(0), childHandle);
    ASSERT_EQ(word(4), member ? homeHandle : 0u);
    StreamBytes damaged;
    damaged.Word(namedHandle);
    bytes.replace(childRecord + 4 * 4, 4, damaged.bytes);

    ASSERT_EQ(Load(bytes), 1);
    InstanceRecord* back = GetInstanceByHandle(childHandle);
    ASSERT_NE(back, nullptr);
    SceneRecord* loadedHome = GetSceneByHandle(homeHandle);
    EXPECT_EQ(back->scene, member ? loadedHome : nullptr);
    B3D_SceneFree(GetSceneByHandle(namedHandle));
    Reset();  // frees the tree, which leaves the scene its child names
  }
}

// Under a child a script took out of its scene, a damaged section that names the scene for the
// grandchild must not put the grandchild back into it: taking the tree's top out of the scene
// would not reach it (the walk stops at the child in no scene), and once the scene goes, freeing
// the tree would reach into it (the sanitizer reports that read).
TEST_F(EngineSave, ASceneNamedUnderAChildOutOfItsSceneIsDamage) {
  SceneRecord* scene = B3D_SceneAlloc();
  InstanceRecord* root = B3D_InstAlloc();
  InstanceRecord* child = B3D_InstAlloc();
  InstanceRecord* grandchild = B3D_InstAlloc();
  ASSERT_TRUE(scene && root && child && grandchild);
  AddInstanceToScene(root, scene);
  ASSERT_TRUE(B3D_InstAddToInst(child, root));
  ASSERT_TRUE(B3D_InstAddToInst(grandchild, child));
  InstDeleteFromScene(child, scene);
  const uint32_t sceneHandle = scene->handle, rootHandle = root->handle, grandchildHandle = grandchild->handle;
  std::string bytes = Save();
  Reset();
  // The scene's one member tree follows its scene record and "INST": the root, child, grandchild.
  const size_t grandchildRecord = 4 + 80 + 12 + 4 + 4 + 32 + 4 + 2 * 480;
  ASSERT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + grandchildRecord)), grandchildHandle);
  ASSERT_EQ(LoadBE32(reinterpret_cast<const unsigned char*>(bytes.data() + grandchildRecord + 4 * 4)), 0u);
  StreamBytes damaged;
  damaged.Word(sceneHandle);
  bytes.replace(grandchildRecord + 4 * 4, 4, damaged.bytes);

  ASSERT_EQ(Load(bytes), 1);
  scene = GetSceneByHandle(sceneHandle);
  grandchild = GetInstanceByHandle(grandchildHandle);
  ASSERT_TRUE(scene && grandchild);
  EXPECT_EQ(grandchild->scene, nullptr);
  InstDeleteFromScene(GetInstanceByHandle(rootHandle), scene);
  B3D_SceneFree(scene);
  Reset();  // frees the tree
}

// Placed cuts on a game folder with their files: one that only a take names and one that nothing
// names come back loaded with their placements, and the second save is the first.
std::string SaveToFile(const char* name) {
  FileObject file;
  FileObjectInit(&file);
  EXPECT_TRUE(FileOpen(&file, name, "wb", false));
  EXPECT_EQ(SaveEngineState(&file), 1);
  FileClose(&file);
  const auto bytes = TextureWorld::ReadGzip(name);
  return std::string(bytes.begin(), bytes.end());
}

// The demo cut as cuts 1 and 2 of the world's game folder, both loaded and placed at id times
// (100, 200, 300).
void LoadTwoPlacedCuts(EngineTypeWorld& world) {
  const std::string cutText = typetool::CutText(typetool::DemoCut());
  world.WriteLoose("objects/cut/00001.pbd", cutText);
  world.WriteLoose("objects/cut/00002.pbd", cutText);
  for (int32_t id : {1, 2}) {
    CutRecord* cut = J3D_LoadCut(id);
    ASSERT_NE(cut, nullptr) << id;
    cut->originFlags |= 1;
    cut->originPosition = FixedVector{100 * id, 200 * id, 300 * id, 0};
  }
}

TEST(EngineSaveCuts, PlacedCutsNamedOnlyByATakeOrByNothingKeepTheirPlacement) {
  EngineTypeWorld world;
  ASSERT_NO_FATAL_FAILURE(LoadTwoPlacedCuts(world));
  TakeRecord* take = TakeAlloc();
  ASSERT_NE(take, nullptr);
  take->cutHandle = 1;  // named by the take only; cut 2 by nothing
  EnsureLensFlareScene();
  const std::string first = SaveToFile("first.sav");
  ResetEngine3D();
  world.FreeCuts();
  ASSERT_EQ(GetCutByHandle(1), nullptr);

  FileObject file;
  FileObjectInit(&file);
  ASSERT_TRUE(FileOpen(&file, "first.sav", "rb", false));
  EXPECT_EQ(LoadEngineState(&file), 1);
  FileClose(&file);
  for (int32_t id : {1, 2}) {
    const CutRecord* cut = GetCutByHandle(static_cast<uint32_t>(id));
    ASSERT_NE(cut, nullptr) << id;
    EXPECT_TRUE(cut->originFlags & 1) << id;
    EXPECT_EQ(cut->originPosition.y, 200 * id) << id;
  }
  // The container's pass after the load clears the load marks of the records it keeps.
  HashTable* handles = gEngine3D->handleTable;
  for (uint32_t key = HashNextKey(handles, 0); key; key = HashNextKey(handles, key))
    reinterpret_cast<InstanceRecord*>(HashGet(handles, key))->flags2 &= ~(kInst2LoadKeep80 | kInst2LoadFree100);
  EXPECT_EQ(SaveToFile("second.sav"), first);
  ResetEngine3D();
  world.FreeCuts();
}


// The engine as a running game leaves it for a save: the renderer on the null device, a game
// folder for cut files, and the frame driver's render matrices, so the test draws real frames.
class EngineSaveAfterAFrame : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    gSystem = types_.world.block();
    savedMatrices_ = gRenderMatrices;
    gRenderMatrices = RenderMatrixSet{&matrices_[0], &matrices_[1], &matrices_[2], &matrices_[3], &matrices_[4]};
  }
  void TearDown() override {
    Reset();
    FreeEffectRegistry();
    gRenderMatrices = savedMatrices_;
    RenderWorld::TearDown();
  }
  // What a load replaces; the take records go alone, the instances their slots name are the world's.
  void Reset() {
    HashTable* table = gEngine3D->takeTable;
    while (uint32_t key = HashNextKey(table, 0)) TakeRecordFree(reinterpret_cast<TakeRecord*>(HashRemove(table, key)));
    ResetEngine3D();
    types_.FreeCuts();
  }
  static std::string SaveNow() { return SaveToFile("frame.sav"); }
  static int32_t LoadNow() {
    FileObject file;
    FileObjectInit(&file);
    EXPECT_TRUE(FileOpen(&file, "frame.sav", "rb", false));
    const int32_t ok = LoadEngineState(&file);
    FileClose(&file);
    return ok;
  }

  EngineTypeWorld types_;
  GpuMatrix matrices_[5] = {};
  RenderMatrixSet savedMatrices_{};
};

// Two sections, compared where they first differ (a dump of both would bury the place).
void ExpectSameBytes(const std::string& got, const std::string& expected) {
  const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const size_t offset = static_cast<size_t>(at.first - got.begin());
  EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size() << ", first difference at byte "
                               << offset;
}

// A take as a script leaves it once started, with k slots.
TakeRecord* StartedTake(int32_t k) {
  TakeRecord* take = TakeAlloc();
  take->instanceCount = k;
  if (k) {
    take->instances =
        TakeSlotsAlloc(k);
  }
  take->state = kTakeStopped;
  return take;
}

// Free trees, two scenes with member trees of depth 2, a camera that is an instance's child, names,
// texture animations, dynamic body and cut names, placed cuts that only a take or nothing names,
// and takes with 0 and 2 slots, after a frame drawn over a camera that sees a lens-flare source:
// written, reset, read and written again to the same bytes, with the links back.
TEST_F(EngineSaveAfterAFrame, ABusyEngineComesBackByteForByte) {
  ASSERT_NO_FATAL_FAILURE(LoadTwoPlacedCuts(types_));

  // Dynamic body and cut names; loading the flare types below adds one for the flare's body.
  ASSERT_TRUE(SetAddedBodyRows(3));
  ASSERT_TRUE(SetAddedCutRows(1));
  SetBodyDataName(20000 + 2, "late body");
  SetCutDataName(50000, "late cut");
  // The flare types the frame draws the sun's flare with (read again by every load).
  for (const typetool::TypeFile& file : typetool::DemoTypeFiles())
    if (std::string(file.name) == "Lensflares") types_.WriteTypeFile(file.name, file.fields, false);
  LoadLensflares(gEngine3D);
  ASSERT_GT(gEngine3D->lensFlareTypeCount, 0);
  gSystem->textureOptions |= kTextureOptionLensFlares;

  SceneRecord* first = B3D_SceneAlloc();
  first->systemScale = 0.01f;
  CameraRecord* viewer = B3D_CameraAlloc();
  B3D_CameraAddToScene(viewer, first);
  CameraSetViewport(viewer, 0, kOne, 0, kOne);
  B3D_CameraSetPri(viewer, 3);
  viewer->fieldOfView = 0x2000;
  viewer->cameraFlags |= kCameraLensFlares;
  InstanceRecord* sun = B3D_InstAlloc();
  AddInstanceToScene(sun, first);
  sun->flags |= kInstLensFlareSource;
  sun->flareType = 0;
  B3D_InstSetPos(sun, 0, 0, 5000);
  InstanceRecord* corona = B3D_InstAlloc();
  B3D_InstAddToInst(corona, sun);
  B3D_InstAddToInst(B3D_InstAlloc(), corona);
  B3D_SceneEnable(first);

  InstanceRecord* freeRoot = B3D_InstAlloc();
  InstanceRecord* freeChild = B3D_InstAlloc();
  B3D_InstAddToInst(freeChild, freeRoot);
  freeRoot->name = DuplicateString("drifter");
  SceneRecord* second = B3D_SceneAlloc();
  second->systemScale = 0.02f;
  InstanceRecord* member = B3D_InstAlloc();
  AddInstanceToScene(member, second);
  InstanceRecord* child = B3D_InstAlloc();
  B3D_InstAddToInst(child, member);
  InstanceRecord* grandChild = B3D_InstAlloc();
  B3D_InstAddToInst(grandChild, child);
  grandChild->velocity = FixedVector{4, 5, 6, 0};
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, second);
  camera->instance.parent = member;
  camera->environmentSource = viewer->instance.handle;
  member->linkedCamera = camera;
  camera->instance.name = DuplicateString("eye");
  // Texture animations on an instance and on the camera (default states: no animation table here).
  grandChild->texAnims = TexAnimCreateRecords(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(grandChild->texAnims, nullptr);
  grandChild->texAnimCount = 2;
  grandChild->texAnims[1].period = 700;
  B3D_CameraSetCausticAnim(camera, 5);
  ASSERT_NE(camera->causticAnim, nullptr);
  camera->causticAnim->anim = 0;
  camera->causticAnim->period = 900;
  StartedTake(0)->scene = second;
  TakeRecord* two = StartedTake(2);
  two->instances[0] = InstNamedByTake(child);
  two->instance = freeChild;
  two->cutHandle = 1;  // cut 1 is named by this take only, cut 2 by nothing

  UpdateEngine3DFrame();
  SceneRecord* flares = gEngine3D->lensFlareScene.Get();
  ASSERT_NE(flares, nullptr) << "the frame makes the lens-flare scene";
  ASSERT_NE(ListFirst(&viewer->nodes), nullptr) << "the camera saw the flare source";
  EXPECT_NE(ListFirst(&flares->members), nullptr) << "the flare's sprites";
  auto handleOf = [](const InstanceRecord* instance) { return instance ? instance->handle : 0u; };
  const uint32_t flareHandle = flares->handle, probeHandle = handleOf(gEngine3D->lensFlareInstance.Get());
  const uint32_t cameraHandle = camera->instance.handle, memberHandle = member->handle;

  const std::string saved = SaveNow();
  EXPECT_EQ(ListFirst(&viewer->nodes), nullptr) << "the per-frame nodes are not saved";
  EXPECT_EQ(ListFirst(&flares->members), nullptr) << "nor the sprites they own";
  Reset();
  ASSERT_EQ(GetCutByHandle(1), nullptr);
  ASSERT_EQ(LoadNow(), 1);
  auto* loadedCamera = GetCameraByHandle(cameraHandle);
  ASSERT_NE(loadedCamera, nullptr);
  EXPECT_TRUE(loadedCamera->instance.flags2 & kInst2LoadFree100);
  // The container's pass after the load clears the load marks of the records it keeps.
  for (uint32_t key = HashNextKey(gEngine3D->handleTable, 0); key; key = HashNextKey(gEngine3D->handleTable, key))
    reinterpret_cast<InstanceRecord*>(HashGet(gEngine3D->handleTable, key))->flags2 &= ~(kInst2LoadKeep80 | kInst2LoadFree100);
  ExpectSameBytes(SaveNow(), saved);

  ASSERT_NE(gEngine3D->lensFlareScene.Get(), nullptr);
  EXPECT_EQ(gEngine3D->lensFlareScene.Get(), GetSceneByHandle(flareHandle));
  EXPECT_EQ(handleOf(gEngine3D->lensFlareInstance.Get()), probeHandle);
  auto* back = GetCameraByHandle(cameraHandle);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->instance.parent, GetInstanceByHandle(memberHandle));
  ASSERT_NE(back->instance.scene, nullptr);
  EXPECT_EQ(ListRecord<CameraRecord>(ListFirst(&back->instance.scene->cameras)), back);
  EXPECT_EQ(GetInstanceByHandle(memberHandle)->linkedCamera.Get(), back);
  ASSERT_NE(back->causticAnim, nullptr);
  EXPECT_EQ(back->causticAnim->period, 900);
  EXPECT_GE(gEngine3D->bodyDataAddedRows, 3);
  EXPECT_STREQ(gEngine3D->bodyDataRows[BodyDataRowIndex(20000 + 2)].fileName, "late body");
  for (int32_t id : {1, 2}) {
    const CutRecord* cut = GetCutByHandle(static_cast<uint32_t>(id));
    ASSERT_NE(cut, nullptr) << id;
    EXPECT_TRUE(cut->originFlags & 1) << id;
    EXPECT_EQ(cut->originPosition.y, 200 * id) << id;
  }
  // The restored engine draws its next frame with the lens-flare scene it brought back.
  UpdateEngine3DFrame();
  EXPECT_EQ(GetSceneByHandle(flareHandle), gEngine3D->lensFlareScene.Get());
}

}  // namespace
