// The demo's sound files as bytes: the sound table and its one sample. What mksounds writes into
// the demo data and what the hostile-input test damages.
#pragma once

#include <string>
#include <vector>

namespace sound_tool {

struct SoundFile {
  std::string name;  // below the game folder, with '/' separators
  std::string bytes;
};

// "types/Sounds.txt" with one bank entry (sound id 100) and its sample "S/100.wav", a short tone.
std::vector<SoundFile> DemoSoundFiles();

}  // namespace sound_tool
