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
#include "sound/demo_sounds.h"

namespace {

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
  bool ok = true;
  for (const sound_tool::SoundFile& file : sound_tool::DemoSoundFiles()) ok = ok && Write(folder / file.name, file.bytes);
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
