// mksounds FOLDER: writes the demo's sound files below FOLDER: the sound table "types\Sounds.txt"
// with one bank entry (sound id 100) and its sample "S\100.wav", a short generated tone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sound/demo_sounds.h"

namespace {

bool Write(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mksounds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const sound_tool::SoundFile& file : sound_tool::DemoSoundFiles()) {
    if (!Write(folder / file.name, file.bytes)) {
      std::fprintf(stderr, "mksounds: cannot write below %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
