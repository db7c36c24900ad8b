// Cockpit slot operations: attach and hide, the overlay icons and their list, the reference
// slots, the slot-group initialisers, the camera-message step and forgetting an object. Called
// by the cockpit records, the natives, the HUD step and the simulation. A slot never links its
// instance into a second scene, and nothing here frees a slot's instance while it is linked.
#include "frontend/cockpit/cockpit_slots.h"

#include <cstring>

#include "core/hash_table.h"
#include "core/memory.h"
#include "render/records/camera_records.h"
#include "frontend/hud/gui_master.h"
#include "frontend/hud/hud_step.h"
#include "frontend/hud/object_symbols.h"
#include "scene/engine_natives.h"
#include "scene/body_cache.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/script_frees.h"
#include "scene/scene_small_ops.h"

namespace {

// RadarInit reads the two tables pairwise, so slot i gets kRadarBodies[i] as its body and
// kRadarExtras[i] as its extra. Both tables must keep the same order and length.
constexpr int32_t kRadarBodies[kRadarSlotCount] = {481, 705, 49, 49, 456, 113};
constexpr uint32_t kRadarExtras[kRadarSlotCount] = {2, 3, 5, 6, 7, 8};
// UpdateCameraMessageSlot writes this depth and this size again on every frame the message is
// shown. Any other placement of that instance therefore lasts only until the next step.
constexpr int32_t kCameraMessageDepth = 300;
constexpr int32_t kCameraMessageSize = 300;

// Allocates a fresh model instance for the slot and ORs the two words into its two flag words.
// Whatever instance pointer the slot held is overwritten, so callers use it only right after
// CockpitSlotInit, when the slot holds none.
void GiveInstance(CockpitSlot* slot, uint32_t flags, uint32_t flags2) {
  InstanceRecord* instance = B3D_InstAlloc();
  slot->instance = instance;
  InstOrFlags(instance, flags, flags2);
}

// The counters are 32-bit, so a negative amount becomes its two's-complement value and the add
// takes it off modulo 2^32. FreeSlotRefs relies on this to pass minus the amount that
// AllocSlotRefs charged.
void ChargeCounters(int64_t bytes) {
  gMemCounters.currentBytes += static_cast<uint32_t>(bytes);
  gMemCounters.categoryBytes[kMemCatDefault] += static_cast<uint32_t>(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The slot's life.

void CockpitSlotInit(CockpitSlot* slot) {
  *slot = CockpitSlot{};
  // A body of -1 is the value for which CockpitSlotBuild and AttachSlot allocate a light instead
  // of a model, and for which AttachSlot binds no body.
  slot->bodyId = -1;
}

// The slot is reset first, so every field not set here starts from the zeroed slot. The kind of
// instance follows the body: -1 gives a light, any other value a model.
void CockpitSlotBuild(CockpitSlot* slot, int32_t bodyId, uint32_t extra) {
  CockpitSlotInit(slot);
  slot->bodyId = bodyId;
  slot->extra = extra;
  slot->instance = bodyId == -1 ? B3D_LightAlloc() : B3D_InstAlloc();
}

// The instance is freed without being unlinked from a scene, so callers that may hold a visible
// slot hide it first, as FreeSlotRefs does. Afterwards the slot reads like a freshly initialised
// one with no instance.
void CockpitSlotDestroy(CockpitSlot* slot) {
  FreeInstance(slot->instance.Get());
  slot->instance.Clear();
  slot->bodyId = -1;
  slot->visible = 0;
}

// ---------------------------------------------------------------------------------------------
// Attach and hide.

void AttachSlot(SceneRecord* scene, CockpitSlot* slot, int32_t body) {
  // A slot whose instance was never given, or was cleared by CockpitsForgetInstance, gets a new
  // one of the kind its body calls for. It is marked not visible so that the relink below always
  // runs.
  InstanceRecord* instance = slot->instance.Get();
  if (!instance) {
    slot->visible = 0;
    slot->bodyId = -1;
    instance = body == -1 ? B3D_LightAlloc() : B3D_InstAlloc();
    slot->instance = instance;
  }
  // When the slot is already shown with the same body, nothing is unlinked or rebound, and a
  // different scene argument is not taken up. For example, a visible slot on body 705 attached
  // again to 705 only has its fields rewritten; a hidden one is bound to 705 and linked.
  const bool sameBody = slot->visible && slot->bodyId == body;
  if (!sameBody) {
    bool bind = true;
    // A visible slot is unlinked from its current scene before being linked into the new one. This
    // keeps its instance in one scene at a time.
    if (slot->visible) {
      RemoveInstanceFromScene(instance, instance ? instance->scene : nullptr);
      // Switching a shown slot to a negative body leaves the instance's current body binding as it
      // is.
      if (body < 0) bind = false;
    }
    // A light (body -1) has no body to bind.
    if (bind && body != -1) B3D_InstSetBody(instance, body);
    AddInstanceToScene(instance, scene);
  }
  slot->visible = 1;
  slot->bodyId = body;
}

void AttachSlotIcon(SceneRecord* scene, CockpitSlot* slot, int32_t body, int32_t icon) {
  AttachSlot(scene, slot, body);
  // The slot icons are entries of the icon set that lies in the gui_master texture.
  if (slot->instance.Get()) InstSetIconTexture(slot->instance.Get(), kGuiIconSet, icon);
}

void AttachSlotSized(SceneRecord* scene, CockpitSlot* slot, int32_t body, int32_t size) {
  AttachSlot(scene, slot, body);
  // A negative size keeps the instance's existing size. The size is applied after every attach,
  // even when AttachSlot had nothing to relink.
  if (size >= 0 && slot->instance.Get()) B3D_InstSetSize(slot->instance.Get(), size);
}

// Relinks using the body the slot already stores. On a visible slot this relinks nothing; on a
// hidden one it rebinds that body and links the instance into the scene.
void ReattachSlot(SceneRecord* scene, CockpitSlot* slot) { AttachSlot(scene, slot, slot->bodyId); }

void ShowSlotIcon(int32_t icon, int32_t body, CockpitSlot* slot, SceneRecord* scene, int32_t x, int32_t y) {
  // The position is set after the attach, so calling this each frame only moves the icon. The
  // screen mark is ORed in here and never cleared by this file.
  AttachSlotIcon(scene, slot, body, icon);
  InstanceRecord* instance = slot->instance.Get();
  if (!instance) return;
  B3D_InstSetPos(instance, x, y, 0);
  InstOrFlags(instance, 0, kSlotScreenMark);
}

void HideSlot(CockpitSlot* slot) {
  // The visible flag is what records that the instance is linked. A hidden slot's instance is left
  // untouched, and hiding twice is the same as hiding once.
  if (InstanceRecord* instance = slot->visible ? slot->instance.Get() : nullptr) {
    RemoveInstanceFromScene(instance, instance->scene);
  }
  slot->visible = 0;
}

// ---------------------------------------------------------------------------------------------
// Overlay icons.

OverlayIcon* OverlayIconCreate() {
  // MemCalloc zeroes the icon, including its object reference. A failed allocation returns null
  // with nothing else made.
  auto* icon = static_cast<OverlayIcon*>(MemCalloc(sizeof(OverlayIcon)));
  if (!icon) return nullptr;
  // Each small and large slot gets its own model instance with kOverlayIconSlotFlags in the second
  // flag word. None is linked into a scene until it is attached.
  for (CockpitSlot& slot : icon->small) {
    CockpitSlotInit(&slot);
    GiveInstance(&slot, 0, kOverlayIconSlotFlags);
  }
  for (CockpitSlot& slot : icon->large) {
    CockpitSlotInit(&slot);
    GiveInstance(&slot, 0, kOverlayIconSlotFlags);
  }
  return icon;
}

void OverlayIconDestroy(OverlayIcon* icon) {
  if (!icon) return;
  // Slots are destroyed in reverse order of creation, large before small, and the icon's memory is
  // freed last.
  for (int i = kOverlayIconLargeSlots; i-- > 0;) CockpitSlotDestroy(&icon->large[i]);
  for (int i = kOverlayIconSmallSlots; i-- > 0;) CockpitSlotDestroy(&icon->small[i]);
  MemFreeIfSet(icon);
}

void HideIconSlots(OverlayIcon* icon) {
  for (CockpitSlot& slot : icon->small) HideSlot(&slot);
  for (CockpitSlot& slot : icon->large) HideSlot(&slot);
}

void ClearOverlayIcons(OverlayIconList* list) {
  if (!list) return;
  // Only the first `used` icons are hidden. Those beyond were hidden when they left the used
  // range, so after this every allocated icon is hidden and free for reuse.
  for (int32_t i = 0; i < list->used; ++i) HideIconSlots(list->begin[i]);
  list->used = 0;
}

void FreeOverlayIconList(OverlayIconList* list) {
  if (!list) return;
  // Walks the whole allocated range from begin to end, not just the used part, so every icon
  // created for the list is destroyed. A null begin skips the loop.
  for (OverlayIcon** icon = list->begin; icon && icon != list->end; ++icon) OverlayIconDestroy(*icon);
  list->used = 0;
  // The scene is freed only after all icons are gone. Then every pointer of the list is nulled, so
  // its counts and range read as empty.
  B3D_SceneFree(list->scene.Get());
  list->scene.Clear();
  list->camera.Clear();
  MemFreeIfSet(list->begin);
  list->begin = list->end = list->capacity = nullptr;
}

void FreeTargetOverlay(TargetOverlay* overlay) {
  // FreeOverlayIconList releases the list's contents and MemFreeIfSet its own block. Nulling the
  // pointer keeps CockpitForgetObject and ForEachCockpitSlot from reaching the freed list.
  if (overlay->icons) {
    FreeOverlayIconList(overlay->icons);
    MemFreeIfSet(overlay->icons);
    overlay->icons = nullptr;
  }
  for (int i = kTargetOverlaySlotCount; i-- > 0;) CockpitSlotDestroy(&overlay->slots[i]);
}

// ---------------------------------------------------------------------------------------------
// Reference slots.

bool AllocSlotRefs(CockpitRecord* cockpit, uint32_t count) {
  // Any earlier array is released first, together with its slots and its charge, so a second call
  // does not pile up. A count of 0 leaves the cockpit with no array and reports success.
  FreeSlotRefs(cockpit);
  if (count == 0) return true;
  // Entries start null. Slots are put in later, and FreeSlotRefs skips null entries.
  auto** refs = static_cast<CockpitSlot**>(MemCalloc(sizeof(CockpitSlot*) * count));
  // On failure the old array is already gone, so the cockpit is left with none and nothing is
  // charged.
  if (!refs) return false;
  cockpit->targetRefs = refs;
  cockpit->targetRefCount = count;
  ChargeCounters(int64_t{count} * kCockpitSlotNominalBytes);
  return true;
}

void FreeSlotRefs(CockpitRecord* cockpit) {
  // The count is read before anything is freed, so the charge taken back below matches what
  // AllocSlotRefs charged for this array.
  const uint32_t count = cockpit->targetRefCount;
  if (cockpit->targetRefs) {
    for (uint32_t i = 0; i < count; ++i) {
      CockpitSlot* slot = cockpit->targetRefs[i];
      if (!slot) continue;
      // Each slot is unlinked before its instance is freed, and then the slot's own memory is
      // released. The array therefore owns the slots its entries point to.
      HideSlot(slot);
      CockpitSlotDestroy(slot);
      MemFreeIfSet(slot);
    }
    MemFreeIfSet(cockpit->targetRefs);
    // For example, a count of 4 takes back 4 × kCockpitSlotNominalBytes. With no array nothing is
    // taken back, which matches the count-0 case of AllocSlotRefs charging nothing.
    ChargeCounters(-int64_t{count} * kCockpitSlotNominalBytes);
  }
  cockpit->targetRefs = nullptr;
  cockpit->targetRefCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Slot-group initialisers.

void RadarInit(RadarRecord* radar, CockpitRecord* cockpit) {
  radar->cockpit = cockpit;
  // No body in kRadarBodies is -1, so every radar slot gets a model instance here.
  for (int i = 0; i < kRadarSlotCount; ++i) CockpitSlotBuild(&radar->slots[i], kRadarBodies[i], kRadarExtras[i]);
  // The refs point into the record's own slots array, so they stay valid only while the record
  // stays where it was initialised.
  for (int i = 0; i < kRadarSlotCount; ++i) radar->refs[i] = &radar->slots[i];
  radar->word = 0;
  radar->flag = 0;
}

void RadarFree(RadarRecord* radar) {
  // Slots are destroyed in reverse index order. Each instance is freed and its slot is reset to
  // body -1.
  for (int i = kRadarSlotCount; i-- > 0;) CockpitSlotDestroy(&radar->slots[i]);
}

void TargetOverlayInit(TargetOverlay* overlay, CockpitRecord* cockpit) {
  overlay->cockpit = cockpit;
  for (CockpitSlot& slot : overlay->slots) {
    CockpitSlotInit(&slot);
    // Each target slot gets a model instance with kOverlaySlotFlags in the first flag word. The
    // icon list starts null and is not made here.
    GiveInstance(&slot, kOverlaySlotFlags, 0);
  }
  std::memset(overlay->words, 0, sizeof overlay->words);
  overlay->leadX = overlay->leadY = -1;
  overlay->icons = nullptr;
  overlay->enabled = 1;
}

void ElementSlotsInit(ElementSlots* elements, CockpitRecord* cockpit) {
  elements->cockpit = cockpit;
  // These slots get no instance here. AttachSlot allocates one on the first attach, choosing a
  // light or a model by the body it is given.
  for (CockpitSlot& slot : elements->slots) CockpitSlotInit(&slot);
  elements->flag = 0;
}

void MessageDisplayInit(MessageDisplay* messages, CockpitRecord* cockpit) {
  messages->cockpit = cockpit;
  for (CockpitSlot& slot : messages->slots) CockpitSlotInit(&slot);
  std::memset(messages->words, 0, sizeof messages->words);
}

void NavMapInit(NavMap* navMap, CockpitRecord* cockpit) {
  navMap->cockpit = cockpit;
  for (CockpitSlot& slot : navMap->slots) CockpitSlotInit(&slot);
  std::memset(navMap->words, 0, sizeof navMap->words);
}

// ---------------------------------------------------------------------------------------------
// Per frame.

void UpdateCameraMessageSlot(CameraMessage* cameraMessage) {
  CockpitSlot* slot = &cameraMessage->slot;
  if (!cameraMessage->shown) {
    // Hiding keeps the slot's instance and body, so showing it again later reuses both.
    HideSlot(slot);
    return;
  }
  // With no cockpit the scene argument is null. The body stored in the slot is reused, so on a
  // slot that is already visible nothing relinks.
  ReattachSlot(cameraMessage->cockpit ? CockpitScene(cameraMessage->cockpit) : nullptr, slot);
  InstanceRecord* instance = slot->instance.Get();
  if (!instance) return;
  // The instance is placed straight ahead at kCameraMessageDepth, unturned and at
  // kCameraMessageSize, on every shown frame. This overrides any placement made between frames.
  B3D_InstSetPos(instance, 0, 0, kCameraMessageDepth);
  B3D_InstSetRot(instance, 0, 0, 0);
  B3D_InstSetSize(instance, kCameraMessageSize);
}

// ---------------------------------------------------------------------------------------------
// Forgetting an object.

void CockpitForgetObject(CockpitRecord* cockpit, const SpaceObject* object) {
  if (!cockpit || !object) return;
  // Every pointer of the record that may name a space object; the view reference and the sector
  // are read every frame, so they must not outlive the object either.
  RecordRef<SpaceObject>* refs[] = {&cockpit->refObject,   &cockpit->cockpitRefObject,    &cockpit->enemyObject,
                                     &cockpit->trackObject, &cockpit->currentSectorObject, &cockpit->refViewObject,
                                     &cockpit->sectorSpace};
  // Only references that name this object are cleared; references to other objects are left as
  // they are.
  for (RecordRef<SpaceObject>* ref : refs) {
    if (ref->Is(object)) ref->Clear();
  }
  CockpitForgetListedObject(cockpit, object);
  OverlayIconList* list = cockpit->overlay.icons;
  // When there is no list, or no icon is in use, there is nothing more to forget.
  if (!list || list->used <= 0) return;
  for (int32_t i = 0; i < list->used; ++i) {
    OverlayIcon* icon = list->begin[i];
    // Only the first icon naming the object is handled, since the loop returns after it.
    if (!icon->object.Is(object)) continue;
    // The icon leaves the used range: the later icons shift down one place and it is stored just
    // past the new end, so it stays allocated for reuse. For example, with used 3 and the object
    // at index 0, [A,B,C] becomes [B,C,A] with used 2.
    for (int32_t k = i; k + 1 < list->used; ++k) list->begin[k] = list->begin[k + 1];
    --list->used;
    list->begin[list->used] = icon;
    HideIconSlots(icon);
    return;
  }
}

void CockpitsForgetObject(const SpaceObject* object) {
  if (!gGuiMaster || !gGuiMaster->cockpits) return;
  HashTable* table = gGuiMaster->cockpits;
  // HashNextKey(table, 0) gives the first key, and a key of 0 ends the walk. Each stored value is
  // taken as a cockpit record.
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, key)) {
    CockpitForgetObject(reinterpret_cast<CockpitRecord*>(HashGet(table, key)), object);
  }
}

namespace {

// Every slot of the cockpit.
template <typename Visit>
void ForEachCockpitSlot(CockpitRecord* c, Visit visit) {
  if (!c) return;
  auto slot = [&](CockpitSlot& s) { visit(s); };
  // The reference slots and the tooltip are not part of this walk. CockpitQueueHeldInstances adds
  // them itself.
  slot(c->grid);
  for (CockpitSlot& s : c->radar.slots) slot(s);
  for (CockpitSlot& s : c->overlay.slots) slot(s);
  for (CockpitSlot& s : c->elements.slots) slot(s);
  for (CockpitSlot& s : c->messages.slots) slot(s);
  for (CockpitSlot& s : c->navMap.slots) slot(s);
  slot(c->cameraMessage.slot);
  // The icon list is walked over its whole allocated range, skipping null entries. The slots of
  // icons outside the used range are visited too.
  if (OverlayIconList* list = c->overlay.icons) {
    for (OverlayIcon** icon = list->begin; icon && icon < list->end; ++icon) {
      if (!*icon) continue;
      for (CockpitSlot& s : (*icon)->small) slot(s);
      for (CockpitSlot& s : (*icon)->large) slot(s);
    }
  }
}

template <typename Visit>
void ForEachCockpit(Visit visit) {
  if (!gGuiMaster || !gGuiMaster->cockpits) return;
  HashTable* table = gGuiMaster->cockpits;
  for (uint32_t key = HashNextKey(table, 0); key != 0; key = HashNextKey(table, key)) {
    visit(reinterpret_cast<CockpitRecord*>(HashGet(table, key)));
  }
}

bool IsCameraInstance(const CameraRecord* camera, const InstanceRecord* instance) {
  // A camera's instance lives inside the camera record. Identity is therefore tested by that
  // address, not through a held reference.
  return camera && &camera->instance == instance;
}

}  // namespace

void CockpitQueueHeldInstances(CockpitRecord* c) {
  if (!c) return;
  // A record already queued with a scene or a parent is passed by; each goes once.
  ForEachCockpitSlot(c, [](CockpitSlot& s) { ScriptFreeInstance(s.instance.Get()); });
  // The reference array may be null or hold null entries, and both are passed over.
  for (uint32_t i = 0; c->targetRefs && i < c->targetRefCount; ++i) {
    if (c->targetRefs[i]) ScriptFreeInstance(c->targetRefs[i]->instance.Get());
  }
  // The cockpit's lights and the tooltip's instance are queued as well, since they are held
  // outside the slot groups.
  for (const CockpitInstanceRef ref : c->instances) ScriptFreeInstance(HeldInstance(ref));
  ScriptFreeInstance(c->tooltip.instance.Get());
}

void CockpitsForgetInstance(const InstanceRecord* instance) {
  if (!instance) return;
  ForEachCockpit([instance](CockpitRecord* c) {
    if (!c) return;
    ForEachCockpitSlot(c, [instance](CockpitSlot& s) {
      // A slot that held the freed instance drops it and is marked hidden, so a later HideSlot
      // does not try to unlink it. The next AttachSlot then allocates a fresh instance.
      if (!s.instance.Is(instance)) return;
      s.instance.Clear();
      s.visible = 0;
    });
    if (c->tooltip.instance.Is(instance)) c->tooltip.instance.Clear();
    // The tooltip's camera and the overlay's camera are dropped when the freed instance is the one
    // inside that camera record.
    if (IsCameraInstance(c->tooltip.camera.Get(), instance)) c->tooltip.camera.Clear();
    if (OverlayIconList* list = c->overlay.icons; list && IsCameraInstance(list->camera.Get(), instance)) {
      list->camera.Clear();
    }
  });
}

void CockpitsForgetScene(const SceneRecord* scene) {
  if (!scene) return;
  ForEachCockpit([scene](CockpitRecord* c) {
    if (!c) return;
    // Only the references are cleared here; the scene itself is not freed.
    if (c->tooltip.scene.Is(scene)) c->tooltip.scene.Clear();
    if (OverlayIconList* list = c->overlay.icons; list && list->scene.Is(scene)) list->scene.Clear();
  });
}
