// An object a script frees in the middle of a frame is gone at once, with everything inside it:
// a story's find-and-free loop ends in the frame with every object it found freed; a freed
// container's children are found by no id and moved by no command; every search answers, right
// after the free, what it answers once the frame's frees are finished; a sector freed earlier in
// the frame is not stepped, so its ships hear of no ram. The frame is the stretch the game loop
// holds; the commands run through the module's dispatcher, the loop as a compiled story.
#include <string>
#include <vector>

#include "search_world.h"

#include "core/deferred_frees.h"
#include "render/records/scene_records.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "simulation/tractor_beams.h"
#include "simulation/universe_steps.h"
#include "universe/container_departures.h"
#include "universe/object_detail.h"
#include "universe/object_effects.h"

namespace {

constexpr int32_t kFreeObject = 1, kFindObject = 2, kStartObjectInSpace = 6, kStartInHangar = 25;
constexpr int32_t kGetShield = 79, kMoveIntoContainer = 92, kFindType = 94, kFindSubType = 95;
constexpr int32_t kFindByPathSerial = 96;
constexpr uint32_t kFlagPlayer = 1u << 1;
constexpr uint32_t kFlagTold = 1u << 18;  // with bit 19 clear: hears rams

// while (o = SA_FindObjectTypeInContainer(sector, class)) { SA_FreeObject(o); ++n; } return n,
// giving up after 50 rounds (a loop that finds what it freed would never end).
constexpr const char* kFreeAllStory = R"(
.func FreeAll freeall frame=8 params=2
freeall: check 8
  push0
loop: ldl 1
  pushb 50
  jgt done
  ldl 6
  ldl 6
  push2
  native SA_FindObjectTypeInContainer
  dup
  push0
  jeq none
  push1
  native SA_FreeObject
  pop
  push1
  add
  jmp loop
none: pop
done: ret
)";

class FreedObjects : public SearchWorld {
 protected:
  void SetUp() override {
    SearchWorld::SetUp();
    Rows(kClassLaser, 1);
  }

  void Free(const SpaceObject* o) { Run(kFreeObject, {Id(o)}); }

  static std::vector<SpaceObject*> ChildrenOf(SpaceObject* container) {
    std::vector<SpaceObject*> out;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(container)); o; o = ObjectListNext(o)) out.push_back(o);
    return out;
  }
};

TEST_F(FreedObjects, FindAndFreeLoopFreesEveryShipInOneFrame) {
  ASSERT_TRUE(Load(kFreeAllStory)) << error_;
  for (int32_t k = 0; k < 4; ++k) In(kClassShip, k % 2, 1000 * k);
  SpaceObject* rock = In(kClassAsteroid, 0, 9000);
  {
    DeferredFreesScope frame;  // the frame the story runs in
    EXPECT_EQ(ScriptRunTest::Call("FreeAll", {Id(sector_), kClassShip}), "4");
    EXPECT_EQ(QueuedObjectCount(), 4);
    EXPECT_EQ(Run(kFindType, {Id(sector_), kClassShip}), 0);
    EXPECT_EQ(ChildrenOf(sector_), std::vector<SpaceObject*>{rock});
  }
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(ChildrenOf(sector_), std::vector<SpaceObject*>{rock});
}

// A carrier holding a laser and a docked ship, which holds a missile: the carrier's free takes
// them all out of the id hash and their models out of the handle table; none can be moved out
// into the dock or the sector, by a command or by the engine.
TEST_F(FreedObjects, AFreedContainersChildrenAreFoundAndMovedByNothing) {
  SpaceObject* carrier = In(kClassShip, 0, 0);
  SpaceObject* laser = Into(carrier, kClassLaser, 0, 0);
  SpaceObject* docked = Into(carrier, kClassShip, 1, 0);
  SpaceObject* inner = Into(docked, kClassMissile, 0, 0);
  SpaceObject* dock = In(kClassDock, 0, 50000);
  const std::vector<SpaceObject*> tree{carrier, laser, docked, inner};
  std::vector<int32_t> ids;
  std::vector<uint32_t> models;
  for (SpaceObject* o : tree) {
    ids.push_back(Id(o));
    models.push_back(o->instance.Get()->handle);
  }
  const int32_t idLaser = ids[1], idDocked = ids[2], idInner = ids[3];
  {
    DeferredFreesScope frame;
    Free(carrier);
    for (size_t k = 0; k < tree.size(); ++k) {
      EXPECT_EQ(Run(kFindObject, {ids[k]}), 0) << k;
      EXPECT_EQ(GetInstanceByHandle(models[k]), nullptr) << k;
    }
    struct Move {
      const char* what;
      int32_t command;
      std::vector<int32_t> args;
    };
    const Move kMoves[] = {
        {"the laser into the dock", kMoveIntoContainer, {idLaser, Id(dock)}},
        {"the docked ship into the dock", kMoveIntoContainer, {idDocked, Id(dock)}},
        {"the missile into the dock", kMoveIntoContainer, {idInner, Id(dock)}},
        {"the docked ship into space", kStartObjectInSpace, {idDocked, Id(sector_)}},
        {"the docked ship into the dock's hangar", kStartInHangar, {idDocked, Id(dock)}},
    };
    for (const Move& m : kMoves) {
      SCOPED_TRACE(m.what);
      RunValues(m.command, IntArgs(m.args));
    }
    // The engine's own moves refuse too.
    EXPECT_FALSE(ObjAttachInstance(docked, sector_));
    EXPECT_FALSE(ObjAttachInstance(laser, dock));
    EXPECT_EQ(ObjStartInHangar(docked, dock, -1), kHangarStartFailed);
    EXPECT_EQ(laser->parent, carrier);
    EXPECT_EQ(docked->parent, carrier);
    EXPECT_EQ(inner->parent, docked);
    EXPECT_EQ(ChildrenOf(carrier), (std::vector<SpaceObject*>{laser, docked}));
    EXPECT_TRUE(ChildrenOf(dock).empty());
    EXPECT_EQ(ChildrenOf(sector_), std::vector<SpaceObject*>{dock});
    EXPECT_EQ(QueuedObjectCount(), 1);
  }
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_TRUE(ChildrenOf(dock).empty());
  EXPECT_EQ(ChildrenOf(sector_), std::vector<SpaceObject*>{dock});
}

// Each search is asked in a sector of its own holding, in list order, the victim and another
// object it would answer, then the observer. The victim is freed in the middle of a frame: right
// after the free the search answers the other object, and the same once the frame is over.
TEST_F(FreedObjects, SearchesAnswerTheSameRightAfterAFreeAsAfterTheFrame) {
  TouchEveryModelOnTheWay();
  std::vector<Search> searches = {
      {"type in container", kFindType, {kSectorArg, kClassShip}},
      {"subtype in container", kFindSubType, {kSectorArg, kClassShip, 1}},
      {"path serial", kFindByPathSerial, {kSectorArg, 5}},
  };
  const std::vector<Search> enemies = EnemySearchesAndTrace();
  searches.insert(searches.end(), enemies.begin(), enemies.end());
  for (const Search& s : searches) {
    SCOPED_TRACE(s.what);
    const SearchSector at = NewSearchSector();
    for (SpaceObject* o : {at.victim, at.other}) o->instance.Get()->pathNumber = 5;
    ASSERT_EQ(Ask(s, at), Id(at.victim)) << "the victim is the first answer";
    int32_t inFrame = 0;
    {
      DeferredFreesScope frame;
      Free(at.victim);
      inFrame = Ask(s, at);
    }
    EXPECT_EQ(inFrame, Id(at.other));
    EXPECT_EQ(Ask(s, at), inFrame);
  }
}

// A ship's shield is the sum of its shield objects; one freed in the frame counts no more.
TEST_F(FreedObjects, AFreedShieldCountsNoMore) {
  shields_[0].shield.capacity = 1000;
  SpaceObject* ship = In(kClassShip, 0, 0);
  SpaceObject* freed = ShieldIn(ship, 0);
  ShieldIn(ship, 0);
  Run(81, {Id(ship), 2000});  // SA_SetShield: both full
  ASSERT_EQ(Run(kGetShield, {Id(ship)}), 2000);
  int32_t inFrame = 0;
  {
    DeferredFreesScope frame;
    Free(freed);
    inFrame = Run(kGetShield, {Id(ship)});
  }
  EXPECT_EQ(inFrame, 1000);
  EXPECT_EQ(Run(kGetShield, {Id(ship)}), inFrame);
}

// The explosions and other effects playing in a freed sector's scenes go with it: right after a
// script's free no search of the scene finds their models, while the scene and its other members
// stay (a cockpit may still show it); the frame's end changes nothing.
TEST_F(FreedObjects, AFreedSectorsEffectsLeaveItsScenesAtOnce) {
  SectorObject* sector = Sector();
  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  sector->sceneA = scene;
  InstanceRecord* kept = B3D_InstAlloc();
  AddInstanceToScene(kept, scene);
  auto* fx = static_cast<EffectInstance*>(MemCalloc(sizeof(EffectInstance)));
  fx->state = 2;
  fx->endTime = 0xFFFFFFFFu;
  InstanceRecord* blast = B3D_InstAlloc();
  AddInstanceToScene(blast, scene);
  SetEffectInstanceRecord(fx, blast);
  ListAddTail(EffectInstanceList(), &fx->node);
  const uint32_t keptHandle = kept->handle, blastHandle = blast->handle;
  auto members = [scene] {
    std::vector<uint32_t> handles;
    for (ListNode* n = ListFirst(&scene->members); n; n = ListNext(n))
      handles.push_back(reinterpret_cast<InstanceRecord*>(n)->handle);
    return handles;
  };
  ASSERT_EQ(members(), (std::vector<uint32_t>{keptHandle, blastHandle}));
  {
    DeferredFreesScope frame;
    Free(sector);
    EXPECT_EQ(Run(kFindObject, {static_cast<int32_t>(sector->id)}), 0);
    EXPECT_EQ(GetInstanceByHandle(blastHandle), nullptr);
    EXPECT_EQ(members(), std::vector<uint32_t>{keptHandle});
  }
  EXPECT_EQ(members(), std::vector<uint32_t>{keptHandle});
  EXPECT_EQ(GetInstanceByHandle(keptHandle), kept);
  EXPECT_EQ(ListFirst(EffectInstanceList()), nullptr);
  B3D_SceneFree(scene);
}

// A tractor beam's model goes with whichever end of the beam a script frees, or with the sector
// that holds both ends (which the reference walk, over the objects still in the universe, no
// longer meets): no lookup answers it right after the free, and the live end is let go of.
TEST_F(FreedObjects, ATractorBeamGoesAtOnceWithEitherEndOrTheirSector) {
  enum Freed { kHolder, kHeld, kTheirSector };
  const struct {
    const char* what;
    Freed freed;
  } kCases[] = {{"the holder", kHolder}, {"the held ship", kHeld}, {"the sector of both", kTheirSector}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SectorObject* sector = Sector();
    SpaceObject* holder = Into(sector, kClassShip, 0, 0);
    SpaceObject* held = Into(sector, kClassShip, 0, 500);
    TractorConnect(holder, held, 0, 0, 0);
    ASSERT_TRUE(held->tractorAux.Is(holder));
    const InstanceRecord* beam = holder->beamEffect.Get();
    ASSERT_NE(beam, nullptr);
    const uint32_t beamHandle = beam->handle;
    SpaceObject* victim = c.freed == kHolder ? holder : c.freed == kHeld ? held : sector;
    SpaceObject* survivor = c.freed == kHolder ? held : c.freed == kHeld ? holder : nullptr;
    {
      DeferredFreesScope frame;
      Free(victim);
      EXPECT_EQ(GetInstanceByHandle(beamHandle), nullptr);
      if (survivor) {
        EXPECT_EQ(survivor->tractorTarget.Get(), nullptr);
        EXPECT_EQ(survivor->tractorAux.Get(), nullptr);
        EXPECT_EQ(survivor->beamEffect.Get(), nullptr);
      }
    }
    EXPECT_EQ(GetInstanceByHandle(beamHandle), nullptr);
    if (c.freed != kTheirSector) Free(sector);
  }
}

// A script frees a sector earlier in the frame than the universe step (a cut event, an input
// handler): the step passes it by, so two of its ships that ram each other hear nothing of it.
TEST_F(FreedObjects, ASectorFreedEarlierInTheFrameIsNotStepped) {
  SpaceObject* a = In(kClassShip, 1, 0);
  SpaceObject* b = In(kClassShip, 1, 15);
  a->flags |= kFlagPlayer;
  a->baseVelocity.x = 100000;
  for (SpaceObject* o : {a, b}) {
    o->flags |= kFlagTold;
    Listen(o);
  }
  SectorObject* other = Sector();
  SpaceObject* far = Into(other, kClassShip, 0, 0);
  far->flags &= ~kObjFlagFree;
  far->speedLimit = 1000;
  events_.clear();
  {
    DeferredFreesScope frame;
    Free(sector_);
    StepUniverse();
  }
  sector_ = nullptr;  // freed with the frame
  EXPECT_TRUE(events_.empty()) << events_.front().name;
  EXPECT_NE(far->speed, 0) << "the other sector was stepped";
}

}  // namespace
