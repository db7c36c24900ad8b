// The sound device: unit conversions, the start-up fall-backs, room presets, channel buffer reuse,
// and what actually comes out of the mixer, rendered through the loopback device and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "devices/sound_device.h"
#include "platform/audio_device.h"
#include "sound/wave_writer.h"
#include "support/catalog_world.h"

namespace {

// Every tone and wave is written at this rate and the loopback device renders at it, so frame
// counts below convert to time at 44100 frames per second.
constexpr uint32_t kRate = 44100;
// This is the peak of each test sine. Its RMS, kAmplitude / sqrt(2) ≈ 11314, is the reference that
// measured levels are divided by.
constexpr double kAmplitude = 16000.0;
// Output settles this long after a start or a change before it is measured.
constexpr uint32_t kSettleFrames = kRate / 10;
// Half a second is 22050 frames per side, the stretch Rms averages over. kSettleFrames comes to
// 4410 frames.
constexpr uint32_t kMeasureFrames = kRate / 2;

TEST(SoundConversions, VolumesPansAndMasterInHundredthsOfADecibel) {
  struct Case {
    const char* what;
    int32_t got;
    int32_t expected;
  };
  // Every conversion runs while the table is built, before the loop. The loop only compares, and
  // SCOPED_TRACE tags a failure with its case text. Results are in millibels, and the last two
  // rows show that channel volume 0 bottoms out at -5000, not the -10000 of silence.
  const Case kCases[] = {
      {"play volume 0 is silence", PlayVolumeToMillibels(255, 0), -10000},
      {"effects 255 x volume 255 gives v 203", PlayVolumeToMillibels(255, 255), -1036},
      {"effects 0 silences every sound", PlayVolumeToMillibels(0, 255), -10000},
      {"a volume past 255 stays at most 0", PlayVolumeToMillibels(255, 4000), 0},
      {"a negative volume stays at least silence", PlayVolumeToMillibels(255, -4000), -10000},
      {"pan 0 plays centred", PanToMillibels(0), -16},
      {"pan 64", PanToMillibels(64), -16},
      {"pan 128", PanToMillibels(128), 9968},
      {"pan 1", PanToMillibels(1), -9844},
      {"master 255", MasterVolumeToMillibels(255), -6},
      {"master 0", MasterVolumeToMillibels(0), -1536},
      {"channel volume 128 at effects 255", ChannelVolumeToMillibels(255, 128), -2520},
      {"channel volume 0 is not silence", ChannelVolumeToMillibels(255, 0), -5000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
}

// Counts calls to the low-memory hook installed in SetUp. Tests zero it right before the step
// whose calls they count.
int gLowMemoryCalls = 0;

class SoundDevice : public testing::Test {
 protected:
  void SetUp() override {
    // The conversions take this effects volume as their first argument. SilentModeOpensNothing
    // finds the same 255 on the device record that InitSound returns.
    world_.block()->effectsVolume = 255;
    gLowMemoryCalls = 0;
    SetLowMemoryHook([] { gLowMemoryCalls++; });
  }
  void TearDown() override {
    for (SoundSample* sample : samples_) FreeSoundSample(sample);
    ShutdownSound();
    // Each failure-injection step is reset to zero failures, so a fault set by one test cannot
    // reach the next. This covers a fault left behind when an assertion stops a case early.
    for (int step = 0; step < kAudioOutStepCount; ++step) AudioOutFailStep(AudioOutStep(step), 0, kAudioOutOk);
    SetLowMemoryHook(nullptr);
  }

  // A device that renders into memory.
  AudioDevice* OpenLoopback(uint32_t flags = kAudioDevicePlays) {
    // Returns null when the audio library has no loopback device, and SoundOutput skips its tests
    // on that.
    if (!AudioOutUseLoopback(kRate)) return nullptr;
    return InitSound(flags);
  }

  SoundSample* Sample(const std::string& pcm, uint32_t flags = 0, uint16_t bits = 16) {
    sound_tool::WaveOptions options;
    options.rate = kRate;
    options.bits = bits;
    // The index is read from samples_.size() before the push, so each loaded sample gets a fresh
    // file. A load that fails pushes nothing, so the next call reuses the same name. The load path
    // uses a backslash and no extension, unlike the written one.
    const std::string name = "s/" + std::to_string(samples_.size()) + ".wav";
    world_.WriteLoose(name, sound_tool::MakeWave(options, pcm));
    SoundSample* sample = LoadWaveFile(("s\\" + std::to_string(samples_.size())).c_str(), flags);
    if (sample) samples_.push_back(sample);
    return sample;
  }
  SoundSample* Tone(double hertz, double seconds, uint32_t flags = 0) {
    // The frame count is truncated: 0.05 s gives 2205 frames, 0.5 s gives 22050.
    return Sample(sound_tool::SinePcm16(hertz, kRate, uint32_t(seconds * kRate), kAmplitude), flags);
  }

  std::vector<int16_t> Render(uint32_t frames) {
    // Output is interleaved stereo, left at even indices and right at odd ones, hence two values
    // per frame.
    std::vector<int16_t> out(size_t(frames) * 2);
    EXPECT_TRUE(AudioOutRenderLoopback(out.data(), frames));
    return out;
  }
  // RMS of one side (0 left, 1 right) over a measured stretch, after letting changes settle.
  double Rms(int side) {
    // The discarded render lets a volume, pan or position change settle. Each call consumes
    // output, so two Rms calls in a row measure consecutive stretches, not the same one.
    Render(kSettleFrames);
    const std::vector<int16_t> out = Render(kMeasureFrames);
    double sum = 0.0;
    for (size_t k = side; k < out.size(); k += 2) sum += double(out[k]) * out[k];
    // Only every other value is summed, so dividing by kMeasureFrames, the count on one side,
    // gives that side's RMS.
    return std::sqrt(sum / kMeasureFrames);
  }
  static double InputRms() { return kAmplitude / std::sqrt(2.0); }

  CatalogWorld world_;
  std::vector<SoundSample*> samples_;
};

TEST_F(SoundDevice, SilentModeOpensNothing) {
  // Silent mode still returns a record, with the flags exactly as asked, but no output is opened.
  AudioDevice* device = InitSound(kAudioDevicePlays | kAudioDeviceSilent);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->flags, kAudioDevicePlays | kAudioDeviceSilent);
  EXPECT_FALSE(AudioOutIsOpen());
  EXPECT_EQ(device->effectsVolume, 255);
}

TEST_F(SoundDevice, StartUpFallsBackStepByStep) {
  struct Case {
    const char* what;
    uint32_t flags;
    AudioOutStep step;
    int32_t times;
    AudioOutResult result;
    bool record;          // InitSound answers a record
    uint32_t flagsAfter;  // when it does
    bool open;
    bool listener;
    int lowMemoryCalls;
  };
  // times 0 leaves the step working; otherwise that many attempts at the step fail with the given
  // result. "Primary fails twice" means the third attempt works but the device has no listener;
  // three failures leave no record. Three out-of-memory failures at open give two hook calls and a
  // record with flags 0.
  const Case kCases[] = {
      {"everything works", kAudioDevicePlays, kAudioOutStepOpen, 0, kAudioOutOk, true,
       kAudioDevicePlays | kAudioDeviceDirect, true, true, 0},
      {"no output: sounds are only timed", kAudioDevicePlays, kAudioOutStepOpen, 1, kAudioOutFailed, true, 0, false,
       false, 0},
      {"out of memory on the environment path, twice, then no output", kAudioDevicePlays | kAudioDeviceEnvironment,
       kAudioOutStepOpen, 3, kAudioOutOutOfMemory, true, 0, false, false, 2},
      {"no environment support falls back to the direct path", kAudioDevicePlays | kAudioDeviceEnvironment,
       kAudioOutStepEnvironment, 1, kAudioOutFailed, true, kAudioDevicePlays | kAudioDeviceDirect, true, true, 0},
      {"environment support", kAudioDevicePlays | kAudioDeviceEnvironment, kAudioOutStepOpen, 0, kAudioOutOk, true,
       kAudioDevicePlays | kAudioDeviceEnvironment, true, true, 0},
      {"cooperative level refused", kAudioDevicePlays, kAudioOutStepCooperative, 1, kAudioOutFailed, true, 0, false,
       false, 0},
      {"primary fails twice, then works without 3D", kAudioDevicePlays, kAudioOutStepPrimary, 2, kAudioOutFailed, true,
       kAudioDevicePlays | kAudioDeviceDirect, true, false, 0},
      {"primary fails three times", kAudioDevicePlays, kAudioOutStepPrimary, 3, kAudioOutFailed, false, 0, false, false,
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gLowMemoryCalls = 0;
    AudioOutFailStep(c.step, c.times, c.result);
    AudioDevice* device = InitSound(c.flags);
    EXPECT_EQ(device != nullptr, c.record);
    EXPECT_EQ(gSoundDevice, device);
    if (device) {
      EXPECT_EQ(device->flags, c.flagsAfter);
      EXPECT_EQ(device->hasListener, c.listener);
    }
    EXPECT_EQ(AudioOutIsOpen(), c.open);
    EXPECT_EQ(gLowMemoryCalls, c.lowMemoryCalls);
    // Shutting down and resetting the step after each case keeps the cases independent. The checks
    // below require that shutdown clears both gSoundDevice and the output.
    ShutdownSound();
    AudioOutFailStep(c.step, 0, kAudioOutOk);
    EXPECT_FALSE(AudioOutIsOpen());
    EXPECT_EQ(gSoundDevice, nullptr);
  }
}

TEST_F(SoundDevice, StartSetsTheMasterVolumeFor255) {
  ASSERT_NE(InitSound(kAudioDevicePlays), nullptr);
  // -6 and -1536 are what MasterVolumeToMillibels gives for 255 and 0 in the conversion table.
  EXPECT_EQ(AudioOutGetPrimaryVolume(), -6);
  EXPECT_EQ(SetMasterVolume(0), 1);
  EXPECT_EQ(AudioOutGetPrimaryVolume(), -1536);
}

TEST_F(SoundDevice, RoomPresetsNeedEnvironmentSupportAndAKnownRoom) {
  ASSERT_NE(InitSound(kAudioDevicePlays | kAudioDeviceEnvironment), nullptr);
  ASSERT_TRUE(gSoundDevice->flags & kAudioDeviceEnvironment);
  struct Case {
    int32_t room, variant;
    int32_t answer;
    int32_t storedVariant;
  };
  // Rooms 0 to 13 are accepted, while 14 and -1 are refused and leave the variant alone. A variant
  // out of range for its room is stored as 0. Room 6 has five variants in kVariants below, so 4 is
  // kept and 9 and -2 become 0. Room 13 has 26, so 25 is kept.
  const Case kCases[] = {
      {0, 8, 1, 8}, {6, 4, 1, 4}, {6, 9, 1, 0}, {6, -2, 1, 0}, {13, 25, 1, 25}, {14, 0, 0, -1}, {-1, 0, 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << " variant " << c.variant);
    // These sentinels make the stored variant reflect only this call.
    gSoundDevice->room = -1;
    gSoundDevice->variant = -1;
    EXPECT_EQ(SFX_SetEAXRoom(c.room, c.variant), c.answer);
    EXPECT_EQ(gSoundDevice->variant, c.storedVariant);
    if (c.answer) {
      int32_t room = -1, variant = -1;
      ASSERT_TRUE(AudioOutGetEnvironment(&room, &variant));
      EXPECT_EQ(room, c.room);
      EXPECT_EQ(variant, c.storedVariant);
    }
  }
  ShutdownSound();
  // Without the environment flag, even a known room is refused.
  ASSERT_NE(InitSound(kAudioDevicePlays), nullptr);
  EXPECT_EQ(SFX_SetEAXRoom(6, 0), 0);
}

// Room presets change what is heard: a short burst leaves a reverberating tail in a room and
// none without room support, and a cave's tail is far louder than a padded cell's. The reverb is
// the library's effects extension: its full reverb where the device offers it, else the
// standard one.
TEST_F(SoundDevice, RoomPresetsChangeWhatIsHeard) {
  // 50 ms of tone, then silence to the end of a second.
  std::string pcm = sound_tool::SinePcm16(440, kRate, kRate / 20, kAmplitude);
  // Zero bytes pad the sample to 88200 bytes, one second of 16-bit mono. After 50 ms the sample
  // itself is silent, so anything heard then comes from the room.
  pcm.resize(size_t(kRate) * 2, '\0');
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t room, variant;  // room -1: none chosen
  };
  const Case kCases[] = {
      {"no room support", kAudioDevicePlays, -1, 0},
      {"the default room", kAudioDevicePlays | kAudioDeviceEnvironment, -1, 0},
      {"a padded cell", kAudioDevicePlays | kAudioDeviceEnvironment, 13, 1},
      {"a cave", kAudioDevicePlays | kAudioDeviceEnvironment, 13, 8},
  };
  std::vector<double> tails;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(OpenLoopback(c.flags), nullptr);
    ASSERT_EQ(gSoundDevice->flags & kAudioDeviceEnvironment, c.flags & kAudioDeviceEnvironment);
    if (c.room >= 0) {
      ASSERT_EQ(SFX_SetEAXRoom(c.room, c.variant), 1);
    }
    SoundSample* sample = Sample(pcm);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(SoundPlayChannel(sample, 0, int32_t(kRate), 0, 64, 255), 0);
    // The burst and its first reflections, then 150 to 450 ms after the start.
    Render(kRate * 15 / 100);
    // The first 150 ms (6615 frames) are skipped, then 13230 frames are measured. tail.size()
    // counts both sides, so this is the RMS of left and right together.
    const std::vector<int16_t> tail = Render(kRate * 3 / 10);
    double sum = 0.0;
    for (int16_t v : tail) sum += double(v) * v;
    tails.push_back(std::sqrt(sum / double(tail.size())));
    ShutdownSound();
  }
  SCOPED_TRACE(testing::Message() << "tails: none " << tails[0] << ", default " << tails[1] << ", padded cell "
                                  << tails[2] << ", cave " << tails[3]);
  // Below 1.0 means effectively zero. Above 10 shows a tail exists, and the factor of 4 separates
  // the cave from the padded cell.
  EXPECT_LT(tails[0], 1.0) << "without a room the burst ends dry";
  EXPECT_GT(tails[1], 10.0);
  EXPECT_GT(tails[3], 10.0);
  EXPECT_GT(tails[3], 4 * tails[2]);

  // Every room and variant plays: none of them drives the mixer to a setting it refuses.
  ASSERT_NE(OpenLoopback(kAudioDevicePlays | kAudioDeviceEnvironment), nullptr);
  SoundSample* tone = Tone(440, 0.5);
  ASSERT_NE(tone, nullptr);
  ASSERT_EQ(SoundPlayChannel(tone, 0, -1, 0, 64, 255), 0);
  // Each entry is the number of variants its room accepts. The sweep sets every pair and renders
  // 10 ms (441 frames) after each one.
  const int32_t kVariants[] = {9, 9, 9, 9, 9, 9, 5, 6, 5, 3, 8, 6, 3, 26};
  for (int32_t room = 0; room < 14; ++room) {
    for (int32_t variant = 0; variant < kVariants[room]; ++variant) {
      ASSERT_EQ(SFX_SetEAXRoom(room, variant), 1) << room << ", " << variant;
      Render(kRate / 100);
    }
  }
  // The looping tone must still be above a tenth of the input level once the sweep has passed
  // every room.
  EXPECT_GT(Rms(0), 0.1 * InputRms());
}

TEST_F(SoundDevice, ReplayingAWaveReusesItsBufferButAContinuedSampleDoesNot) {
  ASSERT_NE(OpenLoopback(), nullptr);
  SoundSample* wave = Tone(440, 0.05);
  SoundSample* other = Tone(880, 0.05);
  SoundSample* continued = Tone(440, 0.05, kSampleContinues);
  ASSERT_TRUE(wave && other && continued);

  struct Step {
    SoundSample* sample;
    uint32_t newStores;
  };
  // The first play of wave stores a buffer, and replays of it reuse that buffer. other replaces
  // the buffer, so wave needs a new store again. The continued sample stores every time, even on
  // an immediate replay.
  const Step kSteps[] = {{wave, 1}, {wave, 0}, {wave, 0}, {other, 1}, {wave, 1}, {continued, 1}, {continued, 1}};
  for (const Step& step : kSteps) {
    const uint32_t before = AudioOutStoresMade();
    EXPECT_EQ(SoundPlayChannel(step.sample, 3, 0, 0, 64, 255), 3);
    EXPECT_EQ(AudioOutStoresMade() - before, step.newStores);
    // The channel's serial always names the wave it last played, whether or not a store was made.
    EXPECT_EQ(gSoundChannels[3].waveSerial, step.sample->wave->serial);
  }
}

TEST_F(SoundDevice, PlayFailsWithoutSampleChannelOrDevice) {
  ASSERT_NE(OpenLoopback(), nullptr);
  SoundSample* tone = Tone(440, 0.05);
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(SoundPlayChannel(nullptr, 0, 0, 0, 64, 255), kSoundPlayFailed);
  EXPECT_EQ(SoundPlayChannel(tone, kSoundChannelCount, 0, 0, 64, 255), kSoundPlayFailed);
  EXPECT_EQ(SoundPlayChannel(tone, -1, 0, 0, 64, 255), kSoundPlayFailed);
  // Buffer creation fails twice with out-of-memory, and the hook fires once per failure. The play
  // then fails and leaves the channel with no buffer and serial 0.
  AudioOutFailStep(kAudioOutStepBuffer, 2, kAudioOutOutOfMemory);
  gLowMemoryCalls = 0;
  EXPECT_EQ(SoundPlayChannel(tone, 0, 0, 0, 64, 255), kSoundPlayFailed);
  EXPECT_EQ(gLowMemoryCalls, 2);
  EXPECT_EQ(gSoundChannels[0].buffer, nullptr);
  EXPECT_EQ(gSoundChannels[0].waveSerial, 0u);
  ShutdownSound();
  ASSERT_NE(InitSound(kAudioDevicePlays | kAudioDeviceSilent), nullptr);
  // A silent device refuses a play even with a valid sample and channel.
  EXPECT_EQ(SoundPlayChannel(tone, 0, 0, 0, 64, 255), kSoundPlayFailed);
}

// A freed sample's channel keeps sounding from its own copy, and a wave loaded afterwards (even
// at the freed one's address) never passes for it: the replay makes a new buffer.
TEST_F(SoundDevice, FreeingASampleLeavesItsChannelPlayingAndNoNewWavePassesForIt) {
  ASSERT_NE(OpenLoopback(), nullptr);
  SoundSample* tone = Tone(440, 0.5);
  ASSERT_EQ(SoundPlayChannel(tone, 1, 0, 0, 64, 255), 1);
  const uint64_t serial = tone->wave->serial;
  // samples_ is emptied first so TearDown does not free the tone a second time.
  samples_.clear();
  FreeSoundSample(tone);
  EXPECT_NE(gSoundChannels[1].buffer, nullptr);
  EXPECT_EQ(gSoundChannels[1].waveSerial, serial);
  EXPECT_TRUE(SoundChannelIsBusy(1));
  SoundSample* next = Tone(440, 0.5);
  ASSERT_NE(next, nullptr);
  // The serial, not the address, tells waves apart, so a wave reusing a freed address still
  // differs.
  EXPECT_NE(next->wave->serial, serial);
  const uint32_t before = AudioOutStoresMade();
  ASSERT_EQ(SoundPlayChannel(next, 1, 0, 0, 64, 255), 1);
  // Because the serials differ, the replay on channel 1 makes exactly one new store.
  EXPECT_EQ(AudioOutStoresMade() - before, 1u);
}

// ---------------------------------------------------------------------------------------------
// What the mixer makes of it.

class SoundOutput : public SoundDevice {
 protected:
  void SetUp() override {
    SoundDevice::SetUp();
    device_ = OpenLoopback();
    // Skipping in SetUp skips the test body, but TearDown still runs and shuts the device down.
    if (!device_) GTEST_SKIP() << "the audio library has no loopback device";
    // Full scale, so only the setting under test changes the level.
    ASSERT_TRUE(AudioOutSetPrimaryVolume(0));
  }
  // A 2D buffer of a looping tone with the given settings, playing.
  AudioOutBuffer* Play(int32_t volume, int32_t pan, uint32_t frequency = kRate) {
    // One second of 440 Hz, played looping. EXPECT is used rather than ASSERT because ASSERT
    // macros need a function returning void.
    const std::string pcm = sound_tool::SinePcm16(440, kRate, kRate, kAmplitude);
    AudioOutBuffer* buffer = nullptr;
    EXPECT_EQ(AudioOutCreateBuffer(kRate, 16, uint32_t(pcm.size()), kAudioOutVolume | kAudioOutPan | kAudioOutFrequency,
                                   &buffer),
              kAudioOutOk);
    EXPECT_TRUE(AudioOutBufferWrite(buffer, pcm.data(), uint32_t(pcm.size())));
    EXPECT_TRUE(AudioOutBufferSetVolume(buffer, volume));
    EXPECT_TRUE(AudioOutBufferSetPan(buffer, pan));
    EXPECT_TRUE(AudioOutBufferSetFrequency(buffer, frequency));
    EXPECT_TRUE(AudioOutBufferPlay(buffer, true));
    return buffer;
  }
  AudioDevice* device_ = nullptr;
};

TEST_F(SoundOutput, VolumeAndPanFollowTheDecibelLaw) {
  struct Case {
    const char* what;
    int32_t volume, pan;
    double left, right;  // of the input's level
  };
  // The amplitude ratio is 10^(mB/2000). -600 gives 0.501. Pan +1000 cuts only the left side by
  // 1000, giving 0.316. Volume -600 with pan -2000 cuts the right side to -2600, giving 0.0501.
  // The tolerance is 1% of each expected value.
  const Case kCases[] = {
      {"-600 centred", -600, 0, 0.501, 0.501},
      {"pan +1000", 0, 1000, 0.316, 1.0},
      {"pan -2000", -600, -2000, 0.501, 0.0501},
      {"full", 0, 0, 1.0, 1.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioOutBuffer* buffer = Play(c.volume, c.pan);
    const double left = Rms(0) / InputRms();
    const double right = Rms(1) / InputRms();
    EXPECT_NEAR(left, c.left, c.left * 0.01);
    EXPECT_NEAR(right, c.right, c.right * 0.01);
    AudioOutReleaseBuffer(buffer);
  }
}

TEST_F(SoundOutput, SilenceAtMinus10000) {
  AudioOutBuffer* buffer = Play(-10000, 0);
  Render(kSettleFrames);
  // A bound of 1 rather than 0 allows for rounding in the mix.
  for (int16_t value : Render(kMeasureFrames)) ASSERT_LE(std::abs(value), 1);
  AudioOutReleaseBuffer(buffer);
}

TEST_F(SoundOutput, HalfTheRateHalvesThePitch) {
  AudioOutBuffer* buffer = Play(0, 0, kRate / 2);
  Render(kSettleFrames);
  const std::vector<int16_t> out = Render(kRate);
  int rising = 0;
  // Counts rising zero crossings on the left over one second. 440 Hz played at half the rate
  // sounds at 220 Hz.
  for (size_t k = 2; k < out.size(); k += 2) rising += out[k - 2] < 0 && out[k] >= 0;
  EXPECT_NEAR(rising, 220, 2);
  AudioOutReleaseBuffer(buffer);
}

TEST_F(SoundOutput, MasterVolume255ScalesTheOutput) {
  AudioOutBuffer* buffer = Play(0, 0);
  const double full = Rms(1);
  ASSERT_EQ(SetMasterVolume(255), 1);
  // -6 mB is 10^(-6/2000) ≈ 0.9931 of full scale.
  EXPECT_NEAR(Rms(1) / full, 0.9931, 0.002);
  AudioOutReleaseBuffer(buffer);
}

TEST_F(SoundOutput, ALoopingChannelStillSoundsAfterItsLength) {
  SoundSample* tone = Tone(440, 0.1);
  ASSERT_NE(tone, nullptr);
  ASSERT_EQ(SoundPlayChannel(tone, 0, -1, 0, 64, 255), 0);
  // One second is ten lengths of the 0.1 s tone, so only looping keeps it sounding.
  Render(kRate);
  EXPECT_GT(Rms(0), InputRms() * 0.3);

  SoundSample* once = Tone(440, 0.1);
  // The replay on channel 0 replaces the looping tone. Going by the two results here, a third
  // argument of 0 plays once where -1 loops.
  ASSERT_EQ(SoundPlayChannel(once, 0, 0, 0, 64, 255), 0);
  Render(kRate);
  EXPECT_LT(Rms(0), 2.0);
}

TEST_F(SoundOutput, ThreeDSampleWaitsForItsSetUpAndFollowsTheListenerCommit) {
  SoundSample* tone = Tone(440, 0.1, kSample3D);
  ASSERT_NE(tone, nullptr);
  ASSERT_TRUE(device_->hasListener);
  ASSERT_EQ(SoundPlayChannel(tone, 5, -1, 0, 64, 255), 5);
  EXPECT_EQ(gSoundChannels[5].flags & kChannelAwaits3D, kChannelAwaits3D);
  // A channel awaiting its 3D set-up stays silent on both sides.
  EXPECT_LT(Rms(0) + Rms(1), 2.0);

  constexpr int32_t kMin = 1000;
  ASSERT_EQ(ChannelSet3DParameters(5, 255, 360, 360, 0, 0, 65536, kMin), 1);
  ASSERT_EQ(ChannelSet3DPosition(5, kMin, 0, 0), 1);
  ASSERT_EQ(ListenerResetPosition(), 1);
  ASSERT_EQ(ListenerResetOrientation(), 1);
  ASSERT_EQ(ListenerCommit(), 1);
  EXPECT_LT(Rms(1), 2.0) << "still waiting to be started";
  // A commit alone does not start the channel; only the restart clears the waiting flag and makes
  // it sound.
  ASSERT_EQ(ChannelRestartLoop(5), 1);
  EXPECT_EQ(gSoundChannels[5].flags & kChannelAwaits3D, 0u);

  // At +x the sound is on the right; at twice the minimum distance roll-off 1.5 leaves 0.4.
  const double nearRight = Rms(1);
  EXPECT_GT(nearRight, Rms(0) * 10);
  ASSERT_EQ(ChannelSet3DPosition(5, 2 * kMin, 0, 0), 1);
  EXPECT_NEAR(Rms(1) / nearRight, 1.0, 0.01) << "a deferred move is not heard yet";
  ASSERT_EQ(ListenerCommit(), 1);
  // At 2·kMin with roll-off 1.5, 1 / (1 + 1.5 × (2 − 1)) = 0.4 of the near level, within 1%.
  EXPECT_NEAR(Rms(1) / nearRight, 0.4, 0.004);

  ASSERT_EQ(ChannelSet3DPosition(5, -2 * kMin, 0, 0), 1);
  ASSERT_EQ(ListenerCommit(), 1);
  // The mirrored position puts the sound on the left by the same 10-fold margin.
  EXPECT_GT(Rms(0), Rms(1) * 10);
}

TEST_F(SoundOutput, VectorsAreLeftHanded) {
  SoundSample* tone = Tone(440, 0.1, kSample3D);
  ASSERT_EQ(SoundPlayChannel(tone, 0, -1, 0, 64, 255), 0);
  ASSERT_EQ(ChannelSet3DParameters(0, 255, 360, 360, 0, 0, 65536, 100), 1);
  ASSERT_EQ(ChannelRestartLoop(0), 1);
  struct Case {
    const char* what;
    float front[3];
    int32_t x, z;
    bool louderLeft;
  };
  // In a left-handed frame, right is up × front. Facing +x with +y up, right is (0,0,-1), so +z
  // lies on the left. Facing +z, +x lies on the right.
  const Case kCases[] = {
      {"facing +z, sound at +x", {0, 0, 1}, 300, 0, false},
      {"facing +z, sound at -x", {0, 0, 1}, -300, 0, true},
      {"facing +x, sound at +z", {1, 0, 0}, 0, 300, true},
      {"facing +x, sound at -z", {1, 0, 0}, 0, -300, false},
  };
  const float top[3] = {0, 1, 0};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AudioOutListenerSetOrientation(c.front, top, true));
    ASSERT_EQ(ChannelSet3DPosition(0, c.x, 0, c.z), 1);
    ASSERT_EQ(ListenerCommit(), 1);
    const double left = Rms(0), right = Rms(1);
    // Both checks demand a 4-fold difference, so a level between the two sides fails one of them.
    EXPECT_EQ(left > right * 4, c.louderLeft) << left << " " << right;
    EXPECT_EQ(right > left * 4, !c.louderLeft) << left << " " << right;
  }
}

TEST_F(SoundOutput, ThreeDBufferMutedBeyondItsMaximumDistanceAndDimmedOutsideItsCone) {
  const std::string pcm = sound_tool::SinePcm16(440, kRate, kRate, kAmplitude);
  AudioOutBuffer* buffer = nullptr;
  ASSERT_EQ(AudioOutCreateBuffer(kRate, 16, uint32_t(pcm.size()), kAudioOut3D | kAudioOutVolume | kAudioOutMuteAtMaxDistance,
                                 &buffer),
            kAudioOutOk);
  ASSERT_TRUE(AudioOutBufferWrite(buffer, pcm.data(), uint32_t(pcm.size())));
  // With roll-off 0, only the maximum distance and the cone can change the level.
  ASSERT_TRUE(AudioOutListenerSetRolloffFactor(0.0f, false)) << "distance alone must not dim it";
  AudioOut3DParameters p{};
  p.position[2] = 400.0f;  // straight ahead
  p.insideConeAngle = 360;
  p.outsideConeAngle = 360;
  p.coneOrientation[2] = 1.0f;
  p.minDistance = 1.0f;
  p.maxDistance = 500.0f;
  ASSERT_TRUE(AudioOut3DSetAll(buffer, &p, false));
  ASSERT_TRUE(AudioOutBufferPlay(buffer, true));
  // At 400 the buffer is inside its maximum distance of 500 and inside a full 360° cone, so it
  // plays near input level.
  const double inside = Rms(0);
  EXPECT_GT(inside, InputRms() * 0.3);

  // 600 is past the maximum of 500, and the buffer was created with kAudioOutMuteAtMaxDistance, so
  // it falls silent.
  ASSERT_TRUE(AudioOut3DSetPosition(buffer, 0.0f, 0.0f, 600.0f, false));
  EXPECT_LT(Rms(0), 2.0) << "beyond the maximum distance";

  // Back in range, the cone turned away from the listener: the outside volume applies.
  p.coneOrientation[2] = 1.0f;
  p.insideConeAngle = 30;
  p.outsideConeAngle = 60;
  p.coneOutsideVolume = -500;
  // p still holds position 400, so the buffer is back in range. Its cone points along +z, away
  // from the listener at the origin, which puts the listener 180° off axis. That is beyond half
  // the 60° outside angle, so -500 mB applies: 10^(-500/2000) ≈ 0.562.
  ASSERT_TRUE(AudioOut3DSetAll(buffer, &p, false));
  EXPECT_NEAR(Rms(0) / inside, 0.562, 0.01);
  AudioOutReleaseBuffer(buffer);
}

}  // namespace
