// The frame's input step with the real translation and an assembled story whose class 150
// answers "TranslateKey": every event of one frame, from the frame key's "Input" to the mouse
// deltas, reaches the story in order, and the ship carrying the cockpit in control is steered by
// the answers; a handler that gives the player another ship (to the cockpit in control, or with
// another cockpit put in control) ends the steering of the ship it left for the frame; and a stick
// played by an input script comes the game's whole road, SDL devices and message pump included, to
// the story and the ship.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/game_loop.h"
#include "app/game_services.h"
#include "app/game_state.h"
#include "app/input_logo_version.h"
#include "app/steering_host.h"
#include "core/hash_table.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/input_translate.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "platform/input_script.h"
#include "support/scoped_env.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"
#include "universe/object_classes.h"
#include "universe/universe.h"

namespace {

// Each handler logs a tag and its arguments: 1 TranslateKey, 2 Input, 3 InputAction,
// 4 StopFastForward, 5 InputMouseDelta, 6 SetAutopilot, 7 CheckEquipment. "TranslateKey" answers
// 568 for joystick button 0 and 540 (first thrust) for "a"; everything else answers 0.
constexpr char kStory[] = R"(
.class 150
.method TranslateKey tk params=1
.method Input input params=1
.method InputAction action params=1
.method StopFastForward stop
.method InputMouseDelta delta params=2
.method SetAutopilot autopilot params=2
.method CheckEquipment equipment params=1
.end
tk:
  ldl 4
  pushb 1
  push2
  native T_Log
  pop
  ldl 4
  pushw 296
  jne notbutton
  pushw 568
  ret
notbutton:
  ldl 4
  pushb 97
  jne none
  pushw 540
  ret
none:
  push0
  ret
input:
  ldl 4
  pushb 2
  push2
  native T_Log
  pop
  push0
  ret
action:
  ldl 4
  pushb 3
  push2
  native T_Log
  pop
  push0
  ret
stop:
  pushb 4
  push1
  native T_Log
  pop
  push0
  ret
delta:
  ldl 5
  ldl 5
  pushb 5
  push3
  native T_Log
  pop
  push0
  ret
autopilot:
  ldl 5
  ldl 5
  pushb 6
  push3
  native T_Log
  pop
  push0
  ret
equipment:
  ldl 4
  pushb 7
  push2
  native T_Log
  pop
  push0
  ret
)";

// The steering events' handlers of a story that may give the player another ship to steer. Each
// handler logs a tag and its arguments as kStory's do (1 TranslateKey, 2 Input, 3 InputAction, 4
// StopFastForward, 5 InputMouseDelta, 6 SetAutopilot, 7 CheckEquipment), then calls `swap`, which
// acts once when its tag is G 0 and its argument G 1 (-1: any): with G 4 = 0 it gives the cockpit
// G 2 the ship G 3 (INS_CockpitSetCockpitRefObject), with G 4 = 1 it puts the cockpit G 2 in
// control (INS_SetActiveControlCockpit). "TranslateKey" answers 540 (first thrust, which ends an
// autopilot) for "a", 534 (the boost) for "b" and 568 for "c"; every other answer is 0.
constexpr char kSwitchStory[] = R"(
.global int 0
.global int 0
.global int 0
.global int 0
.global int 0
.class 150
.method TranslateKey tk params=1
.method Input input params=1
.method InputAction action params=1
.method StopFastForward stop
.method InputMouseDelta delta params=2
.method SetAutopilot autopilot params=2
.method CheckEquipment equipment params=1
.end
.func Arm arm frame=8 params=5
arm:                            ; (tag, argument, cockpit, ship, how)
  check 8
  ldl 4
  mvg 0
  ldl 5
  mvg 1
  ldl 6
  mvg 2
  ldl 7
  mvg 3
  ldl 8
  mvg 4
  push0
  ret
swap:                           ; (tag, argument)
  check 8
  ldl 4
  ldg 0
  jne kept
  ldg 1
  pushb -1
  jeq any
  ldl 5
  ldg 1
  jne kept
any:
  push0
  mvg 0
  ldg 4
  push0
  jne control
  ldg 3
  ldg 2
  push2
  native INS_CockpitSetCockpitRefObject
  pop
  jmp kept
control:
  ldg 2
  push1
  native INS_SetActiveControlCockpit
  pop
kept:
  push0
  ret
tk:
  ldl 4
  pushb 1
  push2
  native T_Log
  pop
  ldl 4
  pushb 1
  push2
  call swap
  pop
  ldl 4
  pushb 97
  jne notthrust
  pushw 540
  ret
notthrust:
  ldl 4
  pushb 98
  jne notboost
  pushw 534
  ret
notboost:
  ldl 4
  pushb 99
  jne none
  pushw 568
  ret
none:
  push0
  ret
input:
  ldl 4
  pushb 2
  push2
  native T_Log
  pop
  ldl 4
  pushb 2
  push2
  call swap
  pop
  push0
  ret
action:
  ldl 4
  pushb 3
  push2
  native T_Log
  pop
  ldl 4
  pushb 3
  push2
  call swap
  pop
  push0
  ret
stop:
  pushb 4
  push1
  native T_Log
  pop
  push0
  ret
delta:
  ldl 5
  ldl 5
  pushb 5
  push3
  native T_Log
  pop
  push0
  ret
autopilot:
  ldl 5
  ldl 5
  pushb 6
  push3
  native T_Log
  pop
  ldl 4
  pushb 6
  push2
  call swap
  pop
  push0
  ret
equipment:
  ldl 4
  pushb 7
  push2
  native T_Log
  pop
  ldl 4
  pushb 7
  push2
  call swap
  pop
  push0
  ret
)";

class InputFrame : public ScriptRunTest {
 protected:
  static inline const char* const kAppNames[] = {nullptr};

  void SetUp() override {
    ScriptRunTest::SetUp();
    InitGameStateBlock(&state_);
    gGameState = &state_;
    state_.moduleIndex = uint32_t(RegisterNativeModule(engine_, nullptr, kAppNames, AppResumeInt, nullptr, nullptr));
    ASSERT_GT(state_.moduleIndex, 0u);
    system_.frameStep = 20;
    system_.realTime = 5000;
    system_.timeScale = 0x20000;
    gSystem = &system_;
    input_.hat = -1;
    gInputState = &input_;
    ext_.maxSpeedOverride = -1;
    ext_.valueOverride = 20000;
    sector_.objClass = kClassSector;
    ship_.objClass = kClassShip;
    ship_.ext = &ext_;
    ship_.parent = &sector_;
    ship_.id = kShipId;
    universe_.player = &ship_;
    universe_.idHash = HashCreate();
    HashInsert(universe_.idHash, kShipId, reinterpret_cast<HashValue>(&ship_));
    gUniverse = &universe_;
    // The ship carries the cockpit in control: the input step steers it.
    master_.cockpits = HashCreate();
    cockpit_.cockpitRefObject = &ship_;
    master_.activeControlCockpit = HashInsertNewKey(master_.cockpits, reinterpret_cast<HashValue>(&cockpit_));
    gGuiMaster = &master_;
    saved_ = gGameServices;
    gGameServices.nextKeyCode = [] { return uint16_t(0); };
    gGameServices.raiseInputEvent = RaiseInputEvent;
    gGameServices.translateInput = TranslateInput;
    InstallSteeringHost();
    ResetSteeringState();
    ResetFrameInputState();
  }

  void TearDown() override {
    gCockpitModule = 0;
    SteeringSetHost(nullptr);
    ResetSteeringState();
    gInputTranslation = InputTranslation{};
    ResetFrameInputState();
    gGameServices = saved_;
    gGuiMaster = nullptr;
    HashDestroy(master_.cockpits);
    HashDestroy(universe_.idHash);
    gUniverse = nullptr;
    gInputState = nullptr;
    gSystem = nullptr;
    FreeModuleStringTables(&state_);
    gGameState = nullptr;
    ScriptRunTest::TearDown();
  }

  static int32_t AppResumeInt(uint32_t cookie, int32_t value) {
    ResumeApplicationInt(cookie, value);
    return 0;
  }

  static constexpr uint32_t kShipId = 44;
  GameStateBlock state_{};
  GuiMaster master_{};
  CockpitRecord cockpit_{};
  SystemBlock system_{};
  InputState input_{};
  UniverseBlock universe_{};
  ShipExt ext_{};
  SpaceObject sector_{};
  SpaceObject ship_{};
  GameServices saved_{};
};

TEST_F(InputFrame, TheEventsOfAFrameReachTheStoryInOrder) {
  ASSERT_TRUE(Load(kStory)) << error_;
  input_.joystickButtons = 0x1 | kAlternateButtonStick;  // buttons 0 and 10
  input_.keyTable[97] = 1;
  input_.flags = kInputJoystick1 | kInputXYAnalog;
  input_.joystickX = 65535;  // with button 10: the direction control's x
  input_.mouseDeltaX = 5;

  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "2,0",                                   // the frame's key
                      "1,296", "2,296", "1,306", "2,306",      // buttons 0 and 10
                      "1,97", "1,296", "1,306",                // the held keys, the buttons among them
                      "3,568",                                 // the action button 0 answered
                      "3,718",                                 // the direction control
                      "4",                                     // the thrust changed at double speed
                      "5,5,0",                                 // the mouse
                  }));
  EXPECT_EQ(gSteering.thrust[0].request, 20000);
  EXPECT_EQ(gInputTranslation.actions[568], 2);  // once as a button, once as a held key
  EXPECT_EQ(gInputTranslation.actions[540], 1);

  // The next poll finds nothing held: only what was untranslated raises its release, button 10.
  log_.clear();
  input_.joystickButtons = 0;
  input_.keyTable[97] = input_.keyTable[296] = input_.keyTable[306] = 0;
  input_.joystickX = 0;
  input_.mouseDeltaX = 0;
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"2,0", "2,8498"}));  // 306 | 0x2000
}

// A handler of an event of the translation or of the steering pass gives the player another ship
// to steer: it gives the cockpit in control another ship, or puts another cockpit, carried by
// another ship, in control. The frame's steering was the ship's that is no longer the one in
// control: it ends there for the frame. Nothing more is written to that ship (its autopilot is not
// handed over, its turn rates and desired speed stay), the story hears no more steering events for
// it ("SetAutopilot", "CheckEquipment", "InputAction", "StopFastForward"), and the new ship waits
// for the next frame.
TEST_F(InputFrame, AHandlerThatGivesThePlayerAnotherShipEndsTheOldShipsSteering) {
  InitCockpitModule();
  ASSERT_GT(gCockpitModule, 0);
  ASSERT_TRUE(Load(kSwitchStory)) << error_;
  ObjectTypeRecord row{};
  row.turnRate[0] = row.turnRate[1] = row.turnRate[2] = 0x8000;
  row.ship.speed = 100000;
  gObjectTypeTables[kClassShip] = {&row, 1};
  constexpr uint32_t kOtherId = 45;
  ShipExt otherExt = ext_;
  SpaceObject other = ship_;
  other.ext = &otherExt;
  other.id = kOtherId;
  HashInsert(universe_.idHash, kOtherId, reinterpret_cast<HashValue>(&other));
  // A second cockpit, carried by the other ship.
  CockpitRecord otherCockpit{};
  otherCockpit.cockpitRefObject = &other;
  const uint32_t inControl = master_.activeControlCockpit;
  const uint32_t second = HashInsertNewKey(master_.cockpits, reinterpret_cast<HashValue>(&otherCockpit));

  struct Case {
    const char* event;
    int32_t tag;       // the story's tag of the event whose handler gives the other ship
    int32_t argument;  // the argument that event carries when it does; -1 any
    bool autopilot;
    int32_t key;       // the held key: 97 first thrust, 98 boost, 99 action 568
    uint32_t buttons;
    int handedOver;    // "SetAutopilot"s the story hears in the frame
  };
  const Case kCases[] = {
      {"TranslateKey", 1, -1, true, 97, 0, 0},
      {"Input", 2, 296, true, 97, 0x1, 0},
      {"SetAutopilot", 6, -1, true, 97, 0, 1},
      {"CheckEquipment", 7, -1, false, 98, 0, 0},
      {"InputAction", 3, 568, false, 99, 0, 0},
  };
  auto tagOf = [](const std::string& entry) { return entry.substr(0, entry.find(',')); };
  for (const Case& c : kCases) {
    for (const bool anotherCockpit : {false, true}) {
      SCOPED_TRACE(std::string(c.event) + (anotherCockpit ? ": another cockpit in control" : ": another ship"));
      ResetSteeringState();
      master_.activeControlCockpit = inControl;
      cockpit_.cockpitRefObject = &ship_;
      for (SpaceObject* s : {&ship_, &other}) {
        s->flags = c.autopilot ? kObjFlagAutopilot : 0;
        for (int32_t& rate : s->turnRates) rate = 0x10000;
        s->speedLimit = 1234;
        s->speed = 0;
      }
      const int32_t target = static_cast<int32_t>(anotherCockpit ? second : inControl);
      ASSERT_EQ(Call("Arm", {c.tag, c.argument, target, static_cast<int32_t>(kOtherId), anotherCockpit ? 1 : 0}),
                "0");
      input_.keyTable[c.key] = 1;
      input_.joystickButtons = c.buttons;
      log_.clear();

      EXPECT_EQ(ProcessFrameInput(), 1);
      ASSERT_EQ(CockpitPlayerShip(CockpitInControl()), &other) << "the handler gave the player the other ship";
      const std::string switched = std::to_string(c.tag) + "," + std::to_string(c.argument);
      auto at = std::find_if(log_.begin(), log_.end(), [&](const std::string& e) {
        return tagOf(e) == std::to_string(c.tag) && (c.argument < 0 || e == switched);
      });
      ASSERT_NE(at, log_.end());
      for (auto e = at + 1; e != log_.end(); ++e) {
        for (const char* pass : {"3", "4", "6", "7"}) EXPECT_NE(tagOf(*e), pass) << "heard after the switch: " << *e;
      }
      EXPECT_EQ(std::count(log_.begin(), log_.end(), "6,1,0"), c.handedOver);
      for (SpaceObject* s : {&ship_, &other}) {
        SCOPED_TRACE(s == &ship_ ? "the ship left" : "the ship given");
        EXPECT_EQ(s->flags & kObjFlagAutopilot, c.autopilot ? kObjFlagAutopilot : 0u);
        EXPECT_EQ(s->turnRates[0], 0x10000);
        EXPECT_EQ(s->turnRates[1], 0x10000);
        EXPECT_EQ(s->turnRates[2], 0x10000);
        EXPECT_EQ(s->speedLimit, 1234);
      }
      input_.keyTable[c.key] = 0;
      input_.keyTable[296] = 0;
      input_.joystickButtons = 0;
    }
  }

  // The same frame with nothing given steers the ship to the end of its pass.
  master_.activeControlCockpit = inControl;
  cockpit_.cockpitRefObject = &ship_;
  ship_.flags = kObjFlagAutopilot;
  ASSERT_EQ(Call("Arm", {0, -1, 0, 0, 0}), "0");
  input_.keyTable[97] = 1;
  log_.clear();
  EXPECT_EQ(ProcessFrameInput(), 1);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "6,1,0"), 1);
  EXPECT_EQ(ship_.flags & kObjFlagAutopilot, 0u);
  EXPECT_NE(ship_.turnRates[0], 0x10000);
  input_.keyTable[97] = 0;
  HashRemove(master_.cockpits, second);
  HashRemove(universe_.idHash, kOtherId);
  gObjectTypeTables[kClassShip] = {};
}

// The game's own road for a scripted stick: the input script's axis, button and hat lines go
// through the SDL devices, the message pump's poll and the frame's input step to the story and
// the ship. A hidden window stands for the game's display, which has no keyboard focus when
// nobody sits in front of it (headless, or another window in front).
TEST_F(InputFrame, AScriptedStickReachesTheStoryAndTurnsTheShip) {
  ASSERT_TRUE(Load(kStory)) << error_;
  ObjectTypeRecord row{};
  row.turnRate[0] = row.turnRate[1] = row.turnRate[2] = 0x8000;
  gObjectTypeTables[kClassShip] = {&row, 1};
  TempDir dir;
  dir.Write("input.txt", WriteInputScript({{1, kScriptAxis, 0, 32767},
                                           {1, kScriptButton, 0, 1},
                                           {1, kScriptHat, SDL_HAT_RIGHT, 0}}));
  ScopedEnv script("KORVANE_INPUT_SCRIPT", dir.File("input.txt").c_str());
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  InputUseBackend(nullptr);
  gInputState = nullptr;
  // The settings' default word with what start-up adds: stick, hat, slider, rudder, analog x/y.
  InputState* state = InputInit(0x70200107 | kInputNewestKeyOnly);
  ASSERT_NE(state, nullptr);
  EXPECT_NE(state->flags & kInputJoystick1, 0u) << "the script's stick";
  gStartup.appActive = 1;
  // The settings' default stick sensitivity (the game's input host reads it from the start-up
  // block).
  gStartup.joystickSensitivity = 20;

  for (int frame = 0; frame < 3; ++frame) {
    gGameServices.pumpMessages();
    EXPECT_EQ(ProcessFrameInput(), 1);
  }
  auto seen = [this](const std::string& entry) { return std::count(log_.begin(), log_.end(), entry); };
  EXPECT_EQ(state->joystickButtons, 1u);
  EXPECT_EQ(state->hat, 9000);
  EXPECT_EQ(seen("1,296"), 4) << "button 0, offered as a button and as a held key, in frames 1 and 2";
  EXPECT_EQ(seen("1,323"), 4) << "the hat to the right";
  EXPECT_EQ(seen("3,568"), 2) << "the action button 0 answers";
  // Full right on the stick's x: the first turn axis, its sign as device flag bit 5 says.
  EXPECT_EQ(state->joystickX, 65535);
  EXPECT_LT(gSteering.turn[0].accumulator, 0);
  EXPECT_LT(ship_.turnRates[0], 0);

  InputShutdown();
  gStartup.appActive = 0;
  gStartup.joystickSensitivity = 0;
  SDL_DestroyWindow(window);
  SDL_Quit();
  gObjectTypeTables[kClassShip] = {};
}

}  // namespace
