#include "sound/demo_sounds.h"

#include "sound/wave_writer.h"

namespace sound_tool {

namespace {

constexpr uint32_t kRate = 22050;
constexpr double kToneAmplitude = 8000.0;

// Bank count, then per bank its header (the bank's first id) and entry count, and each entry:
// priority, volume, flags, pitch low and high, volume spread, range. Every entry plays at full
// volume (255) with no spread or pitch range, so a run's captured audio holds each tone at the
// level the effects volume and the placing give it, and at its own pitch.
constexpr const char* kSoundTable =
    "/ The demo's sound banks\n"
    "3;\n"
    "/ 100: the cockpit stretch's sound; 103: the tracked ship's own sound; 104: the sound at the\n"
    "/ place of an instance left of the listener, heard as far as 1000 units (101 and 102 have no file)\n"
    "100; 5;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 1000;\n"
    "/ 903 and 904, and 1200 to 1202: the hull hits, one of which an effect's hull damage plays\n"
    "900; 5;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "1200; 3;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n";

struct Tone {
  const char* file;
  double hertz;
};
// A quarter second each. The hull hits share one pitch: which of them plays is drawn at random.
constexpr Tone kTones[] = {
    {"100.wav", 440.0}, {"103.wav", 550.0}, {"104.wav", 770.0}, {"903.wav", 660.0},
    {"904.wav", 660.0}, {"1200.wav", 660.0}, {"1201.wav", 660.0}, {"1202.wav", 660.0},
};
}  // namespace

std::vector<SoundFile> DemoSoundFiles() {
  WaveOptions options;
  options.rate = kRate;
  // The text form's last byte is not part of its content.
  std::vector<SoundFile> files{{"types/Sounds.txt", std::string(kSoundTable) + "\n"}};
  for (const Tone& tone : kTones) {
    files.push_back({std::string("S/") + tone.file, MakeWave(options, SinePcm16(tone.hertz, kRate, kRate / 4, kToneAmplitude))});
  }
  return files;
}

}  // namespace sound_tool
