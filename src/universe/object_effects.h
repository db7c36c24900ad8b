// The object effects: effect groups that play one effect row on an owner object (instances,
// lights and break-up steps that start, follow the owner, grow, flicker, fade and end), the
// short-lived effect instances outside any group and the particle emitters. The game loop steps
// them once per frame; the simulation and the explosion code start them; object destruction and
// the save writer remove them. They never free the owner object itself.
#pragma once

#include <cstdint>

#include "core/fixed_math.h"
#include "core/record_ref.h"
#include "render/records/list_records.h"
#include "render/records/particle_records.h"

struct SceneRecord;
struct SpaceObject;
struct InstanceRecord;
struct EffectDefinitionRow;
struct EffectGroup;

struct EffectGroupEntry {
  EffectGroup* group;
  // The entry's instance (scene instance, light or cut root) by its handle: it lives in the
  // owner's scene, whose free takes it along, so it is looked up on every use.
  uint32_t instanceHandle;
  int32_t state;         // 0 waiting, 1 running, 2 finished
  int32_t randomOffset;  // 16.16
};

struct EffectGroup {
  ListNode node;
  EffectDefinitionRow* row;
  EffectGroupEntry* entries;
  // The objects it plays on; their releases end the group, but a script may free either first.
  RecordRef<SpaceObject> owner;
  RecordRef<SpaceObject> second;
  int32_t eventValue;
  int32_t extraValue;
  int32_t keyA, keyB;
  uint32_t startTime;
  int32_t offset[4];
  FixedMatrix matrix;
  FixedMatrix impactMatrix;
  // Let go while code that holds groups across script events ran (its owner went, or all groups
  // did): no owner, no row, no instances; freed once nothing holds groups any more.
  bool released;
};

struct EffectInstance {
  ListNode node;
  uint32_t startTime, endTime;
  // Its instance, by handle: the instance lives in a scene a script may free at any time.
  uint32_t instanceHandle;
  int32_t state;   // 1 waiting, 2 running, 3 restarting paths
  uint32_t flags;  // 1 size follows time, 4 root of a playing cut
  int32_t sizeA, sizeB;
};

struct ParticleEmitterNode {
  ListNode node;
  EmitterRecord* system;  // owned; entered in the engine's particle list and table
  int32_t key;
  RecordRef<SpaceObject> owner;  // its release removes the node; a script may free it first
};

// Keys of the emitters a particle-generator cut starts: 301 + a draw below 10. A generator's
// time-out removes the owner's emitters above kGeneratorKeyBase.
constexpr int32_t kGeneratorKeyBase = 300;

// The three lists; the emitter list is absent until MakeParticleEmitterList.
ListHead* EffectGroupList();
ListHead* EffectInstanceList();
ListHead* ParticleEmitterList();

// Finds the group of (owner, key a, key b) and restarts it, or creates and starts one; null for a
// row index outside the table or when memory fails.
EffectGroup* AddEffectGroup(int32_t keyA, int32_t keyB, int32_t rowIndex, SpaceObject* owner, SpaceObject* second,
                            int32_t eventValue, int32_t extraValue, const int32_t* offset, int32_t delay,
                            const FixedMatrix* matrix);
// One group's per-frame update; the break-up result when a break-up entry ran, else 0. The
// update stops where an event's handler took the owner, its instance or the group away; a group
// let go that way is freed when the update returns (or, inside the effects step, by the step).
int32_t UpdateEffectGroup(EffectGroup* group);
// The entry's instance, or null when it has none or it was freed under the entry.
InstanceRecord* EffectEntryInstance(const EffectGroupEntry* entry);
// An effect instance's instance, null once it is gone; and the one it is to hold.
InstanceRecord* EffectInstanceRecord(const EffectInstance* fx);
void SetEffectInstanceRecord(EffectInstance* fx, InstanceRecord* instance);
void StepObjectEffects();
void RemoveObjectEffects(SpaceObject* object);
// Removes the effect instances that live in the scene (SA_DeleteAllEffects, a sector's removal).
// Inside a stretch of deferred frees their instances' handles go at once and the records wait
// for the stretch's end, so a walk or a raiser standing on one still reads it.
void RemoveSceneEffectInstances(SceneRecord* scene);
void ClearEffectInstances();
void FreeEffectGroups();
// The owner's emitter of this key gets the new position; otherwise an emitter of the particle
// type is made at `position` (in the owner instance's frame). Null without an emitter list, for
// a type outside the table, or when memory fails; the effect then plays without particles.
ParticleEmitterNode* StartParticleEmitter(int32_t key, int32_t particleType, SpaceObject* owner,
                                          const FixedVector* position);
void MakeParticleEmitterList();
void FreeParticleEmitterList();

// The frame's random value (below 1000, times 1000000), for propagation keys.
int32_t EffectFrameRandom();

// Sounds the effects play unpositioned; the game binds the sound layer's player, null plays nothing.
using EffectSoundSink = void (*)(int32_t sound);
void SetEffectSoundSink(EffectSoundSink sink);
EffectSoundSink GetEffectSoundSink();
