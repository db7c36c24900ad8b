// The steering state of the player's ship and its integration: the nine records (three turn
// axes, two turret axes, two thrusts, the cruise speed and the eight-way direction control), the
// per-frame set-up, the effect of every steering function for a digital step, an analog value or
// a mouse motion, the speed steps, and the integration into the ship's turn rates, drift, desired
// speed and the turret cockpit's view angles. Called by the input translation once per frame with
// a ship and by the assignment tables' dispatch. It never reads a device; device flags come from
// the input state, and every script event goes through the steering host.
#include "devices/steering.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fixed_math.h"
#include "core/system_block.h"
#include "devices/input.h"
#include "devices/input_devices.h"
#include "render/records/camera_records.h"
#include "scene/scene_cameras.h"
#include "script/script_calls.h"
#include "universe/object_math.h"
#include "universe/object_queries.h"
#include "universe/type_access.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

// The nine steering records, reset whole by ResetSteeringState; each frame SteeringPassSetUp
// clears their per-frame flags and accumulators, the step functions fill them, and
// SteeringIntegrate turns them into the ship's rates and speeds.
SteeringState gSteering = {};

namespace {

// SteeringSpeedActions raises CheckEquipment with this site and then calls SteeringShipKept, which
// drops the frame's ship when the handler took it out of the player's control.
constexpr RaiseSite kBoostCheckRaise{"steering speed actions: CheckEquipment",
                                     "the ship kept and still the control cockpit's ship (the cockpit looked up "
                                     "again); its speeds and maximum speed read again"};
// Raised last in SteeringIntegrate, so nothing of the frame is read after it.
constexpr RaiseSite kStopFastForwardRaise{"steering step: StopFastForward",
                                          "nothing taken before the raise is used after it"};
// After the InputAction raise, HatToInputAction only sets the static direction record's changed
// flag, and AnyChanged reads the flags again afterwards.
constexpr RaiseSite kHatActionRaise{"steering hat: InputAction",
                                    "only the static direction record; the changed flags and the game speed "
                                    "read again"};
// The object SteeringRaiseEvent calls when no host raiseEvent function is set.
constexpr int32_t kEventObject = 150;
// Used by SteerTargetRate in place of a cursor damping setting of 0.
constexpr int32_t kDefaultSteeringDivisor = 30;
// A turn value that moves less than this in a frame is no change worth stopping fast-forward for.
constexpr float kTurnChangeThreshold = 0.0049896240234375f;
// IntegrateTurretAxis marks a turret record changed only when the view angle moves more than this
// in one frame.
constexpr int32_t kTurretChangeThreshold = 1310;
// A cruise step above this, or a throttle change of the speed limit above this, marks the cruise
// record changed.
constexpr int32_t kCruiseChangeThreshold = 250;
// After StepCruiseSpeed brings the speed limit to 0, a further press in the same direction within
// this many ms is ignored; a press the other way goes through at once.
constexpr uint32_t kCruiseRestMs = 999;
// The universe mode word: horizon levelling on, and the levelling reference follows the player.
constexpr uint32_t kModeLevelling = 0x2;
// Set while the player rolls near level with levelling on, and cleared when the roll input is 0;
// IntegrateTurnAxis is the only writer here.
constexpr uint32_t kModeReferenceFollows = 0x4;
// The axis-kind bit that says the raw rudder is reported.
constexpr uint32_t kAxisKindRudderRaw = 0x10;

// A copy of the host taken by SteeringSetHost; a null host leaves every function pointer empty, so
// cockpit lookups fail and events fall back to the script call.
SteeringHost gHost = {};

// The turret number of the cockpit the turret records were set up on this frame (0: none). An
// event of the pass may put that cockpit on another turret, or out of turret view: its rates and
// limits are then another turret's, and its view angles are left alone until the next set-up.
int32_t gTurretNumber = 0;

// ---------------------------------------------------------------------------------------------
// Small readers.

uint32_t DeviceFlags() { return gInputState ? gInputState->flags : 0; }

// SteeringAnalogChannels dispatches the throttle only while this flag is set, so each key, analog,
// match or boost speed change clears it and the throttle stops overwriting the new speed limit.
void ClearThrottleLive() {
  if (gInputState) gInputState->flags &= ~kInputThrottleLive;
}

// The frame step in ms, at least 1.
int64_t FrameStep() {
  // A frame step of 0 reads as 1, so the per-frame steps are never 0 and divisions by it are never
  // by 0.
  const uint32_t step = gSystem ? gSystem->frameStep : 1;
  return step == 0 ? 1 : step;
}

// Reads 0 without a system block; StepCruiseSpeed measures its rest time with it.
uint32_t Clock() { return gSystem ? gSystem->realTime : 0; }

// A null ship is never on autopilot.
bool Autopilot(const SpaceObject* ship) { return ship && (ship->flags & kObjFlagAutopilot) != 0; }

// Adds with saturation: INT32_MAX plus 1 stays INT32_MAX instead of wrapping.
void AddTo(int32_t* accumulator, int64_t delta) { *accumulator = SaturateToInt32(*accumulator + delta); }

// Only the size of the limit counts: value 70000 with limit -65536 gives 65536.
int64_t ClampSymmetric(int64_t value, int64_t limit) {
  limit = std::llabs(limit);
  return std::clamp(value, -limit, limit);
}

// Multiplies two 16.16 values and rounds half up: 3 times 0x8000 gives (98304 + 32768) >> 16 = 2.
int64_t RoundedProduct16(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

// Axis 0 and 1 map to their own tuned rate; any other axis reads rate 2.
int32_t TunedRate(const SpaceObject* ship, int axis) {
  switch (axis) {
    case 0: return ObjGetTunedRotRate0(ship);
    case 1: return ObjGetTunedRotRate1(ship);
    default: return ObjGetTunedRotRate2(ship);
  }
}

// 0 for a null ship, which keeps the cruise clamps at 0.
int32_t MaxSpeed(SpaceObject* ship) { return ship ? GetObjectMaxSpeed(ship) : 0; }

// The sensitivity setting, a percentage, as a 16.16 factor capped at the tuned rate: 50 gives
// 32768, and 100 with a rate of 40000 gives 40000.
int32_t JoystickSensitivityFactor(int32_t rate) {
  const int64_t factor = int64_t{JoystickSensitivitySetting()} * 65536 / 100;
  return SaturateToInt32(std::min<int64_t>(factor, rate));
}

// Any record's `changed` flag.
bool AnyChanged() {
  // SteeringIntegrate asks this once, after the hat is handled, to decide whether to stop
  // fast-forward.
  const SteeringState& s = gSteering;
  for (const TurnAxisState& r : s.turn)
    if (r.changed) return true;
  for (const TurretAxisState& r : s.turret)
    if (r.changed) return true;
  for (const ThrustState& r : s.thrust)
    if (r.changed) return true;
  return s.cruise.changed || s.direction.changed;
}

// ---------------------------------------------------------------------------------------------
// The mouse smoothing window: motions of frames shorter than 10 ms are summed into one reading.
// Answers false when the smoothed motion is 0; else the rate 32768 x motion / time.
bool SmoothedMouseRate(MouseWindow* w, int32_t m, int64_t* rate) {
  // The frame step is held to int32 so the window's sums stay in range.
  const int32_t t = static_cast<int32_t>(std::min<int64_t>(FrameStep(), INT32_MAX));
  int64_t motion, time;
  // A frame of 10 ms or more clears the window and reads its own motion over its own time.
  if (t >= 10) {
    *w = MouseWindow{};
    motion = m;
    time = t;
  } else {
    // Short frames add into the window: two 4 ms frames with motion 6 each give sums 6 then 12
    // over times 14 and 18 ms, that is rates 32768 x 6 / 14 = 14043 and 32768 x 12 / 18 = 21845.
    if (int64_t{w->time} + t <= 10) {
      w->sum = SaturateToInt32(int64_t{w->sum} + m);
      w->time += t;
    } else {
      w->previous = w->sum;
      w->sum = m;
      w->time = t - 10;
    }
    motion = int64_t{w->previous} + w->sum;
    time = int64_t{w->time} + 10;
  }
  // No motion adds nothing, so the caller leaves its accumulator alone.
  if (motion == 0) return false;
  // The division below never sees a time under 1.
  if (time < 1) time = 1;
  *rate = 32768 * motion / time;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Integration.

void IntegrateTurnAxis(SpaceObject* ship, int axis) {
  // Under autopilot neither the accumulator nor the ship's turn rate is touched here.
  if (Autopilot(ship)) return;
  TurnAxisState& r = gSteering.turn[axis];
  const int32_t rate = TunedRate(ship, axis);
  // Several inputs summed in one frame still ask for at most the full tuned rate either way.
  r.accumulator = static_cast<int32_t>(ClampSymmetric(r.accumulator, rate));

  // The ramp is in value units per second: about 0.8 for anything but a ship; for a ship the sum
  // of its three tuned rates scaled by 0x7999/65536 for axes 0 and 1 or 0x4000/65536 for axis 2,
  // so rates summing to 196608 give 0.75 on axis 2.
  float ramp = 0xCCCC / 65536.0f;
  if (ship->objClass == kClassShip) {
    const int64_t sum = int64_t{ObjGetTunedRotRate0(ship)} + ObjGetTunedRotRate1(ship) + ObjGetTunedRotRate2(ship);
    const int64_t c = axis == 2 ? 0x4000 : 0x7999;
    ramp = static_cast<float>(RoundedProduct16(sum, c)) / 65536.0f;
  }
  // The value moves toward the accumulator by ramp x frame seconds, e.g. 0.8 x 20 ms = 0.016 in a
  // 20 ms frame.
  const float old = r.value;
  RampToward(&r.value, r.accumulator, ramp * static_cast<float>(FrameStep()) * 0.001f);
  if (std::fabs(r.value - old) > kTurnChangeThreshold) r.changed = 1;

  // The value back to a 16.16 turn rate, truncated.
  const int32_t turnRate = TruncateToInt32(static_cast<double>(r.value) * 65536.0);
  // With levelling on and the pitch within 0x2000 of 0 on the 16-bit circle, axis 2 writes its
  // rate only while roll input is held, and the reference-follows flag records whether it did.
  if (axis == 2 && gUniverse && (gUniverse->modeFlags & kModeLevelling)) {
    const uint32_t pitch = static_cast<uint32_t>(ship->angles[1]) & 0xFFFF;
    if (pitch < 0x2000 || pitch > 0xE000) {
      if (r.accumulator == 0) {
        gUniverse->modeFlags &= ~kModeReferenceFollows;
      } else {
        ship->turnRates[2] = turnRate;
        gUniverse->modeFlags |= kModeReferenceFollows;
      }
      return;
    }
  }
  ship->turnRates[axis] = turnRate;
}

// A thrust request as this frame's speed change: at most 20 units per ms of the frame.
int32_t ThrustStep(ThrustState* r) {
  // No top speed or no request is no speed change, and the record stays unchanged.
  if (r->top == 0 || r->request == 0) return 0;
  const double top = r->top;
  // The cap as a fraction of the top speed: top 100000 in a 20 ms frame gives 400 / 100000, so a
  // full request of 100000 yields 400.
  const double limit = std::fabs(20000.0 * static_cast<double>(FrameStep()) * 0.001 / top);
  const double fraction = std::clamp(r->request / top, -limit, limit);
  r->changed = 1;
  return TruncateToInt32(fraction * top);
}

// Without a cockpit set up this frame the view angles are left alone.
void IntegrateTurretAxis(TurretAxisState* r, int32_t* angle, int32_t* speed) {
  if (!r->cockpit) return;
  r->accumulator = static_cast<int32_t>(ClampSymmetric(r->accumulator, r->rate));
  // The accumulator as a 16.16 fraction of the turret rate: an accumulator equal to the rate
  // targets 65536, and a rate of 0 targets 0.
  const int64_t target = r->rate == 0 ? 0 : int64_t{r->accumulator} * 65536 / r->rate;
  // The turret value ramps toward that fraction by 0.57 per second of frame time.
  RampToward(&r->value, SaturateToInt32(target), static_cast<float>(FrameStep()) * 570.0f * 0.001f);
  *speed = SaturateToInt32(RoundedProduct16(TruncateToInt32(static_cast<double>(r->value) * 65536.0), r->rate));
  // The speed is per second, so the angle moves by speed x frame ms / 1000.
  const int64_t delta = int64_t{*speed} * FrameStep() / 1000;
  *angle = SaturateToInt32(*angle + delta);
  if (std::llabs(delta) > kTurretChangeThreshold) r->changed = 1;
  // An angle beyond either limit is held at it and its speed is zeroed, so the view stops at the
  // stop.
  if (*angle > r->limit) {
    *angle = r->limit;
    *speed = 0;
  } else if (*angle < -r->limit) {
    *angle = -r->limit;
    *speed = 0;
  }
}

// The step of a cruise-speed change for this frame; grows with the current speed.
int64_t CruiseStep(SpaceObject* ship, int32_t maxSpeed) {
  // The step grows from a quarter of its base at rest: max speed 30000 in a 20 ms frame gives a
  // base of 800, which becomes 800 x 7500 / 30000 = 200 at speed 0 and 1000 at speed 30000; frames
  // above 100 ms count as 100.
  int64_t step = int64_t{maxSpeed} * std::min<int64_t>(FrameStep(), 100) / 750;
  if (maxSpeed != 0) step = step * (maxSpeed / 4 + std::llabs(int64_t{ship->speed})) / maxSpeed;
  return step;
}

int32_t ClampCruise(int64_t speed, int32_t maxSpeed) {
  // The upper limit is applied first, so kLowestCruiseSpeed wins when it is above the maximum.
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(speed, maxSpeed), kLowestCruiseSpeed));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host.

void SteeringSetHost(const SteeringHost* host) { gHost = host ? *host : SteeringHost{}; }

// The stored copy, which changes only through SteeringSetHost.
const SteeringHost& SteeringHostInUse() { return gHost; }

// The out record is cleared whenever the host has no lookup, the lookup fails, or it gives no
// record, so callers never see a partial cockpit.
bool SteeringActiveCockpit(SteeringCockpit* out) {
  *out = SteeringCockpit{};
  if (!gHost.activeControlCockpit || !gHost.activeControlCockpit(out) || !out->record) {
    *out = SteeringCockpit{};
    return false;
  }
  return true;
}

// 0 when there is no active control cockpit.
uint32_t SteeringControlShipId() {
  SteeringCockpit cockpit;
  return SteeringActiveCockpit(&cockpit) ? cockpit.shipId : 0;
}

// 0 without a host handler; the answer is taken inside the raise.
int32_t SteeringRaiseGameEvent(EventRaise& raise, const char* name, int32_t argument) {
  if (!gHost.raiseGameEvent) return 0;
  int32_t answer = 0;
  raise.Raise([&] { answer = gHost.raiseGameEvent(raise, name, argument); });
  return answer;
}

// With a host the event goes to it; otherwise to the script object, with the count held to the two
// values the array holds.
void SteeringRaiseEvent(EventRaise& raise, const char* name, int32_t argCount, int32_t a, int32_t b) {
  const int32_t args[2] = {a, b};
  if (gHost.raiseEvent) {
    raise.Raise([&] { gHost.raiseEvent(raise, name, argCount, args); });
    return;
  }
  raise.Call(0, 0, kEventObject, name, kResultInt, args, std::clamp(argCount, 0, 2));
}

// Clears every turret record that points at the cockpit, so none of them keeps a record that is
// going away.
void SteeringForgetCockpit(const CockpitRecord* cockpit) {
  if (!cockpit) return;
  for (TurretAxisState& r : gSteering.turret)
    if (r.cockpit.Is(cockpit)) r.cockpit.Clear();
}

// Clears everything, including the mouse windows and the cruise rest time and direction, which the
// per-frame set-up keeps.
void ResetSteeringState() { gSteering = SteeringState{}; }

// ---------------------------------------------------------------------------------------------
// The pass.

void SteeringPassSetUp(SteeringFrame* frame) {
  // Runs first in each frame; the frame's ship must be non-null, as its turn rates are read at
  // once.
  SteeringState& s = gSteering;
  SpaceObject* ship = frame->ship;
  for (int k = 0; k < 3; ++k) {
    TurnAxisState& r = s.turn[k];
    r.changed = r.lock = 0;
    // The turn value starts from the ship's present rate so the ramp goes on from it, while the
    // accumulator starts at 0 so only this frame's inputs count.
    r.value = static_cast<float>(ship->turnRates[k]) / 65536.0f;
    r.accumulator = 0;
  }
  // Both thrust records share the ship's scaled top speed for the frame.
  const int32_t top = ShipGetGlobalsScaledSpeed(ship);
  for (ThrustState& r : s.thrust) {
    r.changed = r.lock = 0;
    r.top = top;
    r.request = 0;
  }
  // A cockpit of an earlier frame may be gone; only this frame's active one is set again.
  for (TurretAxisState& r : s.turret) {
    r.changed = r.lock = 0;
    r.cockpit.Clear();
    r.accumulator = 0;
  }
  s.cruise.changed = s.cruise.lock = 0;
  s.direction.changed = s.direction.lock = 0;
  s.direction.analog = 0;

  // Set only for a turret cockpit in view mode 1; SteeringIntegrate integrates the turret only
  // while the cockpit still has this number.
  gTurretNumber = 0;
  SteeringCockpit cockpit;
  // Any positive cockpit number is turret view, even in another view mode; then the turret records
  // get no cockpit, so turret steps do nothing while thrust stays blocked.
  frame->turretView = SteeringActiveCockpit(&cockpit) && cockpit.cockpitNumber > 0;
  if (!frame->turretView || cockpit.viewMode != 1) return;
  gTurretNumber = cockpit.cockpitNumber;
  int32_t rates[2] = {0, 0};
  // Without the laser minima both turret axes use the fixed rate.
  if (!ShipTurretLaserMinima(ship, cockpit.cockpitNumber, &rates[0], &rates[1]))
    rates[0] = rates[1] = kTurretRateWithoutLaser;
  const int32_t limits[2] = {kTurretLimit1, kTurretLimit2};
  for (int k = 0; k < 2; ++k) {
    TurretAxisState& r = s.turret[k];
    r.cockpit = cockpit.record;
    r.limit = limits[k];
    r.rate = rates[k];
    const int64_t speed = cockpit.viewAngleSpeed ? cockpit.viewAngleSpeed[k] : 0;
    // The value starts from the cockpit's present angle speed as a fraction of the rate (half the
    // rate reads 0.5), matching the speed = value x rate of the integration.
    r.value = rates[k] == 0 ? 0.0f : static_cast<float>(speed * 65536 / rates[k]) / 65536.0f;
  }
}

// Needs both the first joystick and the digital X/Y bits; the frame's allowed flag gates it like
// every input pass.
void SteeringDigitalStick(const SteeringFrame& frame) {
  const uint32_t flags = DeviceFlags();
  if (!frame.allowed || !gInputState || (flags & (kInputJoystick1 | kInputXYDigital)) != (kInputJoystick1 | kInputXYDigital))
    return;
  // The turret view and the alternate button pick which assignment each stick axis steers.
  const int32_t turret = frame.turretView ? 1 : 0;
  const int32_t alternate = (gInputState->joystickButtons & kAlternateButtonStick) ? 1 : 0;
  const int32_t y = gInputState->joystickY;
  const int32_t x = gInputState->joystickX;
  // Stick up (y = -1) steps the Y assignment by +1 and stick down by -1; X steps as read.
  if (y == -1) SteerDigitalStep(frame.ship, AxisAssignment(1, turret, alternate), +1, frame.turretView);
  if (y == 1) SteerDigitalStep(frame.ship, AxisAssignment(1, turret, alternate), -1, frame.turretView);
  if (x == 1) SteerDigitalStep(frame.ship, AxisAssignment(0, turret, alternate), +1, frame.turretView);
  if (x == -1) SteerDigitalStep(frame.ship, AxisAssignment(0, turret, alternate), -1, frame.turretView);
}

// The counted table is indexed by action constants and holds how often each was seen this frame.
void SteeringCountedActions(const SteeringFrame& frame) {
  if (!frame.allowed) return;
  SteeringState& s = gSteering;
  SpaceObject* ship = frame.ship;
  const uint8_t* counted = frame.actions;
  const bool invert = (DeviceFlags() & kInputInvertSecond) != 0;
  // In turret view the counted actions steer only the turret axes; thrust and turns are skipped by
  // the return.
  if (frame.turretView) {
    struct TurretAction {
      int32_t action;
      int axis;
      int32_t sign;
    };
    const TurretAction kTurretActions[] = {
        {kActionTurn2Up, 1, +1}, {kActionTurn2Down, 1, -1}, {kActionTurn1Minus, 0, -1}, {kActionTurn1Plus, 0, +1}};
    for (const TurretAction& a : kTurretActions) {
      TurretAxisState& r = s.turret[a.axis];
      // A turret record without a cockpit (view mode other than 1) takes no step; up and down both
      // counted cancel out.
      if (!counted[a.action] || !r.cockpit) continue;
      AddTo(&r.accumulator, int64_t{a.sign} * r.rate);
      r.lock = 1;
    }
    return;
  }
  // The requests are written in this order, so the last one counted wins.
  struct ThrustAction {
    int32_t action;
    int thrust;
    int32_t sign;
  };
  const ThrustAction kThrustActions[] = {{kActionThrust2Plus, 1, +1},
                                         {kActionThrust2Minus, 1, -1},
                                         {kActionThrust1Minus, 0, -1},
                                         {kActionThrust1Plus, 0, +1}};
  for (const ThrustAction& a : kThrustActions) {
    if (!counted[a.action]) continue;
    ThrustState& r = s.thrust[a.thrust];
    // A counted thrust asks for the full top speed, forward or back.
    r.request = a.sign * r.top;
    r.lock = 1;
  }
  // Under autopilot thrust requests are kept but turns are not.
  if (Autopilot(ship)) return;
  const int64_t r0 = ObjGetTunedRotRate0(ship), r1 = ObjGetTunedRotRate1(ship), r2 = ObjGetTunedRotRate2(ship);
  struct TurnAction {
    int32_t action;
    int axis;
    int64_t delta;
  };
  // The invert flag swaps the direction of the axis 1 turn actions only.
  const TurnAction kTurnActions[] = {
      {kActionTurn2Up, 1, invert ? -r1 : r1},   {kActionTurn2Down, 1, invert ? r1 : -r1},
      {kActionTurn1Minus, 0, -r0},              {kActionTurn1Plus, 0, r0},
      {kActionTurn3Plus, 2, r2},                {kActionTurn3Minus, 2, -r2},
  };
  for (const TurnAction& a : kTurnActions) {
    if (!counted[a.action]) continue;
    TurnAxisState& r = s.turn[a.axis];
    AddTo(&r.accumulator, a.delta);
    r.lock = 1;
    // Axis 0 is marked changed at once; the other axes are marked by the integration when their
    // value moves.
    if (a.axis == 0) r.changed = 1;
  }
}

// Each channel needs all the bits it tests set together.
void SteeringAnalogChannels(const SteeringFrame& frame) {
  if (!frame.allowed || !gInputState) return;
  const InputState& in = *gInputState;
  const uint32_t flags = in.flags;
  const int32_t turret = frame.turretView ? 1 : 0;
  const int32_t altStick = (in.joystickButtons & kAlternateButtonStick) ? 1 : 0;
  const int32_t altAxes = (in.joystickButtons & kAlternateButtonAxes) ? 1 : 0;
  auto has = [flags](uint32_t bits) { return (flags & bits) == bits; };
  if (has(kInputJoystick1 | kInputXYAnalog)) {
    DispatchAxisInput(0, frame.ship, in.joystickX, altStick, turret);
    DispatchAxisInput(1, frame.ship, in.joystickY, altStick, turret);
  }
  const bool zAxis = has(kInputJoystick2 | kInputZAnalog);
  // The axis kinds choose whether the Z axis reads the throttle axis, the raw rudder, or both.
  if (zAxis && (in.axisKinds & kAxisZStick)) DispatchAxisInput(2, frame.ship, in.throttleAxis, altAxes, turret);
  if (zAxis && (in.axisKinds & kAxisKindRudderRaw)) DispatchAxisInput(3, frame.ship, in.rudderRaw, altAxes, turret);
  if (has(kInputRudderFound)) DispatchAxisInput(4, frame.ship, in.rudder, altStick, turret);
  // The throttle is read only while found and live; speed changes by key clear the live bit.
  if (has(kInputThrottleFound | kInputThrottleLive)) DispatchThrottleInput(frame.ship, in.throttle, turret, altStick);
}

// The mouse steers without the frame's allowed check.
void SteeringMouseChannels(const SteeringFrame& frame, int32_t dx, int32_t dy) {
  const int32_t turret = frame.turretView ? 1 : 0;
  DispatchMouseAxis(0, frame.ship, dx, turret);
  DispatchMouseAxis(1, frame.ship, dy, turret);
}

bool SteeringShipKept(SteeringFrame* frame, const HeldRecords& raise) {
  // A ship the handler took the control cockpit from (another ship given to the cockpit, or
  // another cockpit put in control) is the player's no more: its steering ends for the frame, as
  // had it been freed. The cockpit is looked up again only for a ship still there.
  if (!raise.Kept(frame->ship) || (frame->controlled && SteeringControlShipId() != frame->ship->id)) frame->ship = nullptr;
  // A false answer means the caller must stop using the frame's ship.
  return frame->ship != nullptr;
}

void SteeringSpeedActions(SteeringFrame* frame) {
  // Only a frame allowed and under manual speed control takes speed actions.
  if (!frame->allowed || !frame->manual) return;
  SpaceObject* ship = frame->ship;
  const uint8_t* counted = frame->actions;
  // Each counted press steps once; faster runs before slower, and a stop runs last so it wins.
  for (int k = 0; k < counted[kActionFaster]; ++k) StepCruiseSpeed(ship, +1);
  for (int k = 0; k < counted[kActionSlower]; ++k) StepCruiseSpeed(ship, -1);
  if (counted[kActionStop]) StepCruiseSpeed(ship, 0);
  // Matching the target takes precedence over boosting in the same frame.
  if (counted[kActionMatchTarget]) {
    ClearThrottleLive();
    SteeringCockpit cockpit;
    // The speed limit becomes the tracked object's speed, capped at the ship's maximum.
    if (SteeringActiveCockpit(&cockpit) && cockpit.trackObject)
      ship->speedLimit = std::min(MaxSpeed(ship), cockpit.trackObject->speed);
  } else if (counted[kActionBoost]) {
    constexpr int32_t kBoostEquipment = 40;
    EventRaise raise(kBoostCheckRaise, {ship});
    const int32_t answer = SteeringRaiseGameEvent(raise, "CheckEquipment", kBoostEquipment);
    // The handler may have freed the ship or moved control away; nothing of it is used then.
    if (!SteeringShipKept(frame, raise)) return;
    // An answer of 0 sets the speed limit to the maximum; any other answer boosts the speed
    // itself.
    if (answer == 0) {
      ClearThrottleLive();
      ship->speedLimit = MaxSpeed(ship);
    } else {
      BoostSpeed(ship);
    }
  }
}

// Runs after every step function of the frame; the frame's ship must be non-null.
void SteeringIntegrate(const SteeringFrame& frame) {
  SteeringState& s = gSteering;
  SpaceObject* ship = frame.ship;
  for (int k = 0; k < 3; ++k) IntegrateTurnAxis(ship, k);

  // Thrust 0 drifts along the negative first row of the ship's matrix and thrust 1 along the
  // second row, each component added as a 16.16 product.
  const int32_t s2 = ThrustStep(&s.thrust[1]);
  const int32_t s1 = ThrustStep(&s.thrust[0]);
  // Without an instance the steps are still taken and mark their records changed, but no drift is
  // added.
  if ((s1 != 0 || s2 != 0) && ship->instance) {
    const FixedMatrix& m = ship->instance.Get()->matrix;
    int32_t* drift[3] = {&ship->baseVelocity.x, &ship->baseVelocity.y, &ship->baseVelocity.z};
    for (int c = 0; c < 3; ++c)
      AddTo(drift[c], RoundedProduct16(m.m[0][c], -int64_t{s1}) + RoundedProduct16(m.m[1][c], s2));
  }

  // The active cockpit is looked up again: "InputAction" may have changed it since the set-up.
  SteeringCockpit cockpit;
  // Each condition must hold, else the turret records may belong to another turret or view and the
  // angles are left alone.
  if (frame.turretView && SteeringActiveCockpit(&cockpit) && cockpit.viewMode == 1 &&
      s.turret[0].cockpit.Is(cockpit.record) && cockpit.cockpitNumber == gTurretNumber && cockpit.viewAngle &&
      cockpit.viewAngleSpeed) {
    IntegrateTurretAxis(&s.turret[0], &cockpit.viewAngle[0], &cockpit.viewAngleSpeed[0]);
    IntegrateTurretAxis(&s.turret[1], &cockpit.viewAngle[1], &cockpit.viewAngleSpeed[1]);
    // The target angles follow the new ones and the third angle is held at 0.
    if (cockpit.viewAngleTarget) {
      cockpit.viewAngleTarget[0] = cockpit.viewAngle[0];
      cockpit.viewAngleTarget[1] = cockpit.viewAngle[1];
      cockpit.viewAngleTarget[2] = 0;
    }
    cockpit.viewAngle[2] = 0;
    if (cockpit.viewLocked) *cockpit.viewLocked = 1;
  }

  // A ship with no parent, or whose parent is not a sector, has every turn rate zeroed, overriding
  // what the integration wrote.
  if (!ship->parent || ship->parent->objClass != kClassSector)
    ship->turnRates[0] = ship->turnRates[1] = ship->turnRates[2] = 0;

  // The hat runs before the changed check so that its direction counts as a change.
  HatToInputAction();
  // Fast-forward stops on any change while the time scale is other than 1.0 in 16.16.
  if (AnyChanged() && gSystem && gSystem->timeScale != 0x10000) {
    EventRaise raise(kStopFastForwardRaise);
    SteeringRaiseEvent(raise, "StopFastForward", 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Steering functions.

void SteerDigitalStep(SpaceObject* ship, int32_t function, int32_t d, bool turretView) {
  // The step d is a signed count, usually +1 or -1.
  SteeringState& s = gSteering;
  const bool invert = (DeviceFlags() & kInputInvertSecond) != 0;
  switch (function) {
    case kSteerTurn1:
    case kSteerTurn2:
    case kSteerTurn3: {
      if (Autopilot(ship)) return;
      const int axis = function - kSteerTurn1;
      TurnAxisState& r = s.turn[axis];
      const int64_t rate = TunedRate(ship, axis);
      // Axis 0 steps against d (d = +1 adds minus the rate), axis 1 with d unless inverted, axis 2
      // with d.
      if (axis == 0) AddTo(&r.accumulator, -d * rate);
      else if (axis == 1) AddTo(&r.accumulator, d * (invert ? -rate : rate));
      else AddTo(&r.accumulator, d * rate);
      // The lock keeps this frame's analog input off the axis.
      r.lock = 1;
      if (axis == 0) r.changed = 1;
      return;
    }
    case kSteerTurret1:
    case kSteerTurret2: {
      TurretAxisState& r = s.turret[function - kSteerTurret1];
      // A turret record without a cockpit this frame takes no step.
      if (!r.cockpit) return;
      AddTo(&r.accumulator, int64_t{d} * r.rate);
      r.lock = 1;
      return;
    }
    case kSteerThrust1:
    case kSteerThrust2: {
      // Thrust is ignored in turret view.
      if (turretView) return;
      ThrustState& r = s.thrust[function - kSteerThrust1];
      // d = +1 asks for the full top speed; larger d saturates.
      r.request = SaturateToInt32(int64_t{d} * r.top);
      r.lock = 1;
      return;
    }
    case kSteerCruise:
      // d = 0 stops, others step the cruise speed.
      StepCruiseSpeed(ship, d);
      return;
    case kSteerDirectionX:
    case kSteerDirectionY:
      (function == kSteerDirectionX ? s.direction.x : s.direction.y) = d * 0x10000;
      s.direction.lock = 1;
      return;
    default:
      return;
  }
}

void SteerAnalog(SpaceObject* ship, int32_t function, int32_t v, bool turretView) {
  SteeringState& s = gSteering;
  const uint32_t flags = DeviceFlags();
  const bool invert = (flags & kInputInvertSecond) != 0;
  switch (function) {
    case kSteerTurn1:
    case kSteerTurn2:
    case kSteerTurn3: {
      const int axis = function - kSteerTurn1;
      TurnAxisState& r = s.turn[axis];
      // A digital or counted step locks the axis, so analog input does not add to it in the same
      // frame.
      if (Autopilot(ship) || r.lock) return;
      // The analog value scaled by the sensitivity factor: v = 32768 with a factor of 32768 gives
      // 16384.
      const int64_t step = RoundedProduct16(v, JoystickSensitivityFactor(TunedRate(ship, axis)));
      bool add;
      // Axis 0 adds when turns are read as they come, axis 1 adds unless inverted, and axis 2
      // always subtracts.
      if (axis == 0) add = (flags & kInputTurnAsRead) != 0;
      else if (axis == 1) add = !invert;
      else add = false;
      AddTo(&r.accumulator, add ? step : -step);
      return;
    }
    case kSteerTurret1: {
      TurretAxisState& r = s.turret[0];
      // Turret 1 steers against the value; turret 2 follows it unless the invert flag is set.
      if (!r.lock) AddTo(&r.accumulator, RoundedProduct16(-int64_t{v}, r.rate));
      return;
    }
    case kSteerTurret2: {
      TurretAxisState& r = s.turret[1];
      const int64_t value = invert ? -int64_t{v} : v;
      if (!r.lock) AddTo(&r.accumulator, RoundedProduct16(value, r.rate));
      return;
    }
    case kSteerThrust1:
    case kSteerThrust2: {
      if (turretView) return;
      ThrustState& r = s.thrust[function - kSteerThrust1];
      // Only thrust 2 follows the invert flag.
      const int64_t value = function == kSteerThrust2 && invert ? -int64_t{v} : v;
      // The request is the top speed times the 16.16 value.
      if (!r.lock) r.request = SaturateToInt32(RoundedProduct16(r.top, value));
      return;
    }
    case kSteerCruise:
      AnalogCruiseSpeed(ship, v);
      return;
    case kSteerDirectionX:
    case kSteerDirectionY:
      // A locked direction keeps its step; an analog value marks the record so HatToInputAction
      // looks at it.
      if (s.direction.lock) return;
      (function == kSteerDirectionX ? s.direction.x : s.direction.y) = v;
      s.direction.analog = 1;
      return;
    default:
      return;
  }
}

void SteerMouse(SpaceObject* ship, int32_t function, int32_t m) {
  // A null ship steers nothing, even the turret.
  if (!ship) return;
  SteeringState& s = gSteering;
  const bool invertMouse = (DeviceFlags() & kInputInvertMouse) != 0;
  int64_t rate = 0;
  switch (function) {
    case kSteerTurn1:
    case kSteerTurn2:
    case kSteerTurn3: {
      const int axis = function - kSteerTurn1;
      TurnAxisState& r = s.turn[axis];
      // The window is advanced before the autopilot check, so it keeps tracking motion while the
      // ship is on autopilot.
      if (!SmoothedMouseRate(&r.window, m, &rate) || Autopilot(ship)) return;
      if (axis == 0) rate = -rate;
      else if (axis == 1 && invertMouse) rate = -rate;
      // Mouse turns add at most 1.0 in 16.16 per frame; turrets at most 0.5.
      AddTo(&r.accumulator, ClampSymmetric(rate, 0x10000));
      return;
    }
    case kSteerTurret1:
    case kSteerTurret2: {
      TurretAxisState& r = s.turret[function - kSteerTurret1];
      const int32_t motion = function == kSteerTurret1 ? -m : (invertMouse ? -m : m);
      if (SmoothedMouseRate(&r.window, motion, &rate)) AddTo(&r.accumulator, ClampSymmetric(rate, 0x8000));
      return;
    }
    case kSteerDirectionX:
      // X needs a motion of at least 15 and Y at least 12; positive Y motion steers -1.0 after the
      // invert flag.
      if (std::abs(m) < 15) return;
      s.direction.lock = 1;
      s.direction.x = m > 0 ? 0x10000 : -0x10000;
      return;
    case kSteerDirectionY: {
      const int32_t motion = invertMouse ? -m : m;
      if (std::abs(motion) < 12) return;
      s.direction.lock = 1;
      s.direction.y = motion > 0 ? -0x10000 : 0x10000;
      return;
    }
    case kSteerCursorTurn1:
      // The cursor axes add the rate from SteerTargetRate, with axis 0 against it as the turn and
      // turret steps are.
      if (!Autopilot(ship)) AddTo(&s.turn[0].accumulator, -int64_t{SteerTargetRate(0)});
      return;
    case kSteerCursorTurn2:
      if (!Autopilot(ship)) AddTo(&s.turn[1].accumulator, SteerTargetRate(1));
      return;
    case kSteerCursorTurret1:
      if (s.turret[0].cockpit) AddTo(&s.turret[0].accumulator, -int64_t{SteerTargetRate(0)});
      return;
    case kSteerCursorTurret2:
      if (s.turret[1].cockpit) AddTo(&s.turret[1].accumulator, SteerTargetRate(1));
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Speeds.

void StepCruiseSpeed(SpaceObject* ship, int32_t d) {
  // A null ship does nothing; the step is computed before the autopilot check.
  if (!ship) return;
  CruiseSpeedState& r = gSteering.cruise;
  const int32_t maxSpeed = MaxSpeed(ship);
  const int64_t step = CruiseStep(ship, maxSpeed);
  if (Autopilot(ship)) return;
  if (step > kCruiseChangeThreshold) r.changed = 1;
  r.lock = 1;
  ClearThrottleLive();
  // A stop sets the limit to 0 and clears the rest, so the next press moves at once.
  if (d == 0) {
    ship->speedLimit = 0;
    r.stopTime = 0;
    r.lastDirection = 0;
    return;
  }
  // The unsigned difference stays right when the clock wraps.
  const uint32_t now = Clock();
  // A held key rests at zero for a second before it crosses it.
  if (ship->speedLimit == 0 && r.stopTime != 0 && now - r.stopTime <= kCruiseRestMs &&
      (r.lastDirection < 0) == (d < 0))
    return;
  r.stopTime = 0;
  const int64_t desired = ship->speedLimit;
  // The step is at least 1 so a press always moves the limit.
  const int64_t change = std::max<int64_t>(step, 1);
  const int32_t next = d > 0 ? SaturateToInt32(std::min<int64_t>(desired + change, maxSpeed))
                             : SaturateToInt32(std::max<int64_t>(desired - change, kLowestCruiseSpeed));
  // Going from 200 down by 300 gives -100, a sign change, so the limit stops at 0 and starts the
  // rest instead.
  const bool crossed = desired != 0 && ((next < 0) != (desired < 0));
  if (next == 0 || crossed) {
    ship->speedLimit = 0;
    r.stopTime = now;
  } else {
    ship->speedLimit = next;
  }
  // The direction of the press decides, with the rest time, whether the next press rests at 0.
  r.lastDirection = d;
}

// Positive values slow: a step of 200 and v = -65536 raise the limit by 200.
void AnalogCruiseSpeed(SpaceObject* ship, int32_t v) {
  if (!ship) return;
  CruiseSpeedState& r = gSteering.cruise;
  const int32_t maxSpeed = MaxSpeed(ship);
  const int64_t step = CruiseStep(ship, maxSpeed);
  if (Autopilot(ship)) return;
  if (step > kCruiseChangeThreshold) r.changed = 1;
  // A value of 0 may still mark the record changed but leaves the throttle live.
  if (v == 0) return;
  ClearThrottleLive();
  ship->speedLimit = ClampCruise(int64_t{ship->speedLimit} - RoundedProduct16(step, v), maxSpeed);
}

// The throttle maps linearly to the speed limit from its two breakpoints, with the band between
// 0x6667 and 0x7FFF giving 0.
void ThrottleCruiseSpeed(SpaceObject* ship, int32_t v) {
  if (!ship || Autopilot(ship)) return;
  const int32_t old = ship->speedLimit;
  int32_t desired = 0;
  if (v > 0x7FFF) desired = LerpBetweenBreakpoints(v, 0x7FFF, 0, 64225, kLowestCruiseSpeed);
  else if (v < 0x6667) desired = LerpBetweenBreakpoints(v, -64225, MaxSpeed(ship), 0x6667, 0);
  ship->speedLimit = desired;
  // Only a change above the threshold marks the cruise record changed.
  if (std::llabs(int64_t{desired} - old) > kCruiseChangeThreshold) gSteering.cruise.changed = 1;
}

void BoostSpeed(SpaceObject* ship) {
  if (!ship || Autopilot(ship)) return;
  ClearThrottleLive();
  const int32_t maxSpeed = MaxSpeed(ship);
  // At or above the maximum nothing changes beyond clearing the live throttle.
  if (ship->speed >= maxSpeed) return;
  // The speed rises by the tuned amount per 150 ms of frame, never past the maximum.
  const int64_t increase = std::min<int64_t>(int64_t{maxSpeed} - ship->speed,
                                             int64_t{ObjGetTunedField72(ship)} * FrameStep() / 150);
  ship->speedLimit = maxSpeed;
  ship->speed = SaturateToInt32(std::min<int64_t>(ship->speed + increase, maxSpeed));
  gSteering.cruise.changed = 1;
}

// Moves toward a 16.16 target by at most the step without overshooting: value 0.2, target 32768
// and step 0.1 give 0.3.
void RampToward(float* value, int32_t target, float step) {
  const float t = static_cast<float>(target) / 65536.0f;
  if (t > *value) *value += std::min(t - *value, step);
  else if (t < *value) *value -= std::min(*value - t, step);
}

// Equal breakpoints give the average of the two ends; x outside the span gives the nearer end.
int32_t LerpBetweenBreakpoints(int32_t x, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 == x1) return static_cast<int32_t>((int64_t{y0} + y1) / 2);
  if (x <= x0) return y0;
  if (x >= x1) return y1;
  // Small spans take the midpoint form, which the object interpolation already computes.
  if (x < 0x10000 && int64_t{x1} - x0 < 0x10000) return InterpolateClamped(x1, x0, x, y0, y1);
  // The value is the midpoint plus the slope times the offset from the span's centre: x0 = 0, y0 =
  // 0, x1 = 200000, y1 = 1000 and x = 150000 give 500 + 1000 x 50000 / 200000 = 750.
  const int64_t mid = (int64_t{y0} + y1) / 2;
  const int64_t span = int64_t{x1} - x0;
  const int64_t offset = int64_t{x} - (int64_t{x0} + x1) / 2;
  // Both factors may span 33 bits.
  const __int128 step = static_cast<__int128>(int64_t{y1} - y0) * offset / span;
  return SaturateToInt32(mid + static_cast<int64_t>(step));
}

// 0 without an active cockpit or its camera.
int32_t SteerTargetRate(int32_t axis) {
  SteeringCockpit cockpit;
  if (!SteeringActiveCockpit(&cockpit) || !cockpit.camera) return 0;
  FixedVector p;
  CameraUnproject(cockpit.camera, gCursorSteering[kCursorSteeringX], gCursorSteering[kCursorSteeringY], 0x10000, &p);
  const int64_t c = axis == 0 ? p.x : p.y;
  // The dead zone widens with the field of view: a field of view of 16384 gives 2621, so a cursor
  // offset of 12621 with the divisor 30 gives 10000 x 10 / 30 = 3333.
  const int64_t dead = int64_t{2621} * cockpit.camera->fieldOfView / 16384;
  // A divisor stored as 0 would divide by zero; it steers as when the setting is absent.
  const int64_t divisor = gCursorSteeringDamping != 0 ? gCursorSteeringDamping : kDefaultSteeringDivisor;
  const int64_t beyond = std::max<int64_t>(std::llabs(c) - dead, 0);
  return SaturateToInt32((c < 0 ? -1 : 1) * beyond * 10 / divisor);
}

void HatToInputAction() {
  DirectionControlState& r = gSteering.direction;
  // Only a direction set this frame, locked or analog, can raise an action.
  if (!r.lock && !r.analog) return;
  // Both components within 0.25 is no direction.
  if (std::abs(int64_t{r.x}) <= 0x4000 && std::abs(int64_t{r.y}) <= 0x4000) return;
  const double a = std::atan2(r.y / 65536.0, r.x / 65536.0);
  // The angle times 4/pi counts eighths of a turn; adding 8.5 rounds it and keeps it positive, so
  // +x gives 0 and +y gives 2.
  const int k = static_cast<int>(a * 1.2732395 + 8.5) % 8;
  // The action each of the eight directions raises, indexed by the direction.
  constexpr int32_t kDirectionActions[8] = {718, 723, 720, 724, 717, 721, 719, 722};
  EventRaise raise(kHatActionRaise);
  SteeringRaiseEvent(raise, "InputAction", 1, kDirectionActions[k]);
  // Only the static record is touched after the raise.
  r.changed = 1;
}
