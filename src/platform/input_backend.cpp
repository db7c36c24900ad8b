// The input devices over SDL2: keyboard and mouse records from SDL's key and mouse events (taken
// from SDL's queue by the devices, or handed over by the window procedure's adapter), game
// controllers and their force feedback through SDL's joystick and haptic subsystems, the
// keyboard layout's texts, the system cursor, and the translation of window events into the
// main window's messages. An input script (KORVANE_INPUT_SCRIPT) is played back here, each line
// before the poll of its frame: pushed as SDL events and virtual-joystick values, or queued
// straight into the devices when SDL's events do not run. Called by the input Parts through
// the InputBackend table only; never reads SDL's keyboard state, so pushed events drive it.
#include "platform/input_backend.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/code_page.h"
#include "platform/input_script.h"
#include "platform/os.h"
#include "platform/window.h"
#include "platform/window_sdl.h"

namespace {

// Keyboard scan code -> SDL scancode for every scan code the key table names.
struct ScanPair {
  // Scan codes are the key table's one-byte numbers; ScanCodeFromSdl and SdlFromScanCode walk this
  // table linearly in each direction and return the first match, or 0 when a code is absent, which
  // every caller here reads as no key.
  uint8_t scan;
  SDL_Scancode sdl;
};
const ScanPair kScanPairs[] = {
    {1, SDL_SCANCODE_ESCAPE}, {2, SDL_SCANCODE_1}, {3, SDL_SCANCODE_2}, {4, SDL_SCANCODE_3},
    {5, SDL_SCANCODE_4}, {6, SDL_SCANCODE_5}, {7, SDL_SCANCODE_6}, {8, SDL_SCANCODE_7},
    {9, SDL_SCANCODE_8}, {10, SDL_SCANCODE_9}, {11, SDL_SCANCODE_0}, {12, SDL_SCANCODE_MINUS},
    {13, SDL_SCANCODE_EQUALS}, {14, SDL_SCANCODE_BACKSPACE}, {15, SDL_SCANCODE_TAB}, {16, SDL_SCANCODE_Q},
    {17, SDL_SCANCODE_W}, {18, SDL_SCANCODE_E}, {19, SDL_SCANCODE_R}, {20, SDL_SCANCODE_T},
    {21, SDL_SCANCODE_Y}, {22, SDL_SCANCODE_U}, {23, SDL_SCANCODE_I}, {24, SDL_SCANCODE_O},
    {25, SDL_SCANCODE_P}, {26, SDL_SCANCODE_LEFTBRACKET}, {27, SDL_SCANCODE_RIGHTBRACKET},
    {28, SDL_SCANCODE_RETURN}, {29, SDL_SCANCODE_LCTRL}, {30, SDL_SCANCODE_A}, {31, SDL_SCANCODE_S},
    {32, SDL_SCANCODE_D}, {33, SDL_SCANCODE_F}, {34, SDL_SCANCODE_G}, {35, SDL_SCANCODE_H},
    {36, SDL_SCANCODE_J}, {37, SDL_SCANCODE_K}, {38, SDL_SCANCODE_L}, {39, SDL_SCANCODE_SEMICOLON},
    {40, SDL_SCANCODE_APOSTROPHE}, {41, SDL_SCANCODE_GRAVE}, {42, SDL_SCANCODE_LSHIFT},
    {43, SDL_SCANCODE_BACKSLASH}, {44, SDL_SCANCODE_Z}, {45, SDL_SCANCODE_X}, {46, SDL_SCANCODE_C},
    {47, SDL_SCANCODE_V}, {48, SDL_SCANCODE_B}, {49, SDL_SCANCODE_N}, {50, SDL_SCANCODE_M},
    {51, SDL_SCANCODE_COMMA}, {52, SDL_SCANCODE_PERIOD}, {53, SDL_SCANCODE_SLASH}, {54, SDL_SCANCODE_RSHIFT},
    {55, SDL_SCANCODE_KP_MULTIPLY}, {56, SDL_SCANCODE_LALT}, {57, SDL_SCANCODE_SPACE},
    {58, SDL_SCANCODE_CAPSLOCK}, {59, SDL_SCANCODE_F1}, {60, SDL_SCANCODE_F2}, {61, SDL_SCANCODE_F3},
    {62, SDL_SCANCODE_F4}, {63, SDL_SCANCODE_F5}, {64, SDL_SCANCODE_F6}, {65, SDL_SCANCODE_F7},
    {66, SDL_SCANCODE_F8}, {67, SDL_SCANCODE_F9}, {68, SDL_SCANCODE_F10}, {69, SDL_SCANCODE_NUMLOCKCLEAR},
    {70, SDL_SCANCODE_SCROLLLOCK}, {71, SDL_SCANCODE_KP_7}, {72, SDL_SCANCODE_KP_8}, {73, SDL_SCANCODE_KP_9},
    {74, SDL_SCANCODE_KP_MINUS}, {75, SDL_SCANCODE_KP_4}, {76, SDL_SCANCODE_KP_5}, {77, SDL_SCANCODE_KP_6},
    {78, SDL_SCANCODE_KP_PLUS}, {79, SDL_SCANCODE_KP_1}, {80, SDL_SCANCODE_KP_2}, {81, SDL_SCANCODE_KP_3},
    {82, SDL_SCANCODE_KP_0}, {83, SDL_SCANCODE_KP_PERIOD}, {86, SDL_SCANCODE_NONUSBACKSLASH},
    {87, SDL_SCANCODE_F11}, {88, SDL_SCANCODE_F12}, {100, SDL_SCANCODE_F13}, {101, SDL_SCANCODE_F14},
    {102, SDL_SCANCODE_F15}, {112, SDL_SCANCODE_INTERNATIONAL2}, {115, SDL_SCANCODE_INTERNATIONAL1},
    {121, SDL_SCANCODE_INTERNATIONAL4}, {123, SDL_SCANCODE_INTERNATIONAL5}, {125, SDL_SCANCODE_INTERNATIONAL3},
    {141, SDL_SCANCODE_KP_EQUALS}, {144, SDL_SCANCODE_AUDIOPREV}, {149, SDL_SCANCODE_STOP},
    {153, SDL_SCANCODE_AUDIONEXT}, {156, SDL_SCANCODE_KP_ENTER}, {157, SDL_SCANCODE_RCTRL},
    {160, SDL_SCANCODE_AUDIOMUTE}, {161, SDL_SCANCODE_CALCULATOR}, {162, SDL_SCANCODE_AUDIOPLAY},
    {164, SDL_SCANCODE_AUDIOSTOP}, {174, SDL_SCANCODE_VOLUMEDOWN}, {176, SDL_SCANCODE_VOLUMEUP},
    {178, SDL_SCANCODE_AC_HOME}, {179, SDL_SCANCODE_KP_COMMA}, {181, SDL_SCANCODE_KP_DIVIDE},
    {183, SDL_SCANCODE_PRINTSCREEN}, {184, SDL_SCANCODE_RALT}, {197, SDL_SCANCODE_PAUSE},
    {199, SDL_SCANCODE_HOME}, {200, SDL_SCANCODE_UP}, {201, SDL_SCANCODE_PAGEUP}, {203, SDL_SCANCODE_LEFT},
    {205, SDL_SCANCODE_RIGHT}, {207, SDL_SCANCODE_END}, {208, SDL_SCANCODE_DOWN}, {209, SDL_SCANCODE_PAGEDOWN},
    {210, SDL_SCANCODE_INSERT}, {211, SDL_SCANCODE_DELETE}, {219, SDL_SCANCODE_LGUI}, {220, SDL_SCANCODE_RGUI},
    {221, SDL_SCANCODE_APPLICATION}, {222, SDL_SCANCODE_POWER}, {223, SDL_SCANCODE_SLEEP},
    {229, SDL_SCANCODE_AC_SEARCH}, {230, SDL_SCANCODE_AC_BOOKMARKS}, {231, SDL_SCANCODE_AC_REFRESH},
    {232, SDL_SCANCODE_AC_STOP}, {233, SDL_SCANCODE_AC_FORWARD}, {234, SDL_SCANCODE_AC_BACK},
    {235, SDL_SCANCODE_COMPUTER}, {236, SDL_SCANCODE_MAIL}, {237, SDL_SCANCODE_MEDIASELECT},
};

// Keys the window-message path names by virtual key; letters and digits use their upper-case
// ASCII value.
struct VirtualPair {
  // Looked up by VirtualKeyOf before its range rules for function keys, letters and digits, so a
  // key listed here wins over those rules.
  SDL_Keycode key;
  uint32_t virtualKey;
};
const VirtualPair kVirtualPairs[] = {
    {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9}, {SDLK_RETURN, 13}, {SDLK_PAUSE, 19}, {SDLK_ESCAPE, 27},
    {SDLK_SPACE, 32}, {SDLK_PAGEUP, 33}, {SDLK_PAGEDOWN, 34}, {SDLK_END, 35}, {SDLK_HOME, 36},
    {SDLK_LEFT, 37}, {SDLK_UP, 38}, {SDLK_RIGHT, 39}, {SDLK_DOWN, 40}, {SDLK_PRINTSCREEN, 44},
    {SDLK_INSERT, 45}, {SDLK_DELETE, 46}, {SDLK_NUMLOCKCLEAR, 144}, {SDLK_SCROLLLOCK, 145},
};
// F1 to F12 count up from this value, so SDLK_F5 becomes 116.
constexpr uint32_t kVirtualF1 = 112;

// What Shift makes of the unshifted ASCII keys of the layout.
constexpr const char kUnshifted[] = "1234567890-=[];'\\,./`";
// Paired by position with kUnshifted: KeyCharacter finds the key in that string and takes the
// character at the same index here, so '1' becomes '!' and '`' becomes '~'. Both strings hold 21
// characters, and they must stay the same length.
constexpr const char kShifted[] = "!@#$%^&*()_+{}:\"|<>?~";

// Records a device's buffer holds until SetBufferSize changes it; the keyboard starts at 50 and
// the mouse at 128.
constexpr int32_t kDefaultKeyRecords = 50;
constexpr int32_t kDefaultMouseRecords = 128;
// The default axis range runs from -65535 to 65535, centre 0. CreateJoystick resets every axis to
// it.
constexpr int32_t kAxisLimit = 65535;
constexpr int32_t kSdlAxisMax = 32767;
// Dead zones are in ten-thousandths of a half deflection: 10000 covers the whole axis, 2000 the
// inner fifth.
constexpr int32_t kDeadZoneMax = 10000;
// The virtual stick attached for an input script has this many axes, buttons and hats. Script axis
// and button numbers index into them.
constexpr int32_t kVirtualAxes = 6;
constexpr int32_t kVirtualButtons = 32;
constexpr int32_t kVirtualHats = 1;
// Added to a signed SDL axis reading to give the legacy unsigned position: -32768 becomes 0, 0
// becomes 32768, and 32767 becomes 65535.
constexpr int32_t kLegacyCentre = 32768;
// Only the first four buttons of a legacy stick are reported, as bits 0 to 3.
constexpr uint32_t kLegacyButtons = 4;

struct Effect {
  // The handle is one more than SDL's id, so a handle of 0 can mean failure and CreateEffect
  // returns 0 when SDL refuses.
  int handle;  // SDL's effect id + 1
  int id;
  // The effect description is kept so that SetEffectDirection can change its direction and hand
  // the whole effect back to SDL_HapticUpdateEffect.
  SDL_HapticEffect effect;
};

// One buffered device, keyboard or mouse; an empty Device{} means it was never created or has been
// released.
struct Device {
  bool exists = false;
  bool acquired = false;
  // Push drops a new record once the buffer holds this many.
  int32_t limit = 0;
  // Set when a record was dropped; stays set until ReadBuffered reports it once or flushes the
  // buffer.
  bool overflow = false;
  std::deque<InputRecord> records;
};

// All backend state lives in one global, reset to its defaults by Open and by Close.
struct SdlInput {
  bool open = false;
  bool joysticks = false;  // SDL's joystick subsystem started by us
  bool haptics = false;
  // The joystick has no Device: it is read directly from SDL, never buffered.
  Device keyboard, mouse;
  // A bit per button index from MouseButtonIndex, kept from the button events that Accept takes;
  // ReadMouseState reports the buttons from these bits.
  uint32_t mouseHeld = 0;
  // The game controller.
  SDL_Joystick* joystick = nullptr;
  bool joystickAcquired = false;
  SDL_Haptic* haptic = nullptr;
  int32_t deadZone[kJoyAxisCount] = {};
  int32_t rangeMin[kJoyAxisCount] = {};
  // Each axis's range and dead zone are set through SetAxisRange and SetAxisDeadZone and used by
  // ScaleAxis.
  int32_t rangeMax[kJoyAxisCount] = {};
  // Effects made on the current haptic device; CloseJoystick destroys them all with it.
  std::vector<Effect> effects;
  // The legacy joysticks, opened on first reading.
  SDL_Joystick* legacy[2] = {};
  // Events queued when SDL's event system does not run.
  std::deque<SDL_Event> queued;
  // The input script.
  std::vector<InputScriptLine> script;
  // Index of the next script line still to be played; BeginPoll moves it forward.
  size_t scriptNext = 0;
  // Counts calls to BeginPoll; a line plays on the call where this count has reached its frame.
  uint32_t frame = 0;
  SDL_Joystick* virtualJoystick = nullptr;
  // SDL's device index of the attached virtual stick, or -1 when none is attached.
  int virtualIndex = -1;
};
// Reached only through the table's functions and the three functions after the namespace; nothing
// here locks it.
SdlInput gSdl;

bool EventsRun() { return SDL_WasInit(SDL_INIT_EVENTS) != 0; }
bool VideoRuns() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The joystick kind, like any unknown kind, has no Device and yields null. Callers handle it
// before they ask.
Device* DeviceOf(int32_t kind) {
  if (kind == kInputDeviceKeyboard) return &gSdl.keyboard;
  if (kind == kInputDeviceMouse) return &gSdl.mouse;
  return nullptr;
}

// When the buffer is full, the newest record is the one lost, and the ones already waiting are
// kept.
void Push(Device* device, uint32_t offset, int32_t data) {
  if (static_cast<int32_t>(device->records.size()) >= device->limit) {
    device->overflow = true;
    return;
  }
  device->records.push_back(InputRecord{offset, data});
}

// Any other SDL button gives -1, and Accept drops its events.
int32_t MouseButtonIndex(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// The reverse of MouseButtonIndex, used for script click lines; the index must lie from 0 to 4.
uint8_t SdlMouseButton(int32_t index) {
  static const uint8_t kButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2};
  return kButtons[index];
}

bool IsKeyEvent(uint32_t type) { return type == SDL_KEYDOWN || type == SDL_KEYUP; }
bool IsMouseEvent(uint32_t type) {
  return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP || type == SDL_MOUSEWHEEL;
}

// Takes a key or mouse event into its device's buffer; false when no device wants it.
bool Accept(const SDL_Event& event) {
  // The event counts as the keyboard's once a keyboard device exists, even if nothing is recorded.
  // When the keyboard is not acquired, or the key is auto-repeating, the event is swallowed: it
  // reaches neither the buffer nor TranslateMessage.
  if (IsKeyEvent(event.type)) {
    if (!gSdl.keyboard.exists) return false;
    if (!gSdl.keyboard.acquired || event.key.repeat) return true;
    int32_t scan = ScanCodeFromSdl(event.key.keysym.scancode);
    // Keys outside kScanPairs have scan code 0 and leave no record, though the event is still
    // swallowed.
    if (scan != 0) Push(&gSdl.keyboard, static_cast<uint32_t>(scan), event.type == SDL_KEYDOWN ? kRecordDown : 0);
    return true;
  }
  if (!IsMouseEvent(event.type)) return false;
  if (!gSdl.mouse.exists) return false;
  // Same for the mouse: when it exists but is not acquired, its events are taken and recorded
  // nowhere.
  if (!gSdl.mouse.acquired) return true;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Motion gives up to two relative records, one for X and one for Y, and an axis that did not
      // move gives none.
      if (event.motion.xrel != 0) Push(&gSdl.mouse, kMouseRecordX, event.motion.xrel);
      if (event.motion.yrel != 0) Push(&gSdl.mouse, kMouseRecordY, event.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int32_t index = MouseButtonIndex(event.button.button);
      if (index < 0) break;
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      // The held bits are updated before Push, so ReadMouseState stays right even when the record
      // is dropped on overflow.
      if (down) gSdl.mouseHeld |= 1u << index;
      else gSdl.mouseHeld &= ~(1u << index);
      Push(&gSdl.mouse, kMouseRecordButton0 + static_cast<uint32_t>(index), down ? kRecordDown : 0);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports reversed values; negating them gives every wheel the same sign.
      // Two notches towards the user on a flipped wheel come in as y = 2 and are stored as -2 *
      // kWheelNotch.
      int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      if (notches != 0) Push(&gSdl.mouse, kMouseRecordWheel, notches * kWheelNotch);
      break;
    }
    default: break;
  }
  return true;
}

// Moves the waiting key and mouse events of the devices that exist into their buffers.
void Intake() {
  // Events queued by PlayLine while SDL's events were not running go first, so script input keeps
  // its order ahead of anything newer. They are dropped when their device does not exist.
  while (!gSdl.queued.empty()) {
    Accept(gSdl.queued.front());
    gSdl.queued.pop_front();
  }
  // SDL's own queue is read only for the devices that exist, so key or mouse events with no device
  // stay in SDL's queue for the window's message path.
  if (!EventsRun()) return;
  SDL_Event events[64];
  if (gSdl.keyboard.exists) {
    int got;
    // Takes the events 64 at a time until none of the type range is left.
    while ((got = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYUP)) > 0) {
      for (int i = 0; i < got; ++i) Accept(events[i]);
    }
  }
  if (gSdl.mouse.exists) {
    int got;
    // SDL_MOUSEMOTION to SDL_MOUSEWHEEL is the contiguous range that holds motion, both button
    // events and the wheel.
    while ((got = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL)) > 0) {
      for (int i = 0; i < got; ++i) Accept(events[i]);
    }
  }
}

// Compares the whole GUID; with two identical controllers plugged in, the lower device index is
// found.
int JoystickIndexOf(const uint8_t* guid) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    SDL_JoystickGUID candidate = SDL_JoystickGetDeviceGUID(i);
    if (std::memcmp(candidate.data, guid, sizeof candidate.data) == 0) return i;
  }
  return -1;
}

// ---- the input script ------------------------------------------------------------------------

bool ScriptUsesJoystick() {
  // Only axis, button and hat lines need the virtual stick, so LoadScript attaches one only when
  // the script has such a line.
  for (const InputScriptLine& line : gSdl.script) {
    if (line.kind == kScriptAxis || line.kind == kScriptButton || line.kind == kScriptHat) return true;
  }
  return false;
}

// Why the input script could not be played ("input script <file>: ..."), empty when it was read
// whole or none was asked for; kept across the devices' reopening until the next load.
std::string gScriptFailure;
// True only when opening the script failed with ENOENT, so a caller can treat a missing script
// apart from a broken one.
bool gScriptMissing = false;

// An input script is a test's or the demo's few thousand lines at most: one far larger is no
// script, and reading it whole would take its size in memory and the time to parse it.
constexpr int64_t kInputScriptLimit = int64_t(64) << 20;

// Always returns false, so a caller can write `return FailScript(...)`.
bool FailScript(const char* path, const std::string& what, bool missing = false) {
  gScriptFailure = std::string("input script ") + path + ": " + what;
  gScriptMissing = missing;
  return false;
}

// Reads the script whole and parses it into gSdl.script; false with gScriptFailure set.
bool ReadScriptFile(const char* path) {
  // Clearing errno first means the errno read after a failed open was set by that open.
  OsReadOpen why = OsReadOpen::kMissing;
  errno = 0;
  FILE* file = OsOpenReadFile(path, &why);
  if (!file) {
    // The special refusals get their own text. Any other refusal quotes the system's error.
    if (why == OsReadOpen::kNotPlain) return FailScript(path, kOsNotPlainFileText);
    if (why == OsReadOpen::kFolder) return FailScript(path, "a folder, not a file");
    const int error = errno;
    return FailScript(path, std::string("cannot be opened (") + std::strerror(error) + ")", error == ENOENT);
  }
  struct stat info {};
  // If fstat fails the size counts as 0, and the read loop below still enforces the bound.
  const int64_t size = fstat(fileno(file), &info) == 0 ? int64_t(info.st_size) : 0;
  if (size > kInputScriptLimit) {
    std::fclose(file);
    return FailScript(path, std::to_string(size) + " bytes, more than an input script may hold (" +
                                std::to_string(kInputScriptLimit) + " at most)");
  }
  std::string text;
  char buffer[4096];
  size_t got;
  errno = 0;
  // Reading stops once the text has reached the bound, so a file that grows after fstat cannot be
  // read without end. The last chunk may pass the bound, which the check below catches.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && int64_t(text.size()) < kInputScriptLimit) {
    text.append(buffer, got);
  }
  // A read error with errno left at 0 is reported as EIO, so the message always has a reason.
  const int readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (readError != 0) return FailScript(path, std::string("cannot be read (") + std::strerror(readError) + ")");
  // A file that grew while it was read is still held to the bound.
  if (int64_t(text.size()) > kInputScriptLimit) {
    return FailScript(path, "more bytes than an input script may hold (" + std::to_string(kInputScriptLimit) + " at most)");
  }
  std::string error;
  if (!ReadInputScript(text.data(), text.size(), &gSdl.script, &error)) {
    // The reader's text starts with what it reads; the file's name goes in behind that.
    const std::string prefix = "input script ";
    return FailScript(path, error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error);
  }
  return true;
}

// Clears the previous script and its failure first. With no KORVANE_INPUT_SCRIPT set, the result
// is an empty script and no failure.
void LoadScript() {
  gSdl.script.clear();
  gSdl.scriptNext = 0;
  gSdl.frame = 0;
  gScriptFailure.clear();
  gScriptMissing = false;
  const char* path = std::getenv("KORVANE_INPUT_SCRIPT");
  if (!path || !*path) return;
  if (!ReadScriptFile(path)) return;
  if (gSdl.joysticks && ScriptUsesJoystick()) {
    // Attached only when the joystick subsystem is ours and started. The stick then joins SDL's
    // device list, where JoystickAt and CreateJoystick find it like any other controller.
    gSdl.virtualIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, kVirtualAxes, kVirtualButtons,
                                                  kVirtualHats);
    if (gSdl.virtualIndex >= 0) gSdl.virtualJoystick = SDL_JoystickOpen(gSdl.virtualIndex);
  }
}

// The stick is closed before it is detached. Close calls this before it quits the joystick
// subsystem.
void UnloadScript() {
  if (gSdl.virtualJoystick) SDL_JoystickClose(gSdl.virtualJoystick);
  if (gSdl.virtualIndex >= 0) SDL_JoystickDetachVirtual(gSdl.virtualIndex);
  gSdl.virtualJoystick = nullptr;
  gSdl.virtualIndex = -1;
  gSdl.script.clear();
  gSdl.scriptNext = 0;
}

// Key lines carry an SDL scancode in a and down in b. Mouse lines carry relative x and y, click
// lines a button index and down, and wheel lines a notch count.
void PlayLine(const InputScriptLine& line) {
  SDL_Event event{};
  switch (line.kind) {
    case kScriptKey:
      // The key code is filled in from the scancode, because TranslateMessage maps virtual keys
      // from keysym.sym.
      event.type = line.b ? SDL_KEYDOWN : SDL_KEYUP;
      event.key.state = line.b ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.scancode = static_cast<SDL_Scancode>(line.a);
      event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(line.a));
      break;
    case kScriptMouse:
      event.type = SDL_MOUSEMOTION;
      event.motion.xrel = line.a;
      event.motion.yrel = line.b;
      break;
    case kScriptClick:
      event.type = line.b ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      event.button.button = SdlMouseButton(line.a);
      event.button.state = line.b ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      break;
    case kScriptWheel:
      event.type = SDL_MOUSEWHEEL;
      event.wheel.y = line.a;
      event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      break;
    // Stick lines set the virtual stick's values at once, without any event, and do nothing when
    // no virtual stick was attached.
    case kScriptAxis:
      if (gSdl.virtualJoystick) SDL_JoystickSetVirtualAxis(gSdl.virtualJoystick, line.a, static_cast<Sint16>(line.b));
      return;
    case kScriptButton:
      if (gSdl.virtualJoystick) SDL_JoystickSetVirtualButton(gSdl.virtualJoystick, line.a, static_cast<Uint8>(line.b));
      return;
    case kScriptHat:
      if (gSdl.virtualJoystick) SDL_JoystickSetVirtualHat(gSdl.virtualJoystick, 0, static_cast<Uint8>(line.a));
      return;
    default: return;
  }
  // Without SDL's event system the event waits in gSdl.queued, and Intake takes it before anything
  // else.
  if (EventsRun()) SDL_PushEvent(&event);
  else gSdl.queued.push_back(event);
}

// ---- the table's functions -------------------------------------------------------------------

bool Open() {
  // Wipes all state from an earlier session, devices and script included.
  gSdl = SdlInput{};
  gSdl.open = true;
  // SDL drops a stick's changes while none of its windows has the keyboard focus, and a window
  // nobody sits in front of (headless, or hidden behind another) never gets it: the scripted
  // stick would never move. Whether the stick counts is ours to say: the devices are released
  // when the window is deactivated and acquired again when it comes back.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // The subsystems are started here and stopped in Close only when these flags say they were
  // started here.
  gSdl.joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  // The stick is read, not listened to: its events would only pile up in the queue.
  if (gSdl.joysticks) SDL_JoystickEventState(SDL_IGNORE);
  // Haptics are tried only when joysticks started.
  gSdl.haptics = gSdl.joysticks && SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
  // Must follow the joystick start, because the script's virtual stick needs the subsystem.
  LoadScript();
  return true;
}

// With no haptic device the list is only cleared.
void ReleaseEffects() {
  for (const Effect& effect : gSdl.effects) {
    if (gSdl.haptic) SDL_HapticDestroyEffect(gSdl.haptic, effect.id);
  }
  gSdl.effects.clear();
}

// Effects go before the haptic device they belong to, and the haptic device before the stick it
// was opened from.
void CloseJoystick() {
  ReleaseEffects();
  if (gSdl.haptic) SDL_HapticClose(gSdl.haptic);
  gSdl.haptic = nullptr;
  if (gSdl.joystick) SDL_JoystickClose(gSdl.joystick);
  gSdl.joystick = nullptr;
  gSdl.joystickAcquired = false;
}

// A second Close, or one without Open, does nothing.
void Close() {
  if (!gSdl.open) return;
  CloseJoystick();
  for (SDL_Joystick*& legacy : gSdl.legacy) {
    if (legacy) SDL_JoystickClose(legacy);
    legacy = nullptr;
  }
  UnloadScript();
  // Relative mode would otherwise outlive the mouse device, which switched it on in Acquire.
  if (VideoRuns()) SDL_SetRelativeMouseMode(SDL_FALSE);
  if (gSdl.haptics) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  if (gSdl.joysticks) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  gSdl = SdlInput{};
}

// Lines are played in list order, and the walk stops at the first line due later. Lines due at
// frame 0 play on the first call. The frame count goes up after playing, so lines of frames 0 and
// 1 play on the first and second calls.
void BeginPoll() {
  while (gSdl.scriptNext < gSdl.script.size() && gSdl.script[gSdl.scriptNext].frame <= gSdl.frame) {
    PlayLine(gSdl.script[gSdl.scriptNext++]);
  }
  ++gSdl.frame;
}

// Recreating a device discards its records and leaves it unacquired; for the mouse it also forgets
// held buttons.
bool CreateDevice(int32_t kind) {
  Device* device = DeviceOf(kind);
  if (!device) return false;
  *device = Device{};
  device->exists = true;
  device->limit = kind == kInputDeviceKeyboard ? kDefaultKeyRecords : kDefaultMouseRecords;
  if (kind == kInputDeviceMouse) gSdl.mouseHeld = 0;
  return true;
}

// The window is not used: SDL delivers input to whichever window it has. The call only reports
// whether the device is there.
bool BindWindow(int32_t kind, void*) {
  if (kind == kInputDeviceJoystick) return gSdl.joystick != nullptr;
  Device* device = DeviceOf(kind);
  return device && device->exists;
}

// A smaller limit drops no records that are already waiting; it only stops Push until the buffer
// falls below it.
bool SetBufferSize(int32_t kind, int32_t records) {
  Device* device = DeviceOf(kind);
  if (!device || !device->exists || records <= 0) return false;
  device->limit = records;
  return true;
}

// SDL keeps its devices current itself.
bool NeedsPolling(int32_t) { return false; }

// On entry *count is how many records fit; on return it is how many were taken. Intake runs first,
// so the records include SDL events since the last read.
int32_t ReadBuffered(int32_t kind, InputRecord* records, int32_t* count) {
  Device* device = DeviceOf(kind);
  if (!device || !device->exists || !count) return kInputResultFailed;
  if (!device->acquired) return kInputResultNotAcquired;
  Intake();
  // A null records pointer flushes the buffer and clears its overflow.
  if (!records) {
    device->records.clear();
    device->overflow = false;
    *count = 0;
    return kInputResultOk;
  }
  int32_t taken = 0;
  while (taken < *count && !device->records.empty()) {
    records[taken++] = device->records.front();
    device->records.pop_front();
  }
  *count = taken;
  const bool overflow = device->overflow;
  device->overflow = false;
  // Overflow is reported on the read after records were dropped, together with the records still
  // left.
  return overflow ? kInputResultBufferOverflow : kInputResultOk;
}

// Only the buttons are filled. The rest of the state stays zero, because motion arrives only as
// buffered records.
int32_t ReadMouseState(MouseDeviceState* state) {
  if (!gSdl.mouse.exists) return kInputResultFailed;
  if (!gSdl.mouse.acquired) return kInputResultNotAcquired;
  *state = MouseDeviceState{};
  for (int32_t b = 0; b < kMouseButtonCount; ++b) {
    if (gSdl.mouseHeld & (1u << b)) state->buttons[b] = kRecordDown;
  }
  return kInputResultOk;
}

void ReleaseDevice(int32_t kind) {
  if (kind == kInputDeviceJoystick) {
    CloseJoystick();
    return;
  }
  Device* device = DeviceOf(kind);
  // The device is emptied and no longer exists, so it swallows no more events until CreateDevice
  // runs again.
  if (device) *device = Device{};
}

// Acquiring the stick only sets a flag. ReadJoystickState and Poll refuse until it is set.
int32_t Acquire(int32_t kind) {
  if (kind == kInputDeviceJoystick) {
    if (!gSdl.joystick) return kInputResultFailed;
    gSdl.joystickAcquired = true;
    return kInputResultOk;
  }
  Device* device = DeviceOf(kind);
  if (!device || !device->exists) return kInputResultFailed;
  device->acquired = true;
  // The exclusive mouse: the pointer stays in the window and only its motion counts.
  if (kind == kInputDeviceMouse && VideoRuns()) SDL_SetRelativeMouseMode(SDL_TRUE);
  return kInputResultOk;
}

void Unacquire(int32_t kind) {
  if (kind == kInputDeviceJoystick) {
    gSdl.joystickAcquired = false;
    return;
  }
  Device* device = DeviceOf(kind);
  if (!device) return;
  device->acquired = false;
  if (kind == kInputDeviceMouse && VideoRuns()) SDL_SetRelativeMouseMode(SDL_FALSE);
}

int32_t Poll(int32_t kind) {
  // An open stick that is not acquired reports NotAcquired rather than Failed.
  if (kind == kInputDeviceJoystick) return gSdl.joystickAcquired ? kInputResultOk : kInputResultNotAcquired;
  Device* device = DeviceOf(kind);
  if (!device || !device->exists) return kInputResultFailed;
  return device->acquired ? kInputResultOk : kInputResultNotAcquired;
}

bool JoystickAttached(const uint8_t* guid) {
  if (!gSdl.joysticks || !guid) return false;
  // Refreshes SDL's device list before the search, so a newly plugged controller is found.
  SDL_JoystickUpdate();
  return JoystickIndexOf(guid) >= 0;
}

bool JoystickAt(int32_t index, uint8_t* guid) {
  if (!gSdl.joysticks || index < 0) return false;
  // The device list is refreshed only for index 0, so a walk from 0 upward reads one list that
  // cannot change partway through.
  if (index == 0) SDL_JoystickUpdate();
  if (index >= SDL_NumJoysticks()) return false;
  SDL_JoystickGUID found = SDL_JoystickGetDeviceGUID(index);
  std::memcpy(guid, found.data, sizeof found.data);
  return true;
}

bool CreateJoystick(const uint8_t* guid) {
  // The previous stick and its effects are closed even when opening the new one fails.
  CloseJoystick();
  if (!gSdl.joysticks || !guid) return false;
  const int index = JoystickIndexOf(guid);
  if (index < 0) return false;
  gSdl.joystick = SDL_JoystickOpen(index);
  if (!gSdl.joystick) return false;
  for (int32_t axis = 0; axis < kJoyAxisCount; ++axis) {
    gSdl.rangeMin[axis] = -kAxisLimit;
    gSdl.rangeMax[axis] = kAxisLimit;
    gSdl.deadZone[axis] = 0;
  }
  // A stick without force feedback leaves haptic null, and every effect call then fails or does
  // nothing.
  if (gSdl.haptics && SDL_JoystickIsHaptic(gSdl.joystick) == SDL_TRUE) {
    gSdl.haptic = SDL_HapticOpenFromJoystick(gSdl.joystick);
  }
  return true;
}

// Reports axes first, then one point-of-view entry when the stick has a hat, then a button entry
// per button. Both axes past Rz count as sliders. Entries past limit are not written.
int32_t JoystickObjects(int32_t* objects, int32_t limit) {
  if (!gSdl.joystick) return 0;
  int32_t count = 0;
  auto add = [&](int32_t object) {
    if (count < limit) objects[count++] = object;
  };
  const int axes = SDL_JoystickNumAxes(gSdl.joystick);
  static const int32_t kAxisObjects[] = {kJoyObjectAxisX, kJoyObjectAxisY, kJoyObjectAxisZ, kJoyObjectAxisRz,
                                         kJoyObjectSlider, kJoyObjectSlider};
  for (int a = 0; a < axes && a < kJoyAxisCount; ++a) add(kAxisObjects[a]);
  if (SDL_JoystickNumHats(gSdl.joystick) > 0) add(kJoyObjectPov);
  const int buttons = SDL_JoystickNumButtons(gSdl.joystick);
  for (int b = 0; b < buttons && b < kJoystickButtonCount; ++b) add(kJoyObjectButton);
  return count;
}

bool JoystickCapsOf(JoystickCaps* caps) {
  if (!gSdl.joystick) return false;
  caps->needsPolling = false;
  caps->forceFeedback = gSdl.haptic != nullptr;
  return true;
}

bool SetAxisRange(int32_t axis, int32_t minimum, int32_t maximum) {
  // An empty or reversed range is refused, so ScaleAxis always has a positive half range.
  if (!gSdl.joystick || axis < 0 || axis >= kJoyAxisCount || minimum >= maximum) return false;
  gSdl.rangeMin[axis] = minimum;
  gSdl.rangeMax[axis] = maximum;
  return true;
}

bool SetAxisDeadZone(int32_t axis, int32_t deadZone) {
  if (!gSdl.joystick || axis < 0 || axis >= kJoyAxisCount || deadZone < 0 || deadZone > kDeadZoneMax) return false;
  gSdl.deadZone[axis] = deadZone;
  return true;
}

// An SDL axis value scaled into the axis's range, with the dead zone around the centre taken
// out and the rest stretched so that full deflection still reaches the end of the range.
int32_t ScaleAxis(int32_t axis, int32_t value) {
  const int64_t magnitude = value < 0 ? -int64_t(value) : value;
  const int64_t deadZone = gSdl.deadZone[axis];
  const int64_t scaled = magnitude * kDeadZoneMax;
  const int64_t edge = deadZone * kSdlAxisMax;
  const int64_t centre = (int64_t(gSdl.rangeMin[axis]) + gSdl.rangeMax[axis]) / 2;
  // A dead zone of 10000 holds the axis at its centre, and the check also keeps the divisor below
  // from being zero.
  if (scaled <= edge || deadZone >= kDeadZoneMax) return static_cast<int32_t>(centre);
  const int64_t half = (int64_t(gSdl.rangeMax[axis]) - gSdl.rangeMin[axis]) / 2;
  int64_t out = (scaled - edge) * half / ((kDeadZoneMax - deadZone) * kSdlAxisMax);
  if (out > half) out = half;
  return static_cast<int32_t>(value < 0 ? centre - out : centre + out);
}

// Directions are in hundredths of a degree clockwise from up. A centred hat, or any value not
// listed, gives kPovCentred.
uint32_t PovFromHat(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPovCentred;
  }
}

int32_t ReadJoystickState(JoystickDeviceState* state) {
  if (!gSdl.joystick) return kInputResultFailed;
  if (!gSdl.joystickAcquired) return kInputResultNotAcquired;
  // Refreshes SDL's reading of the stick, because the stick's events are ignored and nothing else
  // updates it.
  SDL_JoystickUpdate();
  // An unplugged stick reports Lost and leaves the state untouched.
  if (SDL_JoystickGetAttached(gSdl.joystick) != SDL_TRUE) return kInputResultLost;
  *state = JoystickDeviceState{};
  const int axes = SDL_JoystickNumAxes(gSdl.joystick);
  int32_t values[kJoyAxisCount] = {};
  // Axes the stick lacks stay 0, not their range's centre.
  for (int a = 0; a < axes && a < kJoyAxisCount; ++a) values[a] = ScaleAxis(a, SDL_JoystickGetAxis(gSdl.joystick, a));
  state->x = values[kJoyAxisX];
  state->y = values[kJoyAxisY];
  state->z = values[kJoyAxisZ];
  state->rz = values[kJoyAxisRz];
  state->sliders[0] = values[kJoyAxisSlider0];
  state->sliders[1] = values[kJoyAxisSlider0 + 1];
  state->pov = SDL_JoystickNumHats(gSdl.joystick) > 0 ? PovFromHat(SDL_JoystickGetHat(gSdl.joystick, 0)) : kPovCentred;
  const int buttons = SDL_JoystickNumButtons(gSdl.joystick);
  for (int b = 0; b < buttons && b < kJoystickButtonCount; ++b) {
    state->buttons[b] = SDL_JoystickGetButton(gSdl.joystick, b) ? kRecordDown : 0;
  }
  return kInputResultOk;
}

bool SetAutoCenter(bool on) {
  if (!gSdl.haptic) return false;
  // A device without auto-centring counts as success, so callers need not check for it.
  if (!(SDL_HapticQuery(gSdl.haptic) & SDL_HAPTIC_AUTOCENTER)) return true;
  return SDL_HapticSetAutocenter(gSdl.haptic, on ? 100 : 0) == 0;
}

bool HasEffectType(int32_t type) {
  if (!gSdl.haptic) return false;
  const unsigned int query = SDL_HapticQuery(gSdl.haptic);
  if (type == kEffectConstant) return (query & SDL_HAPTIC_CONSTANT) != 0;
  // Periodic effects are made as sine waves only, so only sine support counts.
  if (type == kEffectPeriodic) return (query & SDL_HAPTIC_SINE) != 0;
  return false;
}

Uint32 Milliseconds(uint32_t microseconds) {
  // Microseconds to SDL's milliseconds: 2,500,000 gives 2500, and kEffectInfinite becomes SDL's
  // infinite length.
  return microseconds == kEffectInfinite ? SDL_HAPTIC_INFINITY : microseconds / 1000;
}

// Scales 10000 to SDL's 32767, so 5000 gives 16383.
Sint16 Level(int32_t magnitude) { return static_cast<Sint16>(int64_t(magnitude) * 32767 / 10000); }

void SetDirection(SDL_HapticDirection* direction, bool polar, int32_t first, int32_t second) {
  *direction = SDL_HapticDirection{};
  direction->type = polar ? SDL_HAPTIC_POLAR : SDL_HAPTIC_CARTESIAN;
  direction->dir[0] = first;
  direction->dir[1] = second;
}

int32_t CreateEffect(const ForceEffectDesc* desc) {
  if (!gSdl.haptic || !desc) return 0;
  SDL_HapticEffect effect{};
  if (desc->type == kEffectPeriodic) {
    effect.type = SDL_HAPTIC_SINE;
    SetDirection(&effect.periodic.direction, desc->polar, desc->direction[0], desc->direction[1]);
    effect.periodic.length = Milliseconds(desc->durationUs);
    effect.periodic.period = static_cast<Uint16>(desc->periodUs / 1000);
    effect.periodic.magnitude = Level(desc->magnitude);
    effect.periodic.fade_length = static_cast<Uint16>(desc->fadeTimeUs / 1000);
  } else {
    effect.type = SDL_HAPTIC_CONSTANT;
    SetDirection(&effect.constant.direction, desc->polar, desc->direction[0], desc->direction[1]);
    effect.constant.length = Milliseconds(desc->durationUs);
    effect.constant.level = Level(desc->magnitude);
  }
  // The gain is divided by 100, so 5000 sets SDL's gain to 50, and the gain is set only where the
  // device supports it.
  if (SDL_HapticQuery(gSdl.haptic) & SDL_HAPTIC_GAIN) SDL_HapticSetGain(gSdl.haptic, desc->gain / 100);
  const int id = SDL_HapticNewEffect(gSdl.haptic, &effect);
  if (id < 0) return 0;
  // The returned handle is later passed to FindEffect, SetEffectDirection, StartEffect and
  // ReleaseEffect.
  gSdl.effects.push_back(Effect{id + 1, id, effect});
  return id + 1;
}

Effect* FindEffect(int32_t handle) {
  for (Effect& effect : gSdl.effects) {
    if (effect.handle == handle) return &effect;
  }
  return nullptr;
}

bool SetEffectDirection(int32_t handle, int32_t first, int32_t second) {
  Effect* effect = FindEffect(handle);
  if (!effect || !gSdl.haptic) return false;
  SDL_HapticDirection* direction =
      effect->effect.type == SDL_HAPTIC_SINE ? &effect->effect.periodic.direction : &effect->effect.constant.direction;
  // The new direction is always polar, whichever kind of direction the effect was made with.
  SetDirection(direction, true, first, second);
  return SDL_HapticUpdateEffect(gSdl.haptic, effect->id, &effect->effect) == 0;
}

bool StartEffect(int32_t handle) {
  Effect* effect = FindEffect(handle);
  // Runs the effect once.
  return effect && gSdl.haptic && SDL_HapticRunEffect(gSdl.haptic, effect->id, 1) == 0;
}

// An unknown handle does nothing.
void ReleaseEffect(int32_t handle) {
  for (size_t i = 0; i < gSdl.effects.size(); ++i) {
    if (gSdl.effects[i].handle != handle) continue;
    if (gSdl.haptic) SDL_HapticDestroyEffect(gSdl.haptic, gSdl.effects[i].id);
    gSdl.effects.erase(gSdl.effects.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

int32_t LegacyJoystickCount() {
  if (!gSdl.joysticks) return 0;
  SDL_JoystickUpdate();
  // Counts every device SDL lists, the script's virtual stick included.
  return SDL_NumJoysticks();
}

bool LegacyJoystickPositionOf(int32_t index, LegacyJoystickPosition* position) {
  // Only the first two devices can be read this way; each is opened on its first read and stays
  // open until Close.
  if (!gSdl.joysticks || index < 0 || index > 1) return false;
  SDL_Joystick*& stick = gSdl.legacy[index];
  if (!stick) stick = SDL_JoystickOpen(index);
  if (!stick) return false;
  SDL_JoystickUpdate();
  if (SDL_JoystickGetAttached(stick) != SDL_TRUE) return false;
  // Axis 0 is X and axis 1 is Y, moved into 0 to 65535 by kLegacyCentre.
  position->x = static_cast<uint32_t>(SDL_JoystickGetAxis(stick, 0) + kLegacyCentre);
  position->y = static_cast<uint32_t>(SDL_JoystickGetAxis(stick, 1) + kLegacyCentre);
  position->buttons = 0;
  for (uint32_t b = 0; b < kLegacyButtons && static_cast<int>(b) < SDL_JoystickNumButtons(stick); ++b) {
    if (SDL_JoystickGetButton(stick, static_cast<int>(b))) position->buttons |= 1u << b;
  }
  return true;
}

const char* KeyName(int32_t scan) {
  const int32_t sdl = SdlFromScanCode(scan);
  if (sdl == 0) return nullptr;
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(sdl));
  // Null for keys without a mapping and for keys SDL has no name for.
  return name && *name ? name : nullptr;
}

// Writes the character the key types under the current layout as UTF-8 with a terminator. Returns
// its length, or 0 when the key types nothing or the text and terminator do not fit in size bytes.
int32_t KeyCharacter(int32_t scan, bool shift, char* out, int32_t size) {
  const int32_t sdl = SdlFromScanCode(scan);
  if (sdl == 0 || !out || size < 2) return 0;
  SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sdl));
  // Keys that type no character are left out: non-character keys have the scancode bit set,
  // control codes lie below space, and Delete is excluded.
  if (key & SDLK_SCANCODE_MASK || key < SDLK_SPACE || key == SDLK_DELETE) return 0;
  // Shift is applied only to ASCII: letters become upper case and kUnshifted's keys take their
  // kShifted partner.
  if (shift && key < 0x80) {
    if (key >= 'a' && key <= 'z') {
      key = key - 'a' + 'A';
    } else if (const char* at = std::strchr(kUnshifted, static_cast<int>(key)); at && key != 0) {
      key = static_cast<unsigned char>(kShifted[at - kUnshifted]);
    }
  }
  char text[8] = {};
  // SDL key codes of character keys are the characters' code points.
  uint32_t c = static_cast<uint32_t>(key);
  int32_t length;
  if (c < 0x80) {
    text[0] = static_cast<char>(c);
    length = 1;
  } else if (c < 0x800) {
    text[0] = static_cast<char>(0xC0 | (c >> 6));
    text[1] = static_cast<char>(0x80 | (c & 0x3F));
    length = 2;
  } else if (c < 0x10000) {
    text[0] = static_cast<char>(0xE0 | (c >> 12));
    text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[2] = static_cast<char>(0x80 | (c & 0x3F));
    length = 3;
  } else {
    return 0;
  }
  // The terminator needs one more byte, so a one-byte character needs a size of 2.
  if (length >= size) return 0;
  std::memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
  return length;
}

bool CursorPosition(int32_t* x, int32_t* y) {
  if (!VideoRuns()) return false;
  int cx = 0, cy = 0;
  SDL_GetMouseState(&cx, &cy);
  // SDL gives the position in the window's own units, and OsScaleWindowPoint converts it for the
  // caller, measured in the focused window.
  OsScaleWindowPoint(SDL_GetMouseFocus(), &cx, &cy, true);
  *x = cx;
  *y = cy;
  return true;
}

void SetCursorPosition(int32_t x, int32_t y) {
  if (!VideoRuns()) return;
  int wx = x, wy = y;
  // Scaled with the flag clear for the window, then warped within the window that has the mouse
  // focus, which SDL takes a null window to mean.
  OsScaleWindowPoint(SDL_GetMouseFocus(), &wx, &wy, false);
  SDL_WarpMouseInWindow(nullptr, wx, wy);
}

void ShowSystemCursor(bool show) {
  if (VideoRuns()) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

uint32_t VirtualKeyOf(SDL_Keycode key) {
  for (const VirtualPair& pair : kVirtualPairs) {
    if (pair.key == key) return pair.virtualKey;
  }
  // F1 to F12 give 112 to 123, letters their upper-case ASCII value, and digits their own.
  if (key >= SDLK_F1 && key <= SDLK_F12) return kVirtualF1 + static_cast<uint32_t>(key - SDLK_F1);
  if (key >= 'a' && key <= 'z') return static_cast<uint32_t>(key - 'a' + 'A');
  if (key >= '0' && key <= '9') return static_cast<uint32_t>(key);
  return 0;
}

int32_t TranslateMessage(const OsMessage* message, WindowMessage* out, int32_t limit) {
  if (!message || message->kind != kOsMessageEvent || limit < 1) return 0;
  SDL_Event event;
  // The window procedure's adapter hands the SDL event over as raw bytes inside the message.
  std::memcpy(&event, message->event, sizeof event);
  // Keys and mouse of the devices go to their buffers, not to the window.
  if (Accept(event)) return 0;
  int32_t count = 0;
  auto add = [&](uint32_t code, uintptr_t wparam) {
    if (count < limit) out[count++] = WindowMessage{code, wparam, 0};
  };
  // Both a quit and a window's close request become a close command. Focus changes become activate
  // messages, and the input code uses those to release and reacquire the devices.
  switch (event.type) {
    case SDL_QUIT:
      add(kWindowMessageSysCommand, kSysCommandClose);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) add(kWindowMessageActivate, kWindowActive);
      else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) add(kWindowMessageActivate, kWindowInactive);
      else if (event.window.event == SDL_WINDOWEVENT_CLOSE) add(kWindowMessageSysCommand, kSysCommandClose);
      break;
    case SDL_KEYDOWN: {
      uint32_t virtualKey = VirtualKeyOf(event.key.keysym.sym);
      // Only key downs with a virtual key become messages; key ups and other keys give none.
      if (virtualKey != 0) add(kWindowMessageKeyDown, virtualKey);
      break;
    }
    case SDL_TEXTINPUT: {
      std::string text = Utf8ToCodePage(event.text.text);
      // Text arrives as UTF-8 and goes out one message per code-page byte, as many as fit within
      // limit.
      for (unsigned char c : text) add(kWindowMessageChar, c);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      if (event.button.button == SDL_BUTTON_LEFT) {
        add(down ? kWindowMessageLeftDown : kWindowMessageLeftUp, 0);
        // The double-click message follows the down message of the second click.
        if (down && event.button.clicks == 2) add(kWindowMessageLeftDouble, 0);
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        add(down ? kWindowMessageRightDown : kWindowMessageRightUp, 0);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      // Motion that no mouse device took asks the window to set its cursor.
      add(kWindowMessageSetCursor, 0);
      break;
    default: break;
  }
  return count;
}

// The order must match the InputBackend fields one for one, since the table is filled by position.
const InputBackend kSdlBackend = {
    Open,
    Close,
    BeginPoll,
    CreateDevice,
    BindWindow,
    SetBufferSize,
    NeedsPolling,
    ReadBuffered,
    ReadMouseState,
    ReleaseDevice,
    Acquire,
    Unacquire,
    Poll,
    JoystickAttached,
    JoystickAt,
    CreateJoystick,
    JoystickObjects,
    JoystickCapsOf,
    SetAxisRange,
    SetAxisDeadZone,
    ReadJoystickState,
    SetAutoCenter,
    HasEffectType,
    CreateEffect,
    SetEffectDirection,
    StartEffect,
    ReleaseEffect,
    LegacyJoystickCount,
    LegacyJoystickPositionOf,
    KeyName,
    KeyCharacter,
    CursorPosition,
    SetCursorPosition,
    ShowSystemCursor,
    TranslateMessage,
};

}  // namespace

const InputBackend* InputSdlBackend() { return &kSdlBackend; }

// False while no script is loaded, so a run without a script never counts as played out.
bool InputScriptPlayedOut() { return !gSdl.script.empty() && gSdl.scriptNext >= gSdl.script.size(); }

// Null when the last load succeeded or no script was asked for. The text stays valid until the
// next Open or load.
const char* InputScriptFailure(bool* missing) {
  if (missing) *missing = gScriptMissing;
  return gScriptFailure.empty() ? nullptr : gScriptFailure.c_str();
}

int32_t ScanCodeFromSdl(int32_t sdlScancode) {
  for (const ScanPair& pair : kScanPairs) {
    if (pair.sdl == sdlScancode) return pair.scan;
  }
  return 0;
}

int32_t SdlFromScanCode(int32_t scan) {
  for (const ScanPair& pair : kScanPairs) {
    if (pair.scan == scan) return pair.sdl;
  }
  return 0;
}
