// The universe frame step and construction: the order of the per-sector steps over the two
// passes, which elements are passed over, the started flag, a sector inserted during the walk;
// the universe block and its module row; and the event value the module's resume callback sets.
#include <string>
#include <vector>

#include "universe_world.h"

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "render/records/body_records.h"
#include "scene/engine_state.h"
#include "scene/scene.h"
#include "simulation/commands/sa_module.h"
#include "support/engine_fixture.h"
#include "universe/object_detail.h"

namespace {

std::vector<std::string>* gSteps = nullptr;

class UniverseFrame : public UniverseWorld {
 protected:
  void SetUp() override {
    UniverseWorld::SetUp();
    gSteps = &steps_;
    self_ = this;
    gSectorSteps = SectorStepTable{
        [](SectorObject* s) { Record(s, "motion"); },   [](SectorObject* s) { Record(s, "objects"); },
        [](SectorObject* s) { Record(s, "instances"); }, [](SectorObject* s) { Record(s, "flight"); },
        [](SectorObject* s) { Record(s, "break"); }};
  }
  void TearDown() override {
    gSteps = nullptr;
    self_ = nullptr;
    UniverseWorld::TearDown();
  }

  static void Record(SectorObject* s, const char* step) {
    gSteps->push_back(self_->NameOf(s) + " " + step);
    if (self_->afterStep_) self_->afterStep_(s, step);
  }
  std::string NameOf(SectorObject* s) { return s->name ? s->name : "?"; }

  SectorObject* Named(const char* name, uint32_t flags = 0) {
    SectorObject* s = Sector();
    ObjSetName(s, name);
    s->sectorFlags = flags;
    return s;
  }

  static inline UniverseFrame* self_ = nullptr;
  std::vector<std::string> steps_;
  std::function<void(SectorObject*, const char*)> afterStep_;
};

TEST_F(UniverseFrame, TwoPassesRunTheSimulatedSectorsInListOrder) {
  Named("A");
  Create(kClassShip, 0);  // not a sector: passed over
  Named("skipped", kSectorFlagSkipped);
  Named("B", kSectorFlagActiveWithPlayer);  // only bit 0 takes a sector out
  struct Case {
    uint32_t started;
    std::vector<std::string> steps;
  };
  const Case kCases[] = {
      {1,
       {"A motion", "A objects", "A instances", "B motion", "B objects", "B instances", "A flight", "A break",
        "B flight", "B break"}},
      {0, {"A flight", "A break", "B flight", "B break"}},
  };
  for (const Case& c : kCases) {
    steps_.clear();
    universe_.runState[1] = c.started;
    StepUniverse();
    EXPECT_EQ(steps_, c.steps) << "started " << c.started;
  }
}

TEST_F(UniverseFrame, EmptyUniverseRunsNothing) {
  universe_.runState[1] = 1;
  StepUniverse();
  EXPECT_TRUE(steps_.empty());
}

// A sector made during a pass and put right after the sector being stepped is stepped in that
// pass: the next sector is taken after the steps have run. A sector made at the tail during the
// second pass is stepped there too; none is stepped twice.
TEST_F(UniverseFrame, ASectorMadeDuringAPassIsSteppedInThatPass) {
  SectorObject* a = Named("A");
  SectorObject* inserted = nullptr;
  SectorObject* appended = nullptr;
  afterStep_ = [&](SectorObject* s, const char* step) {
    if (s == a && std::string(step) == "motion" && !inserted) {
      inserted = Sector();
      ObjSetName(inserted, "C");
      // Moved from the tail to right after A.
      ObjectListRemove(inserted);
      ListInsertBefore(NodeSucc(&a->link), &inserted->link);
    }
    if (s == a && std::string(step) == "flight" && !appended) {
      appended = Sector();
      ObjSetName(appended, "D");
    }
  };
  Named("B");
  universe_.runState[1] = 1;
  StepUniverse();
  ASSERT_NE(inserted, nullptr);
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(steps_, (std::vector<std::string>{"A motion", "A objects", "A instances", "C motion", "C objects",
                                              "C instances", "B motion", "B objects", "B instances", "A flight",
                                              "A break", "C flight", "C break", "B flight", "B break", "D flight",
                                              "D break"}));
  steps_.clear();
  StepUniverse();
  EXPECT_EQ(steps_, (std::vector<std::string>{"A motion", "A objects", "A instances", "C motion", "C objects",
                                              "C instances", "B motion", "B objects", "B instances", "D motion",
                                              "D objects", "D instances", "A flight", "A break", "C flight",
                                              "C break", "B flight", "B break", "D flight", "D break"}));
}

// A handler that frees the sector being walked and the next one: both vanish from the id hash and
// the top-level list at once, the walk steps on from the first to the sector after both, and they
// are freed once after the step.
TEST_F(UniverseFrame, ObjectsFreedDuringTheStepAreFreedAfterIt) {
  SectorObject* a = Named("A");
  SectorObject* b = Named("B");
  SectorObject* c = Named("C");
  Listen(a);
  const uint32_t idA = a->id, idB = b->id;
  bool lookedUp = false;
  onEvent_ = [&](SpaceObject* o, const char* name) {
    if (std::string(name) != "Recorded" || o != a) return;
    FreeObjectForScript(a);
    FreeObjectForScript(b);
    FreeObjectForScript(a);  // twice: still one free
    EXPECT_EQ(FindObjectById(&universe_, idA), nullptr);
    EXPECT_EQ(FindObjectById(&universe_, idB), nullptr);
    EXPECT_EQ(QueuedObjectCount(), 2);
    lookedUp = true;
  };
  afterStep_ = [&](SectorObject* s, const char* step) {
    if (s == a && std::string(step) == "flight") {
      static constexpr RaiseSite kStepRaise{"test: an event raised inside a sector's step"};
      EventRaise raise(kStepRaise);
      RaiseObjectEvent(raise, a, "Recorded", 0);
    }
  };
  StepUniverse();
  EXPECT_TRUE(lookedUp);
  // A's remaining step does not run, B is not stepped, and the walk reaches C.
  EXPECT_EQ(steps_, (std::vector<std::string>{"A flight", "C flight", "C break"}));
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(ObjectListFirst(&universe_.objects), c);
  EXPECT_EQ(ObjectListNext(c), nullptr);
  EXPECT_EQ(UniverseGuardDepth(), 0);
}

// A sector freed by a handler in one of its steps runs none of its later steps, in either pass;
// one freed before the walk reaches it is not stepped at all.
TEST_F(UniverseFrame, AFreedSectorRunsNoFurtherStep) {
  const char* kSteps[] = {"motion", "objects", "instances", "flight"};
  const std::vector<std::string> kExpected[] = {
      {"A motion", "C motion", "C objects", "C instances", "C flight", "C break"},
      {"A motion", "A objects", "C motion", "C objects", "C instances", "C flight", "C break"},
      {"A motion", "A objects", "A instances", "C motion", "C objects", "C instances", "C flight", "C break"},
      {"A motion", "A objects", "A instances", "B motion", "B objects", "B instances", "C motion", "C objects",
       "C instances", "A flight", "C flight", "C break"},
  };
  for (size_t k = 0; k < std::size(kSteps); ++k) {
    SCOPED_TRACE(kSteps[k]);
    SectorObject* a = Named("A");
    SectorObject* b = Named("B");
    SectorObject* c = Named("C");
    afterStep_ = [&](SectorObject* s, const char* step) {
      if (s != a || std::string(step) != kSteps[k]) return;
      FreeObjectForScript(a);
      FreeObjectForScript(b);
    };
    steps_.clear();
    universe_.runState[1] = 1;
    StepUniverse();
    afterStep_ = nullptr;
    EXPECT_EQ(steps_, kExpected[k]);
    EXPECT_EQ(ObjectListFirst(&universe_.objects), c);
    DeleteObject(c);
  }
}

// A handler in a sector's step frees that sector and moves the loose object that followed it in
// the top-level list into a later sector: each pass goes on with the sectors after them, as it would
// had the free and the move run before the frame.
TEST_F(UniverseFrame, AFreedSectorWhoseNeighbourMovedIntoALaterSectorLeavesTheLaterSectorsStepped) {
  struct Case {
    const char* step;  // the freed sector's step whose handler frees and moves
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"objects",
       {"A motion", "A objects", "B motion", "B objects", "B instances", "C motion", "C objects", "C instances",
        "B flight", "B break", "C flight", "C break"}},
      {"flight",
       {"A motion", "A objects", "A instances", "B motion", "B objects", "B instances", "C motion", "C objects",
        "C instances", "A flight", "B flight", "B break", "C flight", "C break"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    SectorObject* a = Named("A");
    SpaceObject* loose = Create(kClassShip, 0);
    SectorObject* b = Named("B");
    SectorObject* last = Named("C");
    Listen(a);
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (o != a || std::string(name) != "Recorded") return;
      FreeObjectForScript(a);
      EXPECT_TRUE(ObjAttachInstance(loose, b));
    };
    afterStep_ = [&](SectorObject* s, const char* step) {
      if (s != a || std::string(step) != c.step) return;
      static constexpr RaiseSite kStepRaise{"test: an event raised after a sector's step"};
      EventRaise raise(kStepRaise, {a});
      RaiseObjectEvent(raise, a, "Recorded", 0);
    };
    steps_.clear();
    universe_.runState[1] = 1;
    StepUniverse();
    afterStep_ = nullptr;
    onEvent_ = nullptr;
    EXPECT_EQ(steps_, c.expected);
    EXPECT_EQ(loose->parent, b);
    EXPECT_EQ(ObjectListFirst(&universe_.objects), b);
    DeleteObject(b);
    DeleteObject(last);
  }
}

TEST_F(UniverseFrame, FreeWithoutAGuardIsImmediate) {
  SectorObject* a = Named("A");
  const uint32_t id = a->id;
  FreeObjectForScript(a);
  EXPECT_EQ(QueuedObjectCount(), 0);
  EXPECT_EQ(FindObjectById(&universe_, id), nullptr);
  EXPECT_EQ(ObjectListFirst(&universe_.objects), nullptr);
}

TEST_F(UniverseFrame, QueuedObjectFreedByOtherMeansLeavesTheQueue) {
  SectorObject* a = Named("A");
  {
    UniverseGuardScope guard;
    FreeObjectForScript(a);
    EXPECT_EQ(QueuedObjectCount(), 1);
    {
      const RealFreesAllowedScope asPartOfAWhole;  // as the pass's or a reset's free of a whole
      DeleteObject(a);
    }
    EXPECT_EQ(QueuedObjectCount(), 0);
  }
  EXPECT_EQ(ObjectListFirst(&universe_.objects), nullptr);
}

// ---- Construction ---------------------------------------------------------------------------

using UniverseConstruction = UniverseWorld;

TEST_F(UniverseConstruction, BlockStartsEmptyWithItsModuleRow) {
  EXPECT_EQ(gUniverse, &universe_);
  EXPECT_EQ(universe_.runState[0], 0u);
  EXPECT_EQ(universe_.runState[1], 0u);
  EXPECT_EQ(ObjectListFirst(&universe_.objects), nullptr);
  EXPECT_NE(universe_.idHash, nullptr);
  EXPECT_NE(universe_.takeHash, nullptr);
  EXPECT_EQ(universe_.commandActive, 0u);
  // The T_ module took row 1; the universe's row is the next.
  ASSERT_EQ(universe_.moduleNo, 2u);
  EXPECT_EQ(engine_->moduleCount, 3);
  const NativeModuleRow& row = engine_->modules[universe_.moduleNo];
  EXPECT_EQ(row.dispatcher, DispatchSpaceObjectCommand);
  EXPECT_EQ(row.names, GetSpaceObjectCommandNames());
  EXPECT_NE(row.resumeInt, nullptr);
  EXPECT_EQ(row.resumeString, nullptr);
  EXPECT_EQ(row.resumeValue, nullptr);
}

// The docking places lay the dock tunnel's body toward the player's ship as their path markers;
// without that body in the scene engine's list they lay none.
TEST_F(UniverseConstruction, DockingPathsAreMarkedWithTheDockTunnel) {
  EngineFixture scene;
  std::vector<BodyDataRow> rows(kBodyDataFixedRows, BodyDataRow{-2, -2, -1, nullptr, 0, 0, 0});
  char tunnel[] = "stations/docks/dock_tunnel";
  constexpr int32_t kTunnelRow = 7;
  scene.engine().bodyDataFixedRows = kBodyDataFixedRows;
  scene.engine().bodyDataAddedRows = 0;
  scene.engine().bodyDataRows = rows.data();
  struct Case {
    const char* what;
    bool listed;
    int32_t marker;
  };
  const Case kCases[] = {{"the tunnel's body listed", true, kTunnelRow}, {"no scene engine", false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rows[kTunnelRow].fileName = c.listed ? tunnel : nullptr;
    EngineState3D* engine = gEngine3D;
    if (!c.listed) gEngine3D = nullptr;
    UniverseBlock block{};
    block.pathMarkerBody = 99;
    ASSERT_EQ(CreateUniverse(&block), &block);
    gEngine3D = engine;
    EXPECT_EQ(block.pathMarkerBody, c.marker);
    HashDestroy(block.idHash);
    HashDestroy(block.takeHash);
    --engine_->moduleCount;
    gUniverse = &universe_;
  }
  rows[kTunnelRow].fileName = nullptr;
  scene.engine().bodyDataRows = nullptr;
}

TEST_F(UniverseConstruction, FullModuleTableIsRefused) {
  UniverseBlock second{};
  while (engine_->moduleCount < kModuleRowCount) engine_->moduleCount++;
  EXPECT_EQ(CreateUniverse(&second), nullptr);
  EXPECT_EQ(second.idHash, nullptr);
  EXPECT_EQ(second.takeHash, nullptr);
  EXPECT_EQ(gUniverse, &universe_);
  engine_->moduleCount = 3;
}

TEST_F(UniverseConstruction, EventValueLandsOnTheUniverseOrALiveObject) {
  SpaceObject* ship = Create(kClassShip, 0);
  const uint32_t liveId = ship->id;
  SpaceObject* gone = Create(kClassShip, 0);
  const uint32_t deadId = gone->id;
  DeleteObject(gone);
  const NativeModuleRow& row = engine_->modules[universe_.moduleNo];

  row.resumeInt(0, 41);
  EXPECT_EQ(universe_.scriptValue.type, kValueInt);
  EXPECT_EQ(universe_.scriptValue.i, 41);
  EXPECT_EQ(universe_.savedWordC, 1u);

  row.resumeInt(liveId, 7);
  EXPECT_EQ(ship->scriptValue.i, 7);
  EXPECT_EQ(ship->valueSet, 1u);

  row.resumeInt(deadId, 9);  // nothing to land on
  EXPECT_EQ(universe_.scriptValue.i, 41);
  EXPECT_EQ(ship->scriptValue.i, 7);

  // A pooled old value is released once: the pool counters end at 0 (the fixture checks).
  ScriptValue text{};
  SetValueString(&text, "held");
  MoveValue(&ship->scriptValue, &text);
  row.resumeInt(liveId, 3);
  EXPECT_EQ(ship->scriptValue.type, kValueInt);
  EXPECT_EQ(ship->scriptValue.i, 3);
}

}  // namespace
