// Records a script frees while a stretch of deferred frees runs (a frame, a native call) are gone
// at once, through the B3D_ natives as a script calls them: every search, list and count answers
// the same just before the end of the stretch as just after it, and nothing freed; a find-and-free
// loop frees every member and camera in one stretch; a record of a freed scene that engine code
// moves, links or clears stays gone and goes with its scene; an engine save written right after
// the free reads back through the real reader to the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/hash_table.h"
#include "render/records/camera_records.h"
#include "render/records/scene_records.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "script/containers.h"
#include "script/tasks.h"
#include "script/value.h"
#include "support/engine_fixture.h"
#include "support/script_fixture.h"
#include "support/temp_dir.h"

namespace {

enum Native : int32_t {
  kInstFree = 2,
  kLightFree = 4,
  kCameraFree = 6,
  kSceneFree = 9,
  kSceneGetCamera = 30,
  kInstFindByBodyID = 49,
  kInstFind = 50,
  kCameraFind = 51,
  kSceneSetViewPort = 52,
  kCameraGetViewPort = 57,
  kInstGetTotalSize = 79,
  kInstGetChildren = 123,
};

constexpr int32_t kFoundBody = 7;

// The world a test plays in, by handle: scene S with four members (the second with two
// children, the third a light) and two cameras, and scene T with one member.
struct World {
  uint32_t s = 0, t = 0;
  uint32_t members[4] = {};
  uint32_t children[2] = {};
  uint32_t cameras[2] = {};
  uint32_t other = 0;
};

class ScriptFrees : public ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    fixture_ = std::make_unique<EngineFixture>();
  }
  void TearDown() override {
    ResetEngine3D();
    fixture_.reset();
    ScriptEngineTest::TearDown();
  }

  // One native call with integer arguments, as the interpreter makes it; an array answer comes
  // back element by element.
  std::vector<int32_t> Run(int32_t function, const std::vector<int32_t>& args) {
    std::vector<ScriptValue> slots(args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) SetValueInt(&slots[k], args[k]);
    ScriptTask* task = NewTask(engine_, 8);
    EXPECT_NE(task, nullptr);
    EXPECT_EQ(DispatchEngineNative(0, task, function, static_cast<int32_t>(args.size()), slots.data()), 1);
    std::vector<int32_t> answer;
    if (task->result.type == kValueArray) {
      for (int32_t e = 0; e < GetArraySize(&task->result); ++e) answer.push_back(ArrayElementPtr(&task->result, e)->i);
    } else {
      answer.push_back(task->result.i);
    }
    ReleaseValue(&task->result);
    FreeTask(engine_, task);
    for (ScriptValue& v : slots) ReleaseValue(&v);
    return answer;
  }
  int32_t Int(int32_t function, const std::vector<int32_t>& args) { return Run(function, args).at(0); }

  static InstanceRecord* Member(SceneRecord* scene, int32_t body) {
    InstanceRecord* i = B3D_InstAlloc();
    i->bodyId = body;
    AddInstanceToScene(i, scene);
    return i;
  }

  World Build() {
    World w;
    SceneRecord* s = B3D_SceneAlloc();
    SceneRecord* t = B3D_SceneAlloc();
    w.s = s->handle;
    w.t = t->handle;
    InstanceRecord* m[4] = {Member(s, kFoundBody), Member(s, 3), nullptr, Member(s, kFoundBody)};
    m[2] = B3D_LightAlloc();
    AddInstanceToScene(m[2], s);
    // The light was made after the fourth member: it goes in third place of the list.
    RemoveInstanceFromScene(m[3], s);
    AddInstanceToScene(m[3], s);
    m[1]->scaledSize = 10;
    for (int k = 0; k < 2; ++k) {
      InstanceRecord* child = B3D_InstAlloc();
      child->bodyId = k == 0 ? kFoundBody : 3;
      child->scaledSize = 5;
      child->position.x = k == 0 ? 1000 : 50;
      B3D_InstAddToInst(child, m[1]);
      w.children[k] = child->handle;
    }
    for (int k = 0; k < 4; ++k) w.members[k] = m[k]->handle;
    for (uint32_t& camera : w.cameras) {
      CameraRecord* c = B3D_CameraAlloc();
      B3D_CameraAddToScene(c, s);
      camera = c->instance.handle;
    }
    w.other = Member(t, kFoundBody)->handle;
    return w;
  }

  // Follows a search from its first answer through its "after" form until it answers 0.
  std::vector<int32_t> Chain(int32_t function, std::vector<int32_t> args) {
    std::vector<int32_t> found;
    int32_t at = Int(function, args);
    args.push_back(0);
    while (at != 0 && found.size() < 16) {
      found.push_back(at);
      args.back() = at;
      at = Int(function, args);
    }
    found.push_back(at);
    return found;
  }

  // What every search, list and count of the engine module answers about the world, in one
  // list; the viewport the scene's first camera takes shows which camera that is.
  std::vector<int32_t> Observe(const World& w) {
    std::vector<int32_t> seen;
    auto add = [&seen](const std::vector<int32_t>& part) {
      seen.insert(seen.end(), part.begin(), part.end());
      seen.push_back(-1);
    };
    for (const uint32_t scene : {w.s, w.t}) {
      const int32_t h = static_cast<int32_t>(scene);
      add(Chain(kInstFind, {h}));
      add(Chain(kCameraFind, {h}));
      add(Run(kSceneGetCamera, {h}));
      // The search by body goes on after an instance only when the third argument is given.
      std::vector<int32_t> byBody{Int(kInstFindByBodyID, {h, kFoundBody})};
      while (byBody.back() != 0 && byBody.size() < 16) byBody.push_back(Int(kInstFindByBodyID, {h, kFoundBody, byBody.back()}));
      add(byBody);
      Run(kSceneSetViewPort, {h, 100, 200, 300, 400});
    }
    for (const uint32_t camera : w.cameras) add(Run(kCameraGetViewPort, {static_cast<int32_t>(camera)}));
    add(Run(kInstGetChildren, {static_cast<int32_t>(w.members[1])}));
    add(Run(kInstGetTotalSize, {static_cast<int32_t>(w.members[1])}));
    return seen;
  }

  // Every record in an engine list, with its subtree: none may be without its handle.
  static void ExpectEveryListedRecordHandled() {
    std::function<void(InstanceRecord*)> check = [&check](InstanceRecord* instance) {
      EXPECT_NE(instance->handle, 0u);
      EXPECT_EQ(GetInstanceByHandle(instance->handle), instance);
      for (InstanceRecord* c = InstFirstChild(instance); c; c = InstNextSibling(c)) check(c);
    };
    for (ListNode* n = ListFirst(&gEngine3D->instances); n; n = ListNext(n)) check(InstanceOfNode(n));
    for (ListNode* s = ListFirst(&gEngine3D->scenes); s; s = ListNext(s)) {
      SceneRecord* scene = ListRecord<SceneRecord>(s);
      EXPECT_NE(scene->handle, 0u);
      for (ListNode* m = ListFirst(&scene->members); m; m = ListNext(m)) check(InstanceOfNode(m));
      for (ListNode* c = ListFirst(&scene->cameras); c; c = ListNext(c)) check(InstanceOfNode(c));
    }
  }

  bool Save(const std::string& path) {
    FileObject file;
    FileObjectInit(&file);
    if (!FileOpen(&file, path.c_str(), "wb", false)) return false;
    const int32_t ok = SaveEngineState(&file);
    FileClose(&file);
    return ok == 1;
  }
  bool Load(const std::string& path) {
    FileObject file;
    FileObjectInit(&file);
    if (!FileOpen(&file, path.c_str(), "rb", false)) return false;
    const int32_t ok = LoadEngineState(&file);
    FileClose(&file);
    return ok == 1;
  }

  std::unique_ptr<EngineFixture> fixture_;
};

// What a free takes with it, by the handles of the world.
struct FreeCase {
  const char* what;
  int32_t native;
  uint32_t World::*single;  // the record freed, or
  int32_t index;            // with `array`, its place there
  uint32_t (World::*array)[2];
  uint32_t (World::*array4)[4];
};

std::vector<uint32_t> Freed(const FreeCase& c, const World& w) {
  if (c.native == kSceneFree) {
    std::vector<uint32_t> all{w.s};
    for (uint32_t h : w.members) all.push_back(h);
    for (uint32_t h : w.children) all.push_back(h);
    for (uint32_t h : w.cameras) all.push_back(h);
    return all;
  }
  if (c.array4 && c.index == 1) return {w.members[1], w.children[0], w.children[1]};
  if (c.array4) return {(w.*c.array4)[c.index]};
  return {(w.*c.array)[c.index]};
}

uint32_t Target(const FreeCase& c, const World& w) {
  if (c.single) return w.*c.single;
  return c.array4 ? (w.*c.array4)[c.index] : (w.*c.array)[c.index];
}

const FreeCase kFreeCases[] = {
    {"the first member", kInstFree, nullptr, 0, nullptr, &World::members},
    {"a member with children", kInstFree, nullptr, 1, nullptr, &World::members},
    {"a light member", kLightFree, nullptr, 2, nullptr, &World::members},
    {"the farther child", kInstFree, nullptr, 0, &World::children, nullptr},
    {"the first camera", kCameraFree, nullptr, 0, &World::cameras, nullptr},
    {"the scene", kSceneFree, &World::s, 0, nullptr, nullptr},
};

// Right after the free the searches answer nothing it freed, and exactly what they answer once
// the end of the stretch has finished the free.
TEST_F(ScriptFrees, EverySearchAnswersTheSameJustBeforeAndJustAfterTheEndOfTheStretch) {
  for (const FreeCase& c : kFreeCases) {
    SCOPED_TRACE(c.what);
    const World w = Build();
    const std::vector<int32_t> before = Observe(w);
    std::vector<int32_t> inside;
    {
      DeferredFreesScope frame;
      Run(c.native, {static_cast<int32_t>(Target(c, w))});
      inside = Observe(w);
      for (uint32_t gone : Freed(c, w)) {
        EXPECT_EQ(std::count(inside.begin(), inside.end(), static_cast<int32_t>(gone)), 0) << gone;
      }
      // A handle of 0 ends a search; nothing else in the answers may be 0 but the empty answers.
      ExpectEveryListedRecordHandled();
    }
    EXPECT_NE(inside, before);
    EXPECT_EQ(Observe(w), inside);
    ExpectEveryListedRecordHandled();
    ResetEngine3D();
  }
}

// A loop that finds the first record and frees it runs once per record, all in one stretch.
TEST_F(ScriptFrees, AFindAndFreeLoopFreesEveryRecordInOneStretch) {
  struct Loop {
    int32_t find, free, expected;
  };
  for (const Loop& loop : {Loop{kInstFind, kInstFree, 4}, Loop{kCameraFind, kCameraFree, 2}}) {
    SCOPED_TRACE(loop.find);
    const World w = Build();
    int32_t freed = 0;
    {
      DeferredFreesScope frame;
      while (const int32_t found = Int(loop.find, {static_cast<int32_t>(w.s)})) {
        Run(loop.free, {found});
        if (++freed > 10) break;
      }
    }
    EXPECT_EQ(freed, loop.expected);
    EXPECT_EQ(Int(loop.find, {static_cast<int32_t>(w.s)}), 0);
    ExpectEveryListedRecordHandled();
    ResetEngine3D();
  }
}

// Engine code that still holds a member or camera of a scene a script freed (a cockpit slot's
// hide or attach, a dock, a take's release) moves it nowhere: it stays in the scene it went with,
// the end of the stretch frees it with the scene, and no record is left without its handle.
TEST_F(ScriptFrees, MembersOfAFreedSceneStayGoneWhateverMovesThem) {
  using Move = std::function<void(InstanceRecord* member, CameraRecord* camera, SceneRecord* gone, SceneRecord* live)>;
  struct Mover {
    const char* what;
    Move move;
  };
  const Mover movers[] = {
      {"out of the scene", [](InstanceRecord* m, CameraRecord*, SceneRecord* gone, SceneRecord*) { RemoveInstanceFromScene(m, gone); }},
      {"into another scene", [](InstanceRecord* m, CameraRecord*, SceneRecord*, SceneRecord* live) { AddInstanceToScene(m, live); }},
      {"under a live instance",
       [](InstanceRecord* m, CameraRecord*, SceneRecord*, SceneRecord* live) {
         EXPECT_FALSE(B3D_InstAddToInst(m, InstanceOfNode(ListFirst(&live->members))));
       }},
      {"a live instance under it",
       [](InstanceRecord* m, CameraRecord*, SceneRecord*, SceneRecord* live) {
         EXPECT_FALSE(B3D_InstAddToInst(InstanceOfNode(ListFirst(&live->members)), m));
       }},
      {"a copy attached under it",
       [](InstanceRecord* m, CameraRecord*, SceneRecord*, SceneRecord* live) {
         InstanceRecord* copy = B3D_InstAlloc();
         CopyInstanceTree(InstanceOfNode(ListFirst(&live->members)), copy, m);
         ScriptFreeInstance(copy);
       }},
      {"the scene cleared", [](InstanceRecord*, CameraRecord*, SceneRecord* gone, SceneRecord*) { B3D_SceneClear(gone); }},
      {"the camera out of the scene",
       [](InstanceRecord*, CameraRecord* c, SceneRecord* gone, SceneRecord*) { B3D_CameraDeleteFromScene(gone, c); }},
      {"the camera into another scene",
       [](InstanceRecord*, CameraRecord* c, SceneRecord*, SceneRecord* live) { B3D_CameraAddToScene(c, live); }},
      {"a live camera into the freed scene",
       [](InstanceRecord*, CameraRecord*, SceneRecord* gone, SceneRecord* live) {
         B3D_CameraAddToScene(CameraOfInstance(InstanceOfNode(ListFirst(&live->cameras))), gone);
         AddInstanceToScene(InstanceOfNode(ListFirst(&live->members)), gone);
       }},
  };
  for (const Mover& mover : movers) {
    SCOPED_TRACE(mover.what);
    const World w = Build();
    SceneRecord* live = GetSceneByHandle(w.t);
    B3D_CameraAddToScene(B3D_CameraAlloc(), live);
    const uint32_t handles = HashCount(gEngine3D->handleTable);
    {
      DeferredFreesScope frame;
      SceneRecord* gone = GetSceneByHandle(w.s);
      InstanceRecord* member = GetInstanceByHandle(w.members[1]);
      CameraRecord* camera = GetCameraByHandle(w.cameras[0]);
      Run(kSceneFree, {static_cast<int32_t>(w.s)});
      mover.move(member, camera, gone, live);
      ExpectEveryListedRecordHandled();
    }
    ExpectEveryListedRecordHandled();
    // The scene's four members, two children and two cameras went; T's member and camera stay.
    EXPECT_EQ(HashCount(gEngine3D->handleTable), handles - 8);
    EXPECT_EQ(Chain(kInstFind, {static_cast<int32_t>(w.t)}), (std::vector<int32_t>{static_cast<int32_t>(w.other), 0}));
    EXPECT_EQ(Chain(kCameraFind, {static_cast<int32_t>(w.t)}).size(), 2u);
    ResetEngine3D();
  }
}

// An engine save written in the stretch right after a free reads back, through the real reader,
// to the world the searches answered then.
TEST_F(ScriptFrees, ASaveWrittenRightAfterAFreeReadsBackToTheSameAnswers) {
  TempDir dir;
  const std::string path = dir.File("b3d.sav");
  for (const FreeCase& c : kFreeCases) {
    SCOPED_TRACE(c.what);
    const World w = Build();
    std::vector<int32_t> inside;
    {
      DeferredFreesScope frame;
      Run(c.native, {static_cast<int32_t>(Target(c, w))});
      ASSERT_TRUE(Save(path));
      inside = Observe(w);
    }
    ResetEngine3D();
    EXPECT_TRUE(Load(path));
    EXPECT_EQ(Observe(w), inside);
    ExpectEveryListedRecordHandled();
    ResetEngine3D();
  }
}

}  // namespace
