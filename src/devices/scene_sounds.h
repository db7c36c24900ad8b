// The sound operations the floors below the sound devices call through their hooks: the scene
// engine's looped member sounds with their 3D placement, the 3D listener that follows the
// listener camera, the universe's sounds at objects and the object effects' unpositioned sounds.
// Bound by the game's wiring; each one asks for the sound module and the device itself and
// answers "nothing played" (-1, 0, false) or does nothing while either is missing, so the
// wiring may bind them before the sound devices start and keep them bound after shutdown.
#pragma once

#include <cstdint>

struct BodySound;
struct FixedVector;
struct InstanceRecord;

// A member's sample started looped at `volume` (0 to 255): the channel; kSceneSoundRetry while
// nothing can play it yet (no sound module, no playing output, no free channel), so the member
// keeps its sample; -1 when the sample cannot be loaded.
int32_t PlayMemberSoundLooped(int32_t sampleId, int32_t volume);
// The 3D set-up of a started member sound from its body's sound parameters: volume, the outside
// and inside cone angles, the cone orientation, and the distance up to which it keeps its full
// volume, widened by `distanceOffset`.
void SetMemberSoundParameters(int32_t channel, const BodySound* sound, int32_t distanceOffset);
// Position and velocity relative to the listener, applied with the next listener commit.
void SetMemberSoundPosition(int32_t channel, const FixedVector* position, const FixedVector* velocity);
void SetMemberSoundVolume(int32_t channel, int32_t volume);
// Applies the deferred settings and starts a 3D member sound that waits for its set-up.
void CommitMemberSound(int32_t channel);
void StopMemberSound(int32_t channel, int32_t sampleId);

// The listener: its deferred settings applied (false without a listener or when that fails), and
// its orientation, position and velocity put back (false when any of the three fails).
bool CommitSoundListener();
bool ResetSoundListenerPlacement();

// A bank sound at an instance (centred without one); 1 when it was handed on, else 0.
int32_t PlaySoundAtInstance(int32_t soundId, InstanceRecord* instance);
// A bank sound played unpositioned, as the object effects play theirs.
void PlayEffectSound(int32_t soundId);
