// The B3D_/J3D_ native module called directly through a fake task: the name table, function
// numbers outside it, handles that name nothing, the optional-argument counts, the setters whose
// rule lives in the dispatcher (light colours, fog, viewports, system scale, names, flags), the
// lens arithmetic at its edges, gamma, memory statistics, 3D text widths, path lookups, text
// measures at a text scale of 0 and the image blit cut to both surfaces.
#include "scene/engine_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/data_damage.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "render/display_surface.h"
#include "render/fonts.h"
#include "render/image_records.h"
#include "render/render.h"
#include "render/texture_animation.h"
#include "render/records/camera_records.h"
#include "scene/cut_records.h"
#include "scene/engine_natives.h"
#include "scene/engine_state.h"
#include "scene/instance.h"
#include "scene/instance_tree.h"
#include "scene/lights.h"
#include "scene/recording.h"
#include "scene/replay.h"
#include "scene/scene.h"
#include "scene/scene_cameras.h"
#include "render/records/scene_records.h"
#include "scene/scene_small_ops.h"
#include "scene/takes_jobs.h"
#include "script/containers.h"
#include "script/tasks.h"
#include "script/value.h"
#include "support/engine_fixture.h"
#include "support/script_fixture.h"
#include "support/texture_world.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Function numbers passed to DispatchEngineNative; each is the index of the native's name in
// kEngineNativeNames, as the name test checks for 123, B3D_InstGetChildren.
enum Native : int32_t {
  kInstFree = 2,
  kSetEngineFlags = 19,
  kLightSetColor = 26,
  kSceneGetCamera = 30,
  kInstFindByBodyID = 49,
  kInstFind = 50,
  kCameraFind = 51,
  kCameraSetViewPort = 56,
  kCameraGetViewPort = 57,
  kCameraSetFog = 66,
  kCameraCalcFOV = 70,
  kCameraCalcDist = 71,
  kSceneSetSystemScale = 75,
  kInstSetName = 76,
  kMemStatistics = 86,
  kSetFlags = 91,
  kTexTextWidth = 96,
  kTexTextHeight = 97,
  kTexBltImage = 109,
  kInstGetChildren = 123,
  kInstDistanceToNearestVertex = 124,
  kGetGammaValue = 125,
  kSetGammaValue = 126,
  kInstSetIcon = 135,
  kGetPathPosAndRot = 150,
  kTakeStart = 161,
};

// One argument slot as a script would pass it.
struct Arg {
  // Kind selects the one field Run reads when it fills the script slot; the other fields are
  // ignored.
  enum Kind { Int, Str, Dbl, Arr } kind = Int;
  int32_t i = 0;
  const char* s = nullptr;
  double d = 0;
  std::vector<int32_t> a;
};
Arg Make(Arg::Kind kind, int32_t i = 0, const char* s = nullptr, double d = 0, std::vector<int32_t> a = {}) {
  Arg arg;
  arg.kind = kind;
  arg.i = i;
  arg.s = s;
  arg.d = d;
  arg.a = std::move(a);
  return arg;
}
Arg I(int32_t v) { return Make(Arg::Int, v); }
// A null record passes handle 0.
Arg I(const InstanceRecord* r) { return Make(Arg::Int, r ? static_cast<int32_t>(r->handle) : 0); }
// A camera is addressed by the handle of its embedded instance record.
Arg I(const CameraRecord* r) { return I(&r->instance); }
Arg I(const SceneRecord* r) { return Make(Arg::Int, static_cast<int32_t>(r->handle)); }
Arg S(const char* text) { return Make(Arg::Str, 0, text); }
Arg D(double v) { return Make(Arg::Dbl, 0, nullptr, v); }
Arg A(std::vector<int32_t> v) { return Make(Arg::Arr, 0, nullptr, 0, std::move(v)); }

// given mirrors the task's hasResult. For an array result, isArray is set, array holds each
// element's integer and value stays 0.
struct Answer {
  bool given = false;
  int32_t value = 0;
  std::vector<int32_t> array;  // for an array answer
  bool isArray = false;
};

// Each test gets a fresh EngineFixture. TearDown resets the 3D engine while the fixture still
// exists and only then releases it.
class Natives : public ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    fixture_ = std::make_unique<EngineFixture>();
  }
  void TearDown() override {
    ResetEngine3D();
    fixture_.reset();
    ScriptEngineTest::TearDown();
  }

  // Fills one slot per argument plus one trailing default slot, but passes args.size() as the
  // count, so the trailing slot is never counted. For example, Run(kInstFind, {I(scene)}) passes
  // count 1. The dispatcher must return 1 for every function number, even unknown ones. The answer
  // is copied out before the result, the task and every slot, arrays included, are released.
  Answer Run(int32_t function, const std::vector<Arg>& args) {
    std::vector<ScriptValue> slots(args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) {
      ScriptValue* v = &slots[k];
      switch (args[k].kind) {
        case Arg::Int: SetValueInt(v, args[k].i); break;
        case Arg::Str: SetValueString(v, args[k].s); break;
        case Arg::Dbl: SetValueDouble(v, args[k].d); break;
        case Arg::Arr:
          AllocArrayValue(v, int32_t(args[k].a.size()));
          for (size_t e = 0; e < args[k].a.size(); ++e) ArrayWriteInt(v, int32_t(e), args[k].a[e]);
          break;
      }
    }
    ScriptTask* task = NewTask(engine_, 8);
    EXPECT_NE(task, nullptr);
    Answer answer;
    EXPECT_EQ(DispatchEngineNative(0, task, function, int32_t(args.size()), slots.data()), 1);
    answer.given = task->hasResult != 0;
    // Array answers are read element by element as integers; no other element type is expected
    // here.
    if (task->result.type == kValueArray) {
      answer.isArray = true;
      for (int32_t e = 0; e < GetArraySize(&task->result); ++e)
        answer.array.push_back(ArrayElementPtr(&task->result, e)->i);
    } else {
      answer.value = task->result.i;
    }
    ReleaseValue(&task->result);
    FreeTask(engine_, task);
    for (ScriptValue& v : slots) ReleaseValue(&v);
    return answer;
  }
  // Requires that an answer was given and returns its scalar. An array answer would read as 0
  // here, so array natives go through Run.
  int32_t Int(int32_t function, const std::vector<Arg>& args) {
    const Answer a = Run(function, args);
    EXPECT_TRUE(a.given) << "function " << function;
    return a.value;
  }

  SceneRecord* Scene() {
    SceneRecord* scene = B3D_SceneAlloc();
    EXPECT_NE(scene, nullptr);
    return scene;
  }
  // bodyId -1 unless a body is given. Adding the instance to the scene is what makes the find
  // functions see it, in the order instances were added.
  InstanceRecord* Member(SceneRecord* scene, int32_t body = -1) {
    InstanceRecord* i = B3D_InstAlloc();
    i->bodyId = body;
    AddInstanceToScene(i, scene);
    return i;
  }
  CameraRecord* SceneCamera(SceneRecord* scene) {
    CameraRecord* camera = B3D_CameraAlloc();
    B3D_CameraAddToScene(camera, scene);
    return camera;
  }

  std::unique_ptr<EngineFixture> fixture_;
};

// The table is null-terminated with 168 names, each starting B3D_ or J3D_ and none repeated.
// B3DNameTable hands out this same array, not a copy.
TEST(EngineNativeNames, HoldEveryFunctionOnceInItsNumberedPlace) {
  std::set<std::string> seen;
  int32_t n = 0;
  for (; kEngineNativeNames[n]; ++n) {
    const std::string name = kEngineNativeNames[n];
    EXPECT_TRUE(name.rfind("B3D_", 0) == 0 || name.rfind("J3D_", 0) == 0) << name;
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
  }
  EXPECT_EQ(n, 168);
  EXPECT_EQ(B3DNameTable(), kEngineNativeNames);
  struct Case {
    int32_t number;
    const char* name;
  };
  const Case kCases[] = {{0, "B3D_InstAlloc"},       {44, "B3D_GetTextureID"}, {87, "B3D_InitRecording"},
                         {123, "B3D_InstGetChildren"}, {103, "B3D_SceneSetName"}, {167, "J3D_JobPlayAsyncS"}};
  for (const Case& c : kCases) EXPECT_STREQ(kEngineNativeNames[c.number], c.name);
}

// 168 is one past the last name. Negative, minimum and far-out numbers all still give an answer,
// and that answer is 0.
TEST_F(Natives, NumbersOutsideTheTableAnswerZero) {
  for (int32_t f : {168, -1, INT32_MIN, 1000}) {
    const Answer a = Run(f, {I(1), I(2)});
    EXPECT_TRUE(a.given) << f;
    EXPECT_EQ(a.value, 0) << f;
  }
}

// Handle 999 names nothing in a fresh fixture, and the extra 5, 6, 7 fill any argument count. Even
// natives that answer arrays, such as 57, 123 and 150, answer a plain 0 here. 124 is the exception
// and answers -1. No call may touch the engine flags.
TEST_F(Natives, HandlesThatNameNothingAnswerZeroAndChangeNothing) {
  const uint32_t flags = fixture_->engine().engineFlags;
  // Instance, light, camera, scene, cut, take and job functions over an unused handle.
  for (int32_t f : {2, 3, 4, 6, 8, 9, 12, 16, 18, 22, 26, 30, 35, 37, 40, 49, 50, 51, 52, 54, 56, 57, 62, 66, 70, 73,
                    75, 76, 80, 81, 123, 133, 137, 144, 150, 152, 154, 155, 157, 158, 159, 161, 162, 163, 164, 166}) {
    const Answer a = Run(f, {I(999), I(5), I(6), I(7)});
    EXPECT_TRUE(a.given) << f;
    EXPECT_EQ(a.value, 0) << f;
    EXPECT_FALSE(a.isArray) << f;
  }
  EXPECT_EQ(Int(kInstDistanceToNearestVertex, {I(999), I(0), I(0), I(0), I(100)}), -1);
  EXPECT_EQ(fixture_->engine().engineFlags, flags);
}

// An optional "after" argument counts only when the call has exactly that many arguments; with one
// more, the search starts from the first match again. For instance, 49 with four arguments answers
// a, not b. Handle 0 as "after" also starts from the first, but an unknown handle such as 999
// answers 0.
TEST_F(Natives, OptionalArgumentsCountOnlyAtTheirExactCount) {
  SceneRecord* scene = Scene();
  SceneRecord* empty = Scene();
  // a and b share body 5 and c has body 6, so 49 on body 5 steps a, then b, then nothing.
  InstanceRecord* a = Member(scene, 5);
  InstanceRecord* b = Member(scene, 5);
  InstanceRecord* c = Member(scene, 6);
  CameraRecord* first = SceneCamera(scene);
  CameraRecord* second = SceneCamera(scene);
  struct Case {
    const char* name;
    int32_t function;
    std::vector<Arg> args;
    int32_t expect;
  };
  const std::vector<Case> kCases = {
      {"49 first", kInstFindByBodyID, {I(scene), I(5)}, int32_t(a->handle)},
      {"49 after a", kInstFindByBodyID, {I(scene), I(5), I(a)}, int32_t(b->handle)},
      {"49 after with a fourth", kInstFindByBodyID, {I(scene), I(5), I(a), I(0)}, int32_t(a->handle)},
      {"49 after b", kInstFindByBodyID, {I(scene), I(5), I(b)}, 0},
      {"50 first", kInstFind, {I(scene)}, int32_t(a->handle)},
      {"50 after a", kInstFind, {I(scene), I(a)}, int32_t(b->handle)},
      {"50 after with a third", kInstFind, {I(scene), I(a), I(1)}, int32_t(a->handle)},
      {"50 after 0", kInstFind, {I(scene), I(0)}, int32_t(a->handle)},
      {"50 after the last", kInstFind, {I(scene), I(c)}, 0},
      {"50 after nothing", kInstFind, {I(scene), I(999)}, 0},
      {"50 empty scene", kInstFind, {I(empty)}, 0},
      {"51 first", kCameraFind, {I(scene)}, int32_t(first->instance.handle)},
      {"51 after first", kCameraFind, {I(scene), I(first)}, int32_t(second->instance.handle)},
      {"51 empty scene", kCameraFind, {I(empty)}, 0},
      {"30 first camera", kSceneGetCamera, {I(scene)}, int32_t(first->instance.handle)},
      {"30 no camera", kSceneGetCamera, {I(empty)}, 0},
  };
  for (const Case& k : kCases) EXPECT_EQ(Int(k.function, k.args), k.expect) << k.name;

  // 135 acts with 3 or 7 arguments only.
  struct IconCase {
    std::vector<Arg> args;
    bool acts;
  };
  // Only the 3- and 7-argument forms act. The 4- and 6-argument forms answer 0 like the others but
  // leave the icon flag clear.
  const std::vector<IconCase> kIcons = {{{I(c), I(0), I(1)}, true},
                                        {{I(c), I(0), I(1), I(2)}, false},
                                        {{I(c), I(0), I(1), I(0), I(0), I(4), I(4)}, true},
                                        {{I(c), I(0), I(1), I(0), I(0), I(4)}, false}};
  for (const IconCase& k : kIcons) {
    // Cleared each round so a previous acting case cannot make a refused one look as if it acted.
    c->flags2 = 0;
    EXPECT_EQ(Int(kInstSetIcon, k.args), 0);
    EXPECT_EQ((c->flags2 & kInst2IconTexture) != 0, k.acts) << k.args.size() << " arguments";
  }
  // 161 refuses counts other than 3 and 4 before looking at anything.
  for (size_t n : {size_t{2}, size_t{5}}) {
    std::vector<Arg> args(n, I(0));
    const Answer t = Run(kTakeStart, args);
    EXPECT_TRUE(t.given);
    EXPECT_EQ(t.value, 0);
  }
}

// Both forms of 135 show the icon set's own texture and size the instance to the pixels shown.
TEST_F(Natives, IconSetUpShowsTheSetsTextureAndScalesToTheRectangleInBothForms) {
  // One icon, number 5, at pixel (64, 32) and 16 x 8 in size. It is placed in set 2 of a texture
  // 256 x 128 that the instance is expected to show as -41.
  IconRecord icons[] = {{5, 0, 64, 32, 16, 8}};
  fixture_->engine().iconTables[2] = IconSet{41, 256, 128, 1, icons};
  struct Case {
    const char* name;
    std::vector<int32_t> args;  // after the instance
    int32_t u, v, width, height;  // pixels of the rectangle shown
  };
  // The long form adds its offsets and scales the size by 16.16 factors: u = 64 + 16 = 80, v = 32
  // + 8 = 40, width = 16 * 0x20000 / 0x10000 = 32, height = 8 * 0x8000 / 0x10000 = 4.
  const Case kCases[] = {
      {"the icon", {2, 5}, 64, 32, 16, 8},
      {"the icon's rectangle moved and sized", {2, 5, 16, 8, 0x20000, 0x8000}, 80, 40, 32, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InstanceRecord* instance = B3D_InstAlloc();
    std::vector<Arg> args = {I(instance)};
    for (int32_t a : c.args) args.push_back(I(a));
    EXPECT_EQ(Int(kInstSetIcon, args), 0);
    ASSERT_NE(instance->texAnims, nullptr);
    EXPECT_EQ(instance->texAnims[0].anim, -41);
    const UvTransform& uv = instance->texAnims[0].uv;
    // The UV rows hold fractions of the texture in 16.16. A 16-pixel width over 256 gives 0x1000,
    // and a u of 64 gives a row-2 offset of 0x4000.
    EXPECT_EQ(uv.row0[0], c.width * 0x10000 / 256);
    EXPECT_EQ(uv.row1[1], c.height * 0x10000 / 128);
    EXPECT_EQ(uv.row2[0], c.u * 0x10000 / 256);
    EXPECT_EQ(uv.row2[1], c.v * 0x10000 / 128);
    // The instance is scaled to the shown pixel size in 16.16, so 16 pixels become 0x100000, with
    // z left at 1.0.
    EXPECT_EQ(instance->scale.x, c.width * 0x10000);
    EXPECT_EQ(instance->scale.y, c.height * 0x10000);
    EXPECT_EQ(instance->scale.z, 0x10000);
    EXPECT_EQ(instance->flags2 & kInst2IconTexture, kInst2IconTexture);
    FreeInstance(instance);
  }
  fixture_->engine().iconTables[2] = IconSet{};
}

// With no children the answer is a scalar 0, not an empty array. With children it is their handles
// in the order they were added.
TEST_F(Natives, ChildrenComeAsAnArrayOfHandlesInListOrder) {
  InstanceRecord* parent = B3D_InstAlloc();
  EXPECT_EQ(Int(kInstGetChildren, {I(parent)}), 0);
  InstanceRecord* x = B3D_InstAlloc();
  InstanceRecord* y = B3D_InstAlloc();
  B3D_InstAddToInst(x, parent);
  B3D_InstAddToInst(y, parent);
  const Answer a = Run(kInstGetChildren, {I(parent)});
  ASSERT_TRUE(a.isArray);
  EXPECT_EQ(a.array, (std::vector<int32_t>{int32_t(x->handle), int32_t(y->handle)}));
}

// When any component is above 255, all three are taken as 8.8 and only their whole part is kept.
// So 0x80 becomes 0 and 0x200 becomes 2, while 255, 10, 0 are stored unchanged.
TEST_F(Natives, LightColoursAboveAByteAreReadAsEightDotEight) {
  InstanceRecord* light = B3D_LightAlloc();
  struct Case {
    int32_t r, g, b;
    int16_t expect[3];
  };
  const Case kCases[] = {{300, 0, 0, {1, 0, 0}}, {255, 10, 0, {255, 10, 0}}, {0x1280, 0x80, 0x200, {0x12, 0, 2}}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Int(kLightSetColor, {I(light), I(c.r), I(c.g), I(c.b)}), 0);
    EXPECT_EQ(light->lightColor[0], c.expect[0]);
    EXPECT_EQ(light->lightColor[1], c.expect[1]);
    EXPECT_EQ(light->lightColor[2], c.expect[2]);
  }
}

// The colour is packed r << 16 | g << 8 | b, so 1, 2, 3 gives 0x010203. A red of -1 packs to
// -65536: the value and range are kept, but the fog flag is cleared. Turning fog off stores colour
// -1 and range 0 to 0.
TEST_F(Natives, FogStoresItsPackedColourAndANegativeColourSwitchesItOff) {
  CameraRecord* camera = B3D_CameraAlloc();
  struct Case {
    const char* name;
    std::vector<int32_t> args;  // on, r, g, b, start, end
    int32_t colour, start, end;
    bool on;
  };
  const Case kCases[] = {
      {"on", {1, 1, 2, 3, 10, 20}, 0x010203, 10, 20, true},
      {"negative colour", {1, -1, 0, 0, 10, 20}, -65536, 10, 20, false},
      {"off", {0, 1, 2, 3, 10, 20}, -1, 0, 0, false},
  };
  for (const Case& c : kCases) {
    std::vector<Arg> args{I(camera)};
    for (int32_t v : c.args) args.push_back(I(v));
    EXPECT_EQ(Int(kCameraSetFog, args), 0) << c.name;
    EXPECT_EQ(camera->fog[0], c.colour) << c.name;
    EXPECT_EQ(camera->fog[1], c.start) << c.name;
    EXPECT_EQ(camera->fog[2], c.end) << c.name;
    EXPECT_EQ((camera->cameraFlags & kCameraFog) != 0, c.on) << c.name;
  }
  B3D_CameraFree(camera);
}

// Values are clamped to 0..65535, so -5 becomes 0 and 70000 becomes 65535. The getter answers the
// four in the same top, bottom, left, right order.
TEST_F(Natives, ViewportsArriveTopBottomLeftRightAndAreClamped) {
  CameraRecord* camera = B3D_CameraAlloc();
  EXPECT_EQ(Int(kCameraSetViewPort, {I(camera), I(-5), I(70000), I(100), I(200)}), 0);
  EXPECT_EQ(camera->viewTop, 0);
  EXPECT_EQ(camera->viewBottom, 65535);
  EXPECT_EQ(camera->viewLeft, 100);
  EXPECT_EQ(camera->viewRight, 200);
  const Answer a = Run(kCameraGetViewPort, {I(camera)});
  EXPECT_EQ(a.array, (std::vector<int32_t>{0, 65535, 100, 200}));
  B3D_CameraFree(camera);
}

// A new scene starts at 0.01. An integer argument is divided by 65536, so 131072 becomes 2.0.
TEST_F(Natives, SystemScaleTakesADoubleAsItIsAndAnIntegerAsSixteenDotSixteen) {
  SceneRecord* scene = Scene();
  EXPECT_FLOAT_EQ(scene->systemScale, 0.01f);
  Run(kSceneSetSystemScale, {I(scene), D(0.25)});
  EXPECT_FLOAT_EQ(scene->systemScale, 0.25f);
  Run(kSceneSetSystemScale, {I(scene), I(131072)});
  EXPECT_FLOAT_EQ(scene->systemScale, 2.0f);
}

// The name is set from a std::string's buffer and still reads back, so the instance holds its own
// copy. A second string replaces it.
TEST_F(Natives, AnInstanceKeepsItsOwnCopyOfItsNameAndANonStringClearsIt) {
  InstanceRecord* i = B3D_InstAlloc();
  std::string text = "hull";
  Run(kInstSetName, {I(i), S(text.c_str())});
  ASSERT_NE(i->name, nullptr);
  EXPECT_STREQ(i->name, "hull");
  Run(kInstSetName, {I(i), S("bridge")});
  EXPECT_STREQ(i->name, "bridge");
  Run(kInstSetName, {I(i), I(5)});
  EXPECT_EQ(i->name, nullptr);
}

// The flags word starts at 0x10; adding the recording and replaying bits answers 0x13, keeping the
// existing 0x10 bit. 91 then replaces the whole word with 3. With no recording or replay stream,
// neither frame call creates one, and neither clears the bits. The word is zeroed at the end.
TEST_F(Natives, EngineFlagsAnswerTheNewWordAndTheFrameNeedsARealStream) {
  EngineState3D& e = fixture_->engine();
  e.engineFlags = 0x10;
  EXPECT_EQ(Int(kSetEngineFlags, {I(kEngineRecording | kEngineReplaying)}), 0x13);
  // With both bits set and no stream the frame's recorder and replay do nothing.
  RecordFrame();
  ReplayFrame();
  EXPECT_EQ(e.recording, nullptr);
  EXPECT_EQ(e.replay, nullptr);
  EXPECT_EQ(Int(kSetFlags, {I(3)}), 3);
  RecordFrame();
  ReplayFrame();
  EXPECT_EQ(e.engineFlags, 3u);
  e.engineFlags = 0;
}

// Selectors 3 and 4 answer the body and cut byte counters as stored. 6 and -1 are out of range and
// answer 0. The counters are restored before the remaining reads.
TEST_F(Natives, MemoryStatisticsHaveSixWords) {
  // The body and cut words, which a call does not move.
  const uint32_t saved[] = {gMemCounters.categoryBytes[kMemCatBody], gMemCounters.categoryBytes[kMemCatCut]};
  gMemCounters.categoryBytes[kMemCatBody] = 1234;
  gMemCounters.categoryBytes[kMemCatCut] = 5678;
  EXPECT_EQ(Int(kMemStatistics, {I(3)}), 1234);
  EXPECT_EQ(Int(kMemStatistics, {I(4)}), 5678);
  gMemCounters.categoryBytes[kMemCatBody] = saved[0];
  gMemCounters.categoryBytes[kMemCatCut] = saved[1];
  EXPECT_GT(Int(kMemStatistics, {I(0)}), 0);
  EXPECT_EQ(Int(kMemStatistics, {I(6)}), 0);
  EXPECT_EQ(Int(kMemStatistics, {I(-1)}), 0);
}

// 115 to 118 answer the display's horizontal extent, vertical extent and borders exactly as
// stored, a negative border included. With no display set, 117 answers 0. The global display is
// restored afterwards.
TEST_F(Natives, TheScreenWordsAreTheDisplaysOwn) {
  EXPECT_EQ(Int(117, {}), 0) << "no display";
  DisplayObject display{};
  display.horizontalExtent = 0x15555;
  display.verticalExtent = 0xC000;
  display.borderX = 64;
  display.borderY = -3;
  DisplayObject* saved = gDisplay;
  gDisplay = &display;
  EXPECT_EQ(Int(115, {}), 0x15555);
  EXPECT_EQ(Int(116, {}), 0xC000);
  EXPECT_EQ(Int(117, {}), 64);
  EXPECT_EQ(Int(118, {}), -3);
  gDisplay = saved;
}

// The first case shows the starting value 127. A value outside 0..255 keeps whatever was last
// stored, so 256 after 255 leaves 255.
TEST_F(Natives, GammaOutsideAByteChangesNothing) {
  struct Case {
    int32_t value;
    int32_t stored;
  };
  const Case kCases[] = {{300, 127}, {-1, 127}, {0, 0}, {255, 255}, {256, 255}};
  for (const Case& c : kCases) {
    Run(kSetGammaValue, {I(c.value)});
    EXPECT_EQ(Int(kGetGammaValue, {}), c.stored) << c.value;
  }
}

TEST_F(Natives, LensArithmeticNeverConvertsAnInfinityOrNaN) {
  CameraRecord* camera = B3D_CameraAlloc();
  struct Case {
    int32_t function, size, second, percent, expect;
  };
  const Case kCases[] = {
      {kCameraCalcFOV, 1, 100, 100, 31},         // atan(0.01)
      {kCameraCalcFOV, 100, 100, 100, 2500},     // 45 degrees
      {kCameraCalcFOV, 1000, 10, 100, 2500},     // capped
      {kCameraCalcFOV, 100, 0, 100, 2500},       // distance 0
      {kCameraCalcFOV, 100, 100, 0, 2500},       // percent 0
      {kCameraCalcFOV, -100, 0, 100, 0},         // a negative size over nothing
      {kCameraCalcFOV, 0, 0, 0, 0},              // 0 / 0
      {kCameraCalcDist, 100, 2500, 100, 100},    // tan(45 degrees) = 1
      {kCameraCalcDist, 100, 0, 100, INT32_MAX}, // tan 0
      {kCameraCalcDist, -100, 0, 100, INT32_MIN},
      {kCameraCalcDist, 0, 0, 100, 0},           // NaN
      {kCameraCalcDist, INT32_MAX, 1, 1, INT32_MAX},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Int(c.function, {I(camera), I(c.size), I(c.second), I(c.percent)}), c.expect)
        << c.function << " " << c.size << " " << c.second << " " << c.percent;
  }
  B3D_CameraFree(camera);
}

// Arguments are cut handle, path index, key index and a six-word base. Key 0 adds (10, 20, 30),
// giving 1010, 2020, 3030. Key 1 adds (100, 0, 0), giving 1100. The cut has one path, so path 1
// and path -1 answer a scalar 0. The cut lives on the stack, so it is removed from the table
// before the test ends.
TEST_F(Natives, PathPositionAndRotationAddTheKeyToTheBase) {
  PositionKey keys[2]{};
  keys[0].position = {10, 20, 30, 0};
  keys[1].time = 500;
  keys[1].position = {100, 0, 0, 0};
  PathRecord path{};
  path.positions = {2, keys};
  CutRecord cut{};
  cut.handle = 42;
  cut.pathCount = 1;
  cut.paths = &path;
  HashInsert(fixture_->engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  const std::vector<int32_t> base = {1000, 2000, 3000, 0, 0, 0};
  EXPECT_EQ(Run(kGetPathPosAndRot, {I(42), I(0), I(0), A(base)}).array,
            (std::vector<int32_t>{1010, 2020, 3030, 0, 0, 0}));
  EXPECT_EQ(Run(kGetPathPosAndRot, {I(42), I(0), I(1), A(base)}).array,
            (std::vector<int32_t>{1100, 2000, 3000, 0, 0, 0}));
  EXPECT_EQ(Int(kGetPathPosAndRot, {I(42), I(1), I(0), A(base)}), 0);
  EXPECT_EQ(Int(kGetPathPosAndRot, {I(42), I(-1), I(0), A(base)}), 0);
  HashRemove(fixture_->engine().cutTable, cut.handle);
}

TEST_F(Natives, ACameraGivenTextureCoordinatesFreesThemWithItself) {
  // The leak check of the run sees what the free leaves behind.
  constexpr int32_t kInstSetAnimTextureCoords = 47, kCameraFree = 6;
  CameraRecord* camera = B3D_CameraAlloc();
  // Native 47 gives the camera one texture animation entry; native 6 must release it along with
  // the camera.
  EXPECT_EQ(Int(kInstSetAnimTextureCoords, {I(camera), I(3), I(0x8000), I(0x4000)}), 0);
  EXPECT_EQ(camera->instance.texAnimCount, 1);
  EXPECT_EQ(Int(kCameraFree, {I(camera)}), 0);
}

// Setting every bit on a plain instance reads back as all bits but kInstCamera. Clearing every bit
// on a camera keeps kInstCamera.
TEST_F(Natives, InstanceFlagsNeverChangeTheRecordsKind) {
  // A plain instance made a camera would be freed as the larger camera record.
  constexpr int32_t kInstSetFlags = 42, kInstGetFlags = 40;
  SceneRecord* scene = Scene();
  InstanceRecord* plain = Member(scene);
  CameraRecord* camera = B3D_CameraAlloc();
  Int(kInstSetFlags, {I(plain), I(-1)});
  Int(kInstSetFlags, {I(camera), I(0)});
  EXPECT_EQ(uint32_t(Int(kInstGetFlags, {I(plain)})), ~kInstCamera);
  EXPECT_EQ(uint32_t(Int(kInstGetFlags, {I(camera)})), kInstCamera);
  B3D_SceneFree(scene);
  B3D_CameraFree(camera);
}

// The path has body word 5 and loops. Each range pairs extreme start and end values, and every
// play must answer only 1 or 11. Remaining time is then queried, and game time moves on by 2^30
// before the update. After all rounds no task is left waiting.
TEST_F(Natives, JobRangesOfAnyValueNeitherOverflowNorWait) {
  PositionKey keys[2]{};
  keys[1].time = 500;
  PathRecord path{};
  path.positions = {2, keys};
  path.lookupWord = 5;
  path.flags = kPathNamesBody | kPathLoops;
  CutRecord cut{};
  cut.handle = 42;
  cut.pathCount = 1;
  cut.paths = &path;
  HashInsert(fixture_->engine().cutTable, cut.handle, reinterpret_cast<HashValue>(&cut));
  SystemBlock block{};
  // 0x7FFFFF00 is 256 below 2^31, so the first advance already carries game time past INT32_MAX,
  // and later rounds wrap the unsigned word.
  block.gameTime = 0x7FFFFF00u;
  SystemBlock* saved = gSystem;
  gSystem = &block;
  InstanceRecord* i = B3D_InstAlloc();
  constexpr int32_t kJobPlayAsync = 166, kJobGetRemainingTime = 155;
  const int32_t kRanges[][2] = {{INT32_MIN, INT32_MAX}, {INT32_MAX, 5}, {5, INT32_MIN}, {1610613001, -1711210231},
                                {INT32_MAX, INT32_MAX - 1}};
  for (const auto& r : kRanges) {
    const int32_t answer = Int(kJobPlayAsync, {I(i), I(42), I(5), I(r[0]), I(r[1])});
    EXPECT_TRUE(answer == 1 || answer == 11) << r[0] << " " << r[1];
    Int(kJobGetRemainingTime, {I(i)});
    block.gameTime += 0x40000000u;
    UpdateCutScenes();
  }
  EXPECT_FALSE(i->jobFlags & kJobTaskWaits);
  gSystem = saved;
  HashRemove(fixture_->engine().cutTable, cut.handle);
}

// Paths 0 and 2 both hold 7, and the answer 2 shows the search runs from the end. A cut with no
// paths, or a null cut, answers -1.
TEST(PathQueries, FindPathByWordSearchesFromTheLastPath) {
  PathRecord paths[3]{};
  paths[0].lookupWord = 7;
  paths[1].lookupWord = 8;
  paths[2].lookupWord = 7;
  CutRecord cut{};
  cut.pathCount = 3;
  cut.paths = paths;
  EXPECT_EQ(FindPathByWord(&cut, 7), 2);
  EXPECT_EQ(FindPathByWord(&cut, 8), 1);
  EXPECT_EQ(FindPathByWord(&cut, 9), -1);
  CutRecord none{};
  EXPECT_EQ(FindPathByWord(&none, 7), -1);
  EXPECT_EQ(FindPathByWord(nullptr, 7), -1);
}

// Every character of the 3D text font is half a unit wide and takes two advances.
TEST(TextWidth3D, TheFontGivesEveryCharacterHalfAUnit) {
  EXPECT_EQ(TextWidth3D("VEXA"), 4 * 2 * 0x8000);
  // The two-byte sequence counts as one character, so the text is two characters wide.
  EXPECT_EQ(TextWidth3D("\xC3\x84!"), 2 * 2 * 0x8000);
}

TEST(TextWidth3D, CountsTwiceEachAdvanceAndUnknownCharactersAsQuestionMarks) {
  const auto font = gText3DAdvances;
  // Each advance is set to its own index, so a width is twice the sum of the character codes
  // measured.
  for (int k = 0; k < 256; ++k) gText3DAdvances[k] = k;
  struct Case {
    const char* name;
    const char* text;
    int32_t width;
  };
  // A two-byte sequence measures as its code point 0xE9. A code point above 0xFF measures as '?'.
  // A four-byte lead or a sequence cut short ends the measure, so the B after it is never counted.
  const Case kCases[] = {
      {"empty", "", 0},
      {"ascii", "AB", 2 * ('A' + 'B')},
      {"two bytes", "\xC3\xA9", 2 * 0xE9},
      {"three bytes above U+00FF", "\xE2\x82\xAC", 2 * '?'},
      {"four-byte lead ends", "A\xF0\x9F\x98\x80" "B", 2 * 'A'},
      {"cut sequence ends", "A\xC3", 2 * 'A'},
  };
  for (const Case& c : kCases) EXPECT_EQ(TextWidth3D(c.text), c.width) << c.name;
  gText3DAdvances = font;
}

// The image loader of the blit tests: any picture stb_image reads, as a 32-bit record owning
// its pixels.
DisplaySurface* PictureLoader(const char* path, uint32_t) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path, &width, &height, &channels, 4);
  if (!rgba) return nullptr;
  DisplaySurface* r = CreateImageHandle(32, width, height, kSurfaceNoDevice);
  auto* pixels = static_cast<uint32_t*>(MemAlloc(size_t(width) * height * 4, 0));
  if (!r || !pixels) std::abort();
  for (size_t k = 0; k < size_t(width) * height; ++k)
    pixels[k] = 0xFF000000u | uint32_t(rgba[4 * k]) << 16 | uint32_t(rgba[4 * k + 1]) << 8 | rgba[4 * k + 2];
  stbi_image_free(rgba);
  r->flags |= kSurfaceOwnPixels | kSurfaceLocked | kSurfaceChunky | kSurface32Bit;
  r->bytesPerPixel = 4;
  r->rowBytes = r->pitch = uint16_t(width * 4);
  r->pixels = reinterpret_cast<uint8_t*>(pixels);
  return r;
}

// Blits by file name go through PictureLoader. TearDown removes the loader and detaches the
// world's images before the base teardown resets the engine.
class TextureNatives : public Natives {
 protected:
  void SetUp() override {
    Natives::SetUp();
    SetImageFileLoader(PictureLoader);
  }
  void TearDown() override {
    SetImageFileLoader(nullptr);
    world_.DetachImages();
    Natives::TearDown();
  }
  TextureWorld world_;
};

// Measures at scale 1 are the base. Scale 0 must measure as scale 1, and scale 2 halves both
// measures. A non-string text answers a width of 0.
TEST_F(TextureNatives, TextMeasuresCountATextScaleOfZeroAsOne) {
  const int32_t font = world_.OpenBlockFont();
  ASSERT_GE(font, 0);
  struct Case {
    int32_t scale;
    int32_t divisor;
  };
  const Case kCases[] = {{0, 1}, {1, 1}, {2, 2}};
  world_.block_.fontScale = 1;
  const int32_t width = Int(kTexTextWidth, {S("abcd"), I(font), I(0)});
  const int32_t height = Int(kTexTextHeight, {I(0), I(font)});
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  for (const Case& c : kCases) {
    world_.block_.fontScale = c.scale;
    EXPECT_EQ(Int(kTexTextWidth, {S("abcd"), I(font), I(0)}), width / c.divisor) << c.scale;
    EXPECT_EQ(Int(kTexTextHeight, {I(0), I(font)}), height / c.divisor) << c.scale;
  }
  world_.block_.fontScale = 1;
  EXPECT_EQ(Int(kTexTextWidth, {I(7), I(font), I(0)}), 0);
}

TEST_F(TextureNatives, AnImageBlitIsCutToTheImageAndToTheTexture) {
  // The source is 32 x 8 with column x coloured x + 1; texture A is 16 x 8.
  BlitImageIntoTexture(&world_.source.s, TextureWorld::kTexA, -2, -1, 40, 20, 10, 2);
  // The image cut moves the destination to (12, 3); the texture cut leaves 4 x 5 pixels.
  EXPECT_EQ(world_.a.Count(), 20);
  // Pixel (12, 3) takes source column 0, so it holds 1. Pixel (15, 7) takes column 3, so it holds
  // 4. Column 11 lies left of the cut corner and stays empty.
  EXPECT_EQ(world_.a.At(12, 3), 1u);
  EXPECT_EQ(world_.a.At(15, 7), 4u);
  EXPECT_EQ(world_.a.At(11, 3), 0u);
  world_.Reset();
  // Wholly outside either surface: nothing.
  BlitImageIntoTexture(&world_.source.s, TextureWorld::kTexA, 40, 0, 4, 4, 0, 0);
  BlitImageIntoTexture(&world_.source.s, TextureWorld::kTexA, 0, 0, 4, 4, 16, 0);
  BlitImageIntoTexture(&world_.source.s, TextureWorld::kTexA, 0, 0, 4, 4, -4, 0);
  EXPECT_EQ(world_.a.Count(), 0);
  // A generated PNG of 8 x 4 whose pixel (x, y) is 0x10 * (y + 1) green and x + 1 blue, blitted
  // from (-3, -1) at (12, 5) with a 20 x 10 block: the image cut moves the corner to (15, 6) and
  // the texture leaves one column of two pixels.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) rgb.insert(rgb.end(), {0, uint8_t(0x10 * (y + 1)), uint8_t(x + 1)});
  ASSERT_NE(stbi_write_png("picture.png", 8, 4, 3, rgb.data(), 8 * 3), 0);
  EXPECT_EQ(Int(kTexBltImage, {I(TextureWorld::kTexA), S("picture.png"), I(-3), I(-1), I(20), I(10), I(12), I(5)}),
            0);
  EXPECT_EQ(world_.a.Count(), 2);
  // Source pixel (0, 0) is green 0x10 and blue 1, which reads 0x1001 in the texture; the row
  // below, green 0x20, reads 0x2001.
  EXPECT_EQ(world_.a.At(15, 6), 0x1001u);
  EXPECT_EQ(world_.a.At(15, 7), 0x2001u);
  world_.Reset();
  // A file that is not there, or is no picture, draws nothing and answers 0; the script goes on, and
  // one line names each file however often it is asked for.
  ForgetReportedFiles();
  {
    // The file starts with the PNG signature byte but has no valid image after it, so only a real
    // decode can reject it.
    FILE* damaged = std::fopen("damaged.png", "wb");
    ASSERT_NE(damaged, nullptr);
    std::fputs("\x89PNG cut short", damaged);
    std::fclose(damaged);
  }
  testing::internal::CaptureStderr();
  // Three rounds over two files make six failed blits, yet exactly one stderr line per file must
  // appear. Clearing the reported list before and after keeps earlier or later tests from changing
  // what is printed.
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"missing.tga", "damaged.png"}) {
      EXPECT_EQ(Int(kTexBltImage, {I(TextureWorld::kTexA), S(name), I(0), I(0), I(4), I(4), I(0), I(0)}), 0) << name;
      EXPECT_EQ(world_.a.Count(), 0) << name;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "missing.tga: no usable picture file (missing or damaged); it is left out\n"
            "damaged.png: no usable picture file (missing or damaged); it is left out\n");
  ForgetReportedFiles();
}

}  // namespace
