// The universe to save and load of the universe save tests, fuzz target and benchmark.
#include "support/universe_save_world.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "render/records/camera_records.h"
#include "scene/cut_reading.h"
#include "render/records/engine_records.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/take_records.h"
#include "scene/takes_jobs.h"
#include "universe/dock_ports.h"
#include "universe/object_lifecycle.h"
#include "universe/object_queries.h"
#include "universe/object_takes.h"
#include "universe/type_access.h"
#include "universe/universe_registry.h"
#include "universe/universe_save.h"

// Holds one dock slot list and the kDockPlaces port entries chained into it; ports_ keeps each
// behind a unique_ptr, so the address a type row stores stays fixed as the vector grows.
struct UniverseSaveWorld::PortList {
  DockSlotList list{};
  DockPortType ports[kDockPlaces]{};
};

namespace {

// Counts the worlds built in this process; together with the process id it gives each world its
// own file name, so worlds in one process or in parallel test processes never share a file.
int gWorldCount = 0;

// Builds a full table of kDockPlaces rows for `o` and stores it in `*slot`. Row i takes port i of
// the type's list, group i + 3 and range end 40 + i; row 2, for example, gets group 5 and range
// end 42. Entry 1 is `entry`, entry 0 stays zero from the calloc, and the refresh time matches the
// world's game time of 5000.
void AddDockTable(SpaceObject* o, DockSlotTable** slot, InstanceRecord* entry) {
  auto* table = static_cast<DockSlotTable*>(MemCalloc(sizeof(DockSlotTable)));
  table->rows = static_cast<DockSlotRow*>(MemCalloc(sizeof(DockSlotRow) * UniverseSaveWorld::kDockPlaces));
  table->typeList = GetTypeDockSlotList(o->objClass, o->subtype);
  table->count = UniverseSaveWorld::kDockPlaces;
  table->capacity = UniverseSaveWorld::kDockPlaces;
  for (int32_t i = 0; i < table->count; ++i) {
    DockSlotRow& row = table->rows[i];
    row.slot = i;
    row.port = DockPortOfList(table->typeList, i);
    row.reservedGroup = i + 3;
    row.rangeEnd = 40 + i;
    row.entries[1] = entry;
    row.entryCount = 2;
    row.refreshedAt = 5000;
  }
  *slot = table;
}

}  // namespace

UniverseSaveWorld::UniverseSaveWorld() {
  // Kept so the destructor can put the caller's system block back.
  savedSystem_ = gSystem;
  system_.gameTime = 5000;
  gSystem = &system_;
  // Every class gets one blank type row at subtype 0, so any class FillBusy creates finds a type.
  for (int c = 0; c < kObjectClassCount; ++c) {
    rows_[c].assign(1, ObjectTypeRecord{});
    gObjectTypeTables[c] = {rows_[c].data(), 1};
  }
  // Only docks, factories and ships get a port list; ships keep it in the ship part of the row and
  // the others in the station part.
  for (uint16_t c : {kClassDock, kClassFactory, kClassShip}) {
    auto ports = std::make_unique<PortList>();
    ListInit(&ports->list.slots);
    for (DockPortType& port : ports->ports) ListAddTail(&ports->list.slots, &port.node);
    if (c == kClassShip) {
      rows_[c][0].ship.dockSlots = &ports->list;
    } else {
      rows_[c][0].station.dockSlots = &ports->list;
    }
    ports_.push_back(std::move(ports));
  }
  // FillBusy's turret loop fills exactly this many turrets.
  rows_[kClassShip][0].ship.turretCount = kTurrets;
  rows_[kClassShip][0].ship.viewpointGroup = -1;
  ListInit(&universe_.objects);
  universe_.idHash = HashCreate();
  universe_.takeHash = HashCreate();
  gUniverse = &universe_;
  // Lets objects drop a reference to an instance when that instance is freed.
  SetFreedInstanceHook(ObjectsForgetInstance);
  path_ = (std::filesystem::temp_directory_path() /
           ("korvane_sect_" + std::to_string(getpid()) + "_" + std::to_string(gWorldCount++) + ".bin"))
              .string();
}

UniverseSaveWorld::~UniverseSaveWorld() {
  // The type tables are the world's own; the universe's teardown must not free them.
  FreeAllObjects(&universe_);
  HashDestroy(universe_.idHash);
  HashDestroy(universe_.takeHash);
  ResetEngine3D();
  SetFreedInstanceHook(nullptr);
  gUniverse = nullptr;
  for (auto& table : gObjectTypeTables) table = {};
  gSystem = savedSystem_;
  std::error_code ignored;
  // The error_code form means a file that was never written raises no exception here.
  std::filesystem::remove(path_, ignored);
}

SectorObject* UniverseSaveWorld::Sector(bool withScene) {
  auto* s = static_cast<SectorObject*>(AllocObjectRecord(kClassSector));
  CreateSector(s, MakeTypeWord(kClassSector, 0));
  // Drops the name CreateSector set.
  s->name = FreeString(s->name);
  if (withScene) s->sceneA = B3D_SceneAlloc();
  return s;
}

SpaceObject* UniverseSaveWorld::Add(uint16_t objClass, SpaceObject* parent, const char* name) {
  SpaceObject* o = AllocObjectRecord(objClass);
  CreateObject(o, MakeTypeWord(objClass, 0));
  o->name = FreeString(o->name);  // the type's name text is not the world's
  if (name) ObjSetName(o, name);
  // The new object is moved from the list CreateObject put it in to its parent's children.
  if (parent) {
    ObjectListRemove(o);
    ObjectListAddTail(ObjectChildren(parent), o);
    o->parent = parent;
    SceneRecord* scene = parent->objClass == kClassSector ? static_cast<SectorObject*>(parent)->sceneA.Get() : nullptr;
    // Only direct children of a sector with a scene get an instance; docked ships and ship weapons
    // get none. Positions are spread along x by id, so object 7 sits at 7000.
    if (scene && !o->instance) {
      InstanceRecord* instance = B3D_InstAlloc();
      instance->position = {static_cast<int32_t>(o->id) * 1000, 0, 0, 0};
      AddInstanceToScene(instance, scene);
      o->shownInstance = o->instance = instance;
    }
  }
  return o;
}

ObjTakeRecord* UniverseSaveWorld::Take(SectorObject* sector, const std::vector<SpaceObject*>& actors) {
  const auto count = static_cast<int32_t>(actors.size());
  CutRecord* cut = AllocCutRecord("save");
  PathRecord* paths = AllocCutPaths(count, "save");
  // The cut number is 7000 plus the number of cuts already in the engine's cut table.
  EnterCut(cut, 7000 + static_cast<int32_t>(HashCount(gEngine3D->cutTable)), paths, count);
  ObjTakeRecord* record = ObjTakeCreate(sector);
  record->value = 77;
  TakeRecord* take = record->take.Get();
  take->cutHandle = cut->handle;
  take->instanceCount = count;
  take->instances = TakeSlotsAlloc(count);
  // Actors may be null; FillBusy passes one null entry.
  record->actors = static_cast<RecordRef<SpaceObject>*>(MemCalloc(sizeof(RecordRef<SpaceObject>) * actors.size()));
  for (int32_t i = 0; i < count; ++i) record->actors[i] = actors[size_t(i)];
  return record;
}

void UniverseSaveWorld::FillBusy(int sectors, int objects) {
  static const uint16_t kClasses[] = {kClassBullet, kClassBackground, kClassSun,         kClassPlanet,
                                      kClassDock,   kClassFactory,    kClassShip,        11,
                                      12,           13,               14,                15,
                                      16,           kClassAsteroid,   kClassGate,        kClassCamera,
                                      kClassSpecial, kClass21,        kClassBodyObject,  kClassDebris,
                                      kClassDockWreck, kClassFactoryWreck, kClassShipWreck};
  // Objects per sector, less one, with at least one; 100 objects over 4 sectors gives 24. The max
  // on `sectors` avoids a division by zero, and with no sectors the loop does nothing.
  const int perSector = std::max(objects / std::max(sectors, 1) - 1, 1);
  for (int s = 0; s < sectors; ++s) {
    SectorObject* sector = Sector();
    std::vector<SpaceObject*> made;
    SpaceObject* dock = nullptr;
    SpaceObject* gate = nullptr;
    // The class list repeats until the count is reached. The count is checked only before each
    // class, so the docked ship and the ship's weapons can push a sector past it.
    while (static_cast<int>(made.size()) < perSector) {
      for (uint16_t c : kClasses) {
        if (static_cast<int>(made.size()) >= perSector) break;
        // One object in three gets a name.
        SpaceObject* o = Add(c, sector, made.size() % 3 == 0 ? "Object name" : nullptr);
        o->speed = static_cast<int32_t>(o->id) * 7;
        o->hull = 1000 + static_cast<int32_t>(made.size());
        // Ownership alternates between owner 3 and no owner.
        o->owner = static_cast<uint16_t>(made.size() % 2 ? 3 : kNoOwner);
        made.push_back(o);
        if (c == kClassDock) {
          dock = o;
          // The dock's table entries point at the dock's own instance.
          AddDockTable(o, &static_cast<DockExt*>(o->ext)->dockSlots, o->instance.Get());
          made.push_back(Add(kClassShip, o, "Docked"));
        } else if (c == kClassFactory) {
          AddDockTable(o, &static_cast<FactoryExt*>(o->ext)->dock.dockSlots, o->instance.Get());
        } else if (c == kClassGate) {
          gate = o;
        } else if (c == kClassCamera) {
          // Following the sector's first object along y, stopped, driving an engine camera.
          auto* cam = static_cast<CameraExt*>(o->ext);
          cam->defaultTarget = made.front();
          // Minus 25000, stored in an unsigned word.
          cam->words[kCameraFollowOffsetWord] = static_cast<uint32_t>(-25000);
          cam->words[kCameraFollowAxisWord] = 2;
          cam->words[kCameraStopWord] = 1;
          cam->words[kCameraKeepDistanceWord] = 9000;
          // The camera is linked only if the engine gives one.
          if (CameraRecord* engineCamera = B3D_CameraAlloc()) cam->sceneInstance = &engineCamera->instance;
        } else if (c == kClassShip) {
          auto* ship = static_cast<ShipExt*>(o->ext);
          AddDockTable(o, &ship->dockSlots, o->instance.Get());
          for (int t = 0; t < kTurrets; ++t) {
            ship->turrets[t].since = 100 + static_cast<uint32_t>(t);
            ship->turrets[t].targetObject = sector;
          }
          ship->threatCount = 2;
          ship->threats[0] = sector;
          ship->threats[1] = made.front();
          ship->commandObject = made.front();
          ship->weaponEnergy = 5000;
          // With the ship as parent, these get no instance from Add.
          made.push_back(Add(kClassLaser, o));
          made.push_back(Add(kClassShield, o));
          made.push_back(Add(kClassMissile, o));
          ShipSelectViewpoint(o, -1, true, true);
        }
      }
    }
    if (gate) {
      // Gate slots take the sector's first objects, up to the gate's slot count.
      for (int i = 0; i < kGateSlotCount && i < static_cast<int>(made.size()); ++i) {
        static_cast<GateExt*>(gate->ext)->slotShips[i] = made[size_t(i)];
      }
    }
    (void)dock;
    Take(sector, {made[0], nullptr, made.back()});
  }
}

std::string UniverseSaveWorld::Write(bool simulation) {
  FileObject file;
  FileObjectInit(&file);
  // Any open or write failure gives an empty string.
  if (!FileOpenFromCatalog(&file, path_.c_str(), "wb", false)) return {};
  // With `simulation`, the simulation and camera state follow the universe in the same file.
  const bool ok = WriteUniverse(&file) && (!simulation || (WriteSimulationState(&file) && WriteCameraState(&file)));
  FileClose(&file);
  if (!ok) return {};
  // The file is read back only after FileClose, so everything written is in it.
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool UniverseSaveWorld::Read(const std::string& bytes, bool fullReader, bool simulation) {
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  FileObject file;
  FileObjectInit(&file);
  if (!FileOpenFromCatalog(&file, path_.c_str(), "rb", false)) return false;
  // The full reader or the section reader, as the caller chooses.
  bool ok = fullReader ? ReadUniverse(&file) : ReadUniverseSection(&file);
  // Each simulation part is read only while bytes remain, so a file that ends after the universe
  // section still counts as read.
  if (ok && simulation && FileTell(&file) < static_cast<long>(bytes.size())) ok = ReadSimulationState(&file);
  if (ok && simulation && FileTell(&file) < static_cast<long>(bytes.size())) ok = ReadCameraState(&file);
  FileClose(&file);
  return ok;
}

void UniverseSaveWorld::EmptyKeepingEngine() {
  // Cuts every link from objects into engine records (instances, lights, effects, attached
  // instances) so that freeing the objects leaves those records in the engine.
  for (uint32_t key = HashNextKey(universe_.idHash, 0); key; key = HashNextKey(universe_.idHash, key)) {
    auto* o = reinterpret_cast<SpaceObject*>(HashGet(universe_.idHash, key));
    o->carrierNode.Clear();
    o->shownInstance = o->instance = nullptr;
    o->beamEffect.Clear();
    if (!o->ext) continue;
    if (o->objClass == kClassSun) {
      static_cast<SunExt*>(o->ext)->lightA.Clear();
      static_cast<SunExt*>(o->ext)->lightB.Clear();
    } else if (o->objClass == kClassPlanet) {
      static_cast<PlanetExt*>(o->ext)->light = nullptr;
    } else if (o->objClass == kClassBullet) {
      static_cast<BulletExt*>(o->ext)->attachedInstance = nullptr;
    } else if (o->objClass == kClassShip) {
      static_cast<ShipExt*>(o->ext)->attachedInstance = nullptr;
    }
  }
  // Takes also drop their engine take before the objects are freed.
  for (uint32_t key = HashNextKey(universe_.takeHash, 0); key; key = HashNextKey(universe_.takeHash, key)) {
    reinterpret_cast<ObjTakeRecord*>(HashGet(universe_.takeHash, key))->take = nullptr;
  }
  FreeAllObjects(&universe_);
}
