// Scripted input for tests and the demo: a text of lines "frame kind values" that the input
// devices play back, each line before the input poll of its frame (frame 0 is the first poll,
// one poll per message-pump pass). Kinds and values:
//   key SCANCODE DOWN        a key by SDL scancode, DOWN 1 pressed, 0 released
//   mouse DX DY              mouse motion in pixels
//   click BUTTON DOWN        mouse button 0..4 (left, right, middle, fourth, fifth)
//   wheel NOTCHES            wheel turn, positive away from the user
//   axis AXIS VALUE          joystick axis, -32768..32767 (full left or up .. full right or
//                            down): 0 x, 1 y, 2 Z (the throttle), 3 Rz (the rudder), 4 and 5
//                            the sliders
//   button BUTTON DOWN       joystick button 0..31 (the scripts see 296 + BUTTON), DOWN 1 or 0
//   hat VALUE                the joystick's hat as SDL's hat bits: 0 centred, 1 up, 2 right,
//                            4 down, 8 left, 3 / 6 / 12 / 9 the diagonals
// A value stays until a later line changes it. "#" starts a comment; blank lines are skipped.
// Frames must not go backwards. The reader is strict: any other line is an error naming its
// line number. A script with joystick lines brings its own stick (six axes, 32 buttons, a hat),
// read from there on exactly like a real one: the game uses it when the input flags ask for a
// joystick and it is the stick chosen (the one the settings name when that is attached, else the
// first attached, which is the script's when no stick is plugged in). Called by the SDL input
// backend (KORVANE_INPUT_SCRIPT) and by the tests that write scripts; never touches a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum InputScriptKind : int32_t {
  kScriptKey = 0,
  kScriptMouse,
  kScriptClick,
  kScriptWheel,
  kScriptAxis,
  kScriptButton,
  kScriptHat,
};

struct InputScriptLine {
  uint32_t frame;
  int32_t kind;
  int32_t a;
  int32_t b;
};

// Reads a script; on failure answers false with a message in *error and leaves *lines empty.
bool ReadInputScript(const char* text, size_t size, std::vector<InputScriptLine>* lines, std::string* error);
// Writes lines in the form the reader takes.
std::string WriteInputScript(const std::vector<InputScriptLine>& lines);
