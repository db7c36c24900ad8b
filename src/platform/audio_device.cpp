// The audio output layer over OpenAL Soft (see audio_device.h). Conversions live here and only
// here: gain = 10^(volume / 2000) with -10000 as silence; a mono 2D buffer plays on two sources
// pinned hard left and hard right so pan scales one side down as the sound devices expect;
// left-handed vectors become the library's by negating z; the distance factor becomes the speed
// of sound. Deferred 3D settings are kept here and handed over in one batch at the commit, so
// an immediate setting never drags a deferred one along. Single-threaded: only the game thread
// calls in; the library mixes on its own thread and needs no lock from us.
#include "platform/audio_device.h"

// The library exports its extension entry points; their prototypes are behind this switch.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/audio_stream.h"
#include "platform/os.h"

namespace {

// Sound travels at this many metres per second; with d metres per world unit the library's
// speed of sound is this / d units per second.
constexpr float kSpeedOfSoundMetres = 343.3f;
// Where a 2D buffer's two sources sit, in listener-relative units.
constexpr float kSideDistance = 1.0f;
// The default maximum distance of a 3D buffer.
constexpr float kDefaultMaxDistance = 1e9f;
// Pan runs from -10000 to 10000. With silence at -10000, a full pan of 10000 gives the left source
// Gain(-10000) = 0, so one side is muted completely.
constexpr int32_t kMaxPan = 10000;
// The room that AudioOutGetEnvironment reports from AudioOutOpenEnvironment until
// AudioOutSetEnvironment picks a room.
constexpr int32_t kNoRoom = -1;

// The listener as last applied, kept in the game's left-handed axes; z is negated only when the
// values are handed to the library.
struct Listener {
  float position[3];
  float velocity[3];
  float front[3];
  float top[3];
  // doppler goes to alDopplerFactor; distanceFactor, in metres per unit, becomes the speed of
  // sound; rolloff is copied into every 3D source.
  float doppler;
  float distanceFactor;
  float rolloff;
};

// A scripted failure for one step, set by AudioOutFailStep; times counts down by one on each check
// of that step.
struct Failure {
  int32_t times;
  AudioOutResult result;
};

}  // namespace

// One sound buffer, linked both ways into the list headed by gState.buffers. store holds the
// samples and is attached to every source of the buffer.
struct AudioOutBuffer {
  AudioOutBuffer* next;
  AudioOutBuffer* previous;
  ALuint store;
  ALuint sources[2];
  // 1 for a 3D buffer and 2 for a 2D buffer; only the first sourceCount entries of sources exist
  // in the library.
  int sourceCount;
  // The control flags given at creation. They choose 3D or 2D, and each setter refuses a change
  // whose flag is missing.
  uint32_t controls;
  // The sample rate used for every upload and as the base of the pitch in
  // AudioOutBufferSetFrequency.
  uint32_t rate;
  uint16_t bits;
  // The capacity: every write is cut to this many bytes.
  uint32_t bytes;
  // Hundredths of a decibel, from 0 (full) down to silence. For example, -2000 gives a gain of
  // 10^-1 = 0.1, which is 20 dB down.
  int32_t volume;
  int32_t pan;
  AudioOut3DParameters current;
  // Holds the deferred 3D changes while dirty is set; AudioOutListenerCommit copies it into
  // current and clears dirty.
  AudioOut3DParameters pending;
  bool dirty;
};

namespace {

// All the state of the one open device. AudioOutClose resets it to these defaults, which also
// clears a pending loopback request.
struct DeviceState {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  // Asks the next AudioOutOpen for a loopback device at loopbackRate. It is set by
  // AudioOutUseLoopback or by a capture file at open.
  bool loopbackNext = false;
  uint32_t loopbackRate = 0;
  // Whether the open device is a loopback one; only then can samples be rendered or captured.
  bool loopback = false;
  // Set by AudioOutCreatePrimary. Together with primaryControls, it gates the listener and the
  // master volume and pan.
  bool primary = false;
  uint32_t primaryControls = 0;
  int32_t primaryVolume = 0;
  int32_t primaryPan = 0;
  // Set only after AudioOutOpenEnvironment has built and loaded the reverb; it gates the room
  // calls.
  bool environment = false;
  int32_t room = kNoRoom;
  int32_t variant = 0;
  // The room reverb: one effect in one auxiliary slot that every sound buffer's sources feed.
  ALuint reverb = 0;
  // 0 means no reverb, and SendToReverb then leaves the sources without a send.
  ALuint reverbSlot = 0;
  bool eaxReverb = false;  // the full reverb; else the standard one, which lacks a few fields
  Listener listener{};
  // Holds deferred listener changes while listenerDirty is set, in the same way as a buffer's
  // pending copy.
  Listener pendingListener{};
  bool listenerDirty = false;
  // The head of the buffer list; new buffers go in front.
  AudioOutBuffer* buffers = nullptr;
  // The capture file of a loopback device opened for KORVANE_AUDIO_CAPTURE, and the part of a
  // sample frame the last step left over, in thousandths.
  FILE* capture = nullptr;
  // Carries the fraction of a frame between capture steps, so that no time is lost to rounding.
  uint32_t captureRemainder = 0;
};

DeviceState gState;
// One entry per step, all zero at start, so no step fails until AudioOutFailStep arms one.
Failure gFailures[kAudioOutStepCount];
// Counts buffers whose library objects were all made; releases do not lower it.
uint32_t gStoresMade = 0;

// Loaded once on first need; as globals outside gState, they survive a close.
LPALCLOOPBACKOPENDEVICESOFT gLoopbackOpen = nullptr;
LPALCRENDERSAMPLESSOFT gRenderSamples = nullptr;

// Consumes one scripted failure. For example, after AudioOutFailStep(step, 2, r), the next two
// checks of that step hand back r and the third proceeds normally.
bool Fails(AudioOutStep step, AudioOutResult* result) {
  Failure& failure = gFailures[step];
  if (failure.times <= 0) return false;
  failure.times--;
  *result = failure.result;
  return true;
}

// For steps whose callers answer only true or false, so the scripted result is dropped.
bool StepFails(AudioOutStep step) {
  AudioOutResult ignored;
  return Fails(step, &ignored);
}

// For example, 0 gives 1, -2000 gives 0.1 and -6000 gives 0.001. At or below silence the gain is
// exactly 0 rather than 10^-5.
float Gain(int32_t volume) {
  if (volume <= kAudioOutSilence) return 0.0f;
  return static_cast<float>(std::pow(10.0, volume / 2000.0));
}

// alGetError reports and clears the first error since the last call, which is why callers clear it
// first when only their own calls should count.
bool NoError() { return alGetError() == AL_NO_ERROR; }

// Front +z and up +y in game axes become the library's front -z and up +y after negation; all
// factors are 1.
Listener DefaultListener() {
  Listener l{};
  l.front[2] = 1.0f;
  l.top[1] = 1.0f;
  l.doppler = 1.0f;
  l.distanceFactor = 1.0f;
  l.rolloff = 1.0f;
  return l;
}

// Cones of 360 degrees mean no cone attenuation. The reference distance is 1 and the maximum is
// effectively unbounded; the mode is normal.
AudioOut3DParameters Default3D() {
  AudioOut3DParameters p{};
  p.insideConeAngle = 360;
  p.outsideConeAngle = 360;
  p.coneOrientation[2] = 1.0f;
  p.minDistance = 1.0f;
  p.maxDistance = kDefaultMaxDistance;
  p.mode = kAudioOutModeNormal;
  return p;
}

bool Is3D(const AudioOutBuffer* buffer) { return (buffer->controls & kAudioOut3D) != 0; }

// In normal mode the distance is measured from the listener. In the other enabled modes the
// position is already relative to the listener. A disabled mode counts as 0, so it is never muted
// by distance. For example, a position of (3,4,0) with the listener at the origin gives 5.
float Distance(const AudioOutBuffer* buffer) {
  const AudioOut3DParameters& p = buffer->current;
  if (p.mode == kAudioOutModeDisabled) return 0.0f;
  float d[3];
  for (int k = 0; k < 3; ++k)
    d[k] = p.position[k] - (p.mode == kAudioOutModeNormal ? gState.listener.position[k] : 0.0f);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Volume and pan (2D) or volume and the mute beyond the maximum distance (3D) into source gains.
void ApplyGain(AudioOutBuffer* buffer) {
  const float gain = Gain(buffer->volume);
  if (Is3D(buffer)) {
    const bool muted = (buffer->controls & kAudioOutMuteAtMaxDistance) && Distance(buffer) > buffer->current.maxDistance;
    alSourcef(buffer->sources[0], AL_GAIN, muted ? 0.0f : gain);
    return;
  }
  const int32_t left = buffer->pan > 0 ? -buffer->pan : 0;
  const int32_t right = buffer->pan < 0 ? buffer->pan : 0;
  alSourcef(buffer->sources[0], AL_GAIN, gain * Gain(left));
  alSourcef(buffer->sources[1], AL_GAIN, gain * Gain(right));
}

// Every mode except normal is listener-relative. A disabled buffer sits at the listener, so it has
// no direction or distance cues. The method ends in ApplyGain because the distance mute depends on
// the position just set.
void Apply3D(AudioOutBuffer* buffer) {
  const AudioOut3DParameters& p = buffer->current;
  const ALuint source = buffer->sources[0];
  const bool relative = p.mode != kAudioOutModeNormal;
  alSourcei(source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
  if (p.mode == kAudioOutModeDisabled) {
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  } else {
    alSource3f(source, AL_POSITION, p.position[0], p.position[1], -p.position[2]);
  }
  alSource3f(source, AL_VELOCITY, p.velocity[0], p.velocity[1], -p.velocity[2]);
  alSource3f(source, AL_DIRECTION, p.coneOrientation[0], p.coneOrientation[1], -p.coneOrientation[2]);
  alSourcef(source, AL_CONE_INNER_ANGLE, static_cast<float>(p.insideConeAngle));
  alSourcef(source, AL_CONE_OUTER_ANGLE, static_cast<float>(p.outsideConeAngle));
  alSourcef(source, AL_CONE_OUTER_GAIN, Gain(p.coneOutsideVolume));
  alSourcef(source, AL_REFERENCE_DISTANCE, p.minDistance);
  alSourcef(source, AL_MAX_DISTANCE, p.maxDistance);
  alSourcef(source, AL_ROLLOFF_FACTOR, gState.listener.rolloff);
  ApplyGain(buffer);
}

// The speed of sound is 343.3 / distanceFactor. For example, a millimetre unit (0.001) gives
// 343300 units per second. The loop also reapplies the gains, because each buffer's distance mute
// depends on the listener's position.
void ApplyListener() {
  const Listener& l = gState.listener;
  alListener3f(AL_POSITION, l.position[0], l.position[1], -l.position[2]);
  alListener3f(AL_VELOCITY, l.velocity[0], l.velocity[1], -l.velocity[2]);
  const ALfloat orientation[6] = {l.front[0], l.front[1], -l.front[2], l.top[0], l.top[1], -l.top[2]};
  alListenerfv(AL_ORIENTATION, orientation);
  alDopplerFactor(l.doppler);
  if (l.distanceFactor > 0.0f) alSpeedOfSound(kSpeedOfSoundMetres / l.distanceFactor);
  // The roll-off is the listener's, but the library keeps it per source.
  for (AudioOutBuffer* b = gState.buffers; b; b = b->next) {
    if (!Is3D(b)) continue;
    alSourcef(b->sources[0], AL_ROLLOFF_FACTOR, l.rolloff);
    ApplyGain(b);
  }
}

// A 3D buffer setting: changes the pending copy when deferred, else the live one at once.
template <typename Change>
bool Set3D(AudioOutBuffer* buffer, bool deferred, Change change) {
  // The first deferred change seeds pending from current, so that earlier live changes survive. A
  // live change is also written into a dirty pending copy; otherwise the commit would bring the
  // old value back. A deferred change makes no library call and always reports success.
  if (!buffer || !Is3D(buffer)) return false;
  if (deferred) {
    if (!buffer->dirty) buffer->pending = buffer->current;
    buffer->dirty = true;
    change(&buffer->pending);
    return true;
  }
  change(&buffer->current);
  if (buffer->dirty) change(&buffer->pending);
  Apply3D(buffer);
  return NoError();
}

template <typename Change>
bool SetListener(bool deferred, Change change) {
  // There is no listener without a context and a primary created with the 3D control.
  if (!gState.context || !AudioOutHasListener()) return false;
  if (deferred) {
    if (!gState.listenerDirty) gState.pendingListener = gState.listener;
    gState.listenerDirty = true;
    change(&gState.pendingListener);
    return true;
  }
  change(&gState.listener);
  if (gState.listenerDirty) change(&gState.pendingListener);
  ApplyListener();
  return NoError();
}

void Copy3(float* out, float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Room presets: rooms 0 to 13, each a list of reverb settings indexed by variant. The settings
// are the library's own named presets; the rooms group similar places.
const EFXEAXREVERBPROPERTIES kRoom0[] = {
    EFX_REVERB_PRESET_CASTLE_SMALLROOM,  EFX_REVERB_PRESET_CASTLE_SHORTPASSAGE, EFX_REVERB_PRESET_CASTLE_MEDIUMROOM,
    EFX_REVERB_PRESET_CASTLE_LARGEROOM,  EFX_REVERB_PRESET_CASTLE_LONGPASSAGE,  EFX_REVERB_PRESET_CASTLE_HALL,
    EFX_REVERB_PRESET_CASTLE_CUPBOARD,   EFX_REVERB_PRESET_CASTLE_COURTYARD,    EFX_REVERB_PRESET_CASTLE_ALCOVE};
const EFXEAXREVERBPROPERTIES kRoom1[] = {
    EFX_REVERB_PRESET_FACTORY_SMALLROOM, EFX_REVERB_PRESET_FACTORY_SHORTPASSAGE, EFX_REVERB_PRESET_FACTORY_MEDIUMROOM,
    EFX_REVERB_PRESET_FACTORY_LARGEROOM, EFX_REVERB_PRESET_FACTORY_LONGPASSAGE,  EFX_REVERB_PRESET_FACTORY_HALL,
    EFX_REVERB_PRESET_FACTORY_CUPBOARD,  EFX_REVERB_PRESET_FACTORY_COURTYARD,    EFX_REVERB_PRESET_FACTORY_ALCOVE};
const EFXEAXREVERBPROPERTIES kRoom2[] = {
    EFX_REVERB_PRESET_ICEPALACE_SMALLROOM, EFX_REVERB_PRESET_ICEPALACE_SHORTPASSAGE,
    EFX_REVERB_PRESET_ICEPALACE_MEDIUMROOM, EFX_REVERB_PRESET_ICEPALACE_LARGEROOM,
    EFX_REVERB_PRESET_ICEPALACE_LONGPASSAGE, EFX_REVERB_PRESET_ICEPALACE_HALL,
    EFX_REVERB_PRESET_ICEPALACE_CUPBOARD, EFX_REVERB_PRESET_ICEPALACE_COURTYARD, EFX_REVERB_PRESET_ICEPALACE_ALCOVE};
const EFXEAXREVERBPROPERTIES kRoom3[] = {
    EFX_REVERB_PRESET_SPACESTATION_SMALLROOM, EFX_REVERB_PRESET_SPACESTATION_SHORTPASSAGE,
    EFX_REVERB_PRESET_SPACESTATION_MEDIUMROOM, EFX_REVERB_PRESET_SPACESTATION_LARGEROOM,
    EFX_REVERB_PRESET_SPACESTATION_LONGPASSAGE, EFX_REVERB_PRESET_SPACESTATION_HALL,
    EFX_REVERB_PRESET_SPACESTATION_CUPBOARD, EFX_REVERB_PRESET_SPACESTATION_ALCOVE, EFX_REVERB_PRESET_SMALLWATERROOM};
const EFXEAXREVERBPROPERTIES kRoom4[] = {
    EFX_REVERB_PRESET_WOODEN_SMALLROOM, EFX_REVERB_PRESET_WOODEN_SHORTPASSAGE, EFX_REVERB_PRESET_WOODEN_MEDIUMROOM,
    EFX_REVERB_PRESET_WOODEN_LARGEROOM, EFX_REVERB_PRESET_WOODEN_LONGPASSAGE,  EFX_REVERB_PRESET_WOODEN_HALL,
    EFX_REVERB_PRESET_WOODEN_CUPBOARD,  EFX_REVERB_PRESET_WOODEN_COURTYARD,    EFX_REVERB_PRESET_WOODEN_ALCOVE};
const EFXEAXREVERBPROPERTIES kRoom5[] = {
    EFX_REVERB_PRESET_OUTDOORS_BACKYARD, EFX_REVERB_PRESET_OUTDOORS_ROLLINGPLAINS, EFX_REVERB_PRESET_OUTDOORS_DEEPCANYON,
    EFX_REVERB_PRESET_OUTDOORS_CREEK,    EFX_REVERB_PRESET_OUTDOORS_VALLEY,        EFX_REVERB_PRESET_MOOD_HEAVEN,
    EFX_REVERB_PRESET_MOOD_HELL,         EFX_REVERB_PRESET_MOOD_MEMORY,            EFX_REVERB_PRESET_CHAPEL};
const EFXEAXREVERBPROPERTIES kRoom6[] = {EFX_REVERB_PRESET_PREFAB_WORKSHOP, EFX_REVERB_PRESET_PREFAB_SCHOOLROOM,
                                         EFX_REVERB_PRESET_PREFAB_PRACTISEROOM, EFX_REVERB_PRESET_PREFAB_OUTHOUSE,
                                         EFX_REVERB_PRESET_PREFAB_CARAVAN};
const EFXEAXREVERBPROPERTIES kRoom7[] = {EFX_REVERB_PRESET_DOME_TOMB,     EFX_REVERB_PRESET_PIPE_SMALL,
                                         EFX_REVERB_PRESET_DOME_SAINTPAULS, EFX_REVERB_PRESET_PIPE_LONGTHIN,
                                         EFX_REVERB_PRESET_PIPE_LARGE,    EFX_REVERB_PRESET_PIPE_RESONANT};
const EFXEAXREVERBPROPERTIES kRoom8[] = {EFX_REVERB_PRESET_CITY_STREETS, EFX_REVERB_PRESET_CITY_SUBWAY,
                                         EFX_REVERB_PRESET_CITY_MUSEUM, EFX_REVERB_PRESET_CITY_LIBRARY,
                                         EFX_REVERB_PRESET_CITY_UNDERPASS};
const EFXEAXREVERBPROPERTIES kRoom9[] = {EFX_REVERB_PRESET_CITY_ABANDONED, EFX_REVERB_PRESET_DUSTYROOM,
                                         EFX_REVERB_PRESET_SMALLWATERROOM};
const EFXEAXREVERBPROPERTIES kRoom10[] = {
    EFX_REVERB_PRESET_DRIVING_COMMENTATOR,    EFX_REVERB_PRESET_DRIVING_PITGARAGE,
    EFX_REVERB_PRESET_DRIVING_INCAR_RACER,    EFX_REVERB_PRESET_DRIVING_INCAR_SPORTS,
    EFX_REVERB_PRESET_DRIVING_INCAR_LUXURY,   EFX_REVERB_PRESET_DRIVING_FULLGRANDSTAND,
    EFX_REVERB_PRESET_DRIVING_EMPTYGRANDSTAND, EFX_REVERB_PRESET_DRIVING_TUNNEL};
const EFXEAXREVERBPROPERTIES kRoom11[] = {
    EFX_REVERB_PRESET_SPORT_EMPTYSTADIUM,      EFX_REVERB_PRESET_SPORT_SQUASHCOURT,
    EFX_REVERB_PRESET_SPORT_SMALLSWIMMINGPOOL, EFX_REVERB_PRESET_SPORT_LARGESWIMMINGPOOL,
    EFX_REVERB_PRESET_SPORT_GYMNASIUM,         EFX_REVERB_PRESET_SPORT_FULLSTADIUM};
const EFXEAXREVERBPROPERTIES kRoom12[] = {EFX_REVERB_PRESET_SPORT_STADIUMTANNOY, EFX_REVERB_PRESET_MOOD_MEMORY,
                                          EFX_REVERB_PRESET_DRIVING_TUNNEL};
const EFXEAXREVERBPROPERTIES kRoom13[] = {
    EFX_REVERB_PRESET_GENERIC,      EFX_REVERB_PRESET_PADDEDCELL,    EFX_REVERB_PRESET_ROOM,
    EFX_REVERB_PRESET_BATHROOM,     EFX_REVERB_PRESET_LIVINGROOM,    EFX_REVERB_PRESET_STONEROOM,
    EFX_REVERB_PRESET_AUDITORIUM,   EFX_REVERB_PRESET_CONCERTHALL,   EFX_REVERB_PRESET_CAVE,
    EFX_REVERB_PRESET_ARENA,        EFX_REVERB_PRESET_HANGAR,        EFX_REVERB_PRESET_CARPETEDHALLWAY,
    EFX_REVERB_PRESET_HALLWAY,      EFX_REVERB_PRESET_STONECORRIDOR, EFX_REVERB_PRESET_ALLEY,
    EFX_REVERB_PRESET_FOREST,       EFX_REVERB_PRESET_CITY,          EFX_REVERB_PRESET_MOUNTAINS,
    EFX_REVERB_PRESET_QUARRY,       EFX_REVERB_PRESET_PLAIN,         EFX_REVERB_PRESET_PARKINGLOT,
    EFX_REVERB_PRESET_SEWERPIPE,    EFX_REVERB_PRESET_UNDERWATER,    EFX_REVERB_PRESET_DRUGGED,
    EFX_REVERB_PRESET_DIZZY,        EFX_REVERB_PRESET_PSYCHOTIC};

// A room's variants with their count; Room takes the count from the array size, so editing a list
// needs no count update.
struct RoomPresets {
  const EFXEAXREVERBPROPERTIES* variants;
  int32_t count;
};
template <size_t N>
constexpr RoomPresets Room(const EFXEAXREVERBPROPERTIES (&variants)[N]) {
  return RoomPresets{variants, static_cast<int32_t>(N)};
}
const RoomPresets kRooms[] = {Room(kRoom0), Room(kRoom1), Room(kRoom2),  Room(kRoom3),  Room(kRoom4),
                              Room(kRoom5), Room(kRoom6), Room(kRoom7),  Room(kRoom8),  Room(kRoom9),
                              Room(kRoom10), Room(kRoom11), Room(kRoom12), Room(kRoom13)};
// 14 rooms, so the valid numbers run from 0 to 13.
constexpr int32_t kRoomCount = static_cast<int32_t>(sizeof kRooms / sizeof kRooms[0]);
// Before any room is chosen: a generic room, its reverb 10 dB down.
const EFXEAXREVERBPROPERTIES kDefaultRoom = EFX_REVERB_PRESET_GENERIC;

// Loads the settings into the reverb effect and hands it to the slot again, which takes a copy.
// The high-frequency decay is never limited by the air's absorption: the library works that out
// from the speed of sound, which world units of a millimetre make a thousand times too fast, and
// the limit then drives its filters to a gain its mixer stops the process on.
bool ApplyReverb(const EFXEAXREVERBPROPERTIES& preset) {
  // A copy, so that the limit can be cleared without touching the preset tables.
  EFXEAXREVERBPROPERTIES p = preset;
  p.iDecayHFLimit = AL_FALSE;
  const ALuint e = gState.reverb;
  // Clears older errors so that the final NoError reports only this sequence.
  alGetError();
  // The full reverb takes every field. The standard one has no low-frequency, echo, modulation,
  // pan or reference settings, so those preset fields are dropped.
  if (gState.eaxReverb) {
    alEffectf(e, AL_EAXREVERB_DENSITY, p.flDensity);
    alEffectf(e, AL_EAXREVERB_DIFFUSION, p.flDiffusion);
    alEffectf(e, AL_EAXREVERB_GAIN, p.flGain);
    alEffectf(e, AL_EAXREVERB_GAINHF, p.flGainHF);
    alEffectf(e, AL_EAXREVERB_GAINLF, p.flGainLF);
    alEffectf(e, AL_EAXREVERB_DECAY_TIME, p.flDecayTime);
    alEffectf(e, AL_EAXREVERB_DECAY_HFRATIO, p.flDecayHFRatio);
    alEffectf(e, AL_EAXREVERB_DECAY_LFRATIO, p.flDecayLFRatio);
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_GAIN, p.flReflectionsGain);
    alEffectf(e, AL_EAXREVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
    alEffectfv(e, AL_EAXREVERB_REFLECTIONS_PAN, p.flReflectionsPan);
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_GAIN, p.flLateReverbGain);
    alEffectf(e, AL_EAXREVERB_LATE_REVERB_DELAY, p.flLateReverbDelay);
    alEffectfv(e, AL_EAXREVERB_LATE_REVERB_PAN, p.flLateReverbPan);
    alEffectf(e, AL_EAXREVERB_ECHO_TIME, p.flEchoTime);
    alEffectf(e, AL_EAXREVERB_ECHO_DEPTH, p.flEchoDepth);
    alEffectf(e, AL_EAXREVERB_MODULATION_TIME, p.flModulationTime);
    alEffectf(e, AL_EAXREVERB_MODULATION_DEPTH, p.flModulationDepth);
    alEffectf(e, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF);
    alEffectf(e, AL_EAXREVERB_HFREFERENCE, p.flHFReference);
    alEffectf(e, AL_EAXREVERB_LFREFERENCE, p.flLFReference);
    alEffectf(e, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
    alEffecti(e, AL_EAXREVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
  } else {
    alEffectf(e, AL_REVERB_DENSITY, p.flDensity);
    alEffectf(e, AL_REVERB_DIFFUSION, p.flDiffusion);
    alEffectf(e, AL_REVERB_GAIN, p.flGain);
    alEffectf(e, AL_REVERB_GAINHF, p.flGainHF);
    alEffectf(e, AL_REVERB_DECAY_TIME, p.flDecayTime);
    alEffectf(e, AL_REVERB_DECAY_HFRATIO, p.flDecayHFRatio);
    alEffectf(e, AL_REVERB_REFLECTIONS_GAIN, p.flReflectionsGain);
    alEffectf(e, AL_REVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
    alEffectf(e, AL_REVERB_LATE_REVERB_GAIN, p.flLateReverbGain);
    alEffectf(e, AL_REVERB_LATE_REVERB_DELAY, p.flLateReverbDelay);
    alEffectf(e, AL_REVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF);
    alEffectf(e, AL_REVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
    alEffecti(e, AL_REVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
  }
  // Attaching the effect again is what makes the slot take the new settings; without this, the
  // slot keeps its earlier copy.
  alAuxiliaryEffectSloti(gState.reverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e));
  return NoError();
}

// The sources of a sound buffer feed the room reverb besides the direct mix.
void SendToReverb(const AudioOutBuffer* buffer) {
  // Each source sends on auxiliary send 0 to the one slot, with no filter.
  if (!gState.reverbSlot) return;
  for (int k = 0; k < buffer->sourceCount; ++k)
    alSource3i(buffer->sources[k], AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(gState.reverbSlot), 0, AL_FILTER_NULL);
}

// Deletes whichever of the effect and slot exists and zeroes both, so that later calls see no
// reverb; the final alGetError drops any error left by the deletes.
void ReleaseReverb() {
  if (gState.reverbSlot) alDeleteAuxiliaryEffectSlots(1, &gState.reverbSlot);
  if (gState.reverb) alDeleteEffects(1, &gState.reverb);
  gState.reverbSlot = 0;
  gState.reverb = 0;
  alGetError();
}

// A run with KORVANE_AUDIO_CAPTURE renders through the loopback device into that file; each
// open appends, so a device closed and opened again keeps the earlier samples.
constexpr uint32_t kCaptureRate = 44100;
// Renders 4096 stereo 16-bit frames at a time: 16384 bytes of samples plus 16384 bytes of file
// bytes on the stack.
constexpr uint32_t kCaptureChunkFrames = 4096;

// Returns null when the variable is unset or empty. A refused open is reported on stderr, and the
// device then opens without capture.
FILE* OpenCaptureFile() {
  const char* path = std::getenv("KORVANE_AUDIO_CAPTURE");
  if (!path || !*path) return nullptr;
  // Through the game's one write open: a pipe there would hold the device's open for ever, and a
  // link there would have the capture added to whatever file it points to.
  FILE* file = OsOpenWriteFile(path, "ab");
  if (file) return file;
  const char* what = OsWriteRefusalText(errno);
  std::fprintf(stderr, "audio capture %s: %s; the sound is not captured\n", path, what ? what : "cannot be opened");
  return nullptr;
}

// Cached after the first success; it fails when the library lacks the loopback extension.
bool LoadLoopbackEntryPoints() {
  if (gLoopbackOpen && gRenderSamples) return true;
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
  gLoopbackOpen = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  gRenderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  return gLoopbackOpen && gRenderSamples;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The device.

AudioOutResult AudioOutOpen() {
  AudioOutResult result;
  if (Fails(kAudioOutStepOpen, &result)) return result;
  // The scripted failure is checked first. An already open device answers Ok without being opened
  // again.
  if (gState.device) return kAudioOutOk;
  ALCdevice* device = nullptr;
  std::vector<ALCint> attributes;
  // A file is sought only when no loopback was requested already; a capture file turns this open
  // into a loopback one at 44100 Hz.
  FILE* capture = gState.loopbackNext ? nullptr : OpenCaptureFile();
  if (capture && LoadLoopbackEntryPoints()) {
    gState.loopbackNext = true;
    gState.loopbackRate = kCaptureRate;
  } else if (capture) {
    std::fprintf(stderr, "audio capture: the library has no loopback device\n");
    std::fclose(capture);
    capture = nullptr;
  }
  const bool loopback = gState.loopbackNext;
  if (loopback) {
    if (!LoadLoopbackEntryPoints()) return kAudioOutFailed;
    device = gLoopbackOpen(nullptr);
    // Stereo 16-bit frames, 4 bytes each, which is what AudioOutCaptureStep and
    // AudioOutRenderLoopback assume about the rendered samples.
    attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                  ALC_FREQUENCY, static_cast<ALCint>(gState.loopbackRate), ALC_HRTF_SOFT, ALC_FALSE,
                  ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  } else {
    // Without a display there is no one to listen: the library's null output still mixes.
    if (OsIsHeadless()) setenv("ALSOFT_DRIVERS", "null", 0);
    device = alcOpenDevice(nullptr);
  }
  // Closes a capture file on every failure path from here; the device and context are closed by
  // each path itself.
  const auto fail = [&](AudioOutResult answer) {
    if (capture) std::fclose(capture);
    return answer;
  };
  if (!device) return fail(kAudioOutFailed);
  ALCcontext* context = alcCreateContext(device, attributes.empty() ? nullptr : attributes.data());
  if (!context) {
    const ALCenum error = alcGetError(device);
    alcCloseDevice(device);
    return fail(error == ALC_OUT_OF_MEMORY ? kAudioOutOutOfMemory : kAudioOutFailed);
  }
  if (!alcMakeContextCurrent(context)) {
    alcDestroyContext(context);
    alcCloseDevice(device);
    return fail(kAudioOutFailed);
  }
  // The state is recorded only once the context is current, so a failed open leaves gState
  // untouched.
  gState.device = device;
  gState.context = context;
  gState.loopback = loopback;
  gState.capture = capture;
  gState.listener = DefaultListener();
  gState.listenerDirty = false;
  // With a reference distance of 1 and a rolloff of 1, a source 4 units away gets 1 / (1 + 1 × (4
  // - 1)) = 0.25. Distances are clamped between the minimum and maximum distance.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alListenerf(AL_GAIN, 1.0f);
  ApplyListener();
  alGetError();
  return kAudioOutOk;
}

// The order matters: streams and buffers need the context to delete their sources, the reverb
// needs it too, and the device closes after its context. The reset at the end also clears any
// loopback request.
void AudioOutClose() {
  AudioOutReleaseStreams();
  while (gState.buffers) AudioOutReleaseBuffer(gState.buffers);
  if (gState.context) ReleaseReverb();
  if (gState.context) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(gState.context);
  }
  if (gState.device) alcCloseDevice(gState.device);
  if (gState.capture) std::fclose(gState.capture);
  gState = DeviceState{};
}

bool AudioOutIsOpen() { return gState.context != nullptr; }

// A live context is all it needs; no library call follows.
bool AudioOutSetCooperativeLevel() { return gState.context && !StepFails(kAudioOutStepCooperative); }

// Records the controls only; no library object stands for the primary buffer.
AudioOutResult AudioOutCreatePrimary(uint32_t controls) {
  AudioOutResult result;
  if (Fails(kAudioOutStepPrimary, &result)) return result;
  if (!gState.context) return kAudioOutFailed;
  gState.primary = true;
  gState.primaryControls = controls;
  return kAudioOutOk;
}

bool AudioOutHasListener() { return gState.primary && (gState.primaryControls & kAudioOut3D); }

// Always 2 channels of 16 bits; the rate is the device's, or 0 with no device or an unreadable
// rate.
AudioOutFormat AudioOutGetPrimaryFormat() {
  AudioOutFormat format{0, 2, 16};
  if (gState.device) {
    ALCint rate = 0;
    alcGetIntegerv(gState.device, ALC_FREQUENCY, 1, &rate);
    format.rate = rate > 0 ? static_cast<uint32_t>(rate) : 0;
  }
  return format;
}

int32_t AudioOutGetPrimaryVolume() { return gState.primaryVolume; }

// The master volume acts through the listener gain, from silence up to 0.
bool AudioOutSetPrimaryVolume(int32_t volume) {
  if (!gState.primary || !(gState.primaryControls & kAudioOutVolume)) return false;
  if (volume < kAudioOutSilence || volume > 0) return false;
  gState.primaryVolume = volume;
  alListenerf(AL_GAIN, Gain(volume));
  return NoError();
}

bool AudioOutSetPrimaryPan(int32_t pan) {
  // The primary mix has no pan of its own here; only the centre is accepted.
  if (!gState.primary || !(gState.primaryControls & kAudioOutPan)) return false;
  if (pan < -kMaxPan || pan > kMaxPan) return false;
  // The value is only stored; no library call follows.
  gState.primaryPan = pan;
  return true;
}

// Needs the EFX extension. On any failure, the effect and slot are deleted and environment stays
// off.
bool AudioOutOpenEnvironment() {
  if (!gState.device || !gState.context || StepFails(kAudioOutStepEnvironment)) return false;
  if (!alcIsExtensionPresent(gState.device, "ALC_EXT_EFX")) return false;
  alGetError();
  alGenEffects(1, &gState.reverb);
  alGenAuxiliaryEffectSlots(1, &gState.reverbSlot);
  if (alGetError() != AL_NO_ERROR) {
    ReleaseReverb();
    return false;
  }
  // The full reverb where the library has it, else the standard one.
  alEffecti(gState.reverb, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
  // Setting the full reverb type raises an error where it is missing; this read consumes that
  // error before the standard type is tried.
  gState.eaxReverb = alGetError() == AL_NO_ERROR;
  if (!gState.eaxReverb) alEffecti(gState.reverb, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
  if (alGetError() != AL_NO_ERROR || !ApplyReverb(kDefaultRoom)) {
    ReleaseReverb();
    return false;
  }
  // Buffers created before the environment get their sends here; later ones get them at creation.
  for (AudioOutBuffer* b = gState.buffers; b; b = b->next) SendToReverb(b);
  gState.environment = true;
  gState.room = kNoRoom;
  gState.variant = 0;
  return true;
}

bool AudioOutSetEnvironment(int32_t room, int32_t variant) {
  // Only the room number is refused when out of range. A bad variant falls back to 0; for example,
  // room 9 has 3 variants, so variant 5 becomes 0. The choice is recorded even if the reverb load
  // then fails.
  if (!gState.environment || room < 0 || room >= kRoomCount) return false;
  if (variant < 0 || variant >= kRooms[room].count) variant = 0;
  gState.room = room;
  gState.variant = variant;
  return ApplyReverb(kRooms[room].variants[variant]);
}

bool AudioOutUsesFullReverb() { return gState.environment && gState.eaxReverb; }

// The room reads -1 until AudioOutSetEnvironment has chosen one.
bool AudioOutGetEnvironment(int32_t* room, int32_t* variant) {
  if (!gState.environment) return false;
  *room = gState.room;
  *variant = gState.variant;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Buffers.

AudioOutResult AudioOutCreateBuffer(uint32_t rate, uint16_t bits, uint32_t bytes, uint32_t controls,
                                    AudioOutBuffer** out) {
  *out = nullptr;
  AudioOutResult result;
  if (Fails(kAudioOutStepBuffer, &result)) return result;
  // Only mono data of 8 or 16 bits is accepted, with a nonzero size and rate.
  if (!gState.context || bytes == 0 || rate == 0 || (bits != 8 && bits != 16)) return kAudioOutFailed;
  alGetError();
  AudioOutBuffer* buffer = new (std::nothrow) AudioOutBuffer{};
  if (!buffer) return kAudioOutOutOfMemory;
  alGenBuffers(1, &buffer->store);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    delete buffer;
    return error == AL_OUT_OF_MEMORY ? kAudioOutOutOfMemory : kAudioOutFailed;
  }
  // A 3D buffer needs one source that the library positions; a 2D buffer uses two fixed sides.
  buffer->sourceCount = (controls & kAudioOut3D) ? 1 : 2;
  alGenSources(buffer->sourceCount, buffer->sources);
  error = alGetError();
  if (error != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer->store);
    delete buffer;
    return error == AL_OUT_OF_MEMORY ? kAudioOutOutOfMemory : kAudioOutFailed;
  }
  gStoresMade++;
  buffer->controls = controls;
  buffer->rate = rate;
  buffer->bits = bits;
  buffer->bytes = bytes;
  buffer->current = Default3D();
  // The two sides sit at x = -1 and x = +1 relative to the listener, with a rolloff of 0 so that
  // distance never attenuates them; pan works only through their gains.
  if (buffer->sourceCount == 2) {
    for (int k = 0; k < 2; ++k) {
      const ALuint source = buffer->sources[k];
      alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(source, AL_POSITION, k == 0 ? -kSideDistance : kSideDistance, 0.0f, 0.0f);
      alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    }
  }
  buffer->next = gState.buffers;
  if (gState.buffers) gState.buffers->previous = buffer;
  gState.buffers = buffer;
  // The send is set before the first gains, so a buffer made after AudioOutOpenEnvironment feeds
  // the reverb from the start.
  SendToReverb(buffer);
  if (Is3D(buffer)) {
    Apply3D(buffer);
  } else {
    ApplyGain(buffer);
  }
  // Drops any error from the setup calls; the buffer counts as made.
  alGetError();
  *out = buffer;
  return kAudioOutOk;
}

bool AudioOutBufferWrite(AudioOutBuffer* buffer, const void* data, uint32_t bytes) {
  if (!buffer || !data) return false;
  const uint32_t frame = buffer->bits / 8u;
  // The size is cut to the capacity and to whole samples. For example, 1001 bytes into a 16-bit
  // buffer of capacity 4000 become 1000.
  uint32_t size = bytes < buffer->bytes ? bytes : buffer->bytes;
  size -= size % frame;
  if (size == 0) return false;
  // The sources are stopped and detached first, because the library refuses new data for a buffer
  // attached to a source.
  alSourceStopv(buffer->sourceCount, buffer->sources);
  for (int k = 0; k < buffer->sourceCount; ++k) alSourcei(buffer->sources[k], AL_BUFFER, 0);
  const ALenum format = buffer->bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  if (buffer->bits == 16 && std::endian::native == std::endian::big) {
    // Sample files hold little-endian words; the library wants the machine's order.
    std::vector<uint8_t> swapped(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    for (uint32_t k = 0; k + 1 < size; k += 2) std::swap(swapped[k], swapped[k + 1]);
    alBufferData(buffer->store, format, swapped.data(), static_cast<ALsizei>(size), static_cast<ALsizei>(buffer->rate));
  } else {
    alBufferData(buffer->store, format, data, static_cast<ALsizei>(size), static_cast<ALsizei>(buffer->rate));
  }
  // Every source gets the buffer back, so both sides of a 2D buffer play the same data.
  for (int k = 0; k < buffer->sourceCount; ++k)
    alSourcei(buffer->sources[k], AL_BUFFER, static_cast<ALint>(buffer->store));
  return NoError();
}

void AudioOutReleaseBuffer(AudioOutBuffer* buffer) {
  if (!buffer) return;
  // Library objects are deleted only while a context exists; the buffer is unlinked and freed
  // either way.
  if (gState.context) {
    alSourceStopv(buffer->sourceCount, buffer->sources);
    alDeleteSources(buffer->sourceCount, buffer->sources);
    alDeleteBuffers(1, &buffer->store);
    alGetError();
  }
  if (buffer->previous) buffer->previous->next = buffer->next;
  else gState.buffers = buffer->next;
  if (buffer->next) buffer->next->previous = buffer->previous;
  delete buffer;
}

bool AudioOutBufferPlay(AudioOutBuffer* buffer, bool loop) {
  if (!buffer) return false;
  // Looping is set on every source, so the two sides of a 2D buffer stay alike.
  for (int k = 0; k < buffer->sourceCount; ++k) alSourcei(buffer->sources[k], AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  // Both sides of a 2D buffer start on the same sample.
  alSourcePlayv(buffer->sourceCount, buffer->sources);
  return NoError();
}

bool AudioOutBufferStop(AudioOutBuffer* buffer) {
  if (!buffer) return false;
  alSourceStopv(buffer->sourceCount, buffer->sources);
  return NoError();
}

bool AudioOutBufferIsPlaying(const AudioOutBuffer* buffer) {
  if (!buffer) return false;
  ALint state = AL_STOPPED;
  // Only the first source is asked, and it stands for the whole buffer.
  alGetSourcei(buffer->sources[0], AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

// Always false: no buffer is ever reported as lost.
bool AudioOutBufferIsLost(const AudioOutBuffer*) { return false; }

// Any non-null buffer counts as restored, with no work done.
bool AudioOutBufferRestore(AudioOutBuffer* buffer) { return buffer != nullptr; }

bool AudioOutBufferSetVolume(AudioOutBuffer* buffer, int32_t volume) {
  if (!buffer || !(buffer->controls & kAudioOutVolume)) return false;
  if (volume < kAudioOutSilence || volume > 0) return false;
  buffer->volume = volume;
  ApplyGain(buffer);
  return NoError();
}

bool AudioOutBufferSetPan(AudioOutBuffer* buffer, int32_t pan) {
  if (!buffer || !(buffer->controls & kAudioOutPan)) return false;
  if (pan < -kMaxPan || pan > kMaxPan) return false;
  buffer->pan = pan;
  ApplyGain(buffer);
  return NoError();
}

bool AudioOutBufferSetFrequency(AudioOutBuffer* buffer, uint32_t frequency) {
  if (!buffer || !(buffer->controls & kAudioOutFrequency)) return false;
  if (frequency < kAudioOutMinFrequency || frequency > kAudioOutMaxFrequency) return false;
  // The pitch is the ratio to the buffer's own rate. For example, a rate of 22050 and a frequency
  // of 44100 give a pitch of 2.
  const float pitch = static_cast<float>(frequency) / static_cast<float>(buffer->rate);
  for (int k = 0; k < buffer->sourceCount; ++k) alSourcef(buffer->sources[k], AL_PITCH, pitch);
  return NoError();
}

uint32_t AudioOutStoresMade() { return gStoresMade; }

// ---------------------------------------------------------------------------------------------
// 3D buffers and the listener.

bool AudioOut3DSetAll(AudioOutBuffer* buffer, const AudioOut3DParameters* parameters, bool deferred) {
  if (!parameters) return false;
  // Replaces the whole parameter set, mode and distances included.
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { *p = *parameters; });
}

bool AudioOut3DSetPosition(AudioOutBuffer* buffer, float x, float y, float z, bool deferred) {
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { Copy3(p->position, x, y, z); });
}

bool AudioOut3DSetVelocity(AudioOutBuffer* buffer, float x, float y, float z, bool deferred) {
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { Copy3(p->velocity, x, y, z); });
}

bool AudioOut3DSetConeOrientation(AudioOutBuffer* buffer, float x, float y, float z, bool deferred) {
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { Copy3(p->coneOrientation, x, y, z); });
}

bool AudioOut3DSetConeOutsideVolume(AudioOutBuffer* buffer, int32_t volume, bool deferred) {
  if (volume < kAudioOutSilence || volume > 0) return false;
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { p->coneOutsideVolume = volume; });
}

bool AudioOut3DSetMode(AudioOutBuffer* buffer, int32_t mode, bool deferred) {
  // The range check relies on the modes running in order from normal to disabled.
  if (mode < kAudioOutModeNormal || mode > kAudioOutModeDisabled) return false;
  return Set3D(buffer, deferred, [&](AudioOut3DParameters* p) { p->mode = mode; });
}

bool AudioOutListenerSetPosition(float x, float y, float z, bool deferred) {
  return SetListener(deferred, [&](Listener* l) { Copy3(l->position, x, y, z); });
}

bool AudioOutListenerSetVelocity(float x, float y, float z, bool deferred) {
  return SetListener(deferred, [&](Listener* l) { Copy3(l->velocity, x, y, z); });
}

bool AudioOutListenerSetOrientation(const float front[3], const float top[3], bool deferred) {
  return SetListener(deferred, [&](Listener* l) {
    Copy3(l->front, front[0], front[1], front[2]);
    Copy3(l->top, top[0], top[1], top[2]);
  });
}

bool AudioOutListenerSetDopplerFactor(float factor, bool deferred) {
  // The negated comparison also refuses NaN.
  if (!(factor >= 0.0f)) return false;
  return SetListener(deferred, [&](Listener* l) { l->doppler = factor; });
}

bool AudioOutListenerSetDistanceFactor(float metresPerUnit, bool deferred) {
  // Refuses zero, negatives and NaN, so the speed-of-sound division in ApplyListener always has a
  // positive divisor.
  if (!(metresPerUnit > 0.0f)) return false;
  return SetListener(deferred, [&](Listener* l) { l->distanceFactor = metresPerUnit; });
}

bool AudioOutListenerSetRolloffFactor(float factor, bool deferred) {
  if (!(factor >= 0.0f)) return false;
  return SetListener(deferred, [&](Listener* l) { l->rolloff = factor; });
}

bool AudioOutListenerCommit() {
  if (!gState.context || !AudioOutHasListener()) return false;
  alGetError();
  // The whole batch reaches the mixer at once.
  alDeferUpdatesSOFT();
  // The listener is applied first, so the distance mutes of the buffers applied below use its new
  // position.
  if (gState.listenerDirty) {
    gState.listener = gState.pendingListener;
    gState.listenerDirty = false;
    ApplyListener();
  }
  // Only buffers with deferred changes are applied; the others keep their live settings.
  for (AudioOutBuffer* b = gState.buffers; b; b = b->next) {
    if (!b->dirty) continue;
    b->current = b->pending;
    b->dirty = false;
    Apply3D(b);
  }
  alProcessUpdatesSOFT();
  return NoError();
}

// ---------------------------------------------------------------------------------------------
// Tests.

bool AudioOutUseLoopback(uint32_t rate) {
  // Takes effect at the next AudioOutOpen; a device that is already open stays as it is.
  if (rate == 0 || !LoadLoopbackEntryPoints()) return false;
  gState.loopbackNext = true;
  gState.loopbackRate = rate;
  return true;
}

// Each frame is stereo 16-bit, so samples must hold 2 × frames values.
bool AudioOutRenderLoopback(int16_t* samples, uint32_t frames) {
  if (!gState.loopback || !gState.device || !samples) return false;
  gRenderSamples(gState.device, samples, static_cast<ALCsizei>(frames));
  return true;
}

bool AudioOutIsCapturing() { return gState.capture != nullptr; }

void AudioOutCaptureStep(uint32_t milliseconds) {
  if (!gState.capture || !gState.loopback || !gState.device) return;
  // The remainder carries over. For example, 16 ms gives 705600 thousandths, which is 705 frames
  // with 600 left; the next 16 ms give 706200, which is 706 frames with 200 left.
  const uint64_t thousandths = uint64_t{milliseconds} * kCaptureRate + gState.captureRemainder;
  uint64_t frames = thousandths / 1000;
  gState.captureRemainder = static_cast<uint32_t>(thousandths % 1000);
  int16_t chunk[kCaptureChunkFrames * 2];
  while (frames > 0) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(frames, kCaptureChunkFrames));
    gRenderSamples(gState.device, chunk, static_cast<ALCsizei>(count));
    // The file holds little-endian samples whatever the machine.
    unsigned char bytes[kCaptureChunkFrames * 4];
    for (uint32_t i = 0; i < count * 2; ++i) {
      const auto v = static_cast<uint16_t>(chunk[i]);
      bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    // A short write closes the file and ends the capture; the loopback device stays open.
    if (std::fwrite(bytes, 4, count, gState.capture) != count) {
      std::fprintf(stderr, "audio capture: write failed, capture stopped\n");
      std::fclose(gState.capture);
      gState.capture = nullptr;
      return;
    }
    frames -= count;
  }
  std::fflush(gState.capture);
}

// Out-of-range steps are ignored; a times value of 0 or less disarms the step.
void AudioOutFailStep(AudioOutStep step, int32_t times, AudioOutResult result) {
  if (step < 0 || step >= kAudioOutStepCount) return;
  gFailures[step] = Failure{times, result};
}
