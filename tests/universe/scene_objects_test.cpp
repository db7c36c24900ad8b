// Scene objects: the objects, lights and plain instances a take makes from a cut's paths (lights
// by row and mode, the shadow light, the player's type in the showcase cut, the F-value parent),
// and the in-game scenes with their carriers and their creation events, which an assembled story
// receives and logs with all six arguments. Cuts are written as text cut files and loaded by id;
// every object, instance and cut is freed at the end, so the sanitizer sees any leak.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "engine_types/cut_writer.h"
#include "platform/heap.h"
#include "scene/cut_files.h"
#include "scene/engine_state.h"
#include "scene/engine_types.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "support/cached_bodies.h"
#include "support/engine_type_world.h"
#include "support/script_runner.h"
#include "universe/object_lifecycle.h"
#include "universe/scene_objects.h"
#include "universe/universe.h"

namespace {

// Class 3003 logs every creation event as "count,six arguments,name"; 4299 the racing event.
// Class 2100 derives from the fight drone class 2067, class 12 does not.
const char* const kStory = R"(
.class 12
.end
.class 2067
.end
.class 2100 super=2067
.end
.class 3003
.method CreateSceneShip ship frame=12 params=6
.method CreateSceneShip2 ship2 frame=12 params=6
.method CreateSpecial special frame=12 params=6
.method CreateSun sun frame=12 params=6
.method CreateFactory factory frame=12 params=6
.end
.class 4299
.method CreateRacingSpecial racing frame=12 params=6
.end
ship:
  check 12
  pushs "CreateSceneShip"
  jmp log
ship2:
  check 12
  pushs "CreateSceneShip2"
  jmp log
special:
  check 12
  pushs "CreateSpecial"
  jmp log
sun:
  check 12
  pushs "CreateSun"
  jmp log
factory:
  check 12
  pushs "CreateFactory"
  jmp log
racing:
  check 12
  pushs "CreateRacingSpecial"
  jmp log
log:
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  ldl 10
  pushb 8
  native T_Log
  pop
  push0
  native X_FailHeap
  ret
)";

// Each field lands on the loaded path in MakeCut: body becomes the lookup word, a nonzero serial
// replaces the file's serial (otherwise the path keeps its 1-based position), f becomes the loader
// word (the default -1 is stored as 0xFFFFFFFF), flags are ORed in, and a name, when given,
// replaces the path's name.
struct PathPlan {
  int32_t body;
  int32_t serial = 0;
  int32_t f = -1;
  uint32_t flags = 0;
  const char* name = nullptr;
};

// Each subtype indexes the ship rows filled in SetUp, and the lookup id is the cut set on that
// row, so a path whose body is 4100 yields a ship of subtype 5 and 4101 a ship of subtype 6.
constexpr int16_t kShipSubtype = 5;          // lookup id 4100
constexpr int16_t kDroneSubtype = 6;         // lookup id 4101, script class 2100
constexpr int16_t kSilentSubtype = 117;      // lookup id 4102
constexpr int16_t kPlayerSubtype = 7;        // body 600
constexpr int16_t kSpecialSubtype = 3;       // body 300
constexpr int16_t kFactorySubtype = 1;       // body 310
// SetUp registers this body with size 50, but no type row has 777 as its body, so paths with it
// stay plain instances.
constexpr int32_t kPlainBody = 777;          // no type uses it
// The ship table is sized kCarrierSubtype + 1, so this is its last valid row; the carrier tests
// find the carrier ship by this subtype.
constexpr int32_t kCarrierSubtype = 280;

// Builds on the script runner: the story is loaded into its engine, and the fixture fills the
// global type tables, body cache and universe that the scene code reads.
class SceneObjects : public ScriptRunTest {
 protected:
  // Done once per suite, before any case builds cuts or objects.
  static void SetUpTestSuite() { InitMathTables(); }

  void SetUp() override {
    // The runner's SetUp comes first so engine_ exists; current_ must be set before FailDispatch
    // can be called, because that static dispatcher reaches the fixture only through current_.
    ScriptRunTest::SetUp();
    current_ = this;
    failModule_ = RegisterNativeModule(engine_, FailDispatch, kFailNames, ResumeInt, ResumeString, ResumeValue);
    gScriptEngine = engine_;
    world_ = std::make_unique<EngineTypeWorld>();
    gSystem->gameTime = 10000;
    SetDefaultLightTypes();
    // A fresh universe with an empty object list and new id and take hashes; it carries the
    // runner's module number and becomes the global universe.
    universe_ = UniverseBlock{};
    ListInit(&universe_.objects);
    universe_.idHash = HashCreate();
    universe_.takeHash = HashCreate();
    universe_.moduleNo = static_cast<uint32_t>(module_);
    gUniverse = &universe_;
    // The hook stays in place until after DestroyUniverse in TearDown, so the instances freed with
    // the universe are still reported to ObjectsForgetInstance.
    SetFreedInstanceHook(ObjectsForgetInstance);

    // 281 rows make subtypes 0 through kCarrierSubtype valid; only the rows named below get a cut,
    // script class or qualifier.
    ObjectTypeRecord* ships = Rows(kClassShip, kCarrierSubtype + 1);
    ships[kShipSubtype].ship.cut = 4100;
    ships[kShipSubtype].ship.scriptClass = 12;
    ships[kShipSubtype].ship.qualifier = 44;
    ships[kDroneSubtype].ship.cut = 4101;
    ships[kDroneSubtype].ship.scriptClass = 2100;
    ships[kDroneSubtype].ship.qualifier = 33;
    ships[kSilentSubtype].ship.cut = 4102;
    ships[kPlayerSubtype].bodyId = 600;
    ships[kPlayerSubtype].ship.cut = 4103;
    // Rows without a body get 900 + subtype, e.g. subtype 5 gets 905 and subtype 280 gets 1180,
    // while subtype 7 keeps 600.
    for (int32_t s = 0; s <= kCarrierSubtype; ++s) ships[s].bodyId = ships[s].bodyId ? ships[s].bodyId : 900 + s;
    // Specials get bodies 200 to 203, then subtype 3 is moved to 300; missiles get 400 to 402, so
    // body 402 is missile subtype 2; factories get 320 and 310 and the sun row 330.
    ObjectTypeRecord* specials = Rows(kClassSpecial, 4);
    for (int32_t s = 0; s < 4; ++s) specials[s].bodyId = 200 + s;
    specials[kSpecialSubtype].bodyId = 300;
    ObjectTypeRecord* missiles = Rows(kClassMissile, 3);
    for (int32_t s = 0; s < 3; ++s) missiles[s].bodyId = 400 + s;
    ObjectTypeRecord* factories = Rows(kClassFactory, 2);
    factories[0].bodyId = 320;
    factories[kFactorySubtype].bodyId = 310;
    Rows(kClassSun, 1)[0].bodyId = 330;
    // Body 600 is the player subtype's body; both bodies get sizes in the cache.
    Body(600, 2000);
    Body(kPlainBody, 50);

    // A story that fails to assemble ends the case here, printing the assembler's error.
    ASSERT_TRUE(Load(kStory)) << error_;
  }

  void TearDown() override {
    // The universe is destroyed first, while the freed-instance hook, the body cache and the type
    // tables it may read still exist.
    DestroyUniverse(&universe_);
    gUniverse = nullptr;
    SetFreedInstanceHook(nullptr);
    bodies_.Clear();
    ResetEngine3D();
    world_.reset();
    // The global tables point into typeRows_, so they are cleared before the fixture that owns
    // that storage goes away.
    for (auto& table : gObjectTypeTables) table = {};
    // Disarms any heap failure count FailDispatch armed but the case did not use up, so it cannot
    // reach later cases.
    OsFailNextHeapRequests(0);
    current_ = nullptr;
    ScriptRunTest::TearDown();
    // Cleared only after the runner's TearDown, which may still need the engine.
    gScriptEngine = nullptr;
  }

  // Replaces the class's rows with count zeroed records and points the global table at this
  // storage; calling it again for the same class reallocates, so pointers from an earlier call for
  // that class must not be kept.
  ObjectTypeRecord* Rows(int objClass, int count) {
    auto& rows = typeRows_[objClass];
    rows.assign(static_cast<size_t>(count), ObjectTypeRecord{});
    gObjectTypeTables[objClass] = {rows.data(), count};
    return rows.data();
  }

  // The ASSERT inside this helper only returns from the helper, so a failed add does not stop the
  // calling SetUp or test.
  void Body(int32_t id, int32_t size) { ASSERT_TRUE(bodies_.Add(id, size)); }

  // Cut `id` as a text file with one path per plan, each moving from (100, 200, 300) to
  // (1100, 200, 300) in 2000 ms while turning; loaded, then given the plan's body, serial, F value,
  // flags and name.
  CutRecord* MakeCut(int32_t id, const std::vector<PathPlan>& plans) {
    // The file text carries placeholder bodies and serials; the plan's values are written onto the
    // loaded record, since the loader reads the file and the tests need arbitrary lookup words.
    typetool::CutContent content;
    for (size_t i = 0; i < plans.size(); ++i) {
      typetool::CutPathPlan path;
      // Serials start at 1, so a plan with serial 0 leaves path i with serial i + 1.
      path.serial = static_cast<int32_t>(i) + 1;
      path.body = "1";
      path.blockKind = 1;
      // Two keys: at (100, 200, 300) lasting 2000 ms, then at (1100, 200, 300) with no duration;
      // the 2000 ms is what CreateCutSceneObjects returns in the scene tests.
      path.blocks = {{{100, 200, 300, {kFixedOne / 8, 0, 0}, 2000}, {1100, 200, 300, {kFixedOne / 4, 0, 0}, 0}}};
      content.paths.push_back(path);
    }
    char name[40];
    // Id 30 becomes "objects/cut/00030.pbd", the loose file name J3D_LoadCut looks up for that id.
    std::snprintf(name, sizeof name, "objects/cut/%05d.pbd", static_cast<int>(id));
    world_->WriteLoose(name, typetool::CutText(content));
    CutRecord* cut = J3D_LoadCut(id);
    EXPECT_NE(cut, nullptr);
    // EXPECT rather than ASSERT lets the helper return a value; callers ASSERT on the nullptr
    // instead.
    if (!cut) return nullptr;
    EXPECT_EQ(cut->pathCount, static_cast<int32_t>(plans.size()));
    // Bounded by both counts, so a loader returning fewer paths than planned cannot index past its
    // array.
    for (size_t i = 0; i < plans.size() && i < size_t(cut->pathCount); ++i) {
      PathRecord& path = cut->paths[i];
      path.lookupWord = static_cast<uint32_t>(plans[i].body);
      if (plans[i].serial) path.serial = plans[i].serial;
      path.loaderWord = static_cast<uint32_t>(plans[i].f);
      path.flags |= plans[i].flags;
      if (plans[i].name) path.name = ReplaceString(path.name, plans[i].name);
    }
    return cut;
  }

  // Allocated and created through the engine so the universe frees it; scene A is where the takes
  // put their instances, as the tests check.
  SectorObject* ShownSector() {
    auto* sector = static_cast<SectorObject*>(AllocObjectRecord(kClassSector));
    CreateSector(sector, MakeTypeWord(kClassSector, 1));
    sector->sceneA = B3D_SceneAlloc();
    return sector;
  }

  // CreateObject returns its record on success; the object is returned either way, so callers see
  // a failed creation only through the EXPECT.
  SpaceObject* Create(int32_t objClass, int32_t subtype) {
    SpaceObject* o = AllocObjectRecord(objClass);
    EXPECT_EQ(CreateObject(o, MakeTypeWord(objClass, subtype)), o);
    return o;
  }

  // A take record in the universe's take hash, freed with the universe.
  ObjTakeRecord* Take(SpaceObject* sector) {
    auto* record = static_cast<ObjTakeRecord*>(MemCalloc(sizeof(ObjTakeRecord)));
    record->take = TakeAlloc();
    record->sector = sector;
    record->key = HashInsertNewKey(universe_.takeHash, reinterpret_cast<HashValue>(record));
    return record;
  }

  // Walks the id hash from key 0 until HashNextKey returns 0; callers index the result (ship[1] as
  // the scene's ship, after the centre), so they depend on the order of this walk.
  std::vector<SpaceObject*> ObjectsOf(uint16_t objClass, int16_t subtype) {
    std::vector<SpaceObject*> found;
    for (uint32_t key = HashNextKey(universe_.idHash, 0); key; key = HashNextKey(universe_.idHash, key)) {
      auto* o = reinterpret_cast<SpaceObject*>(HashGet(universe_.idHash, key));
      if (o->objClass == objClass && o->subtype == subtype) found.push_back(o);
    }
    return found;
  }

  // Builds the line the story logs: the count 6, the five given values, a constant 0 as the sixth
  // argument, then the quoted handler name; e.g. Event("CreateSun", 21, 0, id, 22, 0) gives
  // 6,21,0,<id>,22,0,0,"CreateSun".
  static std::string Event(const char* name, int32_t a, uint32_t type, uint32_t id, int32_t b, int32_t last) {
    return "6," + std::to_string(a) + "," + std::to_string(type) + "," + std::to_string(id) + "," +
           std::to_string(b) + "," + std::to_string(last) + ",0,\"" + name + "\"";
  }

  // The story's handlers call X_FailHeap after logging: the armed count of heap requests then
  // fails, so the next object record of the scene cannot be had.
  static inline const char* const kFailNames[] = {"X_FailHeap", nullptr};
  // Arms the failure count only once: it is reset to 0 after the first event, so later events of
  // the same scene run with the heap working again once the armed requests are used up. The script
  // gets the integer 0 back.
  static int32_t FailDispatch(int32_t, ScriptTask* task, int32_t, int32_t, ScriptValue*) {
    if (current_->failAfterEvent_ > 0) OsFailNextHeapRequests(current_->failAfterEvent_);
    current_->failAfterEvent_ = 0;
    ReturnInt(task, current_->engine_, 0);
    return 1;
  }

  // Static because the native dispatcher is a plain function with no fixture argument.
  static inline SceneObjects* current_ = nullptr;
  int32_t failModule_ = 0;
  int failAfterEvent_ = 0;
  std::unique_ptr<EngineTypeWorld> world_;
  UniverseBlock universe_{};

 private:
  CachedBodies bodies_;
  // One row vector per object class, kept alive for as long as the global tables point at them.
  std::vector<ObjectTypeRecord> typeRows_[kObjectClassCount];
};

// ---------------------------------------------------------------------------------------------
// Takes.

TEST_F(SceneObjects, TakePathsMakeInstancesLightsAndObjectsByBodyId) {
  // Plans give body, then serial, F value and flags; the notes say what each path should become.
  SectorObject* sector = ShownSector();
  ASSERT_NE(MakeCut(30, {{-1},                             // 0 plain instance
                         {5000, 0, -1, kPathFlagL},        // 1 light path, body outside the light range
                         {4100},                           // 2 ship by lookup id
                         {300},                            // 3 special by body id
                         {kPlainBody, 40},                 // 4 plain instance of a body, serial 40
                         {kPlainBody, 41, 40},             // 5 hangs under path 4
                         {kPlainBody, 42, 42},             // 6 names itself: refused
                         {402, 0, -1, kPathFlagF}}),       // 7 missile by body id, subtree off
            nullptr);
  ObjTakeRecord* record = Take(sector);
  // 77 is the job word handed to the take; it shows up on the plain instance below.
  ASSERT_EQ(CreateObjectsFromCut(30, record, 77), 1);

  TakeRecord* take = record->take.Get();
  EXPECT_EQ(take->cutHandle, 30u);
  EXPECT_EQ(take->state, kTakeStopped) << "built";
  // One instance per path, including the light and the path refused a parent.
  ASSERT_EQ(take->instanceCount, 8);
  std::vector<InstanceRecord*> slot;
  for (int32_t i = 0; i < take->instanceCount; ++i) slot.push_back(take->instances[i].Get());

  EXPECT_EQ(slot[0]->jobFlags & 0x1000u, 0x1000u);
  EXPECT_EQ(slot[0]->jobWord, 77u);
  EXPECT_EQ(slot[0]->scene, sector->sceneA.Get());

  // Body 5000 on a light path counts as 1999: row 999, white, of the default kind 1.
  EXPECT_TRUE(slot[1]->flags & kInstLight);
  EXPECT_TRUE(slot[1]->flags & kInstLightRankedHigh);
  EXPECT_EQ(slot[1]->lightColor[0], 255);
  EXPECT_EQ(slot[1]->lightColor[2], 255);
  EXPECT_EQ(slot[1]->lightRange, 300000);
  EXPECT_EQ(slot[1]->scene, sector->sceneA.Get());
  EXPECT_EQ(slot[1]->flags & 0x20000u, 0x20000u) << "the only light becomes the shadow light";

  // The three paths whose bodies map to a type get an object; its instance is the take's slot, and
  // it sits in the sector, carried.
  for (int p : {2, 3, 7}) {
    SpaceObject* actor = record->actors[p].Get();
    ASSERT_NE(actor, nullptr) << p;
    EXPECT_EQ(slot[p], actor->instance.Get()) << p;
    EXPECT_EQ(actor->parent, sector) << p;
    EXPECT_TRUE(actor->flags & kObjFlagCarried) << p;
  }
  EXPECT_EQ(record->actors[2].Get()->objClass, kClassShip);
  EXPECT_EQ(record->actors[2].Get()->subtype, kShipSubtype);
  EXPECT_EQ(record->actors[3].Get()->objClass, kClassSpecial);
  EXPECT_EQ(record->actors[3].Get()->subtype, kSpecialSubtype);
  EXPECT_EQ(record->actors[7].Get()->objClass, kClassMissile);
  // Path 0 (body -1) and path 4 (a body with no type) get instances but no object.
  EXPECT_EQ(record->actors[0].Get(), nullptr);
  EXPECT_EQ(record->actors[4].Get(), nullptr);

  EXPECT_EQ(slot[4]->bodyId, kPlainBody);
  EXPECT_EQ(slot[4]->scene, sector->sceneA.Get());
  EXPECT_EQ(slot[5]->parent, slot[4]) << "the F value names path 4's serial";
  EXPECT_EQ(slot[6]->parent, nullptr) << "no instance under itself";
  EXPECT_EQ(slot[6]->scene, sector->sceneA.Get());
  EXPECT_TRUE(slot[7]->flags & kInstSubtreeOff);
}

TEST_F(SceneObjects, TakeLightsTakeTheirRowModeAndOneShadowLight) {
  struct Case {
    const char* name;
    std::vector<int32_t> bodies;
    std::vector<int32_t> shadowValues;  // the parameter of each path's row
    int shadowPath;                     // the path whose light carries 0x20000
  };
  const Case kCases[] = {
      {"first shadow caster wins", {1010, 1011, 1012}, {0, 5, 7}, 1},
      {"no shadow caster: the first light", {1020, 1021}, {0, 0}, 0},
      {"both cast: only the first", {1030, 1031}, {9, 4}, 0},
  };
  for (const Case& c : kCases) {
    std::vector<PathPlan> plans;
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      plans.push_back({c.bodies[i]});
      // A light body indexes the light type rows by body - 1000, so body 1010 uses row 10; each
      // case writes the parameter the rule looks at.
      world_->engine().lightTypes[c.bodies[i] - 1000].parameter = c.shadowValues[i];
    }
    // The first body serves as the cut id so each case loads a distinct cut.
    const int32_t cutId = c.bodies[0];
    ASSERT_NE(MakeCut(cutId, plans), nullptr) << c.name;
    ObjTakeRecord* record = Take(ShownSector());
    ASSERT_EQ(CreateObjectsFromCut(cutId, record, 0), 1) << c.name;
    // Expected, per the cases: the first path whose row value is positive gets the shadow bit
    // (values 0, 5, 7 give path 1; 9, 4 give path 0), and with none positive it goes to path 0.
    for (int p = 0; p < static_cast<int>(c.bodies.size()); ++p) {
      const InstanceRecord* light = record->take.Get()->instances[p].Get();
      EXPECT_EQ((light->flags & 0x20000u) != 0, p == c.shadowPath) << c.name << " path " << p;
      // The parameter is copied only where it is positive, so the zero-valued fallback case checks
      // just the bit.
      if (p == c.shadowPath && c.shadowValues[p] > 0) {
        EXPECT_EQ(light->lightParam, c.shadowValues[p]) << c.name;
      }
    }
  }
}

TEST_F(SceneObjects, TakeLightModesSetRangeAttenuationAndFlareValue) {
  // Row 7 serves bodies 1007, 2007 and 3007; the cases show the thousands digit choosing the mode,
  // with the row's colour kept in every mode.
  LightTypeRecord& row = world_->engine().lightTypes[7];
  row.kind = kLightKindPoint;
  row.red = 10;
  row.green = 20;
  row.blue = 30;
  row.secondValue = 1;  // flag word
  row.words[0] = 6;     // light value
  row.words[1] = 4500;  // range
  // One path per mode, in cut 31.
  ASSERT_NE(MakeCut(31, {{1007}, {2007}, {3007}}), nullptr);
  ObjTakeRecord* record = Take(ShownSector());
  ASSERT_EQ(CreateObjectsFromCut(31, record, 0), 1);
  const TakeRecord* take = record->take.Get();
  std::vector<InstanceRecord*> slot;
  for (int32_t i = 0; i < take->instanceCount; ++i) slot.push_back(take->instances[i].Get());
  struct Case {
    int path;
    int32_t range;
    uint32_t attenuation[3];
    bool spot;
    int32_t flare;
  };
  // Modes 1 and 2 share range and attenuation and differ only in the flare value; mode 3 ignores
  // the row's range, uses a fixed one, changes the attenuation words and adds the spot flag.
  const Case kCases[] = {
      {0, 4500, {0x10000, 0, 0x80000}, false, 6},
      {1, 4500, {0x10000, 0, 0x80000}, false, 0},  // valued mode: flare value 0
      {2, 1000000, {0x10000, 0xA0000, 0}, true, 6},
  };
  for (const Case& c : kCases) {
    const InstanceRecord* light = slot[c.path];
    EXPECT_EQ(light->lightRange, c.range) << c.path;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(light->words31[k], c.attenuation[k]) << c.path << " word " << k;
    EXPECT_EQ((light->flags & kInstSpotLight) != 0, c.spot) << c.path;
    EXPECT_TRUE(light->flags & kInstPointLight) << c.path;
    EXPECT_TRUE(light->flags & 0x80000u) << c.path;
    EXPECT_TRUE(light->flags & 0x20000000u) << c.path;
    EXPECT_EQ(light->flareType, c.flare) << c.path;
    EXPECT_EQ(light->lightColor[1], 20) << c.path;
  }
}

TEST_F(SceneObjects, TakeOfTheShowcaseCutScalesThePlayersTypeTo8000) {
  // The player's model is found by its instance's body: a planet's, whose radius is its size.
  Rows(kClassPlanet, 1)[0].bodyId = 650;
  Body(650, 3000);
  SpaceObject* player = Create(kClassShip, kPlayerSubtype);
  ASSERT_NE(player->instance.Get(), nullptr);
  player->instance.Get()->bodyId = 650;
  player->componentCut = 0;  // no model cut: the body decides
  universe_.player = player;
  struct Case {
    int32_t cutId;
    bool scaled;
  };
  // Cut 2109 scales the model, cut 2110 shows the same path unscaled.
  for (const Case& c : {Case{2109, true}, Case{2110, false}}) {
    ASSERT_NE(MakeCut(c.cutId, {{124}}), nullptr);
    ObjTakeRecord* record = Take(ShownSector());
    ASSERT_EQ(CreateObjectsFromCut(c.cutId, record, 0), 1);
    SpaceObject* shown = record->actors[0].Get();
    ASSERT_NE(shown, nullptr) << c.cutId;
    ASSERT_NE(shown, player);
    EXPECT_EQ(shown->objClass, kClassPlanet) << "the player's own model";
    ASSERT_EQ(shown->radius, 3000);
    // 8000 divided by the model's radius 3000 in fixed point; unscaled means exactly kFixedOne.
    const int32_t scale = c.scaled ? FixedDiv(8000, 3000) : kFixedOne;
    EXPECT_EQ(shown->instance.Get()->scale.x, scale) << c.cutId;
    EXPECT_EQ(shown->instance.Get()->scale.z, scale) << c.cutId;
  }
}

TEST_F(SceneObjects, TakeReplaceBodyAndPlayerModelPaths) {
  ObjectTypeRecord* ships = gObjectTypeTables[kClassShip].rows;
  // With takeReplaceBody at 300, path 99999 becomes the special whose body is 300 (subtype 3).
  ships[10].ship.cut = 4161;  // what a path of 9999 shows without a player container
  universe_.takeReplaceBody = 300;
  ASSERT_NE(MakeCut(32, {{99999}, {9999}}), nullptr);
  ObjTakeRecord* record = Take(ShownSector());
  ASSERT_EQ(CreateObjectsFromCut(32, record, 0), 1);
  ASSERT_NE(record->actors[0].Get(), nullptr);
  EXPECT_EQ(record->actors[0].Get()->objClass, kClassSpecial);
  EXPECT_EQ(record->actors[0].Get()->subtype, kSpecialSubtype);
  ASSERT_NE(record->actors[1].Get(), nullptr);
  EXPECT_EQ(record->actors[1].Get()->subtype, 10);

  // With a player ship, the player's model cut decides.
  SpaceObject* player = Create(kClassShip, kPlayerSubtype);
  player->componentCut = 4101;
  universe_.player = player;
  ASSERT_NE(MakeCut(33, {{9999}}), nullptr);
  ObjTakeRecord* second = Take(ShownSector());
  ASSERT_EQ(CreateObjectsFromCut(33, second, 0), 1);
  ASSERT_NE(second->actors[0].Get(), nullptr);
  EXPECT_EQ(second->actors[0].Get()->subtype, kDroneSubtype);
}

TEST_F(SceneObjects, TakeOfAMissingCutMakesNothing) {
  ObjTakeRecord* record = Take(ShownSector());
  // Counted so the case can show the missing cut added nothing to the id hash.
  const int before = static_cast<int>(HashCount(universe_.idHash));
  // Cut 55 was never written, so the load fails and the call returns 0.
  EXPECT_EQ(CreateObjectsFromCut(55, record, 0), 0);
  EXPECT_EQ(record->take.Get()->instanceCount, 0);
  EXPECT_EQ(record->actors, nullptr);
  EXPECT_EQ(static_cast<int>(HashCount(universe_.idHash)), before);
}

// ---------------------------------------------------------------------------------------------
// In-game scenes.

TEST_F(SceneObjects, SceneEventsCarrySixArgumentsWithTheSixthZero) {
  SpaceObject* center = Create(kClassShip, kShipSubtype);
  // Bodies in order: ship row cut, drone row cut, the special's body, a body with no type, the
  // factory's body, and one out of range.
  ASSERT_NE(MakeCut(40, {{4100}, {4101}, {300}, {1500}, {310}, {90000}}), nullptr);
  log_.clear();
  // 21 and 22 reach each event as its first and fifth argument.
  EXPECT_EQ(CreateCutSceneObjects(center, 21, 40, 22), 2000) << "the paths' remaining time";
  const std::vector<SpaceObject*> ship = ObjectsOf(kClassShip, kShipSubtype);
  const std::vector<SpaceObject*> drone = ObjectsOf(kClassShip, kDroneSubtype);
  const std::vector<SpaceObject*> special = ObjectsOf(kClassSpecial, kSpecialSubtype);
  const std::vector<SpaceObject*> sun = ObjectsOf(kClassSun, 0);
  const std::vector<SpaceObject*> factory = ObjectsOf(kClassFactory, kFactorySubtype);
  ASSERT_EQ(ship.size(), 2u);  // the centre and the scene's
  ASSERT_EQ(drone.size(), 1u);
  ASSERT_EQ(special.size(), 1u);
  ASSERT_EQ(sun.size(), 1u) << "body 1500 with no type is a sun of subtype 0";
  ASSERT_EQ(factory.size(), 1u);
  // The last argument varies: 11 for a ship whose script class does not derive from 2067, the
  // row's qualifier 33 for the drone, 12 for specials and factories, 0 for the sun.
  const std::vector<std::string> expected = {
      Event("CreateSceneShip", 21, 0x70005, ship[1]->id, 22, 11),  // script class 12: no drone
      Event("CreateSceneShip", 21, 0x70006, drone[0]->id, 22, 33),  // derives from 2067: qualifier
      Event("CreateSpecial", 21, 0x140003, special[0]->id, 22, 12),
      Event("CreateSun", 21, 0, sun[0]->id, 22, 0),
      Event("CreateFactory", 21, 0x60001, factory[0]->id, 22, 12),
  };
  EXPECT_EQ(log_, expected) << "body 90000 is beyond the scene bodies";
  // Every scene object is carried by the centre and sits where its carrier node does.
  for (SpaceObject* o : {ship[1], drone[0], special[0], sun[0], factory[0]}) {
    EXPECT_TRUE(o->flags & kObjFlagCarried);
    EXPECT_EQ(o->carrier.Get(), center);
    ASSERT_NE(o->carrierNode.Get(), nullptr);
    EXPECT_EQ(o->instance.Get()->position.x, o->carrierNode.Get()->position.x) << "placed on its path";
  }
}

TEST_F(SceneObjects, SceneObjectThatCannotBeHadIsAnnouncedWithIdZero) {
  SpaceObject* center = Create(kClassShip, kShipSubtype);
  ASSERT_NE(MakeCut(41, {{300}, {4100}, {300}}), nullptr);
  log_.clear();
  failAfterEvent_ = 2;  // the record and its retry after the first event
  // The first special is made and logged; its handler arms two failures, so the ship's record
  // cannot be had, yet its event is still sent, with id 0, and the third path succeeds.
  CreateCutSceneObjects(center, 1, 41, 2);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1], Event("CreateSceneShip", 1, 0x70005, 0, 2, 11));
  EXPECT_EQ(ObjectsOf(kClassSpecial, kSpecialSubtype).size(), 2u) << "the paths after it are made";
}

TEST_F(SceneObjects, SpecialScenesCarryTheirObjectsTheirOwnWay) {
  struct Case {
    int32_t cutId;
    uint32_t flags;  // of the scene object, beyond those of creation
    bool carriedByCenter;
  };
  // Cut 6240 neither carries nor gets a carrier node; 4810 sets both flags but no carrier; 4811 is
  // carried by the centre.
  const Case kCases[] = {
      {6240, 0, false},
      {4810, kObjFlagCarried | kObjFlagBit10, false},
      {4811, kObjFlagCarried, true},
  };
  for (const Case& c : kCases) {
    // A factory of subtype 0 (body 320) serves as the centre.
    SpaceObject* center = Create(kClassFactory, 0);
    ASSERT_NE(MakeCut(c.cutId, {{300}}), nullptr);
    for (SpaceObject* o : ObjectsOf(kClassSpecial, kSpecialSubtype)) o->subtype = 0;  // earlier cases' objects
    // One path with body 300, so exactly one special of subtype 3 is expected per case.
    CreateCutSceneObjects(center, 0, c.cutId, 0);
    const std::vector<SpaceObject*> made = ObjectsOf(kClassSpecial, kSpecialSubtype);
    ASSERT_EQ(made.size(), 1u) << c.cutId;
    EXPECT_EQ(made[0]->flags & (kObjFlagCarried | kObjFlagBit10), c.flags) << c.cutId;
    EXPECT_EQ(made[0]->carrier.Get(), c.carriedByCenter ? center : nullptr) << c.cutId;
    EXPECT_EQ(made[0]->carrierNode.Get() != nullptr, c.cutId != 6240) << c.cutId;
  }
}

TEST_F(SceneObjects, CarrierSceneBringsACarrierShipForTheLaterPaths) {
  SpaceObject* center = Create(kClassShip, kShipSubtype);
  // Paths: a ship, a drone, body 4445 matching the special row's cut set below, and the silent
  // ship, in that order.
  CutRecord* cut = MakeCut(4447, {{4100}, {4101}, {4445}, {4102}});
  ASSERT_NE(cut, nullptr);
  ObjectTypeRecord* specials = gObjectTypeTables[kClassSpecial].rows;
  specials[1].special.cut = 4445;
  log_.clear();
  CreateCutSceneObjects(center, 0, 4447, 0);

  // Exactly one carrier, at the origin, flagged to vanish when done.
  const std::vector<SpaceObject*> carriers = ObjectsOf(kClassShip, kCarrierSubtype);
  ASSERT_EQ(carriers.size(), 1u);
  SpaceObject* carrier = carriers[0];
  EXPECT_EQ(carrier->instance.Get()->position.x, 0);
  EXPECT_EQ(carrier->instance.Get()->position.z, 0);
  EXPECT_EQ(carrier->flags & ((1u << 4) | kObjFlagBit10), (1u << 4) | kObjFlagBit10);
  EXPECT_TRUE(carrier->flags2 & kObjFlag2VanishWhenDone);

  const std::vector<SpaceObject*> first = ObjectsOf(kClassShip, kShipSubtype);
  ASSERT_EQ(first.size(), 2u);
  // first[0] is the centre made above; first[1] is the scene's ship.
  EXPECT_EQ(first[1]->carrier.Get(), center) << "path 0 keeps the given object";
  const std::vector<SpaceObject*> second = ObjectsOf(kClassShip, kDroneSubtype);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]->carrier.Get(), carrier);
  // The drone takes its angles from its path's first rotation key.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(second[0]->angles[k], cut->paths[1].rotations.keys[0].angles[k]);

  const std::vector<SpaceObject*> fixed = ObjectsOf(kClassSpecial, 1);
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0]->carrier.Get(), carrier);
  EXPECT_EQ(cut->paths[2].positions.keys[0].position.x, 0) << "body 4445 starts at the origin";
  EXPECT_EQ(fixed[0]->instance.Get()->position.x, 0);
  EXPECT_EQ(ObjectsOf(kClassShip, kSilentSubtype).size(), 1u);
  // Events for the ship, drone and special; the silent subtype has no script class.
  EXPECT_EQ(log_.size(), 3u) << "subtype 117 is made without an event";
}

TEST_F(SceneObjects, StandAloneSceneIsCarriedByANewCarrierShip) {
  // The special's path carries the name "gate7", which reaches its event.
  ASSERT_NE(MakeCut(4822, {{4101}, {300, 0, -1, 0, "gate7"}}), nullptr);
  log_.clear();
  // No centre: a carrier ship is made for the scene; 9 reaches each event as its fifth argument.
  EXPECT_EQ(CreateCutSceneObjects2(4822, 9), 2000);
  const std::vector<SpaceObject*> carriers = ObjectsOf(kClassShip, kCarrierSubtype);
  ASSERT_EQ(carriers.size(), 1u);
  const std::vector<SpaceObject*> drone = ObjectsOf(kClassShip, kDroneSubtype);
  const std::vector<SpaceObject*> special = ObjectsOf(kClassSpecial, kSpecialSubtype);
  ASSERT_EQ(drone.size(), 1u);
  ASSERT_EQ(special.size(), 1u);
  for (SpaceObject* o : {drone[0], special[0]}) {
    EXPECT_EQ(o->carrier.Get(), carriers[0]);
    EXPECT_EQ(o->instance.Get()->position.x, 100) << "the path's start position";
    EXPECT_EQ(o->instance.Get()->position.z, 300);
  }
  const std::vector<std::string> expected = {
      Event("CreateSceneShip2", 0, 0x70006, drone[0]->id, 9, 33),
      "6,0,1310723," + std::to_string(special[0]->id) + ",9,12,\"gate7\",\"CreateRacingSpecial\"",
  };
  EXPECT_EQ(log_, expected);
  // Cuts 56 and 57 were never written, so both calls return 0, even with a null centre.
  EXPECT_EQ(CreateCutSceneObjects2(56, 9), 0) << "no cut";
  EXPECT_EQ(CreateCutSceneObjects(nullptr, 0, 57, 0), 0) << "no cut";
}

}  // namespace
