// Take records, sector media and component paths, with the view distances that decide whether
// an object is near enough for detail and for its component paths. Called by the script
// natives, the detail switching and the universe save section. A take record's actor array is
// never shorter than its take's instance slots, which the take's stop walks.
#include "universe/object_takes.h"

#include <algorithm>

#include "core/file_object.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "render/records/instance_records.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "scene/take_instances.h"
#include "scene/takes_jobs.h"
#include "universe/object_lifecycle.h"
#include "universe/object_view.h"
#include "universe/save_io.h"
#include "universe/type_loader.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

// Written as the take record's first word and required back on read; a record carrying any other
// value is refused.
constexpr int32_t kTakeBlockSize = 20;
// More actors than any cut has paths: a larger count is a damaged stream.
constexpr int32_t kActorLimit = 65536;

// Returns the object's parent only when it is a sector whose scene A exists and is not queued for
// freeing. Otherwise it returns null, including for a null object, a missing parent or a parent of
// another class. The view distances and the path start rely on this, so they never ask the cameras
// of a dying scene.
SectorObject* SectorWithScene(const SpaceObject* object) {
  SpaceObject* parent = object ? object->parent : nullptr;
  if (!parent || parent->objClass != kClassSector) return nullptr;
  auto* sector = static_cast<SectorObject*>(parent);
  // A scene a script freed earlier in the frame is gone already, with its cameras.
  const SceneRecord* space = sector->sceneA.Get();
  return space && !SceneIsFreeQueued(space) ? sector : nullptr;
}

// Actor slots come from the take and not from the actors array: a take with a negative instance
// count gives 0. A missing take, or a take whose cut handle no longer resolves, also gives 0.
int32_t ActorCount(const ObjTakeRecord* record) {
  const TakeRecord* take = record->take.Get();
  return take && GetCutByHandle(take->cutHandle) ? std::max(take->instanceCount, 0) : 0;
}

}  // namespace

// Needs the universe and its take hash. A key of 0 means either no engine take was allocated or
// the hash insert failed. In both cases the take and the record are freed again and null is
// returned.
ObjTakeRecord* ObjTakeCreate(SpaceObject* sector) {
  if (!gUniverse || !gUniverse->takeHash) return nullptr;
  auto* record = static_cast<ObjTakeRecord*>(MemCalloc(sizeof(ObjTakeRecord)));
  if (!record) return nullptr;
  TakeRecord* take = TakeAlloc();
  record->take = take;
  record->sector = sector;
  record->key = take ? HashInsertNewKey(gUniverse->takeHash, reinterpret_cast<HashValue>(record)) : 0;
  if (record->key == 0) {
    if (take) J3D_TakeFree(take);
    MemFreeIfSet(record);
    return nullptr;
  }
  return record;
}

int32_t ObjTakeRemainingTime(const ObjTakeRecord* record) {
  const TakeRecord* take = record ? record->take.Get() : nullptr;
  return take ? TakeGetRemainingTime(take) : 0;
}

// Writes six words (size, key, take handle, sector id, value, count), then one object id per actor
// slot. When the actors array is missing, each slot is written as id 0.
bool WriteTakeRecord(ObjTakeRecord* record, FileObject* file) {
  if (!record) return false;
  SaveIo io{file, true, true};
  int32_t size = kTakeBlockSize;
  const TakeRecord* take = record->take.Get();
  uint32_t handle = take ? take->handle : 0;
  SpaceObject* sector = record->sector.Get();
  // Relies on the actors array being at least as long as the take's instance slots, because the
  // loop below indexes it up to this count.
  int32_t count = ActorCount(record);
  IoWord(io, size);
  IoWord(io, record->key);
  IoWord(io, handle);
  IoObject(io, sector);
  IoWord(io, record->value);
  IoWord(io, count);
  for (int32_t i = 0; i < count; ++i) {
    SpaceObject* actor = record->actors ? record->actors[i].Get() : nullptr;
    IoObject(io, actor);
  }
  return io.ok;
}

// Fields read before the header check keep their new values even when the record is refused.
// Example: a file count of 2 with a take of 5 instance slots allocates 5 entries. The first 2 are
// read and the other 3 stay null.
bool ReadTakeRecord(ObjTakeRecord* record, FileObject* file) {
  if (!record) return false;
  SaveIo io{file, false, true};
  int32_t size = 0, count = 0;
  uint32_t handle = 0, sectorId = 0;
  IoWord(io, size);
  IoWord(io, record->key);
  IoWord(io, handle);
  IoWord(io, sectorId);
  IoWord(io, record->value);
  IoWord(io, count);
  // A negative count, or one above the actor limit, is treated like a wrong block size.
  if (!io.ok || size != kTakeBlockSize || count < 0 || count > kActorLimit) return false;
  TakeRecord* take = handle ? GetTakeByHandle(handle) : nullptr;
  record->take = take;
  record->sector = sectorId ? FindSectorById(sectorId) : nullptr;
  // The take's stop walks one actor per instance slot, whatever the file said.
  const int32_t slots = std::max(count, take ? take->instanceCount : 0);
  if (slots > 0) {
    record->actors =
        static_cast<RecordRef<SpaceObject>*>(MemCalloc(sizeof(RecordRef<SpaceObject>) * static_cast<size_t>(slots)));
    if (!record->actors) return false;
  }
  // The loop stops at the first failed read, leaving the remaining entries null.
  for (int32_t i = 0; i < count && io.ok; ++i) IoObject(io, record->actors[i]);
  return io.ok;
}

// Walks only the objects on the universe's own list. On resume nothing is restarted here; only the
// sector word is cleared.
void SectorsSuspendMedia(bool suspend) {
  if (!gUniverse || !gUniverse->runState[1]) return;
  for (SpaceObject* o = ObjectListFirst(&gUniverse->objects); o; o = ObjectListNext(o)) {
    if (o->objClass != kClassSector) continue;
    auto* sector = static_cast<SectorObject*>(o);
    // The pause stops what the sector's screens play: the stream of the current video row,
    // which they hold as owner 90.
    if (suspend && sector->sectorLast >= 0 && sector->sectorLast < gVideoTable.count && gVideoTable.rows) {
      ObjReleaseMediaStream(gVideoTable.rows[sector->sectorLast].value[0], kSectorMediaStream);
    }
    // This word is set for every sector on both suspend and resume, whether or not a stream was
    // released.
    sector->sectorWords[9] = suspend ? 1 : 0;
  }
}

// Returns -1 without a live sector scene or without an instance. Otherwise it passes the mode to
// the scene's nearest-camera distance.
int32_t ObjViewDistance(const SpaceObject* object, int32_t mode) {
  SectorObject* sector = SectorWithScene(object);
  if (!sector || !object->instance) return -1;
  return SceneNearestCameraDistance(sector->sceneA.Get(), object->instance.Get(), mode);
}

// The first test uses mode 0: a positive distance under the detail range or under 8 radii.
// Detailed objects get a looser test with mode 1: twice the range or 16 radii. Example: radius 100
// and distance 700 pass via 700 < 800. The 64-bit values keep the radius multiples from
// overflowing. A distance of 0 or -1 never passes.
bool ObjIsInViewRange(const SpaceObject* object) {
  if (!SectorWithScene(object)) return false;
  const int64_t range = gDetailVisibleMinDist;
  const int64_t radius = object->radius;
  const int64_t d = ObjViewDistance(object, 0);
  if (d > 0 && (d < range || d < 8 * radius)) return true;
  if (!(object->flags2 & kObjFlag2Detailed)) return false;
  const int64_t d1 = ObjViewDistance(object, 1);
  return d1 > 0 && (d1 < 2 * range || d1 < 16 * radius);
}

// Pre-order walk. A path starts only on nodes of the object's component cut that have both the
// playing and end-reported bits, a resolvable cut and a non-negative path number. The walk
// descends into every child either way.
void NodeStartComponentPaths(SpaceObject* object, InstanceRecord* node) {
  if (!object || !node) return;
  constexpr uint32_t kWanted = kJobPlaying | kJobEndReported;
  if (node->cutHandle == object->componentCut && (node->jobFlags & kWanted) == kWanted) {
    CutRecord* cut = GetCutByHandle(node->cutHandle);
    if (cut && node->pathNumber >= 0) StartInstancePath(node, cut, node->pathNumber);
  }
  for (InstanceRecord* child = InstFirstChild(node); child; child = InstNextSibling(child)) {
    NodeStartComponentPaths(object, child);
  }
}

// Stops playing jobs of the component cut but skips screen-space nodes; it still descends into
// their children.
void NodeStopComponentJobs(SpaceObject* object, InstanceRecord* node) {
  if (!object || !node) return;
  if (node->cutHandle == object->componentCut && (node->jobFlags & kJobPlaying) &&
      !(node->flags2 & kInst2ScreenSpace)) {
    J3D_JobStop(node);
  }
  for (InstanceRecord* child = InstFirstChild(node); child; child = InstNextSibling(child)) {
    NodeStopComponentJobs(object, child);
  }
}

// The root instance itself is never visited, only its subtree. Without the start flag the object
// must be within 64 radii of a camera; for example, radius 50 allows distances 1 to 3199.
void ObjStartComponentPaths(SpaceObject* object) {
  if (!object || object->componentCut == 0 || !SectorWithScene(object) || !object->instance) return;
  const int64_t d = ObjViewDistance(object, 0);
  if (!(object->flags2 & kObjFlag2StartComponentPaths) && !(d > 0 && d < int64_t{object->radius} * 64)) return;
  for (InstanceRecord* child = InstFirstChild(object->instance.Get()); child; child = InstNextSibling(child)) {
    NodeStartComponentPaths(object, child);
  }
}

// Unlike the start, this needs no scene and no distance, so paths stop even when the object is out
// of view.
void ObjStopComponentJobs(SpaceObject* object) {
  if (!object || object->componentCut == 0 || !object->instance) return;
  for (InstanceRecord* child = InstFirstChild(object->instance.Get()); child; child = InstNextSibling(child)) {
    NodeStopComponentJobs(object, child);
  }
}
