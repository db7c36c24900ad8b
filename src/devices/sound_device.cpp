// The sound device: opening the output with its fall-backs, the 32 channel buffers and their reuse,
// volume and pan conversions, the 3D operations of channels and the listener, room presets and
// the master volume. Called by the game main (start, shutdown), the sound core (playing channels)
// and the scene engine (3D sounds). Never opens files (wave_file.cpp does) and never chooses a
// channel; a failure here costs a sound, never the game.
#include "devices/sound_device.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/system_block.h"
#include "platform/audio_device.h"

// Null until InitSound stores a record and again after ShutdownSound; Silent() counts null as
// silent, so every channel operation then answers failure.
AudioDevice* gSoundDevice = nullptr;
// One entry per device channel, indexed like the core's slots; InitSound zeroes the table, and a
// released entry goes back to SoundChannel{}, whose waveSerial 0 matches no wave.
SoundChannel gSoundChannels[kSoundChannelCount];

namespace {

// The device record is allocated and freed under this category; MemAlloc and MemFree must be given
// the same flags and size.
constexpr uint32_t kSoundMemory = MemCategoryFlags(kMemCatSound);

// Creation calls that answer "out of memory" are tried this often, with the low-memory hook
// between the tries.
constexpr int kCreateTries = 2;

// The primary mix is asked for with these controls, in this order.
constexpr uint32_t kPrimaryControls[] = {kAudioOutVolume | kAudioOutPan | kAudioOut3D, kAudioOut3D, 0};

// The listener's settings at start: sound speed for world units of a millimetre.
constexpr float kDopplerFactor = 1.0f;
constexpr float kDistanceFactor = 0.001f;
constexpr float kRolloffFactor = 1.5f;

constexpr int32_t kFullVolume = 255;
constexpr int32_t kConeOutsideVolume = -500;
constexpr float kMaxDistance = 2147483648.0f;
// Cone vectors arrive as 16.16 fixed point: dividing by this turns 65536 into 1.0 and 32768 into
// 0.5.
constexpr float kFixedOne = 65536.0f;
constexpr int32_t kCentrePan = 64;
// With the offset in PanToMillibels, pan 1 gives -9844, 64 gives -16 and 128 gives 9968, so the
// 0-to-128 range spans almost the full -10000 to 10000.
constexpr int32_t kPanStep = 156;
constexpr int32_t kLoopFrames = -1;

// Room presets: how many variants each room has.
constexpr int32_t kRoomVariants[] = {9, 9, 9, 9, 9, 9, 5, 6, 5, 3, 8, 6, 3, 26};
// Fourteen rooms; SFX_SetEAXRoom refuses any room at or above this.
constexpr int32_t kRoomCount = static_cast<int32_t>(sizeof kRoomVariants / sizeof kRoomVariants[0]);
constexpr int32_t kNoRoom = -1;

bool ValidChannel(int32_t channel) { return channel >= 0 && channel < kSoundChannelCount; }

// True for no device or the silent flag; LoseDevice clears that flag, so a device that lost its
// output does not count as silent here.
bool Silent() { return !gSoundDevice || (gSoundDevice->flags & kAudioDeviceSilent); }

// Null without a listener or for a bad channel, and null for a flat buffer, so every 3D channel
// operation then answers 0.
AudioOutBuffer* Buffer3D(int32_t channel) {
  if (!gSoundDevice || !gSoundDevice->hasListener || !ValidChannel(channel)) return nullptr;
  return gSoundChannels[channel].buffer3D;
}

// The record stays in gSoundDevice; only the output closes and the play, silent, environment and
// direct bits are cleared.
void LoseDevice(AudioDevice* device) {
  AudioOutClose();
  device->flags &= ~(kAudioDevicePlays | kAudioDeviceSilent | kAudioDeviceEnvironment | kAudioDeviceDirect);
}

// An out-of-memory answer runs the low-memory hook and tries again, up to twice; any other answer,
// success or failure, returns at once.
AudioOutResult OpenWithRetry() {
  AudioOutResult result = kAudioOutFailed;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    result = AudioOutOpen();
    if (result != kAudioOutOutOfMemory) break;
    CallLowMemoryHandler();
  }
  return result;
}

// Each setting is passed with the same final flag and then committed once.
void SetUpListener() {
  AudioOutListenerSetDopplerFactor(kDopplerFactor, true);
  AudioOutListenerSetDistanceFactor(kDistanceFactor, true);
  AudioOutListenerSetRolloffFactor(kRolloffFactor, true);
  AudioOutListenerSetPosition(0.0f, 0.0f, 0.0f, true);
  AudioOutListenerCommit();
}

// A 3D buffer only for a 3D sample that the 3D set-up places; a flat play needs the pan control.
bool Wants3DBuffer(const WaveRecord* wave, SoundPlacement placement) {
  return (wave->flags & kWave3D) && gSoundDevice->hasListener && placement == kSoundPlacedBySetUp;
}

AudioOutBuffer* CreateChannelBuffer(const WaveRecord* wave, SoundPlacement placement) {
  const bool is3D = Wants3DBuffer(wave, placement);
  const uint32_t controls =
      is3D ? kAudioOut3D | kAudioOutVolume | kAudioOutMuteAtMaxDistance : kAudioOutVolume | kAudioOutPan | kAudioOutFrequency;
  // Only the 16-bit flag is read: any wave without it is made as 8-bit.
  const uint16_t bits = (wave->flags & kWave16Bit) ? 16 : 8;
  // A file rate of 0 plays at kSampleDefaultFrequency, 1024.
  const uint32_t rate = wave->rate ? wave->rate : kSampleDefaultFrequency;
  AudioOutBuffer* buffer = nullptr;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const AudioOutResult result = AudioOutCreateBuffer(rate, bits, wave->length, controls, &buffer);
    if (result != kAudioOutOutOfMemory) break;
    CallLowMemoryHandler();
  }
  // Null when every try failed or the output answered anything but out of memory without a buffer.
  if (!buffer) return nullptr;
  // A flat buffer is centred at once; a failed write or pan releases the new buffer, so the caller
  // never keeps a half-made one.
  if (!AudioOutBufferWrite(buffer, wave->data, wave->length) || (!is3D && !AudioOutBufferSetPan(buffer, 0))) {
    AudioOutReleaseBuffer(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions.

int32_t PlayVolumeToMillibels(int32_t effectsVolume, int32_t volume) {
  // Play volume is scaled by 320 and then by 256: effects 255 and volume 255 give 203, then 203 *
  // 5000 / 256 - 5000 = -1036; a scaled 0 is full silence rather than -5000.
  const int32_t v = effectsVolume * volume / 320;
  if (v == 0) return kAudioOutSilence;
  return std::clamp(v * 5000 / 256 - 5000, kAudioOutSilence, 0);
}

// Scaled by 256 with no zero case: 256 and 256 give 0, 255 and 255 give 254 and so -40, and 0
// gives -5000 before the clamp.
int32_t ChannelVolumeToMillibels(int32_t effectsVolume, int32_t volume) {
  return std::clamp((volume * effectsVolume / 256) * 5000 / 256 - 5000, kAudioOutSilence, 0);
}

int32_t PanToMillibels(int32_t pan) {
  // Pan 0 is read as centre, so the leftmost value callers can reach is 1.
  if (pan == 0) pan = kCentrePan;
  return std::clamp(pan * kPanStep - 10000, -10000, 10000);
}

// 256 maps to 0, 255 to -6 and 0 to -1536; nothing clamps it.
int16_t MasterVolumeToMillibels(int32_t volume) { return static_cast<int16_t>((volume - 256) * 6); }

// ---------------------------------------------------------------------------------------------
// Start and shutdown.

AudioDevice* InitSound(uint32_t flags) {
  // A second start first tears the old device and its buffers down.
  if (gSoundDevice) ShutdownSound();
  auto* device = static_cast<AudioDevice*>(MemAlloc(sizeof(AudioDevice), kSoundMemory));
  if (!device) return nullptr;
  device->flags = flags;
  // The configured effects volume is capped at 255; with no system block it is full.
  device->effectsVolume = gSystem ? static_cast<int32_t>(std::min<uint32_t>(gSystem->effectsVolume, kFullVolume)) : kFullVolume;
  device->room = kNoRoom;
  std::memset(gSoundChannels, 0, sizeof gSoundChannels);
  gSoundDevice = device;
  // A silent start keeps the record and opens no output, so Silent() holds and sounds are only
  // timed.
  if (flags & kAudioDeviceSilent) return device;

  // These bits are cleared here and set again only by whichever open path succeeds.
  device->flags &= ~(kAudioDeviceEnvironment | kAudioDeviceDirect);
  bool open = false;
  // The environment path opens with retries; if the environment itself fails, the output is closed
  // and the plain open below is tried once, without retries.
  if (flags & kAudioDeviceEnvironment) {
    if (OpenWithRetry() == kAudioOutOk) {
      if (AudioOutOpenEnvironment()) {
        open = true;
        device->flags |= kAudioDeviceEnvironment;
      } else {
        AudioOutClose();
      }
    }
  }
  if (!open) {
    if (AudioOutOpen() != kAudioOutOk) {
      LoseDevice(device);
      return device;
    }
    device->flags |= kAudioDeviceDirect;
  }
  // Like a failed open, this keeps the record and returns it without an output.
  if (!AudioOutSetCooperativeLevel()) {
    LoseDevice(device);
    return device;
  }
  bool primary = false;
  // Each control set is tried in turn until one is accepted.
  for (uint32_t controls : kPrimaryControls) {
    if (AudioOutCreatePrimary(controls) == kAudioOutOk) {
      primary = true;
      break;
    }
  }
  // The only failure that frees the record: ShutdownSound clears gSoundDevice and the caller gets
  // null.
  if (!primary) {
    ShutdownSound();
    return nullptr;
  }
  device->hasListener = AudioOutHasListener();
  device->primaryRate = AudioOutGetPrimaryFormat().rate;
  device->startVolume = AudioOutGetPrimaryVolume();
  // Full master volume, which MasterVolumeToMillibels makes -6.
  SetMasterVolume(kFullVolume);
  if (device->hasListener) SetUpListener();
  return device;
}

void ShutdownSound() {
  AudioDevice* device = gSoundDevice;
  if (!device) return;
  // Every channel buffer is released before the output they belong to is closed.
  for (int32_t channel = 0; channel < kSoundChannelCount; ++channel) ReleaseSoundBuffer(channel);
  if (AudioOutIsOpen()) {
    AudioOutSetPrimaryVolume(device->startVolume);
    AudioOutClose();
  }
  gSoundDevice = nullptr;
  MemFree(device, sizeof(AudioDevice), kSoundMemory);
}

// ---------------------------------------------------------------------------------------------
// Channels.

int32_t SoundPlayChannel(SoundSample* sample, int32_t channel, int32_t frames, uint32_t frequency, int32_t pan,
                         int32_t volume, SoundPlacement placement) {
  // Answers kSoundPlayFailed, never a channel, when nothing can play.
  if (!sample || !sample->wave || Silent() || !ValidChannel(channel)) return kSoundPlayFailed;
  SoundChannel& entry = gSoundChannels[channel];
  const bool wants3D = Wants3DBuffer(sample->wave, placement);
  // An existing buffer is always stopped first, even when it is kept to replay the same wave.
  if (entry.buffer) {
    AudioOutBufferStop(entry.buffer);
    // A continued sample brings new data each time, so its buffer is never kept; nor is a buffer
    // of the other kind (3D or flat) than this play needs.
    if (entry.waveSerial != sample->wave->serial || (sample->flags & kSampleContinues) ||
        (entry.buffer3D != nullptr) != wants3D) {
      ReleaseSoundBuffer(channel);
    }
  }
  const int32_t panMillibels = PanToMillibels(pan);
  // Volume 0 and frequency 0 take the sample's own values.
  if (volume == 0) volume = sample->volume;
  const int32_t volumeMillibels = PlayVolumeToMillibels(gSoundDevice->effectsVolume, volume);
  if (frequency == 0) frequency = sample->frequency;
  // A lost buffer that cannot be restored fails the play but stays in the entry.
  if (entry.buffer && AudioOutBufferIsLost(entry.buffer) && !AudioOutBufferRestore(entry.buffer)) return kSoundPlayFailed;
  if (!entry.buffer) {
    entry.buffer = CreateChannelBuffer(sample->wave, placement);
    if (!entry.buffer) {
      entry = SoundChannel{};
      return kSoundPlayFailed;
    }
    // For a 3D play both fields point at one buffer, and buffer3D being non-null is how later
    // calls tell 3D from flat.
    entry.buffer3D = wants3D ? entry.buffer : nullptr;
  }
  entry.flags &= ~kChannelAwaits3D;
  entry.waveSerial = sample->wave->serial;
  AudioOutBufferSetVolume(entry.buffer, volumeMillibels);
  // An armed 3D channel gets only its volume; SoundChannelIsBusy reports it busy until
  // ChannelRestartLoop clears the flag and starts it looped.
  if ((sample->wave->flags & kWave3D) && placement == kSoundPlacedBySetUp) {
    entry.flags |= kChannelAwaits3D;
    return channel;
  }
  AudioOutBufferSetPan(entry.buffer, panMillibels);
  AudioOutBufferSetFrequency(entry.buffer, frequency);
  // Only frames == -1 loops; every other value plays the buffer once, whatever its size. A buffer
  // that will not play is released, not kept.
  if (!AudioOutBufferPlay(entry.buffer, frames == kLoopFrames)) {
    ReleaseSoundBuffer(channel);
    return kSoundPlayFailed;
  }
  return channel;
}

void ReleaseSoundBuffer(int32_t channel) {
  if (!ValidChannel(channel)) return;
  SoundChannel& entry = gSoundChannels[channel];
  if (entry.buffer) {
    AudioOutBufferStop(entry.buffer);
    AudioOutReleaseBuffer(entry.buffer);
  }
  // Clearing waveSerial makes the next play on this channel create a new buffer.
  entry = SoundChannel{};
}

void SoundStopBuffer(int32_t channel) {
  if (ValidChannel(channel) && gSoundChannels[channel].buffer) AudioOutBufferStop(gSoundChannels[channel].buffer);
}

bool SoundChannelIsBusy(int32_t channel) {
  if (!ValidChannel(channel)) return false;
  const SoundChannel& entry = gSoundChannels[channel];
  // A channel with no buffer counts as busy too.
  return !entry.buffer || (entry.flags & kChannelAwaits3D) || AudioOutBufferIsPlaying(entry.buffer);
}

void SoundCaptureFrame(uint32_t milliseconds) { AudioOutCaptureStep(milliseconds); }

// Flat buffers only: no buffer or a 3D buffer answers 0. A volume of 0 or less is full silence.
int32_t ChannelSetPanAndVolume(int32_t channel, int32_t pan, int32_t volume) {
  if (Silent() || !ValidChannel(channel)) return 0;
  const SoundChannel& entry = gSoundChannels[channel];
  if (!entry.buffer || entry.buffer3D) return 0;
  const int32_t millibels = volume > 0 ? PlayVolumeToMillibels(gSoundDevice->effectsVolume, volume) : kAudioOutSilence;
  const bool ok = AudioOutBufferSetVolume(entry.buffer, millibels);
  // The volume is set whether or not the pan then succeeds; 1 only when both did.
  return AudioOutBufferSetPan(entry.buffer, PanToMillibels(pan)) && ok ? 1 : 0;
}

// Unlike ChannelSetPanAndVolume, this acts on flat and 3D buffers alike, and on a 3D one it also
// sets the cone's outside volume.
int32_t ChannelSetVolume(int32_t channel, int32_t volume) {
  if (!gSoundDevice || !ValidChannel(channel) || !gSoundChannels[channel].buffer) return 0;
  const SoundChannel& entry = gSoundChannels[channel];
  const bool ok =
      AudioOutBufferSetVolume(entry.buffer, ChannelVolumeToMillibels(gSoundDevice->effectsVolume, volume));
  if (entry.buffer3D) AudioOut3DSetConeOutsideVolume(entry.buffer3D, kConeOutsideVolume, true);
  return ok ? 1 : 0;
}

// Stops at the first failing step with 0; a minDistance of 0 or less becomes 1.0, and the maximum
// distance is always kMaxDistance.
int32_t ChannelSet3DParameters(int32_t channel, int32_t volume, int32_t outsideConeAngle, int32_t insideConeAngle,
                               int32_t coneX, int32_t coneY, int32_t coneZ, int32_t minDistance) {
  AudioOutBuffer* buffer = Buffer3D(channel);
  if (!buffer) return 0;
  if (!AudioOutBufferSetVolume(buffer, ChannelVolumeToMillibels(gSoundDevice->effectsVolume, volume))) return 0;
  if (!AudioOut3DSetMode(buffer, kAudioOutModeNormal, false)) return 0;
  AudioOut3DParameters parameters{};
  parameters.insideConeAngle = static_cast<uint32_t>(insideConeAngle);
  parameters.outsideConeAngle = static_cast<uint32_t>(outsideConeAngle);
  parameters.coneOrientation[0] = static_cast<float>(coneX) / kFixedOne;
  parameters.coneOrientation[1] = static_cast<float>(coneY) / kFixedOne;
  parameters.coneOrientation[2] = static_cast<float>(coneZ) / kFixedOne;
  parameters.coneOutsideVolume = kConeOutsideVolume;
  parameters.minDistance = minDistance > 0 ? static_cast<float>(minDistance) : 1.0f;
  parameters.maxDistance = kMaxDistance;
  parameters.mode = kAudioOutModeNormal;
  return AudioOut3DSetAll(buffer, &parameters, false) ? 1 : 0;
}

// Coordinates go over as plain floats, with no fixed-point scaling; the listener's distance factor
// set at start gives them their size.
int32_t ChannelSet3DPosition(int32_t channel, int32_t x, int32_t y, int32_t z) {
  AudioOutBuffer* buffer = Buffer3D(channel);
  return buffer && AudioOut3DSetPosition(buffer, float(x), float(y), float(z), true) ? 1 : 0;
}

int32_t ChannelSet3DVelocity(int32_t channel, int32_t x, int32_t y, int32_t z) {
  AudioOutBuffer* buffer = Buffer3D(channel);
  return buffer && AudioOut3DSetVelocity(buffer, float(x), float(y), float(z), true) ? 1 : 0;
}

int32_t ChannelSet3DConeOrientation(int32_t channel, int32_t x, int32_t y, int32_t z) {
  AudioOutBuffer* buffer = Buffer3D(channel);
  return buffer && AudioOut3DSetConeOrientation(buffer, x / kFixedOne, y / kFixedOne, z / kFixedOne, true) ? 1 : 0;
}

// Works on any channel with a buffer, flat or 3D: it disarms the 3D wait, stops, and plays looped
// from the start.
int32_t ChannelRestartLoop(int32_t channel) {
  if (Silent() || !ValidChannel(channel) || !gSoundChannels[channel].buffer) return 0;
  SoundChannel& entry = gSoundChannels[channel];
  entry.flags &= ~kChannelAwaits3D;
  AudioOutBufferStop(entry.buffer);
  return AudioOutBufferPlay(entry.buffer, true) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The listener.

static bool HasListener() { return gSoundDevice && gSoundDevice->hasListener; }

int32_t ListenerResetPosition() {
  return HasListener() && AudioOutListenerSetPosition(0.0f, 0.0f, 0.0f, true) ? 1 : 0;
}

int32_t ListenerResetVelocity() {
  return HasListener() && AudioOutListenerSetVelocity(0.0f, 0.0f, 0.0f, true) ? 1 : 0;
}

int32_t ListenerResetOrientation() {
  // Facing +z with +y up.
  static constexpr float kFront[3] = {0.0f, 0.0f, 1.0f};
  static constexpr float kTop[3] = {0.0f, 1.0f, 0.0f};
  return HasListener() && AudioOutListenerSetOrientation(kFront, kTop, true) ? 1 : 0;
}

int32_t ListenerCommit() { return HasListener() && AudioOutListenerCommit() ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// Rooms and the master volume.

int32_t SFX_SetEAXRoom(int32_t room, int32_t variant) {
  // Needs the environment bit set at start. An unknown room answers 0 and keeps the old room; a
  // bad variant falls back to 0, so room 9 with variant 5 plays variant 0, since room 9 has 3
  // variants.
  if (!gSoundDevice || !(gSoundDevice->flags & kAudioDeviceEnvironment)) return 0;
  if (room < 0 || room >= kRoomCount) return 0;
  if (variant < 0 || variant >= kRoomVariants[room]) variant = 0;
  gSoundDevice->room = room;
  gSoundDevice->variant = variant;
  AudioOutSetEnvironment(room, variant);
  return 1;
}

// The primary pan is re-centred on each call; the answer reflects only the volume step.
int32_t SetMasterVolume(int32_t volume) {
  if (Silent() || !AudioOutIsOpen()) return 0;
  const bool ok = AudioOutSetPrimaryVolume(MasterVolumeToMillibels(volume));
  AudioOutSetPrimaryPan(0);
  return ok ? 1 : 0;
}
