// The demo's sound files as bytes: the sound table and its samples. What mksounds writes into
// the demo data and what the hostile-input test damages.
#pragma once

#include <string>
#include <vector>

namespace sound_tool {

struct SoundFile {
  std::string name;  // below the game folder, with '/' separators
  std::string bytes;
};

// "types/Sounds.txt" and its samples "S/<id>.wav", short tones, each sound at a pitch of its own.
std::vector<SoundFile> DemoSoundFiles();

}  // namespace sound_tool
