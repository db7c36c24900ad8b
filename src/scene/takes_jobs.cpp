// Jobs and takes: a job evaluates one path of a cut at the job's time and writes position,
// rotation, light colour and field of view into its instance; a take starts, stops and reports
// on the instances that play one cut, waking the script task that waits for it. The natives,
// the frame driver and the simulation call it. It never reads a path the cut does not have, and
// a stopped take stays in the take table.
#include "scene/takes_jobs.h"

#include <algorithm>
#include <vector>

#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/device_lights.h"
#include "render/records/camera_records.h"
#include "scene/cut_keys.h"
#include "scene/engine_natives.h"
#include "scene/body_cache.h"
#include "render/records/engine_records.h"
#include "scene/engine_state.h"
#include "scene/fixed_geometry.h"
#include "scene/instance.h"
#include "render/records/instance_records.h"
#include "scene/script_frees.h"
#include "script/tasks.h"

namespace {

// Job ranges come from scripts and may be any 32-bit value: times measured from them saturate,
// while clock values wrap as the game clock itself does.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Keeps the low 32 bits, so the gap between two clock values still comes out small when the clock
// wrapped between them: a start of INT32_MAX and a clock of INT32_MIN + 5 give an elapsed 6.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The flags a fresh start drops, so a restarted job plays forward again and is not taken for one
// that already ended or was rebased.
constexpr uint32_t kJobRestartCleared = kJobEndReported | kJobRebased | kJobBackwards;

// to - from without overflow; key times come from files.
int32_t Span(int32_t from, int32_t to) { return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from)); }

// The game time the job clocks count in; 0 when there is no system block.
int32_t Clock() { return gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0; }

// Every path this file reads comes through here: null for a null cut, a cut without a path array,
// or a number outside 0..pathCount-1.
PathRecord* PathOf(CutRecord* cut, int32_t n) {
  if (!cut || !cut->paths || n < 0 || n >= cut->pathCount) return nullptr;
  return &cut->paths[n];
}

// Binds the instance to path n of the cut and marks it playing; the range and the clocks are left
// for the caller to set.
void BeginJob(InstanceRecord* instance, CutRecord* cut, int32_t n, const PathRecord* path) {
  instance->pathNumber = n;
  instance->cutHandle = cut->handle;
  instance->pathWord = path->pathWord;
  instance->jobFlags = (instance->jobFlags & ~kJobRestartCleared) | kJobPlaying;
}

// d * 1000 / (dt + 10) per component, 0 for a change too fast for a short span.
int32_t Velocity(int32_t from, int32_t to, int32_t dt) {
  const int64_t d = int64_t{to} - from;
  const int64_t magnitude = d < 0 ? -d : d;
  // For a span of at most 1000 a change of dt * 2147483 units or more gives 0; any span of 0 or
  // less meets this for every change, so two keys at the same time give no velocity.
  if (dt < 1001 && magnitude >= int64_t{dt} * 2147483) return 0;
  const int64_t divisor = int64_t{dt} + 10;
  if (divisor == 0) return 0;
  // The velocity in units per 1000 time units, saturated: a change of 65536 over a span of 1000
  // gives 65536000 / 1010 = 64887.
  return SaturateToInt32(d * 1000 / divisor);
}

// The velocity of the segment that starts at key i; zero at the last key, which has no next key to
// move towards.
template <typename Key>
void SegmentVelocity(FixedVector* out, const Key* keys, int32_t count, int32_t i) {
  *out = FixedVector{};
  if (i >= count - 1) return;
  const int32_t dt = Span(keys[i].time, keys[i + 1].time);
  out->x = Velocity(keys[i].position.x, keys[i + 1].position.x, dt);
  out->y = Velocity(keys[i].position.y, keys[i + 1].position.y, dt);
  out->z = Velocity(keys[i].position.z, keys[i + 1].position.z, dt);
}

// Whether the time lies strictly inside segment i.
template <typename Key>
bool InsideSegment(const Key* keys, int32_t count, int32_t i, int32_t time) {
  // At the last key, or exactly on key i's time, the caller uses key i's own value and
  // interpolates nothing; only otherwise is key i + 1 read.
  return i < count - 1 && time != keys[i].time;
}

// Interpolates one field between keys i and i + 1 by the time since key i over the segment's
// length, both taken with Span. Key i + 1 must exist, which InsideSegment checks.
template <typename Key>
int32_t LerpKeys(const Key* keys, int32_t i, int32_t time, int32_t Key::*field) {
  return LerpInt(Span(keys[i].time, time), Span(keys[i].time, keys[i + 1].time), keys[i].*field, keys[i + 1].*field);
}

// Resumes the script task waiting in that module with the given value.
void Wake(int32_t module, int32_t token, int32_t value) {
  ModuleResumeInt(module, value, static_cast<uint32_t>(token));
}

// Turns the instance towards the point on the path's target keys at this time. Heading and pitch
// are kept in the low 16 bits of rotation words 0 and 1; word 2 is kept as it is, so the matrix
// keeps the roll the instance already had.
void PlaceTarget(InstanceRecord* instance, const PathRecord* path, int32_t time) {
  const PositionKey* keys = path->targets.keys;
  const int32_t count = path->targets.count;
  const int32_t i = FindKeyInterval(count, keys, time);
  FixedVector target = keys[i].position;
  if (InsideSegment(keys, count, i, time)) PositionKeyEval(i, time, &target, keys);
  FixedVector direction;
  SubVector(&direction, &instance->position, &target);
  uint32_t heading = 0, pitch = 0;
  AnglesFromVector(&direction, &heading, &pitch);
  instance->rotationWords[0] = static_cast<int32_t>(heading & 0xFFFF);
  instance->rotationWords[1] = static_cast<int32_t>(pitch & 0xFFFF);
  MatrixFromAngles(&instance->matrix, heading, pitch, static_cast<uint32_t>(instance->rotationWords[2]));
}

// Rotation keys come in two forms: axis-angle keys carry a quaternion, the others three angles.
// The kJobQuaternion flag tells which form the rotation words hold: w, x, y, z in four words, or
// three angles.
void PlaceRotation(InstanceRecord* instance, const PathRecord* path, int32_t time) {
  const RotationKey* keys = path->rotations.keys;
  const int32_t count = path->rotations.count;
  const int32_t i = FindKeyInterval(count, keys, time);
  const RotationKey& k = keys[i];
  auto setQuaternion = [instance](const Quaternion& q) {
    instance->rotationWords[0] = q.w;
    instance->rotationWords[1] = q.x;
    instance->rotationWords[2] = q.y;
    instance->rotationWords[3] = q.z;
    MatrixFromQuaternion(&instance->matrix, &q);
    instance->jobFlags |= kJobQuaternion;
  };
  if (InsideSegment(keys, count, i, time)) {
    // When either end of the segment is an axis-angle key the whole segment is evaluated as a
    // quaternion, so a mixed pair of keys never blends an angle with a quaternion component.
    if ((k.flags | keys[i + 1].flags) & kKeyAxisAngle) {
      Quaternion q;
      RotationKeyEval(time, i, &q, keys, count);
      setQuaternion(q);
      return;
    }
    int32_t angles[3];
    for (int a = 0; a < 3; ++a) {
      // Each angle is interpolated on its own and cut to 16 bits.
      angles[a] = LerpInt(Span(k.time, time), Span(k.time, keys[i + 1].time), k.angles[a], keys[i + 1].angles[a]) & 0xFFFF;
      instance->rotationWords[a] = angles[a];
    }
    instance->jobFlags &= ~kJobQuaternion;
    B3D_InstSetRot(instance, angles[0], angles[1], angles[2]);
    return;
  }
  // On a key or past the last key, that key's own form decides how the instance is turned.
  if (k.flags & kKeyAxisAngle) {
    setQuaternion(k.quat);
    return;
  }
  for (int a = 0; a < 3; ++a) instance->rotationWords[a] = k.angles[a] & 0xFFFF;
  instance->jobFlags &= ~kJobQuaternion;
  MatrixFromAngles(&instance->matrix, static_cast<uint32_t>(k.angles[0]), static_cast<uint32_t>(k.angles[1]),
                   static_cast<uint32_t>(k.angles[2]));
}

// The value of one key field at this time: the key's own value on a key or past the last key,
// otherwise interpolated towards the next key.
int32_t ValueAt(const auto* keys, int32_t count, int32_t time, auto field) {
  const int32_t i = FindKeyInterval(count, keys, time);
  if (!InsideSegment(keys, count, i, time)) return keys[i].*field;
  return LerpKeys(keys, i, time, field);
}

// The partner a bound path follows: the first instance playing a path of that serial, searched
// in the subtrees of the instance's list neighbours from itself backwards, then from the list's
// head forwards: the partner is a sibling in the cut's tree. An instance in no list searches its
// own subtree.
InstanceRecord* FindBoundPartner(InstanceRecord* instance, int32_t serial) {
  ListNode* node = &instance->node;
  // An instance with no predecessor is in no list.
  if (!NodePred(node)) return InstFindByPathSerial(instance, serial);
  for (; NodePred(node); node = NodePred(node)) {
    if (InstanceRecord* found = InstFindByPathSerial(InstanceOfNode(node), serial)) return found;
  }
  // `node` is now the list's head seen as the node before the first.
  for (ListNode* n = NodeSucc(node); n && NodeSucc(n); n = NodeSucc(n)) {
    if (InstanceRecord* found = InstFindByPathSerial(InstanceOfNode(n), serial)) return found;
  }
  return nullptr;
}

}  // namespace

// The take registered under this handle in the engine's take table; null when there is no engine.
TakeRecord* GetTakeByHandle(uint32_t handle) {
  if (!gEngine3D) return nullptr;
  return reinterpret_cast<TakeRecord*>(HashGet(gEngine3D->takeTable, handle));
}

TakeRecord* TakeRecordAlloc() {
  auto* take = static_cast<TakeRecord*>(MemAlloc(sizeof(TakeRecord), MemCategoryFlags(kMemCatCut)));
  // Zeroed: a take freed before it ever started has no slots and no cut.
  if (take) *take = TakeRecord{};
  return take;
}

// The array is sizeof(RecordRef) bytes per slot, but the cut category is charged four bytes per
// slot (3 slots: 12 bytes). TakeSlotsFree gives back the same count, so instanceCount must still
// be the count the array was made with when it is freed.
RecordRef<InstanceRecord>* TakeSlotsAlloc(int32_t count) {
  if (count <= 0) return nullptr;
  return static_cast<RecordRef<InstanceRecord>*>(EngineAlloc(sizeof(RecordRef<InstanceRecord>) * static_cast<size_t>(count),
                                                             static_cast<uint32_t>(count) * kTakeSlotNominalBytes, kMemCatCut));
}

void TakeSlotsFree(TakeRecord* take) {
  // A negative count is given back as 0 bytes.
  EngineFree(take->instances, static_cast<uint32_t>(std::max(take->instanceCount, 0)) * kTakeSlotNominalBytes, kMemCatCut);
  take->instances = nullptr;
  take->instanceCount = 0;
}

void TakeRecordFree(TakeRecord* take) {
  // Null is ignored; the slot array goes before the record that points to it.
  if (!take) return;
  TakeSlotsFree(take);
  MemFree(take, sizeof(TakeRecord), MemCategoryFlags(kMemCatCut));
}

TakeRecord* TakeAlloc() {
  if (!gEngine3D || !gEngine3D->takeTable) return nullptr;
  TakeRecord* take = TakeRecordAlloc();
  if (!take) return nullptr;
  // The record's address is stored under a fresh key, and that key becomes the take's handle.
  take->handle = HashInsertNewKey(gEngine3D->takeTable, reinterpret_cast<HashValue>(take));
  // Without a handle no one could ever name the take, or free it.
  if (take->handle == 0) {
    TakeRecordFree(take);
    return nullptr;
  }
  // With the identity rotation and zero position and velocity, TakeApplyOrigin leaves a new take's
  // instances where their jobs placed them.
  MatrixSetIdentity(&take->rotation);
  take->state = kTakeNew;
  return take;
}

bool StartInstancePath(InstanceRecord* instance, CutRecord* cut, int32_t n) {
  // Starts the whole path, from 0 to its animation's end, on the clock as it is now, and places
  // the instance at time 0 at once.
  PathRecord* path = PathOf(cut, n);
  // A record whose free is queued is gone: nothing starts on it.
  if (!path || InstIsFreeQueued(instance)) return false;
  BeginJob(instance, cut, n, path);
  instance->rangeStart = 0;
  instance->rangeEnd = PathAnimEndTime(path);
  instance->jobStart = instance->jobClock = Clock();
  JobUpdate(instance, cut, 0);
  return true;
}

// Plays path n over a range the script chooses. With keep, the new range starts from the point the
// old job had reached, so the instance goes on from where it stands instead of jumping.
bool InstJobPlay(InstanceRecord* instance, int32_t n, CutRecord* cut, int32_t from, int32_t to, bool keep) {
  PathRecord* path = PathOf(cut, n);
  if (!path || InstIsFreeQueued(instance)) return false;
  // Read before BeginJob, which clears kJobBackwards, and before the new range overwrites the old
  // one.
  const int32_t oldStart = instance->rangeStart, oldEnd = instance->rangeEnd;
  const bool oldBackwards = (instance->jobFlags & kJobBackwards) != 0;
  const int32_t elapsed = Wrap(int64_t{instance->jobClock} - instance->jobStart);
  BeginJob(instance, cut, n, path);
  // A start above 0 with a smaller end of 0 or more plays backwards: 500 to 0 plays from 500 down
  // to 0. Any other pair plays forward, to the path's end when the end given is 0 or less.
  if (from > 0 && to >= 0 && to < from) {
    instance->rangeStart = to;
    instance->rangeEnd = from;
    instance->jobFlags |= kJobBackwards;
  } else {
    instance->rangeStart = from;
    instance->rangeEnd = to > 0 ? to : PathAnimEndTime(path);
  }
  if (keep) {
    int32_t place;
    // A backward job at elapsed e stands at oldEnd - e + oldStart: over 200..800 with e 300 that
    // is 500, and never below its start.
    if (oldBackwards) {
      place = Sat(int64_t{oldEnd} - elapsed + oldStart);
      if (place < oldStart) place = oldStart;
    } else {
      place = elapsed;
      if (place > oldEnd) place = oldEnd;
    }
    // The new range is cut to begin at the old place. Backwards over 200..800 with place 400 plays
    // from 400 down to 200; a place below 200 turns it forward from the place to 200.
    if (instance->jobFlags & kJobBackwards) {
      if (place < instance->rangeStart) {
        instance->jobFlags &= ~kJobBackwards;
        instance->rangeEnd = instance->rangeStart;
        instance->rangeStart = place;
      } else {
        instance->rangeEnd = place;
      }
    } else if (place > instance->rangeEnd) {
      instance->jobFlags |= kJobBackwards;
      instance->rangeStart = instance->rangeEnd;
      instance->rangeEnd = place;
    } else {
      instance->rangeStart = place;
    }
  }
  const int32_t clock = Clock();
  // Elapsed time (jobClock - jobStart) then begins at rangeStart, which JobUpdate is given as its
  // job time.
  instance->jobStart = Wrap(int64_t{clock} - instance->rangeStart);
  instance->jobClock = clock;
  JobUpdate(instance, cut, instance->rangeStart);
  return true;
}

// Replays the path the instance played last, on its cut as looked up now; false when the instance
// never played one or the cut is gone.
bool InstJobPlayCurrent(InstanceRecord* instance, int32_t from, int32_t to, bool keep) {
  if (instance->cutHandle == 0) return false;
  CutRecord* cut = GetCutByHandle(instance->cutHandle);
  if (!cut) return false;
  return InstJobPlay(instance, instance->pathNumber, cut, from, to, keep);
}

// Places the instance at job time t, which counts from rangeStart to rangeEnd. Steps run in order:
// position, rotation, target, roll, light colour, field of view, the cut's origin, then the linked
// camera, so every later step sees the earlier ones.
int32_t JobUpdate(InstanceRecord* instance, CutRecord* cut, int32_t t) {
  PathRecord* path = PathOf(cut, instance->pathNumber);
  if (!path) return 0;
  if (t < 0) t = 0;
  int32_t remaining = Sat(int64_t{instance->rangeEnd} - t);
  int32_t time = t;
  if (instance->jobFlags & kJobBackwards) {
    // A backward job maps t onto the range from its end down: over 200..800, t 300 leaves 500 to
    // go and places the path at time 700.
    time = Sat(int64_t{instance->rangeStart} + remaining);
    if (time < 0) time = 0;
  }
  if (!(instance->jobFlags & (kJobRangeAsGiven | kJobBackwards))) {
    const int32_t length = PathAnimEndTime(path);
    // Unless the range is taken as given, a path shorter than the range ends the job at the path's
    // end: range end 5000, path length 3000, time 2500 leave 500.
    if (length < instance->rangeEnd) remaining = length - time;
  }

  // Position and velocity.
  if (path->bindingWord != 0 && path->binding) {
    // A bound path copies its partner's world position and reads none of its own position keys;
    // the velocity is left as it was.
    if (InstanceRecord* bound = FindBoundPartner(instance, path->binding[0])) instance->position = bound->world;
  } else if (path->positions.count > 0) {
    const PositionKey* keys = path->positions.keys;
    const int32_t count = path->positions.count;
    const int32_t i = FindKeyInterval(count, keys, time);
    if (InsideSegment(keys, count, i, time)) {
      PositionKeyEval(i, time, &instance->position, keys);
    } else {
      instance->position = keys[i].position;
    }
    SegmentVelocity(&instance->velocity, keys, count, i);
  }
  if (path->rotations.count > 0) PlaceRotation(instance, path, time);
  // The target keys override the heading and pitch the rotation keys set.
  if (path->targets.count > 0) PlaceTarget(instance, path, time);
  if (path->rolls.count > 0) {
    // Roll keys replace rotation word 2 and rebuild the matrix from words 0 to 2.
    instance->rotationWords[2] = ValueAt(path->rolls.keys, path->rolls.count, time, &RollKey::angle) & 0xFFFF;
    MatrixFromAngles(&instance->matrix, static_cast<uint32_t>(instance->rotationWords[0]),
                     static_cast<uint32_t>(instance->rotationWords[1]), static_cast<uint32_t>(instance->rotationWords[2]));
  }
  if ((instance->flags & kInstLight) && path->colors.count > 0) {
    const ColorKey* keys = path->colors.keys;
    const int32_t count = path->colors.count;
    const int32_t values[3] = {ValueAt(keys, count, time, &ColorKey::red), ValueAt(keys, count, time, &ColorKey::green),
                               ValueAt(keys, count, time, &ColorKey::blue)};
    for (int c = 0; c < 3; ++c)
      instance->lightColor[c] = static_cast<int16_t>((int64_t{values[c]} * 255 + 0x8000) >> 16);
    if (instance->deviceLight) LightGetD3DLight(instance);
  }
  const bool drivesCamera = (instance->jobFlags & kJobDrivesCamera) != 0;
  CameraRecord* linkedCamera = instance->linkedCamera.Get();
  // A camera instance takes the field of view itself; an instance driving a linked camera passes
  // it on to that camera.
  if (((instance->flags & kInstCamera) || drivesCamera) && path->fieldsOfView.count > 0) {
    const int32_t fov = ValueAt(path->fieldsOfView.keys, path->fieldsOfView.count, time, &FovKey::fov);
    if (instance->flags & kInstCamera) {
      CameraOfInstance(instance)->fieldOfView = static_cast<uint32_t>(fov);
    } else if (linkedCamera) {
      linkedCamera->fieldOfView = static_cast<uint32_t>(fov);
    }
  }
  // The cut's origin turns the position and then moves it, turns the matrix, and turns the
  // velocity without adding anything to it.
  if (cut->originFlags & kCutOriginGiven) {
    FixedVector turned;
    MatrixMulVector(&turned, &cut->originRotation, &instance->position);
    AddVector(&instance->position, &cut->originPosition, &turned);
    FixedMatrix composed;
    MatrixMultiply(&composed, &cut->originRotation, &instance->matrix);
    instance->matrix = composed;
    MatrixMulVector(&turned, &cut->originRotation, &instance->velocity);
    instance->velocity = turned;
  }
  // The linked camera copies the placement after the origin, so it sees what the instance shows.
  if (drivesCamera && linkedCamera) {
    linkedCamera->instance.position = instance->position;
    linkedCamera->instance.matrix = instance->matrix;
  }

  if (remaining > 0) return remaining;
  // The job loops when the job, the whole cut, or the path says so, and its range has a length.
  const bool loops = (instance->jobFlags & kJobLoops) || (cut->originFlags & kCutAllPathsLoop) || (path->flags & kPathLoops);
  const int64_t span = int64_t{instance->rangeEnd} - instance->rangeStart;
  if (loops && span > 0) {
    // The time overshot past the range's end carries into the next lap: range 0..1000 at t 1030
    // leaves -30, so jobStart goes 30 behind the clock and the next elapsed time is 30.
    const int64_t wrapped = (-int64_t{remaining}) % span;
    const int32_t clock = Clock();
    instance->jobStart = Wrap(int64_t{clock} - wrapped - instance->rangeStart);
    instance->jobClock = clock;
    return remaining;
  }
  // Once the end is reported the job no longer counts as playing; the waiting task is woken only
  // once, since its flag is cleared first.
  instance->jobFlags |= kJobEndReported;
  if (instance->jobFlags & kJobTaskWaits) {
    instance->jobFlags &= ~kJobTaskWaits;
    Wake(instance->waitModule, instance->waitToken, kWakeJobEnded);
  }
  return remaining;
}

bool JobIsPlaying(const InstanceRecord* instance) {
  return (instance->jobFlags & kJobPlaying) && !(instance->jobFlags & kJobEndReported);
}

void J3D_JobStop(InstanceRecord* instance) {
  // Only a job with a waiting task and no reported end is touched; any other job's flags stay as
  // they are.
  if (!(instance->jobFlags & kJobTaskWaits) || (instance->jobFlags & kJobEndReported)) return;
  instance->jobFlags = (instance->jobFlags & ~kJobTaskWaits) | kJobEndReported;
  Wake(instance->waitModule, instance->waitToken, kWakeJobStopped);
}

int32_t J3D_JobGetRemainingTime(InstanceRecord* instance) {
  // Taken from the stored clocks without placing the instance: 0 for a job that does not play or
  // whose path is gone.
  if (!JobIsPlaying(instance)) return 0;
  CutRecord* cut = GetCutByHandle(instance->cutHandle);
  PathRecord* path = PathOf(cut, instance->pathNumber);
  if (!path) return 0;
  const int32_t t = Wrap(int64_t{instance->jobClock} - instance->jobStart);
  const int32_t r = Sat(int64_t{instance->rangeEnd} - t);
  if (instance->jobFlags & kJobRangeAsGiven) return r;
  const int32_t toEnd = Sat(int64_t{PathAnimEndTime(path)} - t);
  // Unless the range is taken as given, the path's end also limits it: range end 5000, path end
  // 3000, elapsed 1000 give 2000.
  return r < toEnd ? r : toEnd;
}

// The longest remaining time of the take's live instances; 0 when it has none.
int32_t TakeGetRemainingTime(const TakeRecord* take) {
  int32_t longest = 0;
  for (int32_t i = 0; i < take->instanceCount; ++i) {
    InstanceRecord* instance = take->instances[i].Get();
    if (!instance) continue;
    const int32_t r = J3D_JobGetRemainingTime(instance);
    if (r > longest) longest = r;
  }
  return longest;
}

void J3D_TakeStop(TakeRecord* take) {
  // Only a running take is stopped; it stays in the take table as a stopped take.
  if (take->state != kTakeRunning) return;
  for (int32_t i = 0; i < take->instanceCount; ++i) {
    InstanceRecord* instance = take->instances[i].Get();
    if (instance && JobIsPlaying(instance)) J3D_JobStop(instance);
  }
  TakeWakeWaiter(take);
  take->state = kTakeStopped;
}

void TakeWakeWaiter(TakeRecord* take) {
  if (take->waitModule == 0 || take->waitToken == 0) return;
  // Copied and cleared before the wake, so the take no longer names the task when that task runs
  // again.
  const int32_t module = take->waitModule, token = take->waitToken;
  take->waitModule = take->waitToken = 0;
  Wake(module, token, kWakeTakeStopped);
}

// The number of the take's instances still playing. Once none plays the take is stopped and its
// waiting task woken; a take with no cut or no slots reports 0 and is left as it is.
int32_t TakeCheckRunning(TakeRecord* take) {
  if (take->cutHandle == 0 || take->instanceCount == 0) return 0;
  // A run whose cut a script freed is over: its waiting task hears so, as at the run's end.
  if (take->instanceCount < 0 || !GetCutByHandle(take->cutHandle)) {
    J3D_TakeStop(take);
    return 0;
  }
  int32_t running = 0;
  for (int32_t i = 0; i < take->instanceCount; ++i) {
    const InstanceRecord* instance = take->instances[i].Get();
    if (instance && JobIsPlaying(instance)) ++running;
  }
  if (running == 0) J3D_TakeStop(take);
  return running;
}

void StopRunsOfCut(uint32_t cutHandle) {
  if (!gEngine3D || cutHandle == 0) return;
  // The keys and handles are taken first, and each record found again: a wake may reach a script.
  std::vector<uint32_t> handles;
  const HashTable* takes = gEngine3D->takeTable;
  for (uint32_t key = HashNextKey(takes, 0); key; key = HashNextKey(takes, key)) handles.push_back(key);
  for (const uint32_t key : handles) {
    TakeRecord* take = GetTakeByHandle(key);
    if (take && take->cutHandle == cutHandle && take->state == kTakeRunning) J3D_TakeStop(take);
  }
  handles.clear();
  const HashTable* table = gEngine3D->handleTable;
  // Every instance record in the handle table is checked, so jobs playing the cut outside any take
  // end too.
  for (uint32_t b = 0; table && table->buckets && b < table->bucketCount; ++b) {
    for (const HashEntry* e = table->buckets[b]; e; e = e->next) {
      const auto* instance = reinterpret_cast<const InstanceRecord*>(e->value);
      if (instance && instance->cutHandle == cutHandle && JobIsPlaying(instance)) handles.push_back(instance->handle);
    }
  }
  for (const uint32_t handle : handles) {
    // Looked up again by handle, since the wake of an earlier job may already have changed or
    // freed this record.
    InstanceRecord* instance = GetInstanceByHandle(handle);
    if (!instance || instance->cutHandle != cutHandle || !JobIsPlaying(instance)) continue;
    J3D_JobStop(instance);
    // Ended whether or not a task waited: no frame plays it again, and a save does not carry it
    // playing into a game that would load its cut anew.
    instance->jobFlags |= kJobEndReported;
  }
}

// Moves both clocks of every instance in the handle table back by the job's remaining time, so
// elapsed time is unchanged: range end 1000 with clocks 5000 and 4600 gives a shift of 600, clocks
// 4400 and 4000, still 400 elapsed.
void RebaseAllJobTimes() {
  if (!gEngine3D || !gEngine3D->handleTable) return;
  const HashTable* table = gEngine3D->handleTable;
  for (uint32_t b = 0; table->buckets && b < table->bucketCount; ++b) {
    for (HashEntry* e = table->buckets[b]; e; e = e->next) {
      auto* instance = reinterpret_cast<InstanceRecord*>(e->value);
      if (!instance) continue;
      const int32_t shift = Sat(int64_t{instance->rangeEnd} - Wrap(int64_t{instance->jobClock} - instance->jobStart));
      instance->jobClock = Wrap(int64_t{instance->jobClock} - shift);
      instance->jobStart = Wrap(int64_t{instance->jobStart} - shift);
      instance->jobFlags |= kJobRebased;
    }
  }
}
