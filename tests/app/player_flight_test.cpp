// The player flies the ship by hand through the game's own wiring: the object update with its
// order mode, the flight pass and the input translation's steering run frame after frame in the
// game's order, with the services BindGameServices gives; the player's cockpit is the active
// control cockpit and follows the ship. Only the script answer to "TranslateKey" is replaced
// (the story is not what these cases are about).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "simulation/update_world.h"

#include "app/game_loop.h"
#include "app/game_state.h"
#include "app/game_wiring.h"
#include "core/hash_table.h"
#include "devices/input.h"
#include "devices/input_devices.h"
#include "devices/input_translate.h"
#include "devices/steering.h"
#include "frontend/cockpit/cockpit.h"
#include "frontend/hud/gui_master.h"
#include "simulation/flight.h"
#include "simulation/object_operations.h"
#include "simulation/universe_guard.h"
#include "universe/type_access.h"
#include "universe/universe_registry.h"

namespace {

constexpr uint32_t kStart = 20000;
constexpr uint32_t kStep = 20;
constexpr int32_t kRate = 10000;
constexpr int32_t kTurnKey = 30;   // a key the story maps to a turn action
constexpr int32_t kSpeedKey = 31;  // and one to the cruise speed step
constexpr int32_t kActionTurn = 526;
constexpr int32_t kActionFaster = 531;
constexpr double kPi = 3.14159265358979323846;

class PlayerFlight : public UpdateWorld {
 protected:
  void SetUp() override {
    UpdateWorld::SetUp();
    self_ = this;
    // The game's services, not the recorders of the update world.
    BindGameServices();
    for (int k = 0; k < 3; ++k) ships_[0].turnRate[k] = kRate;
    ship_ = ShipAt(0);
    SetAsPlayerObject(ship_, true);
    ship_->createdAt = kStart;

    master_.cockpits = HashCreate();
    cockpit_.refObject = ship_;
    master_.activeControlCockpit = HashInsertNewKey(master_.cockpits, reinterpret_cast<HashValue>(&cockpit_));
    gGuiMaster = &master_;

    input_.hat = -1;
    gInputState = &input_;
    ResetSteeringState();
    SetDefaultAxisAssignments();
    gInputTranslation = InputTranslation{};
    gameHost_ = SteeringHostInUse();
    host_ = gameHost_;
    host_.raiseGameEvent = [](EventRaise&, const char* name, int32_t code) {
      if (std::string(name) != "TranslateKey") return 0;
      if ((code & 0xFFF) == kTurnKey) return kActionTurn;
      if ((code & 0xFFF) == kSpeedKey) return kActionFaster;
      return 0;
    };
    SteeringSetHost(&host_);
  }

  void TearDown() override {
    if (gGameState == &state_) {
      FreeModuleStringTables(&state_);
      gGameState = nullptr;
    }
    SteeringSetHost(&gameHost_);
    ResetSteeringState();
    SetDefaultAxisAssignments();
    gInputTranslation = InputTranslation{};
    gInputState = nullptr;
    gGuiMaster = nullptr;
    HashDestroy(master_.cockpits);
    self_ = nullptr;
    UpdateWorld::TearDown();
  }

  // The game state the frame's input step reads. Its start forgets the GUI master.
  void StartGameState() {
    InitGameStateBlock(&state_);
    gGameState = &state_;
    gGuiMaster = &master_;
    ResetFrameInputState();
  }

  // One frame in the game's order: the simulation step (object update, then flight), then the
  // input step with the player's ship.
  void Play(int frames) {
    for (int i = 0; i < frames; ++i) {
      now_ += kStep;
      Frame(now_, kStep);
      UpdateSectorFlight(sector_);
      system_.realTime = now_;
      TranslateInput(ship_, 1);
      ++played_;
    }
  }

  // The angle the ship's instance has turned through since it stood at identity, in 16-bit angle
  // units: from the trace of its rotation, whatever the axis.
  double TurnedAngle() const {
    const FixedMatrix& m = ship_->instance.Get()->matrix;
    const double trace = (double(m.m[0][0]) + m.m[1][1] + m.m[2][2]) / 65536.0;
    const double c = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 65536.0 / (2 * kPi);
  }

  // What the steering gives for a turn held from the first frame: the rate ramps toward the
  // tuned rate at the ship's ramp speed, and the flight pass turns by the rate of the frame
  // before (the input step comes after the simulation).
  double ExpectedTurn(int frames) const {
    const int64_t sum = int64_t{ObjGetTunedRotRate0(ship_)} + ObjGetTunedRotRate1(ship_) + ObjGetTunedRotRate2(ship_);
    const double ramp = double((sum * 0x7999 + 0x8000) >> 16) / 65536.0 * kStep * 0.001;
    const double target = ObjGetTunedRotRate0(ship_) / 65536.0;
    double value = 0, turned = 0;
    for (int i = 0; i < frames; ++i) {
      turned += double(int32_t(value * 65536)) * kStep / 1000;
      value = std::min(target, value + ramp);
    }
    return turned;
  }

 public:
  // A handler's share (called from captureless hooks): records the event and frees the ship in
  // control in the chosen one.
  void Heard(const char* name) {
    events_.push_back(name);
    if (freed_ || !freeIn_ || std::string(name) != freeIn_ || !cockpit_.cockpitRefObject.Get()) return;
    FreeObjectForScript(cockpit_.cockpitRefObject.Get());
    freed_ = true;
    afterFree_ = events_.size();
  }

  const char* freeIn_ = nullptr;
  int32_t action_ = 0;
  bool freed_ = false;
  size_t afterFree_ = 0;
  std::vector<std::string> events_;

 protected:
  static inline PlayerFlight* self_ = nullptr;
  SpaceObject* ship_ = nullptr;
  GuiMaster master_{};
  CockpitRecord cockpit_{};
  GameStateBlock state_{};
  InputState input_{};
  SteeringHost gameHost_{};
  SteeringHost host_{};
  uint32_t now_ = kStart;
  int played_ = 0;
};

// Two seconds of a held turn, by key, by mouse and by stick: the ship turns by what its tuned
// rate and ramp give (the order mode does not damp the rates of the ship the cockpit follows).
TEST_F(PlayerFlight, AHeldTurnTurnsTheShipAtItsRate) {
  enum class By { kKey, kMouse, kStick };
  struct Case {
    const char* name;
    By by;
  };
  const Case kCases[] = {{"key", By::kKey}, {"mouse", By::kMouse}, {"stick", By::kStick}};
  constexpr int kFrames = 2000 / kStep;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MatrixSetIdentity(&ship_->instance.Get()->matrix);
    MatrixSetIdentity(&Ext(ship_)->rotation);
    for (int k = 0; k < 3; ++k) ship_->turnRates[k] = 0;
    ResetSteeringState();
    input_ = InputState{};
    input_.hat = -1;
    switch (c.by) {
      case By::kKey: input_.keyTable[kTurnKey] = 1; break;
      case By::kMouse:
        // As a story sets it: the mouse's x motion turns the ship.
        SetControlMatrix(kControlMouseFirst, kSteerTurn1, 0, 0);
        input_.mouseDeltaX = -20;
        break;
      case By::kStick:
        input_.flags = kInputJoystick1 | kInputXYAnalog;
        SetJoystickSensitivitySetting(100);
        input_.joystickX = -65535;
        break;
    }
    Play(kFrames);
    SetDefaultAxisAssignments();
    EXPECT_EQ(ship_->turnRates[0], ObjGetTunedRotRate0(ship_));
    const double expected = ExpectedTurn(kFrames);
    ASSERT_GT(expected, 8000);
    EXPECT_NEAR(TurnedAngle(), expected, expected * 0.05);

    // Let go: the rates ramp back to nothing and the ship holds its new heading.
    input_ = InputState{};
    input_.hat = -1;
    Play(1000 / kStep);
    EXPECT_EQ(ship_->turnRates[0], 0);
    EXPECT_EQ(ship_->turnRates[1], 0);
    EXPECT_EQ(ship_->turnRates[2], 0);
    const double held = TurnedAngle();
    Play(10);
    EXPECT_NEAR(TurnedAngle(), held, 1.0);
  }
}

// The cruise speed key raises the desired speed, and the ship speeds up along its nose.
TEST_F(PlayerFlight, ThrustRaisesTheSpeedAndTheShipFliesForward) {
  const FixedVector start = ship_->instance.Get()->position;
  input_.keyTable[kSpeedKey] = 1;
  Play(1000 / kStep);
  input_.keyTable[kSpeedKey] = 0;
  Play(500 / kStep);
  EXPECT_GT(ship_->speed, 0);
  EXPECT_GT(ship_->instance.Get()->position.z, start.z + 100);
  EXPECT_EQ(ship_->instance.Get()->position.x, start.x);
}

// The frame's input step steers the ship that carries the cockpit in control, whichever ship the
// universe names its player's, and nothing without such a cockpit or ship.
TEST_F(PlayerFlight, TheInputStepSteersTheShipThatCarriesTheCockpitInControl) {
  SpaceObject* other = ShipAt(1000);
  ASSERT_NE(other, nullptr);
  StartGameState();
  enum class Carrier { kPlayer, kOther, kNone, kNoCockpitInControl };
  struct Case {
    const char* name;
    Carrier carrier;
  };
  const Case kCases[] = {{"the player's ship", Carrier::kPlayer},
                         {"another ship", Carrier::kOther},
                         {"no ship", Carrier::kNone},
                         {"no cockpit in control", Carrier::kNoCockpitInControl}};
  const uint32_t active = master_.activeControlCockpit;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetSteeringState();
    for (SpaceObject* ship : {ship_, other}) ship->turnRates[0] = 0;
    cockpit_.cockpitRefObject = c.carrier == Carrier::kOther ? other : c.carrier == Carrier::kNone ? nullptr : ship_;
    master_.activeControlCockpit = c.carrier == Carrier::kNoCockpitInControl ? 0 : active;
    input_.keyTable[kTurnKey] = 1;
    for (int i = 0; i < 5; ++i) {
      system_.realTime = now_ += kStep;
      EXPECT_EQ(ProcessFrameInput(), 1);
    }
    EXPECT_EQ(ship_->turnRates[0] != 0, c.carrier == Carrier::kPlayer);
    EXPECT_EQ(other->turnRates[0] != 0, c.carrier == Carrier::kOther);
  }
  master_.activeControlCockpit = active;
}

// A story's handler frees the player's ship (as the object-life command does) in each event the
// translation raises up to the end of its steering: the input step steers it no further, raises
// none of the pass's later events, and the ship is gone when the step is done.
TEST_F(PlayerFlight, AShipFreedInAnInputEventIsSteeredNoFurther) {
  StartGameState();
  system_.timeScale = 0x20000;  // any change of the pass would stop the fast-forward
  struct Case {
    const char* event;
    int32_t action;  // the turn key's action; the speed key steps the cruise speed
    bool autopilot;
  };
  const Case kCases[] = {{"TranslateKey", kActionTurn, false},
                         {"SetAutopilot", kActionTurn, true},
                         {"CheckEquipment", kActionBoost, false},
                         {"InputAction", 568, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    SpaceObject* ship = ShipAt(0, 0, 500);
    ASSERT_NE(ship, nullptr);
    SetAsPlayerObject(ship, true);
    if (c.autopilot) ship->flags |= kObjFlagAutopilot;
    const uint32_t id = ship->id;
    cockpit_.refObject = cockpit_.cockpitRefObject = ship;
    ResetSteeringState();
    gInputTranslation = InputTranslation{};
    input_.keyTable[kTurnKey] = 1;
    freeIn_ = c.event;
    action_ = c.action;
    freed_ = false;
    events_.clear();
    input_.keyTable[kSpeedKey] = 1;
    host_.raiseGameEvent = [](EventRaise&, const char* name, int32_t code) {
      self_->Heard(name);
      if (std::string(name) != "TranslateKey") return 0;
      if ((code & 0xFFF) == kTurnKey) return self_->action_;
      return (code & 0xFFF) == kSpeedKey ? kActionFaster : 0;
    };
    host_.raiseEvent = [](EventRaise&, const char* name, int32_t, const int32_t*) { self_->Heard(name); };
    SteeringSetHost(&host_);

    system_.realTime = now_ += kStep;
    EXPECT_EQ(ProcessFrameInput(), 1);
    EXPECT_TRUE(freed_);
    EXPECT_EQ(FindObjectByIdGlobal(id), nullptr);
    EXPECT_EQ(cockpit_.cockpitRefObject.Get(), nullptr);
    const std::vector<std::string> after(events_.begin() + afterFree_, events_.end());
    for (const std::string& e : after) {
      for (const char* pass : {"SetAutopilot", "CheckEquipment", "InputAction", "StopFastForward"})
        EXPECT_NE(e, pass);
    }
  }
  input_.keyTable[kTurnKey] = input_.keyTable[kSpeedKey] = 0;
  freeIn_ = nullptr;
}

}  // namespace
