#include "sound/demo_sounds.h"

#include "sound/wave_writer.h"

namespace sound_tool {

namespace {

constexpr uint32_t kRate = 22050;
constexpr double kToneHertz = 440.0;
constexpr double kToneAmplitude = 8000.0;

// bank count; header 100 (bank 1) with one entry: priority, volume, flags, pitch low and high,
// volume spread, range. Full volume (255), so a run's captured audio holds the tone at the
// effects volume's level alone.
constexpr const char* kSoundTable =
    "/ The demo's sound banks\n"
    "1;\n"
    "100; 1;\n"
    "10; 255; NULL; 0; 0; 0; 0;\n";

}  // namespace

std::vector<SoundFile> DemoSoundFiles() {
  WaveOptions options;
  options.rate = kRate;
  // The text form's last byte is not part of its content.
  return {{"types/Sounds.txt", std::string(kSoundTable) + "\n"},
          {"S/100.wav", MakeWave(options, SinePcm16(kToneHertz, kRate, kRate / 4, kToneAmplitude))}};
}

}  // namespace sound_tool
