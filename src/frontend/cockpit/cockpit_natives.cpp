// The INS_ natives that configure a cockpit: its cameras and scene, reference objects, radar,
// grid, bodies, numbers, messages, zoom, tracking with its two tones, the aims, and the view
// parameters the per-frame view placement reads; and the GUI master's global settings. Called by
// the INS_ dispatcher for every number it does not answer itself, and (tracking) by the target
// overlay. Every call answers its task at once; an unknown cockpit handle changes nothing.
#include "frontend/cockpit/cockpit_natives.h"

#include "core/system_block.h"
#include "devices/sound_channels.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/cockpit/cockpit_messages.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/cockpit/native_args.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/target_overlay.h"
#include "render/records/camera_records.h"
#include "scene/engine_state.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/event_raise.h"
#include "script/script_calls.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

namespace {

using Args = NativeArgs;

// Native numbers (the INS_ name table's order).
enum : int32_t {
  // Numbers missing from this list are served elsewhere: the kTripleSetters and kTripleArrays
  // tables take 47, 54, 77–79, 82–85 and 88–94. The ranges at the end of RunCockpitFieldNative
  // take 56 and 59, which fall between the X/Z and alpha/gamma ends and answer the middle word.
  // Any other missing number answers 0.
  kGetCamera = 2, kEnableCamera = 3, kGetScene = 4, kSetSectorCamera = 5, kSetGalaxyCamera = 6,
  kSetDustCamera = 7, kGetSectorCamera = 8, kGetGalaxyCamera = 9, kGetDustCamera = 10,
  kSetSectorSpace = 11, kSetRefObject = 12, kSetCockpitRefObject = 13, kGetRefObject = 14,
  kGetCockpitRefObject = 15, kSetShading = 16, kSetCameraMessage = 17, kSetNavMap = 18, kSetGrid = 19,
  kGetGrid = 20, kSetRadarMode = 21, kGetRadarMode = 22, kGetRadarRange = 23, kMoveCockpit = 24,
  kSetCockpitNumber = 25, kGetCockpitNumber = 26, kSetMonitorNumber = 27, kGetMonitorNumber = 28,
  kDisplayMessage = 29, kDisplayMessageWithDuration = 30, kSetZooming = 31, kSetTimeWarpFactor = 32,
  kSetFocus = 33, kDoTracking = 34, kDoEnemyTracking = 35, kIsTracking = 36, kIsEnemyTracking = 37,
  kSetTracking = 38, kGetTracking = 39, kGetCursorAim = 40, kGetEnemyAim = 41, kGetDistanceToObj = 42,
  kChangeView = 43, kSetViewConnectMode = 44, kRefreshViewConnectMode = 45, kLockView = 46,
  kSetViewMode = 48, kEnable2DDraw = 49, kEnableCockpitBody = 50, kEnableRadarBody = 51,
  kEnableDisplayBody = 52, kEnableTargetBodies = 53, kGetViewCameraOffsetX = 55, kGetViewCameraOffsetZ = 57,
  kGetViewAlpha = 58, kGetViewGamma = 60, kSetCurrentMissile = 61, kSetActiveControlCockpit = 70,
  kSetUnitDisplay = 71, kGetUnitDisplay = 72, kDrawRadar = 75, kSetViewDuration = 80, kSetPosDuration = 81,
  kSetFlags = 86, kGetFlags = 87, kSetRefViewObject = 90, kSetCinematicLoopTime = 95, kNoDecay = 96,
  kProjectPosition = 100,
};

// A radar range below this is replaced by kDefaultRadarRange: 500 becomes the default, while 1000
// or 2000 is kept as given.
constexpr int32_t kLeastRadarRange = 1000;
// The one viewFlags bit kSetZooming sets or clears; the other bits of viewFlags are left as they
// are.
constexpr uint32_t kViewZooming = 0x1;
constexpr int32_t kTrackingSound = 1;
// ORed into the dust camera's cameraFlags when the cockpit takes it. It is only ever set here,
// never cleared.
constexpr uint32_t kDustCameraFlag = 0x8000;
// Object number and result kind passed to raise.Call when no notifyTargetLock output is installed.
constexpr int32_t kTargetLockObject = 150;
constexpr int32_t kResultKindInt = 1;

// The three-word fields the view natives store from (c, x, y, z) or answer as [x, y, z].
using Triple = int32_t (CockpitRecord::*)[3];
// Pairs a native number with a member pointer to a three-word array, so one loop serves many view
// natives instead of one switch case each.
struct TripleNative {
  int32_t function;
  Triple field;
};
// Each setter reads arguments 1, 2 and 3 into the field. Fields like viewPos and refPos also
// appear in kTripleArrays, where a different number reads them back.
const TripleNative kTripleSetters[] = {
    {47, &CockpitRecord::viewPos},           {54, &CockpitRecord::viewCameraOffset},
    {77, &CockpitRecord::viewCameraOffset2}, {78, &CockpitRecord::viewPointOffset},
    {79, &CockpitRecord::viewPointOffset2},  {82, &CockpitRecord::viewAngle1},
    {83, &CockpitRecord::viewAngle2},        {84, &CockpitRecord::posAngle1},
    {85, &CockpitRecord::posAngle2},         {91, &CockpitRecord::refViewPos},
    {92, &CockpitRecord::refPos},
};
// These natives answer the field as a three-integer array, not an int. RunCockpitNative then
// returns without calling ReturnInt.
const TripleNative kTripleArrays[] = {
    {88, &CockpitRecord::viewPos},
    {89, &CockpitRecord::viewPointPos},
    {93, &CockpitRecord::refPos},
    {94, &CockpitRecord::refViewPos},
};

// Game time, or 0 while there is no system block; view, position and tracking start times are
// stamped from it.
uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

// The default playTone output: it plays sound 1 on channel arguments 0, 0 with -1 as the last
// argument.
void PlayTrackingTone() { SFX_PlaySound(0, 0, kTrackingSound, -1); }

// CockpitSetTracking's object case checks what this text describes: lock.Kept for the cockpit and
// target, and a before/after comparison of trackObject and trackMode.
constexpr RaiseSite kTargetLockNotice{
    "cockpit tracking: NotifyTargetLock",
    "the cockpit and target kept; the tracking read again: one the handler set stands, the lock is not stored over it; "
    "the carrier is only named to the story: the lock is the cockpit's, stored whatever carrier the handler gave "
    "it, and the overlay reads the carrier again after it"};

// An installed notifyTargetLock output runs inside raise.Raise. Without one, the script event is
// called on object 150 with the target and carrier ids as two ints.
void NotifyTargetLock(EventRaise& raise, uint32_t targetId, uint32_t carrierId) {
  if (gCockpitTrackingOutputs.notifyTargetLock)
    raise.Raise([&] { gCockpitTrackingOutputs.notifyTargetLock(targetId, carrierId); });
  else
    raise.Call(0, 0, kTargetLockObject, "NotifyTargetLock", kResultKindInt,
               {static_cast<int32_t>(targetId), static_cast<int32_t>(carrierId)});
}

// With playTone null the tone is dropped, and the callers' flag changes still happen.
void Tone() {
  if (gCockpitTrackingOutputs.playTone) gCockpitTrackingOutputs.playTone();
}

// A tone is switched with sound 1 only when its bit changes.
void SwitchTone(uint32_t bit, bool on) {
  // Without a GUI master there is nowhere to keep the bits, so neither the tone nor the flag
  // changes.
  if (!gGuiMaster) return;
  const bool was = gGuiMaster->alertFlags & bit;
  // Switching a tone to the state it already has is silent; e.g. turning tracking on twice plays
  // sound 1 once.
  if (was == on) return;
  Tone();
  if (on) gGuiMaster->alertFlags |= bit;
  else gGuiMaster->alertFlags &= ~bit;
}

// These three helpers answer 0 for null, so a missing object, scene or camera reads to scripts as
// handle or id 0.
uint32_t ObjectId(const SpaceObject* object) { return object ? object->id : 0; }
uint32_t HandleOf(const SceneRecord* scene) { return scene ? scene->handle : 0; }
// A camera's handle is that of its instance record.
uint32_t HandleOf(const CameraRecord* camera) { return camera ? camera->instance.handle : 0; }

// Packs three values into the integer-array answer used by the triple readers and
// kProjectPosition.
void AnswerTriple(ScriptTask* task, int32_t x, int32_t y, int32_t z) {
  const int32_t values[3] = {x, y, z};
  AnswerIntArray(task, values, 3);
}

// A camera taken by the cockpit looks with the cockpit's field of view. A handle that names no
// camera leaves the cockpit without one.
CockpitCameraRef TakeCamera(const CockpitRecord* cockpit, uint32_t handle, uint32_t flags = 0) {
  // An unknown handle answers an empty reference, so setting a camera with a bad handle clears the
  // cockpit's camera of that kind.
  CameraRecord* camera = GetCameraByHandle(handle);
  if (!camera) return CockpitCameraRef{};
  // The focus is set from the cockpit's fieldOfView at the moment of taking; a later change of
  // fieldOfView does not reach this camera here.
  B3D_CameraSetFocus(camera, cockpit->fieldOfView);
  camera->cameraFlags |= flags;
  return HoldCamera(camera);
}

// Adds or removes the camera only when its scene membership differs, so repeated calls change
// nothing; a cockpit without camera or scene is left alone.
void EnableCamera(CockpitRecord* c, bool on) {
  CameraRecord* camera = CockpitCamera(c);
  SceneRecord* scene = CockpitScene(c);
  if (!camera || !scene) return;
  const bool inScene = camera->instance.scene == scene;
  if (on && !inScene) B3D_CameraAddToScene(camera, scene);
  else if (!on && inScene) B3D_CameraDeleteFromScene(scene, camera);
}

// The sector's background type gives the cockpit scene its three ambient words (those that start
// at 32, 32, 64), the same type the sector's own space scene and the dust scene take theirs from,
// so the cockpit is lit like the space around it. The sector's own type row (class 1) keeps no
// ambient words at all, so it cannot be the source; only a sector (class 1) has a background
// type, and a sector without one, or anything else, leaves the scene's words as they are.
void SetSectorSpace(CockpitRecord* c, SpaceObject* sector) {
  // sectorSpace is stored even when the cockpit has no scene or the sector no background type.
  c->sectorSpace = sector;
  SceneRecord* scene = CockpitScene(c);
  if (!scene) return;
  const BackgroundType* background = SectorBackground(sector);
  if (!background) return;
  // Copies the three words from kBackgroundAmbientFirst onward into the scene's values 0 to 2.
  for (int i = 0; i < 3; ++i) scene->values[i] = background->values7[kBackgroundAmbientFirst + i];
}

int32_t DistanceToObject(const CockpitRecord* c, const SpaceObject* object) {
  // Answers 0 when the object has no instance, the cockpit has no ref object, or viewMode is not
  // 1, so 0 cannot be told apart from a true zero distance.
  if (!object || !object->instance || !c->cockpitRefObject.Get() || c->viewMode != 1) return 0;
  FixedVector eye;
  CockpitViewPoint(c, &eye);
  // Measured from the cockpit's view point; a distance beyond the int32 range is clamped rather
  // than wrapped.
  return SaturateToInt32(RoundedDistance(&eye, &object->instance.Get()->position));
}

// Natives that answer something other than an integer; true when the task was answered.
bool RunArrayNative(CockpitRecord* c, ScriptTask* task, int32_t function, const Args& args) {
  // The first table entry with a matching number answers and ends the search.
  for (const TripleNative& native : kTripleArrays) {
    if (native.function != function) continue;
    const int32_t* v = c->*native.field;
    AnswerTriple(task, v[0], v[1], v[2]);
    return true;
  }
  const CameraRecord* sectorCamera = CockpitSectorCamera(c);
  // kProjectPosition without a sector camera falls through to RunCockpitFieldNative, which answers
  // a plain 0.
  if (function != kProjectPosition || !sectorCamera) return false;
  FixedVector world;
  // Arguments 1 to 3 are unprojected through the sector camera and answered as a world x, y, z
  // array.
  CameraUnprojectToWorld(args.Int(1), args.Int(2), args.Int(3), sectorCamera, &world);
  AnswerTriple(task, world.x, world.y, world.z);
  return true;
}

// The settings every cockpit shares; they take no cockpit handle.
bool RunGlobalNative(GuiMaster* master, int32_t function, const Args& args, int32_t* answer) {
  // Arguments start at 0 here since no handle is taken. Setters still answer true without a
  // master, so the task gets 0 rather than being treated as a cockpit native.
  switch (function) {
    case kSetTimeWarpFactor:
      if (master) master->timeWarpFactor = args.Int(0);
      return true;
    case kSetFocus:
      if (master) master->focus = static_cast<uint32_t>(args.Int(0));
      return true;
    case kSetActiveControlCockpit:
      if (master) {
        const uint32_t handle = static_cast<uint32_t>(args.Int(0));
        // A handle that names no cockpit of this master stores 0, not the handle.
        master->activeControlCockpit = CockpitFromHandle(master, handle) ? handle : 0;
      }
      return true;
    case kSetUnitDisplay:
      if (master) master->unitDisplay = args.True(0) ? 1 : 0;
      return true;
    case kGetUnitDisplay:
      *answer = master && master->unitDisplay ? 1 : 0;
      return true;
    case kDrawRadar:
      if (master) master->drawRadar = args.True(0) ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// Arguments start at 1 because argument 0 is the cockpit handle. The return value is the int
// answer: 0 for setters and for unknown numbers.
int32_t RunCockpitFieldNative(CockpitRecord* c, int32_t function, const Args& args) {
  for (const TripleNative& native : kTripleSetters) {
    if (native.function != function) continue;
    // Reads arguments 1, 2 and 3 into the member the table entry points at.
    args.Triple(1, c->*native.field);
    return 0;
  }
  switch (function) {
    case kGetCamera: return static_cast<int32_t>(HandleOf(CockpitCamera(c)));
    case kEnableCamera: EnableCamera(c, args.True(1)); return 0;
    case kGetScene: return static_cast<int32_t>(HandleOf(CockpitScene(c)));
    case kSetSectorCamera: c->sectorCamera = TakeCamera(c, static_cast<uint32_t>(args.Int(1))); return 0;
    case kSetGalaxyCamera: c->galaxyCamera = TakeCamera(c, static_cast<uint32_t>(args.Int(1))); return 0;
    case kSetDustCamera: c->dustCamera = TakeCamera(c, static_cast<uint32_t>(args.Int(1)), kDustCameraFlag); return 0;
    case kGetSectorCamera: return static_cast<int32_t>(HandleOf(CockpitSectorCamera(c)));
    case kGetGalaxyCamera: return static_cast<int32_t>(HandleOf(CockpitGalaxyCamera(c)));
    case kGetDustCamera: return static_cast<int32_t>(HandleOf(CockpitDustCamera(c)));
    case kSetSectorSpace:
      // An id naming no sector leaves sectorSpace and the scene's ambient words unchanged.
      if (SpaceObject* sector = FindSectorById(static_cast<uint32_t>(args.Int(1)))) SetSectorSpace(c, sector);
      return 0;
    case kSetRefObject: c->refObject = args.Object(1); return 0;
    case kSetCockpitRefObject: c->cockpitRefObject = args.Object(1); return 0;
    case kGetRefObject: return static_cast<int32_t>(ObjectId(c->refObject.Get()));
    case kGetCockpitRefObject: return static_cast<int32_t>(ObjectId(c->cockpitRefObject.Get()));
    case kSetRefViewObject: c->refViewObject = args.Object(1); return 0;
    case kSetShading: c->shading = static_cast<uint32_t>(args.Int(1)); return 0;
    // A missing or non-text argument clears shown and hides the slot, the same outcome
    // SetCameraMessage gives for null.
    case kSetCameraMessage:
      if (const char* text = args.Text(1)) {
        SetCameraMessage(&c->cameraMessage, text);
      } else {
        c->cameraMessage.shown = 0;
        HideSlot(&c->cameraMessage.slot);
      }
      return 0;
    case kSetNavMap: SetNavMap(&c->navMap, args.Int(1)); return 0;
    case kSetGrid:
      c->gridOn = static_cast<uint32_t>(args.Int(1));
      // Grid value 0 hides the slot at once; a non-zero value only sets the flag.
      if (c->gridOn == 0) HideSlot(&c->grid);
      return 0;
    case kGetGrid: return static_cast<int32_t>(c->gridOn);
    case kSetRadarMode: {
      c->radarMode = static_cast<uint32_t>(args.Int(1));
      const int32_t range = args.Int(2);
      c->radarRange = range < kLeastRadarRange ? kDefaultRadarRange : range;
      return 0;
    }
    case kGetRadarMode: return static_cast<int32_t>(c->radarMode);
    case kGetRadarRange: return c->radarRange;
    case kMoveCockpit:
      // Argument 1 turns all three bodies off; any other value, e.g. 0 or 2, turns them all on.
      c->cockpitBodyOn = c->radarBodyOn = c->displayBodyOn = args.Int(1) != 1 ? 1 : 0;
      return 0;
    case kEnableCockpitBody: c->cockpitBodyOn = static_cast<uint32_t>(args.Int(1)); return 0;
    case kEnableRadarBody: c->radarBodyOn = static_cast<uint32_t>(args.Int(1)); return 0;
    case kEnableDisplayBody: c->displayBodyOn = static_cast<uint32_t>(args.Int(1)); return 0;
    case kEnableTargetBodies: EnableTargetBodies(&c->overlay, args.Int(1)); return 0;
    case kEnable2DDraw: c->draw2D = static_cast<uint32_t>(args.Int(1)); return 0;
    // A negative cockpit number is stored as 0: -3 becomes 0, 4 stays 4.
    case kSetCockpitNumber: c->cockpitNumber = args.Int(1) < 0 ? 0 : args.Int(1); return 0;
    case kGetCockpitNumber: return c->cockpitNumber;
    case kSetMonitorNumber: c->monitorNumber = args.Int(1); return 0;
    case kGetMonitorNumber: return c->monitorNumber;
    case kDisplayMessage: ShowCockpitMessage(&c->messages, args.Text(1)); return 0;
    case kDisplayMessageWithDuration: {
      const char* text = args.Text(1);
      // Without text the duration is 0. ShowCockpitMessageFor writes the duration after the
      // message shows, so it overrides whatever showing stored.
      ShowCockpitMessageFor(&c->messages, text, text ? args.Int(2) : 0);
      return 0;
    }
    case kSetZooming:
      if (args.Int(1)) c->viewFlags |= kViewZooming;
      else c->viewFlags &= ~kViewZooming;
      return 0;
    case kSetCurrentMissile:
      // The missile id is cut to 16 bits. Argument 2 goes to word 1 and argument 3 to word 0.
      c->currentMissile = static_cast<uint16_t>(args.Int(1));
      c->missileWords[1] = args.Int(2);
      c->missileWords[0] = args.Int(3);
      return 0;
    case kSetFlags: c->flags = static_cast<uint32_t>(args.Int(1)); return 0;
    case kGetFlags: return static_cast<int32_t>(c->flags);
    case kNoDecay: c->noDecay = static_cast<uint32_t>(args.Int(1)); return 0;
    // Cursor and enemy tracking clear any tracked object and restart trackStart.
    case kDoTracking: CockpitSetTracking(c, kTrackCursor, nullptr); return 0;
    case kDoEnemyTracking: CockpitSetTracking(c, kTrackEnemy, nullptr); return 0;
    case kIsTracking: return c->trackMode == kTrackCursor ? 1 : 0;
    case kIsEnemyTracking: return c->trackMode == kTrackEnemy ? 1 : 0;
    case kSetTracking:
      // Argument 1 is both the switch and the object id: 0 stops tracking, while an id naming no
      // object changes nothing.
      if (args.Int(1) == 0) {
        CockpitSetTracking(c, kTrackNone, nullptr);
      } else if (SpaceObject* object = args.Object(1)) {
        CockpitSetTracking(c, kTrackObject, object);
      }
      return 0;
    case kGetTracking: return static_cast<int32_t>(ObjectId(c->trackObject.Get()));
    case kGetCursorAim: {
      // Only this native looks at the count: a call without a point aims along the view.
      const int32_t x = args.count >= 3 ? args.Int(1) : -1;
      // Without x and y, both are -1; the flag is read only when a fourth argument is passed.
      const int32_t y = args.count >= 3 ? args.Int(2) : -1;
      const bool flag = args.count >= 4 && args.True(3);
      return static_cast<int32_t>(ObjectId(INS_CockpitGetCursorAim(c, x, y, flag)));
    }
    case kGetEnemyAim: return static_cast<int32_t>(ObjectId(INS_CockpitGetEnemyAim(c)));
    case kGetDistanceToObj: return DistanceToObject(c, args.Object(1));
    case kChangeView:
      // The target angle always takes the new value; while the view is locked the current angle
      // jumps to it too.
      args.Triple(1, c->viewAngleTarget);
      if (c->viewLocked) args.Triple(1, c->viewAngle);
      return 0;
    case kSetViewConnectMode: INS_CockpitSetViewConnectMode(c, static_cast<uint32_t>(args.Int(1))); return 0;
    case kRefreshViewConnectMode: INS_CockpitRefreshViewConnectMode(c); return 0;
    case kLockView:
      if (args.Int(1) != 0) {
        // Locking first copies the target into the current angle, so the view sits on its target
        // when the lock flag is stored.
        for (int i = 0; i < 3; ++i) c->viewAngle[i] = c->viewAngleTarget[i];
      }
      c->viewLocked = static_cast<uint32_t>(args.Int(1));
      return 0;
    case kSetViewMode: c->viewMode = static_cast<uint32_t>(args.Int(1)); return 0;
    case kSetViewDuration:
      c->viewDuration = static_cast<uint32_t>(args.Int(1));
      // Durations count from the game time of this call.
      c->viewStart = Now();
      return 0;
    case kSetPosDuration:
      c->posDuration = static_cast<uint32_t>(args.Int(1));
      c->posStart = Now();
      return 0;
    case kSetCinematicLoopTime: c->cinematicLoopTime = static_cast<uint32_t>(args.Int(1)); return 0;
    default: break;
  }
  // 55 to 57 answer viewCameraOffset[0..2] and 58 to 60 answer viewAngle[0..2]; e.g. 59 gives
  // viewAngle[1].
  if (function >= kGetViewCameraOffsetX && function <= kGetViewCameraOffsetZ) {
    return c->viewCameraOffset[function - kGetViewCameraOffsetX];
  }
  if (function >= kGetViewAlpha && function <= kGetViewGamma) return c->viewAngle[function - kGetViewAlpha];
  return 0;
}

}  // namespace

// By default the tone plays sound 1, and the null lock output makes NotifyTargetLock call the
// script event.
CockpitTrackingOutputs gCockpitTrackingOutputs = {PlayTrackingTone, nullptr};

// Tracking modes and what each changes are set out in the header; the cases below also drive the
// two alert tone bits.
bool CockpitSetTracking(CockpitRecord* cockpit, uint16_t mode, SpaceObject* object) {
  if (!cockpit) return false;
  switch (mode) {
    case kTrackNone:
      // Each of the two switches plays a tone only if its bit was on, so stopping plays zero, one
      // or two tones.
      SwitchTone(kAlertLockTone, false);
      SwitchTone(kAlertTrackingTone, false);
      cockpit->trackObject.Clear();
      cockpit->trackFlag = 0;
      cockpit->trackMode = kTrackNone;
      break;
    case kTrackCursor:
    case kTrackEnemy:
      // A mode change plays one extra tone here; e.g. going from none to cursor plays it, then
      // again when the tracking bit turns on.
      if (cockpit->trackMode != mode) Tone();
      SwitchTone(kAlertLockTone, false);
      SwitchTone(kAlertTrackingTone, true);
      cockpit->trackObject.Clear();
      cockpit->trackFlag = 0;
      cockpit->trackMode = mode;
      cockpit->trackStart = Now();
      break;
    case kTrackOverlayLock:
      if (!object) break;
      Tone();
      // The lock bit is set directly after the single Tone above, so a lock whose bit was off
      // plays one tone, not two.
      if (gGuiMaster) gGuiMaster->alertFlags |= kAlertLockTone;
      SwitchTone(kAlertTrackingTone, true);
      cockpit->trackMode = kTrackOverlayLock;
      cockpit->trackStart = Now();
      cockpit->trackFlag = 0;
      cockpit->trackObject = object;
      break;
    case kTrackObject:
      if (!object) break;
      // A cockpit without a ref object raises no event and stores the lock at once.
      if (const SpaceObject* carrier = cockpit->cockpitRefObject.Get()) {
        // The handler may free the cockpit or the target: a lock on something gone is not stored.
        // It may as well set the cockpit's tracking itself (lock another target, stop tracking):
        // that came after this lock was asked for, and stands.
        const RecordRef<SpaceObject> trackedBefore = cockpit->trackObject;
        const uint16_t modeBefore = cockpit->trackMode;
        EventRaise lock(kTargetLockNotice, {cockpit, object, carrier});
        NotifyTargetLock(lock, object->id, carrier->id);
        // The cockpit is gone, so false tells the caller not to touch it again.
        if (!lock.Kept(cockpit)) return false;
        // The target is gone: true is answered and tracking stays as the handler left it.
        if (!lock.Kept(object)) break;
        // The handler changed the tracking itself; its choice stands and this lock is dropped.
        if (cockpit->trackObject.Get() != trackedBefore.Get() || cockpit->trackMode != modeBefore) break;
      }
      // Coming from an overlay lock, trackFlag and trackStart carry over, so the timing continues
      // from the lock.
      if (cockpit->trackMode != kTrackOverlayLock) {
        cockpit->trackFlag = 0;
        cockpit->trackStart = Now();
      }
      cockpit->trackMode = kTrackObject;
      cockpit->trackObject = object;
      break;
    default:
      break;
  }
  return true;
}

void RunCockpitNative(GuiMaster* master, ScriptTask* task, int32_t function, int32_t argCount,
                      const ScriptValue* args) {
  // Null args give a count of 0, so every argument reads as 0.
  const Args in{args, args ? argCount : 0};
  int32_t answer = 0;
  // Global natives are answered first and need no valid cockpit handle.
  if (RunGlobalNative(master, function, in, &answer)) {
    ReturnInt(task, gScriptEngine, answer);
    return;
  }
  CockpitRecord* cockpit = CockpitFromHandle(master, static_cast<uint32_t>(in.Int(0)));
  if (!cockpit) {
    // An unknown cockpit answers -1 for the monitor number, so it differs from a real monitor 0;
    // every other native answers 0.
    ReturnInt(task, gScriptEngine, function == kGetMonitorNumber ? -1 : 0);
    return;
  }
  // Array natives answer the task themselves; only the remaining natives get an int through
  // ReturnInt.
  if (RunArrayNative(cockpit, task, function, in)) return;
  ReturnInt(task, gScriptEngine, RunCockpitFieldNative(cockpit, function, in));
}
