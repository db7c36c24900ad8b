// Particle speed over the engine's full pool of 20000 records, each allocated on its own as the
// engine allocates them. Update: one frame (16 ms) of UpdateParticles over 20000 active particles,
// a third plain, a third streaks and a third spinning with a random spin; none expires. Emit: one
// EmitParticles call of a moving emitter whose 20 kinds spawn every millisecond, refilling the
// emptied pool (19980 particles a call) with spreads, random lives and streak points. The goal is
// a full pool updated in under 1 ms per frame on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/records/camera_records.h"
#include "render/records/engine_records.h"
#include "scene/engine_state.h"
#include "scene/particles.h"
#include "render/records/scene_records.h"

namespace {

constexpr int kKinds = 20;
constexpr int32_t kType = 3;
constexpr int32_t kFrameMs = 16;
constexpr int32_t kLongLife = 1 << 30;

// An engine with the particle pool, one scene with one particle camera and one emitter type.
class ParticleWorld {
 public:
  ParticleWorld() {
    InitMathTables();
    GameSrand(1);
    ListInit(&engine_.particleFreeList);
    ListInit(&engine_.activeParticles);
    gEngine3D = &engine_;
    gSystem = &system_;
    for (int i = 0; i < kParticlePoolSize; ++i) {
      auto* record = static_cast<ParticleRecord*>(EngineAlloc(sizeof(ParticleRecord), kParticleRecordNominalBytes));
      record->state = kParticleFree;
      ListAddTail(&engine_.particleFreeList, &record->node);
    }
    ListInit(&scene_.members);
    ListInit(&scene_.cameras);
    camera_.cameraFlags = kCameraParticles;
    ListAddTail(&scene_.cameras, &camera_.instance.node);
    for (int k = 0; k < kKinds; ++k) {
      int32_t* w = kinds_[k].words;
      w[kKindFlags] = static_cast<int32_t>(k % 3 == 0 ? kParticleStreak : k % 3 == 1 ? kParticleSpins : 0);
      w[kKindSpacing] = 0;  // the shortest interval: 1 ms
      w[kKindReachMin] = w[kKindReachMax] = 2000000;
      w[kKindLife] = 2000;
      w[kKindRandomLife] = 500;
      w[kKindSpread1] = 200;
      w[kKindSpread2] = 100;
      w[kKindSpinRate] = 4000;
      w[kKindSpinRandom] = 1000;
      emissions_[k] = {&kinds_[k], 0, {0, 0}, {}};
    }
    engine_.particleTypes[kType] = {kKinds, kinds_, {0, 0}};
    emitter_.type = kType;
    emitter_.scene = &scene_;
    emitter_.intensity = kFixedOne / 2;
    emitter_.emissionCount = kKinds;
    emitter_.emissions = emissions_;
    emitter_.previousOrientation = {kFixedOne, 0, 0, 0};
    emitter_.previousVelocity = {3000, 0, 1000, 0};
  }
  ~ParticleWorld() {
    engine_.particleTypes[kType] = {};
    for (ListHead* list : {&engine_.particleFreeList, &engine_.activeParticles}) {
      while (ListNode* node = ListFirst(list)) {
        ListRemove(node);
        EngineFree(node, kParticleRecordNominalBytes);
      }
    }
    gEngine3D = nullptr;
    gSystem = nullptr;
  }

  // The emitter one second further along its path.
  int32_t Emit() {
    now_ += 1000;
    const FixedVector position = {emitter_.previousPosition.x + 3000, 0, emitter_.previousPosition.z + 1000, 0};
    const FixedVector velocity = {3000, 0, 1000, 0};
    const Quaternion turn = {kFixedOne, 0, 0, 0};
    return EmitParticles(&emitter_, &position, &turn, &velocity, 0, now_);
  }
  // Every active particle back to the free list at once.
  void Empty() { ListAppendList(&engine_.particleFreeList, &engine_.activeParticles); }
  // The whole pool flying, for as long as the benchmark runs.
  void FillForFlight() {
    int32_t i = 0;
    while (ListNode* node = ListFirst(&engine_.particleFreeList)) {
      ListRemove(node);
      ListAddTail(&engine_.activeParticles, node);
      ParticleRecord* p = ListRecord<ParticleRecord>(node);
      ++i;
      p->kindFlags = static_cast<uint32_t>(i % 3 == 0 ? kParticleStreak : i % 3 == 1 ? kParticleSpins : 0);
      p->position = {i * 7, -i * 3, i, 0};
      p->velocity = {RandomBelow(2000) - 1000, RandomBelow(2000) - 1000, -1000, 0};
      p->spinRate = 4000;
      p->spinRandom = 1000;
      p->lastUpdate = now_;
      p->endTime = kLongLife;
      p->fadeSpan = kLongLife / 2 + i;
      p->state = kParticleUpdated;
    }
  }
  void NextFrame() { system_.gameTime += kFrameMs; }

 private:
  EngineState3D engine_{};
  SystemBlock system_{};
  SceneRecord scene_{};
  CameraRecord camera_{};
  ParticleKind kinds_[kKinds] = {};
  ParticleEmission emissions_[kKinds] = {};
  EmitterRecord emitter_{};
  int32_t now_ = 0;
};

void BM_UpdateParticles(benchmark::State& state) {
  ParticleWorld world;
  world.FillForFlight();
  int64_t visited = 0;
  for (auto _ : state) {
    world.NextFrame();
    visited += UpdateParticles();
  }
  state.SetItemsProcessed(visited);
  state.counters["particles"] = static_cast<double>(visited) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateParticles)->Unit(benchmark::kMicrosecond);

void BM_EmitParticles(benchmark::State& state) {
  ParticleWorld world;
  int64_t spawned = 0;
  for (auto _ : state) {
    world.Empty();
    spawned += world.Emit();
  }
  state.SetItemsProcessed(spawned);
  state.counters["particles"] = static_cast<double>(spawned) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmitParticles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
