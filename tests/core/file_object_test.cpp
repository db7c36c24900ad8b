// File objects over plain files, catalog slices and gzip streams: slice clamping (never a negative
// remainder after reading at the end), big-endian words, swapped records, batched gzip reads and
// writes, path helpers, the user-folder switch and case-insensitive opening.
#include "core/file_object.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_builder.h"
#include "core/byte_order.h"
#include "core/catalog.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "support/catalog_world.h"
#include "support/temp_dir.h"

namespace {

using catalog_tool::PackedFile;

// The user data folder is worked out once per process, so its documents folder is fixed here.
class DocumentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    documents_ = new TempDir();
    setenv("XDG_DOCUMENTS_DIR", documents_->path().c_str(), 1);
  }
  void TearDown() override { delete documents_; }
  static std::string UserFolder() { return documents_->path() + "/Korvane/VexaNL"; }

 private:
  static TempDir* documents_;
};
TempDir* DocumentsEnvironment::documents_ = nullptr;
const auto* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

std::string Ramp(size_t n, int start = 0) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char(start + int(i)));
  return s;
}

// One catalog in slot 0: a 7-byte file first, so the slices under test do not start at offset 0.
class FileSliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.AddCatalog(0, "01.cat",
                                {{"first.bin", Ramp(7, 100)},
                                 {"data\\ten.bin", Ramp(10, 1)},
                                 {"five.bin", Ramp(5, 50)},
                                 {"words.bin", std::string("\x01\x02\x03\x04\x05\x06", 6)}}),
              1);
    FileObjectInit(&file_);
  }
  void TearDown() override { FileClose(&file_); }

  CatalogWorld world_{2};
  FileObject file_;
};

TEST_F(FileSliceTest, ReadAtTheEndIsCutAndStaysAtZero) {
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "DATA/TEN.BIN", "rb", false));
  EXPECT_EQ(file_.flags & 3u, 3u);
  EXPECT_EQ(file_.sliceSize, 10);
  ASSERT_TRUE(FileSeek(&file_, 8, SEEK_SET));
  unsigned char buffer[16] = {};
  EXPECT_EQ(FileRead(&file_, buffer, 1, 5), 2u);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[1], 10);
  EXPECT_EQ(file_.slicePos, 10);
  // Past the end: -1 from FileGetc, and the position stays put so the next read sees 0 bytes
  // left rather than a negative remainder.
  EXPECT_EQ(FileGetc(&file_), -1);
  EXPECT_EQ(FileGetc(&file_), -1);
  EXPECT_EQ(file_.slicePos, 10);
  EXPECT_EQ(FileRead(&file_, buffer, 1, 16), 0u);
  EXPECT_EQ(FileRead(&file_, buffer, 4, SIZE_MAX / 2), 0u);
  EXPECT_EQ(FileTell(&file_), 10);
}

TEST_F(FileSliceTest, SeeksAreClampedToTheSlice) {
  struct Case {
    long offset;
    int origin;
    int32_t expected;
    int nextByte;  // -1 at the end
  };
  const Case kCases[] = {
      {-8, SEEK_END, 0, 50}, {3, SEEK_SET, 3, 53}, {100, SEEK_CUR, 5, -1}, {-2, SEEK_CUR, 3, 53},
      {-1, SEEK_SET, 0, 50}, {0, SEEK_END, 5, -1}, {-1, SEEK_END, 4, 54},  {7, 9, 5, -1},
  };
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "five.bin", "rb", false));
  for (const Case& c : kCases) {
    ASSERT_TRUE(FileSeek(&file_, c.offset, c.origin)) << c.offset << "/" << c.origin;
    EXPECT_EQ(file_.slicePos, c.expected) << c.offset << "/" << c.origin;
    EXPECT_EQ(FileGetc(&file_), c.nextByte) << c.offset << "/" << c.origin;
    FileSeek(&file_, c.expected, SEEK_SET);
  }
}

TEST_F(FileSliceTest, BigEndianWordsAcrossTheSliceEndReadZeroesPastIt) {
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "words.bin", "rb", false));
  EXPECT_EQ(FileReadInt32BE(&file_), 0x01020304u);
  EXPECT_EQ(FileReadInt32BE(&file_), 0x05060000u);  // two bytes left, the rest zero
  EXPECT_EQ(FileReadInt32BE(&file_), 0u);
  EXPECT_EQ(FileReadInt16BE(&file_), 0u);
  EXPECT_EQ(file_.slicePos, 6);
}

TEST_F(FileSliceTest, SlicesRefuseWrites) {
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "five.bin", "rb+", false));
  EXPECT_FALSE(FileWriteInt32BE(&file_, 1));
  EXPECT_FALSE(FileWriteInt16BE(&file_, 1));
  EXPECT_EQ(FileWrite(&file_, "x", 1, 1), 0u);
  uint32_t word = 7;
  EXPECT_EQ(FileWriteWords(&file_, &word, 4), 0u);
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(FileGetc(&file_), 50);
}

TEST_F(FileSliceTest, WriteModeOpensThePlainFileNeverTheCatalog) {
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "five.bin", "wb", false));
  EXPECT_EQ(file_.flags & 7u, 1u);
  EXPECT_TRUE(FileWriteBytes(&file_, "plain", 5));
  FileClose(&file_);
  EXPECT_EQ(world_.dir().Read("five.bin"), "plain");
  // Reading still prefers the catalog.
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "five.bin", "rb", false));
  EXPECT_EQ(FileGetc(&file_), 50);
  FileClose(&file_);

  // Every creating mode writes the plain file; the catalog's data file keeps all its bytes.
  const std::string data = world_.dir().Read("01.dat");
  for (const char* mode : {"w", "w+", "wb+", "w+b", "wt"}) {
    FileObjectInit(&file_);
    ASSERT_TRUE(FileOpenFromCatalog(&file_, "first.bin", mode, false)) << mode;
    EXPECT_EQ(file_.flags & 7u, 1u) << mode;
    FileClose(&file_);
    EXPECT_EQ(world_.dir().Read("01.dat"), data) << mode;
  }
}

TEST_F(FileSliceTest, UserFolderNeverConsultsCatalogs) {
  const std::string userFolder = DocumentsEnvironment::UserFolder();
  char* folder = MakeFilePath("x", true);  // creates the user data folder on first use
  FreeString(folder);
  std::filesystem::create_directories(userFolder);
  {
    FILE* f = std::fopen((userFolder + "/five.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("user", f);
    std::fclose(f);
  }
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "five.bin", "rb", true));
  EXPECT_EQ(file_.flags & 3u, 1u);
  EXPECT_EQ(FileGetc(&file_), 'u');
  FileClose(&file_);
  EXPECT_EQ(FileGetSize("five.bin", true), 4);
  EXPECT_EQ(FileGetSize("five.bin", false), 5);
  EXPECT_EQ(FileGetSize("first.bin", true), -1);
}

TEST_F(FileSliceTest, OpenMarksTheFrameAndFailedOpensStayClosed) {
  world_.block()->modeFlags = 0;
  EXPECT_FALSE(FileOpenFromCatalog(&file_, "missing.bin", "rb", false));
  EXPECT_EQ(world_.block()->modeFlags & kModeOpeningFiles, kModeOpeningFiles);
  EXPECT_EQ(file_.flags & kFileOpen, 0u);
  // A catalog entry whose data file vanished does not fall back to a plain file.
  world_.WriteLoose("five.bin", "plain");
  std::filesystem::remove(world_.dir().File("01.dat"));
  EXPECT_FALSE(FileOpenFromCatalog(&file_, "five.bin", "rb", false));
}

TEST(FileObject, ClosedObjectsAnswerNeutrally) {
  FileObject file;
  FileObjectInit(&file);
  char buffer[4];
  EXPECT_EQ(FileRead(&file, buffer, 1, 4), 0u);
  EXPECT_EQ(FileWrite(&file, buffer, 1, 4), 0u);
  EXPECT_EQ(FileGetc(&file), -1);
  EXPECT_FALSE(FileSeek(&file, 0, SEEK_SET));
  EXPECT_EQ(FileTell(&file), 0);
  EXPECT_FALSE(FileWriteInt32BE(&file, 1));
  EXPECT_EQ(FileReadInt32BE(&file), 0u);
  EXPECT_FALSE(FileCloseHandle(&file));
}

class PlainFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FileObjectInit(&file_); }
  void TearDown() override { FileClose(&file_); }
  CatalogWorld world_{1};
  FileObject file_;
};

// Reads open plain files only: a pipe would wait for a writer for ever, a device never ends. Both
// ways in refuse them at once, through a link too; a plain file and a folder's answer stay as they
// were, and a file that is not gzip-packed states its own size.
TEST_F(PlainFileTest, ReadsOpenNoPipeOrDevice) {
  world_.WriteLoose("plain.bin", "bytes");
  ASSERT_EQ(mkfifo(world_.dir().File("pipe.bin").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", world_.dir().File("zero.bin"));
  struct Case {
    const char* name;
    bool opens;
    bool special;
  };
  const Case kCases[] = {{"plain.bin", true, false}, {"pipe.bin", false, true}, {"zero.bin", false, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileIsSpecial(c.name, false), c.special);
    EXPECT_EQ(FileOpen(&file_, c.name, "rb", false), c.opens);
    FileClose(&file_);
    EXPECT_EQ(FileOpenFromCatalog(&file_, c.name, "rb", false), c.opens);
    FileClose(&file_);
  }
  EXPECT_EQ(FileGzipStoredSize("plain.bin", false), 5);
}

TEST_F(PlainFileTest, BigEndianWritersRoundTripForStdioAndGzip) {
  struct Case {
    const char* name;
    bool gzip;
  };
  const Case kCases[] = {{"plain.bin", false}, {"packed.gz", true}};
  for (const Case& c : kCases) {
    ASSERT_TRUE(c.gzip ? FileOpen(&file_, c.name, "wb", false) : FileOpenFromCatalog(&file_, c.name, "wb", false));
    EXPECT_TRUE(FileWriteInt32BE(&file_, 0x01020304u));
    EXPECT_TRUE(FileWriteInt16BE(&file_, 0xA1B2));
    EXPECT_TRUE(FileCloseHandle(&file_));
    ASSERT_TRUE(c.gzip ? FileOpen(&file_, c.name, "rb", false) : FileOpenFromCatalog(&file_, c.name, "rb", false));
    unsigned char bytes[8] = {};
    EXPECT_EQ(FileRead(&file_, bytes, 1, 8), 6u) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), std::string("\x01\x02\x03\x04\xA1\xB2", 6)) << c.name;
    ASSERT_TRUE(FileSeek(&file_, 0, SEEK_SET));
    EXPECT_EQ(FileReadInt32BE(&file_), 0x01020304u) << c.name;
    EXPECT_EQ(FileReadInt16BE(&file_), 0xA1B2) << c.name;
    EXPECT_EQ(FileReadInt32BE(&file_), 0u) << c.name;  // at the end
    FileClose(&file_);
  }
  if (FILE* raw = std::fopen("packed.gz", "rb")) {
    EXPECT_EQ(std::fgetc(raw), 0x1F);
    std::fclose(raw);
  }
}

TEST_F(PlainFileTest, SwappedRecordsAreBigEndianOnDiskAndUnchangedInMemory) {
  uint32_t record[3] = {0x11223344u, 0xAABBCCDDu, 7};
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "rec.bin", "wb", false));
  EXPECT_EQ(FileWriteWords(&file_, record, sizeof record), sizeof record);
  EXPECT_EQ(record[0], 0x11223344u);
  EXPECT_EQ(record[2], 7u);
  uint16_t shorts[2] = {0x0102, 0x0304};
  EXPECT_EQ(FileWriteSwapped(&file_, shorts, sizeof shorts, kLayoutWords16), sizeof shorts);
  EXPECT_EQ(shorts[0], 0x0102);
  FileClose(&file_);
  EXPECT_EQ(world_.dir().Read("rec.bin"),
            std::string("\x11\x22\x33\x44\xAA\xBB\xCC\xDD\x00\x00\x00\x07\x01\x02\x03\x04", 16));
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "rec.bin", "rb", false));
  uint32_t back[3] = {};
  EXPECT_EQ(FileReadWords(&file_, back, sizeof back), sizeof back);
  EXPECT_EQ(back[1], 0xAABBCCDDu);
  uint16_t shortsBack[2] = {};
  EXPECT_EQ(FileReadSwapped(&file_, shortsBack, sizeof shortsBack, kLayoutWords16), sizeof shortsBack);
  EXPECT_EQ(shortsBack[1], 0x0304);
}

TEST_F(PlainFileTest, PathHelpers) {
  world_.WriteLoose("Types/TShips.txt", "ships");
  world_.WriteLoose("empty.txt", "");
  std::filesystem::create_directories(world_.dir().File("folder"));
  struct Case {
    const char* name;
    int32_t size;
  };
  const Case kCases[] = {{"types\\tships.txt", 5}, {"TYPES/TSHIPS.TXT", 5}, {"folder", -2},
                         {"missing.txt", -1},      {"empty.txt", 0}};
  for (const Case& c : kCases) EXPECT_EQ(FileGetSize(c.name, false), c.size) << c.name;
  EXPECT_GT(FileGetModTime("types\\tships.txt", false), 0);
  EXPECT_EQ(FileGetModTime("missing.txt", false), 0);

  // Case and separator: the loose file is opened under any spelling.
  ASSERT_TRUE(FileOpenFromCatalog(&file_, "types\\tships.txt", "rb", false));
  char text[8] = {};
  EXPECT_EQ(FileRead(&file_, text, 1, 8), 5u);
  EXPECT_STREQ(text, "ships");
  FileClose(&file_);

  char* whole = FileReadWhole("types\\tships.txt");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(gLastReadSize, 5u);
  EXPECT_EQ(std::string(whole, 5), "ships");
  MemFree(whole, 5, 0);
  EXPECT_EQ(FileReadWhole("empty.txt"), nullptr);
  EXPECT_EQ(FileReadWhole("missing.txt"), nullptr);

  EXPECT_TRUE(FileRename("types\\tships.txt", "types\\renamed.txt", false));
  EXPECT_EQ(FileGetSize("Types\\Renamed.txt", false), 5);
  EXPECT_EQ(FileGetSize("types\\tships.txt", false), -1);
  EXPECT_TRUE(FileRemove("types\\renamed.txt", false));
  EXPECT_FALSE(FileRemove("types\\renamed.txt", false));
}

TEST_F(PlainFileTest, HeapObjectsAndChosenType) {
  world_.WriteLoose("note.txt", "n");
  EXPECT_EQ(FileOpenNew("nothing.txt", "rb", false), nullptr);
  FileObject* file = FileOpenNew("note.txt", "rb", false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileGetc(file), 'n');
  EXPECT_TRUE(FileCloseDelete(file));

  file_.type = DuplicateString("bmp");
  char* type = FileGetType(&file_);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "bmp");
  FreeString(type);
}

// Gzip streams go to and come from zlib in batches: words, blocks larger than a batch and reads
// and writes that straddle a batch's end keep their order, the position counts what the caller has
// written or read, seeks land on the same byte whether inside the batch or not, the end is the
// stream's end, and a stream opened for reading still refuses writes at once.
TEST_F(PlainFileTest, GzipBatchesKeepEveryByteInPlace) {
  std::string expected;
  ASSERT_TRUE(FileOpen(&file_, "batches.gz", "wb", false));
  for (uint32_t i = 0; i < 20000; ++i) {
    ASSERT_TRUE(FileWriteInt32BE(&file_, i * 2654435761u));
    unsigned char word[4];
    StoreBE32(word, i * 2654435761u);
    expected.append(reinterpret_cast<char*>(word), 4);
  }
  EXPECT_EQ(FileTell(&file_), long(expected.size()));
  const std::string blocks[] = {Ramp(200000, 3), Ramp(65533, 5), Ramp(7, 9), Ramp(65536, 11), Ramp(1, 13)};
  for (const std::string& block : blocks) {
    EXPECT_EQ(FileWriteBytes(&file_, block.data(), block.size()), block.size());
    expected += block;
    EXPECT_EQ(FileTell(&file_), long(expected.size()));
  }
  ASSERT_TRUE(FileCloseHandle(&file_));

  // Whole, then word by word with seeks of every kind on the way.
  ASSERT_TRUE(FileOpen(&file_, "batches.gz", "rb", false));
  std::string back(expected.size() + 16, '\0');
  EXPECT_EQ(FileRead(&file_, back.data(), 1, back.size()), expected.size());
  back.resize(expected.size());
  EXPECT_TRUE(back == expected);
  EXPECT_TRUE(FileReadAtEnd(&file_));
  EXPECT_EQ(FileWriteInt32BE(&file_, 1), false);
  ASSERT_TRUE(FileSeek(&file_, 0, SEEK_SET));
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(FileReadInt32BE(&file_), i * 2654435761u) << i;
  EXPECT_EQ(FileTell(&file_), 80000);
  struct Seek {
    long offset;
    int origin;
    long at;  // where the next byte is read from
  };
  const Seek kSeeks[] = {{-4, SEEK_CUR, 79996},   {-70000, SEEK_CUR, 9996}, {100000, SEEK_CUR, 109996},
                         {1, SEEK_CUR, 109997},   {300001, SEEK_SET, 300001}, {-1, SEEK_CUR, 300000}};
  for (const Seek& seek : kSeeks) {
    ASSERT_TRUE(FileSeek(&file_, seek.offset, seek.origin)) << seek.at;
    EXPECT_EQ(FileTell(&file_), seek.at);
    EXPECT_EQ(FileGetc(&file_), static_cast<unsigned char>(expected[size_t(seek.at)])) << seek.at;
    ASSERT_TRUE(FileSeek(&file_, -1, SEEK_CUR));
  }
  EXPECT_FALSE(FileReadAtEnd(&file_));
  ASSERT_TRUE(FileSeek(&file_, long(expected.size()) - 2, SEEK_SET));
  const auto* last = reinterpret_cast<const unsigned char*>(expected.data()) + expected.size() - 2;
  EXPECT_EQ(FileReadInt16BE(&file_), LoadBE16(last));
  EXPECT_EQ(FileGetc(&file_), -1);
  EXPECT_TRUE(FileReadAtEnd(&file_));
  EXPECT_TRUE(FileCloseHandle(&file_));
}

TEST_F(PlainFileTest, CorruptGzipStreamReadsNoMoreThanItHolds) {
  std::string packed = catalog_tool::GzipBytes(Ramp(4000), 9);
  packed.resize(packed.size() / 2);
  world_.WriteLoose("cut.gz", packed);
  ASSERT_TRUE(FileOpen(&file_, "cut.gz", "rb", false));
  std::string buffer(8000, '\0');
  const size_t got = FileRead(&file_, buffer.data(), 1, buffer.size());
  EXPECT_LT(got, 4000u);
}


// A gzip stream held whole reads as the stream itself does: the same bytes in any read sizes, the
// same position after a step back, the same end check and read error, whole, cut short, with a
// damaged check sum, with bytes after it, with a second member, or not compressed at all; and
// however wrong the size it was told to expect.
TEST_F(PlainFileTest, HeldGzipStreamReadsAsTheStream) {
  const std::string data = Ramp(300000, 7);
  const std::string packed = catalog_tool::GzipBytes(data, 2);
  std::string badSum = packed;
  badSum[badSum.size() - 8] = char(badSum[badSum.size() - 8] ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case kCases[] = {
      {"whole", packed},
      {"empty", catalog_tool::GzipBytes("", 2)},
      {"cut short", packed.substr(0, packed.size() / 2)},
      {"cut in its trailer", packed.substr(0, packed.size() - 3)},
      {"bad check sum", badSum},
      {"bytes after it", packed + "xyz"},
      {"two members", packed + packed},
      {"not compressed", Ramp(70000, 1)},
  };
  struct Outcome {
    std::string bytes;
    long tell = 0;
    bool atEnd = false;
    int readError = 0;
  };
  // Reads of 1, 4, 3 and 70,000 bytes in turn, each small one read again after a step back.
  auto readAll = [this](Outcome* out) {
    const size_t sizes[] = {1, 4, 3, 70000};
    std::string chunk(70000, '\0');
    for (int i = 0;; ++i) {
      const size_t n = sizes[i % 4];
      const size_t got = FileReadBytes(&file_, chunk.data(), n);
      if (got == 0) break;
      if (n < 5 && got == n) {
        ASSERT_TRUE(FileSeek(&file_, -long(got), SEEK_CUR));
        std::string again(n, '\0');
        ASSERT_EQ(FileReadBytes(&file_, again.data(), n), got);
        ASSERT_EQ(again, chunk.substr(0, got));
      }
      out->bytes.append(chunk.data(), got);
    }
    out->tell = FileTell(&file_);
    out->atEnd = FileReadAtEnd(&file_);
    out->readError = FileReadError(&file_);
  };
  for (const Case& c : kCases) {
    world_.WriteLoose("held.gz", c.bytes);
    Outcome streamed, held;
    ASSERT_TRUE(FileOpen(&file_, "held.gz", "rb", false)) << c.what;
    readAll(&streamed);
    FileClose(&file_);
    const size_t stored = size_t(std::max<int64_t>(0, FileGzipStoredSize("held.gz", false)));
    for (size_t expected : {stored, size_t(0), size_t(10), size_t(1) << 20}) {
      ASSERT_TRUE(FileOpen(&file_, "held.gz", "rb", false)) << c.what;
      ASSERT_TRUE(FileHoldWhole(&file_, size_t(1) << 30, expected)) << c.what;
      size_t size = 0;
      EXPECT_NE(FileHeldBytes(&file_, &size), nullptr) << c.what;
      EXPECT_EQ(size, streamed.bytes.size()) << c.what;
      held = Outcome{};
      readAll(&held);
      FileClose(&file_);
      EXPECT_TRUE(held.bytes == streamed.bytes) << c.what << " expecting " << expected;
      EXPECT_EQ(held.tell, streamed.tell) << c.what;
      EXPECT_EQ(held.atEnd, streamed.atEnd) << c.what;
      EXPECT_EQ(held.readError, streamed.readError) << c.what;
    }
  }
  world_.WriteLoose("held.gz", packed);
  EXPECT_EQ(FileGzipStoredSize("held.gz", false), int64_t(data.size()));
  EXPECT_EQ(FileGzipStoredSize("missing.gz", false), -1);
  // A file cut short ends in bytes of its stream, not its trailer: a length no deflate stream of
  // that size can hold is no length at all, so a load reserves nothing for it.
  std::string cut = packed.substr(0, 4000);
  for (int i = 1; i <= 4; ++i) cut[cut.size() - size_t(i)] = char(0xFF);
  world_.WriteLoose("held.gz", cut);
  EXPECT_EQ(FileGzipStoredSize("held.gz", false), -1);
}

// A stream larger than the caller will hold, or one already read from, is left a stream that
// reads from where it stood; a stream being written is never held.
TEST_F(PlainFileTest, GzipStreamTooLargeToHoldReadsFromItsStart) {
  const std::string data = Ramp(200000, 3);
  world_.WriteLoose("big.gz", catalog_tool::GzipBytes(data, 2));
  ASSERT_TRUE(FileOpen(&file_, "big.gz", "rb", false));
  EXPECT_FALSE(FileHoldWhole(&file_, 100000, 200000));
  size_t size = 1;
  EXPECT_EQ(FileHeldBytes(&file_, &size), nullptr);
  EXPECT_EQ(size, 0u);
  std::string back(data.size() + 1, '\0');
  EXPECT_EQ(FileRead(&file_, back.data(), 1, back.size()), data.size());
  back.resize(data.size());
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(FileReadAtEnd(&file_));
  FileClose(&file_);

  ASSERT_TRUE(FileOpen(&file_, "big.gz", "rb", false));
  EXPECT_EQ(FileGetc(&file_), static_cast<unsigned char>(data[0]));
  EXPECT_FALSE(FileHoldWhole(&file_, size_t(1) << 30, 0));
  EXPECT_EQ(FileGetc(&file_), static_cast<unsigned char>(data[1]));
  FileClose(&file_);

  ASSERT_TRUE(FileOpen(&file_, "out.gz", "wb", false));
  EXPECT_FALSE(FileHoldWhole(&file_, size_t(1) << 30, 0));
  EXPECT_TRUE(FileCloseHandle(&file_));
}

// Records written into a gzip stream are big-endian in it and unchanged in memory, whether they
// fit the batch, straddle its end or are larger than a batch.
TEST_F(PlainFileTest, SwappedRecordsIntoGzipKeepTheRecord) {
  std::vector<uint32_t> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint32_t(i) * 2654435761u;
  const std::vector<uint32_t> bigBefore = big;
  uint32_t small[3] = {0x11223344u, 0xAABBCCDDu, 7};
  const std::string filler = Ramp(65530, 5);
  std::string expected;
  auto bigEndian = [](const uint32_t* words, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      unsigned char b[4];
      StoreBE32(b, words[i]);
      out.append(reinterpret_cast<char*>(b), 4);
    }
    return out;
  };
  ASSERT_TRUE(FileOpen(&file_, "words.gz", "wb", false));
  EXPECT_EQ(FileWriteWords(&file_, small, sizeof small), sizeof small);
  EXPECT_EQ(FileWriteBytes(&file_, filler.data(), filler.size()), filler.size());
  EXPECT_EQ(FileWriteWords(&file_, small, sizeof small), sizeof small);  // across the batch's end
  const auto bigBytes = uint32_t(big.size() * 4);
  EXPECT_EQ(FileWriteWords(&file_, big.data(), bigBytes), bigBytes);
  EXPECT_EQ(FileWriteSwapped(&file_, small, 6, kLayoutWords16), 6u);
  ASSERT_TRUE(FileCloseHandle(&file_));
  EXPECT_EQ(small[0], 0x11223344u);
  EXPECT_EQ(small[2], 7u);
  EXPECT_TRUE(big == bigBefore);
  expected = bigEndian(small, 3) + filler + bigEndian(small, 3) + bigEndian(big.data(), big.size());
  const uint16_t* halves = reinterpret_cast<const uint16_t*>(small);
  for (int i = 0; i < 3; ++i) {
    unsigned char b[2];
    StoreBE16(b, halves[i]);
    expected.append(reinterpret_cast<char*>(b), 2);
  }
  ASSERT_TRUE(FileOpen(&file_, "words.gz", "rb", false));
  std::string back(expected.size() + 1, '\0');
  EXPECT_EQ(FileRead(&file_, back.data(), 1, back.size()), expected.size());
  back.resize(expected.size());
  EXPECT_TRUE(back == expected);
}

}  // namespace
