// Wave files: which files become samples, what the sample and its wave record say, and that a
// broken file is refused rather than read past its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/data_damage.h"
#include "core/memory.h"
#include "devices/sound_device.h"
#include "sound/wave_writer.h"
#include "support/catalog_world.h"

namespace {

using sound_tool::MakeWave;
using sound_tool::WaveOptions;

// Writes value as four little-endian bytes from offset onward, so 0x12345678 becomes 78 56 34 12;
// offset must leave four bytes inside the string.
void PutLE32(std::string* bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) (*bytes)[offset + k] = char((value >> (8 * k)) & 0xFF);
}

// Byte k is k * 7 + 1 cut to a char (01, 08, 0F, ...), so data that is shifted, zeroed or cut
// short fails the memcmp checks below.
std::string Pcm(size_t bytes) {
  std::string pcm(bytes, '\0');
  for (size_t k = 0; k < bytes; ++k) pcm[k] = char(k * 7 + 1);
  return pcm;
}

// Only bits and rate are set. Every other field keeps its WaveOptions default, and the cases
// change one field at a time on top of that.
WaveOptions Mono(uint16_t bits, uint32_t rate = 22050) {
  WaveOptions options;
  options.bits = bits;
  options.rate = rate;
  return options;
}

// Offset 4 holds the RIFF chunk's length, just after the "RIFF" tag. The file is taken by value,
// so the shared good file stays intact.
std::string WithRiffLength(std::string file, uint32_t length) {
  PutLE32(&file, 4, length);
  return file;
}

// Overwrites the first occurrence of from with the four bytes of to; from must occur in file.
std::string WithTagRenamed(std::string file, const char* from, const char* to) {
  std::memcpy(file.data() + file.find(from), to, 4);
  return file;
}

// The "data" chunk claims more bytes than the file has.
std::string WithDataPastTheEnd(std::string file) {
  // The chunk's length field follows its tag. Setting it to the whole file's size claims more
  // payload than can follow the header.
  const size_t data = file.find("data");
  PutLE32(&file, data + 4, uint32_t(file.size()));
  return file;
}

// Each Load writes the bytes as the loose file "s/sample.wav" and loads it by the name
// "s\\sample". The cases rely on that name reaching that file.
class WaveFiles : public testing::Test {
 protected:
  SoundSample* Load(const std::string& bytes, uint32_t flags = 0) {
    world_.WriteLoose("s/sample.wav", bytes);
    return LoadWaveFile("s\\sample", flags);
  }
  CatalogWorld world_;
};

TEST_F(WaveFiles, AcceptsOnlyMonoPcmThatFitsTheFile) {
  const std::string pcm = Pcm(100);
  WaveOptions stereo = Mono(16);
  stereo.channels = 2;
  WaveOptions floating = Mono(16);
  floating.formatTag = 3;
  WaveOptions wide = Mono(16);
  wide.formatExtra = 2;
  WaveOptions listed = Mono(8);
  // MakeWave places these chunks between "fmt " and "data". Reading must skip them by their length
  // to reach the data.
  listed.chunksBeforeData = {{"LIST", "INFOIART\x05\0\0\0maker"}};
  WaveOptions oddChunk = Mono(8);
  // A three-byte payload: the next chunk starts only after the pad byte that rounds it up to four.
  oddChunk.chunksBeforeData = {{"junk", "abc"}};
  const std::string good = MakeWave(Mono(16), pcm);

  struct Case {
    const char* what;
    std::string file;
    bool accepted;
  };
  // 100 and 200000 are accepted while 99 and 200001 are refused, so both bounds are inclusive. A
  // RIFF length equal to the file size puts length + 8 eight bytes past the end. Thirty bytes end
  // before the 16-byte fmt body is complete, which needs 36.
  const Case kCases[] = {
      {"8-bit mono", MakeWave(Mono(8), pcm), true},
      {"16-bit mono", good, true},
      {"18-byte fmt before data", MakeWave(wide, pcm), true},
      {"LIST chunk before data", MakeWave(listed, pcm), true},
      {"odd-sized chunk padded to even", MakeWave(oddChunk, pcm), true},
      {"rate at the device's lowest", MakeWave(Mono(16, 100), pcm), true},
      {"rate at the device's highest", MakeWave(Mono(16, 200000), pcm), true},
      {"rate 0xFFFFFFFF", MakeWave(Mono(16, 0xFFFFFFFFu), pcm), false},
      {"rate below the device's lowest", MakeWave(Mono(8, 99), pcm), false},
      {"rate above the device's highest", MakeWave(Mono(8, 200001), pcm), false},
      {"stereo", MakeWave(stereo, pcm), false},
      {"format tag 3", MakeWave(floating, pcm), false},
      {"24-bit", MakeWave(Mono(24), pcm), false},
      {"no fmt at 12", WithTagRenamed(good, "fmt ", "fmx "), false},
      {"RIFF length + 8 beyond the file", WithRiffLength(good, uint32_t(good.size())), false},
      {"data past the end", WithDataPastTheEnd(good), false},
      {"no data chunk", WithTagRenamed(good, "data", "dat_"), false},
      {"cut inside the header", good.substr(0, 30), false},
      {"not RIFF", "RIFX" + good.substr(4), false},
      {"empty file", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // FreeSoundSample is called for refused files too, so it must accept null.
    SoundSample* sample = Load(c.file);
    EXPECT_EQ(sample != nullptr, c.accepted);
    FreeSoundSample(sample);
  }
}

TEST_F(WaveFiles, SampleAndWaveRecordDescribeTheData) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint32_t rate;
    size_t bytes;
    uint32_t loadFlags;
    uint32_t frequency;
    int16_t blockSize;
    uint16_t waveFlags;
    uint32_t sampleFlags;
  };
  // Load flags such as 0x1 and kSample3D pass through to the sample's flags, and kSampleOwnsWave
  // is added every time. A rate of 0 plays at 1024 while the wave record keeps 0. The long flags
  // are set only when the data is strictly larger than kWaveLongBytes.
  const Case kCases[] = {
      {"8-bit", 8, 11025, 64, 0x1, 11025, 1, 0, 0x1 | kSampleOwnsWave},
      {"16-bit", 16, 44100, 64, 0, 44100, 2, kWave16Bit, kSampleOwnsWave},
      {"rate 0 plays at 1024", 8, 0, 64, 0, 1024, 1, 0, kSampleOwnsWave},
      {"3D load flag", 16, 22050, 64, kSample3D, 22050, 2, kWave16Bit | kWave3D, kSample3D | kSampleOwnsWave},
      {"long data continues", 8, 22050, kWaveLongBytes + 1, 0, 22050, 1, kWaveLong, kSampleOwnsWave | kSampleContinues},
      {"exactly the long size does not", 8, 22050, kWaveLongBytes, 0, 22050, 1, 0, kSampleOwnsWave},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string pcm = Pcm(c.bytes);
    SoundSample* sample = Load(MakeWave(Mono(c.bits, c.rate), pcm), c.loadFlags);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frequency, c.frequency);
    EXPECT_EQ(sample->volume, 255);
    EXPECT_EQ(sample->pan, 0);
    EXPECT_EQ(sample->blockSize, c.blockSize);
    EXPECT_EQ(sample->flags, c.sampleFlags);
    // Both lengths count bytes, not frames, even for 16-bit data.
    EXPECT_EQ(sample->length, c.bytes);
    EXPECT_EQ(sample->playLength, c.bytes);
    ASSERT_NE(sample->wave, nullptr);
    EXPECT_EQ(sample->wave->flags, c.waveFlags);
    EXPECT_EQ(sample->wave->rate, c.rate);
    EXPECT_EQ(std::memcmp(sample->data, pcm.data(), c.bytes), 0);
    FreeSoundSample(sample);
  }
}

TEST_F(WaveFiles, SixteenBitDataEndsOnAWholeWord) {
  // A stray byte at the end of 16-bit data cannot be played; the sample stops before it.
  SoundSample* sample = Load(MakeWave(Mono(16), Pcm(101)));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->length, 100u);
  FreeSoundSample(sample);
}

// 8-bit data flagged as signed is turned unsigned, byte by byte; unflagged 8-bit data and 16-bit
// data (signed by nature) keep their bytes.
TEST_F(WaveFiles, SignedEightBitDataIsMadeUnsigned) {
  // For signed 8-bit data the expected bytes are each input byte XOR 0x80: 00→80, 7F→FF, 80→00,
  // FF→7F. The flag leaves 16-bit data unchanged.
  const std::string pcm = {char(0x00), char(0x7F), char(0x80), char(0xFF), char(0x01), char(0x81)};
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t flags;
    std::string expected;
  } const cases[] = {
      {"8-bit signed", 8, kSampleSigned8, {char(0x80), char(0xFF), char(0x00), char(0x7F), char(0x81), char(0x01)}},
      {"8-bit unsigned", 8, 0, pcm},
      {"16-bit with the flag", 16, kSampleSigned8, pcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundSample* sample = Load(MakeWave(Mono(c.bits), pcm), c.flags);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->length, c.expected.size());
    // Compared as strings, so the whole length is checked, not only up to a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample->data), sample->length), c.expected);
    FreeSoundSample(sample);
  }
}

// What standard error says of a sound that will not sound as recorded: a missing file is missing,
// an empty one damaged, and a rate of 0 (played at the lowest rate) damaged, though it plays.
TEST_F(WaveFiles, EachUnusableSoundIsNamedForWhatIsWrong) {
  struct Case {
    const char* what;
    const char* file;  // null: no file at all
    std::string bytes;
    bool plays;
    const char* said;  // null: nothing
  };
  const Case kCases[] = {
      {"no file", nullptr, "", false, "s\\sample: missing sound file"},
      {"an empty file", "s/sample.wav", "", false, "s\\sample: damaged sound file (empty"},
      {"a rate of 0", "s/sample.wav", MakeWave(Mono(8, 0), Pcm(64)), true,
       "s\\sample: damaged sound file (a sample rate of 0)"},
      {"a good one", "s/sample.wav", MakeWave(Mono(8, 11025), Pcm(64)), true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share one name, so the file from the previous case is removed first. For the "no
    // file" case this means nothing is there; removing an absent file only fails.
    std::remove(world_.dir().File("s/sample.wav").c_str());
    if (c.file) world_.WriteLoose(c.file, c.bytes);
    // Cleared before every load, because every case reports under the same name.
    ForgetReportedFiles();
    testing::internal::CaptureStderr();
    SoundSample* sample = LoadWaveFile("s\\sample", 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sample != nullptr, c.plays);
    FreeSoundSample(sample);
    // rfind(said, 0) == 0 checks only the start of the output. That is why the empty-file text can
    // stop at "(empty".
    if (c.said) EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    else EXPECT_EQ(said, "");
  }
}

TEST_F(WaveFiles, MissingFileAndFreeingLeaveNoMemoryBehind) {
  // The sound category must return exactly to its starting count. This covers both the refused
  // load and a load followed by a free.
  const uint32_t before = gMemCounters.categoryBytes[kMemCatSound];
  EXPECT_EQ(LoadWaveFile("s\\absent", 0), nullptr);
  SoundSample* sample = Load(MakeWave(Mono(16), Pcm(64)));
  ASSERT_NE(sample, nullptr);
  EXPECT_GT(gMemCounters.categoryBytes[kMemCatSound], before);
  FreeSoundSample(sample);
  EXPECT_EQ(gMemCounters.categoryBytes[kMemCatSound], before);
}

}  // namespace
