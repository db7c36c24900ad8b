// Tractor beams: connecting a holder to a held object with its visible beam, and releasing every
// link of an object. Called by the tractor commands, the weapons, the flight pass and object
// removal. No script runs while a link is half made or half cleared: the release event goes out
// only after all links are consistent.
#include "simulation/tractor_beams.h"

#include <cmath>

#include "core/record_ref.h"
#include "scene/body_cache.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/script_frees.h"
#include "simulation/order_modes.h"
#include "simulation/universe_guard.h"
#include "universe/object_lifecycle.h"
#include "universe/object_placement.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

constexpr char kReleaseEvent[] = "SetTractorTarget";
constexpr RaiseSite kReleaseRaise{"tractor release: SetTractorTarget",
                                  "nothing taken before the raise is used after it; each released object is "
                                  "found again by its reference before it is told"};

void SetHeldSpeedLimit(SpaceObject* held, int32_t limit) {
  if (ShipExt* ext = ShipExtOrNull(held)) ext->heldSpeedLimit = limit;
}

bool ReleaseEventSuppressed(const SpaceObject* held) {
  const ShipExt* ext = ShipExtOrNull(held);
  return ext && ext->tractorEventsOff != 0;
}

void FreeBeam(SpaceObject* object) {
  // A beam a script freed already is gone for the reference too, so it is not freed again.
  InstanceRecord* beam = object->beamEffect.Get();
  object->beamEffect.Clear();
  if (beam) ScriptFreeInstance(beam);
}

void LetGoOfTarget(SpaceObject* holder, std::vector<SpaceObject*>* released) {
  SpaceObject* held = holder->tractorTarget.Get();
  if (!held) return;
  SetHeldSpeedLimit(held, -1);
  if (!ReleaseEventSuppressed(held)) released->push_back(held);
  holder->turnRates[0] = holder->turnRates[1] = holder->turnRates[2] = 0;
  held->tractorAux.Clear();
  held->tractorTarget.Clear();
  holder->tractorTarget.Clear();
}

FixedVector NodePositionOf(const SpaceObject* o) {
  FixedVector p{};
  ObjGetWorldPosition(o, -1, &p);
  return p;
}

int32_t BeamLength(const SpaceObject* holder, const SpaceObject* held) {
  FixedVector attach = holder->attachOffset;
  attach.w = 0;
  if (const FixedMatrix* rotation = GetObjectRotationMatrix(holder)) {
    FixedVector turned{};
    MatrixMulVector(&turned, rotation, &attach);
    attach = turned;
  }
  const FixedVector from = NodePositionOf(holder);
  const FixedVector to = NodePositionOf(held);
  const double dx = double(from.x) + attach.x - to.x;
  const double dy = double(from.y) + attach.y - to.y;
  const double dz = double(from.z) + attach.z - to.z;
  return SaturateToInt32(static_cast<int64_t>(std::sqrt(dx * dx + dy * dy + dz * dz)));
}

void ShowBeam(SpaceObject* holder) {
  InstanceRecord* beam = B3D_InstAlloc();
  if (!beam) return;
  B3D_InstSetBody(beam, kTractorBeamBody);
  if (holder->instance && holder->instance.Get()->scene) AddInstanceToScene(beam, holder->instance.Get()->scene);
  holder->beamEffect = beam;
  ObjAlignEffectNode(holder);
}

}  // namespace

void ReleaseTractorLinks(SpaceObject* object, std::vector<SpaceObject*>* released) {
  if (!object || !released) return;
  FreeBeam(object);
  LetGoOfTarget(object, released);
  // A holder is never held itself; should a loaded chain say otherwise, each link is cut before
  // the next holder lets go, so the walk ends.
  for (SpaceObject* current = object; SpaceObject* holder = current->tractorAux.Get(); current = holder) {
    current->tractorAux.Clear();
    FreeBeam(holder);
    LetGoOfTarget(holder, released);
  }
}

void TellTractorReleased(const std::vector<SpaceObject*>& released) {
  if (released.empty()) return;
  // A handler that frees an object through the script only queues it, but one may also free an
  // object still to be told at once (a take it ends deletes its actors): each is named by its block
  // before any is told, and found again before it is.
  UniverseGuardScope guard;
  std::vector<RecordRef<SpaceObject>> named(released.size());
  for (size_t k = 0; k < released.size(); ++k) named[k].Set(released[k]);
  for (const RecordRef<SpaceObject>& ref : named) {
    SpaceObject* object = ref.Get();
    if (!object) continue;
    // One freed meanwhile is not told: its raise names it and refuses.
    EventRaise raise(kReleaseRaise);
    RaiseObjectEvent(raise, object, kReleaseEvent, 1, 0);
  }
}

void ReleaseTractorBeam(SpaceObject* object) {
  std::vector<SpaceObject*> released;
  ReleaseTractorLinks(object, &released);
  TellTractorReleased(released);
}

void TractorConnect(SpaceObject* holder, SpaceObject* held, int32_t x, int32_t y, int32_t z) {
  if (!holder) return;
  std::vector<SpaceObject*> released;
  ReleaseTractorLinks(holder, &released);
  if (held && held != holder) {
    ReleaseTractorLinks(held, &released);
    holder->tractorTarget = held;
    held->tractorAux = holder;
    SetHeldSpeedLimit(held, kTractorHeldSpeedLimit);
    holder->attachOffset = FixedVector{x, y, z, 0};
    holder->tractorLength = BeamLength(holder, held);
    ShowBeam(holder);
  }
  TellTractorReleased(released);
}
