// Raisers that go on after an object event whose handler frees what they hold: the placement
// commands after the detail switch's "DetailSwitch", the ship break-up command after each
// "CreateDecoupleShip", the missile update's break-up after each "CreateDecoupleMissile" and the
// effects step after an ending cut's "CreateDebris". The handler frees the sector scene the
// object's instance lives in, as B3D_SceneFree does, or the object itself through SA_FreeObject;
// the raiser must stop cleanly instead of writing through the instance, the object or the effect
// group it held before the event. An effect's instance freed with its scene between frames is not
// read or freed again either. SA_FireOnObject after the ship's ammunition and firing-mask
// questions, a missile's blast after a victim's "KilledBy", SA_StartInHangar and the missile
// break-up after a dependant's "SelfDestruct": each finds the ship, the missile, their models and
// the scene again, and fires, measures, places or stores nothing that went. Sparks a debris
// handler deletes with SA_DeleteAllEffects stay whole for the rest of the frame.
#include <string>
#include <vector>

#include "command_world.h"

#include "core/hash_table.h"
#include "frontend/hud/gui_master.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"
#include "simulation/object_update.h"
#include "simulation/weapons.h"
#include "core/memory.h"
#include "universe/effect_definitions.h"
#include "universe/missile_services.h"
#include "universe/object_effects.h"
#include "universe/object_explosions.h"
#include "universe/object_spawns.h"

namespace {

constexpr uint32_t kCutId = 4242;
constexpr int32_t kRockLookup = 5000;  // the asteroid type's cut makes this its lookup id
constexpr int32_t kSetPosition = 40, kSetAngles = 48, kFreeObject = 1, kDecoupleShips = 336;
constexpr int32_t kKillObject = 7, kStartInHangar = 25, kFireOnObject = 245;
constexpr int32_t kHangarStartRefused = 10;  // the command's answer to a start that failed

class EventRaisers : public CommandWorld {
 protected:
  void SetUp() override {
    CommandWorld::SetUp();
    scene_ = B3D_SceneAlloc();
    sector_->sceneA = scene_;
    gObjectTypeTables[kClassAsteroid].rows[0].asteroid.cut = kRockLookup;
  }
  void TearDown() override {
    onEvent_ = nullptr;
    FreeEffectDefinitions();
    if (cutEntered_) HashRemove(engine3d_.engine().cutTable, kCutId);
    if (scene_) B3D_SceneFree(scene_);
    sector_->sceneA = nullptr;
    CommandWorld::TearDown();
  }

  // Ship type 0 with one turret of one slot and the energy for it, laser type 0 with a reload of
  // 100 ms and bullet type 0 with the ammunition ware 7; the ship's script lets every gun fire.
  void OneLaserTurret() {
    ObjectTypeRecord* lasers = Rows(kClassLaser, 1);
    lasers[0].laser.value0 = 100;  // reload
    bullets_[0].bullet.lifetime = 1000;
    bullets_[0].bullet.speed = 100000;
    bullets_[0].bullet.impactValue[3] = 5;  // energy per shot
    bullets_[0].bullet.flags = kBulletFlagFlaggedId;
    bullets_[0].tailValue[0] = 7;  // the ammunition's ware
    ShipType& type = ships_[0].ship;
    type.turretCount = 1;
    type.turrets[0] = {};
    type.turrets[0].slotCount = 1;
    type.maxWeaponEnergy = 100;
    answer_ = [](SpaceObject*, const char* name) { return std::string(name) == "GetTurretFiringMask" ? -1 : 1; };
  }
  // A shown ship of that type facing ahead, with its energy and an armed laser in its turret.
  SpaceObject* ArmedShip(SpaceObject** laser) {
    SpaceObject* ship = Shown(kClassShip);
    MatrixSetIdentity(&Ext(ship)->rotation);
    Ext(ship)->weaponEnergy = 100 * 1000;
    *laser = Into(ship, kClassLaser, 0, 0);
    (*laser)->flags |= kObjFlagArmed;
    return ship;
  }

  // The handler's free: the sector's scene with every instance in it, or the object by its id
  // through the object command.
  void FreeScene() {
    B3D_SceneFree(scene_);
    scene_ = nullptr;
    sector_->sceneA = nullptr;
  }
  void FreeObject(uint32_t id) { Run(kFreeObject, {static_cast<int32_t>(id)}); }
  void SceneAgain() {
    if (scene_) return;
    scene_ = B3D_SceneAlloc();
    sector_->sceneA = scene_;
  }

  // What a handler frees: the object's model (outright, or as B3D_InstFree does inside the
  // native's stretch: gone from the handle table, its memory waiting), the object, or the scene.
  enum class Frees { kModel, kQueuedModel, kObject, kScene };
  static const char* Name(Frees f) {
    return f == Frees::kModel         ? "the model"
           : f == Frees::kQueuedModel ? "the model, by the native"
           : f == Frees::kObject      ? "the object"
                                      : "the scene";
  }
  void Free(Frees what, SpaceObject* o) {
    switch (what) {
      case Frees::kModel: FreeInstance(o->instance.Get()); break;
      case Frees::kQueuedModel: ScriptFreeInstance(o->instance.Get()); break;
      case Frees::kObject: FreeObject(o->id); break;
      case Frees::kScene: FreeScene(); break;
    }
  }
  // The scene freed as B3D_SceneFree does inside a stretch: the sector still holds it until the
  // free is finished.
  void QueueSceneFree() {
    ScriptFreeScene(scene_);
    scene_ = nullptr;
  }

  // A scripted ship of the sector that depends on `o`: it hears "SelfDestruct" when `o` leaves.
  SpaceObject* DependantOf(SpaceObject* o) {
    SpaceObject* d = In(kClassShip, 0, 500);
    Listen(d);
    d->linkedObject = o;
    return d;
  }

  int LiveCount(int32_t objClass) const {
    int n = 0;
    for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
      if (o->objClass == objClass && !(o->flags & kObjFlagRemoving)) ++n;
    }
    return n;
  }

  // The newest bullet a script can find by its id: the shot a fire is making (not yet in the
  // sector while its ammunition is told).
  SpaceObject* LastShot() const {
    SpaceObject* last = nullptr;
    for (uint32_t id = HashNextKey(gUniverse->idHash, 0); id; id = HashNextKey(gUniverse->idHash, id)) {
      auto* o = reinterpret_cast<SpaceObject*>(HashGet(gUniverse->idHash, id));
      if (o && o->objClass == kClassBullet && (!last || o->id > last->id)) last = o;
    }
    return last;
  }

  // A cut whose paths all name the asteroid type and turn (so each carries its object along).
  void AnimatedCut(int32_t paths) {
    for (int32_t p = 0; p < paths; ++p) {
      paths_[p].lookupWord = kRockLookup;
      paths_[p].pathWord = p == 0 ? 1 : 0;  // the first is the main entry
      paths_[p].rotations = {2, turns_};
    }
    cut_.handle = kCutId;
    cut_.pathCount = paths;
    cut_.paths = paths_;
    HashInsert(engine3d_.engine().cutTable, kCutId, reinterpret_cast<HashValue>(&cut_));
    cutEntered_ = true;
  }

  // A scripted object of the sector whose instance is in the sector's scene.
  SpaceObject* Shown(int32_t objClass, int32_t subtype = 0) {
    SpaceObject* o = In(objClass, subtype, 0);
    AddInstanceToScene(o->instance.Get(), scene_);
    Listen(o);
    return o;
  }

  // Effect row `index` with one entry; the table owns it until FreeEffectDefinitions.
  static void DefineRow(int32_t index, const EffectDefinitionEntry& entry) {
    EffectDefinitionRow& row = gEffectRows[index];
    MemFreeIfSet(row.entries);
    row = {};
    row.entryCount = 1;
    row.entries = static_cast<EffectDefinitionEntry*>(MemCalloc(sizeof(EffectDefinitionEntry)));
    row.entries[0] = entry;
  }

  static int GroupCount() {
    int n = 0;
    for (ListNode* node = ListFirst(EffectGroupList()); node; node = ListNext(node)) ++n;
    return n;
  }

  // The effects step as the game's frame runs it.
  void EffectsStep(uint32_t now) {
    SetTime(now);
    UniverseGuardScope guard;
    StepObjectEffects();
  }

  // An ending debris cut's effect on the ship whose "CreateDebris" and "CreateWreck" handler calls
  // `native` with the one argument `arg`; the group is added and waits for the effects step.
  void DebrisHandlerCalls(SpaceObject* ship, const char* native, int32_t arg) {
    AnimatedCut(0);  // a cut without paths ends at once
    EffectDefinitionEntry entry{};
    entry.flags = EEDF_CUT | EEDF_DEBRIS | EEDF_WRECK;
    entry.sourceId = static_cast<int32_t>(kCutId);
    entry.startDelay = 100;
    DefineRow(7, entry);
    UnloadScriptStore(engine_);
    const std::string story = R"(
.class 13
.method CreateDebris handle frame=8 params=0
.method CreateWreck handle frame=8 params=0
.end
.func MakeHandler make frame=4
handle:
  check 8
  pushi )" + std::to_string(arg) + R"(
  push1
  native )" + native + R"(
  ret
make:
  newc 13
  ret
)";
    ASSERT_TRUE(Load(story)) << error_;
    results_.clear();
    ASSERT_TRUE(CallScriptFunction(module_, 1, 0, "MakeHandler", kResultInt, 0));
    ASSERT_EQ(results_.size(), 1u);
    const int32_t handler = std::stoi(results_[0]);
    ASSERT_NE(AddEffectGroup(1, 0, 7, ship, nullptr, handler, 0, nullptr, 0, nullptr), nullptr);
  }

  SceneRecord* scene_ = nullptr;
  RotationKey turns_[2]{};
  PathRecord paths_[4]{};
  CutRecord cut_{};
  bool cutEntered_ = false;
};

// Debris that shrinks to a smaller type on its switch back to the simple form gets a new model
// and tells its script "DetailSwitch"; the placement then goes on only with the object and the
// instance it has after the handler.
TEST_F(EventRaisers, PlacementStopsWhenTheDetailSwitchHandlerFreesTheSceneOrTheObject) {
  ObjectTypeRecord* debris = Rows(kClassDebris, 2);
  debris[0].bodyId = 80;
  debris[0].debris = {0, 100, 81, 0};  // threshold 100; below it, the type of body 81
  debris[1].bodyId = 81;
  struct Case {
    const char* what;
    int32_t command;
    bool freesScene;
  };
  const Case kCases[] = {
      {"SA_SetPosition, the scene", kSetPosition, true},
      {"SA_SetAngles, the scene", kSetAngles, true},
      {"SA_SetPosition, the object", kSetPosition, false},
      {"SA_SetAngles, the object", kSetAngles, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (!scene_) {
      scene_ = B3D_SceneAlloc();
      sector_->sceneA = scene_;
    }
    SpaceObject* o = Shown(kClassDebris, 0);
    static_cast<AmountExt*>(o->ext)->amount = 50;
    o->flags2 |= kObjFlag2DetailManaged | kObjFlag2Detailed;
    const uint32_t id = o->id;
    int switches = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != o || std::string(name) != "DetailSwitch") return;
      ++switches;
      if (c.freesScene) {
        FreeScene();
      } else {
        FreeObject(id);
      }
    };
    EXPECT_EQ(Run(c.command, {static_cast<int32_t>(id), 0x1000, 0x2000, 0x3000}), 0);
    onEvent_ = nullptr;
    EXPECT_EQ(switches, 1);
    if (c.freesScene) {
      ASSERT_EQ(FindObjectById(&universe_, id), o);
      EXPECT_EQ(o->instance.Get(), nullptr) << "the new model went with the scene";
      EXPECT_EQ(o->subtype, 1);
    } else {
      EXPECT_EQ(FindObjectById(&universe_, id), nullptr);
    }
  }
}

// The ship's break-up carries each object it makes on a node under the ship's instance; a
// handler of the first "CreateDecoupleShip" that frees the ship's scene leaves no instance to
// carry the next one on, and the command answers at once instead of waiting on the ship.
TEST_F(EventRaisers, ShipBreakUpStopsWhenAnAnnouncementFreesTheScene) {
  AnimatedCut(3);
  SpaceObject* ship = Shown(kClassShip);
  int announced = 0;
  onEvent_ = [&](SpaceObject*, const char* name) {
    if (std::string(name) != "CreateDecoupleShip" || announced++ != 0) return;
    FreeScene();
  };
  const Reply reply = Call(kDecoupleShips, {Of(ship), I(kCutId), I(1), I(2)});
  onEvent_ = nullptr;
  EXPECT_EQ(announced, 1) << "nothing is announced after the ship lost its instance";
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.value, 0);
  EXPECT_EQ(ship->instance.Get(), nullptr);
}

// The missile update breaks a missile up along its type's cut once it is past half its life; a
// handler of the first "CreateDecoupleMissile" that frees the missile's scene, or the missile,
// stops the break-up: no later part is carried on an instance that is gone.
TEST_F(EventRaisers, MissileBreakUpStopsWhenAnAnnouncementFreesTheSceneOrTheMissile) {
  AnimatedCut(3);
  missiles_[0].missile.missileFlags = kMissileFlagUnguided | kMissileFlagBreaksUp;
  missiles_[0].missile.rangeTime = 10000;
  missiles_[0].missile.subMissileCount = static_cast<int32_t>(kCutId) - 1;  // the cut the break-up plays
  gSimulationServices.decoupleMissile = ObjDecoupleMissile;  // as the game binds it
  for (const bool freesScene : {true, false}) {
    SCOPED_TRACE(freesScene ? "the scene" : "the missile");
    if (!scene_) {
      scene_ = B3D_SceneAlloc();
      sector_->sceneA = scene_;
    }
    SpaceObject* missile = Shown(kClassMissile);
    missile->flags |= kObjFlagArmed;
    static_cast<MissileExt*>(missile->ext)->launchedAt = 4000;
    const uint32_t id = missile->id;
    int announced = 0;
    onEvent_ = [&](SpaceObject*, const char* name) {
      if (std::string(name) != "CreateDecoupleMissile" || announced++ != 0) return;
      if (freesScene) {
        FreeScene();
      } else {
        FreeObject(id);
      }
    };
    {
      UniverseGuardScope guard;  // as the universe step holds it
      Frame(10000);
    }
    onEvent_ = nullptr;
    EXPECT_EQ(announced, 1);
    if (freesScene) {
      ASSERT_EQ(FindObjectById(&universe_, id), missile);
      EXPECT_EQ(missile->instance.Get(), nullptr);
    } else {
      EXPECT_EQ(FindObjectById(&universe_, id), nullptr);
    }
  }
}

// An effect's instance lives in its owner's scene; a script that frees that scene between frames
// takes it along, and the next effects step neither reads it nor frees it a second time.
TEST_F(EventRaisers, EffectInstanceFreedWithItsSceneIsForgotten) {
  EffectDefinitionEntry entry{};
  entry.sizeA = entry.sizeB = 0x10000;
  DefineRow(7, entry);
  SpaceObject* ship = Shown(kClassShip);
  EffectGroup* g = AddEffectGroup(1, 0, 7, ship, nullptr, 0, 0, nullptr, 0, nullptr);
  ASSERT_NE(g, nullptr);
  InstanceRecord* instance = EffectEntryInstance(&g->entries[0]);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->scene, scene_);
  FreeScene();
  EXPECT_EQ(EffectEntryInstance(&g->entries[0]), nullptr);
  EffectsStep(10100);
  EXPECT_EQ(GroupCount(), 0) << "nothing is left of the group";
}

// An ending debris cut tells the script "CreateDebris"; a handler that frees the effect's owner
// through SA_FreeObject removes the owner's groups, the one being ended among them: the step stops
// with that group and frees it once.
TEST_F(EventRaisers, EffectsStepStopsWhenTheDebrisHandlerFreesTheOwner) {
  SpaceObject* ship = Shown(kClassShip);
  const uint32_t id = ship->id;
  // The story's handler class frees the ship by its id.
  DebrisHandlerCalls(ship, "SA_FreeObject", static_cast<int32_t>(id));
  EXPECT_EQ(GroupCount(), 1);
  EffectsStep(10100);
  EXPECT_EQ(FindObjectById(&universe_, id), nullptr) << "the handler ran";
  EXPECT_EQ(GroupCount(), 0);
}

// A "CreateDebris" handler deletes every effect of the sector through SA_DeleteAllEffects while the
// frame still has the rest of its steps to run: the sparks leave the lookups and the scene's member
// list at once, but a walk or a raiser standing on one of them (its own links, the spark's fields)
// reads it as it was until the frame ends; then the sparks and their effect records are gone.
TEST_F(EventRaisers, EffectsDeletedByADebrisHandlerStayWholeUntilTheFramesEnd) {
  SpaceObject* ship = Shown(kClassShip);
  DebrisHandlerCalls(ship, "SA_DeleteAllEffects", static_cast<int32_t>(sector_->id));
  SetTime(10000);
  const FixedVector at{1000, 2000, 3000, 0};
  ASSERT_EQ(ShowRelativeExplosion(scene_, 0, 4000, &at), 1);
  ASSERT_EQ(ShowRelativeExplosion(scene_, 0, 4000, &at), 1);
  std::vector<InstanceRecord*> sparks;
  for (ListNode* node = ListFirst(EffectInstanceList()); node; node = ListNext(node)) {
    sparks.push_back(EffectInstanceRecord(reinterpret_cast<EffectInstance*>(node)));
  }
  ASSERT_EQ(sparks.size(), 2u);
  std::vector<uint32_t> handles;
  for (InstanceRecord* spark : sparks) handles.push_back(spark->handle);
  SetTime(10100);
  {
    UniverseGuardScope frame;
    StepObjectEffects();
    ASSERT_EQ(GroupCount(), 0) << "the handler ran";
    for (size_t i = 0; i < sparks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(GetInstanceByHandle(handles[i]), nullptr) << "the spark's handle goes at once";
      EXPECT_TRUE(InstIsFreeQueued(sparks[i]));
      EXPECT_EQ(sparks[i]->scene, scene_);
      EXPECT_EQ(sparks[i]->position.x, at.x);
    }
    // The sparks left the scene's member list at once; each keeps its own links, so a walk that
    // stood on one still steps on.
    int members = 0;
    for (ListNode* m = ListFirst(&scene_->members); m; m = ListNext(m)) members += InstIsFreeQueued(InstanceOfNode(m));
    EXPECT_EQ(members, 0);
    // The frame's next effects step passes the deleted sparks by.
    StepObjectEffects();
  }
  EXPECT_EQ(ListFirst(EffectInstanceList()), nullptr);
  for (ListNode* m = ListFirst(&scene_->members); m; m = ListNext(m)) {
    for (InstanceRecord* spark : sparks) EXPECT_NE(InstanceOfNode(m), spark);
  }
}

// The ship's script is asked whether the ammunition lasts and which guns of the turret may fire,
// and hears the ammunition used once the shot is made; a handler that frees the ship, its model or
// the scene that holds the model ends the fire: nothing is fired from a ship or model that went,
// and the command answers as for a shot refused. A "UseAmmunition" handler that frees the shot just
// made, or its model, leaves no shot either.
TEST_F(EventRaisers, FireStopsWhenAnAmmunitionOrMaskHandlerTakesTheShipAway) {
  OneLaserTurret();
  struct Case {
    const char* event;
    Frees frees;
    bool shot = false;  // the shot just made is freed, not the ship
  };
  const Case kCases[] = {
      {"GetAmmunitionCountReload", Frees::kModel}, {"GetAmmunitionCountReload", Frees::kScene},
      {"GetTurretFiringMask", Frees::kModel},      {"GetTurretFiringMask", Frees::kObject},
      {"GetTurretFiringMask", Frees::kScene},      {"UseAmmunition", Frees::kModel},
      {"UseAmmunition", Frees::kObject},           {"UseAmmunition", Frees::kScene},
      {"UseAmmunition", Frees::kObject, true},     {"UseAmmunition", Frees::kQueuedModel, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.event) + ", " + Name(c.frees) + (c.shot ? " of the shot" : ""));
    SceneAgain();
    SpaceObject* laser = nullptr;
    SpaceObject* ship = ArmedShip(&laser);
    SpaceObject* target = In(kClassShip, 1, 0);
    Place(target, 0, 0, 5000);
    int heard = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != ship || std::string(name) != c.event || heard++ != 0) return;
      SpaceObject* shot = c.shot ? LastShot() : ship;
      ASSERT_NE(shot, nullptr) << "the shot is found by its id when its ammunition is told";
      Free(c.frees, shot);
    };
    EXPECT_EQ(Run(kFireOnObject, {Id(ship), Id(target), 0, kFireManual | kFireLeadAim, -1}), kFireResultNone);
    onEvent_ = nullptr;
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(LiveCount(kClassBullet), 0);
  }
}

// The player's manual fire aims at its target, off to the side here; a handler of the ship's
// ammunition or firing-mask question that frees the target leaves the walk without one: the shot
// goes straight ahead, as when the player fires with no target, never at where the freed target
// was.
TEST_F(EventRaisers, FireAimsAsWithoutATargetAHandlerFreed) {
  OneLaserTurret();
  for (const char* frees : {"", "GetAmmunitionCountReload", "GetTurretFiringMask"}) {
    SCOPED_TRACE(*frees ? std::string("the target freed by ") + frees : "nothing freed");
    SpaceObject* laser = nullptr;
    SpaceObject* ship = ArmedShip(&laser);
    SpaceObject* target = In(kClassShip, 1, 0);
    Place(target, 1000, 0, 5000);  // a fifth to the side of straight ahead
    const int32_t targetId = Id(target);
    int heard = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != ship || std::string(name) != frees || heard++ != 0) return;
      FreeObject(static_cast<uint32_t>(targetId));
    };
    Run(kFireOnObject, {Id(ship), targetId, 0, kFireManual | kFireLeadAim, -1});
    onEvent_ = nullptr;
    EXPECT_EQ(heard, *frees ? 1 : 0);
    SpaceObject* shot = LastShot();
    ASSERT_NE(shot, nullptr);
    const int32_t across = static_cast<BulletExt*>(shot->ext)->muzzleDirection.x;
    if (*frees) {
      EXPECT_LT(std::abs(across), 2000) << "the shot went toward the freed target";
    } else {
      EXPECT_GT(across, 8000) << "the shot missed its target";
    }
    for (const int32_t id : {Id(shot), Id(ship), targetId}) {
      if (FindObjectById(&universe_, static_cast<uint32_t>(id))) FreeObject(static_cast<uint32_t>(id));
    }
  }
}

// A missile's blast measures each victim's distance from the missile's model; a victim's
// "KilledBy" handler that frees that model, or the scene it lies in, ends the blast there.
TEST_F(EventRaisers, BlastStopsWhenAKilledByHandlerFreesTheMissilesModel) {
  missiles_[0].missile.damage = 100000;
  missiles_[0].missile.blastRadius = 1000;
  for (const Frees frees : {Frees::kModel, Frees::kScene}) {
    SCOPED_TRACE(Name(frees));
    SceneAgain();
    SpaceObject* missile = Shown(kClassMissile);
    missile->flags |= kObjFlagArmed;
    SpaceObject* first = Shown(kClassShip);
    Place(first, 100);
    first->hull = 1;
    // The second victim's model lies outside the scene, so it outlives the scene's free.
    SpaceObject* second = In(kClassShip, 0, 200);
    second->hull = 1;
    Listen(second);
    int killed = 0;
    onEvent_ = [&](SpaceObject*, const char* name) {
      if (std::string(name) != "KilledBy" || killed++ != 0) return;
      Free(frees, missile);
    };
    EXPECT_EQ(Run(kKillObject, {Id(missile), kKillByShot, 0}), 0);
    onEvent_ = nullptr;
    EXPECT_EQ(killed, 1) << "the blast ended with the missile's model";
    EXPECT_EQ(second->hull, 1);
  }
}

// Leaving the sector for a hangar releases the ship's references, which tells its dependants; a
// handler that frees the ship, its model or the container fails the start instead of placing a
// ship or model that went.
TEST_F(EventRaisers, HangarStartFailsWhenADependantsHandlerTakesTheShipOrDockAway) {
  struct Case {
    const char* what;
    Frees frees;
    bool dock;  // the handler frees the dock, else the ship
  };
  const Case kCases[] = {
      {"the ship's model", Frees::kModel, false},
      {"the ship's model, by the native", Frees::kQueuedModel, false},
      {"the ship", Frees::kObject, false},
      {"the dock", Frees::kObject, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SceneAgain();
    SpaceObject* ship = Shown(kClassShip);
    SpaceObject* dock = Shown(kClassDock);
    SpaceObject* dependant = DependantOf(ship);
    int told = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != dependant || std::string(name) != "SelfDestruct" || told++ != 0) return;
      Free(c.frees, c.dock ? dock : ship);
    };
    EXPECT_EQ(Run(kStartInHangar, {Id(ship), Id(dock)}), kHangarStartRefused);
    onEvent_ = nullptr;
    EXPECT_EQ(told, 1);
  }
}

// The missile break-up gives the missile a new model in its scene and releases the missile's
// references, which tells its dependants; a handler that frees the scene (the new model with it)
// leaves the missile without a model instead of with the freed one, and one that frees the missile
// ends the break-up before anything is made for it.
TEST_F(EventRaisers, MissileBreakUpKeepsNoModelTheReleaseFreed) {
  AnimatedCut(3);
  missiles_[0].missile.missileFlags = kMissileFlagUnguided | kMissileFlagBreaksUp;
  missiles_[0].missile.rangeTime = 10000;
  missiles_[0].missile.subMissileCount = static_cast<int32_t>(kCutId) - 1;
  gSimulationServices.decoupleMissile = ObjDecoupleMissile;
  for (const Frees frees : {Frees::kScene, Frees::kObject}) {
    SCOPED_TRACE(Name(frees));
    SceneAgain();
    SpaceObject* missile = Shown(kClassMissile);
    missile->flags |= kObjFlagArmed;
    static_cast<MissileExt*>(missile->ext)->launchedAt = 4000;
    const uint32_t id = missile->id;
    SpaceObject* dependant = DependantOf(missile);
    int told = 0, announced = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (std::string(name) == "CreateDecoupleMissile") ++announced;
      if (about != dependant || std::string(name) != "SelfDestruct" || told++ != 0) return;
      Free(frees, missile);
    };
    {
      UniverseGuardScope guard;  // as the universe step holds it
      Frame(10000);
    }
    onEvent_ = nullptr;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(announced, 0);
    if (frees == Frees::kScene) {
      ASSERT_EQ(FindObjectById(&universe_, id), missile);
      EXPECT_EQ(missile->instance.Get(), nullptr);
      EXPECT_EQ(missile->shownInstance.Get(), nullptr);
    } else {
      EXPECT_EQ(FindObjectById(&universe_, id), nullptr);
    }
  }
}

// The ammunition question may free the laser that asked it: the laser that went is charged no
// ammunition and fires nothing.
TEST_F(EventRaisers, ALaserFreedByItsAmmunitionHandlerIsNotCharged) {
  OneLaserTurret();
  SpaceObject* laser = nullptr;
  SpaceObject* ship = ArmedShip(&laser);
  SpaceObject* target = In(kClassShip, 1, 0);
  Place(target, 0, 0, 5000);
  int asked = 0, charged = 0;
  onEvent_ = [&](SpaceObject* about, const char* name) {
    if (about != ship) return;
    if (std::string(name) == "UseAmmunition") ++charged;
    if (std::string(name) == "GetAmmunitionCountReload" && asked++ == 0) FreeObject(laser->id);
  };
  EXPECT_EQ(Run(kFireOnObject, {Id(ship), Id(target), 0, kFireManual | kFireLeadAim, -1}), kFireResultNone);
  onEvent_ = nullptr;
  answer_ = nullptr;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(charged, 0);
  EXPECT_EQ(LiveCount(kClassBullet), 0);
}

// A seeking missile fired at a friend asks the shooter's scanner range before it picks a foe; a
// handler that frees the shooter ends the launch: no missile, and the foe's script never hears
// the freed shooter's id. Without the free the foe is told.
TEST_F(EventRaisers, LaunchEndsWhenTheScannerHandlerFreesTheShooter) {
  constexpr uint16_t kOwn = 1, kFoe = 2;
  constexpr int32_t kShootMissileOnObject = 247;
  missiles_[0].missile.missileFlags = 1;  // seeks
  missiles_[0].missile.speed = 40000;
  missiles_[0].missile.rangeTime = 12500;  // range 400000
  ships_[0].ship.turretCount = 1;
  for (const bool frees : {false, true}) {
    SCOPED_TRACE(frees ? "the handler frees the shooter" : "no free");
    SpaceObject* shooter = Shown(kClassShip);
    shooter->owner = kOwn;
    Ext(shooter)->foeMask = 1u << kFoe;
    SpaceObject* friendly = In(kClassShip, 0, 1000);
    friendly->owner = kOwn;
    SpaceObject* foe = In(kClassShip, 0, 3000);
    foe->owner = kFoe;
    Listen(friendly);
    Listen(foe);
    const int32_t shooterId = Id(shooter);
    int asked = 0;
    onEvent_ = [&](SpaceObject* about, const char* name) {
      if (about != shooter || std::string(name) != "GetScannerRange") return;
      ++asked;
      if (frees) FreeObject(shooter->id);
    };
    events_.clear();
    const int32_t missile = Run(kShootMissileOnObject, {shooterId, Id(friendly), 0});
    onEvent_ = nullptr;
    EXPECT_EQ(asked, 1);
    int alerts = 0;
    for (const ObjectEventRecord& e : events_) {
      if (e.name != "MissileAlert") continue;
      ++alerts;
      EXPECT_EQ(e.objectId, foe->id);
      EXPECT_EQ(e.b, shooterId);
    }
    EXPECT_EQ(alerts, frees ? 0 : 1);
    EXPECT_EQ(missile != 0, !frees);
    EXPECT_EQ(LiveCount(kClassMissile), frees ? 0 : 1);
    if (missile) Run(kFreeObject, {missile});
  }
}

// A launch is told twice: "MissileLaunched" to the shooter, then "MissileAlert" to the target,
// with the player's alarm when the player is the target. A shooter freed by the first handler
// takes the launch back: SA_ShootMissileOnObject answers 0, no missile is left flying or counted,
// and neither the target nor the player hears of it. A target or missile freed there is not told
// or alarmed about; a shooter freed once the target was told leaves its missile flying, answered
// and alarmed. Without the services the game binds for the launch, the player is not alarmed and a
// launch taken back still leaves no missile flying: it is only removed.
TEST_F(EventRaisers, ALaunchAnswersTheMissileThatFliesAndTellsOfNoneThatDoesNot) {
  constexpr uint16_t kOwn = 1, kFoe = 2;
  constexpr int32_t kShootMissileOnObject = 247;
  constexpr int32_t kCounted = 2;  // launch flag bit 1: the universe counts the launch
  missiles_[0].missile.speed = 40000;
  missiles_[0].missile.rangeTime = 12500;
  ships_[0].ship.turretCount = 1;
  enum class Frees { kNothing, kShooter, kTarget, kMissile };
  struct Case {
    const char* what;
    const char* event;  // whose handler frees
    Frees frees;
    bool flies, alerted, alarmed, counted;
    bool unbound = false;  // the launch's services left unbound
  };
  const Case kCases[] = {
      {"nothing freed", "MissileLaunched", Frees::kNothing, true, true, true, true},
      {"the launch notice frees the shooter", "MissileLaunched", Frees::kShooter, false, false, false, false},
      {"the launch notice frees the target", "MissileLaunched", Frees::kTarget, true, false, false, true},
      {"the launch notice frees the missile", "MissileLaunched", Frees::kMissile, false, false, false, true},
      {"the alert frees the shooter", "MissileAlert", Frees::kShooter, true, true, true, true},
      {"nothing freed, unbound", "MissileLaunched", Frees::kNothing, true, true, false, true, true},
      {"the launch notice frees the shooter, unbound", "MissileLaunched", Frees::kShooter, false, false, false,
       false, true},
  };
  const MissileLaunchServices bound = GetMissileLaunchServices();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SpaceObject* shooter = Shown(kClassShip);
    shooter->owner = kOwn;
    SpaceObject* target = In(kClassShip, 0, 3000);
    target->owner = kFoe;
    Listen(target);
    universe_.player = target;
    GuiMaster master{};
    gGuiMaster = &master;
    const int32_t shooterId = Id(shooter), targetId = Id(target);
    const uint32_t countBefore = universe_.missileCount;
    int handled = 0;
    onEvent_ = [&](SpaceObject*, const char* name) {
      if (std::string(name) != c.event || handled++ != 0) return;
      SpaceObject* missile = nullptr;
      for (SpaceObject* o = ObjectListFirst(ObjectChildren(sector_)); o; o = ObjectListNext(o)) {
        if (o->objClass == kClassMissile && !(o->flags & kObjFlagRemoving)) missile = o;
      }
      ASSERT_NE(missile, nullptr);
      if (c.frees == Frees::kShooter) FreeObject(shooter->id);
      if (c.frees == Frees::kTarget) FreeObject(target->id);
      if (c.frees == Frees::kMissile) FreeObject(missile->id);
    };
    events_.clear();
    if (c.unbound) SetMissileLaunchServices(nullptr);
    const int32_t answer = Run(kShootMissileOnObject, {shooterId, targetId, 0, kCounted});
    SetMissileLaunchServices(&bound);
    onEvent_ = nullptr;
    gGuiMaster = nullptr;
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(answer != 0, c.flies);
    EXPECT_EQ(LiveCount(kClassMissile), c.flies ? 1 : 0);
    const SpaceObject* answered = FindObjectById(&universe_, static_cast<uint32_t>(answer));
    EXPECT_EQ(answered != nullptr && answered->objClass == kClassMissile, c.flies);
    int alerts = 0;
    for (const ObjectEventRecord& e : events_) {
      if (e.name != "MissileAlert") continue;
      ++alerts;
      EXPECT_EQ(e.objectId, static_cast<uint32_t>(targetId));
      EXPECT_EQ(e.b, shooterId);
    }
    EXPECT_EQ(alerts, c.alerted ? 1 : 0);
    EXPECT_EQ((master.alertFlags & kAlertIncomingMissile) != 0, c.alarmed);
    EXPECT_EQ(universe_.missileCount - countBefore, c.counted ? 1u : 0u);
    for (const int32_t id : {answer, shooterId, targetId}) {
      if (id != 0 && FindObjectById(&universe_, static_cast<uint32_t>(id))) FreeObject(static_cast<uint32_t>(id));
    }
  }
}

// The missile break-up's release tells a dependant, whose handler frees the scene the new model
// lies in, as B3D_SceneFree does inside the frame: the missile never holds the model that waits
// for its free, and its old model is gone, so it holds none.
TEST_F(EventRaisers, MissileBreakUpStoresNoModelFreedInTheFrame) {
  AnimatedCut(3);
  missiles_[0].missile.missileFlags = kMissileFlagUnguided | kMissileFlagBreaksUp;
  missiles_[0].missile.rangeTime = 10000;
  missiles_[0].missile.subMissileCount = static_cast<int32_t>(kCutId) - 1;
  gSimulationServices.decoupleMissile = ObjDecoupleMissile;
  SpaceObject* missile = Shown(kClassMissile);
  missile->flags |= kObjFlagArmed;
  static_cast<MissileExt*>(missile->ext)->launchedAt = 4000;
  SpaceObject* dependant = DependantOf(missile);
  int told = 0;
  onEvent_ = [&](SpaceObject* about, const char* name) {
    if (about == dependant && std::string(name) == "SelfDestruct" && told++ == 0) QueueSceneFree();
  };
  {
    UniverseGuardScope guard;  // as the universe step holds it
    Frame(10000);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(missile->instance.Get(), nullptr);
    EXPECT_EQ(missile->shownInstance.Get(), nullptr);
  }
  onEvent_ = nullptr;
  sector_->sceneA = nullptr;
  EXPECT_EQ(missile->instance.Get(), nullptr);
}

// A ship put into space while its sector's scene waits for its free (a script freed it earlier
// in the frame) joins no scene, so the scene's free does not take its model.
TEST_F(EventRaisers, AShipStartedIntoAFreedSceneKeepsItsModel) {
  constexpr int32_t kStartObjectInSpace = 6;
  SpaceObject* ship = Create(kClassShip, 0);  // not in a sector yet
  {
    UniverseGuardScope frame;
    QueueSceneFree();
    EXPECT_EQ(Run(kStartObjectInSpace, {Id(ship), Id(sector_)}), 0);
    EXPECT_EQ(ship->parent, sector_);
  }
  sector_->sceneA = nullptr;
  ASSERT_NE(ship->instance.Get(), nullptr) << "the ship lost its model with the scene";
  EXPECT_EQ(ship->instance.Get()->scene, nullptr);
}

// The object update pulls a tractor holder toward its target; a holder whose target is not the
// player lets go, which tells the held object's script. A handler that frees the holder ends the
// holder's update there: its order is not run (its task is woken once, by the free).
TEST_F(EventRaisers, UpdateEndsForAHolderTheTractorHandlerFrees) {
  SpaceObject* holder = ShipAt(0);
  SpaceObject* held = ShipAt(100000);
  Listen(held);
  holder->tractorTarget = held;
  held->tractorAux = holder;
  Order(holder, OM_MOVE_POS, nullptr, {0, 0, 0, 0}, 1000000);  // done at once where it stands
  const uint32_t cookie = holder->moduleHandle;
  int told = 0;
  onEvent_ = [&](SpaceObject* about, const char* name) {
    if (about == held && std::string(name) == "SetTractorTarget" && told++ == 0) FreeObject(holder->id);
  };
  {
    UniverseGuardScope guard;  // as the universe step holds it
    Frame(10000);
  }
  onEvent_ = nullptr;
  EXPECT_EQ(told, 1);
  EXPECT_EQ(woken_, (std::vector<std::pair<uint32_t, int32_t>>{{cookie, 8}}));
}

}  // namespace
