// The galaxy map on a hand-built layout cut with scripted answers: the first build makes models
// for sectors with a state and connections for shown gates whose record is in use, placed on the
// cut's paths and named after their cells; refreshes change looks but make no models; labels in
// the camera's view are announced with their screen points; clearing frees what is left, also
// after the scripts freed the map's scene; the natives build and clear, and a clear inside the
// frame leaves the models whole until the frame ends.
#include "frontend/hud/galaxy_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/cockpit_world.h"
#include "render/d3d_context.h"
#include "render/records/camera_records.h"
#include "scene/cut_records.h"
#include "scene/engine_state.h"
#include "render/records/instance_records.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "scene/script_frees.h"
#include "render/records/scene_records.h"
#include "core/deferred_frees.h"
#include "core/file_object.h"
#include "core/record_ref.h"
#include "support/cached_bodies.h"
#include "support/temp_dir.h"
#include "universe/galaxy_grid.h"

namespace {

constexpr int32_t kOne = 0x10000;

struct Label {
  int32_t x, y, screenX, screenY;
  bool operator==(const Label&) const = default;
};

// The scripts' side: sector states by cell (0 for cells not listed), gates shown unless listed as
// hidden, and the announced labels.
struct Scripts {
  std::map<std::pair<int32_t, int32_t>, int32_t> states;
  std::vector<std::array<int32_t, 3>> hiddenGates;
  std::vector<Label> labels;
  int stateAsks = 0, gateAsks = 0;
  // Acts inside a call, as a story's handler would: (event, x, y).
  std::function<void(const std::string&, int32_t, int32_t)> handler;
};
Scripts* gScripts = nullptr;

int32_t SectorState(int32_t x, int32_t y) {
  ++gScripts->stateAsks;
  if (gScripts->handler) gScripts->handler("GetMapSectorState", x, y);
  const auto it = gScripts->states.find({x, y});
  return it == gScripts->states.end() ? 0 : it->second;
}
int32_t GateState(int32_t x, int32_t y, int32_t gate) {
  ++gScripts->gateAsks;
  if (gScripts->handler) gScripts->handler("GetMapGateState", x, y);
  for (const auto& hidden : gScripts->hiddenGates)
    if (hidden == std::array<int32_t, 3>{x, y, gate}) return 0;
  return 1;
}
void WriteName(int32_t x, int32_t y, int32_t screenX, int32_t screenY) {
  gScripts->labels.push_back({x, y, screenX, screenY});
  if (gScripts->handler) gScripts->handler("WriteGalaxyMapSectorName", x, y);
}

class GalaxyMap : public CockpitWorld {
 protected:
  void SetUp() override {
    CockpitWorld::SetUp();
    ASSERT_TRUE(AllocBodyDataTable());
    AddBodies();
    scene_ = B3D_SceneAlloc();
    ASSERT_NE(scene_, nullptr);
    grid_ = std::make_unique<GalaxyGrid>();
    ClearGalaxyGrid(grid_.get());
    savedGrid_ = gGalaxyGrid;
    gGalaxyGrid = grid_.get();
    savedScripts_ = gGalaxyMapScripts;
    gGalaxyMapScripts = {SectorState, GateState, WriteName};
    gScripts = &scripts_;
    mode_.width = 640;
    mode_.height = 480;
    engine_.engine().screenMode = &mode_;
  }

  void TearDown() override {
    ClearGalaxyMap();
    if (scene_) B3D_SceneFree(scene_);
    HashRemove(engine_.engine().cutTable, kGalaxyMapCut);
    engine_.engine().screenMode = nullptr;
    bodies_.Clear();
    FreeBodyDataTable();
    gScripts = nullptr;
    gGalaxyMapScripts = savedScripts_;
    gGalaxyGrid = savedGrid_;
    CockpitWorld::TearDown();
  }

  void AddBodies() {
    for (int32_t look = 0; look < kGalaxyMapLooks; ++look) {
      const std::string name = "effects/menugfx/galaxy_map_sector_" + std::to_string(look);
      looks_[look] = B3D_GetBodyID(name.c_str());
      ASSERT_TRUE(bodies_.Add(looks_[look], kOne));
    }
    ASSERT_TRUE(bodies_.Add(kGalaxyMapGateBody, kOne));
  }
  // The test's bodies and layout cut are its own: they leave the engine while it empties itself
  // (a reset, a load) and come back afterwards.
  template <typename Step>
  void WithoutTestRecords(Step step) {
    bodies_.Clear();
    HashRemove(engine_.engine().cutTable, kGalaxyMapCut);
    step();
    AddBodies();
    HashInsert(engine_.engine().cutTable, kGalaxyMapCut, reinterpret_cast<HashValue>(&cut_));
  }
  // The engine's save section, written to a file.
  void SaveEngine(const std::string& path) {
    FileObject file;
    FileObjectInit(&file);
    ASSERT_TRUE(FileOpen(&file, path.c_str(), "wb", false));
    EXPECT_EQ(SaveEngineState(&file), 1);
    FileClose(&file);
  }
  // The engine's side of a load, in the save container's order.
  void LoadEngine(const std::string& path) {
    FreeAllInstancesForLoad();
    FileObject file;
    FileObjectInit(&file);
    ASSERT_TRUE(FileOpen(&file, path.c_str(), "rb", false));
    EXPECT_EQ(LoadEngineState(&file), 1);
    FileClose(&file);
    FreeDisplacedEngineRecords();
  }

  // A path of the layout cut placed at (x, y, z); its number.
  int32_t AddPath(int32_t id, int32_t x, int32_t y, int32_t z) {
    keys_.push_back(std::make_unique<PositionKey>());
    keys_.back()->position = {x, y, z, 0};
    PathRecord path{};
    path.serial = id;
    path.positions = {1, keys_.back().get()};
    paths_.push_back(path);
    return static_cast<int32_t>(paths_.size()) - 1;
  }
  void EnterCut() {
    cut_.handle = kGalaxyMapCut;
    cut_.pathCount = static_cast<int32_t>(paths_.size());
    cut_.paths = paths_.data();
    HashInsert(engine_.engine().cutTable, kGalaxyMapCut, reinterpret_cast<HashValue>(&cut_));
  }

  GalaxyGate& Gate(int32_t x, int32_t y, int32_t slot) { return grid_->cells[x * kGalaxyColumns + y].gates[slot]; }
  static void Use(GalaxyGate& gate, int32_t tx, int32_t ty, int16_t slot) {
    gate.toRow = static_cast<uint8_t>(tx);
    gate.toColumn = static_cast<uint8_t>(ty);
    gate.toSlot = slot;
  }
  int32_t LookOf(int32_t x, int32_t y) {
    const InstanceRecord* model = GalaxyMapSectorModel(x, y);
    return model ? model->bodyId : -100;
  }

  int32_t looks_[kGalaxyMapLooks] = {};
  CachedBodies bodies_;
  SceneRecord* scene_ = nullptr;
  std::unique_ptr<GalaxyGrid> grid_;
  GalaxyGrid* savedGrid_ = nullptr;
  GalaxyMapScripts savedScripts_{};
  Scripts scripts_;
  DisplayModeRecord mode_{};
  std::vector<PathRecord> paths_;
  std::vector<std::unique_ptr<PositionKey>> keys_;
  CutRecord cut_{};
};

TEST_F(GalaxyMap, TheFirstBuildMakesModelsForKnownSectorsAndConnectionsForShownGatesInUse) {
  const int32_t sectorPath = AddPath(405, 0, 0, 100);
  AddPath(607, 10, 0, 100);
  AddPath(808, 0, 10, 100);
  const int32_t gatePath = AddPath(4050607, 5, 0, 100);
  AddPath(4050808, 5, 5, 100);  // the gate from (3, 4) to (7, 7)
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 2}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  Use(Gate(3, 4, 1), 7, 7, -1);  // not in use although a path exists and the scripts say yes
  Use(Gate(3, 4, 2), 7, 7, 0);   // hidden by the scripts
  Use(Gate(3, 4, 3), 9, 9, 1);   // no path
  Use(Gate(3, 4, 4), 5, 6, 0);   // only four gates count
  scripts_.hiddenGates = {{3, 4, 2}};

  ASSERT_TRUE(BuildGalaxyMap(scene_));
  EXPECT_TRUE(GalaxyMapBuilt());
  EXPECT_EQ(scripts_.stateAsks, 480 + 2) << "every cell at the build, every model at the refresh";
  EXPECT_EQ(scripts_.gateAsks, 2 * 4) << "the gates of sectors with a state";

  const InstanceRecord* sector = GalaxyMapSectorModel(3, 4);
  ASSERT_NE(sector, nullptr);
  EXPECT_STREQ(sector->name, "Sector 3-4");
  EXPECT_NE(sector->flags & kGalaxyMapInstanceFlag, 0u);
  EXPECT_EQ(sector->bodyId, looks_[0]);
  EXPECT_EQ(sector->scene, scene_);
  EXPECT_EQ(sector->cutHandle, uint32_t(kGalaxyMapCut));
  EXPECT_EQ(sector->pathNumber, sectorPath);
  EXPECT_EQ(LookOf(5, 6), looks_[1]) << "the refresh of the same call shows state 2";
  EXPECT_EQ(GalaxyMapSectorModel(7, 7), nullptr) << "state 0";

  const InstanceRecord* gate = GalaxyMapGateModel(3, 4, 0);
  ASSERT_NE(gate, nullptr);
  EXPECT_STREQ(gate->name, "Connect 3-4 -> 5-6");
  EXPECT_EQ(gate->bodyId, kGalaxyMapGateBody);
  EXPECT_NE(gate->flags & kGalaxyMapInstanceFlag, 0u);
  EXPECT_EQ(gate->pathNumber, gatePath);
  EXPECT_EQ(gate->scene, scene_);
  for (int32_t d = 1; d < kGalaxyMapGates; ++d) EXPECT_EQ(GalaxyMapGateModel(3, 4, d), nullptr) << d;
  EXPECT_EQ(GalaxyMapGateModel(5, 6, 0), nullptr);
  EXPECT_EQ(GalaxyMapGateModel(3, 4, 4), nullptr);
  EXPECT_EQ(GalaxyMapSectorModel(24, 0), nullptr);
  EXPECT_EQ(GalaxyMapSectorModel(-1, 0), nullptr);
}

TEST_F(GalaxyMap, RefreshesChangeLooksButMakeNoModelsUntilTheMapIsBuiltAgain) {
  AddPath(405, 0, 0, 100);
  AddPath(607, 0, 0, 100);
  AddPath(808, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 2}};
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  scripts_.states = {{{3, 4}, 4}, {{5, 6}, 6}, {{7, 7}, 3}};
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  EXPECT_EQ(LookOf(3, 4), looks_[3]);
  EXPECT_EQ(LookOf(5, 6), looks_[5]);
  EXPECT_EQ(GalaxyMapSectorModel(7, 7), nullptr);
  // No state, and states without a look, leave the looks.
  for (const int32_t state : {0, 7, -1}) {
    scripts_.states = {{{3, 4}, state}, {{5, 6}, state}};
    ASSERT_TRUE(BuildGalaxyMap(scene_));
    EXPECT_EQ(LookOf(3, 4), looks_[3]) << state;
    EXPECT_EQ(LookOf(5, 6), looks_[5]) << state;
  }

  ClearGalaxyMap();
  EXPECT_FALSE(GalaxyMapBuilt());
  EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr);
  scripts_.states = {{{7, 7}, 3}};
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  EXPECT_EQ(LookOf(7, 7), looks_[2]);
  EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr);
}

TEST_F(GalaxyMap, LabelsInsideTheCameraConeAreAnnouncedAtTheirScreenPoints) {
  AddPath(405, 0, 0, 100);
  AddPath(10405, 50, 25, 100);  // the label of (3, 4)
  AddPath(607, -20, 0, 40);     // (5, 6) has no label path: its model's place counts
  AddPath(808, 0, 0, 100);
  AddPath(10808, 100, 0, 100);  // |x| = z
  AddPath(909, 0, 0, 100);
  AddPath(10909, 0, 0, -50);    // behind the camera
  AddPath(1010, 0, 0, 100);
  AddPath(11010, 0, -100, 100);  // |y| = z
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}, {{7, 7}, 1}, {{8, 8}, 1}, {{9, 9}, 1}};

  ASSERT_TRUE(BuildGalaxyMap(scene_));
  EXPECT_TRUE(scripts_.labels.empty()) << "a scene without a camera announces nothing";

  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene_);
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  // 640 x 480: half sizes 320 and 240; screen y grows downward.
  EXPECT_EQ(scripts_.labels, (std::vector<Label>{{3, 4, 480, 180}, {5, 6, 160, 240}}));
}

TEST_F(GalaxyMap, TheCamerasFieldOfViewZoomsTheLabels) {
  AddPath(405, 0, 0, 100);
  AddPath(10405, 20, -10, 100);  // the label of (3, 4): a fifth right and a tenth down at 90 degrees
  AddPath(607, 0, 0, 100);
  AddPath(10607, 60, 0, 100);  // the label of (5, 6): in the 90-degree cone, out of a 60-degree one
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}};
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene_);
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  struct Case {
    uint32_t fieldOfView;
    std::vector<Label> labels;
  };
  // 640 x 480: half sizes 320 and 240. At 60 degrees tan 30 = 0.577: x 0.2 / 0.577 of 320 = 110.
  const Case kCases[] = {
      {16384, {{3, 4, 384, 264}, {5, 6, 512, 240}}},
      {10923, {{3, 4, 430, 281}}},
      {0, {{3, 4, 384, 264}, {5, 6, 512, 240}}},  // no field of view: no zoom
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fieldOfView);
    B3D_CameraSetFocus(camera, c.fieldOfView);
    scripts_.labels.clear();
    ASSERT_TRUE(BuildGalaxyMap(scene_));
    EXPECT_EQ(scripts_.labels, c.labels);
  }
}

TEST_F(GalaxyMap, TheSectorUnderAScreenPointIsTheNearestModelWithinThePickRadius) {
  AddPath(405, 0, 0, 100);   // (3, 4) shows at (320, 240)
  AddPath(607, -20, 0, 40);  // (5, 6) at (160, 240)
  AddPath(808, 0, 0, 100);   // (7, 7) shows where (3, 4) does: the first found is kept
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}, {{7, 7}, 1}};
  int32_t x = -1, y = -1;
  EXPECT_FALSE(GalaxyMapFindSector(scene_, 320, 240, &x, &y)) << "no map yet";
  ASSERT_TRUE(BuildGalaxyMap(scene_));
  EXPECT_FALSE(GalaxyMapFindSector(scene_, 320, 240, &x, &y)) << "no camera";
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene_);
  struct Case {
    int32_t screenX, screenY;
    bool found;
    int32_t x, y;
  };
  const Case kCases[] = {
      {322, 241, true, 3, 4},
      {170, 230, true, 5, 6},
      {240, 240, false, 0, 0},  // 80 pixels from either
      {320, 240 + kGalaxyMapPickRadius, true, 3, 4},
      {320, 241 + kGalaxyMapPickRadius, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.screenX * 1000 + c.screenY);
    x = y = -1;
    EXPECT_EQ(GalaxyMapFindSector(scene_, c.screenX, c.screenY, &x, &y), c.found);
    if (c.found) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
}

TEST_F(GalaxyMap, TheNativesBuildAndClearAndAClearAfterTheScenesFreeFreesNothingTwice) {
  AddPath(405, 0, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63, kClear = 64 };
  const int32_t scene = static_cast<int32_t>(scene_->handle);

  EXPECT_EQ(Call(kClear, {scene}), 0) << "before any build";
  EXPECT_EQ(Call(kBuild, {scene + 1000, 1, 2, 3, 4, 5, 6, 7}), 0);
  EXPECT_FALSE(GalaxyMapBuilt()) << "unknown scene";
  EXPECT_EQ(Call(kBuild, {scene, 1, 2, 3, 4, 5, 6, 7}), 0);
  EXPECT_TRUE(GalaxyMapBuilt());
  const uint32_t model = GalaxyMapSectorModel(3, 4)->handle;
  EXPECT_EQ(Call(kClear, {scene}), 0);
  EXPECT_FALSE(GalaxyMapBuilt());
  EXPECT_EQ(GetInstanceByHandle(model), nullptr);

  ASSERT_EQ(Call(kBuild, {scene}), 0);
  FreeInstance(GalaxyMapSectorModel(3, 4));  // the scripts free one model...
  B3D_SceneFree(scene_);                     // ...and then the whole scene
  scene_ = nullptr;
  EXPECT_EQ(Call(kClear, {scene}), 0);
  EXPECT_EQ(GalaxyMapGateModel(3, 4, 0), nullptr);
  EXPECT_FALSE(GalaxyMapBuilt()) << "its models went with the scene";
  ClearGalaxyMap();
  EXPECT_FALSE(GalaxyMapBuilt());
}

// An engine reset and a load free the map's models behind its back (a load gives the scene's
// handle to the scene it reads, and the old scene goes with its members), and the records made
// after a load are numbered from the save's handles, so they take the handles the models had.
// The natives then build a new map in the scene they are given, and neither the build's refresh
// nor the clear ever reaches a record that only took over a model's handle.
TEST_F(GalaxyMap, AfterAResetOrALoadTheNativesBuildAnewAndNeverReachOtherRecords) {
  AddPath(405, 0, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 2}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63, kClear = 64 };
  const TempDir dir;
  const std::string save = dir.File("engine.sav");
  for (const bool load : {false, true}) {
    SCOPED_TRACE(load ? "load" : "reset");
    const uint32_t sceneHandle = scene_->handle;
    // The save holds the highest instance handle so far (and not yet the map).
    uint32_t marker = 0;
    if (load) {
      InstanceRecord* saved = B3D_InstAlloc();
      marker = saved->handle;
      SaveEngine(save);
      FreeInstance(saved);
    }
    ASSERT_EQ(Call(kBuild, {static_cast<int32_t>(sceneHandle)}), 0);
    ASSERT_TRUE(GalaxyMapBuilt());
    const uint32_t modelHandles[] = {GalaxyMapSectorModel(3, 4)->handle, GalaxyMapGateModel(3, 4, 0)->handle};
    if (load) {
      WithoutTestRecords([&] { LoadEngine(save); });
      // The load's last step sets the key counters the save had.
      HashSetKeyCounter(engine_.engine().handleTable, marker);
      scene_ = GetSceneByHandle(sceneHandle);
    } else {
      WithoutTestRecords([] { ResetEngine3D(); });
      scene_ = B3D_SceneAlloc();
    }
    ASSERT_NE(scene_, nullptr);
    // What the story makes next.
    std::vector<InstanceRecord*> others;
    for (int i = 0; i < 4; ++i) others.push_back(B3D_InstAlloc());
    if (load) {
      bool reissued = false;
      for (const InstanceRecord* other : others) reissued = reissued || other->handle == modelHandles[0];
      ASSERT_TRUE(reissued) << "the records made after the load take the models' handles";
    }
    EXPECT_FALSE(GalaxyMapBuilt()) << "its models are gone";

    ASSERT_EQ(Call(kBuild, {static_cast<int32_t>(scene_->handle)}), 0);
    const InstanceRecord* model = GalaxyMapSectorModel(3, 4);
    ASSERT_NE(model, nullptr) << "the map is built again";
    EXPECT_EQ(model->scene, scene_);
    EXPECT_NE(model->flags & kGalaxyMapInstanceFlag, 0u);
    ASSERT_NE(GalaxyMapGateModel(3, 4, 0), nullptr);
    for (const InstanceRecord* other : others) {
      EXPECT_NE(other, model);
      EXPECT_EQ(other->bodyId, -1) << "a record that took a model's handle was restyled";
    }
    EXPECT_EQ(Call(kClear, {static_cast<int32_t>(scene_->handle)}), 0);
    EXPECT_FALSE(GalaxyMapBuilt());
    for (InstanceRecord* other : others) {
      EXPECT_EQ(GetInstanceByHandle(other->handle), other) << "the clear freed a record that is not the map's";
      FreeInstance(other);
    }
    if (InstanceRecord* restored = marker ? GetInstanceByHandle(marker) : nullptr) FreeInstance(restored);
    // The load made the engine's lens-flare scene again.
    SceneRecord* flares = engine_.engine().lensFlareScene.Get();
    InstanceRecord* flare = engine_.engine().lensFlareInstance.Get();
    engine_.engine().lensFlareScene.Clear();
    engine_.engine().lensFlareInstance.Clear();
    if (flares) B3D_SceneFree(flares);
    if (flare) FreeInstance(flare);
  }
}

// A script answer that frees the map's scene, its camera or the layout cut in the middle of the
// native's build or refresh: nothing is linked into or read from what was freed (the sanitizer
// sees any use), a build stops with nothing half built left, and a refresh announces no label
// without a camera.
TEST_F(GalaxyMap, AScriptThatFreesTheSceneTheCameraOrTheCutStopsTheMapCleanly) {
  AddPath(405, 0, 0, 100);
  AddPath(10405, 10, 0, 100);
  AddPath(607, 0, 0, 100);
  AddPath(10607, -10, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63 };
  enum class Frees { kScene, kCamera, kCut };
  struct Case {
    const char* name;
    bool refresh;  // on a built map
    const char* event;
    int32_t x, y;  // the call whose handler frees
    Frees frees;
    bool built;  // a freed scene takes the map's models with it
    size_t labels;
  };
  const Case kCases[] = {
      {"build, a sector's state, the scene", false, "GetMapSectorState", 5, 6, Frees::kScene, false, 0},
      {"build, a gate's state, the scene", false, "GetMapGateState", 3, 4, Frees::kScene, false, 0},
      {"build, a gate's state, the cut", false, "GetMapGateState", 3, 4, Frees::kCut, false, 0},
      {"refresh, a sector's state, the scene", true, "GetMapSectorState", 5, 6, Frees::kScene, false, 1},
      {"refresh, a label, the scene", true, "WriteGalaxyMapSectorName", 3, 4, Frees::kScene, false, 1},
      {"refresh, a label, the camera", true, "WriteGalaxyMapSectorName", 3, 4, Frees::kCamera, true, 1},
  };
  CameraRecord* camera = nullptr;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearGalaxyMap();
    if (!scene_) scene_ = B3D_SceneAlloc();
    ASSERT_NE(scene_, nullptr);
    if (!ListFirst(&scene_->cameras)) {
      camera = B3D_CameraAlloc();
      ASSERT_NE(camera, nullptr);
      B3D_CameraAddToScene(camera, scene_);
    }
    if (!HashGet(engine_.engine().cutTable, kGalaxyMapCut)) EnterCut();
    const int32_t scene = static_cast<int32_t>(scene_->handle);
    if (c.refresh) {
      ASSERT_EQ(Call(kBuild, {scene}), 0);
      ASSERT_TRUE(GalaxyMapBuilt());
    }
    scripts_.labels.clear();
    bool freed = false;
    scripts_.handler = [&](const std::string& event, int32_t x, int32_t y) {
      if (freed || event != c.event || x != c.x || y != c.y) return;
      freed = true;
      switch (c.frees) {
        case Frees::kScene:
          B3D_SceneFree(scene_);
          scene_ = nullptr;
          break;
        case Frees::kCamera:
          B3D_CameraDeleteFromScene(scene_, camera);
          B3D_CameraFree(camera);
          break;
        case Frees::kCut:
          // As a script's free: the cut leaves its table and every reference to it ends (the
          // record is the test's own).
          HashRemove(engine_.engine().cutTable, kGalaxyMapCut);
          ForgetReferencesTo(&cut_);
          break;
      }
    };
    EXPECT_EQ(Call(kBuild, {scene}), 0);
    scripts_.handler = nullptr;
    EXPECT_TRUE(freed);
    EXPECT_EQ(GalaxyMapBuilt(), c.built);
    EXPECT_EQ(scripts_.labels.size(), c.labels);
    if (!c.built) {
      EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr) << "nothing half built";
      EXPECT_EQ(GalaxyMapGateModel(3, 4, 0), nullptr);
    }
  }
}

// Inside the game's frame a label's handler clears the map (INS_ClearGalaxyMap) while the refresh
// stands on the sector's model: the models' handles go at once, they leave the map's scene and the
// map is no longer built, but each model stays whole, its own links kept so that a walk standing
// on it still steps on, until the frame ends; then they are gone.
TEST_F(GalaxyMap, AClearFromALabelsHandlerLeavesTheModelsWholeUntilTheFramesEnd) {
  AddPath(405, 0, 0, 100);
  AddPath(10405, 10, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63, kClear = 64 };
  CameraRecord* camera = B3D_CameraAlloc();
  ASSERT_NE(camera, nullptr);
  B3D_CameraAddToScene(camera, scene_);
  const int32_t scene = static_cast<int32_t>(scene_->handle);
  ASSERT_EQ(Call(kBuild, {scene}), 0);
  InstanceRecord* const models[] = {GalaxyMapSectorModel(3, 4), GalaxyMapGateModel(3, 4, 0)};
  std::vector<uint32_t> handles;
  for (InstanceRecord* model : models) {
    ASSERT_NE(model, nullptr);
    handles.push_back(model->handle);
  }
  const int32_t look = models[0]->bodyId;
  bool cleared = false;
  scripts_.handler = [&](const std::string& event, int32_t, int32_t) {
    if (cleared || event != "WriteGalaxyMapSectorName") return;
    cleared = true;
    EXPECT_EQ(Call(kClear, {scene}), 0);
  };
  {
    DeferredFreesScope frame;
    EXPECT_EQ(Call(kBuild, {scene}), 0);
    scripts_.handler = nullptr;
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(GalaxyMapBuilt());
    for (size_t i = 0; i < handles.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(GetInstanceByHandle(handles[i]), nullptr);
      EXPECT_TRUE(InstIsFreeQueued(models[i]));
      EXPECT_EQ(models[i]->scene, scene_);
    }
    EXPECT_EQ(models[0]->bodyId, look);
    int marked = 0;
    for (ListNode* m = ListFirst(&scene_->members); m; m = ListNext(m)) marked += InstIsFreeQueued(InstanceOfNode(m));
    EXPECT_EQ(marked, 0);
  }
  EXPECT_EQ(ListFirst(&scene_->members), nullptr);
  EXPECT_FALSE(GalaxyMapBuilt());
}

// A script frees the map's models (B3D_InstFree of each), the map's scene, or clears the map with
// the native, inside the frame: the free only waits for the frame's end to give back the memory,
// and the map is gone at once. It does not count as built, its models are none, and a build in the
// same frame builds it again; what the map answers does not change when the frame's frees finish.
TEST_F(GalaxyMap, WhatAScriptFreedInTheFrameIsNotBuiltAndABuildInTheFrameBuildsAgain) {
  AddPath(405, 0, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63, kClear = 64 };
  enum class Way { kModels, kScene, kClearNative };
  for (const Way way : {Way::kModels, Way::kScene, Way::kClearNative}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_EQ(Call(kBuild, {static_cast<int32_t>(scene_->handle)}), 0);
    InstanceRecord* const models[] = {GalaxyMapSectorModel(3, 4), GalaxyMapGateModel(3, 4, 0)};
    ASSERT_NE(models[0], nullptr);
    ASSERT_NE(models[1], nullptr);
    {
      DeferredFreesScope frame;
      switch (way) {
        case Way::kModels:
          for (InstanceRecord* model : models) ScriptFreeInstance(model);
          break;
        case Way::kScene:
          ScriptFreeScene(scene_);
          scene_ = B3D_SceneAlloc();
          break;
        case Way::kClearNative: EXPECT_EQ(Call(kClear, {static_cast<int32_t>(scene_->handle)}), 0); break;
      }
      EXPECT_FALSE(GalaxyMapBuilt());
      EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr);
      EXPECT_EQ(GalaxyMapGateModel(3, 4, 0), nullptr);
      const int32_t stateAsks = scripts_.stateAsks;
      ASSERT_EQ(Call(kBuild, {static_cast<int32_t>(scene_->handle)}), 0);
      EXPECT_GT(scripts_.stateAsks, stateAsks + 1) << "the build asked every sector again";
      InstanceRecord* const built[] = {GalaxyMapSectorModel(3, 4), GalaxyMapGateModel(3, 4, 0)};
      for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(built[i], nullptr) << "built again in the same frame";
        EXPECT_NE(built[i], models[i]);
        EXPECT_FALSE(InstIsFreeQueued(built[i]));
        EXPECT_EQ(built[i]->scene, scene_);
      }
    }
    // The frame's end gives back the freed models' memory and changes nothing the map answers.
    EXPECT_TRUE(GalaxyMapBuilt());
    ASSERT_NE(GalaxyMapSectorModel(3, 4), nullptr);
    EXPECT_EQ(GalaxyMapSectorModel(3, 4)->scene, scene_);
    ASSERT_EQ(Call(kClear, {static_cast<int32_t>(scene_->handle)}), 0);
  }
}

// One model a script freed is none at once: the refresh neither restyles it nor finds a sector by it.
TEST_F(GalaxyMap, AModelFreedInTheFrameIsNoneAtOnce) {
  AddPath(405, 0, 0, 100);
  AddPath(607, 1000, 0, 100);  // outside the camera's view
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}};
  CameraRecord* camera = B3D_CameraAlloc();
  B3D_CameraAddToScene(camera, scene_);
  ASSERT_EQ(Call(63, {static_cast<int32_t>(scene_->handle)}), 0);
  InstanceRecord* model = GalaxyMapSectorModel(3, 4);
  ASSERT_NE(model, nullptr);
  const int32_t look = model->bodyId;
  DeferredFreesScope frame;
  ScriptFreeInstance(model);
  EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr);
  scripts_.states = {{{3, 4}, 3}, {{5, 6}, 3}};
  scripts_.labels.clear();
  ASSERT_EQ(Call(63, {static_cast<int32_t>(scene_->handle)}), 0);
  EXPECT_TRUE(GalaxyMapBuilt()) << "the other model is there";
  EXPECT_EQ(GalaxyMapSectorModel(3, 4), nullptr) << "the map was refreshed, not built again";
  EXPECT_EQ(model->bodyId, look) << "a model whose free is queued is not restyled";
  for (const Label& label : scripts_.labels) EXPECT_FALSE(label.x == 3 && label.y == 4);
  int32_t x = -1, y = -1;
  EXPECT_FALSE(GalaxyMapFindSector(scene_, 320, 240, &x, &y));
}

// A handler of the build's own question builds the map itself (INS_BuildGalaxyMap from
// "GetMapSectorState" or "GetMapGateState"): the build it interrupted finds another map in the
// tables and stops there. One map stands in the scene, each of its models made once and named by
// the map: none is left in the scene behind the map's back, and a clear leaves the scene empty.
TEST_F(GalaxyMap, ABuildStartedFromTheBuildsOwnQuestionLeavesOneMap) {
  AddPath(405, 0, 0, 100);
  AddPath(607, 0, 0, 100);
  AddPath(4050607, 0, 0, 100);
  EnterCut();
  scripts_.states = {{{3, 4}, 1}, {{5, 6}, 1}};
  Use(Gate(3, 4, 0), 5, 6, 0);
  enum : int32_t { kBuild = 63 };
  const int32_t scene = static_cast<int32_t>(scene_->handle);
  auto liveMembers = [&] {
    std::vector<const InstanceRecord*> out;
    for (ListNode* node = ListFirst(&scene_->members); node; node = ListNext(node)) {
      if (!InstIsFreeQueued(InstanceOfNode(node))) out.push_back(InstanceOfNode(node));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* event;
    int32_t x, y;  // the question whose handler builds
  };
  const Case kCases[] = {{"GetMapSectorState", 5, 6}, {"GetMapGateState", 3, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    bool rebuilt = false;
    scripts_.handler = [&](const std::string& event, int32_t x, int32_t y) {
      if (rebuilt || event != c.event || x != c.x || y != c.y) return;
      rebuilt = true;
      EXPECT_EQ(Call(kBuild, {scene}), 0);
    };
    EXPECT_EQ(Call(kBuild, {scene}), 0);
    scripts_.handler = nullptr;
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(GalaxyMapBuilt());
    std::vector<const InstanceRecord*> named = {GalaxyMapSectorModel(3, 4), GalaxyMapSectorModel(5, 6),
                                                GalaxyMapGateModel(3, 4, 0)};
    for (const InstanceRecord* model : named) ASSERT_NE(model, nullptr);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(liveMembers(), named) << "models in the scene that are not the map's";
    ClearGalaxyMap();
    EXPECT_EQ(liveMembers().size(), 0u) << "models the map lost track of outlive its clear";
  }
}

TEST_F(GalaxyMap, WithoutItsLayoutCutNothingIsBuilt) {
  scripts_.states = {{{3, 4}, 1}};
  EXPECT_FALSE(BuildGalaxyMap(scene_));
  EXPECT_FALSE(GalaxyMapBuilt());
  EXPECT_EQ(scripts_.stateAsks, 0);
  EXPECT_FALSE(BuildGalaxyMap(nullptr));
}

}  // namespace
