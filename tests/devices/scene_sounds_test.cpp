// The game's sound bindings heard through the loopback output: a scene member with a body sound
// starts when the listener camera hears it, plays from its side, and stops out of range or when
// it is freed; a start without an output keeps the member's sample while an unloadable one drops
// it; the engine frame puts the listener back on its listener camera and commits it; a hull
// damage effect plays its bank sound. Every binding is the one BindGameServices makes.
#include "devices/scene_sounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/game_wiring.h"
#include "core/fixed_math.h"
#include "core/system_block.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "platform/audio_device.h"
#include "render/render_matrices.h"
#include "scene/body_cache.h"
#include "render/records/camera_records.h"
#include "scene/effect_registry.h"
#include "scene/engine_frame.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/pass_gathering.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "scene/scene_update.h"
#include "sound/wave_writer.h"
#include "support/cached_bodies.h"
#include "support/catalog_world.h"
#include "support/engine_fixture.h"
#include "support/render_world.h"
#include "universe/carried_objects.h"
#include "universe/effect_world.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kAmplitude = 16000.0;

// Bank 1: a 3D sample, a flat one and one without a file.
constexpr int32_t k3DSound = 100;
constexpr int32_t kFlatSound = 101;
constexpr int32_t kMissingSound = 102;
// The sounds of hull damage, in banks 9 and 12.
constexpr int32_t kHullDamageSounds[] = {903, 904, 1200, 1201, 1202};

constexpr int32_t kBody = 300;
// In hearing range of the camera at the origin (37000 for a member without size) and beyond it.
constexpr int32_t kNear = 20000;
constexpr int32_t kFar = 60000;

// The sound settings of a block: full volumes and every channel.
void PrepareSoundBlock(SystemBlock* block) {
  block->masterVolume = 255;
  block->effectsVolume = 255;
  block->soundChannelCount = kSoundSlotCount;
}

void WriteTone(const CatalogWorld& world, int32_t id) {
  sound_tool::WaveOptions options;
  options.rate = kRate;
  char name[32];
  std::snprintf(name, sizeof name, "S/%03d.wav", id);
  world.WriteLoose(name, sound_tool::MakeWave(options, sound_tool::SinePcm16(440, kRate, kRate, kAmplitude)));
}

// "priority; volume; flags; pitch low; pitch high; spread; range;" for `count` entries.
std::string Entries(int32_t count, int32_t flags) {
  std::string text;
  for (int32_t k = 0; k < count; ++k) text += "5; 255; " + std::to_string(flags) + "; 0; 0; 0; 0;\n";
  return text;
}

bool Loopback() {
  if (!AudioOutUseLoopback(kRate) || !InitSound(kAudioDevicePlays) || !(gSoundDevice->flags & kAudioDevicePlays)) {
    return false;
  }
  return AudioOutSetPrimaryVolume(0);
}

// Left and right output level as fractions of the input tone's level, after settling.
std::pair<double, double> Heard() {
  std::vector<int16_t> out(size_t(kRate / 10) * 2);
  EXPECT_TRUE(AudioOutRenderLoopback(out.data(), kRate / 10));
  out.assign(size_t(kRate / 4) * 2, 0);
  EXPECT_TRUE(AudioOutRenderLoopback(out.data(), kRate / 4));
  double sum[2] = {0, 0};
  for (size_t k = 0; k < out.size(); ++k) sum[k % 2] += double(out[k]) * out[k];
  const double input = kAmplitude / std::sqrt(2.0);
  return {std::sqrt(sum[0] / (kRate / 4)) / input, std::sqrt(sum[1] / (kRate / 4)) / input};
}

bool Silent(std::pair<double, double> heard) { return heard.first + heard.second < 0.001; }

// The game's bindings for the case; the hooks the other tests of the program see are given back.
class GameSoundBindings {
 public:
  GameSoundBindings() : scene_(gSceneSoundHooks), listener_(gListenerHooks) { BindGameServices(); }
  ~GameSoundBindings() {
    gSceneSoundHooks = scene_;
    gListenerHooks = listener_;
    SetObjectSoundHooks(nullptr);
    SetEffectSoundSink(nullptr);
  }
  GameSoundBindings(const GameSoundBindings&) = delete;
  GameSoundBindings& operator=(const GameSoundBindings&) = delete;

 private:
  SceneSoundHooks scene_;
  ListenerHooks listener_;
};

void CloseSound() {
  ShutdownSoundModule();
  FreeSoundBanks();
  ShutdownSound();
}

// ---------------------------------------------------------------------------------------------
// Member sounds: a scene with a listener camera at the origin looking along +z, members on +x.

class MemberSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemBlock* block = world_.block();
    PrepareSoundBlock(block);
    block->audioFlags = kAudioListenerFollowsCamera;
    world_.WriteLoose("types/Sounds.txt", "1;\n100; 3;\n" + Entries(1, kSfx3DControl) + Entries(2, 0) + "\n");
    LoadSoundTable();
    WriteTone(world_, k3DSound);
    WriteTone(world_, kFlatSound);
    ASSERT_EQ(GetSoundFlags(k3DSound), kSfx3DControl);
    ASSERT_NE(InitSoundModule(), nullptr);
    gEngine3D->halfScreenWidth = 512;
    ASSERT_NE(bodies_.AddLevels(kBody, 100, 1, 12, kGroupSorted), nullptr);
    scene_ = B3D_SceneAlloc();
    ASSERT_NE(scene_, nullptr);
    scene_->flags |= kSceneEnabled;
    camera_ = B3D_CameraAlloc();
    ASSERT_NE(camera_, nullptr);
    B3D_CameraAddToScene(camera_, scene_);
    camera_->cameraFlags |= kCameraEnabled | kCameraListener;
    camera_->fieldOfView = 0x4000;
    MatrixSetIdentity(&camera_->instance.matrix);
    MatrixSetIdentity(&camera_->instance.worldMatrix);
  }
  void TearDown() override {
    CloseSound();
    bodies_.Clear();
    ResetEngine3D();
  }

  InstanceRecord* Member(int32_t x, int32_t sound) {
    InstanceRecord* member = B3D_InstAlloc();
    EXPECT_TRUE(B3D_InstSetBody(member, kBody));
    AddInstanceToScene(member, scene_);
    MatrixSetIdentity(&member->matrix);
    B3D_InstSetPos(member, x, 0, 0);
    EXPECT_TRUE(InstSetSound(member, sound));
    return member;
  }
  // The listener camera's part of the engine frame.
  void Frames(int count) {
    for (int k = 0; k < count; ++k) {
      SceneUpdateMatrices(scene_);
      UpdateSceneForCamera(scene_, camera_);
      UpdateMembersForCamera(scene_, camera_);
    }
  }
  // A started member sound is placed over three frames and starts at the fourth.
  void StartFrames() { Frames(4); }

  CatalogWorld world_;
  EngineFixture engine_;
  CachedBodies bodies_;
  GameSoundBindings bindings_;
  SceneRecord* scene_ = nullptr;
  CameraRecord* camera_ = nullptr;
};

TEST_F(MemberSounds, AMemberInHearingRangePlaysFromItsSideAndStopsOutOfRangeOrWhenFreed) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  struct Case {
    const char* what;
    int32_t sound;
    bool fromItsSide;  // else centred
  };
  const Case kCases[] = {
      {"a 3D sample is heard from the member's side", k3DSound, true},
      {"a flat sample loops centred", kFlatSound, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    InstanceRecord* member = Member(kNear, c.sound);
    StartFrames();
    ASSERT_TRUE(member->soundFlags & kInstSoundPlaying);
    ASSERT_GE(member->soundChannel, 0);
    EXPECT_EQ(member->soundSample, c.sound);
    EXPECT_EQ(SFX_FindSample(c.sound), 1);
    auto heard = Heard();
    if (c.fromItsSide) {
      EXPECT_GT(heard.second, 0.02);
      EXPECT_GT(heard.second, 4 * heard.first) << "left " << heard.first << ", right " << heard.second;
    } else {
      EXPECT_GT(heard.first, 0.1);
      EXPECT_NEAR(heard.first, heard.second, 0.01);
    }

    B3D_InstSetPos(member, kFar, 0, 0);
    Frames(1);
    EXPECT_FALSE(member->soundFlags & kInstSoundPlaying);
    EXPECT_EQ(member->soundChannel, -1);
    EXPECT_EQ(member->soundSample, c.sound) << "kept for when it is heard again";
    EXPECT_EQ(SFX_FindSample(c.sound), 0);
    EXPECT_TRUE(Silent(Heard()));

    B3D_InstSetPos(member, kNear, 0, 0);
    StartFrames();
    ASSERT_TRUE(member->soundFlags & kInstSoundPlaying);
    EXPECT_FALSE(Silent(Heard()));
    FreeInstance(member);
    EXPECT_EQ(SFX_FindSample(c.sound), 0);
    EXPECT_TRUE(Silent(Heard())) << "a freed member's loop must end with it";
  }
}

// The six member channels go to the loudest members, whatever their order in the scene; the
// quietest, though first in the list, waits.
TEST_F(MemberSounds, TheChannelsGoToTheLoudestMembers) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  // Size 100: heard up to 37600, at full level up to 9200, at 1/32 from 27600 on.
  InstanceRecord* quiet = Member(30000, kFlatSound);
  B3D_InstSetSize(quiet, 100);
  std::vector<InstanceRecord*> loud;
  for (int32_t k = 0; k < kSoundChannelLimit; ++k) {
    loud.push_back(Member(1000 + 500 * k, kFlatSound));
    B3D_InstSetSize(loud.back(), 100);
  }
  StartFrames();
  EXPECT_FALSE(quiet->soundFlags & kInstSoundPlaying);
  EXPECT_EQ(quiet->soundChannel, -1);
  for (InstanceRecord* member : loud) EXPECT_TRUE(member->soundFlags & kInstSoundPlaying);

  // One loud member goes quiet: the waiting member takes its channel.
  B3D_InstSetPos(loud[2], 35000, 0, 0);
  StartFrames();
  EXPECT_TRUE(quiet->soundFlags & kInstSoundPlaying);
  EXPECT_FALSE(loud[2]->soundFlags & kInstSoundPlaying);
  FreeInstance(quiet);
  for (InstanceRecord* member : loud) FreeInstance(member);
}

// A 3D member sound follows the listener camera frame by frame: it moves past the member, then
// turns round, and the side the sound comes from follows.
TEST_F(MemberSounds, TheSoundFollowsAMovingListenerCamera) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  InstanceRecord* member = Member(kNear, k3DSound);
  StartFrames();
  ASSERT_TRUE(member->soundFlags & kInstSoundPlaying);
  auto heard = Heard();
  ASSERT_GT(heard.second, 4 * heard.first) << "left " << heard.first << ", right " << heard.second;

  struct Step {
    const char* what;
    int32_t cameraX;
    bool turned;
    bool fromTheRight;
  };
  const Step kSteps[] = {
      {"the camera moved past the member: left", 2 * kNear, false, false},
      {"and turned round: right", 2 * kNear, true, true},
      {"back at the origin, still turned: left", 0, true, false},
      {"facing forward again: right", 0, false, true},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    MatrixSetIdentity(&camera_->instance.matrix);
    if (s.turned) {
      camera_->instance.matrix.m[0][0] = -0x10000;
      camera_->instance.matrix.m[2][2] = -0x10000;
    }
    camera_->instance.worldMatrix = camera_->instance.matrix;
    camera_->instance.position.x = s.cameraX;
    camera_->instance.world.x = s.cameraX;
    Frames(1);
    // The engine frame's commit of the listener camera's sound settings.
    ASSERT_NE(gListenerHooks.commit, nullptr);
    ASSERT_TRUE(gListenerHooks.commit());
    heard = Heard();
    const double near = s.fromTheRight ? heard.second : heard.first;
    const double far = s.fromTheRight ? heard.first : heard.second;
    EXPECT_GT(near, 0.02);
    EXPECT_GT(near, 4 * far) << "left " << heard.first << ", right " << heard.second;
  }
  FreeInstance(member);
}

TEST_F(MemberSounds, AStartWithoutAnOutputKeepsTheSampleAndAnUnloadableSampleIsDropped) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  struct Case {
    const char* what;
    bool device;
    uint32_t deviceFlags;
    int32_t sound;
    int32_t sampleAfter;
  };
  const Case kCases[] = {
      {"no sound device", false, 0, k3DSound, k3DSound},
      {"silent mode", true, kAudioDeviceSilent, k3DSound, k3DSound},
      {"a sample without a file", true, kAudioDevicePlays, kMissingSound, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ShutdownSound();
    if (c.deviceFlags == kAudioDevicePlays) {
      ASSERT_TRUE(Loopback());
    } else if (c.device) {
      ASSERT_NE(InitSound(c.deviceFlags), nullptr);
    }
    InstanceRecord* member = Member(kNear, c.sound);
    StartFrames();
    EXPECT_FALSE(member->soundFlags & kInstSoundPlaying);
    EXPECT_EQ(member->soundChannel, -1);
    EXPECT_EQ(member->soundSample, c.sampleAfter);
    if (c.sampleAfter >= 0) {
      // The output comes (back): the kept sample starts.
      ShutdownSound();
      ASSERT_TRUE(Loopback());
      StartFrames();
      EXPECT_TRUE(member->soundFlags & kInstSoundPlaying);
      EXPECT_FALSE(Silent(Heard()));
    }
    FreeInstance(member);
  }
}

// ---------------------------------------------------------------------------------------------
// The listener in the engine frame, on the recording null device.

class ListenerFrame : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    PrepareSoundBlock(gSystem);
    gSystem->audioFlags = kAudioListenerFollowsCamera;
    savedMatrices_ = gRenderMatrices;
    gRenderMatrices = RenderMatrixSet{&matrices_[0], &matrices_[1], &matrices_[2], &matrices_[3], &matrices_[4]};
    bindings_ = std::make_unique<GameSoundBindings>();
  }
  void TearDown() override {
    bindings_.reset();
    ShutdownSound();
    ResetEngine3D();
    FreeEffectRegistry();
    gRenderMatrices = savedMatrices_;
    RenderWorld::TearDown();
  }

  EngineFixture engine_;
  GpuMatrix matrices_[5] = {};
  RenderMatrixSet savedMatrices_{};
  std::unique_ptr<GameSoundBindings> bindings_;
};

TEST_F(ListenerFrame, TheListenerCameraPutsTheListenerBackAndCommitsItEveryFrame) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  // A tone one unit to the listener's right, looped.
  const std::string pcm = sound_tool::SinePcm16(440, kRate, kRate, kAmplitude);
  AudioOutBuffer* tone = nullptr;
  ASSERT_EQ(AudioOutCreateBuffer(kRate, 16, uint32_t(pcm.size()), kAudioOut3D | kAudioOutVolume, &tone), kAudioOutOk);
  ASSERT_TRUE(AudioOutBufferWrite(tone, pcm.data(), uint32_t(pcm.size())));
  ASSERT_TRUE(AudioOut3DSetPosition(tone, 1.0f, 0.0f, 0.0f, false));
  ASSERT_TRUE(AudioOutBufferPlay(tone, true));
  auto heard = Heard();
  ASSERT_GT(heard.second, 2 * heard.first);
  // Someone turned the listener round: the tone comes from the left.
  const float back[3] = {0.0f, 0.0f, -1.0f}, top[3] = {0.0f, 1.0f, 0.0f};
  ASSERT_TRUE(AudioOutListenerSetOrientation(back, top, false));
  heard = Heard();
  ASSERT_GT(heard.first, 2 * heard.second);

  SceneRecord* scene = B3D_SceneAlloc();
  ASSERT_NE(scene, nullptr);
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene);
  CameraSetViewport(camera, 0, 0x10000, 0, 0x10000);
  MatrixSetIdentity(&camera->instance.matrix);
  camera->cameraFlags |= kCameraListener;
  B3D_SceneEnable(scene);
  UpdateEngine3DFrame();
  heard = Heard();
  EXPECT_GT(heard.second, 2 * heard.first) << "left " << heard.first << ", right " << heard.second;
  EXPECT_TRUE(gListenerHooks.usable);
  EXPECT_TRUE(gListenerHooks.captureUsable);

  // Without a device there is no listener: the frame stops asking for one.
  ShutdownSound();
  UpdateEngine3DFrame();
  EXPECT_FALSE(gListenerHooks.usable);
  EXPECT_FALSE(gListenerHooks.captureUsable);
}

// ---------------------------------------------------------------------------------------------
// Object effects: the owner ship has no shield, so hull damage sounds at once.

class EffectSounds : public ObjectEffects {
 protected:
  void SetUp() override {
    ObjectEffects::SetUp();
    // The object world's block reads the game folder of the catalog world.
    gSystem->product = world_.block()->product;
    gSystem->fileFlags = world_.block()->fileFlags;
    gSystem->catalogs = world_.block()->catalogs;
    gSystem->catalogSlots = world_.block()->catalogSlots;
    PrepareSoundBlock(gSystem);
    world_.WriteLoose("types/Sounds.txt", "2;\n900; 5;\n" + Entries(5, 0) + "1200; 3;\n" + Entries(3, 0) + "\n");
    LoadSoundTable();
    for (int32_t id : kHullDamageSounds) WriteTone(world_, id);
    bindings_ = std::make_unique<GameSoundBindings>();
  }
  void TearDown() override {
    bindings_.reset();
    CloseSound();
    ObjectEffects::TearDown();
  }

  static std::vector<int32_t> Playing() {
    std::vector<int32_t> playing;
    for (int32_t id : kHullDamageSounds) {
      if (SFX_FindSample(id)) playing.push_back(id);
    }
    return playing;
  }

  CatalogWorld world_;
  std::unique_ptr<GameSoundBindings> bindings_;
};

TEST_F(EffectSounds, HullDamagePlaysOneOfItsBankSoundsOnceTheSoundModuleIsThere) {
  if (!Loopback()) GTEST_SKIP() << "the audio library has no loopback device";
  Define(1, {Entry(EEDF_HULLDAMAGE)});
  // Before the sound module starts nothing plays, and no sound is given up for it.
  Start();
  At(100);
  EXPECT_EQ(GroupCount(), 1);
  for (int32_t id : kHullDamageSounds) {
    EXPECT_FALSE(FindSoundBankEntry(id)->flags & kSfxUnloadable) << id;
  }
  FreeEffectGroups();

  ASSERT_NE(InitSoundModule(), nullptr);
  EXPECT_TRUE(Playing().empty());
  Start();
  At(200);
  EXPECT_EQ(Playing().size(), 1u);
  const auto heard = Heard();
  EXPECT_GT(heard.first, 0.1);
  EXPECT_NEAR(heard.first, heard.second, 0.01) << "unpositioned: centred";
}

}  // namespace
