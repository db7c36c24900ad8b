// The input translation with an event recorder and scripted answers: held keys and their short
// or long releases, wheel notches, Shift on buttons, hat directions, the shift keys' silence,
// which answers count as actions and which time a key for its release, the autopilot handing
// over, the mouse-delta sums without a ship, the eight directions of the direction control, and
// buttons offered again among the keys, with what their two counts steer.
#include <gtest/gtest.h>


#include "core/memory.h"
#include "support/steering_world.h"

namespace {

class InputTranslate : public SteeringWorld {
 protected:
  // The recorded events of this frame that are named `name`.
  std::vector<std::string> Named(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& e : events_)
      if (e.rfind(name + "(", 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(InputTranslate, AKeyHeldThreeFramesRaisesItsReleaseByTheLengthOfThePress) {
  struct Case {
    uint32_t heldMs;
    int32_t release;
  };
  const Case kCases[] = {{300, 97 | 0x2000}, {500, 97 | 0x2000}, {501, 97 | 0x4000}, {600, 97 | 0x4000}};
  for (const Case& c : kCases) {
    system_.frameStep = c.heldMs / 3;
    int translated = 0, inputs = 0;
    const uint32_t pressed = system_.realTime;
    input_.keyTable[97] = 1;
    for (int frame = 0; frame < 3; ++frame) {
      Frame(false);
      translated += Count("TranslateKey(97)");
      inputs += int(Named("Input").size());
    }
    input_.keyTable[97] = 0;
    system_.realTime = pressed + c.heldMs;
    Frame(false);
    EXPECT_EQ(translated, 3) << c.heldMs;
    EXPECT_EQ(inputs, 0) << c.heldMs;
    EXPECT_EQ(events_, std::vector<std::string>{"Input(" + std::to_string(c.release) + ")"}) << c.heldMs;
    Frame(false);
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(InputTranslate, WheelNotchesRaiseOneTranslationAndAnInputEach) {
  struct Case {
    int16_t wheel;
    int16_t left;
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {250, 10, {"TranslateKey(8486)", "Input(8486)", "Input(8486)"}},
      {-250, -10, {"TranslateKey(8487)", "Input(8487)", "Input(8487)"}},
      {120, 0, {"TranslateKey(8486)", "Input(8486)"}},
      {119, 119, {}},
      {-119, -119, {}},
  };
  for (const Case& c : kCases) {
    input_.wheel = c.wheel;
    Frame(false);
    EXPECT_EQ(events_, c.events) << c.wheel;
    EXPECT_EQ(input_.wheel, c.left) << c.wheel;
  }
}

TEST_F(InputTranslate, ShiftMarksButtonCodes) {
  input_.shift = 1;
  input_.joystickButtons = 1;
  Frame(false);
  EXPECT_EQ(Named("TranslateKey").front(), "TranslateKey(4392)");  // 0x1128
  EXPECT_EQ(Named("Input").front(), "Input(4392)");
  input_.shift = 0;
  input_.joystickButtons = 0;
  input_.mouseButtons = 0x2;
  Frame(false);
  EXPECT_EQ(Named("TranslateKey").front(), "TranslateKey(281)");
}

TEST_F(InputTranslate, TheHatRaisesItsEightDirectionsOnly) {
  struct Case {
    int32_t angle, code;
  };
  const Case kCases[] = {{0, 320},     {4500, 325},  {9000, 323},  {13500, 327}, {18000, 321}, {22500, 326},
                         {27000, 322}, {31500, 324}, {1000, 0},    {-1, 0},      {36000, 0}};
  for (const Case& c : kCases) EXPECT_EQ(HatCode(c.angle), c.code) << c.angle;

  input_.flags = kInputHatFound | kInputHatUsed;
  input_.hat = 4500;
  Frame(false);
  EXPECT_EQ(events_, (std::vector<std::string>{"TranslateKey(325)", "Input(325)", "TranslateKey(325)"}));
  input_.hat = 1000;
  Frame(false);
  EXPECT_EQ(events_, std::vector<std::string>{"Input(8517)"});  // the release of 325
  // A hat that is not in use raises nothing.
  input_.flags = kInputHatFound;
  input_.hat = 4500;
  Frame(false);
  EXPECT_TRUE(events_.empty());
}

TEST_F(InputTranslate, ReleasingAShiftKeyRaisesNothing) {
  for (int32_t key : {kKeyLeftShift, kKeyRightShift}) {
    input_.keyTable[key] = 1;
    Frame(false);
    EXPECT_EQ(Count("TranslateKey(" + std::to_string(key) + ")"), 1);
    input_.keyTable[key] = 0;
    Frame(false);
    EXPECT_TRUE(events_.empty()) << key;
  }
}

TEST_F(InputTranslate, AnAnswerEitherCountsAnActionOrTimesTheKeyForItsRelease) {
  struct Case {
    int32_t answer;
    bool counted;
    bool released;  // the key is untranslated: its release is raised
  };
  const Case kCases[] = {{0, false, true},  {97, false, true},   {1024, false, true}, {5000, false, true},
                         {-1, false, false}, {-97, false, false}, {1, true, false},    {5, true, false},
                         {1023, true, false}, {531, true, false}};
  for (const Case& c : kCases) {
    answer_ = [&c](const std::string& name, int32_t) { return name == "TranslateKey" ? c.answer : 0; };
    input_.keyTable[97] = 1;
    Frame(false);
    int total = 0;
    for (uint8_t n : gInputTranslation.actions) total += n;
    EXPECT_EQ(total, c.counted ? 1 : 0) << c.answer;
    if (c.counted) {
      EXPECT_EQ(gInputTranslation.actions[c.answer], 1) << c.answer;
    }
    input_.keyTable[97] = 0;
    system_.realTime += 100;
    Frame(false);
    const std::vector<std::string> release =
        c.released ? std::vector<std::string>{"Input(8289)"} : std::vector<std::string>{};  // 97 | 0x2000
    EXPECT_EQ(events_, release) << c.answer;
  }
  // A busy wheel keeps counting instead of wrapping.
  input_.keyTable[97] = 0;
  input_.wheel = 32767;
  answer_ = [](const std::string& name, int32_t) { return name == "TranslateKey" ? 600 : 0; };
  Frame(false);
  EXPECT_EQ(gInputTranslation.actions[600], 255);
}

TEST_F(InputTranslate, AnInputAnsweringMinusOneMarksTheFrameUnhandled) {
  input_.joystickButtons = 1;
  answer_ = [](const std::string& name, int32_t) { return name == "Input" ? -1 : 0; };
  Frame(false);
  EXPECT_EQ(gInputTranslation.unhandled, 1u);
  EXPECT_EQ(gInputTranslation.inputSeen, 1u);
}

TEST_F(InputTranslate, ASteeringActionEndsTheAutopilot) {
  ship_.flags |= kObjFlagAutopilot;
  HoldActions({kActionTurn1Plus});
  Frame();
  EXPECT_EQ(Count("SetAutopilot(1,0)"), 1);
  EXPECT_EQ(ship_.flags & kObjFlagAutopilot, 0u);
  EXPECT_GT(gSteering.turn[0].accumulator, 0);
  // An action that does not steer leaves it on.
  ship_.flags |= kObjFlagAutopilot;
  HoldActions({kActionBoost});
  Frame();
  EXPECT_EQ(Count("SetAutopilot(1,0)"), 0);
  EXPECT_NE(ship_.flags & kObjFlagAutopilot, 0u);
  EXPECT_EQ(Count("CheckEquipment(40)"), 0);
}

// A story's handler frees the ship in each event the translation raises before or inside the
// steering pass: nothing of the ship is read or written after that event (the sanitizer sees any
// use), the pass raises none of its later events, and the mouse still reaches the delta sums.
TEST_F(InputTranslate, AShipFreedInAnyEventIsNotSteeredAfterIt) {
  struct Case {
    const char* event;  // the event whose handler frees the ship
    int32_t action;     // the held key's action, besides a forward thrust
    bool autopilot;
  };
  const Case kCases[] = {
      {"TranslateKey", kActionTurn1Plus, false},       {"Input", kActionTurn1Plus, false},
      {"SetAutopilot", kActionTurn1Plus, true},        {"CheckEquipment", kActionBoost, false},
      {"InputAction", kActionInputPrimary, false},
  };
  const std::vector<std::string> kPassEvents = {"SetAutopilot", "CheckEquipment", "InputAction", "StopFastForward"};
  system_.timeScale = 0x20000;  // any change of the pass would stop the fast-forward
  SetControlMatrix(kControlMouseFirst, kSteerMouseSumX, 0, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    ResetSteeringState();
    gInputTranslation = InputTranslation{};
    // A block of the engine's heap, whose free every raise that names it sees.
    auto* ship = static_cast<SpaceObject*>(MemCalloc(sizeof(SpaceObject)));
    *ship = ship_;
    if (c.autopilot) ship->flags |= kObjFlagAutopilot;
    HashRemove(universe_.idHash, kShipId);
    HashInsert(universe_.idHash, kShipId, reinterpret_cast<HashValue>(ship));
    HoldActions({c.action, kActionThrust1Plus});
    input_.joystickButtons = 0x1;  // raised as "Input" too
    input_.mouseDeltaX = 7;
    events_.clear();
    size_t freedAt = 0;
    onEvent_ = [&](const std::string& name) {
      if (!ship || name != c.event) return;
      HashRemove(universe_.idHash, kShipId);
      MemFreeIfSet(ship);
      ship = nullptr;
      freedAt = events_.size();
    };
    TranslateInput(ship, 1);
    onEvent_ = nullptr;
    ASSERT_EQ(ship, nullptr) << "the handler ran";
    for (size_t k = freedAt; k < events_.size(); ++k) {
      for (const std::string& e : kPassEvents) EXPECT_NE(events_[k].rfind(e + "(", 0), 0u) << events_[k];
    }
    EXPECT_EQ(events_.back(), "InputMouseDelta(7,0)");
    for (int32_t k = 280; k <= 327; ++k) input_.keyTable[k] = 0;
  }

  // The same frame with the ship left alone steers it to the end of the pass.
  HashInsert(universe_.idHash, kShipId, reinterpret_cast<HashValue>(&ship_));
  input_.joystickButtons = 0;
  HoldActions({kActionInputPrimary, kActionThrust1Plus});
  events_.clear();
  TranslateInput(&ship_, 1);
  EXPECT_EQ(Count("InputAction(568)"), 1);
  EXPECT_EQ(Count("StopFastForward()"), 1);
}

TEST_F(InputTranslate, SteeringLocksAndTheFramesAnswerKeepTheCruiseSpeed) {
  struct Case {
    uint32_t lockWord;
    uint32_t shift;
    bool allowed;
    bool changes;
  };
  const Case kCases[] = {{0, 0, true, true},  {0x2, 0, true, false}, {0x1, 1, true, false},
                         {0x1, 0, true, true}, {0, 1, true, true},   {0, 0, false, false}};
  for (const Case& c : kCases) {
    system_.inputModeMask = c.lockWord;
    input_.shift = c.shift;
    ship_.speedLimit = 5000;
    HoldActions({kActionFaster});
    Frame(true, c.allowed);
    EXPECT_EQ(ship_.speedLimit != 5000, c.changes) << c.lockWord << " " << c.shift << " " << c.allowed;
  }
}

TEST_F(InputTranslate, WithoutAShipTheMouseGoesToTheDeltaSums) {
  input_.mouseDeltaX = 7;
  input_.mouseDeltaY = -3;
  Frame(false);
  EXPECT_EQ(events_, std::vector<std::string>{"InputMouseDelta(7,-3)"});
  // Functions without a sum raise nothing.
  Wilo_SetControlMatrix(512, kSteerTurn1, 0, 0);
  Wilo_SetControlMatrix(513, kSteerCursorTurret2, 0, 0);
  Frame(false);
  EXPECT_EQ(events_, std::vector<std::string>{"InputMouseDelta(0,-3)"});
  input_.mouseDeltaY = 0;
  Frame(false);
  EXPECT_TRUE(events_.empty());
}

TEST_F(InputTranslate, TheDirectionControlRaisesEightActions) {
  struct Case {
    int32_t x, y;
    int32_t action;  // 0: none
  };
  const Case kCases[] = {
      {0x10000, 0, 718},       {0, 0x10000, 720},        {-0x10000, 0, 717},     {0, -0x10000, 719},
      {0x10000, 0x10000, 723}, {-0x10000, 0x10000, 724}, {-0x10000, -0x10000, 721}, {0x10000, -0x10000, 722},
      {0x4000, -0x4000, 0},    {0x4001, 0, 718},         {0, -0x4001, 719},
  };
  for (const Case& c : kCases) {
    events_.clear();
    gSteering.direction = DirectionControlState{};
    gSteering.direction.lock = 1;
    gSteering.direction.x = c.x;
    gSteering.direction.y = c.y;
    HatToInputAction();
    const std::vector<std::string> expected =
        c.action ? std::vector<std::string>{"InputAction(" + std::to_string(c.action) + ")"}
                 : std::vector<std::string>{};
    EXPECT_EQ(events_, expected) << c.x << "," << c.y;
    EXPECT_EQ(gSteering.direction.changed, c.action ? 1u : 0u);
  }
  // Without this frame's step or analog value the kept direction raises nothing.
  events_.clear();
  gSteering.direction.lock = 0;
  gSteering.direction.x = 0x10000;
  HatToInputAction();
  EXPECT_TRUE(events_.empty());
}

TEST_F(InputTranslate, AHeldButtonIsOfferedAgainAmongTheKeysAndReleasedLikeAKey) {
  struct Case {
    const char* name;
    uint32_t joystickButtons, mouseButtons;
    int32_t hat;
    int32_t code;
  };
  const Case kCases[] = {
      {"joystick button 0", 1, 0, -1, 296}, {"mouse button 1", 0, 0x2, -1, 281}, {"hat right", 0, 0, 9000, 323}};
  input_.flags = kInputHatFound | kInputHatUsed;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string code = std::to_string(c.code);
    answer_ = nullptr;
    input_.joystickButtons = c.joystickButtons;
    input_.mouseButtons = c.mouseButtons;
    input_.hat = c.hat;
    for (int frame = 0; frame < 2; ++frame) {
      Frame(false);
      EXPECT_EQ(events_, (std::vector<std::string>{"TranslateKey(" + code + ")", "Input(" + code + ")",
                                                   "TranslateKey(" + code + ")"}));
    }
    input_.joystickButtons = input_.mouseButtons = 0;
    input_.hat = -1;
    Frame(false);
    EXPECT_EQ(events_, std::vector<std::string>{"Input(" + std::to_string(c.code | 0x2000) + ")"});
    // An action the button answers is counted by both offers.
    input_.joystickButtons = c.joystickButtons;
    input_.mouseButtons = c.mouseButtons;
    input_.hat = c.hat;
    answer_ = [](const std::string& name, int32_t) { return name == "TranslateKey" ? 700 : 0; };
    Frame(false);
    EXPECT_EQ(gInputTranslation.actions[700], 2);
    input_.joystickButtons = input_.mouseButtons = 0;
    input_.hat = -1;
    Frame(false);
    EXPECT_TRUE(events_.empty()) << "a translated button raises no release";
  }
}

TEST_F(InputTranslate, AButtonSteersWithBothOfItsCounts) {
  // A turn applies once however often its action was counted, so a button turns as a key does; a
  // cruise step applies per count, so a button bound to "faster" steps twice where a key steps once.
  // One frame with key 100 or joystick button 0 answering the action: the first turn
  // accumulator and the desired speed it leaves.
  auto frameWith = [this](bool button, int32_t action) {
    ResetSteeringState();
    ship_.speedLimit = 0;
    input_.joystickButtons = button ? 1 : 0;
    input_.keyTable[100] = button ? 0 : 1;
    answer_ = [action](const std::string& name, int32_t code) {
      return name == "TranslateKey" && ((code & 0xFFF) == 296 || (code & 0xFFF) == 100) ? action : 0;
    };
    Frame();
    return std::pair<int32_t, int32_t>{gSteering.turn[0].accumulator, ship_.speedLimit};
  };
  for (int32_t action : {kActionTurn1Plus, kActionFaster}) {
    const auto [keyTurn, keySpeed] = frameWith(false, action);
    const auto [buttonTurn, buttonSpeed] = frameWith(true, action);
    EXPECT_EQ(gInputTranslation.actions[action], 2) << action;
    EXPECT_EQ(buttonTurn, keyTurn) << action;
    EXPECT_EQ(buttonSpeed, 2 * keySpeed) << action;
    if (action == kActionTurn1Plus) {
      EXPECT_EQ(keyTurn, kRates[0]);
    } else {
      EXPECT_GT(keySpeed, 0);
    }
  }
  input_.joystickButtons = 0;
  input_.keyTable[100] = 0;
}

}  // namespace
