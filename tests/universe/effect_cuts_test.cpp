// Cut entries, particle emitters, wrecks and debris, lens flares and the cut roots among the
// effect instances, on hand-built cuts and bodies: one child per path with a body, the key rescale
// on a cut's first use, child sizes, the cut a debris map names, generator jets that restart the
// group's time and start emitters, the end of a cut with its wreck and debris marks, generator
// time-outs, the emitter step and the removals (the sanitizer's leak check sees what is left).
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <set>

#include "effect_world.h"
#include "platform/heap.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "render/records/camera_records.h"
#include "scene/cut_records.h"
#include "render/records/engine_records.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "render/records/particle_records.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"

namespace {

constexpr int32_t kCutA = 7;
constexpr int32_t kCutB = 8;
constexpr int32_t kBodyPlain = 40;
constexpr int32_t kBodyJet = 41;
constexpr int32_t kParticleType = 3;
constexpr int32_t kOtherParticleType = 4;
// All-ones lookup word: a path naming it gets no child and its keys are left unscaled.
constexpr uint32_t kNoBody = 0xFFFFFFFF;

// Fixture that registers bodies, cuts and two particle types in the engine's tables for each test
// and removes them again in TearDown.
class EffectCuts : public ObjectEffects {
 protected:
  void SetUp() override {
    ObjectEffects::SetUp();
    // The plain body has size 2 x kOne and the jet has size 4000. Child sizes and the cut root
    // shrink checks are worked from these two sizes.
    AddBody(kBodyPlain, 2 * kOne);
    AddBody(kBodyJet, 4000);
    jets_[0] = kBodyJet;
    // List 6 holds one id, kBodyJet. Generator entries treat paths naming it as jets, which hide
    // and start an emitter.
    gBodyIdLists.lists[6] = {1, jets_};  // SBTYPE_JET
    for (int32_t type : {kParticleType, kOtherParticleType}) {
      engine_.engine().particleTypes[type] = {2, kinds_, {0, 0}};  // the type words as the game's data has them
    }
  }

  void TearDown() override {
    ObjectEffects::TearDown();
    // Removal comes after the base teardown. In this code the body cache is keyed by id + 1.
    for (auto& cut : cuts_) HashRemove(engine_.engine().cutTable, cut.record.handle);
    for (int32_t id : {kBodyPlain, kBodyJet}) HashRemove(engine_.engine().bodyCache, static_cast<uint32_t>(id) + 1);
    for (auto& type : engine_.engine().particleTypes) type = {};
  }

  void AddBody(int32_t id, int32_t size) {
    // Bodies live in a deque, so the records the cache points at keep their addresses as more are
    // added.
    OwnedBody& b = bodies_.emplace_back();
    b.mesh.size = size;
    b.meshes[0] = &b.mesh;
    b.record.meshCount = 1;
    b.record.meshes = b.meshes;
    b.record.sound.sample = -1;
    ASSERT_TRUE(BodyCacheInsert(id, &b.record));
  }

  BodyRecord* BodyOf(int32_t id) { return B3D_FindBody(id); }

  // A cut whose paths name these bodies; every path has two position keys at x and 2x.
  CutRecord* AddCut(int32_t id, std::vector<uint32_t> bodies, int32_t x = 1000) {
    OwnedCut& cut = cuts_.emplace_back();
    cut.paths.resize(bodies.size());
    cut.keys.resize(bodies.size());
    for (size_t n = 0; n < bodies.size(); ++n) {
      cut.keys[n][0].time = 0;
      cut.keys[n][0].position = {x, 0, 0, 0};
      cut.keys[n][1].time = 1000;
      cut.keys[n][1].position = {2 * x, 0, 0, 0};
      PathRecord& path = cut.paths[n];
      path.positions = {2, cut.keys[n].data()};
      path.lookupWord = bodies[n];
      path.flags = kPathNamesBody;
    }
    cut.record.handle = static_cast<uint32_t>(id);
    cut.record.pathCount = static_cast<int32_t>(bodies.size());
    cut.record.paths = cut.paths.data();
    // The cut table maps the cut's handle to the owned record. Entries then find the cut by its
    // id.
    HashInsert(engine_.engine().cutTable, cut.record.handle, reinterpret_cast<HashValue>(&cut.record));
    return &cut.record;
  }

  EffectGroup* StartFull(int32_t keyB, SpaceObject* second = nullptr, int32_t eventValue = 0, int32_t extra = 0) {
    // Effect 1 with owner_. keyB tells groups apart, and eventValue and extra reach the entry, for
    // wrecks and for debris maps.
    return AddEffectGroup(1, keyB, 1, owner_, second, eventValue, extra, nullptr, 0, nullptr);
  }

  // size fills both size words. lensFlareId is the particle type a generator's emitter is expected
  // to use.
  static EffectDefinitionEntry CutEntry(uint32_t flags, int32_t cut = kCutA, int32_t delay = 0, int32_t size = 500) {
    EffectDefinitionEntry e = Entry(EEDF_CUT | flags, delay, 0, size, size);
    e.sourceId = cut;
    e.lensFlareId = kParticleType;
    return e;
  }

  static std::vector<InstanceRecord*> Children(InstanceRecord* root) {
    std::vector<InstanceRecord*> out;
    // A null root gives an empty list.
    for (InstanceRecord* c = root ? InstFirstChild(root) : nullptr; c; c = InstNextSibling(c)) out.push_back(c);
    return out;
  }

  static int EmitterCount() {
    int n = 0;
    for (ListNode* node = ListFirst(ParticleEmitterList()); node; node = ListNext(node)) ++n;
    return n;
  }

  // Engine systems are counted apart from emitter nodes, so a system left without its node, or a
  // node without its system, shows as a mismatch.
  int EngineSystemCount() {
    int n = 0;
    for (ListNode* node = ListFirst(&engine_.engine().particleList3); node; node = ListNext(node)) ++n;
    return n;
  }

  static ParticleEmitterNode* FirstEmitter() {
    return reinterpret_cast<ParticleEmitterNode*>(ListFirst(ParticleEmitterList()));
  }

  // Both particle types share these two kinds, so one change reaches both.
  ParticleKind kinds_[2]{};

 private:
  struct OwnedBody {
    BodyRecord record{};
    BodyMesh mesh{};
    BodyMesh* meshes[1]{};
  };
  struct OwnedCut {
    CutRecord record{};
    std::vector<PathRecord> paths;
    std::vector<std::array<PositionKey, 2>> keys;
  };
  // Deques keep every owned record at one address while tests add more.
  std::deque<OwnedBody> bodies_;
  std::deque<OwnedCut> cuts_;
  int32_t jets_[1]{};
};

TEST_F(EffectCuts, EveryPathWithABodyGetsAPlayingChildSizedByTheEntry) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t size;
    int32_t childSize;
  };
  const Case kCases[] = {
      {"cut units", 0, 500, kOne},                              // 2.0 x 500 / 1000
      {"actual size", EEDF_CUTACTUALSIZE, kOne / 2, kOne},      // 2.0 x 0.5
  };
  // Each case takes a fresh cut id, so no case sees keys an earlier one rescaled.
  int32_t cutId = 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The middle path has no body, so children exist only for paths 0 and 2, and pathNumber keeps
    // the gap.
    AddCut(++cutId, {kBodyPlain, kNoBody, kBodyPlain});
    Define(1, {CutEntry(c.flags, cutId, 0, c.size)});
    EffectGroup* g = StartFull(cutId);
    ASSERT_NE(g, nullptr);
    InstanceRecord* root = EffectEntryInstance(&g->entries[0]);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(g->entries[0].state, 1);
    EXPECT_EQ(root->cutHandle, static_cast<uint32_t>(cutId));
    EXPECT_EQ(root->bodyId, -1);
    const std::vector<InstanceRecord*> children = Children(root);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->pathNumber, 0);
    EXPECT_EQ(children[1]->pathNumber, 2);
    for (InstanceRecord* child : children) {
      EXPECT_EQ(child->bodyId, kBodyPlain);
      EXPECT_EQ(child->size, c.childSize);
      EXPECT_TRUE(child->jobFlags & kJobPlaying);
      EXPECT_TRUE(child->flags & 0x40u);
    }
    EXPECT_TRUE(BodyOf(kBodyPlain)->flags & 0x20u);
  }
}

TEST_F(EffectCuts, FirstUseRescalesTheKeysOnce) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t x;
    int32_t rescaled;
  };
  const Case kCases[] = {
      {"cut units", 0, 1000, 65536},
      {"negative, truncated toward zero", 0, -3, -196},  // -196.608
      {"large, in 64 bits", 0, 40000000, INT32_MAX},      // saturates instead of wrapping
      {"actual size", EEDF_CUTACTUALSIZE, 1000, 1000},
  };
  int32_t cutId = 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CutRecord* cut = AddCut(++cutId, {kBodyPlain, kNoBody}, c.x);
    Define(1, {CutEntry(c.flags, cutId)});
    const int32_t groups = GroupCount();
    // Distinct keys keep the two starts in separate groups. The second start leaves the keys alone
    // because kCutKeysRescaled is already set.
    StartFull(2 * cutId);
    EXPECT_EQ(cut->paths[0].positions.keys[0].position.x, c.rescaled);
    EXPECT_EQ(cut->paths[1].positions.keys[0].position.x, c.x);  // no body: not played, not scaled
    EXPECT_TRUE(cut->originFlags & kCutKeysRescaled);
    StartFull(2 * cutId + 1);  // a second effect on the same cut
    EXPECT_EQ(cut->paths[0].positions.keys[0].position.x, c.rescaled);
    EXPECT_EQ(GroupCount(), groups + 2);
  }
}

TEST_F(EffectCuts, DebrisMapPlaysTheCutTheStarterNames) {
  AddCut(kCutA, {kBodyPlain});
  AddCut(kCutB, {kBodyPlain, kBodyPlain});
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t extra;
    uint32_t played;
  };
  const Case kCases[] = {
      {"debris map with a cut", EEDF_DEBRISMAP, kCutB, kCutB},
      {"debris map without one", EEDF_DEBRISMAP, 0, kCutA},
      {"plain cut ignores the extra value", 0, kCutB, kCutA},
  };
  int32_t key = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Define(1, {CutEntry(c.flags)});
    EffectGroup* g = StartFull(key++, nullptr, 0, c.extra);
    ASSERT_NE(EffectEntryInstance(&g->entries[0]), nullptr);
    EXPECT_EQ(EffectEntryInstance(&g->entries[0])->cutHandle, c.played);
  }
}

TEST_F(EffectCuts, MissingCutEndsTheEntryInTheSameCall) {
  // Cut 99 is not in the table. The entry goes straight to state 2 without an instance.
  Define(1, {CutEntry(0, 99)});
  EffectGroup* g = StartFull(0);
  EXPECT_EQ(EffectEntryInstance(&g->entries[0]), nullptr);
  EXPECT_EQ(g->entries[0].state, 2);
}

TEST_F(EffectCuts, GeneratorJetRestartsTheGroupTimeAndStartsAnEmitter) {
  AddCut(kCutA, {kBodyPlain, kBodyJet});
  // The generator fires at 300 ms. The plain entry set for 500 ms is then timed from the new
  // start.
  Define(1, {CutEntry(EEDF_PARTICLEGENERATOR, kCutA, 300), Entry(0, 500)});
  EffectGroup* g = StartFull(0);
  At(299);
  EXPECT_EQ(EmitterCount(), 0);
  At(300);
  ASSERT_EQ(g->entries[0].state, 1);
  // The group start moves from 10000 to 10300. The later entry therefore fires at 800 ms, not 500.
  EXPECT_EQ(g->startTime, 10300u);
  const std::vector<InstanceRecord*> children = Children(EffectEntryInstance(&g->entries[0]));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_FALSE(children[0]->flags & 0x100000u);
  EXPECT_TRUE(children[1]->flags & 0x100000u);  // the jet hides
  EXPECT_TRUE(children[1]->flags2 & 0x1u);

  ASSERT_EQ(EmitterCount(), 1);
  ParticleEmitterNode* emitter = FirstEmitter();
  EXPECT_GE(emitter->key, 301);
  EXPECT_LE(emitter->key, 310);
  EXPECT_EQ(emitter->owner.Get(), owner_);
  ASSERT_NE(emitter->system, nullptr);
  EXPECT_EQ(emitter->system->type, kParticleType);
  ASSERT_EQ(emitter->system->emissionCount, 2);
  // The second emission's spawn clock starts at the same 10300.
  EXPECT_EQ(emitter->system->emissions[1].lastSpawnTime, 10300);
  EXPECT_EQ(EngineSystemCount(), 1);
  EXPECT_EQ(HashGet(engine_.engine().particleTable, emitter->system->handle),
            reinterpret_cast<HashValue>(emitter->system));

  At(500);
  At(799);
  EXPECT_EQ(g->entries[1].state, 0);
  At(800);
  EXPECT_EQ(g->entries[1].state, 1);
}

TEST_F(EffectCuts, EndOfACutFreesStoppedChildrenThenLeavesItsMarks) {
  AddCut(kCutA, {kBodyPlain, kBodyPlain});
  SpaceObject* carrier = Make(kClassShip);
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t eventValue;
    size_t childrenWhileOnePlays;
    bool wreck;
  };
  const Case kCases[] = {
      {"plain cut", 0, 42, 1, false},
      {"keeps its bodies", EEDF_CUTKEEPBODY, 42, 2, false},
      {"wreck", EEDF_WRECK, 42, 1, true},
      {"wreck without an event value", EEDF_WRECK, 0, 1, false},
      {"debris", EEDF_DEBRIS, 42, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Flags are reset each case, so a wreck mark from an earlier case cannot satisfy a later one.
    owner_->flags = carrier->flags = 0;
    owner_->instance.Get()->flags = carrier->instance.Get()->flags = 0;
    Define(1, {CutEntry(c.flags)});
    EffectGroup* g = StartFull(0, carrier, c.eventValue);
    std::vector<InstanceRecord*> children = Children(EffectEntryInstance(&g->entries[0]));
    ASSERT_EQ(children.size(), 2u);
    // One child stops playing. On the next step it is freed, except under EEDF_CUTKEEPBODY.
    children[0]->jobFlags &= ~kJobPlaying;
    At(10);
    EXPECT_EQ(Children(EffectEntryInstance(&g->entries[0])).size(), c.childrenWhileOnePlays);
    EXPECT_EQ(g->entries[0].state, 1);
    // Once the last child reports its end, the entry ends in the same update and its root goes.
    children[1]->jobFlags |= kJobEndReported;
    UpdateEffectGroup(g);
    EXPECT_EQ(EffectEntryInstance(&g->entries[0]), nullptr);
    EXPECT_EQ(g->entries[0].state, 2);
    for (SpaceObject* o : {owner_, carrier}) {
      // Only EEDF_WRECK with a nonzero event value marks the owner and the carrier, with 0x400 on
      // the object and 0x8100000 on its instance.
      EXPECT_EQ((o->flags & 0x400u) != 0, c.wreck);
      EXPECT_EQ((o->instance.Get()->flags & 0x8100000u) == 0x8100000u, c.wreck);
    }
    FreeEffectGroups();
  }
}

TEST_F(EffectCuts, EndedGeneratorKeepsItsEmitterUntilTheOwnerGoes) {
  AddCut(kCutA, {kBodyJet});
  Define(1, {CutEntry(EEDF_PARTICLEGENERATOR)});
  EffectGroup* g = StartFull(0);
  InstanceRecord* jet = InstFirstChild(EffectEntryInstance(&g->entries[0]));
  ASSERT_NE(jet, nullptr);
  jet->jobFlags &= ~kJobPlaying;
  UpdateEffectGroup(g);
  EXPECT_EQ(EffectEntryInstance(&g->entries[0]), nullptr);
  // The generator entry stays in state 1 after its cut root is gone. One step later the group is
  // gone but its emitter remains until the owner's effects are removed.
  EXPECT_EQ(g->entries[0].state, 1);
  At(100);
  EXPECT_EQ(GroupCount(), 0);
  EXPECT_EQ(EmitterCount(), 1);
  RemoveObjectEffects(owner_);
  EXPECT_EQ(EmitterCount(), 0);
  EXPECT_EQ(EngineSystemCount(), 0);
  EXPECT_EQ(HashCount(engine_.engine().particleTable), 0u);
}

TEST_F(EffectCuts, GeneratorTimeoutRemovesOnlyItsOwnTypeOfGeneratorEmitters) {
  AddCut(kCutA, {kBodyJet});
  EffectDefinitionEntry e = CutEntry(EEDF_PARTICLEGENERATOR | EEDF_TIMEOUT | EEDF_WRECK);
  // The timeout is 400 ms. At 400 the group ends and sets the wreck mark, since the event value is
  // 42.
  e.duration = 400;
  Define(1, {e});
  SpaceObject* other = Make(kClassShip);
  FixedVector at{1, 2, 3, 0};
  // These three emitters each differ from the generator's in exactly one way, key, type or owner,
  // and each is expected to survive the timeout.
  ASSERT_NE(StartParticleEmitter(5, kParticleType, owner_, &at), nullptr);          // not a generator's key
  ASSERT_NE(StartParticleEmitter(400, kOtherParticleType, owner_, &at), nullptr);   // another type
  ASSERT_NE(StartParticleEmitter(400, kParticleType, other, &at), nullptr);         // another owner
  StartFull(0, nullptr, 42);
  EXPECT_EQ(EmitterCount(), 4);
  At(399);
  EXPECT_EQ(EmitterCount(), 4);
  EXPECT_FALSE(owner_->flags & 0x400u);
  At(400);
  EXPECT_EQ(GroupCount(), 0);
  EXPECT_TRUE(owner_->flags & 0x400u);
  std::set<std::pair<int32_t, int32_t>> left;
  for (ListNode* node = ListFirst(ParticleEmitterList()); node; node = ListNext(node)) {
    auto* n = reinterpret_cast<ParticleEmitterNode*>(node);
    left.insert({n->key, n->system->type});
  }
  EXPECT_EQ(left, (std::set<std::pair<int32_t, int32_t>>{{5, kParticleType}, {400, kOtherParticleType},
                                                         {400, kParticleType}}));
  EXPECT_EQ(EngineSystemCount(), 3);
}

// A group owns its entry table and an emitter node its particle system: nothing else frees
// either. Whichever way a group or an emitter goes (its owner's release, the clearing a load or a
// take's stop makes, the effect table's reset at a story's start or a load, the teardown), the
// table or the system goes with it, the system out of the engine's list and table; what a way
// leaves keeps stepping with its own; and every block is given back in the end.
TEST_F(EffectCuts, GroupsAndEmittersTakeTheirTablesAndSystemsWithThemWhicheverWayTheyGo) {
  struct Case {
    const char* what;
    void (*end)(SpaceObject* owner, SpaceObject* other);
    int groups;    // left after the way
    int emitters;  // left after the way
  };
  const Case kCases[] = {
      {"the owner's release", [](SpaceObject* owner, SpaceObject*) { RemoveObjectEffects(owner); }, 0, 0},
      {"a load or a take's stop clears the effects", [](SpaceObject*, SpaceObject*) { ClearEffectInstances(); }, 1, 0},
      {"the effect table's reset",
       [](SpaceObject*, SpaceObject*) {
         FreeEffectDefinitions();
         MakeParticleEmitterList();
       },
       0, 0},
      {"another owner's release", [](SpaceObject*, SpaceObject* other) { RemoveObjectEffects(other); }, 1, 2},
  };
  AddCut(kCutA, {kBodyPlain, kBodyJet});
  SpaceObject* other = Make(kClassShip);
  // The engine's own tables keep the bucket arrays their first entries made.
  for (HashTable* t : {engine_.engine().handleTable, engine_.engine().particleTable})
    HashRemove(t, HashInsertNewKey(t, 1));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const uint32_t before = MemGetCurrentBytes();
    Define(1, {CutEntry(EEDF_PARTICLEGENERATOR), Entry(0, 500)});
    // The clock is reset each case, so At(0) fires the generator entry and the emitter with key 7
    // is the second emitter.
    SetTime(10000);
    ASSERT_NE(StartFull(0), nullptr);
    At(0);
    const FixedVector at{1, 2, 3, 0};
    ASSERT_NE(StartParticleEmitter(7, kParticleType, owner_, &at), nullptr);
    ASSERT_EQ(EmitterCount(), 2);
    ASSERT_EQ(GroupCount(), 1);
    c.end(owner_, other);
    // The step after the way: what is left reads its own table and system.
    At(100);
    At(600);
    EXPECT_EQ(GroupCount(), c.groups);
    EXPECT_EQ(EmitterCount(), c.emitters);
    EXPECT_EQ(EngineSystemCount(), c.emitters) << "a system outlived its node, or went without it";
    EXPECT_EQ(HashCount(engine_.engine().particleTable), static_cast<uint32_t>(c.emitters));
    for (ListNode* node = ListFirst(ParticleEmitterList()); node; node = ListNext(node)) {
      const EmitterRecord* system = reinterpret_cast<ParticleEmitterNode*>(node)->system;
      EXPECT_EQ(HashGet(engine_.engine().particleTable, system->handle), reinterpret_cast<HashValue>(system));
    }
    // Another owner's emitter made now is a new one in the engine's table, never a freed one's.
    ParticleEmitterNode* fresh = StartParticleEmitter(7, kParticleType, other, &at);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(HashGet(engine_.engine().particleTable, fresh->system->handle),
              reinterpret_cast<HashValue>(fresh->system));
    // Frees everything the way the effect table's reset does, after which the byte count must
    // match the count taken at the start of the case.
    FreeEffectDefinitions();
    MakeParticleEmitterList();
    EXPECT_EQ(EngineSystemCount(), 0);
    EXPECT_EQ(MemGetCurrentBytes(), before) << "a table or a system was not given back";
  }
}

TEST_F(EffectCuts, StartingAnEmitterAgainMovesIt) {
  owner_->speed = 500;
  FixedVector a{1, 2, 3, 0}, b{4, 5, 6, 0};
  ParticleEmitterNode* first = StartParticleEmitter(7, kParticleType, owner_, &a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->system->intensity, kOne / 2);  // 500 of a tuned 1000
  // Starting again with the same key and owner returns the same node at the new place, with its
  // type and count unchanged.
  EXPECT_EQ(StartParticleEmitter(7, kOtherParticleType, owner_, &b), first);
  EXPECT_EQ(first->system->position.z, 6);
  EXPECT_EQ(first->system->type, kParticleType);
  EXPECT_EQ(EmitterCount(), 1);
  // Types out of range give no emitter and leave the list as it was.
  for (int32_t type : {-1, kParticleTypeCount}) EXPECT_EQ(StartParticleEmitter(8, type, owner_, &a), nullptr);
  EXPECT_EQ(EmitterCount(), 1);
  ClearEffectInstances();
  EXPECT_EQ(EmitterCount(), 0);
  EXPECT_EQ(EngineSystemCount(), 0);
}

// The intensity is the owner's speed over its type's speed, the ship's tuning included, whatever
// the particle type's own words hold.
TEST_F(EffectCuts, EmittersFollowTheirOwnersWhenParticlesAreOn) {
  struct Case {
    const char* name;
    bool particlesOn;
    int32_t tuning;
    int32_t intensity;
  };
  const Case kCases[] = {
      {"particles off", false, 0, kOne / 2},  // the start value: 500 of the type's 1000
      {"the type speed", true, 0, kOne},
      {"tuned ship doubles the type speed", true, kOne, kOne / 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Tuning is zeroed before the start, so the start intensity is 500 / 1000 in every case.
    Ship(owner_)->speedTuning = 0;
    owner_->speed = 500;
    StartParticleEmitter(7, kParticleType, owner_, nullptr);
    Ship(owner_)->speedTuning = c.tuning;
    owner_->speed = 1000;
    gSystem->d3dFlags = c.particlesOn ? 0x40000000u : 0;
    At(50);
    EXPECT_EQ(FirstEmitter()->system->intensity, c.intensity);
    At(100);
    EXPECT_EQ(FirstEmitter()->system->intensity, c.intensity) << "and on every later frame";
    // The previous time advances to the step's time only while particles are on.
    EXPECT_EQ(FirstEmitter()->system->previousTime, c.particlesOn ? 10100 : 10000);
    ClearEffectInstances();
    SetTime(10000);
  }
}

// The owner's speed spaces the particles: an engine trail of a ship flying fast is denser than
// that of one cruising, over the same second of game time.
TEST_F(EffectCuts, FasterOwnersLeaveDenserTrails) {
  // Active particles are drawn from this pool through the engine's free list, so the active count
  // after one second measures the spacing.
  std::vector<ParticleRecord> pool(256);
  for (ParticleRecord& p : pool) {
    p.state = kParticleFree;
    ListAddTail(&engine_.engine().particleFreeList, &p.node);
  }
  // One kind: spaced by its reach over the speed, 250 000 units at speed 1000 gives 250 ms.
  kinds_[0].words[kKindSpacing] = kOne;
  kinds_[0].words[kKindReachMin] = kinds_[0].words[kKindReachMax] = 250;
  kinds_[0].words[kKindSpeedMin] = kinds_[0].words[kKindSpeedMax] = 1000;
  kinds_[0].words[kKindLife] = 5000;
  engine_.engine().particleTypes[kParticleType].kindCount = 1;
  SceneRecord* scene = B3D_SceneAlloc();
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_TRUE(scene && camera && owner_->instance);
  B3D_CameraAddToScene(camera, scene);
  camera->cameraFlags |= 0x4000;  // the particle camera
  AddInstanceToScene(owner_->instance.Get(), scene);
  gSystem->d3dFlags = 0x40000000u;
  struct Case {
    int32_t speed;
    int active;  // after one second
  };
  const Case kCases[] = {{0, 3}, {3000, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.speed);
    owner_->speed = c.speed;
    StartParticleEmitter(3, kParticleType, owner_, nullptr);
    for (uint32_t t = 10; t <= 1000; t += 10) At(t);
    int active = 0;
    for (ListNode* n = ListFirst(&engine_.engine().activeParticles); n; n = ListNext(n)) ++active;
    EXPECT_EQ(active, c.active);
    ClearEffectInstances();
    // Active particles go back to the free list between cases, so the second case starts from the
    // full pool.
    while (ListNode* n = ListFirst(&engine_.engine().activeParticles)) {
      ListRemove(n);
      ListAddTail(&engine_.engine().particleFreeList, n);
    }
    SetTime(10000);
  }
  RemoveInstanceFromScene(owner_->instance.Get(), scene);
  B3D_SceneFree(scene);
  while (ListNode* n = ListFirst(&engine_.engine().particleFreeList)) ListRemove(n);
}

TEST_F(EffectCuts, ParticlesAgeUnlessARecordingReplays) {
  for (bool replaying : {false, true}) {
    SCOPED_TRACE(replaying);
    ParticleRecord particle{};
    particle.endTime = 10000;
    particle.state = kParticleUpdated;
    ListAddTail(&engine_.engine().activeParticles, &particle.node);
    engine_.engine().engineFlags = replaying ? kEngineReplaying : 0;
    At(10);
    // At 10010 the particle's end time of 10000 has passed, yet a replay keeps it in its updated
    // state.
    EXPECT_EQ(particle.state, replaying ? kParticleUpdated : kParticleFree);
    ListRemove(&particle.node);
  }
}

TEST_F(EffectCuts, LensFlareStaysWhiteOverTheLightsDimming) {
  engine_.engine().lightTypes[12] = {kLightKindPoint, 1000, 2000, 3000, 0, 0, {0, 0}};
  EffectDefinitionEntry e = Entry(EEDF_LIGHT | EEDF_GROW | EEDF_LENSFLARE, 0, 1000);
  e.sourceId = 12;
  e.lensFlareId = 4;
  e.lensFlareValue = 77;
  Define(1, {e});
  EffectGroup* g = Start();
  InstanceRecord* light = EffectEntryInstance(&g->entries[0]);
  ASSERT_NE(light, nullptr);
  At(500);
  // At 500 ms the light has 0x20000000 set and carries the entry's flare type and value, while
  // every colour channel stays at 255.
  EXPECT_TRUE(light->flags & 0x20000000u);
  EXPECT_EQ(light->flareType, 4);
  EXPECT_EQ(light->lightValue, 77);
  for (int16_t c : light->lightColor) EXPECT_EQ(c, 255);
}

TEST_F(EffectCuts, FailedAllocationsMakeNoGroupAndNoEmitter) {
  Define(1, {Entry(0)});
  OsFailNextHeapRequests(2);  // the first request and its retry
  EXPECT_EQ(Start(), nullptr);
  OsFailNextHeapRequests(0);
  // The failed start leaves no group, and the emitter start below fails the same way without
  // leaving a system behind.
  EXPECT_EQ(GroupCount(), 0);
  FixedVector at{};
  OsFailNextHeapRequests(2);
  EXPECT_EQ(StartParticleEmitter(7, kParticleType, owner_, &at), nullptr);
  OsFailNextHeapRequests(0);
  EXPECT_EQ(EmitterCount(), 0);
  EXPECT_EQ(EngineSystemCount(), 0);
  EXPECT_NE(Start(), nullptr);
}

class CutRoots : public EffectCuts {
 protected:
  // A cut root effect instance whose two children play the cut's two paths.
  EffectInstance* Root(int32_t state, uint32_t endTime) {
    AddCut(kCutA, {kBodyJet, kBodyJet});
    auto* fx = static_cast<EffectInstance*>(MemCalloc(sizeof(EffectInstance)));
    fx->state = state;
    fx->flags = 4;
    fx->startTime = 10000;
    fx->endTime = endTime;
    SetEffectInstanceRecord(fx, B3D_InstAlloc());
    EffectInstanceRecord(fx)->size = kOne;
    for (int32_t n = 0; n < 2; ++n) {
      InstanceRecord* child = B3D_InstAlloc();
      B3D_InstSetBody(child, kBodyJet);
      B3D_InstAddToInst(child, EffectInstanceRecord(fx));
      child->cutHandle = kCutA;
      child->pathNumber = n;
      child->jobFlags = kJobPlaying;
    }
    ListAddTail(EffectInstanceList(), &fx->node);
    return fx;
  }

  static int Count() {
    int n = 0;
    for (ListNode* node = ListFirst(EffectInstanceList()); node; node = ListNext(node)) ++n;
    return n;
  }
};

TEST_F(CutRoots, ChildrenShrinkTowardTheEndAndGoWhenTheirPathsStop) {
  EffectInstance* fx = Root(2, 19000);
  struct Case {
    uint32_t time;
    int32_t size;  // body 4000 x root 1.0 / 4000, then x the remaining time / 9000
  };
  // With the end at 19000, at 4500 the time left is 4500 of 9000, so the size is half. From 9000
  // on nothing is left and the size stays 0.
  const Case kCases[] = {{0, kOne}, {4500, kOne / 2}, {9000, 0}, {12000, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.time);
    At(c.time);
    for (InstanceRecord* child : Children(EffectInstanceRecord(fx))) EXPECT_EQ(child->size, c.size);
  }
  // The stopped child is removed on the next step, and once the other reports its end the whole
  // root leaves the list.
  InstFirstChild(EffectInstanceRecord(fx))->jobFlags = 0;
  At(12010);
  EXPECT_EQ(Children(EffectInstanceRecord(fx)).size(), 1u);
  InstFirstChild(EffectInstanceRecord(fx))->jobFlags |= kJobEndReported;
  At(12020);
  EXPECT_EQ(Count(), 0);
}

TEST_F(CutRoots, RestartingRootsReplayStoppedPaths) {
  EffectInstance* fx = Root(3, 19000);
  InstanceRecord* stopped = InstFirstChild(EffectInstanceRecord(fx));
  stopped->jobFlags = 0;
  At(10);
  // In state 3 the stopped child plays again on the same path and the root stays listed.
  EXPECT_TRUE(stopped->jobFlags & kJobPlaying);
  EXPECT_EQ(stopped->pathNumber, 0);
  EXPECT_EQ(Count(), 1);
}

}  // namespace
