// The cut-scene step: frame and note events of every playing cut path, the job steps, the cut
// cameras that drive their linked cameras, and the take walk. Called once per frame by the game
// loop. Script frees raised by the events (instances, cameras, scenes, takes) wait until the step
// ends (scene/script_frees.h), so no pointer the walk holds ever names a freed record; an
// instance or scene freed by a handler is not stepped further, and the walks keep their places
// with cursors, so what a handler frees or moves never leads them out of their lists. The frame
// events are counted in steps of a frame, never per millisecond.
#include "scene/cut_update.h"

#include <algorithm>
#include <vector>

#include "core/hash_table.h"
#include "core/step_visits.h"
#include "core/system_block.h"
#include "render/records/camera_records.h"
#include "scene/cut_events.h"
#include "scene/cut_keys.h"
#include "render/records/engine_records.h"
#include "render/records/instance_records.h"
#include "scene/scene.h"
#include "render/records/scene_records.h"
#include "scene/script_frees.h"
#include "scene/takes_jobs.h"

namespace {

// Frame events count frames of 33 ms; frame n starts at t = 33 (n - 1) + 1.
constexpr int32_t kFrameMs = 33;
constexpr int32_t kFrameOffset = 1;
constexpr const char kFrameEvent[] = "frame";

struct CutCameraList {
  int32_t count;
  InstanceRecord* entries[kCutCameraListCapacity];
};
CutCameraList gCutCameras;
// The step's pass over the engine's loose instances and each scene's members and cameras: an
// instance a handler moves into a list stepped later is not stepped again in the frame.
ListPass* gCutStepPass = nullptr;

int32_t GameClock() { return gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0; }

// b - a on the wrapping 32-bit clock.
int32_t Elapsed(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}

constexpr RaiseSite kFrameRaise{"cut step: CutEvent frame",
                                "the instance and its cut kept, and the instance's job (cut handle, path number, "
                                "start) unchanged; else the instance's step ends for the frame: no note of the "
                                "old path is performed and the job is not placed by it"};

// "frame" for every t in [t1, t2) with t mod 33 = 1, stepping from one such t to the next. Only
// positive t have that remainder. False when a handler freed the instance or the cut, or changed
// the job the instance plays.
bool RaiseFrameEvents(InstanceRecord* instance, CutRecord* cut, int32_t t1, int32_t t2) {
  int64_t t = std::max<int64_t>(t1, kFrameOffset);
  t += ((kFrameOffset - t) % kFrameMs + kFrameMs) % kFrameMs;
  EventRaise raise(kFrameRaise, {instance, cut});
  WatchPlayedJob(raise, instance);
  for (; t < t2 && raise.AllKept(); t += kFrameMs) {
    RaiseCutEvent(raise, instance->scriptReceiver, kFrameEvent, static_cast<int32_t>(t / kFrameMs + 1));
  }
  return raise.AllKept();
}

// Notes with t1 < time <= t2 that do not lie after the path's end, in note order. `path` is the
// path of the job the step began with; every note's raise stops the walk once a handler freed the
// instance or the cut or changed that job, so it is never read for another one.
void PerformNotes(InstanceRecord* instance, CutRecord* cut, const PathRecord* path, int32_t t1, int32_t t2) {
  for (int32_t k = 0; k < path->noteCount; ++k) {
    const int32_t time = path->notes[k].time;
    if (time <= t1 || time > t2 || time > instance->rangeEnd) continue;
    if (!ParseCutEvents(instance, path, k, cut)) return;
  }
}

void StepPlayedPath(InstanceRecord* instance) {
  CutRecord* cut = GetCutByHandle(instance->cutHandle);
  if (!cut) {
    // A script freed the cut: the job has nothing to play, and a task waiting on it hears it stopped.
    J3D_JobStop(instance);
    return;
  }
  const int32_t now = GameClock();
  const int32_t t1 = Elapsed(instance->jobStart, instance->jobClock);
  const int32_t t2 = Elapsed(instance->jobStart, now);
  instance->jobClock = now;
  // The job as the step began with it: the path, the times and the placement below are all of it.
  HeldRecords job({instance, cut});
  WatchPlayedJob(job, instance);
  const int32_t n = instance->pathNumber;
  if (cut->paths && n >= 0 && n < cut->pathCount && cut->paths[n].noteCount > 0 && cut->paths[n].notes) {
    if (RaiseFrameEvents(instance, cut, t1, t2)) PerformNotes(instance, cut, &cut->paths[n], t1, t2);
    // A handler freed the instance or the cut, or played another path or cut on the instance (or
    // its path again): what the step computed belongs to the job it began with, so it ends here,
    // and the new job is stepped from the next frame on.
    if (!job.AllKept()) return;
  }
  instance->jobFlags &= ~kJobRebased;
  if ((instance->jobFlags & kJobPlaying) && !(instance->jobFlags & kJobEndReported)) JobUpdate(instance, cut, t2);
}

// The next node is taken first. A handler may free or move the instance it stepped, or any other
// of the list (a take's free takes its instances out of their scene): the cursor keeps the walk
// in this list, so the rest of it is still stepped in this frame.
void StepList(ListHead* list) {
  InstanceListCursor walk(list, gCutStepPass);
  while (InstanceRecord* instance = walk.Next()) StepInstanceCutEvents(instance);
}

void DriveLinkedCameras() {
  for (int32_t i = 0; i < gCutCameras.count; ++i) {
    const InstanceRecord* source = gCutCameras.entries[i];
    CameraRecord* camera = source->linkedCamera.Get();
    if (!camera || InstIsFreeQueued(source) || InstIsFreeQueued(&camera->instance)) continue;
    camera->instance.position = source->position;
    camera->instance.matrix = source->matrix;
  }
}

// In key order. The keys are taken first: a woken script may free or make takes.
void WalkTakes() {
  HashTable* table = gEngine3D->takeTable;
  std::vector<uint32_t> keys;
  for (uint32_t key = HashNextKey(table, 0); key; key = HashNextKey(table, key)) keys.push_back(key);
  for (const uint32_t key : keys) {
    TakeRecord* take = GetTakeByHandle(key);
    if (!take) continue;
    TakeApplyOrigin(take);
    if (take->state == kTakeRunning) TakeCheckRunning(take);
  }
}

}  // namespace

void StepInstanceCutEvents(InstanceRecord* instance) {
  if (!instance || InstIsFreeQueued(instance)) return;
  NoteStepVisit(StepWalk::kCutStep, instance);
  InstanceListCursor children(&instance->children, gCutStepPass);
  while (InstanceRecord* child = children.Next()) StepInstanceCutEvents(child);
  if (instance->cutHandle != 0 && !(instance->jobFlags & kJobEndReported)) StepPlayedPath(instance);
  if (InstIsFreeQueued(instance)) return;
  if ((instance->jobFlags & kJobDrivesCamera) && gCutCameras.count < kCutCameraListCapacity) {
    gCutCameras.entries[gCutCameras.count++] = instance;
  }
}

void UpdateCutScenes() {
  if (!gEngine3D) return;
  gCutCameras.count = 0;
  const ListPassScope pass(&gCutStepPass);
  BeginScriptFreeWalk();
  StepList(&gEngine3D->instances);
  ListCursor scenes(&gEngine3D->scenes);
  while (ListNode* node = scenes.Next()) {
    SceneRecord* scene = ListRecord<SceneRecord>(node);
    StepList(&scene->members);
    StepList(&scene->cameras);
  }
  DriveLinkedCameras();
  WalkTakes();
  EndScriptFreeWalk();
}
