// The object effects (see object_effects.h): group creation and restart, the per-frame update of
// a group's entries (start, follow the owner, size, flicker, fade, end of cuts, time-out), the
// part-object fade, the frame step of the three lists and the removals. Called by the game loop,
// the simulation, the explosion code and object destruction. It never frees an owner object; a
// part object whose last effect ended is only marked for removal.
#include "universe/object_effects.h"

#include <algorithm>
#include <cstdlib>

#include "core/deferred_frees.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "scene/body_cache.h"
#include "render/records/body_records.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "render/records/light_records.h"
#include "scene/lights.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/particles.h"
#include "scene/script_frees.h"
#include "scene/takes_jobs.h"
#include "universe/carried_objects.h"
#include "universe/effect_definitions.h"
#include "universe/object_explosions.h"
#include "universe/object_queries.h"
#include "universe/object_references.h"
#include "universe/type_access.h"
#include "universe/universe.h"

namespace {

constexpr uint32_t kInstHidden = 0x100000;
constexpr uint32_t kInstFlat = 0x4000;
constexpr uint32_t kInstEnding = 0x2000;
constexpr uint32_t kInstLensFlare = 0x20000000;
constexpr uint32_t kInstCutChild = 0x40;
constexpr uint32_t kInst2Jet = 0x1;
constexpr uint32_t kWreckInstFlags = 0x8100000;
constexpr uint32_t kObjFlagWreck = 0x400;
constexpr uint32_t kBodyUsedByEffect = 0x20;
constexpr int32_t kBodyListJet = 6;  // SBTYPE_JET
constexpr uint32_t kNoBody = 0xFFFFFFFF;
constexpr int32_t kLensFlareColour = 255;
constexpr uint32_t kD3DParticles = 0x40000000;  // the settings' particle switch
constexpr int32_t kHullDamageSounds[5] = {903, 904, 1200, 1201, 1202};
constexpr uint32_t kObjFlagRemove = 1u << 27;
constexpr RaiseSite kWreckRaise{"effects step: CreateWreck",
                                "the group not let go, its owner kept with its model; the entry's instance found "
                                "again by its handle"};
constexpr RaiseSite kDebrisRaise{"effects step: CreateDebris",
                                 "the group not let go, its owner kept with its model; the event value, the wreck's "
                                 "objects and the entry's instance read again"};

ListHead gGroups;
ListHead gInstances;
ListHead gEmitters;
bool gListsReady = false;
bool gEmittersReady = false;
int32_t gFrameRandom = 0;
EffectSoundSink gSoundSink = nullptr;

void EnsureLists() {
  if (gListsReady) return;
  ListInit(&gGroups);
  ListInit(&gInstances);
  gListsReady = true;
}

uint32_t Now() { return gSystem ? gSystem->gameTime : 0; }

int32_t Mul16(int32_t a, int32_t b) { return SaturateToInt32((static_cast<int64_t>(a) * b + 0x8000) >> 16); }

EffectGroup* GroupOf(ListNode* node) { return reinterpret_cast<EffectGroup*>(node); }
EffectInstance* EffectInstanceOf(ListNode* node) { return reinterpret_cast<EffectInstance*>(node); }
ParticleEmitterNode* EmitterOf(ListNode* node) { return reinterpret_cast<ParticleEmitterNode*>(node); }

int32_t GroupTime(const EffectGroup* g) { return static_cast<int32_t>(Now() - g->startTime); }

InstanceRecord* EntryInstance(const EffectGroupEntry* e) { return GetInstanceByHandle(e->instanceHandle); }

void SetEntryInstance(EffectGroupEntry* e, InstanceRecord* instance) { e->instanceHandle = instance ? instance->handle : 0; }

// An instance its scene's free took along is not freed again.
void FreeEntryInstance(EffectGroupEntry* e) {
  InstanceRecord* instance = EntryInstance(e);
  e->instanceHandle = 0;
  if (instance) FreeInstance(instance);
}

void FreeGroup(EffectGroup* g) {
  ListRemove(&g->node);
  const int32_t count = g->row ? g->row->entryCount : 0;
  for (int32_t i = 0; i < count; ++i) FreeEntryInstance(&g->entries[i]);
  MemFreeIfSet(g->entries);
  MemFreeIfSet(g);
}

// Group updates raise script events ("CreateDebris", "CreateWreck", and those of a break-up's
// reference release) whose handlers may free the owner, which removes its groups, or reset every
// group. While any code holds groups across such events, a group removed is only let go: it
// leaves the owner and its instances at once but stays listed, so the holders' groups and list
// links stay readable; the outermost hold frees the groups let go.
int32_t gGroupHolds = 0;

void FreeReleasedGroups() {
  LIST_FOR_EACH_SAFE(node, next, &gGroups) {
    if (GroupOf(node)->released) FreeGroup(GroupOf(node));
  }
}

struct GroupHold {
  GroupHold() { ++gGroupHolds; }
  ~GroupHold() {
    if (--gGroupHolds == 0) FreeReleasedGroups();
  }
  GroupHold(const GroupHold&) = delete;
  GroupHold& operator=(const GroupHold&) = delete;
};

void ReleaseGroup(EffectGroup* g) {
  if (gGroupHolds == 0) {
    FreeGroup(g);
    return;
  }
  if (g->released) return;
  const int32_t count = g->row ? g->row->entryCount : 0;
  for (int32_t i = 0; i < count; ++i) FreeEntryInstance(&g->entries[i]);
  g->owner.Clear();
  g->second.Clear();
  g->row = nullptr;  // the rows may go too (a reset of the effect table)
  g->released = true;
}

// After an event raised during the group's update: the group was not let go (every free of its
// owner removes the owner's groups, so the owner is still there too) and the owner still has its
// instance (a free of its scene takes it along). False: the update stops.
bool GroupOutlived(const EffectGroup* g, const SpaceObject* owner) {
  return !g->released && g->owner.Is(owner) && owner->instance && !InstIsFreeQueued(owner->instance.Get());
}
// The same after an event of the group's own, whose raise named the owner.
bool GroupOutlived(const EffectGroup* g, const EventRaise& raise, const SpaceObject* owner) {
  return !g->released && raise.Kept(owner) && owner->instance && !InstIsFreeQueued(owner->instance.Get());
}

// The owner of a group the update found still there.
SpaceObject* Owner(const EffectGroup* g) { return g->owner.Get(); }

void StartGroup(EffectGroup* g, int32_t delay, bool restart) {
  const int32_t count = g->row->entryCount;
  for (int32_t i = 0; i < count; ++i) {
    EffectGroupEntry* e = &g->entries[i];
    if (!restart) {
      e->instanceHandle = 0;
      e->state = 0;
    } else if ((g->row->flags & EDF_REINIT) && !(g->row->entries[i].flags & EEDF_NOREINIT)) {
      FreeEntryInstance(e);
      e->state = 0;
    }
  }
  g->startTime = Now() + static_cast<uint32_t>(delay);
  // The update a start runs is the group's update for the frame: a walk of the groups running now
  // (a handler started this one) does not update it again when it reaches it.
  if (gListCursors) ListCursorsNoteStepped(&gGroups, &g->node);
  UpdateEffectGroup(g);
}

void SetOffset(EffectGroup* g, const int32_t* offset) {
  for (int i = 0; i < 4; ++i) g->offset[i] = offset ? offset[i] : 0;
}

// The orientation a new cut or body instance takes.
void OrientNew(EffectGroup* g, const EffectDefinitionEntry* d, InstanceRecord* instance) {
  const InstanceRecord* ownerInstance = Owner(g)->instance.Get();
  if (d->flags & EEDF_RANDOMROT) {
    if (instance->flags & kInstFlat) {
      MatrixFromAngles(&instance->matrix, 0, 0, static_cast<uint32_t>(2 * GameRand()));
    } else {
      const int32_t yaw = 2 * GameRand();
      const int32_t pitch = GameRand() - 0x4000;
      B3D_InstSetRot(instance, yaw, pitch, 2 * GameRand());
    }
  } else if (d->flags & EEDF_BULLETROT) {
    instance->matrix = g->impactMatrix;
  } else {
    MatrixMultiply(&instance->matrix, &g->matrix, &ownerInstance->matrix);
  }
}

void JoinOwnerScene(EffectGroup* g, InstanceRecord* instance) {
  if (Owner(g)->instance.Get()->scene) AddInstanceToScene(instance, Owner(g)->instance.Get()->scene);
}

// The light type an entry names, or null: only numbers within the table name one, and a type
// of kind 0 is undefined.
const LightTypeRecord* EntryLightType(const EffectDefinitionEntry* d) {
  if (!gEngine3D || d->sourceId < 0 || d->sourceId >= kLightTypeCount) return nullptr;
  const LightTypeRecord* type = &gEngine3D->lightTypes[d->sourceId];
  return type->kind != 0 ? type : nullptr;
}

void StartLight(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d) {
  InstanceRecord* light = B3D_LightAlloc();
  if (!light) {
    e->state = 2;
    return;
  }
  if (const LightTypeRecord* type = EntryLightType(d)) {
    light->words31[0] = 0x10000;
    light->words31[1] = 0;
    light->words31[2] = 0x80000;
    B3D_LightSetRange(light, type->words[1] < 1 ? 10000 : type->words[1]);
    B3D_LightSetColor(light, type->red, type->green, type->blue);
    B3D_LightSetParameters(light, d->sourceId);
    JoinOwnerScene(g, light);
    light->flags2 |= 0x40000000;
  }
  SetEntryInstance(e, light);
  e->state = 1;
}

// Binds a body to an effect's instance and marks the body as used by effects.
void BindEffectBody(InstanceRecord* instance, int32_t body) {
  B3D_InstSetBody(instance, body);
  if (BodyRecord* record = B3D_FindBody(body)) record->flags |= kBodyUsedByEffect;
}

// On the first use of a cut its paths' key positions are scaled from the cut's units (1/1000 of
// an object unit, or object units with EEDF_CUTACTUALSIZE) into 16.16.
void RescaleKeys(PathRecord* path, int32_t divisor) {
  for (int32_t k = 0; path->positions.keys && k < path->positions.count; ++k) {
    FixedVector& p = path->positions.keys[k].position;
    for (int32_t* c : {&p.x, &p.y, &p.z}) *c = SaturateToInt32(static_cast<int64_t>(*c) * 65536 / divisor);
  }
}

// A jet child of a particle-generator cut hides and drives an emitter at the group's offset; the
// group's time starts again, so the later entries count their delays from here.
void StartGeneratorJet(EffectGroup* g, const EffectDefinitionEntry* d, InstanceRecord* child) {
  child->flags2 |= kInst2Jet;
  child->flags |= kInstHidden;
  child->matrix = g->impactMatrix;
  child->position = FixedVector{g->offset[0], g->offset[1], g->offset[2], g->offset[3]};
  StartParticleEmitter(kGeneratorKeyBase + 1 + RandomBelow(10), d->lensFlareId, Owner(g), &child->position);
  g->startTime = Now();
}

// The child of a cut instance that plays path n of the cut.
void StartCutChild(EffectGroup* g, const EffectDefinitionEntry* d, InstanceRecord* root, CutRecord* cut, int32_t n,
                   int32_t size, int32_t divisor) {
  PathRecord* path = &cut->paths[n];
  const auto body = static_cast<int32_t>(path->lookupWord);
  InstanceRecord* child = B3D_InstAlloc();
  if (!child) return;
  BindEffectBody(child, body);
  B3D_InstAddToInst(child, root);
  child->cutHandle = cut->handle;
  child->pathNumber = n;
  NodeApplyIdListFlags(child);
  if ((d->flags & EEDF_PARTICLEGENERATOR) && IsIdInIdLists(kBodyListJet, body)) StartGeneratorJet(g, d, child);
  child->flags |= kInstCutChild;
  if (!(cut->originFlags & kCutKeysRescaled)) RescaleKeys(path, divisor);
  B3D_InstSetSize(child, MulDiv(child->size, size, divisor));
  StartInstancePath(child, cut, n);
}

// A cut entry: an instance at the owner with one child per path that names a body.
void StartCut(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d) {
  InstanceRecord* root = B3D_InstAlloc();
  if (!root) {
    e->state = 2;
    return;
  }
  const int32_t size = d->sizeA + e->randomOffset;
  root->flags |= d->instanceFlags;
  root->position = Owner(g)->instance.Get()->position;
  root->bodyId = -1;
  B3D_InstSetSize(root, size);
  OrientNew(g, d, root);
  const int32_t cutId = (d->flags & EEDF_DEBRISMAP) && g->extraValue != 0 ? g->extraValue : d->sourceId;
  CutRecord* cut = J3D_LoadCut(cutId);
  root->cutHandle = cut ? cut->handle : 0;
  SetEntryInstance(e, root);
  e->state = 1;
  if (cut) {
    const int32_t divisor = (d->flags & EEDF_CUTACTUALSIZE) ? 65536 : 1000;
    for (int32_t n = 0; cut->paths && n < cut->pathCount; ++n) {
      if (cut->paths[n].lookupWord != kNoBody) StartCutChild(g, d, root, cut, n, size, divisor);
    }
    cut->originFlags |= kCutKeysRescaled;
  }
  JoinOwnerScene(g, root);
}

void GiveLensFlare(InstanceRecord* instance, const EffectDefinitionEntry* d) {
  instance->flags |= kInstLensFlare;
  instance->flareType = d->lensFlareId;
  instance->lightValue = d->lensFlareValue;
  B3D_LightSetColor(instance, kLensFlareColour, kLensFlareColour, kLensFlareColour);
}

// The kinds of an entry's start.
int32_t StartKind(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d) {
  if (d->flags & EEDF_CUT) {
    StartCut(g, e, d);
    return 0;
  }
  if (d->flags & EEDF_LIGHT) {
    StartLight(g, e, d);
    return 0;
  }
  if (d->flags & EEDF_BREAKUP) {
    int32_t result = 0;
    if (SpaceObject* second = g->second.Get()) {
      g->second.Clear();
      result = BreakUpObject(second);
    }
    e->state = 2;
    return result;
  }
  InstanceRecord* instance = B3D_InstAlloc();
  if (!instance) {
    e->state = 2;
    return 0;
  }
  instance->flags |= d->instanceFlags;
  if (d->sourceId >= 1) {
    BindEffectBody(instance, d->sourceId);
    B3D_InstSetSize(instance, (d->flags & EEDF_RELATIVESIZE) ? Owner(g)->radius : d->sizeA + e->randomOffset);
    OrientNew(g, d, instance);
  }
  JoinOwnerScene(g, instance);
  SetEntryInstance(e, instance);
  e->state = 1;
  return 0;
}

void Push(EffectGroup* g);

// Step 1 of an entry: false when the start is held for this call.
bool StartEntry(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d, int32_t* result) {
  if (d->flags & EEDF_DISTANT) {
    e->state = 2;
    return false;
  }
  if (d->flags & EEDF_HULLDAMAGE) {
    if (ObjGetShield(Owner(g)) >= 100) return false;
    const int32_t sound = kHullDamageSounds[RandomBelow16(5)];
    if (gSoundSink) gSoundSink(sound);
  }
  e->randomOffset = 0;
  if ((d->flags & EEDF_RANDOMSIZE) && d->sizeB - d->sizeA > 0) e->randomOffset = RandomBelow(d->sizeB - d->sizeA);
  const int32_t r = StartKind(g, e, d);
  if (r) *result = r;
  if (g->released) return true;  // the break-up's events took the owner away
  if (d->flags & EEDF_LENSFLARE) {
    if (InstanceRecord* instance = EntryInstance(e)) GiveLensFlare(instance, d);
  }
  if (d->flags & EEDF_PUSH) Push(g);
  return true;
}

int32_t EntrySize(const EffectGroup* g, const EffectGroupEntry* e, const EffectDefinitionEntry* d, int32_t t) {
  const int32_t a = d->sizeA + e->randomOffset;
  const int32_t b = d->sizeB + e->randomOffset;
  if (d->flags & EEDF_SPEEDDEPENDENT) {
    const int64_t s = Mul16(ObjGetTunedSpeed(Owner(g)), d->speedFactor);
    const int64_t v = std::llabs(static_cast<int64_t>(Owner(g)->speed));
    if (s <= 0) return b;
    return SaturateToInt32(b - static_cast<int64_t>(b - a) * s / (s + v));
  }
  if (d->flags & EEDF_GROWANDSHRINK) {
    int64_t f = 0;
    if (d->duration != 0) {
      f = static_cast<int64_t>(2) * t * 65536 / d->duration - 65536;
      if (f < -65536) f = -65536;
      if (f > 65536) f = 65536;
    }
    const int32_t f32 = static_cast<int32_t>(f);
    const int32_t z = b - Mul16(d->sizeB - d->sizeA, Mul16(f32, f32));
    return z < a ? a : z;
  }
  if (d->flags & EEDF_GROW) {
    int64_t f = 0;
    if (d->duration != 0) {
      f = static_cast<int64_t>(t) * 65536 / d->duration;
      if (f < 0) f = 0;
      if (f > 65536) f = 65536;
    }
    return a + Mul16(d->sizeB - d->sizeA, static_cast<int32_t>(f));
  }
  return a;
}

// A light's colour dims by the factor that sizes other entries; its size follows its kind.
int32_t LightSize(const EffectGroup* g, const EffectGroupEntry* e, const EffectDefinitionEntry* d, int32_t t) {
  const int32_t a = d->sizeA + e->randomOffset;
  const int32_t b = d->sizeB + e->randomOffset;
  const LightTypeRecord* type = EntryLightType(d);
  const int32_t colour[3] = {type ? type->red : 0, type ? type->green : 0, type ? type->blue : 0};
  int32_t out[3] = {colour[0], colour[1], colour[2]};
  int32_t size = a;
  if (d->flags & EEDF_SPEEDDEPENDENT) {
    const int32_t s = Mul16(ObjGetTunedSpeed(Owner(g)), d->speedFactor);
    const int32_t v = SaturateToInt32(std::llabs(static_cast<int64_t>(Owner(g)->speed)));
    if (s > 0) {
      for (int i = 0; i < 3; ++i) out[i] = colour[i] - MulDiv(colour[i], s, SaturateToInt32(int64_t{s} + v));
    }
    size = b;
  } else if (d->flags & (EEDF_GROWANDSHRINK | EEDF_GROW)) {
    const bool both = d->flags & EEDF_GROWANDSHRINK;
    int64_t f = 0;
    if (d->duration != 0) {
      f = both ? static_cast<int64_t>(2) * t * 65536 / d->duration - 65536 : static_cast<int64_t>(t) * 65536 / d->duration;
      f = std::min<int64_t>(65536, std::max<int64_t>(both ? -65536 : 0, f));
    }
    const int32_t f32 = static_cast<int32_t>(f);
    const int32_t factor = both ? Mul16(f32, f32) : f32;
    for (int i = 0; i < 3; ++i) out[i] = colour[i] - Mul16(colour[i], factor);
    size = 0;
  }
  if (type) B3D_LightSetColor(EntryInstance(e), out[0], out[1], out[2]);
  return size;
}

void SetFade(InstanceRecord* instance, int32_t fade) {
  instance->fadeValue = fade;
  for (InstanceRecord* c = InstFirstChild(instance); c; c = InstNextSibling(c)) c->fadeValue = fade;
}

// Step 2: the entry's instance follows the owner.
void Follow(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d, int32_t t) {
  InstanceRecord* instance = EntryInstance(e);
  const InstanceRecord* ownerInstance = Owner(g)->instance.Get();
  FixedVector local{g->offset[0], g->offset[1], g->offset[2], 0};
  for (int i = 0; i < 3; ++i) {
    const int32_t o = (d->flags & EEDF_RELATIVESIZE) ? Mul16(d->offset[i], Owner(g)->radius) : d->offset[i];
    (&local.x)[i] += o;
  }
  FixedVector moved;
  MatrixMulVector(&moved, &ownerInstance->matrix, &local);
  AddVector(&instance->position, &ownerInstance->position, &moved);
  if (d->flags & EEDF_BULLETROT) {
    instance->matrix = g->impactMatrix;
  } else if (!(instance->flags & kInstFlat)) {
    MatrixMultiply(&instance->matrix, &g->matrix, &ownerInstance->matrix);
  }
  int32_t z = EntrySize(g, e, d, t);
  if (d->flags & EEDF_LIGHT) z = LightSize(g, e, d, t);
  if (d->flags & EEDF_NOZTEST) instance->flags2 |= 0x8 | 0x10;
  if (d->rotation >= 1 && d->rotation <= 0xFFFF) z = Mul16(z, 65536 - RandomBelow(d->rotation));
  if (d->flags & EEDF_RELATIVESIZE) z = Mul16(z, Owner(g)->radius);
  B3D_InstSetSize(instance, z);
  if ((d->flags & EEDF_FADEOUT) && !(d->flags & EEDF_PROPAGATE)) {
    int32_t q = 0;
    if (d->duration != 0 && t >= 0) q = SaturateToInt32(static_cast<int64_t>(t) * 65536 / d->duration);
    int32_t fade = SaturateToInt32(254 - ((static_cast<int64_t>(q) * 255 + 0x8000) >> 16));
    if (fade < 1) fade = 1;
    SetFade(instance, fade);
  }
  if (instance->flags & kInstLensFlare) {
    B3D_LightSetColor(instance, kLensFlareColour, kLensFlareColour, kLensFlareColour);
  }
}

// A wreck keeps its owner's (and the carrier's) instance tree and object from being cleared away.
void MarkWreck(EffectGroup* g) {
  for (SpaceObject* o : {g->owner.Get(), g->second.Get()}) {
    if (!o) continue;
    InstOrFlags(o->instance.Get(), kWreckInstFlags, 0);
    o->flags |= kObjFlagWreck;
  }
}

// False when the event's handler took the owner, its instance or the group away.
bool LeaveWreck(EffectGroup* g, const EffectDefinitionEntry* d) {
  SpaceObject* owner = g->owner.Get();
  if (!(d->flags & EEDF_WRECK) || g->eventValue == 0 || !owner) return true;
  MarkWreck(g);
  EventRaise raise(kWreckRaise, {owner});
  RaiseCreateWreck(raise, g->eventValue);
  return GroupOutlived(g, raise, owner);
}

// A cut child has stopped once its job no longer plays or has reported its end.
bool PathStopped(const InstanceRecord* child) {
  return !(child->jobFlags & kJobPlaying) || (child->jobFlags & kJobEndReported);
}

// Step 3: a cut entry whose children stopped playing ends. False when an event's handler took the
// owner or the group away.
bool EndCut(EffectGroup* g, EffectGroupEntry* e, const EffectDefinitionEntry* d) {
  bool playing = false;
  for (InstanceRecord *c = InstFirstChild(EntryInstance(e)), *next = nullptr; c; c = next) {
    next = InstNextSibling(c);
    if (!PathStopped(c)) {
      playing = true;
    } else if (!(d->flags & EEDF_CUTKEEPBODY)) {
      FreeInstance(c);
    }
  }
  if (playing) return true;
  if ((d->flags & (EEDF_DEBRIS | EEDF_DEBRISMAP)) && g->eventValue != 0) {
    const SpaceObject* owner = g->owner.Get();
    EventRaise raise(kDebrisRaise, {owner});
    RaiseCreateDebris(raise, g->eventValue);
    if (!GroupOutlived(g, raise, owner)) return false;
  }
  if (!LeaveWreck(g, d)) return false;
  FreeEntryInstance(e);
  e->state = (d->flags & EEDF_PARTICLEGENERATOR) ? 1 : 2;
  return true;
}

void FadePartOwner(EffectGroup* g, int32_t fadeDelay) {
  SpaceObject* owner = g->owner.Get();
  if (!owner || owner->objClass != kClassBodyObject) return;
  if (fadeDelay != INT32_MIN) {
    const int32_t u = GroupTime(g) - fadeDelay;
    int32_t fade = 1;
    if (u <= 0) {
      fade = 255;
    } else if (u < 1000) {
      fade = 128 + (-254 * (2 * u - 1000)) / 2000;
    }
    owner->instance.Get()->fadeValue = fade;
  }
  if (owner->instance.Get()->fadeValue == 255) owner->instance.Get()->fadeValue = 0;
}

bool TimedOut(const EffectGroup* g, const EffectDefinitionEntry* d) {
  return (d->flags & EEDF_TIMEOUT) && GroupTime(g) >= d->startDelay + d->duration;
}

void MarkPartForRemoval(SpaceObject* owner, const EffectGroup* removed) {
  if (!owner || owner->objClass != kClassBodyObject) return;
  LIST_FOR_EACH_SAFE(node, next, &gGroups) {
    const EffectGroup* g = GroupOf(node);
    if (g != removed && g->owner.Is(owner) && g->keyA == removed->keyA && g->row == removed->row) return;
  }
  owner->flags |= kObjFlagRemove;
  // Releasing the part frees its groups, the caller's among them, under the caller's walk: the
  // groups are let go first (the walk frees groups without an owner) and freed by it alone.
  LIST_FOR_EACH_SAFE(node, next, &gGroups) {
    if (GroupOf(node)->owner.Is(owner)) GroupOf(node)->owner.Clear();
  }
  ObjReleaseReferences(owner, 0);
}

// A stepped group that returned 0: true when something is left in it.
bool TrimGroup(EffectGroup* g) {
  bool left = false;
  for (int32_t i = 0; i < g->row->entryCount; ++i) {
    EffectGroupEntry* e = &g->entries[i];
    const EffectDefinitionEntry* d = &g->row->entries[i];
    if (e->state == 0) {
      left = true;
    } else if (const InstanceRecord* instance = EntryInstance(e)) {
      if (!(instance->flags & kInstEnding) && !TimedOut(g, d)) {
        left = true;
      } else {
        FreeEntryInstance(e);
        e->state = 2;
      }
    }
  }
  return left;
}

// Takes the particle system out of the engine's list and table and frees it with its node.
void FreeEmitter(ParticleEmitterNode* n) {
  ListRemove(&n->node);
  if (EmitterRecord* system = n->system) {
    // Without an engine its particle list is gone, and the record's links with it.
    if (gEngine3D) ListRemove(&system->node);
    HashTable* table = gEngine3D ? gEngine3D->particleTable : nullptr;
    if (table && system->handle != 0 && HashGet(table, system->handle) == reinterpret_cast<HashValue>(system)) {
      HashRemove(table, system->handle);
    }
    MemFreeIfSet(system->emissions);
    MemFreeIfSet(system);
  }
  MemFreeIfSet(n);
}

// A generator's time-out ends the owner's generator emitters of its particle type. Emitters of
// other types stay wholly in place: their systems still run in the engine's list.
void RemoveGeneratorEmitters(const SpaceObject* owner, int32_t particleType) {
  if (!gEmittersReady) return;
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) {
    ParticleEmitterNode* n = EmitterOf(node);
    if (n->owner.Is(owner) && n->key > kGeneratorKeyBase && n->system && n->system->type == particleType) {
      FreeEmitter(n);
    }
  }
}

// An effect record whose removal waits for the end of the stretch (see RemoveEffectInstance).
constexpr uint32_t kFxFreeQueued = 0x80000000u;

void FreeEffectInstance(EffectInstance* fx) {
  CheckRealFreeAllowed("sector effect", fx);
  ForgetDeferredFree(fx);
  ListRemove(&fx->node);
  // A queued one's instance went its own way; its handle may name another record by now.
  InstanceRecord* instance = (fx->flags & kFxFreeQueued) ? nullptr : EffectInstanceRecord(fx);
  if (instance) FreeInstance(instance);
  MemFreeIfSet(fx);
}

// A removal while a stretch of deferred frees runs (a script's, or the frame's own step ending an
// effect whose time is up): the instance goes the way a script's instance free goes (its handle at
// once, the record at the end of the stretch), and the effect record stays listed, marked so the
// steps pass it by, until the same end.
void FinishEffectInstance(void* record) {
  auto* fx = static_cast<EffectInstance*>(record);
  ListRemove(&fx->node);
  MemFreeIfSet(fx);
}

void RemoveEffectInstance(EffectInstance* fx) {
  if (fx->flags & kFxFreeQueued) return;
  if (!DeferringFrees()) {
    FreeEffectInstance(fx);
    return;
  }
  fx->flags |= kFxFreeQueued;
  if (InstanceRecord* instance = EffectInstanceRecord(fx)) ScriptFreeInstance(instance);
  DeferFree(fx, FinishEffectInstance);
}

int32_t BodySize(int32_t body) {
  const BodyRecord* record = body >= 0 ? B3D_FindBody(body) : nullptr;
  return record && record->meshCount > 0 && record->meshes[0] ? record->meshes[0]->size : 0;
}

// The children of a playing cut root shrink toward the end time and go as their paths stop;
// false once none plays.
bool StepCutRoot(EffectInstance* fx, uint32_t now) {
  InstanceRecord* root = EffectInstanceRecord(fx);
  const int64_t remaining = std::max<int64_t>(0, static_cast<int32_t>(fx->endTime - now));
  bool playing = false;
  for (InstanceRecord *c = InstFirstChild(root), *next = nullptr; c; c = next) {
    next = InstNextSibling(c);
    const int64_t size = static_cast<int64_t>(BodySize(c->bodyId)) * root->size / 4000;
    B3D_InstSetSize(c, SaturateToInt32(size * remaining / 9000));
    if (PathStopped(c)) {
      FreeInstance(c);
    } else {
      playing = true;
    }
  }
  return playing;
}

void RestartStoppedPaths(EffectInstance* fx) {
  for (InstanceRecord* c = InstFirstChild(EffectInstanceRecord(fx)); c; c = InstNextSibling(c)) {
    if (!PathStopped(c)) continue;
    if (CutRecord* cut = GetCutByHandle(c->cutHandle)) StartInstancePath(c, cut, c->pathNumber);
  }
}

void StepEffectInstance(EffectInstance* fx) {
  const uint32_t now = Now();
  InstanceRecord* instance = EffectInstanceRecord(fx);
  if (fx->state == 1 && static_cast<int32_t>(now - fx->startTime) >= 0) {
    fx->state = 2;
    if (instance) instance->flags &= ~kInstHidden;
  }
  if (fx->flags & 4) {
    if (!instance) {
      if (fx->state >= 2) RemoveEffectInstance(fx);
    } else if (fx->state == 2) {
      if (!StepCutRoot(fx, now)) RemoveEffectInstance(fx);
    } else if (fx->state == 3) {
      RestartStoppedPaths(fx);
    }
    return;
  }
  if (fx->state != 2) return;
  if (static_cast<int32_t>(now - fx->endTime) >= 0 || !instance || (instance->flags & kInstEnding)) {
    RemoveEffectInstance(fx);
    return;
  }
  const int32_t step = gSystem ? static_cast<int32_t>(gSystem->frameStep) : 0;
  FixedVector delta{instance->velocity.x * step / 1000, instance->velocity.y * step / 1000,
                    instance->velocity.z * step / 1000, 0};
  AddVectorTo(&instance->position, &delta);
  if (fx->flags & 1) {
    const auto span = static_cast<int32_t>(fx->endTime - fx->startTime);
    const auto done = static_cast<int32_t>(now - fx->startTime);
    B3D_InstSetSize(instance, fx->sizeA + MulDiv(fx->sizeB - fx->sizeA, done, span));
  }
}

// Every emitter follows its owner: intensity from the owner's speed over its type's speed (a
// ship's speed tuning included), the owner instance's place, turn and motion, and the owner's
// speed as the emission's extra speed, so a faster owner leaves its particles closer together.
void AdvanceEmitters() {
  if (!gEmittersReady || !gEngine3D) return;
  const auto now = static_cast<int32_t>(Now());
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) {
    ParticleEmitterNode* n = EmitterOf(node);
    EmitterRecord* system = n->system;
    // An owner a script freed is passed over: its release removes the node, and until then the
    // emitter emits nothing.
    SpaceObject* owner = n->owner.Get();
    if (!system || !owner || !owner->instance || system->type < 0 || system->type >= kParticleTypeCount) continue;
    InstanceRecord* instance = owner->instance.Get();
    system->intensity = FixedDiv(owner->speed, ObjGetTunedSpeed(owner));
    system->scene = instance->scene;
    Quaternion turn;
    QuaternionFromMatrix(&turn, &instance->matrix);
    // A ship flying backwards spaces its particles by how fast it goes, as forwards.
    const int32_t extraSpeed = SaturateToInt32(std::llabs(static_cast<int64_t>(owner->speed)));
    EmitParticles(system, &instance->position, &turn, &instance->velocity, extraSpeed, now);
  }
}

}  // namespace

ListHead* EffectGroupList() {
  EnsureLists();
  return &gGroups;
}

ListHead* EffectInstanceList() {
  EnsureLists();
  return &gInstances;
}

ListHead* ParticleEmitterList() { return gEmittersReady ? &gEmitters : nullptr; }

void SetEffectSoundSink(EffectSoundSink sink) { gSoundSink = sink; }
EffectSoundSink GetEffectSoundSink() { return gSoundSink; }

int32_t EffectFrameRandom() { return gFrameRandom; }

namespace {

EffectGroup* AddOrRestartGroup(int32_t keyA, int32_t keyB, int32_t rowIndex, SpaceObject* owner, SpaceObject* second,
                               int32_t eventValue, int32_t extraValue, const int32_t* offset, int32_t delay,
                               const FixedMatrix* matrix) {
  EffectDefinitionRow* row = EffectRowAt(rowIndex);
  if (!row) return nullptr;
  EnsureLists();
  LIST_FOR_EACH_SAFE(node, next, &gGroups) {
    EffectGroup* g = GroupOf(node);
    if (g->released || g->owner.Get() != owner || g->keyA != keyA || g->keyB != keyB) continue;
    SetOffset(g, offset);
    if (matrix) g->matrix = *matrix;
    StartGroup(g, delay, true);
    return g;
  }
  auto* g = static_cast<EffectGroup*>(MemCalloc(sizeof(EffectGroup)));
  if (!g) return nullptr;
  if (row->entryCount > 0) {
    g->entries = static_cast<EffectGroupEntry*>(MemCalloc(sizeof(EffectGroupEntry) * row->entryCount));
    if (!g->entries) {
      MemFreeIfSet(g);
      return nullptr;
    }
    for (int32_t i = 0; i < row->entryCount; ++i) g->entries[i].group = g;
  }
  g->row = row;
  g->owner = owner;
  g->second = second;
  g->eventValue = eventValue;
  g->extraValue = extraValue;
  g->keyA = keyA;
  g->keyB = keyB;
  SetOffset(g, offset);
  if (matrix) {
    g->matrix = *matrix;
  } else {
    MatrixSetIdentity(&g->matrix);
  }
  MatrixSetIdentity(&g->impactMatrix);
  ListAddTail(&gGroups, &g->node);
  StartGroup(g, delay, false);
  return g;
}

}  // namespace

EffectGroup* AddEffectGroup(int32_t keyA, int32_t keyB, int32_t rowIndex, SpaceObject* owner, SpaceObject* second,
                            int32_t eventValue, int32_t extraValue, const int32_t* offset, int32_t delay,
                            const FixedMatrix* matrix) {
  // The first update may raise events whose handlers take the owner and so the group away; the
  // caller then gets none.
  GroupHold hold;
  EffectGroup* g = AddOrRestartGroup(keyA, keyB, rowIndex, owner, second, eventValue, extraValue, offset, delay, matrix);
  return g && !g->released ? g : nullptr;
}

int32_t UpdateEffectGroup(EffectGroup* g) {
  const SpaceObject* owner = g && !g->released ? g->owner.Get() : nullptr;
  if (!owner || !owner->instance) return 0;
  // The events below may take the owner, its instance or this group away: after each the update
  // finds them again and stops when one is gone.
  GroupHold hold;
  int32_t result = 0;
  int32_t fadeDelay = INT32_MIN;
  for (int32_t i = 0; i < g->row->entryCount; ++i) {
    EffectGroupEntry* e = &g->entries[i];
    const EffectDefinitionEntry* d = &g->row->entries[i];
    if (e->state == 0 && !EntryInstance(e)) {
      if (GroupTime(g) < d->startDelay) {
        if (d->flags & EEDF_FADEOUTBODY) fadeDelay = d->startDelay;
        continue;
      }
      const bool started = StartEntry(g, e, d, &result);
      if (!GroupOutlived(g, owner)) return result;  // a break-up's reference release tells scripts
      if (!started) continue;
    }
    if (d->flags & EEDF_FADEOUTBODY) fadeDelay = d->startDelay;
    if (!EntryInstance(e)) continue;
    const int32_t t = GroupTime(g) - d->startDelay;
    Follow(g, e, d, t);
    if ((d->flags & (EEDF_CUT | EEDF_DEBRIS | EEDF_DEBRISMAP)) && EntryInstance(e) && !EndCut(g, e, d)) return result;
    if (EntryInstance(e) && TimedOut(g, d)) {
      if (d->flags & EEDF_PARTICLEGENERATOR) RemoveGeneratorEmitters(owner, d->lensFlareId);
      if (!LeaveWreck(g, d)) return result;
      FreeEntryInstance(e);
      e->state = 2;
    }
  }
  FadePartOwner(g, fadeDelay);
  return result;
}

InstanceRecord* EffectInstanceRecord(const EffectInstance* fx) {
  return fx ? GetInstanceByHandle(fx->instanceHandle) : nullptr;
}

void SetEffectInstanceRecord(EffectInstance* fx, InstanceRecord* instance) {
  fx->instanceHandle = instance ? instance->handle : 0;
}

InstanceRecord* EffectEntryInstance(const EffectGroupEntry* entry) { return entry ? EntryInstance(entry) : nullptr; }

void StepObjectEffects() {
  EnsureLists();
  gFrameRandom = RandomBelow(1000) * 1000000;
  LIST_FOR_EACH_SAFE(node, next, &gInstances) {
    if (!(EffectInstanceOf(node)->flags & kFxFreeQueued)) StepEffectInstance(EffectInstanceOf(node));
  }
  // Groups let go during the walk's events stay listed and are freed here or when the walk ends.
  // The cursor keeps the walk's place whatever the events free, and updates each group once: one
  // a handler starts meanwhile was updated by its start and is not updated again in this frame.
  GroupHold hold;
  ListCursor walk(&gGroups);
  // An owner whose groups directly following the one just updated wait a frame; any other group
  // in between ends the wait.
  const SpaceObject* waiting = nullptr;
  while (ListNode* node = walk.Next()) {
    EffectGroup* g = GroupOf(node);
    // A group whose owner went, told or not (a script's free of it), goes too.
    if (!g->owner.Get()) {
      waiting = nullptr;
      FreeGroup(g);
      continue;
    }
    if (waiting) {
      if (g->owner.Is(waiting)) continue;
      waiting = nullptr;
    }
    const int32_t updated = UpdateEffectGroup(g);
    if (!g->owner.Get()) {
      FreeGroup(g);
      continue;
    }
    if (updated == 1) {
      // The groups that follow with the same owner wait a frame.
      waiting = g->owner.Get();
      continue;
    }
    if (!TrimGroup(g)) {
      SpaceObject* owner = g->owner.Get();
      MarkPartForRemoval(owner, g);
      FreeGroup(g);
    }
  }
  if (gSystem && (gSystem->d3dFlags & kD3DParticles)) AdvanceEmitters();
  if (gEngine3D && !(gEngine3D->engineFlags & kEngineReplaying)) UpdateParticles();
}

void RemoveObjectEffects(SpaceObject* object) {
  if (!object) return;
  EnsureLists();
  LIST_FOR_EACH_SAFE(node, next, &gGroups) {
    EffectGroup* g = GroupOf(node);
    if (g->second.Is(object)) g->second.Clear();
    if (g->owner.Is(object)) ReleaseGroup(g);
  }
  if (!gEmittersReady) return;
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) {
    if (EmitterOf(node)->owner.Is(object)) FreeEmitter(EmitterOf(node));
  }
}

void RemoveSceneEffectInstances(SceneRecord* scene) {
  if (!scene) return;
  EnsureLists();
  LIST_FOR_EACH_SAFE(node, next, &gInstances) {
    EffectInstance* fx = EffectInstanceOf(node);
    // An effect instance without an instance belongs to no scene; it stays for its owner.
    const InstanceRecord* instance = EffectInstanceRecord(fx);
    if (!instance || instance->scene != scene) continue;
    RemoveEffectInstance(fx);
  }
}

void ClearEffectInstances() {
  EnsureLists();
  LIST_FOR_EACH_SAFE(node, next, &gInstances) {
    RemoveEffectInstance(EffectInstanceOf(node));
  }
  if (!gEmittersReady) return;
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) FreeEmitter(EmitterOf(node));
}

void FreeEffectGroups() {
  EnsureLists();
  LIST_FOR_EACH_SAFE(node, next, &gGroups) ReleaseGroup(GroupOf(node));
}

ParticleEmitterNode* StartParticleEmitter(int32_t key, int32_t particleType, SpaceObject* owner,
                                          const FixedVector* position) {
  if (!gEmittersReady || !gEngine3D || !owner || !owner->instance) return nullptr;
  const FixedVector at = position ? *position : FixedVector{};
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) {
    ParticleEmitterNode* n = EmitterOf(node);
    if (!n->owner.Is(owner) || n->key != key) continue;
    if (n->system) n->system->position = at;
    return n;
  }
  if (particleType < 0 || particleType >= kParticleTypeCount) return nullptr;
  const ParticleTypeRow& row = gEngine3D->particleTypes[particleType];
  const int32_t kinds = row.kinds && row.kindCount > 0 ? row.kindCount : 0;
  auto* n = static_cast<ParticleEmitterNode*>(MemCalloc(sizeof(ParticleEmitterNode)));
  auto* system = static_cast<EmitterRecord*>(MemCalloc(sizeof(EmitterRecord)));
  auto* emissions = kinds ? static_cast<ParticleEmission*>(MemCalloc(sizeof(ParticleEmission) * kinds)) : nullptr;
  if (!n || !system || (kinds && !emissions)) {
    MemFreeIfSet(emissions);
    MemFreeIfSet(system);
    MemFreeIfSet(n);
    return nullptr;
  }
  const InstanceRecord* instance = owner->instance.Get();
  const auto now = static_cast<int32_t>(Now());
  system->type = particleType;
  system->position = at;
  MatrixSetIdentity(&system->orientation);
  system->intensity = FixedDiv(owner->speed, ObjGetTunedSpeed(owner));
  system->previousTime = now;
  system->previousPosition = instance->position;
  QuaternionFromMatrix(&system->previousOrientation, &instance->matrix);
  system->scene = instance->scene;
  system->emissionCount = kinds;
  system->emissions = emissions;
  for (int32_t k = 0; k < kinds; ++k) {
    emissions[k].kind = &row.kinds[k];
    emissions[k].lastSpawnTime = now;
  }
  ListAddTail(&gEngine3D->particleList3, &system->node);
  if (gEngine3D->particleTable) {
    system->handle = HashInsertNewKey(gEngine3D->particleTable, reinterpret_cast<HashValue>(system));
  }
  n->system = system;
  n->key = key;
  n->owner = owner;
  ListAddTail(&gEmitters, &n->node);
  return n;
}

void MakeParticleEmitterList() {
  FreeParticleEmitterList();
  ListInit(&gEmitters);
  gEmittersReady = true;
}

void FreeParticleEmitterList() {
  if (!gEmittersReady) return;
  LIST_FOR_EACH_SAFE(node, next, &gEmitters) FreeEmitter(EmitterOf(node));
  gEmittersReady = false;
}

namespace {

void PushObject(SpaceObject* o, const FixedVector* p) {
  for (int i = 0; i < 3; ++i) o->refAngles[i] = o->angles[i];
  uint32_t yaw = 0, pitch = 0;
  AnglesFromVector(p, &yaw, &pitch);
  o->turnRates[0] = o->angles[0] + static_cast<int32_t>(yaw) / 30000;
  o->turnRates[1] = o->angles[1] + static_cast<int32_t>(pitch) / 30000;
  o->turnRates[2] = o->angles[2] + RandomBelow(13);
  if (o->turnRates[0] == 0 && o->turnRates[1] == 0 && o->turnRates[2] == 0) {
    for (int32_t& a : o->refAngles) a = 0;
  }
  AddVectorTo(&o->baseVelocity, p);
}

bool Pushable(const SpaceObject* o) {
  return o->objClass == kClassShip && !(o->flags2 & 0x80) && !ShipIsLargeClass(o);
}

void Push(EffectGroup* g) {
  SpaceObject* owner = g->owner.Get();
  if (!owner || !Pushable(owner)) return;
  // The entry being started runs whether or not anything is pushed.
  SpaceObject* pusher = g->second.Get();
  if (!pusher || pusher->speed == 0 || !pusher->instance) return;
  const int32_t s = pusher->speed / 8;
  FixedVector forward{0, 0, s, 0};
  FixedVector p;
  MatrixMulVector(&p, &pusher->instance.Get()->matrix, &forward);
  PushObject(owner, &p);
  ListHead* siblings = owner->parent ? ObjectChildren(owner->parent) : nullptr;
  if (!siblings) return;
  LIST_FOR_EACH_SAFE(node, next, siblings) {
    SpaceObject* o = ObjectOfNode(node);
    if (o == owner || !o->instance || !Pushable(o) || (o->flags & 0x2)) continue;
    FixedVector d;
    SubVector(&d, &owner->instance.Get()->position, &o->instance.Get()->position);
    if (MaxOf3(std::abs(d.x), std::abs(d.y), std::abs(d.z)) >= 600000) continue;
    SubVector(&d, &pusher->instance.Get()->position, &o->instance.Get()->position);
    const int64_t len2 = static_cast<int64_t>(d.x) * d.x + static_cast<int64_t>(d.y) * d.y + static_cast<int64_t>(d.z) * d.z;
    const int32_t length = static_cast<int32_t>(IntSqrt64(static_cast<uint64_t>(len2)));
    int32_t k = 0;
    if (length >= 600000) {
      k = s;
    } else if (length > 0) {
      k = s / 2 + static_cast<int32_t>(static_cast<int64_t>(s) * (length - 300000) / 600000);
    }
    FixedVector q = d;
    SetVectorLength(&q.x, &q.y, &q.z, 65536);
    FixedVector push{Mul16(q.x, k), Mul16(q.y, k), Mul16(q.z, k), 0};
    PushObject(o, &push);
  }
}

}  // namespace
