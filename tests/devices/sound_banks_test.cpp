// The sound banks: the "Sounds" type file in both forms, the id lookups, and what a short or
// hostile file leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_builder.h"
#include "core/data_damage.h"
#include "core/data_reader.h"
#include "core/memory.h"
#include "devices/sound_banks.h"
#include "support/catalog_world.h"

// Entries compare field by field (found by lookup from std::vector's comparison).
static bool operator==(const SoundBankEntry& a, const SoundBankEntry& b) {
  // Every listed field, the sample pointer included, must match; EXPECT_EQ on two vectors of
  // entries relies on this.
  return a.priority == b.priority && a.volume == b.volume && a.flags == b.flags && a.range == b.range &&
         a.pitchLow == b.pitchLow && a.pitchHigh == b.pitchHigh && a.volumeSpread == b.volumeSpread &&
         a.sample == b.sample;
}

namespace {

// One entry in file order.
struct FileEntry {
  // Fields follow the order WriteSounds writes them, so {5, 200, flags, -100, 100, 10, 0} means
  // spread 10 and range 0.
  int32_t priority, volume;
  uint32_t flags;
  int32_t pitchLow, pitchHigh, spread, range;
};

// A value stream of a "Sounds" file: plain integers, and entries whose flags field is written as
// flag names in text form.
struct Item {
  // Selects which of value and entry WriteSounds uses; Int and Entry leave the other one zeroed.
  bool isEntry;
  int32_t value;
  FileEntry entry;
};

Item Int(int32_t value) { return Item{false, value, {}}; }
Item Entry(FileEntry entry) { return Item{true, 0, entry}; }

void WriteSounds(const std::vector<Item>& items, bool binary) {
  DataReader w;
  DataWriterOpen(&w, binary ? "types/Sounds.pck" : "types/Sounds.txt", binary, nullptr, 0);
  ASSERT_EQ(w.error, 0);
  for (const Item& item : items) {
    if (!item.isEntry) {
      WriteInt(&w, item.value);
      continue;
    }
    const FileEntry& e = item.entry;
    WriteInt(&w, e.priority);
    WriteInt(&w, e.volume);
    WriteEnumWord(&w, e.flags, kSoundFlagNames);
    WriteInt(&w, e.pitchLow);
    WriteInt(&w, e.pitchHigh);
    WriteInt(&w, e.spread);
    WriteInt(&w, e.range);
  }
  EXPECT_EQ(w.error, 0);
  ReleaseLoadBuffer(&w);
}

// Copies a bank's entries so they outlive FreeSoundBanks; a bank with no entries array gives an
// empty vector.
std::vector<SoundBankEntry> Bank(int32_t bank) {
  const SoundBank& b = gSoundBanks[bank];
  return b.entries ? std::vector<SoundBankEntry>(b.entries, b.entries + b.count) : std::vector<SoundBankEntry>{};
}

class SoundBanks : public testing::Test {
 protected:
  // The sound category's byte count at the start is kept so TearDown can prove that every bank
  // allocation made by a test was given back.
  void SetUp() override { soundBytes_ = gMemCounters.categoryBytes[kMemCatSound]; }
  void TearDown() override {
    FreeSoundBanks();
    EXPECT_EQ(gMemCounters.categoryBytes[kMemCatSound], soundBytes_);
  }
  // Writes the chosen form of the table under types/ and loads it; a placeholder file is written
  // into the same directory first.
  void Load(const std::vector<Item>& items, bool binary) {
    world_.dir().Write("types/.keep", "");
    WriteSounds(items, binary);
    LoadSoundTable();
  }
  CatalogWorld world_;
  uint32_t soundBytes_ = 0;
};

// The leading 2 is the bank count. A header names a bank by its value over 100: 250 gives bank 2,
// whose entries are ids 200 and 201, and 1200 gives bank 12 with ids 1200 to 1205.
const std::vector<Item> kTable = {
    Int(2),
    Int(250), Int(2),
    Entry({5, 200, kSfxLoop | kSfx3DControl, -100, 100, 10, 0}),
    Entry({-3, -1, 0, 0, 0, 0, 40000}),
    Int(1350),  // no such bank: dropped, and the next value is a header again
    Int(1200), Int(6),
    Entry({1, 1, kSfxAutoFree, 1, 1, 1, 1}),
    Entry({2, 2, 0, 2, 2, 2, 2}),
    Entry({3, 3, 0, 3, 3, 3, 3}),
    Entry({4, 4, 0, 4, 4, 4, 4}),
    Entry({5, 5, 0, 5, 5, 5, 5}),
    // The last value of the file: a binary file keeps its every byte.
    Entry({70000, 255, 0x12345, 6, 600, 50, 0x7F7F7F7F}),
};

TEST_F(SoundBanks, TextAndBinaryFormsLoadTheSameTable) {
  std::vector<SoundBankEntry> text[kSoundBankCount];
  Load(kTable, false);
  for (int32_t b = 0; b < kSoundBankCount; ++b) text[b] = Bank(b);
  FreeSoundBanks();
  // Removing the text form leaves the packed one as the only table on disk for the next load.
  std::filesystem::remove(world_.dir().File("types/Sounds.txt"));
  Load(kTable, true);
  for (int32_t b = 0; b < kSoundBankCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Bank(b), text[b]);
  }
  // These counts come from the headers 250 and 1200; the other banks checked get no entries.
  ASSERT_EQ(gSoundBanks[2].count, 2);
  ASSERT_EQ(gSoundBanks[12].count, 6);
  for (int32_t b : {0, 1, 3, 11}) EXPECT_EQ(gSoundBanks[b].count, 0);

  const SoundBankEntry& first = gSoundBanks[2].entries[0];
  EXPECT_EQ(first.priority, 5);
  EXPECT_EQ(first.volume, 200);
  EXPECT_EQ(first.flags, kSfxLoop | kSfx3DControl);
  EXPECT_EQ(first.pitchLow, -100);
  EXPECT_EQ(first.pitchHigh, 100);
  EXPECT_EQ(first.volumeSpread, 10);
  EXPECT_EQ(first.range, 0);
  const SoundBankEntry& last = gSoundBanks[12].entries[5];
  // 70000 stored in 16 bits is 70000 & 0xFFFF = 4464, while flags and range keep their full 32
  // bits.
  EXPECT_EQ(last.priority, int16_t(70000 & 0xFFFF)) << "priority keeps 16 bits";
  EXPECT_EQ(last.flags, 0x12345u);
  EXPECT_EQ(last.range, 0x7F7F7F7F);
}

TEST_F(SoundBanks, IdsNameABankAndAnEntry) {
  Load(kTable, false);
  struct Case {
    int32_t id;
    bool known;
    uint32_t flags;
    int32_t volume;
  };
  // 202 and 1206 lie one past each bank's last entry, and 250 is index 50 of bank 2. 1300 falls in
  // the bank of the dropped header. Unknown ids give flags 0 and volume 0, while 201 keeps its
  // stored volume of -1.
  const Case kCases[] = {
      {200, true, kSfxLoop | kSfx3DControl, 200}, {201, true, 0, -1}, {202, false, 0, 0},
      {250, false, 0, 0},
      {1200, true, kSfxAutoFree, 1},              {1205, true, 0x12345, 255}, {1206, false, 0, 0},
      {1300, false, 0, 0},         {-1, false, 0, 0},
      {-150, false, 0, 0},                         {-99, false, 0, 0},         {INT32_MIN, false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(FindSoundBankEntry(c.id) != nullptr, c.known);
    EXPECT_EQ(GetSoundFlags(c.id), c.flags);
    EXPECT_EQ(GetSoundVolume(c.id), c.volume);
  }
}

// Bank 1 gets ids 100 to 104. The flags field accepts a name, NULL, a hex or decimal number, or
// names joined by |, and the line starting with / is read past.
TEST_F(SoundBanks, FlagsAreNamesOrNumbers) {
  world_.dir().Write("types/Sounds.txt",
                     "/ bank count\n1;\n100; 5;\n"
                     "1; 2; SFX_AUTOFREE; 0; 0; 0; 0;\n"
                     "1; 2; NULL; 0; 0; 0; 0;\n"
                     "1; 2; 0x21; 0; 0; 0; 0;\n"
                     "1; 2; 17; 0; 0; 0; 0;\n"
                     "1; 2; SFX_LOOP|SFX_DSIK; 0; 0; 0; 0;\n ");
  LoadSoundTable();
  const uint32_t kExpected[] = {0x40, 0, 0x21, 17, 0x9};
  ASSERT_EQ(gSoundBanks[1].count, 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(GetSoundFlags(100 + k), kExpected[k]) << k;
}

TEST_F(SoundBanks, ShortAndHostileFilesKeepWhatWasRead) {
  const FileEntry e = {1, 2, 0, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<int32_t> counts;  // of banks 0 to 4
  };
  // One header for bank 3 with 102 entries, then a header for bank 4 with one entry. Bank 3 keeps
  // 100 entries, and reading goes on to bank 4 even though the bank count is 1.
  std::vector<Item> tooMany = {Int(1), Int(300), Int(102)};
  for (int k = 0; k < 102; ++k) tooMany.push_back(Entry(e));
  tooMany.push_back(Int(400));
  tooMany.push_back(Int(1));
  tooMany.push_back(Entry(e));
  // A cut keeps the entries that were read in full, and a negative count stops all reading. A
  // later header for the same bank (250 and 260 are both bank 2) replaces the first, and -50 over
  // 100 truncates to bank 0.
  const Case kCases[] = {
      {"cut inside an entry", {Int(1), Int(100), Int(3), Entry(e), Entry(e), Int(1), Int(2)}, {0, 2, 0, 0, 0}},
      {"cut before the count", {Int(1), Int(200)}, {0, 0, 0, 0, 0}},
      {"a negative count ends the reading", {Int(1), Int(100), Int(-1), Int(200), Int(1), Entry(e)}, {0, 0, 0, 0, 0}},
      {"entries past 99 are read but not kept", tooMany, {0, 0, 0, 100, 1}},
      {"a repeated header replaces the bank", {Int(1), Int(250), Int(2), Entry(e), Entry(e), Int(260), Int(1), Entry(e)},
       {0, 0, 1, 0, 0}},
      {"a count of 0 empties the bank", {Int(1), Int(250), Int(2), Entry(e), Entry(e), Int(299), Int(0)}, {0, 0, 0, 0, 0}},
      {"a bank count of 0 reads nothing", {Int(0), Int(100), Int(1), Entry(e)}, {0, 0, 0, 0, 0}},
      {"a huge count reads to the end", {Int(1), Int(100), Int(0x7FFFFFFF), Entry(e)}, {0, 1, 0, 0, 0}},
      {"a header of -50 is bank 0", {Int(1), Int(-50), Int(1), Entry(e)}, {1, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Load(c.items, true);
    for (int32_t b = 0; b < 5; ++b) EXPECT_EQ(gSoundBanks[b].count, c.counts[b]) << "bank " << b;
    // Range is the seventh value of e, so 6 here shows the entry's fields were read into their
    // places.
    if (gSoundBanks[1].count > 0) {
      EXPECT_EQ(gSoundBanks[1].entries[0].range, 6);
    }
    // Each case frees the banks before the next one, so no count carries over.
    FreeSoundBanks();
  }
}

// A broken or damaged file is named on standard error, once however often it is loaded; a good one is
// not.
TEST_F(SoundBanks, ABrokenFileIsNamedOnce) {
  const FileEntry e = {1, 2, 0, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::vector<Item> items;
    bool broken;
  };
  // 2 | 0x100000 puts the volume far above 255, 0x80000005 makes the spread negative, and 5 | 0x80
  // makes it 133, past 100; each file still reads to its end.
  const Case kCases[] = {
      {"cut inside an entry", {Int(1), Int(100), Int(3), Entry(e), Int(1), Int(2)}, true},
      {"a negative count", {Int(1), Int(100), Int(-1)}, true},
      {"a huge count", {Int(1), Int(100), Int(0x7FFFFFFF), Entry(e)}, true},
      {"a negative bank count", {Int(-4)}, true},
      // One flipped bit leaves the file readable to its end with values no entry can have.
      {"a volume flipped past full",
       {Int(1), Int(100), Int(2), Entry(e), Entry({1, 2 | 0x100000, 0, 3, 4, 5, 6})},
       true},
      {"a spread flipped negative", {Int(1), Int(100), Int(1), Entry({1, 2, 0, 3, 4, int32_t(0x80000005u), 6})}, true},
      {"a spread past a whole", {Int(1), Int(100), Int(1), Entry({1, 2, 0, 3, 4, 5 | 0x80, 6})}, true},
      {"the demo's table", kTable, false},
  };
  for (const Case& c : kCases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
      // Both forms are removed so only the one this case writes is on disk. The list of reported
      // files is also forgotten, so a report from the case before cannot hide this one.
      for (const char* form : {"types/Sounds.txt", "types/Sounds.pck"}) std::filesystem::remove(world_.dir().File(form));
      ForgetReportedFiles();
      testing::internal::CaptureStderr();
      for (int round = 0; round < 2; ++round) Load(c.items, binary);
      const std::string said = testing::internal::GetCapturedStderr();
      // The report names the file with a backslash separator. find equal to rfind means the name
      // appears at most once over the two loads; both are npos when it never appears.
      const size_t named = said.find("types\\Sounds");
      EXPECT_EQ(named != std::string::npos, c.broken) << said;
      EXPECT_EQ(named, said.rfind("types\\Sounds")) << said;
      FreeSoundBanks();
    }
  }
}

// A packed file that is no packed sound table (its gzip head broken, the text form packed or
// plain under the packed name, zeros) reads as words that name no bank: every sound is unknown,
// and the file is named, once.
TEST_F(SoundBanks, APackedFileThatIsNoSoundTableIsNamed) {
  // The two loads leave the text form's bytes and the packed form's words on disk. The words are
  // then gzipped, and the broken case flips one bit in the second byte of the gzip header.
  Load(kTable, false);
  const std::string text = world_.dir().Read("types/Sounds.txt");
  std::filesystem::remove(world_.dir().File("types/Sounds.txt"));
  Load(kTable, true);
  const std::string packedWords = catalog_tool::GzipBytes(world_.dir().Read("types/Sounds.pck"));
  std::string brokenHead = packedWords;
  brokenHead[1] = char(brokenHead[1] ^ 0x01);
  FreeSoundBanks();
  struct Case {
    const char* what;
    std::string bytes;
    bool named;
  };
  const Case kCases[] = {
      {"the packed table", packedWords, false},
      {"its gzip head broken", brokenHead, true},
      {"the text form packed", catalog_tool::GzipBytes(text), true},
      {"the text form plain", text, true},
      {"zeros packed", catalog_tool::GzipBytes(std::string(4096, '\0')), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    world_.dir().Write("types/Sounds.pck", c.bytes);
    ForgetReportedFiles();
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) LoadSoundTable();
    const std::string said = testing::internal::GetCapturedStderr();
    const size_t named = said.find("types\\Sounds");
    EXPECT_EQ(named != std::string::npos, c.named) << said;
    EXPECT_EQ(named, said.rfind("types\\Sounds")) << said;
    // A named file leaves id 200 unknown; only the good packed table makes it known.
    EXPECT_EQ(FindSoundBankEntry(200) != nullptr, !c.named);
    FreeSoundBanks();
  }
}

// A reload that finds no file drops the banks of the earlier load, so even ids that were known
// become unknown.
TEST_F(SoundBanks, MissingFileLeavesEveryIdUnknown) {
  Load(kTable, false);
  ASSERT_NE(FindSoundBankEntry(200), nullptr);
  std::filesystem::remove(world_.dir().File("types/Sounds.txt"));
  LoadSoundTable();
  for (int32_t id : {0, 200, 201, 1205}) EXPECT_EQ(FindSoundBankEntry(id), nullptr) << id;
}

}  // namespace
