// mksounds FOLDER [MUSIC LEVEL]: writes the demo's sound files below FOLDER: the sound table
// "types\Sounds.txt" and its samples "S\<id>.wav", short generated tones, each sound at a pitch
// of its own so a run's captured audio tells them apart; with MUSIC, also the music the story
// plays from a music slot, an MP3 tone written to that path, and into LEVEL the amplitude its
// tone decodes to (the encoder does not keep it exactly), which a run's audio check expects.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/media_decoder.h"
#include "sound/wave_writer.h"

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
// The music: 990 Hz for 400 ms (the writer's tone is at about half of full scale).
constexpr int32_t kMusicHertz = 990;
constexpr int32_t kMusicMs = 400;

// The amplitude of the decoded music's tone, taken as the RMS of its middle half times the root of
// 2 (left side); 0 when it cannot be decoded.
double DecodedAmplitude(const char* path) {
  MediaDecoder* decoder = MediaDecoderOpen(path, kMediaPartAudio, kMediaDefaultAudioRate);
  if (!decoder) return 0.0;
  std::string pcm;
  MediaAudioBlock block{};
  while (MediaDecoderNextAudio(decoder, &block) == kMediaReadOk) pcm.append(reinterpret_cast<const char*>(block.data), block.bytes);
  MediaDecoderClose(decoder);
  const size_t frames = pcm.size() / kMediaAudioBlockAlign;
  double sum = 0.0;
  for (size_t k = frames / 4; k < frames * 3 / 4; ++k) {
    int16_t left = 0;
    std::memcpy(&left, pcm.data() + k * kMediaAudioBlockAlign, sizeof left);
    sum += double(left) * left;
  }
  return frames >= 4 ? std::sqrt(sum / double(frames * 3 / 4 - frames / 4)) * std::sqrt(2.0) : 0.0;
}

bool Write(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: mksounds FOLDER [MUSIC LEVEL]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  sound_tool::WaveOptions options;
  options.rate = kRate;
  // The text form's last byte is not part of its content.
  bool ok = Write(folder / "types" / "Sounds.txt", std::string(kSoundTable) + "\n");
  for (const Tone& tone : kTones) {
    ok = ok && Write(folder / "S" / tone.file,
                     sound_tool::MakeWave(options, sound_tool::SinePcm16(tone.hertz, kRate, kRate / 4, kToneAmplitude)));
  }
  if (!ok) {
    std::fprintf(stderr, "mksounds: cannot write below %s\n", argv[1]);
    return 1;
  }
  if (argc == 4) {
    const std::filesystem::path music = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(music.parent_path(), ec);
    const MediaClipRecipe recipe{0, 0, 0, kMusicMs, nullptr, 0, kMusicHertz, 1};
    // Without an MP3 encoder the demo has no music; the run then plays nothing from its slot.
    double amplitude = 0.0;
    if (MediaWriteClip(music.string().c_str(), &recipe)) amplitude = DecodedAmplitude(music.string().c_str());
    else std::fprintf(stderr, "mksounds: no music written to %s\n", argv[2]);
    char level[32];
    std::snprintf(level, sizeof level, "%.1f", amplitude);
    if (!Write(argv[3], level)) {
      std::fprintf(stderr, "mksounds: cannot write %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}
