// The input devices and the InputState: start-up with device and joystick creation, release,
// acquiring on activation, and the poll of keyboard, mouse and joystick (or of the legacy
// joysticks when the device system is missing) that the message pump runs on every pass. Called
// by the game main, the message pump, the window procedure, the dialogs and the shutdown. Every
// device is reached through the InputBackend; a device that fails is recovered or dropped here,
// never left holding stale keys or buttons.
#include "devices/input.h"

#include <cstring>

#include "core/memory.h"
#include "core/system_block.h"
#include "devices/input_devices.h"
#include "devices/key_codes.h"
#include "platform/input_backend.h"
#include "render/render.h"

// The one live input state: InputInit sets it and InputShutdown frees and nulls it. Polling and
// acquiring return at once while it is null.
InputState* gInputState = nullptr;
// The devices the backend holds. `opened` is set after InputInit, `directInput` only when the
// backend opened, and each created device has its own flag, which the release paths test before
// touching that device.
InputDevices gInputDevices;

// A nonzero entry marks the stick at that index in the system's list as ignored; indexes at or
// past kIgnoredJoystickCount are never ignored.
uint32_t gIgnoredJoysticks[kIgnoredJoystickCount];

namespace {

constexpr int32_t kKeyboardBufferRecords = 50;
constexpr int32_t kMouseBufferRecords = 128;
constexpr uint32_t kSmoothFrameRate = 10;  // above it a poll reads one key record, else four
constexpr int32_t kKeyRecordsFast = 1;
constexpr int32_t kKeyRecordsSlow = 4;
// PollKeyboard clears the tables when more than this many keys are down: nine held keys clear
// them, eight do not.
constexpr int32_t kStuckKeyCount = 8;
constexpr int32_t kScanRecordLimit = 255;
constexpr uint32_t kDoubleClickMs = 1000;
// The number of failed stick reads in a row that is tolerated; the 1001st failure drops the stick
// until InputAcquire creates it again.
constexpr int32_t kJoystickFailureLimit = 1000;
constexpr int32_t kAxisRange = 65535;
constexpr int32_t kDeadZoneUnits = 100;  // percent to the device's 0..10000
constexpr int32_t kMaxDeadZone = 100;
constexpr int32_t kDefaultDeadZone = 20;
constexpr int32_t kDefaultGain = 2;
constexpr uint32_t kThrottleLowBits = 0xFF;
constexpr uint32_t kRudderLowBits = 0xF;
constexpr int32_t kJoystickButtonsInMask = 10;
constexpr uint32_t kFirstJoystickMaskBit = 0x20;
constexpr uint32_t kPovValueMask = 0xFFFF;

// The legacy joysticks' self-calibration.
constexpr int32_t kLegacyCentreOffset = 32765;
// Calibration starts each axis's range at centre ±1000, with no dead band.
constexpr int32_t kLegacyStartRange = 1000;
constexpr int32_t kLegacyBandSlack = 1000;

// Mouse buttons 0..4 in the all-buttons mask.
constexpr uint32_t kMouseMaskBits[] = {0x1, 0x10, 0x2, 0x4, 0x8};

// For one legacy axis, in readings offset by kLegacyCentreOffset: the rest point, the extreme
// readings seen so far (which slowly decay), and the dead band around the centre.
struct LegacyAxis {
  int16_t centre, maximum, minimum, band;
};

// Null means the SDL backend from InputSdlBackend; InputUseBackend replaces it.
const InputBackend* gBackend = nullptr;
// When the host sets a pointer, that pointer holds the setting or the saved stick identifier; each
// null pointer falls back to the gOwn value below.
InputHost gHost = {};
uint8_t* gOwnGuid = nullptr;
int32_t gOwnGain = kDefaultGain;
int32_t gOwnDeadZone = kDefaultDeadZone;
int32_t gOwnSensitivity = kDefaultJoystickSensitivity;
// The count of failed stick reads in a row, reset by any good read and by each stick creation.
int32_t gJoystickFailures = 0;
// The last smoothed rudder value, fed back into each new reading.
int32_t gRudderPrevious = 0;
// The game time of the last left press, valid only once gHasLeftPress is set.
uint32_t gLastLeftPress = 0;
bool gHasLeftPress = false;
LegacyAxis gLegacyAxes[2] = {};

// Where the saved stick identifier lives: the host's slot when the host gives one, else gOwnGuid.
uint8_t** GuidSlot() { return gHost.joystickGuid ? gHost.joystickGuid : &gOwnGuid; }

// Frees the identifier in the slot in use and nulls it, so ChooseJoystick picks a stick afresh.
void FreeGuid() {
  uint8_t** slot = GuidSlot();
  if (*slot) MemFree(*slot, kJoystickGuidSize, 0);
  *slot = nullptr;
}

int32_t Sign(int32_t value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

int16_t Clamp16(int32_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<int16_t>(value);
}

// Uses the render device's size first, then the system block's screen size when both values are
// positive; a false result leaves the cursor bounded only below, by zero.
bool DisplaySize(int32_t* width, int32_t* height) {
  if (gDisplay && gDisplay->device) {
    *width = gDisplay->device->width;
    *height = gDisplay->device->height;
    return true;
  }
  if (gSystem && gSystem->screenWidth > 0 && gSystem->screenHeight > 0) {
    *width = gSystem->screenWidth;
    *height = gSystem->screenHeight;
    return true;
  }
  return false;
}

void ClearKeyTables(InputState* state) {
  std::memset(state->scanTable, 0, sizeof state->scanTable);
  std::memset(state->keyTable, 0, sizeof state->keyTable);
}

// Reads the device's buffer with no destination and a count of zero; the callers run it right
// after clearing the key tables or acquiring the keyboard.
void Flush(int32_t kind) {
  int32_t count = 0;
  Backend()->readBuffered(kind, nullptr, &count);
}

// Release order: the force-feedback effects (only when a state is given), then unacquire, then the
// device itself. The flag is cleared so later polls and acquires skip the stick.
void ReleaseJoystick(InputState* state) {
  if (!gInputDevices.joystick) return;
  if (state) ReleaseForceFeedbackEffects(state);
  Backend()->unacquire(kInputDeviceJoystick);
  Backend()->releaseDevice(kInputDeviceJoystick);
  gInputDevices.joystick = false;
}

// Reads the controller's objects into the flags: hat, throttle, slider and rudder findings.
void ReadJoystickObjects(InputState* state) {
  int32_t objects[kJoyObjectLimit];
  // The backend may report more objects than the array holds, so the count is cut to
  // kJoyObjectLimit before the array is read.
  int32_t count = Backend()->joystickObjects(objects, kJoyObjectLimit);
  if (count > kJoyObjectLimit) count = kJoyObjectLimit;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t object = objects[i];
    uint32_t& flags = state->flags;
    if (object == kJoyObjectAxisRz && (flags & kInputLookForRudder)) flags |= kInputRudderFound | kInputRudderUsed;
    if (object == kJoyObjectPov && (flags & kInputLookForHat)) flags |= kInputHatFound | kInputHatUsed;
    // With kInputZSecondStick set, every object marks a second stick with an analog Z, and a Z
    // axis counts as both stick and throttle. Otherwise Z is the throttle, and a slider becomes
    // the throttle only when a slider is asked for and no Z was found earlier in the list.
    if (flags & kInputZSecondStick) {
      flags |= kInputJoystick2 | kInputZAnalog;
      if (object == kJoyObjectAxisZ) state->axisKinds |= kAxisZStick | kAxisZThrottle;
    } else if (object == kJoyObjectAxisZ) {
      flags |= kInputThrottleFound | kInputThrottleLive;
    } else if (object == kJoyObjectSlider && (flags & kInputLookForSlider) && !(flags & kInputThrottleFound)) {
      flags |= kInputThrottleFromSlider | kInputThrottleFound | kInputThrottleLive;
    }
  }
}

// Unacquires the stick, then gives each axis in use the range -65535..65535 and the current dead
// zone; if the backend refuses any one setting, the whole set-up fails.
bool SetUpAxes(InputState* state) {
  const InputBackend* backend = Backend();
  backend->unacquire(kInputDeviceJoystick);
  // A rudder found on a stick whose Z is also a stick axis is not used as a rudder; its Rz is read
  // raw into rudderRaw instead.
  if ((state->flags & kInputRudderFound) && (state->axisKinds & kAxisZStick)) {
    state->flags &= ~(kInputRudderFound | kInputRudderUsed);
    state->axisKinds |= kAxisRudderRaw;
  }
  int32_t axes[kJoyAxisCount];
  int32_t count = 0;
  axes[count++] = kJoyAxisX;
  axes[count++] = kJoyAxisY;
  // The axis list always holds X and Y, then Rz for either use of the rudder, then one throttle
  // axis: the slider when the throttle comes from it, else Z.
  if ((state->flags & kInputRudderUsed) || (state->axisKinds & kAxisRudderRaw) == kAxisRudderRaw) {
    axes[count++] = kJoyAxisRz;
  }
  if (state->flags & kInputThrottleFromSlider) {
    axes[count++] = kJoyAxisSlider0;
  } else if ((state->axisKinds & kAxisZStick) || (state->flags & kInputThrottleFound)) {
    axes[count++] = kJoyAxisZ;
  }
  // A setting of 20 gives 2000 of the device's 0..10000, a fifth of the travel.
  const int32_t deadZone = JoystickDeadZoneSetting() * kDeadZoneUnits;
  for (int32_t i = 0; i < count; ++i) {
    if (!backend->setAxisRange(axes[i], -kAxisRange, kAxisRange)) return false;
    if (!backend->setAxisDeadZone(axes[i], deadZone)) return false;
  }
  return true;
}

// Any stick held before is released first. The flags keep only kInputJoystickDropMask's bits and
// are rebuilt from the new stick's objects. If binding, axis set-up or the capability read fails,
// the stick is released again and the call answers false.
bool CreateJoystickFromGuid(InputState* state, const uint8_t* guid) {
  const InputBackend* backend = Backend();
  ReleaseJoystick(state);
  if (!backend->createJoystick(guid)) return false;
  gInputDevices.joystick = true;
  state->flags &= kInputJoystickDropMask;
  ReadJoystickObjects(state);
  JoystickCaps caps{};
  if (!backend->bindWindow(kInputDeviceJoystick, nullptr) || !SetUpAxes(state) || !backend->joystickCaps(&caps)) {
    ReleaseJoystick(state);
    return false;
  }
  state->flags |= kInputJoystick1;
  // A polled stick gets an explicit poll before each read in PollJoystick.
  if (caps.needsPolling) state->flags |= kInputJoystickPolled;
  // Force feedback stays requested only when the device supports it; otherwise the flag is
  // dropped, so acquiring never creates effects for this stick.
  if (caps.forceFeedback && (state->flags & kInputForceFeedback)) {
    CreateForceFeedbackEffects(state);
  } else {
    state->flags &= ~kInputForceFeedback;
  }
  // A new stick starts with a clean failure count and is acquired at once.
  gJoystickFailures = 0;
  InputAcquire(0);
  return true;
}

bool JoystickIgnored(int32_t index) {
  return index >= 0 && index < kIgnoredJoystickCount && gIgnoredJoysticks[index] != 0;
}

// The attached stick's index in the system's list, -1 when it is not attached.
int32_t AttachedJoystickIndex(const uint8_t* guid) {
  uint8_t found[kJoystickGuidSize];
  for (int32_t i = 0; Backend()->joystickAt(i, found); ++i) {
    if (std::memcmp(found, guid, kJoystickGuidSize) == 0) return i;
  }
  return -1;
}

// The first attached stick "-ignorejoy" does not name.
bool FirstUsableJoystick(uint8_t* guid) {
  for (int32_t i = 0; Backend()->joystickAt(i, guid); ++i) {
    if (!JoystickIgnored(i)) return true;
  }
  return false;
}

// The saved stick when it is still attached and not ignored, else the first attached one not
// ignored; null when none.
const uint8_t* ChooseJoystick() {
  // A saved stick that is gone or now ignored is forgotten. The first usable stick is then copied
  // into newly allocated storage; if allocation fails, no stick is chosen.
  uint8_t** slot = GuidSlot();
  if (*slot) {
    const int32_t index = AttachedJoystickIndex(*slot);
    if (index < 0 || JoystickIgnored(index)) FreeGuid();
  }
  if (!*slot) {
    uint8_t found[kJoystickGuidSize] = {};
    if (!FirstUsableJoystick(found)) return nullptr;
    *slot = static_cast<uint8_t*>(MemAlloc(kJoystickGuidSize, 0));
    if (!*slot) return nullptr;
    std::memcpy(*slot, found, kJoystickGuidSize);
  }
  return *slot;
}

// The device counts as created as soon as the backend makes it, before binding. A failed bind or
// buffer size therefore still leaves it for ReleaseInputDevices to release.
bool CreatePointerDevice(int32_t kind, int32_t records, bool* polled) {
  const InputBackend* backend = Backend();
  if (!backend->createDevice(kind)) return false;
  if (kind == kInputDeviceMouse) gInputDevices.mouse = true;
  else gInputDevices.keyboard = true;
  if (!backend->bindWindow(kind, nullptr) || !backend->setBufferSize(kind, records)) return false;
  *polled = backend->needsPolling(kind);
  return true;
}

// The mouse is created only when asked for, the keyboard always; a failure of either fails the
// whole start-up.
bool CreateDevices(InputState* state) {
  if ((state->flags & kInputUseMouse) &&
      !CreatePointerDevice(kInputDeviceMouse, kMouseBufferRecords, &gInputDevices.mousePolled)) {
    return false;
  }
  if (state->flags & kInputUseMouse) state->mousePresent = 1;
  if (!CreatePointerDevice(kInputDeviceKeyboard, kKeyboardBufferRecords, &gInputDevices.keyboardPolled)) {
    return false;
  }
  if (state->flags & (kInputJoystick1 | kInputJoystick2)) {
    // kInputJoystick1 is cleared here and is set again only by a successful
    // CreateJoystickFromGuid.
    state->flags &= ~kInputJoystick1;
    const uint8_t* guid = ChooseJoystick();
    // The stick is optional: one that cannot be set up is left out, keyboard and mouse play on.
    if (guid && !CreateJoystickFromGuid(state, guid)) state->flags &= ~(kInputJoystick1 | kInputJoystick2);
  }
  InputAcquire(0);
  return true;
}

// A raw value of 32765 gives centre 0, range -1000..1000 and band 0; after the offset, readings
// beyond the 16-bit range are clamped.
void CalibrateLegacyAxis(LegacyAxis* axis, uint32_t raw) {
  int16_t reading = Clamp16(static_cast<int32_t>(raw) - kLegacyCentreOffset);
  axis->centre = reading;
  axis->maximum = Clamp16(reading + kLegacyStartRange);
  axis->minimum = Clamp16(reading - kLegacyStartRange);
  axis->band = 0;
}

// Without the device system, stick 1 is taken when index 0 is not ignored and gives a position,
// and its first reading calibrates both axes. Stick 2 only sets its flag.
void FindLegacyJoysticks(InputState* state) {
  const InputBackend* backend = Backend();
  const int32_t count = backend->legacyJoystickCount();
  state->flags &= ~(kInputJoystick1 | kInputJoystick2);
  LegacyJoystickPosition position{};
  if (count >= 1 && !JoystickIgnored(0) && backend->legacyJoystickPosition(0, &position)) {
    state->flags |= kInputJoystick1;
    CalibrateLegacyAxis(&gLegacyAxes[0], position.x);
    CalibrateLegacyAxis(&gLegacyAxes[1], position.y);
  }
  if (count >= 2 && !JoystickIgnored(1) && backend->legacyJoystickPosition(1, &position)) state->flags |= kInputJoystick2;
}

// One legacy axis reading: follows the stick's range, then scales the reading to +-65535
// around the centre with a dead band.
int32_t LegacyAxisValue(LegacyAxis* axis, uint32_t raw, uint32_t flags) {
  // The reading is clamped rather than wrapped: a full deflection must not turn into its opposite.
  const int32_t r = Clamp16(static_cast<int32_t>(raw) - kLegacyCentreOffset);
  // Range tracking: a reading past the maximum moves it out by a sixteenth of the excess and sets
  // the band to a tenth of the range. A reading past the minimum moves it likewise and sets the
  // band to a twentieth. Otherwise each end may move one step toward the centre. Example: max
  // 1000, min -1000 and a reading of 2600 give max 1100 and band 210.
  int32_t maximum = axis->maximum, minimum = axis->minimum, band = axis->band;
  if (r > maximum) {
    maximum += (r - maximum) >> 4;
    band = (maximum - minimum) / 10;
  } else if (maximum > band + kLegacyBandSlack) {
    maximum -= 1;
  }
  if (r < minimum) {
    minimum -= (minimum - r) >> 4;
    band = (maximum - minimum) / 20;
  } else if (minimum < band - kLegacyBandSlack) {
    minimum += 1;
  }
  axis->maximum = Clamp16(maximum);
  axis->minimum = Clamp16(minimum);
  axis->band = Clamp16(band);
  const int32_t centre = axis->centre;
  band = axis->band;
  maximum = axis->maximum;
  minimum = axis->minimum;
  // Analog scaling uses the updated calibration. With centre 0, band 0 and max 1000, a reading of
  // 500 gives 500*65535/1000 = 32767. Readings inside the band give 0, and results are held to
  // ±65535.
  if (flags & kInputXYAnalog) {
    int64_t value = 0;
    if (r > centre + band) {
      // A range that decayed onto the centre reads as full deflection.
      value = maximum > centre ? int64_t(r - band - centre) * kAxisRange / (maximum - centre) : kAxisRange;
    } else if (r < centre - band) {
      value = minimum < centre ? int64_t(r + band - centre) * kAxisRange / (centre - minimum) : -kAxisRange;
    }
    if (value > kAxisRange) value = kAxisRange;
    if (value < -kAxisRange) value = -kAxisRange;
    return static_cast<int32_t>(value);
  }
  // Digital mode reports only which side of the band the reading is on: 1, -1 or 0. With neither
  // mode flag set, the axis reads 0.
  if (flags & kInputXYDigital) {
    if (r > centre + band) return 1;
    if (r < centre - band) return -1;
    return 0;
  }
  return 0;
}

void PollLegacyJoysticks(InputState* state) {
  const InputBackend* backend = Backend();
  LegacyJoystickPosition first{}, second{};
  bool hasFirst = (state->flags & kInputJoystick1) && backend->legacyJoystickPosition(0, &first);
  if (state->flags & kInputJoystick2) backend->legacyJoystickPosition(1, &second);
  // Button bits 0-1 come from stick 1 and bits 2-3 from stick 2: first 0b0111 and second 0b0101
  // give 0b0111.
  state->joystickButtons = (second.buttons & 12) | (first.buttons & 3);
  // Without a reading from the first stick, the axes keep their last values.
  if (!hasFirst) return;
  state->joystickX = LegacyAxisValue(&gLegacyAxes[0], first.x, state->flags);
  state->joystickY = LegacyAxisValue(&gLegacyAxes[1], first.y, state->flags);
}

void PollKeyboard(InputState* state) {
  const InputBackend* backend = Backend();
  // A polled keyboard that reports it is not acquired has its tables cleared, and is reacquired
  // and flushed before being polled again.
  if (gInputDevices.keyboardPolled && backend->poll(kInputDeviceKeyboard) == kInputResultNotAcquired) {
    ClearKeyTables(state);
    backend->acquire(kInputDeviceKeyboard);
    Flush(kInputDeviceKeyboard);
    backend->poll(kInputDeviceKeyboard);
  }
  // Above 10 frames per second a pass takes one key record; otherwise it takes up to four.
  const int32_t limit = gSystem && gSystem->frameRate > kSmoothFrameRate ? kKeyRecordsFast : kKeyRecordsSlow;
  InputRecord records[kKeyRecordsSlow];
  int32_t count = limit;
  int32_t result = backend->readBuffered(kInputDeviceKeyboard, records, &count);
  // A lost or unacquired keyboard gets its buffer size back and is reacquired, and its tables
  // start empty before one more read; a negative result after that skips the pass.
  if (result == kInputResultLost || result == kInputResultNotAcquired) {
    backend->setBufferSize(kInputDeviceKeyboard, kKeyboardBufferRecords);
    backend->acquire(kInputDeviceKeyboard);
    ClearKeyTables(state);
    Flush(kInputDeviceKeyboard);
    count = limit;
    result = backend->readBuffered(kInputDeviceKeyboard, records, &count);
  }
  if (result < 0) return;
  if (count > limit) count = limit;
  for (int32_t i = 0; i < count; ++i) {
    // scanTable keeps each code's latest record data, so a key stays down across passes until its
    // release record arrives; codes at or above kScanRecordLimit (255) are dropped.
    if (records[i].offset < static_cast<uint32_t>(kScanRecordLimit)) {
      state->scanTable[records[i].offset] = static_cast<uint8_t>(records[i].data);
    }
  }
  int32_t down = 0;
  for (int32_t s = 0; s < kScanTableSize; ++s) {
    if (state->scanTable[s] & kRecordDown) ++down;
  }
  // More keys at once than any hand holds: a stuck or garbled state, start clean.
  if (down > kStuckKeyCount) {
    ClearKeyTables(state);
    Flush(kInputDeviceKeyboard);
  }
  state->shift = ((state->scanTable[kScanRightShift] | state->scanTable[kScanLeftShift]) & kRecordDown) ? 1 : 0;
  // Tab is cleared while either Alt is held, so Alt+Tab does not reach the game as a Tab.
  if ((state->scanTable[kScanTab] & kRecordDown) &&
      ((state->scanTable[kScanLeftAlt] | state->scanTable[kScanRightAlt]) & kRecordDown)) {
    state->scanTable[kScanTab] = 0;
  }
  // Every held key that has a key code is set in keyTable. All keys but the shifts also set
  // keyPressed and are pushed to the key ring on each pass they stay held.
  for (int32_t s = 0; s <= kScanRecordLimit; ++s) {
    if (!(state->scanTable[s] & kRecordDown)) continue;
    int32_t code = ScanCodeToKeyCode(s);
    if (code > 0) state->keyTable[code] = 1;
    if (s == kScanLeftShift || s == kScanRightShift) continue;
    state->keyPressed = 1;
    KeyRingPush(static_cast<uint8_t>(s), 0, 0);
  }
}

void PollMouse(InputState* state) {
  const InputBackend* backend = Backend();
  if (gInputDevices.mousePolled && backend->poll(kInputDeviceMouse) == kInputResultNotAcquired) {
    backend->acquire(kInputDeviceMouse);
    backend->poll(kInputDeviceMouse);
  }
  const int32_t previousWheel = state->wheel;
  InputRecord records[kMouseBufferRecords];
  int32_t count = kMouseBufferRecords;
  int32_t result = backend->readBuffered(kInputDeviceMouse, records, &count);
  if (result == kInputResultLost || result == kInputResultNotAcquired) {
    backend->acquire(kInputDeviceMouse);
    count = kMouseBufferRecords;
    result = backend->readBuffered(kInputDeviceMouse, records, &count);
  }
  if (result < 0) return;
  if (count > kMouseBufferRecords) count = kMouseBufferRecords;
  const uint32_t now = gSystem ? gSystem->gameTime : 0;
  state->mouseTime = now;
  int32_t dx = 0, dy = 0, wheel = 0;
  state->mouseButtons = 0;
  state->leftPressed = state->rightPressed = state->middlePressed = 0;
  state->doubleClick = 0;
  // The pass's records are summed: motion and wheel amounts add up. A press sets its bit in both
  // mouseButtons and mouseHeld, while a release clears only mouseHeld, so a press and release
  // within one pass still count as pressed.
  for (int32_t i = 0; i < count; ++i) {
    const InputRecord& record = records[i];
    if (record.offset == kMouseRecordX) {
      dx += record.data;
    } else if (record.offset == kMouseRecordY) {
      dy += record.data;
    } else if (record.offset == kMouseRecordWheel) {
      wheel += record.data;
    } else if (record.offset >= kMouseRecordButton0 &&
               record.offset < kMouseRecordButton0 + static_cast<uint32_t>(kMouseButtonCount)) {
      const uint32_t bit = 1u << (record.offset - kMouseRecordButton0);
      if (record.data & kRecordDown) {
        state->mouseButtons |= bit;
        state->mouseHeld |= bit;
      } else {
        state->mouseHeld &= ~bit;
      }
    }
  }
  // The ...Pressed fields mean pressed during this pass. After the held buttons are merged in, the
  // ...Down fields mean down now. Bit 0 is left, bit 1 right, bit 2 middle.
  state->leftPressed = state->mouseButtons & 1;
  state->rightPressed = (state->mouseButtons >> 1) & 1;
  state->middlePressed = (state->mouseButtons >> 2) & 1;
  state->mouseButtons |= state->mouseHeld;
  state->leftDown = state->mouseButtons & 1;
  state->rightDown = (state->mouseButtons >> 1) & 1;
  state->middleDown = (state->mouseButtons >> 2) & 1;
  state->mouseDeltaX = Clamp16(dx);
  state->mouseDeltaY = Clamp16(dy);

  if (count > 0) {
    // The cursor moves only when records arrived, by the summed deltas. It is held to 0 and, when
    // the size is known, to the display size itself, not size minus one.
    int32_t x = state->cursorX + dx, y = state->cursorY + dy;
    int32_t width = 0, height = 0;
    if (DisplaySize(&width, &height)) {
      if (x > width) x = width;
      if (y > height) y = height;
    }
    state->cursorX = Clamp16(x < 0 ? 0 : x);
    state->cursorY = Clamp16(y < 0 ? 0 : y);
    // Example: left presses at game times 5000 and 5600 are 600 apart, under 1000, so the second
    // press sets doubleClick.
    if (state->leftPressed) {
      // The first press of the run has nothing to pair with.
      state->doubleClick = gHasLeftPress && now - gLastLeftPress < kDoubleClickMs ? 1 : 0;
      gLastLeftPress = now;
      gHasLeftPress = true;
    }
  }
  // When the buffered read did not answer plain success, held buttons are taken from the device's
  // immediate state instead of from the records.
  if (result != kInputResultOk) {
    MouseDeviceState immediate{};
    if (backend->readMouseState(&immediate) >= 0) {
      state->mouseHeld = 0;
      for (int32_t b = 0; b < kMouseButtonCount; ++b) {
        if (immediate.buttons[b] & kRecordDown) state->mouseHeld |= 1u << b;
      }
    }
  }
  // The wheel total carries the previous one when this pass brings none or turns the same way; a
  // turn the other way replaces it. So 120 followed by nothing stays 120, and a following -120
  // gives -120.
  if (previousWheel != 0 && (wheel == 0 || Sign(wheel) == Sign(previousWheel))) wheel += previousWheel;
  state->wheel = Clamp16(wheel);
}

// Reads the stick's full state once per pass. Each failure reacquires the stick if it was lost or
// unacquired; after more than kJoystickFailureLimit failures in a row, the stick is released and
// its readings zeroed.
void PollJoystick(InputState* state) {
  const InputBackend* backend = Backend();
  if (state->flags & kInputJoystickPolled) backend->poll(kInputDeviceJoystick);
  JoystickDeviceState js{};
  const int32_t result = backend->readJoystickState(&js);
  if (result < 0) {
    if (result == kInputResultNotAcquired || result == kInputResultLost) backend->acquire(kInputDeviceJoystick);
    if (++gJoystickFailures > kJoystickFailureLimit) {
      ReleaseJoystick(state);
      state->flags &= kInputJoystickDropMask;
      state->joystickButtons = 0;
      state->joystickX = state->joystickY = 0;
      gJoystickFailures = 0;
    }
    return;
  }
  gJoystickFailures = 0;
  const uint32_t flags = state->flags;
  state->joystickButtons = 0;
  for (int32_t b = 0; b < kJoystickButtonCount; ++b) {
    if (js.buttons[b] & kRecordDown) state->joystickButtons |= 1u << b;
  }
  // Analog mode passes X and Y through and digital mode keeps only their sign; with neither flag
  // set, the last values stay.
  if (flags & kInputXYAnalog) {
    state->joystickX = js.x;
    state->joystickY = js.y;
  } else if (flags & kInputXYDigital) {
    state->joystickX = Sign(js.x);
    state->joystickY = Sign(js.y);
  }
  // Z is read as a throttle axis only with kInputJoystick2 set and Z marked as a throttle.
  if ((flags & kInputJoystick2) && (state->axisKinds & kAxisZThrottle)) {
    if (flags & kInputZAnalog) state->throttleAxis = js.z;
    else if (flags & kInputZDigital) state->throttleAxis = Sign(js.z);
  } else {
    state->throttleAxis = 0;
  }
  const bool hat = (flags & (kInputHatFound | kInputHatUsed)) == (kInputHatFound | kInputHatUsed);
  // A POV whose low 16 bits are all set reads as centred (-1), as does any stick without a hat in
  // use.
  state->hat = hat && (js.pov & kPovValueMask) != kPovValueMask ? static_cast<int32_t>(js.pov) : -1;
  // Throttle readings drop their low eight bits: 1234 (0x4D2) reads 1024 (0x400).
  if (flags & kInputThrottleFound) {
    const int32_t value = static_cast<int32_t>(
        static_cast<uint32_t>((flags & kInputThrottleFromSlider) ? js.sliders[0] : js.z) & ~kThrottleLowBits);
    if (flags & kInputThrottleLive) {
      state->throttle = state->throttleReference = value;
    } else {
      // A throttle handed back to the scripts stays at 0 until the player moves it.
      state->throttle = 0;
      // Any move away from the reference makes the throttle live again in the state's flags and
      // reports the new value at once.
      if (value != state->throttleReference) {
        state->flags |= kInputThrottleLive;
        state->throttle = value;
      }
    }
  } else {
    state->throttle = 0;
  }
  if ((flags & (kInputRudderFound | kInputRudderUsed)) == (kInputRudderFound | kInputRudderUsed)) {
    // The rudder drops its low four bits, then moves a fifth of the way toward the reading on each
    // pass: from 0 toward 1000 it gives 200, then 360.
    const int32_t rz = static_cast<int32_t>(static_cast<uint32_t>(js.rz) & ~kRudderLowBits);
    gRudderPrevious = static_cast<int32_t>((int64_t(rz) + 4 * int64_t(gRudderPrevious)) / 5);
    state->rudder = gRudderPrevious;
  } else {
    state->rudder = 0;
  }
  state->rudderRaw = (state->axisKinds & kAxisRudderRaw) == kAxisRudderRaw ? js.rz : 0;
}

// Answers false when there is no device system.
bool PollDevices(InputState* state) {
  // Without the device system nothing is polled here, and PollInput turns to the legacy sticks.
  if (!gInputDevices.directInput) return false;
  if (gInputDevices.keyboard) PollKeyboard(state);
  if (gInputDevices.mouse) PollMouse(state);
  if ((state->flags & kInputJoystick1) && gInputDevices.joystick) PollJoystick(state);
  return true;
}

}  // namespace

// The injected backend when one is set, else SDL's.
const InputBackend* Backend() { return gBackend ? gBackend : InputSdlBackend(); }
const InputHost& Host() { return gHost; }

int32_t ForceFeedbackGainSetting() {
  // The gain is held to 0..3 whichever copy it comes from.
  int32_t gain = gHost.forceFeedbackGain ? *gHost.forceFeedbackGain : gOwnGain;
  return gain < 0 ? 0 : (gain > 3 ? 3 : gain);
}

int32_t JoystickSensitivitySetting() {
  return gHost.joystickSensitivity ? *gHost.joystickSensitivity : gOwnSensitivity;
}

void SetJoystickSensitivitySetting(int32_t value) {
  if (gHost.joystickSensitivity) *gHost.joystickSensitivity = value;
  else gOwnSensitivity = value;
}

int32_t JoystickDeadZoneSetting() {
  int32_t value = gHost.joystickDeadZone ? *gHost.joystickDeadZone : gOwnDeadZone;
  return value < 0 ? 0 : (value > kMaxDeadZone ? kMaxDeadZone : value);
}

// A null host resets every host pointer, so the settings and the saved stick return to this file's
// own copies.
void InputSetHost(const InputHost* host) { gHost = host ? *host : InputHost{}; }
void InputUseBackend(const InputBackend* backend) { gBackend = backend; }
const InputBackend* InputBackendInUse() { return Backend(); }
bool InputHasDeviceKeyboard() { return gInputDevices.keyboard; }

// Any earlier state is shut down first. The record is zeroed over kInputStateRecordSize and takes
// the caller's flags, and the failure count, rudder smoothing and double-click history start over.
InputState* InputInit(uint32_t inputFlags) {
  if (gInputState) InputShutdown();
  auto* state = static_cast<InputState*>(MemAlloc(kInputStateRecordSize, 0));
  if (!state) return nullptr;
  std::memset(state, 0, kInputStateRecordSize);
  state->flags = inputFlags;
  state->active = 1;
  state->wheel = 0;
  gInputState = state;
  gInputDevices = InputDevices{};
  gInputDevices.opened = true;
  gJoystickFailures = 0;
  gRudderPrevious = 0;
  gHasLeftPress = false;

  // When the backend does not open, the state is still returned: directInput stays false, the
  // mouse is only marked present, and sticks go through the legacy calls.
  if (!Backend()->open()) {
    if (inputFlags & kInputUseMouse) state->mousePresent = 1;
    if (inputFlags & (kInputJoystick1 | kInputJoystick2)) FindLegacyJoysticks(state);
    return state;
  }
  gInputDevices.directInput = true;
  // A failed device creation undoes everything, including devices made before the failure, and
  // answers null.
  if (!CreateDevices(state)) {
    InputShutdown();
    return nullptr;
  }
  return state;
}

// Does nothing before InputInit or after an earlier release. The stick goes first with its
// effects, then mouse and keyboard; then the backend closes and every device flag resets.
void ReleaseInputDevices() {
  if (!gInputDevices.opened) return;
  const InputBackend* backend = Backend();
  ReleaseJoystick(gInputState);
  if (gInputDevices.mouse) {
    backend->unacquire(kInputDeviceMouse);
    backend->releaseDevice(kInputDeviceMouse);
  }
  if (gInputDevices.keyboard) {
    backend->unacquire(kInputDeviceKeyboard);
    backend->releaseDevice(kInputDeviceKeyboard);
  }
  backend->close();
  gInputDevices = InputDevices{};
}

// Axis 0 gives the X calibration; any other value gives Y.
LegacyAxisCalibration InputLegacyCalibration(int32_t axis) {
  const LegacyAxis& a = gLegacyAxes[axis == 0 ? 0 : 1];
  return LegacyAxisCalibration{a.centre, a.maximum, a.minimum, a.band};
}

// Release order: the devices, then the saved identifier, then the state record; a second call
// frees nothing more.
void InputShutdown() {
  ReleaseInputDevices();
  // Without a host the saved stick's identifier is ours to free.
  if (!gHost.joystickGuid) FreeGuid();
  if (gInputState) MemFree(gInputState, kInputStateRecordSize, 0);
  gInputState = nullptr;
}

// Button and key state is cleared on every call, in either direction, so nothing held while
// inactive carries over. Releasing only unacquires and leaves the devices created.
void InputAcquire(int32_t release) {
  InputState* state = gInputState;
  if (!state) return;
  state->joystickButtons = 0;
  state->joystickX = state->joystickY = 0;
  state->allButtons = 0;
  state->leftPressed = state->rightPressed = state->middlePressed = 0;
  state->doubleClick = 0;
  state->leftDown = state->rightDown = state->middleDown = 0;
  state->mouseButtons = state->mouseHeld = 0;
  ClearKeyTables(state);
  if (!gInputDevices.directInput) return;
  const InputBackend* backend = Backend();
  if (release) {
    if (gInputDevices.mouse) backend->unacquire(kInputDeviceMouse);
    if (gInputDevices.keyboard) backend->unacquire(kInputDeviceKeyboard);
    if (gInputDevices.joystick) backend->unacquire(kInputDeviceJoystick);
    return;
  }
  if (gInputDevices.mouse) backend->acquire(kInputDeviceMouse);
  // The keyboard is flushed only when acquiring it succeeded.
  if (gInputDevices.keyboard && backend->acquire(kInputDeviceKeyboard) >= 0) Flush(kInputDeviceKeyboard);
  if (!gInputDevices.joystick) {
    // A stick dropped after failing reads comes back when the window is activated again.
    if ((state->flags & (kInputJoystick1 | kInputJoystick2)) && *GuidSlot()) {
      uint8_t guid[kJoystickGuidSize];
      std::memcpy(guid, *GuidSlot(), kJoystickGuidSize);
      CreateJoystickFromGuid(state, guid);
    }
  } else if (backend->acquire(kInputDeviceJoystick) >= 0 && (state->flags & kInputForceFeedback)) {
    CreateForceFeedbackEffects(state);
  }
}

// The devices are unacquired before the rebinding and reacquired after it, with the button and key
// state cleared both times.
void BindInputToWindow(void* window) {
  InputAcquire(1);
  if (gInputDevices.directInput) {
    const InputBackend* backend = Backend();
    if (gInputDevices.mouse) backend->bindWindow(kInputDeviceMouse, window);
    if (gInputDevices.keyboard) backend->bindWindow(kInputDeviceKeyboard, window);
    if (gInputDevices.joystick) backend->bindWindow(kInputDeviceJoystick, window);
  }
  InputAcquire(0);
}

// The value is clamped to 0..100 and stored, and a live stick gets the new zone on X, Y and, when
// the rudder is in use, Rz. For example, 150 becomes 100, which is 10000 device units; the clamped
// value is returned.
int32_t P_SetJoyDeadzone(int32_t value) {
  value = value < 0 ? 0 : (value > kMaxDeadZone ? kMaxDeadZone : value);
  if (gHost.joystickDeadZone) *gHost.joystickDeadZone = value;
  else gOwnDeadZone = value;
  if (gInputDevices.joystick) {
    const InputBackend* backend = Backend();
    backend->unacquire(kInputDeviceJoystick);
    backend->setAxisDeadZone(kJoyAxisX, value * kDeadZoneUnits);
    backend->setAxisDeadZone(kJoyAxisY, value * kDeadZoneUnits);
    if (gInputState && (gInputState->flags & kInputRudderUsed)) backend->setAxisDeadZone(kJoyAxisRz, value * kDeadZoneUnits);
  }
  return value;
}

void PollInput() {
  InputState* state = gInputState;
  if (!state) return;
  // beginPoll runs on both paths whenever the backend was opened.
  if (gInputDevices.opened) Backend()->beginPoll();
  state->allButtons = 0;
  state->mouseDeltaX = state->mouseDeltaY = 0;
  // Cleared on every pass on both paths, so nothing written into it stays held.
  std::memset(state->keyTable, 0, sizeof state->keyTable);
  // Legacy sticks are polled only when the device system is absent, the backend was opened and a
  // stick flag is set.
  if (!PollDevices(state) && gInputDevices.opened && (state->flags & (kInputJoystick1 | kInputJoystick2))) {
    PollLegacyJoysticks(state);
  }
  // Mouse bit 0 maps to 0x1, bit 1 to 0x10, bits 2-4 to 0x2, 0x4 and 0x8, and first-stick buttons
  // 0-9 to 0x20 << b. For example, right mouse plus stick button 1 give 0x10 | 0x40 = 0x50.
  uint32_t all = 0;
  for (int32_t b = 0; b < 5; ++b) {
    if (state->mouseButtons & (1u << b)) all |= kMouseMaskBits[b];
  }
  if (state->flags & kInputJoystick1) {
    for (int32_t b = 0; b < kJoystickButtonsInMask; ++b) {
      if (state->joystickButtons & (1u << b)) all |= kFirstJoystickMaskBit << b;
    }
  }
  state->allButtons = all;
}
