// The input translation into script events and steering, run once per frame by the frame input
// step: buttons, mouse buttons, wheel, hat and held keys are offered to "TranslateKey" and raised
// as "Input", releases raise "Input" with their press length, the answers are counted as actions,
// and with the player's ship the steering pass runs. It reads a copy of the input state taken at
// the start, because any script event may replace the devices; it never touches a device. Any event
// may also free the ship, or give the control cockpit another ship: after each the ship is asked
// for again, and one that is gone or is no longer the cockpit's is steered no more that frame.
#include "devices/input_translate.h"

#include <cstring>

#include "core/system_block.h"
#include "devices/input.h"
#include "devices/key_codes.h"
#include "universe/universe.h"
#include "universe/universe_registry.h"

InputTranslation gInputTranslation = {};

namespace {

constexpr RaiseSite kTranslateKeyRaise{"input translation: TranslateKey",
                                       "its own answer only; the walk goes on with the frame's copy of the input, "
                                       "the live input state looked up again; the ship is asked for after the walk: "
                                       "still there and still the control cockpit's ship (the cockpit looked up "
                                       "again)"};
constexpr RaiseSite kKeyInputRaise{"input translation: Input",
                                   "its own answer only; the walk goes on with the frame's copy of the input, "
                                   "the live input state looked up again; the ship is asked for after the walk: "
                                   "still there and still the control cockpit's ship (the cockpit looked up again)"};
constexpr RaiseSite kAutopilotRaise{"steering pass: SetAutopilot",
                                    "the ship kept and still the control cockpit's ship (the cockpit looked up "
                                    "again), its flags read again; the pass's records are the static steering "
                                    "state"};
constexpr RaiseSite kInputActionRaise{"steering pass: InputAction",
                                      "the ship kept and still the control cockpit's ship (the cockpit looked up "
                                      "again); the integration reads the ship, its container and the active "
                                      "cockpit again and steers turrets only on the cockpit and turret they were "
                                      "set up for"};
constexpr RaiseSite kMouseDeltaRaise{"input translation: InputMouseDelta",
                                     "nothing taken before the raise is used after it"};

// The frame's input, copied before the first event.
struct FrameInput {
  uint32_t flags;
  int32_t shift;  // 0x1000 while Shift is held
  uint32_t joystickButtons;
  uint32_t mouseButtons;
  int32_t wheel;
  int32_t hat;
  int32_t dx, dy;
  uint8_t keyTable[kKeyTableSize];
};

uint32_t Clock() { return gSystem ? gSystem->realTime : 0; }

// An answer names an action when it lies in 1..1023 and is not the key's own code.
bool IsAction(int32_t answer, int32_t ownCode) {
  return answer >= 1 && answer < kActionCount && answer != (ownCode & kKeyMask);
}

// A held key the scripts left as it is (no answer, its own code, or a code beyond the actions)
// is timed, so that its release can be raised. A negative answer is neither: the scripts took
// the key, and it must not come back later as a release.
bool IsUntranslated(int32_t answer, int32_t key) { return answer == 0 || answer == key || answer >= kActionCount; }

void CountAction(int32_t answer, int32_t ownCode) {
  if (!IsAction(answer, ownCode)) return;
  // A counter that wrapped would drop every count of a busy frame.
  uint8_t& counter = gInputTranslation.actions[answer];
  if (counter < 0xFF) ++counter;
}

int32_t TranslateKey(int32_t code) {
  EventRaise raise(kTranslateKeyRaise);
  return SteeringRaiseGameEvent(raise, "TranslateKey", code);
}

void RaiseInput(int32_t code) {
  EventRaise raise(kKeyInputRaise);
  if (SteeringRaiseGameEvent(raise, "Input", code) == -1) gInputTranslation.unhandled = 1;
}

// Marks a button or hat direction held in the key table, so its release is raised like a key's.
void MarkHeld(FrameInput* input, int32_t entry) {
  input->keyTable[entry] = 1;
  if (gInputState) gInputState->keyTable[entry] = 1;
}

// A held button or hat direction: offered, raised, written into the key table and counted. Being
// in the key table, it is offered and counted once more by the key walk, like every held key.
void TranslateButton(FrameInput* input, int32_t entry) {
  const int32_t code = entry | input->shift;
  const int32_t answer = TranslateKey(code);
  RaiseInput(code);
  MarkHeld(input, entry);
  CountAction(answer, entry);
  gInputTranslation.inputSeen = 1;
}

void TranslateWheel(FrameInput* input) {
  int32_t wheel = input->wheel;
  if (wheel >= kWheelNotch) {
    const int32_t code = kInputWheelAway | input->shift;
    const int32_t answer = TranslateKey(code);
    while (wheel > kWheelNotch - 1) {
      wheel -= kWheelNotch;
      RaiseInput(code);
      CountAction(answer, code);
    }
  } else if (wheel <= -kWheelNotch) {
    const int32_t code = kInputWheelToward | input->shift;
    const int32_t answer = TranslateKey(code);
    while (wheel < -(kWheelNotch - 1)) {
      wheel += kWheelNotch;
      RaiseInput(code);
      CountAction(answer, code);
    }
  } else {
    return;
  }
  gInputTranslation.inputSeen = 1;
  // The remainder waits for the next notch.
  if (gInputState) gInputState->wheel = static_cast<int16_t>(wheel);
}

void TranslateKeys(const FrameInput& input) {
  InputTranslation& t = gInputTranslation;
  for (int32_t k = 0; k < kKeyTableSize; ++k) {
    if (input.keyTable[k]) {
      const int32_t answer = TranslateKey(k | input.shift);
      if (IsUntranslated(answer, k)) {
        if (t.keyPressTime[k] == 0) t.keyPressTime[k] = Clock();
      } else {
        CountAction(answer, k);
      }
      continue;
    }
    if (t.keyPressTime[k] == 0 || k == kKeyLeftShift || k == kKeyRightShift) continue;
    const uint32_t held = Clock() - t.keyPressTime[k];
    RaiseInput(k | (held <= kShortPressMs ? kInputShortRelease : kInputLongRelease) | input.shift);
    t.inputSeen = 1;
    t.keyPressTime[k] = 0;
  }
}

bool AnyAutopilotEndingAction(const uint8_t* actions) {
  const int32_t kEnding[] = {kActionTurn2Up,     kActionTurn2Down,   kActionTurn1Plus,  kActionTurn1Minus,
                             kActionTurn3Plus,   kActionTurn3Minus,  kActionFaster,     kActionSlower,
                             kActionThrust1Plus, kActionThrust1Minus, kActionThrust2Plus, kActionThrust2Minus,
                             kActionStop,        kActionMatchTarget};
  for (int32_t action : kEnding)
    if (actions[action]) return true;
  return false;
}

// Manual steering: outside turret view, unless the input mode mask locks it (bit 1 always, bit 0
// while Shift is held); an autopilot hands over only when the player gives a steering action.
// "SetAutopilot" may free the ship or give the control cockpit another one: the flag is cleared
// only on a ship that is still there and still the cockpit's.
bool SteersManually(SteeringFrame* frame, const FrameInput& input) {
  const uint32_t lock = gSystem ? gSystem->inputModeMask : 0;
  if (frame->turretView || (lock & 0x2) || ((lock & 0x1) && input.shift)) return false;
  if (!(frame->ship->flags & kObjFlagAutopilot)) return true;
  if (!AnyAutopilotEndingAction(frame->actions)) return false;
  EventRaise raise(kAutopilotRaise, {frame->ship});
  SteeringRaiseEvent(raise, "SetAutopilot", 2, 1, 0);
  if (!SteeringShipKept(frame, raise)) return false;
  frame->ship->flags &= ~kObjFlagAutopilot;
  return true;
}

// The mouse without a ship only adds to the delta sums.
void MouseWithoutShip(const FrameInput& input) {
  DispatchMouseAxis(0, nullptr, input.dx, 0);
  DispatchMouseAxis(1, nullptr, input.dy, 0);
}

// The steering pass. Every script event it raises may free the ship or take the control cockpit
// from it, so after each the ship is asked for again; once it is gone or no longer the cockpit's
// the pass ends there, and the mouse goes on as without a ship when the pass had not yet steered
// with it.
void RunSteeringPass(SpaceObject* ship, bool controlled, bool allowed, const FrameInput& input) {
  SteeringFrame frame{};
  frame.ship = ship;
  frame.controlled = controlled;
  frame.allowed = allowed;
  frame.actions = gInputTranslation.actions;
  SteeringPassSetUp(&frame);
  frame.manual = SteersManually(&frame, input);
  if (!frame.ship) return MouseWithoutShip(input);
  SteeringDigitalStick(frame);
  SteeringCountedActions(frame);
  SteeringAnalogChannels(frame);
  SteeringMouseChannels(frame, input.dx, input.dy);
  SteeringSpeedActions(&frame);
  if (!frame.ship) return;
  if (allowed) {
    EventRaise raise(kInputActionRaise, {frame.ship});
    if (frame.actions[kActionInputPrimary]) SteeringRaiseEvent(raise, "InputAction", 1, kActionInputPrimary);
    else if (frame.actions[kActionInputSecondary]) SteeringRaiseEvent(raise, "InputAction", 1, kActionInputSecondary);
    if (!SteeringShipKept(&frame, raise)) return;
  }
  SteeringIntegrate(frame);
}

}  // namespace

int32_t HatCode(int32_t angle) {
  switch (angle) {
    case 0: return 320;
    case 4500: return 325;
    case 9000: return 323;
    case 13500: return 327;
    case 18000: return 321;
    case 22500: return 326;
    case 27000: return 322;
    case 31500: return 324;
    default: return 0;
  }
}

int32_t TranslateInput(SpaceObject* ship, int32_t steeringAllowed) {
  // Any of the events may free the ship, or give the control cockpit another: it is asked for
  // after them. The frame step passes the control cockpit's ship; a ship that is not (steered
  // without a cockpit in control) is only asked whether it is still there.
  const HeldRecords held{ship};
  const bool controlled = ship && SteeringControlShipId() == ship->id;
  InputTranslation& t = gInputTranslation;
  t.thirdFlag = 0;
  std::memset(t.actions, 0, sizeof t.actions);

  FrameInput input{};
  if (const InputState* state = gInputState) {
    input.flags = state->flags;
    input.shift = state->shift ? kKeyShift : 0;
    input.joystickButtons = state->joystickButtons;
    input.mouseButtons = state->mouseButtons;
    input.wheel = state->wheel;
    input.hat = state->hat;
    input.dx = state->mouseDeltaX;
    input.dy = state->mouseDeltaY;
    std::memcpy(input.keyTable, state->keyTable, sizeof input.keyTable);
  }
  for (int32_t i = 0; i < kJoystickButtonCount; ++i)
    if (input.joystickButtons & (1u << i)) TranslateButton(&input, kJoystickButtonCodeFirst + i);
  for (int32_t i = 0; i < kMouseButtonCount; ++i)
    if (input.mouseButtons & (1u << i)) TranslateButton(&input, kMouseButtonCodeFirst + i);
  TranslateWheel(&input);
  const uint32_t hatBits = kInputHatFound | kInputHatUsed;
  const int32_t hat = HatCode(input.hat);
  if ((input.flags & hatBits) == hatBits && hat != 0) TranslateButton(&input, hat);
  TranslateKeys(input);

  // The events above may have freed the ship, or taken the control cockpit from it; it is steered
  // only when it is still there and still the cockpit's.
  if (!held.Kept(ship) || (controlled && SteeringControlShipId() != ship->id)) ship = nullptr;
  if (ship) RunSteeringPass(ship, controlled, steeringAllowed != 0, input);
  else MouseWithoutShip(input);

  const int32_t sumX = gSteering.mouseSumX, sumY = gSteering.mouseSumY;
  gSteering.mouseSumX = gSteering.mouseSumY = 0;
  if (sumX != 0 || sumY != 0) {
    EventRaise raise(kMouseDeltaRaise);
    SteeringRaiseEvent(raise, "InputMouseDelta", 2, sumX, sumY);
  }
  return 1;
}
