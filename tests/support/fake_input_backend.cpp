// The scripted input devices of the tests; see fake_input_backend.h.
#include "support/fake_input_backend.h"

#include <algorithm>
#include <cstring>

#include "devices/input.h"
#include "devices/key_codes.h"
#include "platform/window.h"

namespace {

// The scripted state every backend function reads and writes; tests reach it through Fake(), and
// FakeInputInstall replaces it with a fresh FakeInput.
FakeInput gFake;
// Whether the keyboard and mouse devices exist; CreateDevice sets these, and ReleaseDevice and
// FakeInputInstall clear them.
bool gKeyboard = false, gMouse = false;
// Acquire state per device kind, set by Acquire and cleared by Unacquire; only the joystick's
// acquire can fail.
bool gKeyboardAcquired = false, gMouseAcquired = false, gJoystickAcquired = false;

// Appends to the call log the tests compare against, in entries such as "acquire 2".
void Log(const std::string& line) { gFake.log.push_back(line); }

// Answers the scripted openOk, so a test can make initialisation fail at its first step.
bool Open() { return gFake.openOk; }
void Close() {}
void BeginPoll() {}

// Any kind other than the keyboard is answered from mouseOk and marks the mouse as created.
bool CreateDevice(int32_t kind) {
  bool ok = kind == kInputDeviceKeyboard ? gFake.keyboardOk : gFake.mouseOk;
  if (!ok) return false;
  (kind == kInputDeviceKeyboard ? gKeyboard : gMouse) = true;
  return true;
}
bool BindWindow(int32_t, void*) { return true; }
bool SetBufferSize(int32_t, int32_t) { return true; }
bool NeedsPolling(int32_t) { return false; }

// Reads from the keyboard queue for the keyboard kind and from the mouse queue for any other kind.
int32_t ReadBuffered(int32_t kind, InputRecord* records, int32_t* count) {
  std::deque<InputRecord>& queue = kind == kInputDeviceKeyboard ? gFake.keys : gFake.mice;
  int32_t& result = kind == kInputDeviceKeyboard ? gFake.keyboardResult : gFake.mouseResult;
  // A negative scripted result is returned once, before anything is taken, and then reset to ok,
  // so the next read gets the queued records.
  if (result < 0) {
    int32_t failed = result;
    result = kInputResultOk;
    return failed;
  }
  // A null buffer is a flush: the queue is emptied and *count set to 0, and keyboard flushes are
  // counted so a test can check one happened.
  if (!records) {
    if (kind == kInputDeviceKeyboard) ++gFake.keyboardFlushes;
    queue.clear();
    *count = 0;
    return kInputResultOk;
  }
  // Moves at most *count records from the front; with 5 queued and *count 3, three are copied, two
  // stay queued and *count stays 3.
  int32_t taken = 0;
  while (taken < *count && !queue.empty()) {
    records[taken++] = queue.front();
    queue.pop_front();
  }
  *count = taken;
  // A scripted non-negative result other than ok comes back with the records, also only once.
  int32_t answer = result;
  result = kInputResultOk;
  return answer;
}

int32_t ReadMouseState(MouseDeviceState* state) {
  *state = gFake.mouseState;
  return kInputResultOk;
}

// Releasing the joystick closes it, so a later Acquire of it fails until CreateJoystick opens it
// again; every release is logged.
void ReleaseDevice(int32_t kind) {
  if (kind == kInputDeviceJoystick) gFake.joystickOpen = false;
  if (kind == kInputDeviceKeyboard) gKeyboard = false;
  if (kind == kInputDeviceMouse) gMouse = false;
  Log("release " + std::to_string(kind));
}

int32_t Acquire(int32_t kind) {
  // Logged before the check, so a failed joystick acquire still shows in the log.
  Log("acquire " + std::to_string(kind));
  if (kind == kInputDeviceJoystick) {
    // The joystick can be acquired only while open, between CreateJoystick and its release.
    if (!gFake.joystickOpen) return kInputResultFailed;
    gJoystickAcquired = true;
  }
  if (kind == kInputDeviceKeyboard) gKeyboardAcquired = true;
  if (kind == kInputDeviceMouse) gMouseAcquired = true;
  return kInputResultOk;
}

void Unacquire(int32_t kind) {
  Log("unacquire " + std::to_string(kind));
  if (kind == kInputDeviceJoystick) gJoystickAcquired = false;
  if (kind == kInputDeviceKeyboard) gKeyboardAcquired = false;
  if (kind == kInputDeviceMouse) gMouseAcquired = false;
}

int32_t Poll(int32_t) { return kInputResultOk; }

// A stick counts as attached when its slot is marked attached and all bytes of the identifier
// match that slot's.
bool JoystickAttached(const uint8_t* guid) {
  return (gFake.joystickAttached && std::memcmp(guid, gFake.guid, sizeof gFake.guid) == 0) ||
         (gFake.secondAttached && std::memcmp(guid, gFake.secondGuid, sizeof gFake.secondGuid) == 0);
}

// The attached sticks in list order: the first, then the second.
bool JoystickAt(int32_t index, uint8_t* guid) {
  // The list holds only attached slots: with just the second attached, index 0 answers secondGuid
  // and index 1 is out of range.
  const uint8_t* listed[2] = {};
  int32_t count = 0;
  if (gFake.joystickAttached) listed[count++] = gFake.guid;
  if (gFake.secondAttached) listed[count++] = gFake.secondGuid;
  if (index < 0 || index >= count) return false;
  std::memcpy(guid, listed[index], sizeof gFake.guid);
  return true;
}

bool CreateJoystick(const uint8_t* guid) {
  // Fails when creation is scripted to fail or the identifier is not attached; otherwise records
  // the opened identifier and counts the creation.
  if (!gFake.createJoystickOk || !JoystickAttached(guid)) return false;
  std::memcpy(gFake.openedGuid, guid, sizeof gFake.openedGuid);
  gFake.joystickOpen = true;
  ++gFake.joystickCreations;
  return true;
}

int32_t JoystickObjects(int32_t* objects, int32_t limit) {
  int32_t count = 0;
  // Copies the scripted objects up to limit; the count returned never exceeds limit and the rest
  // are dropped.
  for (int32_t object : gFake.objects) {
    if (count < limit) objects[count++] = object;
  }
  return count;
}

bool JoystickCapsOf(JoystickCaps* caps) {
  *caps = gFake.caps;
  // The caps are copied even when no joystick is open; only the return value tells whether one is.
  return gFake.joystickOpen;
}

bool SetAxisRange(int32_t, int32_t, int32_t) { return gFake.axesOk; }

// An axis out of range is refused before storing; within range the dead zone is stored even when
// axesOk scripts a failure.
bool SetAxisDeadZone(int32_t axis, int32_t deadZone) {
  if (axis < 0 || axis >= kJoyAxisCount) return false;
  gFake.deadZones[axis] = deadZone;
  return gFake.axesOk;
}

int32_t ReadJoystickState(JoystickDeviceState* state) {
  // A negative joystickResult fails every read while it is set, unlike the keyboard and mouse
  // results; the state is then left unchanged.
  if (gFake.joystickResult < 0) return gFake.joystickResult;
  *state = gFake.joystick;
  return kInputResultOk;
}

bool SetAutoCenter(bool on) {
  gFake.autoCenter = on;
  Log(on ? "autocenter on" : "autocenter off");
  return true;
}

// Any type other than the constant effect is answered from hasPeriodic.
bool HasEffectType(int32_t type) { return type == kEffectConstant ? gFake.hasConstant : gFake.hasPeriodic; }

int32_t CreateEffect(const ForceEffectDesc* desc) {
  gFake.madeEffects.push_back(*desc);
  // Handles count up from nextEffect, which is 1 after install, so the first effect is 1 and the
  // second 2; each stays in liveEffects until released.
  int32_t handle = gFake.nextEffect++;
  gFake.liveEffects.push_back(handle);
  Log("effect " + std::to_string(handle));
  return handle;
}

// Only the first direction component is recorded.
bool SetEffectDirection(int32_t, int32_t direction0, int32_t) {
  gFake.directions.push_back(direction0);
  return true;
}

bool StartEffect(int32_t effect) {
  gFake.started.push_back(effect);
  return true;
}

void ReleaseEffect(int32_t effect) {
  // Removes every copy of the handle; an unknown handle changes nothing.
  gFake.liveEffects.erase(std::remove(gFake.liveEffects.begin(), gFake.liveEffects.end(), effect),
                          gFake.liveEffects.end());
}

int32_t LegacyJoystickCount() { return gFake.legacyCount; }

bool LegacyJoystickPosition_(int32_t index, LegacyJoystickPosition* position) {
  // The index must be below legacyCount and at most 1, as legacy holds two positions; legacyCount
  // 3 with index 2 fails.
  if (index < 0 || index >= gFake.legacyCount || index > 1) return false;
  *position = gFake.legacy[index];
  return true;
}

const char* KeyName(int32_t scan) {
  auto found = gFake.keyNames.find(scan);
  // Unknown scan codes answer null; the pointer is into keyNames, so it stays valid only while
  // that entry is unchanged.
  return found == gFake.keyNames.end() ? nullptr : found->second.c_str();
}

int32_t KeyCharacter(int32_t, bool, char*, int32_t) { return 0; }

bool CursorPosition(int32_t* x, int32_t* y) {
  *x = gFake.cursorX;
  *y = gFake.cursorY;
  return true;
}

// Warps are recorded in order and move nothing, so CursorPosition keeps answering cursorX and
// cursorY.
void SetCursorPosition(int32_t x, int32_t y) { gFake.warps.emplace_back(x, y); }
void ShowCursor(bool show) { gFake.cursorShown = show; }

int32_t TranslateMessage(const OsMessage* message, WindowMessage* out, int32_t limit) {
  // Looked up by the message's code; an unscripted code yields no messages, and at most limit are
  // copied.
  auto found = gFake.translations.find(message->code);
  if (found == gFake.translations.end()) return 0;
  int32_t count = 0;
  for (const WindowMessage& m : found->second) {
    if (count < limit) out[count++] = m;
  }
  return count;
}

// Aggregate initialisation fills InputBackend by position, so this list must follow the order of
// that struct's members.
const InputBackend kFake = {
    Open, Close, BeginPoll, CreateDevice, BindWindow, SetBufferSize, NeedsPolling, ReadBuffered,
    ReadMouseState, ReleaseDevice, Acquire, Unacquire, Poll, JoystickAttached, JoystickAt,
    CreateJoystick, JoystickObjects, JoystickCapsOf, SetAxisRange, SetAxisDeadZone, ReadJoystickState,
    SetAutoCenter, HasEffectType, CreateEffect, SetEffectDirection, StartEffect, ReleaseEffect,
    LegacyJoystickCount, LegacyJoystickPosition_, KeyName, KeyCharacter, CursorPosition,
    SetCursorPosition, ShowCursor, TranslateMessage,
};

}  // namespace

FakeInput& Fake() { return gFake; }

void FakeInputInstall() {
  // Everything scripted and every flag is reset before installing, so no case sees what an earlier
  // one queued.
  gFake = FakeInput{};
  gKeyboard = gMouse = false;
  gKeyboardAcquired = gMouseAcquired = gJoystickAcquired = false;
  InputUseBackend(&kFake);
  InputSetHost(nullptr);
  KeyRingReset();
}

void FakeInputRemove() {
  // Input is shut down while the fake is still installed, so the shutdown's releases reach it,
  // before host and backend are detached and key state is freed.
  InputShutdown();
  InputSetHost(nullptr);
  InputUseBackend(nullptr);
  KeyRingReset();
  FreeKeyTexts();
}
