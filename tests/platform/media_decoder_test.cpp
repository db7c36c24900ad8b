// The media decoder over generated media: frames and sound blocks come in rising time order with
// the colours and tone written, a seek lands near its target, an audio-only file has no video,
// and damaged or foreign bytes, or a coding no decoder knows, fail the open instead of crashing;
// a playlist or a stream description in a media file's place is refused without a word sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/media_decoder.h"
#include "support/media_clips.h"
#include "support/network_media.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"
#include "support/written_names.h"

namespace {

constexpr int64_t kFramePeriod = kMediaTimeUnitsPerSecond / media_clips::kFramesPerSecond;

std::string WriteClip(const TempDir& dir, const char* name, const MediaClipRecipe& recipe) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(MediaWriteClip(path.c_str(), &recipe)) << "the library lacks an encoder for " << name;
  return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(MediaDecoder, MovieFramesRiseInTimeAndCarryTheirColours) {
  TempDir dir;
  const std::string path = WriteClip(dir, "movie.dat", media_clips::MovieRecipe());
  MediaDecoder* d = MediaDecoderOpen(path.c_str(), kMediaPartAudio | kMediaPartVideo, 44100);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MediaDecoderParts(d), kMediaPartAudio | kMediaPartVideo);
  int frames = 0;
  int64_t last = -1;
  MediaVideoFrame frame{};
  MediaReadResult r = kMediaReadOk;
  // The clock walks one frame period at a time; each step finds the frame that fell due.
  for (int64_t due = 0; r != kMediaReadEnd && due < 4 * kMediaTimeUnitsPerSecond; due += kFramePeriod) {
    while ((r = MediaDecoderNextFrame(d, due, &frame)) == kMediaReadPending) {
      // Sound blocks are read to make room until the frame is due.
      MediaAudioBlock block{};
      if (MediaDecoderNextAudio(d, &block) != kMediaReadOk) break;
    }
    if (r != kMediaReadOk) continue;
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    ASSERT_EQ(frame.bitsPerPixel, 32);
    EXPECT_GT(frame.time, last);
    EXPECT_LE(frame.time, due);
    last = frame.time;
    // Each frame is one flat colour, the next in the list.
    const uint8_t* centre = frame.pixels + 24 * frame.pitch + 32 * 4;
    const int64_t index = (frame.time + kFramePeriod / 2) / kFramePeriod;
    EXPECT_EQ(media_clips::NearestColour(centre), index % media_clips::kColourCount) << "frame at " << frame.time;
    ++frames;
  }
  EXPECT_EQ(r, kMediaReadEnd);
  EXPECT_GE(frames, 48);
  MediaDecoderClose(d);
}

// The clip writer writes through the game's one write open: a link or a pipe at the clip's name
// fails the write at once, and the user's file a link points to is unchanged.
TEST(MediaDecoder, AClipIsNeverWrittenThroughALinkOrIntoAPipe) {
  TempDir dir;
  const std::string path = dir.File("movie.dat");
  for (const WrittenNameBlockers::Blocker& blocker : WrittenNameBlockers::All()) {
    SCOPED_TRACE(blocker.what);
    WrittenNameBlockers names;
    const std::vector<int> kept = blocker.make(names, path);
    const MediaClipRecipe recipe = media_clips::MovieRecipe();
    const ChildOutcome end = RunInChild(
        [&] {
          if (MediaWriteClip(path.c_str(), &recipe)) std::_Exit(3);
        },
        60);
    WrittenNameBlockers::CloseAll(kept);
    ASSERT_TRUE(end.finished) << "the clip's open hung";
    EXPECT_EQ(end.status, 0) << end.errors;
    EXPECT_TRUE(names.UserFilesUntouched());
    EXPECT_TRUE(blocker.stands(names, path)) << "the thing at the name was replaced";
    std::filesystem::remove(path);
  }
}

TEST(MediaDecoder, SoundBlocksRiseInTimeAndCoverTheClip) {
  TempDir dir;
  const std::string path = WriteClip(dir, "movie.dat", media_clips::MovieRecipe());
  MediaDecoder* d = MediaDecoderOpen(path.c_str(), kMediaPartAudio, 22050);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MediaDecoderParts(d), kMediaPartAudio);
  EXPECT_EQ(MediaDecoderAudioRate(d), 22050u);
  MediaAudioBlock block{};
  int64_t last = -1;
  int64_t bytes = 0;
  MediaReadResult r;
  while ((r = MediaDecoderNextAudio(d, &block)) == kMediaReadOk) {
    EXPECT_GT(block.startTime, last);
    EXPECT_GT(block.endTime, block.startTime);
    EXPECT_EQ(block.blockAlign, kMediaAudioBlockAlign);
    EXPECT_EQ(block.bytes % block.blockAlign, 0u);
    last = block.startTime;
    bytes += block.bytes;
  }
  EXPECT_EQ(r, kMediaReadEnd);
  // Two seconds at 22050 Hz, give or take the codec's padding.
  EXPECT_NEAR(static_cast<double>(bytes) / kMediaAudioBlockAlign / 22050.0, 2.0, 0.1);
  MediaDecoderClose(d);
}

TEST(MediaDecoder, SeekLandsWithinOneFramePeriod) {
  TempDir dir;
  const std::string path = WriteClip(dir, "movie.dat", media_clips::MovieRecipe(2000, 0));
  MediaDecoder* d = MediaDecoderOpen(path.c_str(), kMediaPartVideo, 0);
  ASSERT_NE(d, nullptr);
  for (int32_t target : {1000, 400, 1000}) {
    ASSERT_TRUE(MediaDecoderSeek(d, target));
    MediaVideoFrame frame{};
    ASSERT_EQ(MediaDecoderNextFrame(d, target * kMediaTimeUnitsPerMs, &frame), kMediaReadOk);
    EXPECT_LE(std::llabs(frame.time - target * kMediaTimeUnitsPerMs), kFramePeriod) << "seek to " << target;
  }
  // A frame not yet due waits.
  ASSERT_TRUE(MediaDecoderSeek(d, 0));
  MediaVideoFrame frame{};
  ASSERT_EQ(MediaDecoderNextFrame(d, 0, &frame), kMediaReadOk);
  EXPECT_EQ(MediaDecoderNextFrame(d, kFramePeriod / 2, &frame), kMediaReadPending);
  MediaDecoderClose(d);
}

TEST(MediaDecoder, SoundtrackHasSoundOnly) {
  TempDir dir;
  const std::string path = WriteClip(dir, "00001.mp3", media_clips::SoundtrackRecipe());
  MediaDecoder* d = MediaDecoderOpen(path.c_str(), kMediaPartAudio | kMediaPartVideo, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(MediaDecoderParts(d), kMediaPartAudio);
  MediaVideoFrame frame{};
  EXPECT_EQ(MediaDecoderNextFrame(d, 0, &frame), kMediaReadFailed);
  MediaAudioBlock block{};
  EXPECT_EQ(MediaDecoderNextAudio(d, &block), kMediaReadOk);
  MediaDecoderClose(d);
}

// The RMS of each side of a file's decoded sound, its first and last tenth of a second left out.
std::pair<double, double> SideLevels(const std::string& path) {
  MediaDecoder* d = MediaDecoderOpen(path.c_str(), kMediaPartAudio, 22050);
  EXPECT_NE(d, nullptr);
  if (!d) return {0, 0};
  std::vector<int16_t> samples;
  MediaAudioBlock block{};
  while (MediaDecoderNextAudio(d, &block) == kMediaReadOk) {
    const auto* v = reinterpret_cast<const int16_t*>(block.data);
    samples.insert(samples.end(), v, v + block.bytes / 2);
  }
  MediaDecoderClose(d);
  const size_t skip = 2205 * 2;
  double sum[2] = {0, 0};
  size_t count = 0;
  for (size_t k = skip; k + skip + 1 < samples.size(); k += 2, ++count) {
    sum[0] += double(samples[k]) * samples[k];
    sum[1] += double(samples[k + 1]) * samples[k + 1];
  }
  if (count == 0) return {0, 0};
  return {std::sqrt(sum[0] / count), std::sqrt(sum[1] / count)};
}

// A mono soundtrack plays the same tone on both sides at its own level, as loud on each side as
// the same tone written in stereo.
TEST(MediaDecoder, AMonoSoundtrackKeepsItsLevelOnBothSides) {
  TempDir dir;
  const std::string mono = WriteClip(dir, "00001.mp3", media_clips::SoundtrackRecipe(1000, 1));
  const std::string stereo = WriteClip(dir, "00002.mp3", media_clips::SoundtrackRecipe(1000, 2));
  const auto heardMono = SideLevels(mono);
  const auto heardStereo = SideLevels(stereo);
  // The tone is written at half of full scale: an RMS of 0.5 x 32767 / sqrt(2), give or take what
  // the codec takes off.
  const double written = 0.5 * 32767 / std::sqrt(2.0);
  EXPECT_NEAR(heardStereo.first, written, written * 0.1);
  for (double side : {heardMono.first, heardMono.second}) {
    EXPECT_NEAR(side, heardStereo.first, heardStereo.first * 0.03) << "a 3 dB loss is a factor 0.71";
  }
}

// A RIFF wave file of 16-bit stereo at 22050 Hz with the given format tag and a tenth of a
// second of silence, written byte by byte in the little-endian order of that format.
std::vector<uint8_t> WaveFile(uint16_t formatTag) {
  constexpr uint32_t kRate = 22050;
  constexpr uint32_t kData = kRate / 10 * 4;
  std::vector<uint8_t> out;
  auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  text("RIFF"), u32(36 + kData), text("WAVE");
  text("fmt "), u32(16), u16(formatTag), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
  text("data"), u32(kData);
  out.resize(out.size() + kData, 0);
  return out;
}

TEST(MediaDecoder, BadFilesFailTheOpen) {
  TempDir dir;
  const std::string movie = WriteClip(dir, "movie.dat", media_clips::MovieRecipe(400));
  std::vector<uint8_t> bytes = ReadAll(movie);
  ASSERT_GT(bytes.size(), 64u);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* formats;
  };
  const Case kCases[] = {
      {"no bytes", {}, nullptr},
      {"a sound in a coding no decoder knows", WaveFile(0x7A7A), nullptr},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, nullptr},
      {"a movie in a container that is not accepted", bytes, "mp3"},
  };
  for (const Case& c : kCases) {
    MediaDecoder* d = MediaDecoderOpenMemory(c.data.data(), c.data.size(), kMediaPartAudio | kMediaPartVideo, 0, c.formats);
    EXPECT_EQ(d, nullptr) << c.what;
    MediaDecoderClose(d);
  }
  EXPECT_EQ(MediaDecoderOpen(dir.File("missing.dat").c_str(), kMediaPartAudio, 0), nullptr);
  // Not asked for its sound, the wave file of the unknown coding opens (with nothing in it): what
  // failed above was the missing decoder. The same file in plain PCM opens with sound only.
  const std::vector<uint8_t> unknown = WaveFile(0x7A7A);
  MediaDecoder* empty = MediaDecoderOpenMemory(unknown.data(), unknown.size(), kMediaPartVideo, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(MediaDecoderParts(empty), 0u);
  MediaDecoderClose(empty);
  const std::vector<uint8_t> wave = WaveFile(1);
  MediaDecoder* pcm = MediaDecoderOpenMemory(wave.data(), wave.size(), kMediaPartAudio | kMediaPartVideo, 0, nullptr);
  ASSERT_NE(pcm, nullptr);
  EXPECT_EQ(MediaDecoderParts(pcm), kMediaPartAudio);
  MediaDecoderClose(pcm);
  // The movie from memory opens; cut short it still ends cleanly.
  bytes.resize(bytes.size() / 2);
  MediaDecoder* d = MediaDecoderOpenMemory(bytes.data(), bytes.size(), kMediaPartVideo, 0, "mpeg");
  ASSERT_NE(d, nullptr);
  MediaVideoFrame frame{};
  MediaReadResult r;
  int frames = 0;
  while ((r = MediaDecoderNextFrame(d, INT64_MAX / 2, &frame)) == kMediaReadOk) ++frames;
  EXPECT_EQ(r, kMediaReadEnd);
  EXPECT_GT(frames, 0);
  MediaDecoderClose(d);
}

// A playlist, a session description or a list of files put where the game opens a soundtrack
// or a movie is refused by the open itself, which names the container, and nothing went out: no
// connection waits at the listener the file names, and the UDP port it names is still free.
TEST(MediaDecoder, FilesThatNameTheNetworkAreRefusedAndNothingIsReached) {
  TempDir dir;
  dir.Write("soundtrack/readme.txt", "");
  dir.Write("mov/readme.txt", "");
  WriteClip(dir, "soundtrack/clip.mp3", media_clips::SoundtrackRecipe(400));
  LoopbackListener listener;
  ASSERT_TRUE(listener.listening());
  const uint16_t udp = FreeUdpPort();
  ASSERT_NE(udp, 0);
  struct Case {
    const char* what;
    const char* name;
    std::string content;
    const char* container;
  };
  const std::string stream = listener.Url("s", "rtsp");
  const Case kCases[] = {
      {"a playlist as a soundtrack", "soundtrack/00001.mp3", network_media::Playlist(listener.Url("1.mp3")), "hls"},
      {"a playlist under its own name", "soundtrack/00002.m3u8", network_media::Playlist(listener.Url("2.ts")), "hls"},
      {"a playlist as a movie", "mov/00001.dat", network_media::Playlist(listener.Url("3.ts")), "hls"},
      {"a playlist naming a stream", "soundtrack/00003.mp3", network_media::Playlist(stream), "hls"},
      {"a session description as a soundtrack", "soundtrack/00004.mp3", network_media::Session(udp), "sdp"},
      {"a session description as a movie", "mov/00002.dat", network_media::Session(udp), "sdp"},
      {"a list naming a stream", "soundtrack/00005.mp3", network_media::ConcatList(stream), "concat"},
      {"a list naming the soundtrack beside it", "soundtrack/00006.mp3", network_media::ConcatList("clip.mp3"),
       "concat"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dir.Write(c.name, c.content);
    MediaDecoder* d = MediaDecoderOpen(dir.File(c.name).c_str(), kMediaPartAudio | kMediaPartVideo, 0);
    EXPECT_EQ(d, nullptr);
    const std::string why = MediaDecoderOpenFailure() ? MediaDecoderOpenFailure() : "no reason given";
    EXPECT_EQ(why, std::string("not a container the game plays: ") + c.container);
    // Checked while a decoder that was made would still hold what it opened.
    EXPECT_FALSE(listener.AnyoneConnected());
    EXPECT_TRUE(CanBindUdpPort(udp));
    MediaDecoderClose(d);
  }
}

// A caller that accepts a container whose reader opens more (a list of files, and the music the
// list names) gets it read, but the reader opens nothing beside the bytes: not the file it names.
TEST(MediaDecoder, AMemoryOpenReadsNothingBesideItsBytes) {
  TempDir dir;
  WriteClip(dir, "clip.mp3", media_clips::SoundtrackRecipe(400));
  // The list names the clip as the lists of files allow it: by a name in the current folder.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string list = network_media::ConcatList("clip.mp3");
  MediaDecoder* d = MediaDecoderOpenMemory(reinterpret_cast<const uint8_t*>(list.data()), list.size(),
                                           kMediaPartAudio | kMediaPartVideo, 0, "concat,mp3");
  std::filesystem::current_path(previous);
  EXPECT_EQ(d, nullptr);
  MediaDecoderClose(d);
}

}  // namespace
