// Records a script frees in the middle of a frame that other records hold without owning them in
// a list: the explosions shown in a freed sector's scenes, and a ship's model freed through the
// scene engine while the ship stays. Right after the free, the scene's searches and the sector's
// searches answer what they answer once the frame's frees are finished. The frame is the stretch
// the game loop holds; the frees and searches run through the modules' dispatchers.
#include <string>
#include <vector>

#include "search_world.h"

#include "core/deferred_frees.h"
#include "render/records/scene_records.h"
#include "scene/engine_dispatch.h"
#include "scene/engine_state.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "simulation/universe_steps.h"
#include "universe/object_explosions.h"

namespace {

constexpr int32_t kFreeObject = 1, kGetInst3D = 271;
constexpr uint32_t kFlagPlayer = 1u << 1;
constexpr uint32_t kFlagTold = 1u << 18;  // with bit 19 clear: hears rams
constexpr int32_t kInstFree = 2, kInstFind = 50;  // the scene engine's B3D_InstFree and B3D_InstFind

class FreedSectorRecords : public SearchWorld {
 protected:
  // One call of a scene engine native with integer arguments; its integer answer.
  int32_t Engine(int32_t function, const std::vector<int32_t>& args) {
    std::vector<ScriptValue> slots(args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) SetValueInt(&slots[k], args[k]);
    ScriptTask* task = NewTask(engine_, 8);
    EXPECT_NE(task, nullptr);
    EXPECT_EQ(DispatchEngineNative(0, task, function, static_cast<int32_t>(args.size()), slots.data()), 1);
    const int32_t answer = task->result.i;
    FreeTask(engine_, task);
    return answer;
  }

  // B3D_InstFind(scene) and on from each answer until it answers 0: every member a script finds.
  std::vector<int32_t> Members(uint32_t scene) {
    std::vector<int32_t> found;
    std::vector<ScriptValue> slots(3);
    SetValueInt(&slots[0], static_cast<int32_t>(scene));
    for (int32_t after = 0, args = 1; found.size() < 16; args = 2) {
      SetValueInt(&slots[1], after);
      ScriptTask* task = NewTask(engine_, 8);
      EXPECT_NE(task, nullptr);
      EXPECT_EQ(DispatchEngineNative(0, task, kInstFind, args, slots.data()), 1);
      after = task->result.i;
      FreeTask(engine_, task);
      if (after == 0) break;
      found.push_back(after);
    }
    return found;
  }
};

// The explosions shown in a sector's space and galaxy scenes go with the sector: freed in the
// frame, the sector takes them out of the scenes at once, not at the frame's end.
TEST_F(FreedSectorRecords, ASectorsExplosionsLeaveItsScenesAtTheFree) {
  struct Case {
    const char* what;
    RecordRef<SceneRecord> SectorObject::*scene;
  };
  const Case kCases[] = {
      {"the space scene", &SectorObject::sceneA},
      {"the galaxy scene", &SectorObject::sceneB},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SectorObject* sector = Sector();
    SceneRecord* scene = B3D_SceneAlloc();
    const uint32_t handle = scene->handle;
    sector->*c.scene = scene;
    const FixedVector at{100, 0, 0, 0};
    ASSERT_EQ(ShowRelativeExplosion(scene, 0, 4000, &at), 1);
    ASSERT_EQ(Members(handle).size(), 1u);
    std::vector<int32_t> inFrame;
    {
      DeferredFreesScope frame;
      Run(kFreeObject, {Id(sector)});
      inFrame = Members(handle);
    }
    EXPECT_EQ(inFrame, Members(handle)) << "the frame's end changed what the scene holds";
    EXPECT_TRUE(inFrame.empty());
  }
}

// A script frees a ship's model (found with SA_GetInst3D) through the scene engine in the middle
// of a frame; the ship stays. Each search is asked in a sector of its own holding, in list order,
// that ship, another it would answer and the observer: what it answers right after the free is
// what it answers once the frame is over.
TEST_F(FreedSectorRecords, SearchesAnswerTheSameRightAfterAModelsFreeAsAfterTheFrame) {
  TouchEveryModelOnTheWay();
  for (const Search& s : EnemySearchesAndTrace()) {
    SCOPED_TRACE(s.what);
    const SearchSector at = NewSearchSector();
    ASSERT_EQ(Ask(s, at), Id(at.victim)) << "the victim is the first answer";
    const int32_t model = Run(kGetInst3D, {Id(at.victim)});
    ASSERT_NE(model, 0);
    int32_t inFrame = 0;
    {
      DeferredFreesScope frame;
      Engine(kInstFree, {model});
      inFrame = Ask(s, at);
    }
    EXPECT_EQ(inFrame, Ask(s, at)) << "the frame's end changed the answer";
  }
}

// Two ships ram each other in the step of the frame in which a script freed the faster one's model
// (earlier in the frame: a cut event, an input handler); the ships hear of the ram as they do when
// the model went in the frame before.
TEST_F(FreedSectorRecords, AShipWhoseModelWasFreedEarlierInTheFrameRamsAsAfterTheFrame) {
  auto play = [this](bool sameFrame) {
    SectorObject* sector = Sector();
    SpaceObject* a = Into(sector, kClassShip, 1, 0);
    SpaceObject* b = Into(sector, kClassShip, 1, 15);
    a->flags |= kFlagPlayer;
    a->baseVelocity.x = 100000;
    for (SpaceObject* o : {a, b}) {
      o->flags |= kFlagTold;
      Listen(o);
    }
    const int32_t model = Run(kGetInst3D, {Id(a)});
    events_.clear();
    {
      DeferredFreesScope frame;
      Engine(kInstFree, {model});
      if (sameFrame) StepUniverse();
    }
    if (!sameFrame) {
      DeferredFreesScope next;
      StepUniverse();
    }
    std::vector<std::string> heard;
    for (const ObjectEventRecord& e : events_) heard.push_back((e.objectId == a->id ? "a " : "b ") + e.name);
    Run(kFreeObject, {Id(sector)});  // out of every later step
    return heard;
  };
  const std::vector<std::string> before = play(false);
  EXPECT_EQ(play(true), before);
}

}  // namespace
