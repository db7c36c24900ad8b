// Take start over a hand-built three-path cut, the scene matrix pass over hand-built member
// trees (pass range, world transforms, the linked-part mean and the lists of freed parts), and the
// body collision test
// against a recording stand-in of the collision model test, which this program links in place
// of the engine's own.
#include "scene/scene_update.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/hash_table.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "scene/collision_model.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/take_records.h"
#include "support/engine_fixture.h"

// The recording stand-in of the collision model test.
namespace {

// One recorded call to the collision model test, with every argument copied into the record so a
// test can read it after the call returns.
struct CollideCall {
  int32_t flags, contactLimit;
  float r1[3][3], t1[3], s1;
  CollisionModel* model1;
  float r2[3][3], t2[3], s2;
  CollisionModel* model2;
  float distanceLimit;
  float* nearestSlot;
};
// Every call in the order made; BodyCollide::SetUp empties it, and so does each case that counts
// calls.
std::vector<CollideCall> gCollideCalls;
// The value each recorded call returns; a case sets kCollideModelNotBuilt to show the caller then
// answers no contact.
int32_t gCollideResult = kCollideDone;
// What RecordingContactCount answers, set apart from the call result so a case can leave stale
// contacts behind a failed test.
int32_t gContacts = 0;

// The matrices and translations arrive as pointers, so each element is copied out one by one;
// keeping the pointers would leave the record reading whatever the caller's buffers hold later.
int32_t RecordingCollide(int32_t flags, int32_t contactLimit, const float r1[3][3], const float t1[3], float s1,
                           CollisionModel* model1, const float r2[3][3], const float t2[3], float s2,
                           CollisionModel* model2, float distanceLimit, float* nearestSlot) {
  CollideCall call{flags, contactLimit, {}, {}, s1, model1, {}, {}, s2, model2, distanceLimit, nearestSlot};
  for (int i = 0; i < 3; ++i) {
    call.t1[i] = t1[i];
    call.t2[i] = t2[i];
    for (int j = 0; j < 3; ++j) {
      call.r1[i][j] = r1[i][j];
      call.r2[i][j] = r2[i][j];
    }
  }
  gCollideCalls.push_back(call);
  return gCollideResult;
}

// Hands back gContacts whether or not a call was made; only the caller's own checks decide if it
// is read.
int32_t RecordingContactCount() { return gContacts; }

// Makes a root member with an empty child list, identity orientation, unit scale of kFixedOne per
// axis and no body (-1), then appends it to the scene's members; the instance is returned so a
// caller can go on setting it, as the pass-range test sets passNumber.
InstanceRecord* Member(SceneRecord* scene, InstanceRecord* instance, FixedVector position) {
  ListInit(&instance->children);
  instance->scene = scene;
  instance->position = position;
  MatrixSetIdentity(&instance->matrix);
  instance->scale = {kFixedOne, kFixedOne, kFixedOne, 0};
  instance->bodyId = -1;
  ListAddTail(&scene->members, &instance->node);
  return instance;
}

// Gives each test an engine through fixture_ (its cut table and body cache) and a scene whose
// member, camera and render-entry lists are empty, so tests may append to them straight away.
class SceneUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ListInit(&scene_.members);
    ListInit(&scene_.cameras);
    ListInit(&scene_.renderEntries);
  }

  EngineFixture fixture_;
  // Value-initialised, so the pass range and every other field start at zero.
  SceneRecord scene_{};
};

// ---------------------------------------------------------------------------------------------
// Take start.

class TakeStart : public SceneUpdate {
 protected:
  void SetUp() override {
    SceneUpdate::SetUp();
    // Paths 0 and 2 hold one key at time 0, so they end as they start; path 1 runs a second.
    for (int i = 0; i < 2; ++i) keys_[i].time = i * 1000;
    // Paths 0 and 2 share the single key at time 0, and path 1 takes both keys, 0 and 1000.
    paths_[0].positions = {1, &keys_[0]};
    paths_[1].positions = {2, keys_};
    paths_[2].positions = {1, &keys_[0]};
    cut_.handle = 9;
    cut_.pathCount = 3;
    cut_.paths = paths_;
    // Registers the cut under handle 9; a take naming handle 10 finds no cut here.
    HashInsert(fixture_.engine().cutTable, cut_.handle, reinterpret_cast<HashValue>(&cut_));
  }

  PositionKey keys_[2] = {};
  PathRecord paths_[3] = {};
  CutRecord cut_{};
  InstanceRecord instances_[3] = {};
  TakeRecord take_{};
};

TEST_F(TakeStart, RunsOnlyWhenSomeStartedPathIsStillPlaying) {
  struct Case {
    const char* what;
    uint32_t cutHandle;
    int32_t instanceCount;
    bool slot[3];
    bool running;
  };
  // Only path 1 keeps playing, so a take runs exactly when slot 1 is filled and within the count.
  const Case kCases[] = {
      {"a playing path among ended ones", 9, 3, {true, true, true}, true},
      {"the playing path alone", 9, 3, {false, true, false}, true},
      {"every started path ended at once", 9, 3, {true, false, true}, false},
      {"no instance at all", 9, 3, {false, false, false}, false},
      {"slots past the instance count are never read", 9, 1, {true, false, false}, false},
      {"a cut that is not loaded", 10, 3, {true, true, true}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    take_.cutHandle = c.cutHandle;
    take_.instanceCount = c.instanceCount;
    // Preset to stopped so a take that stays stopped shows the call left the state alone.
    take_.state = kTakeStopped;
    // The take's array is as long as its count, so a read past it is caught.
    std::vector<RecordRef<InstanceRecord>> slots(static_cast<size_t>(c.instanceCount));
    for (int i = 0; i < c.instanceCount; ++i) {
      // Cleared each case so the path number, cut handle and flags set by an earlier case do not
      // carry over.
      instances_[i] = InstanceRecord{};
      // Preset so the test can see which started instance has the flag cleared: only the one on
      // the path that still plays.
      instances_[i].jobFlags = kJobEndReported;
      slots[i] = c.slot[i] ? &instances_[i] : nullptr;
    }
    take_.instances = slots.data();
    EXPECT_EQ(TakeStartPaths(&take_), c.running);
    EXPECT_EQ(take_.state, c.running ? kTakeRunning : kTakeStopped);
    for (int i = 0; i < c.instanceCount; ++i) {
      // Empty slots and the unloaded cut start nothing, so there is nothing on the instance to
      // check.
      if (!c.slot[i] || c.cutHandle != cut_.handle) continue;
      EXPECT_EQ(instances_[i].pathNumber, i);
      EXPECT_EQ(instances_[i].cutHandle, cut_.handle);
      // Path 1 is the one with two keys, so only instance 1 loses the flag; the single-key paths
      // end at once and keep it.
      EXPECT_EQ(instances_[i].jobFlags & kJobEndReported, i == 1 ? 0u : kJobEndReported);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The matrix pass.

// The range starts from 0 and 0, so pass 0 is always walked: members all in pass 4 walk 0..4.
TEST_F(SceneUpdate, PassRangeIsTheMembersLeastAndGreatestCountingPassZero) {
  struct Case {
    const char* what;
    std::vector<int32_t> passes;
    int32_t first, last;
  };
  const Case kCases[] = {
      {"no members: 0..0", {}, 0, 0},
      {"least and greatest", {5, 3, 7}, 0, 7},
      {"all above 0", {4, 4}, 0, 4},
      {"all below 0", {-3, -1}, -3, 0},
      {"below 0", {-2, 1}, -2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Drops the last case's members, whose vector was destroyed at the end of that iteration.
    ListInit(&scene_.members);
    std::vector<InstanceRecord> members(c.passes.size());
    for (size_t i = 0; i < members.size(); ++i) Member(&scene_, &members[i], {})->passNumber = c.passes[i];
    // Seeded with values outside every expected range, so a pass that only widened the old range
    // instead of starting again from 0..0 would fail.
    scene_.firstPass = 9;
    scene_.lastPass = 12;
    SceneUpdateMatrices(&scene_);
    EXPECT_EQ(scene_.firstPass, c.first);
    EXPECT_EQ(scene_.lastPass, c.last);
  }
}

// A rotated root with a child and grandchild that are reached only through the children lists, not
// the member list.
TEST_F(SceneUpdate, MemberTreesTakeTheirWorldTransformsFromTheRootDown) {
  InstanceRecord root{}, child{}, grandchild{};
  Member(&scene_, &root, {100, 200, 300, 0});
  // A quarter turn: the local x axis points along world y.
  root.matrix.m[0][0] = 0;
  root.matrix.m[0][1] = kFixedOne;
  root.matrix.m[1][0] = -kFixedOne;
  root.matrix.m[1][1] = 0;
  // The world place is rebuilt from position each pass, not added to the old one.
  root.world = {7, 7, 7, 0};  // stale, from the last frame
  // Neither node is appended to the scene, so the pass can reach them only through the root's
  // tree.
  for (InstanceRecord* node : {&child, &grandchild}) {
    ListInit(&node->children);
    MatrixSetIdentity(&node->matrix);
    node->scale = {kFixedOne, kFixedOne, kFixedOne, 0};
  }
  child.position = {10, 0, 0, 0};
  grandchild.position = {0, 3, 5, 0};
  child.parent = &root;
  grandchild.parent = &child;
  ListAddTail(&root.children, &child.node);
  ListAddTail(&child.children, &grandchild.node);

  SceneUpdateMatrices(&scene_);
  EXPECT_EQ(root.world.x, 100);
  EXPECT_EQ(root.world.y, 200);
  EXPECT_EQ(root.world.z, 300);
  // The root's world matrix is its own matrix, since it has no parent.
  EXPECT_EQ(root.worldMatrix.m[1][0], -kFixedOne);
  EXPECT_EQ(child.world.x, 100);
  // The child's offset (10,0,0) turns into (0,10,0), so 200 becomes 210.
  EXPECT_EQ(child.world.y, 210);
  EXPECT_EQ(child.world.z, 300);
  // An identity child matrix under the root keeps the root's quarter turn.
  EXPECT_EQ(child.worldMatrix.m[0][1], kFixedOne);
  // The grandchild's (0,3,5) turns into (-3,0,5) and is added to the child's (100,210,300).
  EXPECT_EQ(grandchild.world.x, 100 - 3);
  EXPECT_EQ(grandchild.world.y, 210);
  EXPECT_EQ(grandchild.world.z, 305);
}

// The view and every distance to a camera come from its world copies; a camera that never got
// them looked from the origin through a zero matrix, and its scene showed nothing.
TEST_F(SceneUpdate, TheScenesCamerasTakeTheirWorldCopiesFromTheirPlace) {
  // The camera is linked only into the scene's camera list, never into its members.
  CameraRecord camera{};
  ListInit(&camera.instance.children);
  camera.instance.position = {-40, 250, 1200, 0};
  // The rest of the matrix stays zero from value-initialisation, so these three entries make the
  // whole turn.
  camera.instance.matrix.m[0][1] = kFixedOne;  // a quarter turn about z
  camera.instance.matrix.m[1][0] = -kFixedOne;
  camera.instance.matrix.m[2][2] = kFixedOne;
  camera.instance.world = {7, 7, 7, 0};  // stale, or never set
  ListAddTail(&scene_.cameras, &camera.instance.node);

  SceneUpdateMatrices(&scene_);
  EXPECT_EQ(camera.instance.world.x, -40);
  EXPECT_EQ(camera.instance.world.y, 250);
  EXPECT_EQ(camera.instance.world.z, 1200);
  // With no parent, the world matrix is a straight copy of the camera's own matrix.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(camera.instance.worldMatrix.m[r][c], camera.instance.matrix.m[r][c]) << r << c;
  EXPECT_EQ(scene_.firstPass, 0);  // a camera is no member: the pass range stays the members'
  EXPECT_EQ(scene_.lastPass, 0);
  // Unlinks the local camera so the scene's list holds no node of it once the test returns.
  ListRemove(&camera.instance.node);
}

// For (-10,20,31) and (-15,25,30) the sums are (-25,45,61); halved toward zero they give
// (-12,22,30).
TEST_F(SceneUpdate, ALinkedPartHolderStandsAtTheTruncatedMeanOfThePartsFound) {
  struct Case {
    const char* what;
    std::vector<const char*> bones;
    FixedVector world;
  };
  // The parts stand at (-10, 20, 31) and (-15, 25, 30); the holder at (1, 2, 3).
  const Case kCases[] = {
      {"two found, one missing: the mean of the found, toward zero", {"Arm", "Gone", "Leg"}, {-12, 22, 30, 0}},
      {"one found", {"Leg"}, {-15, 25, 30, 0}},
      {"none found: the holder keeps its place", {"Gone"}, {1, 2, 3, 0}},
  };
  // Cut 21 names path 0 "Arm" and path 1 "Leg"; the bone names are matched against these, and a
  // member on that cut and path number is taken as the part.
  PathRecord paths[2] = {};
  paths[0].name = const_cast<char*>("Arm");
  paths[1].name = const_cast<char*>("Leg");
  CutRecord cut{};
  cut.handle = 21;
  cut.pathCount = 2;
  cut.paths = paths;
  HashInsert(fixture_.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ListInit(&scene_.members);
    InstanceRecord holder{}, arm{}, leg{};
    Member(&scene_, &holder, {1, 2, 3, 0});
    Member(&scene_, &arm, {-10, 20, 31, 0});
    Member(&scene_, &leg, {-15, 25, 30, 0});
    // The flag and body id 5 send the pass to the body cache, where entry 5 lists the bone names
    // to resolve.
    holder.flags2 = kInst2HasLinkedParts;
    holder.bodyId = 5;
    // The arm runs path 0 and the leg path 1, matching the cut's path names.
    for (int i = 0; i < 2; ++i) {
      InstanceRecord* part = i == 0 ? &arm : &leg;
      part->cutHandle = cut.handle;
      part->pathNumber = i;
    }
    std::vector<char*> names;
    for (const char* bone : c.bones) names.push_back(const_cast<char*>(bone));
    BodyMesh mesh{};
    mesh.boneCount = static_cast<int32_t>(names.size());
    mesh.boneNames = names.data();
    BodyMesh* meshes[] = {&mesh};
    BodyRecord body{};
    body.meshCount = 1;
    body.meshes = meshes;
    ASSERT_TRUE(BodyCacheInsert(5, &body));

    SceneUpdateMatrices(&scene_);
    // The list has one entry per bone name, a missing one included, so the count equals the bones,
    // not the parts found.
    ASSERT_EQ(holder.linkedPartCount, mesh.boneCount);
    EXPECT_EQ(holder.world.x, c.world.x);
    EXPECT_EQ(holder.world.y, c.world.y);
    EXPECT_EQ(holder.world.z, c.world.z);
    const RecordRef<InstanceRecord>* resolved = holder.linkedParts;
    SceneUpdateMatrices(&scene_);  // a resolved list is kept
    EXPECT_EQ(holder.linkedParts, resolved);

    // Frees the list built by the pass before the local holder goes out of scope.
    InstFreeLinkedParts(&holder);
    HashRemove(fixture_.engine().bodyCache, 6);
  }
  HashRemove(fixture_.engine().cutTable, cut.handle);
}

// A freed part leaves no holder reading it: the holders' lists are built again from the names,
// wherever the part stood when it was freed, and a list nobody dropped reads the part as none.
// ASan reports the read of a freed part.
TEST_F(SceneUpdate, AFreedLinkedPartLeavesEveryHolderAndTheNextPassBuildsTheListAgain) {
  // Four ways the arm part can go: freed itself, freed with the tree it hangs in, moved to another
  // scene first, or freed with its linked-part flag cleared so no holder is told.
  enum Freed { kPart, kTreeHoldingPart, kPartMovedAway, kPartUntold };
  struct Case {
    const char* what;
    Freed freed;
  };
  const Case kCases[] = {
      {"the part", kPart},
      {"the member tree the part hangs in", kTreeHoldingPart},
      {"a part moved to another scene since", kPartMovedAway},
      // As if the part's free skipped the holders: their lists stay, naming the freed part.
      {"a part whose free tells no holder", kPartUntold},
  };
  PathRecord paths[2] = {};
  paths[0].name = const_cast<char*>("Arm");
  paths[1].name = const_cast<char*>("Leg");
  CutRecord cut{};
  cut.handle = 21;
  cut.pathCount = 2;
  cut.paths = paths;
  HashInsert(fixture_.engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  // Writable copies of the names, kept alive for the whole test, because the mesh stores char
  // pointers.
  char arm[] = "Arm", leg[] = "Leg";
  char* names[] = {arm, leg};
  BodyMesh mesh{};
  mesh.boneCount = 2;
  mesh.boneNames = names;
  BodyMesh* meshes[] = {&mesh};
  BodyRecord body{};
  body.meshCount = 1;
  body.meshes = meshes;
  ASSERT_TRUE(BodyCacheInsert(5, &body));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Scenes and instances come from the engine allocators so FreeInstance and B3D_SceneFree run
    // their real paths.
    SceneRecord* scene = B3D_SceneAlloc();
    SceneRecord* other = B3D_SceneAlloc();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(other, nullptr);
    // Sets the place before adding the instance to the scene.
    const auto place = [](InstanceRecord* i, SceneRecord* in, FixedVector at) {
      i->position = at;
      AddInstanceToScene(i, in);
      return i;
    };
    // Two holders, so every list that names the part is dropped, not only the first.
    InstanceRecord* holders[] = {place(B3D_InstAlloc(), scene, {1, 2, 3, 0}),
                                 place(B3D_InstAlloc(), scene, {4, 5, 6, 0})};
    for (InstanceRecord* holder : holders) {
      holder->flags2 |= kInst2HasLinkedParts;
      holder->bodyId = 5;
    }
    // The arm hangs under this shoulder instead of being a member, so freeing the shoulder frees
    // the arm with its tree.
    InstanceRecord* shoulder = place(B3D_InstAlloc(), scene, {0, 0, 0, 0});
    InstanceRecord* armPart = B3D_InstAlloc();
    armPart->position = {-10, 20, 31, 0};
    ASSERT_TRUE(B3D_InstAddToInst(armPart, shoulder));
    InstanceRecord* legPart = place(B3D_InstAlloc(), scene, {-15, 25, 30, 0});
    armPart->cutHandle = legPart->cutHandle = cut.handle;
    armPart->pathNumber = 0;
    legPart->pathNumber = 1;
    // The first pass builds both lists; the mean of -10 and -15 is -12.5, which truncates to -12.
    SceneUpdateMatrices(scene);
    for (InstanceRecord* holder : holders) {
      ASSERT_EQ(holder->linkedPartCount, 2);
      ASSERT_EQ(holder->linkedParts[0].Get(), armPart);
      EXPECT_EQ(holder->world.x, -12);
    }

    if (c.freed == kPartMovedAway) AddInstanceToScene(armPart, other);
    // Clearing the flag means the arm's free does not reach the holders, so only the next pass can
    // notice the part is gone.
    if (c.freed == kPartUntold) armPart->flags3 &= ~kInst3LinkedPart;
    FreeInstance(c.freed == kTreeHoldingPart ? shoulder : armPart);
    SceneUpdateMatrices(scene);
    for (InstanceRecord* holder : holders) {
      ASSERT_EQ(holder->linkedPartCount, 2);
      // The freed slot reads as no part, so the mean comes from the leg alone and gives
      // (-15,25,30).
      EXPECT_EQ(holder->linkedParts[0].Get(), nullptr);
      EXPECT_EQ(holder->linkedParts[1].Get(), legPart);
      EXPECT_EQ(holder->world.x, -15);
      EXPECT_EQ(holder->world.y, 25);
      EXPECT_EQ(holder->world.z, 30);
    }
    // The holders go first here, the part after them: nothing is left to drop.
    B3D_SceneFree(scene);
    // The other scene goes second, taking the moved arm part with it.
    B3D_SceneFree(other);
  }
  HashRemove(fixture_.engine().bodyCache, 6);
  HashRemove(fixture_.engine().cutTable, cut.handle);
}

// ---------------------------------------------------------------------------------------------
// The body collision test.

class BodyCollide : public SceneUpdate {
 protected:
  // Routes the body collision test to the recorder and resets what it records; bodies 3 and 4
  // carry models, and body 8 is cached but has no model.
  void SetUp() override {
    SceneUpdate::SetUp();
    SetBodyCollideTest(RecordingCollide, RecordingContactCount);
    gCollideCalls.clear();
    gCollideResult = kCollideDone;
    gContacts = 0;
    bodyA_.collision = modelA();
    bodyB_.collision = modelB();
    ASSERT_TRUE(BodyCacheInsert(3, &bodyA_));
    ASSERT_TRUE(BodyCacheInsert(4, &bodyB_));
    bodyNone_.collision = nullptr;
    ASSERT_TRUE(BodyCacheInsert(8, &bodyNone_));
    // A's world matrix holds 1..9 by rows, B's 10..18.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // A holds 1..9 times kFixedOne; B holds 10..18 times kFixedOne halved, so B's (1,1) entry
        // is 14 halves, that is 7.
        a_.worldMatrix.m[r][c] = (r * 3 + c + 1) * kFixedOne;
        b_.worldMatrix.m[r][c] = (r * 3 + c + 10) * kFixedOne / 2;
      }
    a_.world = {10, 20, 30, 0};
    b_.world = {-40, 50, -60, 0};
    // Sizes of two and one half in fixed units, which show how the scale reaches the call.
    a_.size = 2 * kFixedOne;
    b_.size = kFixedOne / 2;
    a_.bodyId = 3;
    b_.bodyId = 4;
  }
  // Passing nulls takes the recorder out again, so later tests do not reach it.
  void TearDown() override {
    SetBodyCollideTest(nullptr, nullptr);
    SceneUpdate::TearDown();
  }
  // Two distinct addresses in modelStorage_; the recorder only stores them and the test compares
  // them, and nothing reads through them.
  CollisionModel* modelA() { return reinterpret_cast<CollisionModel*>(&modelStorage_[0]); }
  CollisionModel* modelB() { return reinterpret_cast<CollisionModel*>(&modelStorage_[1]); }

  int modelStorage_[2] = {};
  BodyRecord bodyA_{}, bodyB_{}, bodyNone_{};
  InstanceRecord a_{}, b_{};
};

TEST_F(BodyCollide, ModelsArePlacedWithTheFirstTwoAxesExchanged) {
  gContacts = 2;
  float nearest = 5.0f;
  // The answer is the contact count of 2, not the call's result.
  EXPECT_EQ(BodyCollideModels(&a_, &b_, 12, 8, 0.25f, &nearest), 2);
  ASSERT_EQ(gCollideCalls.size(), 1u);
  const CollideCall& call = gCollideCalls[0];
  // A's rows 0 and 1 swapped, then their first two columns swapped, and each entry divided by
  // kFixedOne: A's row 1 (4,5,6) becomes row 0 (5,4,6).
  const float ra[3][3] = {{5, 4, 6}, {2, 1, 3}, {8, 7, 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(testing::Message() << i << "," << j);
      EXPECT_EQ(call.r1[i][j], ra[i][j]);
      // Each of B's entries is A's plus 9, halved; the [0][0] entry is (5+9)/2 = 7, which is B's
      // (1,1).
      EXPECT_EQ(call.r2[i][j], (ra[i][j] + 9) / 2);
    }
  // Translations swap x and y as well: (10,20,30) becomes (20,10,30).
  const float ta[3] = {20, 10, 30}, tb[3] = {50, -40, -60};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(call.t1[i], ta[i]);
    EXPECT_EQ(call.t2[i], tb[i]);
  }
  // The sizes arrive as their raw fixed values turned into floats, not divided by kFixedOne.
  EXPECT_EQ(call.s1, 2.0f * kFixedOne);
  EXPECT_EQ(call.s2, 0.5f * kFixedOne);
  EXPECT_EQ(call.model1, modelA());
  EXPECT_EQ(call.model2, modelB());
  EXPECT_EQ(call.flags, 12);
  EXPECT_EQ(call.contactLimit, 8);
  EXPECT_EQ(call.distanceLimit, 0.25f);
  EXPECT_EQ(call.nearestSlot, &nearest);
}

// A missing body, an unloaded body or a body without a model makes no call at all; a call whose
// model is not built still counts as one call but answers 0.
TEST_F(BodyCollide, AnswersNoContactWithoutTwoModelsOrAFinishedTest) {
  struct Case {
    const char* what;
    int32_t bodyA, bodyB;
    int32_t result, contacts;
    size_t calls;
    int32_t answer;
  };
  const Case kCases[] = {
      {"touching", 3, 4, kCollideDone, 1, 1, 1},
      {"apart", 3, 4, kCollideDone, 0, 1, 0},
      {"the second body has no model", 3, 8, kCollideDone, 1, 0, 0},
      {"the first instance has no body", -1, 4, kCollideDone, 1, 0, 0},
      {"a body that is not loaded", 3, 77, kCollideDone, 1, 0, 0},
      {"a model that is not built: stale contacts do not count", 3, 4, kCollideModelNotBuilt, 3, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gCollideCalls.clear();
    gCollideResult = c.result;
    gContacts = c.contacts;
    a_.bodyId = c.bodyA;
    b_.bodyId = c.bodyB;
    // A null nearest slot is passed straight through to the call.
    EXPECT_EQ(BodyCollideModels(&a_, &b_, 2, 1, 0.0f, nullptr), c.answer);
    EXPECT_EQ(gCollideCalls.size(), c.calls);
  }
}

}  // namespace
