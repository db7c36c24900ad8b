#include "simulation/tractor_beams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hit_world.h"
#include "scene/instance.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "simulation/universe_guard.h"
#include "support/cached_bodies.h"
#include "universe/object_placement.h"

namespace {

class TractorTest : public HitWorld {
 protected:
  void SetUp() override {
    HitWorld::SetUp();
    ShipRows(1);
    for (SpaceObject*& o : ships_) {
      o = Ship();
      Listen(o);
    }
    StartEngine();  // after the ships, which get hand-made nodes
    Place(a(), 0, 0, 0);
    Place(b(), 1000, 1000, 0);
    Place(c(), 0, 0, 5000);
  }

  SpaceObject* a() { return ships_[0]; }
  SpaceObject* b() { return ships_[1]; }
  SpaceObject* c() { return ships_[2]; }

  // Every link of the three ships agrees with the holds listed as (holder, held) pairs.
  void ExpectHolds(const std::vector<std::pair<SpaceObject*, SpaceObject*>>& holds, const char* when) {
    for (SpaceObject* o : ships_) {
      SpaceObject* target = nullptr;
      SpaceObject* holder = nullptr;
      for (auto& [h, t] : holds) {
        if (h == o) target = t;
        if (t == o) holder = h;
      }
      EXPECT_EQ(o->tractorTarget.Get(), target) << when << " ship " << o->id;
      EXPECT_EQ(o->tractorAux.Get(), holder) << when << " ship " << o->id;
      EXPECT_EQ(ExtOf(o)->heldSpeedLimit, holder ? kTractorHeldSpeedLimit : -1) << when << " ship " << o->id;
      EXPECT_EQ(o->beamEffect.Get() != nullptr, target != nullptr) << when << " ship " << o->id;
    }
  }

  // The ships told "SetTractorTarget" (0), in order.
  std::vector<SpaceObject*> Told() {
    std::vector<SpaceObject*> told;
    for (const ObjectEventRecord& e : events_) {
      EXPECT_EQ(e.name, "SetTractorTarget");
      EXPECT_EQ(e.argCount, 1);
      EXPECT_EQ(e.a, 0);
      for (SpaceObject* o : ships_) {
        if (o->id == e.objectId) told.push_back(o);
      }
    }
    events_.clear();
    return told;
  }

  SpaceObject* ships_[3] = {};
};

TEST_F(TractorTest, LinksHoldAfterEveryConnectAndRelease) {
  TractorConnect(a(), b(), 0, 0, 0);
  ExpectHolds({{a(), b()}}, "A holds B");
  EXPECT_TRUE(Told().empty());

  TractorConnect(b(), c(), 0, 0, 0);  // B is held: A lets go of it first
  ExpectHolds({{b(), c()}}, "B holds C");
  EXPECT_EQ(Told(), std::vector<SpaceObject*>{b()});

  a()->turnRates[0] = 5;
  TractorConnect(a(), b(), 0, 0, 0);  // B holds C: C is released
  ExpectHolds({{a(), b()}}, "A holds B again");
  EXPECT_EQ(Told(), std::vector<SpaceObject*>{c()});

  a()->turnRates[0] = a()->turnRates[1] = a()->turnRates[2] = 7;
  ReleaseTractorBeam(b());  // only held: its holder lets go
  ExpectHolds({}, "B released");
  EXPECT_EQ(Told(), std::vector<SpaceObject*>{b()});
  EXPECT_EQ(a()->turnRates[0], 0);
  EXPECT_EQ(a()->turnRates[2], 0);

  TractorConnect(a(), b(), 0, 0, 0);
  TractorConnect(a(), nullptr, 0, 0, 0);  // no held object: only the release
  ExpectHolds({}, "connected to nothing");
  EXPECT_EQ(Told(), std::vector<SpaceObject*>{b()});
}

TEST_F(TractorTest, SuppressionWordAndStrayBeams) {
  ExtOf(b())->tractorEventsOff = 1;
  TractorConnect(a(), b(), 0, 0, 0);
  ReleaseTractorBeam(a());
  ExpectHolds({}, "suppressed");
  EXPECT_TRUE(Told().empty());

  // A free object with a beam left over only loses the beam.
  c()->beamEffect = B3D_InstAlloc();
  ASSERT_NE(c()->beamEffect.Get(), nullptr);
  ReleaseTractorBeam(c());
  EXPECT_EQ(c()->beamEffect.Get(), nullptr);
  EXPECT_TRUE(Told().empty());
  ReleaseTractorBeam(nullptr);
}

TEST_F(TractorTest, LengthIsTheTruncatedDistanceFromTheAttachPoint) {
  // B is at (1000, 1000, 0); the attach point (100, 200, 0) in A's frame.
  TractorConnect(a(), b(), 100, 200, 0);
  EXPECT_EQ(a()->tractorLength, 1204);  // sqrt(900^2 + 800^2) = 1204.16
  EXPECT_EQ(a()->attachOffset.x, 100);
  EXPECT_EQ(a()->attachOffset.y, 200);
  EXPECT_EQ(a()->attachOffset.w, 0);
  // A turned so that its x axis lies along the world's z axis: the point is (0, 200, 100).
  ExtOf(a())->rotation = FixedMatrix{{{0, 0, kFixedOne, 0}, {0, kFixedOne, 0, 0}, {-kFixedOne, 0, 0, 0}}};
  TractorConnect(a(), b(), 100, 200, 0);
  EXPECT_EQ(a()->tractorLength, 1284);  // sqrt(1000^2 + 800^2 + 100^2) = 1284.52
}

TEST_F(TractorTest, HandlerThatConnectsDuringTheEventLeavesTheLinksWhole) {
  TractorConnect(a(), b(), 0, 0, 0);
  TractorConnect(b(), c(), 0, 0, 0);  // B is now the holder; A lost it
  Told();
  // When C is let go, its script makes C take hold of A.
  bool once = false;
  onEvent_ = [&](SpaceObject* o, const char*) {
    if (o == c() && !once) {
      once = true;
      TractorConnect(c(), a(), 0, 0, 0);
    }
  };
  ReleaseTractorBeam(b());
  ExpectHolds({{c(), a()}}, "after the handler");
  EXPECT_EQ(Told(), std::vector<SpaceObject*>{c()});
}

}  // namespace

namespace {

// A story's "SetTractorTarget" handler kills the task whose SA_TractorConnect let the held ship
// go: the native reads its attach point after that event, and reads it as the script gave it,
// not from a stack the ended task has given back.
TEST_F(TractorTest, TheConnectReadsItsAttachPointAfterAHandlerKilledItsTask) {
  const uint32_t handler =
      LoadTaskKillingStory(".func Connect call frame=8 params=5  ; (holder, held, x, y, z)",
                           "  ldl 8\n  ldl 8\n  ldl 8\n  ldl 8\n  ldl 8\n  pushb 5\n  native SA_TractorConnect");
  ASSERT_NE(handler, 0u);
  b()->scriptId = handler;
  SetObjectEventSink(nullptr);
  TractorConnect(a(), b(), 0, 0, 0);

  // A lets B go (the handler kills the task), then takes hold of C at the point the script gave.
  Call("Connect", {static_cast<int32_t>(a()->id), static_cast<int32_t>(c()->id), 100, 200, 300});
  EXPECT_EQ(engine_->classes[0].variables[1].i, 1) << "the handler ran";
  EXPECT_EQ(FindTask(engine_, engine_->classes[0].variables[0].i), nullptr) << "the connecting task ended";
  EXPECT_EQ(a()->tractorTarget.Get(), c());
  EXPECT_EQ(a()->attachOffset.x, 100);
  EXPECT_EQ(a()->attachOffset.y, 200);
  EXPECT_EQ(a()->attachOffset.z, 300);
}

// SA_TractorConnect first lets go of what the holder and the held ship hold; the handler of that
// release may free the ship about to be held (or the holder). The connect then holds nothing: no
// link, beam or held speed is made for a ship a script freed, and no later event names it.
TEST_F(TractorTest, AConnectWhoseReleaseFreedOneOfItsShipsHoldsNothing) {
  const uint32_t story =
      LoadTaskKillingStory(".func Connect call frame=8 params=5  ; (holder, held, x, y, z)",
                           "  ldl 8\n  ldl 8\n  ldl 8\n  ldl 8\n  ldl 8\n  pushb 5\n  native SA_TractorConnect");
  ASSERT_NE(story, 0u);
  struct Case {
    const char* what;
    int freed;  // index of the ship b's release handler frees: 0 the holder a, 2 the held c
  };
  const Case kCases[] = {{"the held ship", 2}, {"the holder", 0}};
  uint32_t ids[3] = {a()->id, b()->id, c()->id};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    // The ship freed by the case before is made again.
    for (int i = 0; i < 3; ++i) {
      if (FindObjectById(&universe_, ids[i]) != ships_[i]) {
        ships_[i] = Ship();
        Listen(ships_[i]);
        ids[i] = ships_[i]->id;
      }
    }
    Place(a(), 0, 0, 0);
    Place(b(), 1000, 1000, 0);
    Place(c(), 0, 0, 5000);
    TractorConnect(a(), b(), 0, 0, 0);
    Told();
    SpaceObject* const freed = ships_[k.freed];
    const uint32_t freedId = freed->id;
    bool freedNow = false;
    std::vector<std::string> afterFree;
    onEvent_ = [&](SpaceObject* o, const char* name) {
      if (freedNow && o && o->id == freedId) afterFree.push_back(name);
      if (o == b() && !freedNow) {
        freedNow = true;
        freed->shownInstance = freed->instance = nullptr;  // its node is the test's own
        FreeObjectForScript(freed);                         // as SA_FreeObject does
      }
    };
    Call("Connect", {static_cast<int32_t>(a()->id), static_cast<int32_t>(c()->id), 0, 0, 0});
    onEvent_ = nullptr;
    EXPECT_TRUE(freedNow) << "b's release was told";
    EXPECT_EQ(FindObjectById(&universe_, freedId), nullptr);
    EXPECT_TRUE(afterFree.empty()) << "an event named the freed ship: " << afterFree.front();
    SpaceObject* const kept = ships_[2 - k.freed];
    EXPECT_EQ(kept->tractorTarget.Get(), nullptr);
    EXPECT_EQ(kept->tractorAux.Get(), nullptr);
    EXPECT_EQ(kept->beamEffect.Get(), nullptr);
    EXPECT_EQ(ExtOf(kept)->heldSpeedLimit, -1);
    events_.clear();
  }
}

TEST_F(TractorTest, ReleaseEndsOnLinksThatHoldEachOther) {
  // Links no connect makes (as a damaged save could give): each holds the other.
  a()->tractorTarget = b();
  a()->tractorAux = b();
  b()->tractorTarget = a();
  b()->tractorAux = a();
  ReleaseTractorBeam(a());
  for (SpaceObject* o : {a(), b()}) {
    EXPECT_EQ(o->tractorTarget.Get(), nullptr);
    EXPECT_EQ(o->tractorAux.Get(), nullptr);
  }
}

// The beam's effect spans the two ships: it starts at the holder's attach point, points at the
// held ship and is stretched to reach it, and follows when the held ship moves.
class TractorBeamShape : public TractorTest {
 protected:
  void SetUp() override {
    TractorTest::SetUp();
    ASSERT_TRUE(bodies_.Add(kTractorBeamBody, kBeamSize));
  }
  void TearDown() override {
    for (SpaceObject* o : ships_) ReleaseTractorBeam(o);
    bodies_.Clear();
    TractorTest::TearDown();
  }
  static constexpr int32_t kBeamSize = 100;
  CachedBodies bodies_;
};

TEST_F(TractorBeamShape, TheBeamSpansFromTheAttachPointToTheHeldShip) {
  TractorConnect(a(), b(), 0, 0, 200);  // B at (1000, 1000, 0)
  InstanceRecord* beam = a()->beamEffect.Get();
  ASSERT_NE(beam, nullptr);
  ASSERT_EQ(beam->size, kBeamSize);
  struct Case {
    const char* what;
    FixedVector held;
  };
  const Case kCases[] = {
      {"as connected", {1000, 1000, 0, 0}},
      {"after the held ship moved", {-3000, 0, 4200, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    b()->instance.Get()->position = b()->instance.Get()->world = c.held;
    ObjAlignEffectNode(a());
    EXPECT_EQ(beam->position.x, 0);
    EXPECT_EQ(beam->position.z, 200);
    const double dx = c.held.x, dy = c.held.y, dz = c.held.z - 200.0;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Its forward axis points at the held ship ...
    const double along = (beam->matrix.m[2][0] * dx + beam->matrix.m[2][1] * dy + beam->matrix.m[2][2] * dz) / 65536.0;
    EXPECT_GT(along / length, 0.999);
    // ... and its body, one size long, is stretched over the distance.
    EXPECT_NEAR(double(beam->scale.z) * kBeamSize / 65536.0, length, 2.0);
    EXPECT_EQ(beam->scale.x, kFixedOne);
  }
}

// The beam fades as it is stretched past its length at the connection: full alpha up to it, then
// alpha falling as that length over the present one, never to 0 (which would mean no fade).
TEST_F(TractorBeamShape, TheBeamFadesAsItIsStretched) {
  TractorConnect(a(), b(), 0, 0, 200);  // B at (1000, 1000, 0)
  InstanceRecord* beam = a()->beamEffect.Get();
  ASSERT_NE(beam, nullptr);
  const int32_t connected = a()->tractorLength;
  ASSERT_GT(connected, 0);
  struct Case {
    const char* what;
    FixedVector held;
    double alpha;  // 0: the smallest fade, 1
  };
  const Case kCases[] = {
      {"as connected", {1000, 1000, 0, 0}, 255},
      {"drawn in closer", {300, 300, 200, 0}, 255},
      {"stretched to four times its length", {0, 0, 200 + 4 * connected, 0}, 255 / 4.0},
      {"stretched far beyond", {0, 0, 200 + 1000 * connected, 0}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    b()->instance.Get()->position = b()->instance.Get()->world = c.held;
    ObjAlignEffectNode(a());
    EXPECT_NEAR(beam->alphaOverride, c.alpha, 1.0);
  }
}

}  // namespace
