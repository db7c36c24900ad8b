// The sound operations behind the scene engine's, the universe's and the object effects' sound
// hooks (see scene_sounds.h). Called only through those hooks, which the game's wiring binds.
// Everything goes through the sound core's channel slots and the device's channel and listener
// operations; nothing here chooses a channel or touches the output itself.
#include "devices/scene_sounds.h"

#include <algorithm>

#include "core/fixed_math.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "devices/sound_module.h"
#include "render/records/body_records.h"
#include "scene/scene_small_ops.h"

namespace {

constexpr uint32_t kLoadFlagMask = 0xFFFF;
constexpr int16_t kThreeDControlPriority = 255;
constexpr int16_t kLowestPriority = 1;
constexpr int32_t kFullVolume = 255;

bool OutputPlays() {
  return gScriptSound && gSoundDevice && (gSoundDevice->flags & kAudioDevicePlays) &&
         !(gSoundDevice->flags & kAudioDeviceSilent);
}

bool ValidChannel(int32_t channel) { return channel >= 0 && channel < kSoundSlotCount; }

// The member sound's own slot: started by the looped play, so it loops. Another sound that took
// the channel over since is left alone.
bool ChannelLoops(int32_t channel) {
  if (!gScriptSound || !ValidChannel(channel)) return false;
  const SoundChannelSlot* slot = gScriptSound->slots[channel];
  return slot->priority != 0 && (slot->flags & kSlotLoops);
}

// A bank sound plays at its entry's priority, as the flat play of the bank would give it.
int16_t PriorityOf(const SoundBankEntry* entry) {
  if (!entry) return kLowestPriority;
  if (entry->flags & kSfx3DControl) return kThreeDControlPriority;
  return std::max(entry->priority, kLowestPriority);
}

}  // namespace

int32_t PlayMemberSoundLooped(int32_t sampleId, int32_t volume) {
  if (!OutputPlays()) return kSceneSoundRetry;
  SoundBankEntry* entry = FindSoundBankEntry(sampleId);
  SoundSample* sample = SoundLoadSample(sampleId, entry ? entry->flags & kLoadFlagMask & ~kSfxUnloadable : 0);
  if (!sample) return kNoChannel;
  if (entry) sample->volume = static_cast<int16_t>(entry->volume >= 0 ? ClampVolume(entry->volume) : kFullVolume);
  const int32_t channel = SoundPlayMemberSample(sampleId, ClampVolume(volume), PriorityOf(entry));
  // The sample loads, so a failed start wanted a channel or the output: a later frame may have one.
  return channel >= 0 ? channel : kSceneSoundRetry;
}

void SetMemberSoundParameters(int32_t channel, const BodySound* sound, int32_t distanceOffset) {
  if (!sound || !OutputPlays()) return;
  const int32_t minDistance = std::max(sound->ints2[0], 0) + distanceOffset;
  ChannelSet3DParameters(channel, ClampVolume(sound->shorts[0]), sound->ints1[0], sound->ints1[1], sound->fixed[0],
                         sound->fixed[1], sound->fixed[2], minDistance);
}

void SetMemberSoundPosition(int32_t channel, const FixedVector* position, const FixedVector* velocity) {
  if (!OutputPlays()) return;
  if (position) ChannelSet3DPosition(channel, position->x, position->y, position->z);
  if (velocity) ChannelSet3DVelocity(channel, velocity->x, velocity->y, velocity->z);
}

void SetMemberSoundVolume(int32_t channel, int32_t volume) {
  if (OutputPlays()) ChannelSetVolume(channel, ClampVolume(volume));
}

void CommitMemberSound(int32_t channel) {
  if (!OutputPlays()) return;
  ListenerCommit();
  // A 3D sample is set up first and started only now, with its place applied.
  if (ChannelLoops(channel) && (gSoundChannels[channel].flags & kChannelAwaits3D)) ChannelRestartLoop(channel);
}

void StopMemberSound(int32_t channel, int32_t sampleId) { SoundStopChannel(channel, sampleId); }

bool CommitSoundListener() { return ListenerCommit() != 0; }

bool ResetSoundListenerPlacement() {
  // All three are put back even when one fails.
  const bool orientation = ListenerResetOrientation() != 0;
  const bool position = ListenerResetPosition() != 0;
  const bool velocity = ListenerResetVelocity() != 0;
  return orientation && position && velocity;
}

int32_t PlaySoundAtInstance(int32_t soundId, InstanceRecord* instance) {
  // Without the sound module a bank sound would be marked unloadable for good.
  return gScriptSound ? SFX_PlaySound3D(0, 0, soundId, instance) : 0;
}

void PlayEffectSound(int32_t soundId) { PlaySoundAtInstance(soundId, nullptr); }
