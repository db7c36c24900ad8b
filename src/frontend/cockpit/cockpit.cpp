// The cockpit records: the table lookups, the queries the simulation makes, allocation,
// initialisation, the ordered teardown of a cockpit and of all cockpits. Called by the INS_
// dispatcher, the save section, the simulation, the game loop and the shutdown. A cockpit frees
// only what it owns; the record's memory goes only with DeleteCockpitSubRecord's flag.
#include "frontend/cockpit/cockpit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "core/record_ref.h"
#include "core/system_block.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit_messages.h"
#include "frontend/cockpit/cockpit_natives.h"
#include "frontend/cockpit/cockpit_slots.h"
#include "frontend/cockpit/cockpit_views.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/icon_types.h"
#include "render/render_matrices.h"
#include "render/records/camera_records.h"
#include "render/records/instance_records.h"
#include "scene/engine_state.h"
#include "scene/instance_tree.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "scene/script_frees.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

uint32_t GameTime() { return gSystem ? gSystem->gameTime : 0; }

// The word of the cursor steering block that switches cursor aiming of the turrets on; the first
// word switches the crosshair, the last two are the steering point.
constexpr int kCursorAimWord = 1;

// The screen aim point is the player's cursor: the point the steering aims at, in screen pixels,
// as the scripts pass it on each frame. Negative words mean the player points nowhere.
int32_t ScreenAimX() { return gCursorSteering[kCursorSteeringX]; }
int32_t ScreenAimY() { return gCursorSteering[kCursorSteeringY]; }
bool ScreenAimSet() { return ScreenAimX() >= 0 && ScreenAimY() >= 0; }

// The cockpit in control when its reference object is the ship and it views the turret.
CockpitRecord* CockpitViewingTurret(const SpaceObject* ship, int32_t turret) {
  CockpitRecord* cockpit = CockpitInControl();
  if (!cockpit || !ship || cockpit->refObject.Get() != ship) return nullptr;
  return ShipComponentValue(ship->subtype, cockpit->cockpitNumber) == turret ? cockpit : nullptr;
}

void FreeTooltip(TooltipRecord* tooltip) {
  tooltip->text = FreeString(tooltip->text);
  FreeInstance(tooltip->instance.Get());
  tooltip->instance.Clear();
  B3D_SceneFree(tooltip->scene.Get());
  tooltip->scene.Clear();
  tooltip->camera.Clear();
  tooltip->shown = 0;
}

void FreeArray(CockpitArray* array) {
  MemFreeIfSet(array->begin);
  *array = CockpitArray{};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookups and the simulation's queries.

CockpitRecord* CockpitFromHandle(const GuiMaster* master, uint32_t handle) {
  if (!master) return nullptr;
  return reinterpret_cast<CockpitRecord*>(HashGet(master->cockpits, handle));
}

CockpitRecord* CockpitFindByRefObject(const SpaceObject* object) {
  if (!gGuiMaster || !gGuiMaster->cockpits) return nullptr;
  const HashTable* table = gGuiMaster->cockpits;
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, key)) {
    auto* cockpit = reinterpret_cast<CockpitRecord*>(HashGet(table, key));
    if (cockpit && cockpit->monitorNumber == 0 && cockpit->cockpitRefObject.Get() == object) return cockpit;
  }
  return nullptr;
}

void CockpitSetPercentDisplay(int32_t value, const SpaceObject* object) {
  if (!gGuiMaster || !gGuiMaster->cockpits) return;
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  const HashTable* table = gGuiMaster->cockpits;
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, key)) {
    auto* cockpit = reinterpret_cast<CockpitRecord*>(HashGet(table, key));
    if (!cockpit || cockpit->cockpitRefObject.Get() != object || cockpit->viewMode != 1) continue;
    cockpit->percentDisplay = value;
    cockpit->percentExpiry = GameTime() + kPercentDisplayMs;
  }
}

bool CockpitPointInOverlay(const CockpitRecord* cockpit) {
  if (!cockpit) return false;
  int32_t x = 0;
  int32_t y = 0;
  if (ScreenAimSet()) {
    x = ScreenAimX();
    y = ScreenAimY();
    // Taken relative to the centre of the main camera's viewport, when it has one on the device.
    const CameraRecord* camera = CockpitCamera(cockpit);
    if (camera && camera->viewport) {
      const DeviceViewport* view = camera->viewport;
      x -= static_cast<int32_t>(view->x + view->width / 2);
      y -= static_cast<int32_t>(view->y + view->height / 2);
    }
  }
  const int64_t dx = int64_t{cockpit->overlay.leadX} - x;
  const int64_t dy = int64_t{cockpit->overlay.leadY} - y;
  return std::llabs(dx) <= kOverlayPickDistance && std::llabs(dy) <= kOverlayPickDistance;
}

SceneRecord* HeldScene(CockpitSceneRef ref) {
  SceneRecord* scene = GetSceneByHandle(ref.handle);
  return ref.record.Is(scene) ? scene : nullptr;
}
CameraRecord* HeldCamera(CockpitCameraRef ref) {
  CameraRecord* camera = GetCameraByHandle(ref.handle);
  return ref.record.Is(camera) ? camera : nullptr;
}
InstanceRecord* HeldInstance(CockpitInstanceRef ref) {
  InstanceRecord* instance = GetInstanceByHandle(ref.handle);
  return ref.record.Is(instance) ? instance : nullptr;
}
CockpitSceneRef HoldScene(const SceneRecord* scene) {
  CockpitSceneRef ref;
  ref.handle = scene ? scene->handle : 0;
  ref.record = scene;
  return ref;
}
CockpitCameraRef HoldCamera(const CameraRecord* camera) {
  CockpitCameraRef ref;
  ref.handle = camera ? camera->instance.handle : 0;
  ref.record = camera;
  return ref;
}
CockpitInstanceRef HoldInstance(const InstanceRecord* instance) {
  CockpitInstanceRef ref;
  ref.handle = instance ? instance->handle : 0;
  ref.record = instance;
  return ref;
}

CockpitRecord* CockpitInControl() {
  return gGuiMaster ? CockpitFromHandle(gGuiMaster, gGuiMaster->activeControlCockpit) : nullptr;
}

SpaceObject* CockpitPlayerShip(const CockpitRecord* cockpit) {
  SpaceObject* carrier = cockpit ? cockpit->cockpitRefObject.Get() : nullptr;
  return carrier && carrier->objClass == kClassShip ? carrier : nullptr;
}

SpaceObject* CockpitTurretTarget(const SpaceObject* ship, int32_t turret) {
  const CockpitRecord* cockpit = CockpitViewingTurret(ship, turret);
  return cockpit ? cockpit->trackObject.Get() : nullptr;
}

bool CockpitCursorTarget(const SpaceObject* ship, int32_t turret, SpaceObject** target) {
  if (gCursorSteering[kCursorAimWord] == 0) return false;
  const CockpitRecord* cockpit = CockpitViewingTurret(ship, turret);
  if (!cockpit) return false;
  // Without a target of its own the cockpit cannot lend one, whatever the mark point says: the
  // object under the aim point then decides the depth.
  if (SpaceObject* tracked = cockpit->trackObject.Get(); tracked && CockpitPointInOverlay(cockpit)) {
    *target = tracked;
  } else {
    *target = INS_CockpitGetCursorAim(cockpit, ScreenAimX(), ScreenAimY(), false);
  }
  return true;
}

bool CockpitCursorPoint(const SpaceObject* ship, int32_t turret, int32_t depth, FixedVector* out) {
  if (gCursorSteering[kCursorAimWord] == 0 || !ScreenAimSet() || !CockpitViewingTurret(ship, turret)) return false;
  return CockpitUnprojectCursor(depth, out);
}

bool CockpitUnprojectCursor(int32_t depth, FixedVector* out) {
  const CockpitRecord* cockpit = CockpitInControl();
  const CameraRecord* camera = cockpit ? CockpitSectorCamera(cockpit) : nullptr;
  if (!camera || !out) return false;
  if (ScreenAimSet()) {
    CameraUnprojectToWorld(ScreenAimX(), ScreenAimY(), depth, camera, out);
    return true;
  }
  const FixedVector ahead{0, 0, depth, 0};
  FixedVector turned;
  MatrixMulVector(&turned, &camera->instance.matrix, &ahead);
  AddVector(out, &turned, &camera->instance.position);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Allocation and initialisation.

uint32_t CockpitAlloc(GuiMaster* master) {
  if (!master || !master->cockpits) return 0;
  auto* cockpit = static_cast<CockpitRecord*>(MemCalloc(sizeof(CockpitRecord)));
  if (!cockpit) return 0;
  CockpitInit(cockpit);
  CockpitCreateScene(cockpit);
  const uint32_t handle = HashInsertNewKey(master->cockpits, reinterpret_cast<HashValue>(cockpit));
  if (handle == 0) {
    // Not in the table, so nobody else would ever free it.
    DeleteUnlistedCockpit(cockpit);
    return 0;
  }
  cockpit->handle = handle;
  return handle;
}

CockpitRecord* CockpitInit(CockpitRecord* cockpit) {
  cockpit->viewAngleAccel = kFixedOne;
  CockpitSlotBuild(&cockpit->grid, kGridBody, 0);
  CockpitSlotBuild(&cockpit->cameraMessage.slot, kCameraMessageBody, 0);
  cockpit->cameraMessage.cockpit = cockpit;
  RadarInit(&cockpit->radar, cockpit);
  TargetOverlayInit(&cockpit->overlay, cockpit);
  ElementSlotsInit(&cockpit->elements, cockpit);
  MessageDisplayInit(&cockpit->messages, cockpit);
  NavMapInit(&cockpit->navMap, cockpit);
  cockpit->tooltip.cockpit = cockpit;
  CockpitCreateTooltipScene(&cockpit->tooltip);
  MatrixFromAngles(&cockpit->viewMatrix, 0, 0, 0);
  cockpit->monitorNumber = -1;
  cockpit->cinematicLoopTime = kDefaultCinematicLoopTime;
  cockpit->trackFlag = 1;
  cockpit->shakeUntil = GameTime();
  cockpit->shake2Until = GameTime();
  cockpit->radarMode = 1;
  cockpit->radarRange = kDefaultRadarRange;
  cockpit->radarTarget = kDefaultRadarRange;
  cockpit->currentMissile = kNoMissile;
  cockpit->fieldOfView = gGuiMaster ? gGuiMaster->focus : kDefaultFocus;
  cockpit->draw2D = 1;
  cockpit->zoomFactor = kFixedOne;
  return cockpit;
}

// ---------------------------------------------------------------------------------------------
// Freeing.

void INS_CockpitFree(CockpitRecord* cockpit) {
  if (!cockpit) return;
  // The turret steering must not write view angles into a freed cockpit.
  SteeringForgetCockpit(cockpit);
  // 1. Grid, body flags and the overlay.
  cockpit->gridOn = 0;
  HideSlot(&cockpit->grid);
  cockpit->cockpitBodyOn = cockpit->radarBodyOn = cockpit->displayBodyOn = 0;
  cockpit->overlay.enabled = 0;
  // 2. The target bodies.
  for (CockpitSlot& slot : cockpit->overlay.slots) HideSlot(&slot);
  // 3. The overlay's icons leave their scene; the icon records go with the overlay below, once.
  ClearOverlayIcons(cockpit->overlay.icons);
  // 4. Elements.
  cockpit->elements.flag = 0;
  for (CockpitSlot& slot : cockpit->elements.slots) HideSlot(&slot);
  // 5. Camera message.
  cockpit->cameraMessage.shown = 0;
  HideSlot(&cockpit->cameraMessage.slot);
  // 6. Message display, nav map and the reference slots.
  ShowCockpitMessage(&cockpit->messages, nullptr);
  SetNavMap(&cockpit->navMap, 0);
  // Closing only starts the panels' closing cut; their models must leave the scene before the
  // scene frees its members, or they would be freed twice.
  for (CockpitSlot& slot : cockpit->messages.slots) HideSlot(&slot);
  for (CockpitSlot& slot : cockpit->navMap.slots) HideSlot(&slot);
  for (uint32_t i = 0; cockpit->targetRefs && i < cockpit->targetRefCount; ++i) {
    if (cockpit->targetRefs[i]) HideSlot(cockpit->targetRefs[i]);
  }
  // 7. The scene with its members and the main camera. A light that was never put into a scene
  // is freed on its own; one in the scene goes with the members.
  // A script may have freed any of them already.
  for (CockpitInstanceRef& ref : cockpit->instances) {
    InstanceRecord* light = HeldInstance(ref);
    if (light && !light->scene && !light->parent) FreeInstance(light);
    ref = CockpitInstanceRef{};
  }
  CameraRecord* camera = CockpitCamera(cockpit);
  if (SceneRecord* scene = CockpitScene(cockpit)) {
    while (ListNode* member = ListFirst(&scene->members)) {
      InstanceRecord* instance = InstanceOfNode(member);
      RemoveInstanceFromScene(instance, scene);
      FreeInstance(instance);
    }
    if (camera) {
      B3D_CameraDeleteFromScene(scene, camera);
      B3D_CameraFree(camera);
    }
    B3D_SceneFree(scene);
  } else if (camera) {
    B3D_CameraFree(camera);
  }
  cockpit->scene = CockpitSceneRef{};
  cockpit->camera = CockpitCameraRef{};
  // 8. Everything the record still owns.
  FreeTooltip(&cockpit->tooltip);
  for (int i = kMessageSlotCount; i-- > 0;) CockpitSlotDestroy(&cockpit->navMap.slots[i]);
  for (int i = kMessageSlotCount; i-- > 0;) CockpitSlotDestroy(&cockpit->messages.slots[i]);
  for (int i = kElementSlotCount; i-- > 0;) CockpitSlotDestroy(&cockpit->elements.slots[i]);
  FreeTargetOverlay(&cockpit->overlay);
  CockpitSlotDestroy(&cockpit->cameraMessage.slot);
  RadarFree(&cockpit->radar);
  CockpitSlotDestroy(&cockpit->grid);
  FreeSlotRefs(cockpit);
  FreeArray(&cockpit->scannerObjects);
  FreeArray(&cockpit->missionOffers);
}

void DeleteCockpitSubRecord(CockpitRecord* cockpit, uint32_t flags) {
  if (!cockpit) return;
  CheckRealFreeAllowed("cockpit", cockpit);
  INS_CockpitFree(cockpit);
  if (flags & 1) MemFreeIfSet(cockpit);
}

void DeleteUnlistedCockpit(CockpitRecord* cockpit) {
  const RealFreesAllowedScope unlisted;
  DeleteCockpitSubRecord(cockpit, 1);
}

namespace {

void FinishCockpit(void* record) { DeleteCockpitSubRecord(static_cast<CockpitRecord*>(record), 1); }

}  // namespace

void CockpitFreeHandle(GuiMaster* master, uint32_t handle) {
  CockpitRecord* cockpit = CockpitFromHandle(master, handle);
  if (!cockpit) return;
  HashRemove(master->cockpits, handle);
  if (!DeferFree(cockpit, FinishCockpit)) {
    DeleteCockpitSubRecord(cockpit, 1);
    return;
  }
  // What its free will free leaves the lookups and the walks now: its scenes (its own, the
  // tooltip's and the target overlay's icons'), with the members and cameras in them.
  if (SceneRecord* scene = CockpitScene(cockpit)) ScriptFreeScene(scene);
  if (SceneRecord* scene = cockpit->tooltip.scene.Get()) ScriptFreeScene(scene);
  if (cockpit->overlay.icons) {
    if (SceneRecord* scene = cockpit->overlay.icons->scene.Get()) ScriptFreeScene(scene);
  }
  CockpitQueueHeldInstances(cockpit);
  // A turret's steering that names the cockpit has none from now on.
  ForgetReferencesTo(cockpit);
}

void FreeAllCockpits(GuiMaster* master) {
  if (!master) return;
  // A cockpit whose free is queued has left the table: it goes first, while the rest is whole.
  const ResetFreesScope reset;
  FreeIconTypeTables(master->iconTypes);
  if (HashTable* table = master->cockpits) {
    uint32_t key = HashNextKey(table, 0);
    while (key != 0) {
      const uint32_t next = HashNextKey(table, key);
      DeleteCockpitSubRecord(reinterpret_cast<CockpitRecord*>(HashRemove(table, key)), 1);
      key = next;
    }
    HashDestroy(table);
    master->cockpits = nullptr;
  }
  ReleaseValue(&master->moduleResult);
}
