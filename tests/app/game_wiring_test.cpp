// The game's one wiring leaves no service of the lower floors unbound: every entry of every
// table, hook and sink the game binds holds an operation after BindGameServices.
#include <gtest/gtest.h>

#include <cstring>

#include "app/game_wiring.h"
#include "core/data_reader.h"
#include "devices/movie.h"
#include "devices/steering.h"
#include "render/display.h"
#include "render/texture_table.h"
#include "scene/body_cache.h"
#include "scene/cut_files.h"
#include "scene/cut_keys.h"
#include "scene/scene_cameras.h"
#include "scene/scene_small_ops.h"
#include "script/script_calls.h"
#include "script/timers.h"
#include "simulation/object_removal.h"
#include "simulation/simulation_services.h"
#include "universe/carried_objects.h"
#include "universe/missile_services.h"
#include "universe/object_effects.h"
#include "universe/object_references.h"

namespace {

// The entries of a table made only of function pointers that are null.
template <typename Table>
int NullEntries(const Table& table) {
  using Entry = void (*)();
  static_assert(sizeof(Table) % sizeof(Entry) == 0, "a table of operations only");
  Entry entries[sizeof(Table) / sizeof(Entry)];
  std::memcpy(entries, &table, sizeof table);
  int nulls = 0;
  for (Entry e : entries) nulls += e == nullptr;
  return nulls;
}

TEST(GameWiring, NoServiceSlotIsLeftEmpty) {
  // Start from nothing, as a fresh process does.
  gSimulationServices = SimulationServices{};
  SetScriptResetServices(nullptr);
  gSceneSoundHooks = SceneSoundHooks{};
  gListenerHooks.commit = nullptr;
  gListenerHooks.resetPlacement = nullptr;
  SetObjectSoundHooks(nullptr);
  SetEffectSoundSink(nullptr);
  SetDisplayWindowHooks(DisplayWindowHooks{});
  SetObjectReferenceServices(nullptr);
  SetMissileLaunchServices(nullptr);
  BindGameServices();

  EXPECT_EQ(NullEntries(gSimulationServices), 0);
  EXPECT_EQ(NullEntries(GetScriptResetServices()), 0);
  EXPECT_EQ(NullEntries(gSceneSoundHooks), 0);
  EXPECT_EQ(NullEntries(GetObjectSoundHooks()), 0);
  EXPECT_NE(gListenerHooks.commit, nullptr);
  EXPECT_NE(gListenerHooks.resetPlacement, nullptr);
  EXPECT_NE(GetEffectSoundSink(), nullptr);
  EXPECT_EQ(NullEntries(GetDisplayWindowHooks()), 0);
  EXPECT_EQ(NullEntries(GetObjectReferenceServices()), 0);
  EXPECT_EQ(NullEntries(GetMissileLaunchServices()), 0);
  EXPECT_NE(DataReaderDefaultSections(), nullptr);
  EXPECT_NE(GetTimerFrameClock(), nullptr);
  EXPECT_NE(GetImportPictureSource(), nullptr);
  EXPECT_NE(GetCockpitsForgetHook(), nullptr);
  // The loads inside natives feed the streams but raise no "MovieNotify": only the frame does.
  EXPECT_EQ(GetCutLoadedHook(), &UpdateMovieStreams);
  EXPECT_EQ(GetBodyConvertedHook(), &UpdateMovieStreams);
  EXPECT_NE(GetSceneFatalExit(), nullptr);
  const SteeringHost& steering = SteeringHostInUse();
  EXPECT_NE(steering.activeControlCockpit, nullptr);
  EXPECT_NE(steering.raiseGameEvent, nullptr);
}

}  // namespace
