// Tests of the data reader and writer: the text grammar, flag sets and keywords, binary fields,
// section markers, the sticky error flag, write -> read round trips in both forms, and reads of
// truncated or corrupted data that must stop at the end of the buffer.
#include "core/data_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "support/full_disk.h"

namespace {

// A bit-flag keyword table for ReadEnum, ReadEnumWord and WriteEnumWord; like every keyword table
// here, it ends with a row whose name is empty.
const DataKeyword kFlags[] = {{"A", 1}, {"B", 2}, {"C", 4}, {"", 0}};
// Gives zero a name, so the writer prints "NONE;" for 0 where kFlags gives "0x00000000;".
const DataKeyword kFlagsWithNone[] = {{"NONE", 0}, {"A", 1}, {"B", 2}, {"C", 4}, {"", 0}};
// Plain values rather than bits; ReadSampleFile reads the kind field through this table, so the
// name the writer emits for value 1 must match row 1's name here.
const DataKeyword kKinds[] = {{"SCTYPE_LASER", 0}, {"SCTYPE_COCKPIT", 1}, {"SCTYPE_DOCKING", 2}, {"", 0}};

// A small file layout: the data frame, the file id, two sections and the closing empty row.
const DataSectionRow kTestSections[] = {
    {"", "DATA", "/DAT", "", 0},
    {"", "TST1", "/TST", "", 1},
    {"Name", "NAME", "/NAM", "NAME:", 2},
    {"List", "LIST", "/LIS", "LIST:", 3},
    {"", "", "", "", 4},
};
// Counts every row, the closing empty one included. In these tests DataReaderNextSection returns
// count - 1 (4) when it fails and count (5) when it meets the expected end marker.
constexpr uint32_t kTestSectionCount = 5;

// A cut-scene-like table whose row 8 is the embedded body.
const DataSectionRow kCutLikeSections[] = {
    {"", "DATA", "/DAT", "", 0},          {"", "CUT1", "/CUT", "", 1},
    {"Name", "NAME", "/NAM", "NAME:", 2}, {"A", "AAAA", "/AAA", "A:", 3},
    {"B", "BBBB", "/BBB", "B:", 4},       {"C", "CCCC", "/CCC", "C:", 5},
    {"D", "DDDD", "/DDD", "D:", 6},       {"E", "EEEE", "/EEE", "E:", 7},
    {"Body", "BOB1", "/BOB", "BODY:", 8}, {"F", "FFFF", "/FFF", "F:", 9},
    {"", "", "", "", 10},
};

// A reader over its own exact-size copy of the bytes, so any read past the end is caught.
struct BufferReader {
  // At least one byte is allocated, so even an empty case has a real pointer; tests compare the
  // cursor against bytes.get() + length.
  std::unique_ptr<uint8_t[]> bytes;
  DataReader reader;

  // DataReaderInit installs the body table by default (see DefaultTableIsTheBodyTable), so the
  // table and count must be set after it, never before.
  BufferReader(const void* data, size_t length, bool binary, const DataSectionRow* sections = kTestSections,
               uint32_t count = kTestSectionCount)
      : bytes(new uint8_t[length ? length : 1]) {
    // An empty vector's data() may be null, so the copy is skipped when there is nothing to copy.
    if (length) std::memcpy(bytes.get(), data, length);
    // The length is the reader's only end here; the copied text has no terminator, so every read
    // must stop at length.
    DataReaderInit(&reader, bytes.get(), binary, length);
    reader.sections = sections;
    reader.sectionCount = count;
  }
  // Takes the string's size() bytes without its terminator, so text cases end exactly where the
  // literal ends.
  explicit BufferReader(const std::string& text, bool binary = false)
      : BufferReader(text.data(), text.size(), binary) {}
};

// Picks the read call in table-driven cases. Byte is ReadByteEnum with no table, and BinaryDigits
// is ReadEnumWord with no table and a third argument of 2, under which "102" fails. The binary
// truncation test reuses Int for words and Enum for strings.
enum class Field { Int, Word, Short, Byte, Fixed, Float, Enum, EnumWord, BinaryDigits, ShortEnum, ByteEnum };

// Worked values: "0x1F" and "%101" are 31 and 5; "4294967298" is 2^32 + 2 and wraps to 2; "300" as
// a byte is 300 - 256 = 44; fixed "1.5" is 1.5 * 65536 = 98304 and ".25" is 16384. A sign is
// allowed only before decimal digits, so "-0x10" and "-%1" fail.
TEST(DataReaderText, GrammarOfOneField) {
  struct Case {
    const char* text;
    Field field;
    long long expected;
    double real;
    bool error;
  };
  // Each case gives the text, the call, the integer or real result expected, and whether the
  // sticky error flag must end up set.
  const Case kCases[] = {
      {"12;", Field::Int, 12, 0, false},
      {" -7 ;", Field::Int, -7, 0, false},
      {"0x1F;", Field::Int, 31, 0, false},
      {"0X1f;", Field::Int, 31, 0, false},
      {"%101;", Field::Int, 5, 0, false},
      {"#old;3;", Field::Int, 3, 0, false},
      {"/ a comment line\n\t\r\n42;", Field::Int, 42, 0, false},
      {"7", Field::Int, 7, 0, false},  // the last field may end at the end of the text
      {"2147483647;", Field::Int, 2147483647, 0, false},
      {"4294967298;", Field::Int, 2, 0, false},  // too many digits wrap, they never overflow
      {"-0x10;", Field::Int, 0, 0, true},
      {"-%1;", Field::Int, 0, 0, true},
      {"--1;", Field::Int, 0, 0, true},
      {"1-;", Field::Int, 0, 0, true},
      {"12a;", Field::Int, 0, 0, true},
      {"%102;", Field::Int, 0, 0, true},
      {"1%1;", Field::Int, 0, 0, true},
      {"3#x;", Field::Int, 0, 0, true},
      {"0x;", Field::Int, 0, 0, true},
      {";", Field::Int, 0, 0, true},
      {"", Field::Int, 0, 0, true},
      {"#only a comment", Field::Int, 0, 0, true},
      {"0xFFFFFFFF;", Field::Word, 0xFFFFFFFF, 0, false},
      {"-1;", Field::Word, 0xFFFFFFFF, 0, false},
      {"65537;", Field::Short, 1, 0, false},
      {"0x8001;", Field::Short, 0x8001, 0, false},
      {"300;", Field::Byte, 44, 0, false},
      {"1.5;", Field::Fixed, 98304, 0, false},
      {"-0.5;", Field::Fixed, -32768, 0, false},
      {".25;", Field::Fixed, 16384, 0, false},
      {"3;", Field::Fixed, 196608, 0, false},
      {"99999;", Field::Fixed, INT32_MIN, 0, false},  // beyond 16.16 range
      {"-99999;", Field::Fixed, INT32_MIN, 0, false},
      {"1..5;", Field::Fixed, 0, 0, true},
      // A real number asked for after the end of the text is missing, as an integer is.
      {"", Field::Fixed, 0, 0, true},
      {"  \r\n/ a comment", Field::Float, 0, 0, true},
      {"0.5", Field::Fixed, 32768, 0, false},
      {"1e5;", Field::Fixed, 0, 0, true},
      {"1.5-;", Field::Fixed, 0, 0, true},
      {"2.75;", Field::Float, 0, 2.75, false},
      {" - 1.5 ;", Field::Float, 0, -1.5, false},
      {"#1;0.125;", Field::Float, 0, 0.125, false},
      {"B;", Field::Enum, 2, 0, false},
      {" C ;", Field::Enum, 4, 0, false},
      {"5;", Field::Enum, 5, 0, false},  // a field that starts with a digit is a number
      {"%11;", Field::Enum, 3, 0, false},
      {"A|C;", Field::Enum, 0, 0, true},
      {"Z;", Field::Enum, 0, 0, true},
      {"A|C;", Field::EnumWord, 5, 0, false},
      {" A | B ;", Field::EnumWord, 3, 0, false},
      {"C|A|C;", Field::EnumWord, 5, 0, false},
      {"D;", Field::EnumWord, 0, 0, false},  // unknown words are ignored
      {"AB;", Field::EnumWord, 0, 0, false},
      {"0x10;", Field::EnumWord, 16, 0, false},
      {"101;", Field::BinaryDigits, 5, 0, false},
      {"102;", Field::BinaryDigits, 0, 0, true},
      {"A|B;", Field::ShortEnum, 3, 0, false},
      {"70000;", Field::ShortEnum, 70000 & 0xFFFF, 0, false},
      {"C;", Field::ByteEnum, 4, 0, false},
      {"257;", Field::ByteEnum, 1, 0, false},
  };
  // Both results start at zero, so the field a case does not read is still compared, against the
  // zero in its row.
  for (const Case& c : kCases) {
    // A fresh reader per case, so a sticky error from one case never reaches the next.
    BufferReader in(c.text);
    DataReader* r = &in.reader;
    long long value = 0;
    double real = 0;
    switch (c.field) {
      case Field::Int: value = ReadInt(r); break;
      case Field::Word: value = ReadWord(r); break;
      case Field::Short: value = ReadShort(r); break;
      case Field::Byte: value = ReadByteEnum(r, nullptr); break;
      case Field::Fixed: value = ReadFixed(r); break;
      case Field::Float: real = ReadFloat(r); break;
      case Field::Enum: value = ReadEnum(kFlags, r); break;
      case Field::EnumWord: value = ReadEnumWord(r, kFlags, 0); break;
      case Field::BinaryDigits: value = ReadEnumWord(r, nullptr, 2); break;
      case Field::ShortEnum: value = ReadShortEnum(r, kFlags); break;
      case Field::ByteEnum: value = ReadByteEnum(r, kFlags); break;
    }
    // Each message prints the case's text, so a failing row can be found in the table.
    EXPECT_EQ(r->error != 0, c.error) << '"' << c.text << '"';
    EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(real, c.real) << '"' << c.text << '"';
  }
}

TEST(DataReaderText, FieldsFollowOneAnotherAcrossCommentsAndLines) {
  // One text holding blanks, tabs, CRLF and LF line ends, "/" comment lines, a "#" skipped field,
  // a flag set and a final field with no separator.
  BufferReader in(
      "/ header comment\r\n"
      "12;-7 ;\t#old;3;\r\n"
      "  a name with blanks ;A | C;\r\n"
      "/ a comment / with slashes\n"
      "1.5;0x00000008;last");
  DataReader* r = &in.reader;
  // A fresh text reader starts compact and stays so until the first blank or tab is read.
  EXPECT_EQ(r->compact, 1);
  EXPECT_EQ(ReadInt(r), 12);
  EXPECT_EQ(ReadInt(r), -7);
  // "#old;" is skipped as a whole field, so the third integer read is the 3 after it.
  EXPECT_EQ(ReadInt(r), 3);
  EXPECT_EQ(r->compact, 0);  // a blank or tab has been seen
  // Leading blanks are dropped and the blank before ";" is kept, giving "a name with blanks ".
  EXPECT_EQ(ReadString(r), "a name with blanks ");
  // "A | C" is 1 | 4 = 5.
  EXPECT_EQ(ReadEnumWord(r, kFlags, 0), 5u);
  EXPECT_EQ(ReadFixed(r), 98304);
  // 8 has no name in kFlags, so the hex number is read as a value.
  EXPECT_EQ(ReadEnumWord(r, kFlags, 0), 8u);
  EXPECT_EQ(ReadString(r), "last");
  EXPECT_EQ(r->error, 0);
  // The end of the text: a string that is not there, as a number that is not there.
  EXPECT_EQ(ReadString(r), "");
  EXPECT_EQ(r->error, 1);
  // After the failure, a number read also returns 0 and leaves the flag at 1.
  EXPECT_EQ(ReadInt(r), 0);
  EXPECT_EQ(r->error, 1);
}

// With false only the blank survives: "a b\tc\r\nd/ comment\ne" becomes "a bcde". With true blanks
// go too: "x y" becomes "xy". Unlike ReadString, a token read at the end returns "" without
// setting the error.
TEST(DataReaderText, TokensDropTabsLineEndsAndCommentsAndBlanksOnRequest) {
  BufferReader in("a b\tc\r\nd/ comment\ne;x y;");
  EXPECT_EQ(ReadToken(&in.reader, false), "a bcde");
  EXPECT_EQ(ReadToken(&in.reader, true), "xy");
  EXPECT_EQ(ReadToken(&in.reader, true), "");
  EXPECT_EQ(in.reader.error, 0);

  // A token far longer than the space reserved for it is read whole.
  std::string longText(5000, 'q');
  // The long token ends in ";" like any field; ReadString must return all 5000 characters.
  BufferReader big(longText + ";");
  EXPECT_EQ(ReadString(&big.reader), longText);
}

TEST(DataReaderText, ReadCharStepsOverOnlyAllowedCharacters) {
  // The two leading blanks are looked past: every call returns the first character after them.
  BufferReader in("  ,x");
  DataReader* r = &in.reader;
  EXPECT_EQ(DataReaderReadChar(r, "{"), ',');  // not allowed: the cursor stays
  // ',' is in the allowed set this time, so it is stepped over and 'x' comes next.
  EXPECT_EQ(DataReaderReadChar(r, ",;"), ',');
  EXPECT_EQ(DataReaderReadChar(r, nullptr), 'x');
  EXPECT_EQ(DataReaderReadChar(r, nullptr), kDataNoChar);  // the end is never stepped over
  EXPECT_EQ(DataReaderReadChar(r, ""), kDataNoChar);
  EXPECT_EQ(r->error, 0);
}

// "x;" fails the first ReadInt; every later call of every kind must then return zero or empty
// without moving the cursor, even though valid fields and a keyword follow.
TEST(DataReaderErrors, OneFailedReadStopsEveryLaterRead) {
  BufferReader in("x;3;NAME: 4;");
  DataReader* r = &in.reader;
  EXPECT_EQ(ReadInt(r), 0);
  EXPECT_EQ(r->error, 1);
  // The cursor is taken after the failure and must be unchanged after all later calls.
  uint8_t* cursor = DataReaderGetCursor(r);
  EXPECT_EQ(ReadInt(r), 0);
  EXPECT_EQ(ReadWord(r), 0u);
  EXPECT_EQ(ReadShort(r), 0);
  EXPECT_EQ(ReadFixed(r), 0);
  EXPECT_EQ(ReadFloat(r), 0.0);
  EXPECT_EQ(ReadEnum(kFlags, r), 0);
  EXPECT_EQ(ReadEnumWord(r, kFlags, 0), 0u);
  EXPECT_EQ(ReadString(r), "");
  EXPECT_EQ(ReadToken(r, true), "");
  EXPECT_EQ(DataReaderReadChar(r, nullptr), kDataNoChar);
  // Although "NAME:" appears later in the text, the earlier error makes the search return the
  // error row.
  EXPECT_EQ(DataReaderNextSection(r, 2), int32_t(kTestSectionCount - 1));
  EXPECT_EQ(DataReaderGetCursor(r), cursor);
}

TEST(DataReaderBinary, FieldsAreBigEndianWords) {
  const uint8_t bytes[] = {0x01, 0x02,                          // short
                           0xFF, 0xFF, 0xFF, 0xF9,              // int -7
                           0x00, 0x01, 0x80, 0x00,              // float 1.5
                           0xFF, 0xFF, 0x80, 0x00,              // fixed -0.5
                           0x00, 0x00, 0x00, 0x05,              // enum word
                           0x00, 0x03,                          // short enum
                           0x09,                                // byte enum
                           'a', 'b', 'c', 0,                    // string
                           0,                                   // empty string
                           0x80, 0x00, 0x00, 0x00};             // word
  BufferReader in(bytes, sizeof(bytes), true);
  DataReader* r = &in.reader;
  EXPECT_EQ(ReadShort(r), 0x0102);
  EXPECT_EQ(ReadInt(r), -7);
  EXPECT_DOUBLE_EQ(ReadFloat(r), 1.5);
  EXPECT_EQ(ReadFixed(r), -32768);
  EXPECT_EQ(ReadEnumWord(r, kFlags, 0), 5u);
  EXPECT_EQ(ReadShortEnum(r, kFlags), 3);
  EXPECT_EQ(ReadByteEnum(r, kFlags), 9);
  EXPECT_EQ(ReadString(r), "abc");
  EXPECT_EQ(ReadString(r), "");
  EXPECT_EQ(ReadWord(r), 0x80000000u);
  EXPECT_EQ(r->error, 0);
  // Every field consumed exactly its bytes, so the cursor sits at the end of the buffer.
  EXPECT_EQ(DataReaderGetCursor(r), in.bytes.get() + sizeof(bytes));
}

// Each read must see that too few bytes remain, set the error and leave the cursor where it was,
// rather than read a partial field.
TEST(DataReaderBinary, ReadsPastTheEndSetTheErrorInsteadOfReading) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Field field;  // Int for words, Short, Byte, and Enum standing for a string
  };
  const Case kCases[] = {
      {"word from 3 bytes", {1, 2, 3}, Field::Int},
      {"short from 1 byte", {1}, Field::Short},
      {"byte at the end", {}, Field::Byte},
      {"word from no bytes", {}, Field::Int},
      {"string without terminator", {'a', 'b', 'c'}, Field::Enum},
  };
  for (const Case& c : kCases) {
    // The exact-size copy makes the "no bytes" cases a one-byte allocation with a length of 0.
    BufferReader in(c.bytes.data(), c.bytes.size(), true);
    DataReader* r = &in.reader;
    uint8_t* before = DataReaderGetCursor(r);
    switch (c.field) {
      case Field::Int: EXPECT_EQ(ReadInt(r), 0) << c.name; break;
      case Field::Short: EXPECT_EQ(ReadShort(r), 0) << c.name; break;
      case Field::Byte: EXPECT_EQ(ReadByteEnum(r, nullptr), 0) << c.name; break;
      default: EXPECT_EQ(ReadString(r), "") << c.name; break;
    }
    EXPECT_EQ(r->error, 1) << c.name;
    EXPECT_EQ(DataReaderGetCursor(r), before) << c.name;
  }
}

TEST(DataReaderSections, BinaryMarkersTrackDepthAndAcceptOnlyTheExpectedEnd) {
  // Offsets: "TST1" 0-3, "NAME" 4-7, "/NAM" 8-11, "/LIS" 12-15, "/TST" 16-19, then only "LIS" at
  // 20-22.
  const std::string data = "TST1NAME/NAM/LIS/TSTLIS";
  BufferReader in(data.data(), data.size(), true);
  DataReader* r = &in.reader;
  // A start marker is accepted whatever row is expected: row 4 is asked for, and "TST1" gives row
  // 1 without an error.
  EXPECT_EQ(DataReaderNextSection(r, 4), 1);
  EXPECT_EQ(DataReaderNextSection(r, 1), 2);
  EXPECT_EQ(r->depth, 2);
  // An end marker must close the expected row; "/NAM" closes row 2 and the depth falls back to 1.
  EXPECT_EQ(DataReaderNextSection(r, 2), int32_t(kTestSectionCount));  // the end of NAME
  EXPECT_EQ(r->depth, 1);
  // "/LIS" ends a section that is not the expected one.
  EXPECT_EQ(DataReaderNextSection(r, 1), int32_t(kTestSectionCount - 1));
  EXPECT_EQ(r->error, 1);

  BufferReader tail(data.data(), data.size(), true);
  // Offset 16 is "/TST", the end of row 1.
  DataReaderSetCursor(&tail.reader, tail.bytes.get() + 16);
  // The depth is set by hand because this reader starts at 0 and the end marker lowers it.
  tail.reader.depth = 1;
  EXPECT_EQ(DataReaderNextSection(&tail.reader, 1), int32_t(kTestSectionCount));
  EXPECT_EQ(tail.reader.depth, 0);
  // Three bytes left: no marker can stand there.
  EXPECT_EQ(DataReaderNextSection(&tail.reader, 1), int32_t(kTestSectionCount - 1));
  EXPECT_EQ(tail.reader.error, 1);
}

TEST(DataReaderSections, ExpectedRowAndCursorMustLieInside) {
  struct Case {
    int32_t expectedRow;
    bool error;
  };
  // Expected rows from 0 through the count (5) are accepted, and then "NAME:" gives row 2.
  // Anything outside that range fails with row 4.
  const Case kCases[] = {{-1, true}, {0, false}, {4, false}, {5, false}, {6, true}, {1000, true}};
  for (const Case& c : kCases) {
    BufferReader in("NAME: x;");
    EXPECT_EQ(DataReaderNextSection(&in.reader, c.expectedRow), c.error ? 4 : 2) << c.expectedRow;
    EXPECT_EQ(in.reader.error != 0, c.error) << c.expectedRow;
  }
  // A reader opened on a whole file knows its buffer; a cursor set outside it is refused.
  std::string text = "NAME:";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  DataReader r;
  DataReaderInit(&r, bytes.data(), false, bytes.size());
  // Setting base and size marks a whole-file reader, which lets the cursor be checked against the
  // buffer.
  r.base = bytes.data();
  r.size = static_cast<uint32_t>(bytes.size());
  DataReaderSetCursor(&r, bytes.data() + bytes.size() + 1);
  // 17 is the error row of the default body table (18 rows), because this reader's table was never
  // replaced.
  EXPECT_EQ(DataReaderNextSection(&r, 2), 17);
  EXPECT_EQ(r.error, 1);
}

TEST(DataReaderSections, TextKeywordsAreMatchedWholeAndNeverBeyondTheEnd) {
  struct Case {
    const char* text;
    int32_t row;
  };
  // A keyword must appear whole with its colon and in its case. Blanks and comment lines before it
  // are skipped, and a keyword of another row (LIST) is found while row 2 is expected.
  const Case kCases[] = {
      {"  NAME: x;", 2},
      {"/ comment\r\nLIST:1;", 3},
      {"NAME", 4},     // the keyword is cut off by the end of the data
      {"TST1", 4},     // binary ids mean nothing in text
      {"name: x;", 4},
      {"", 4},
  };
  for (const Case& c : kCases) {
    BufferReader in(c.text);
    EXPECT_EQ(DataReaderNextSection(&in.reader, 2), c.row) << c.text;
    EXPECT_EQ(in.reader.error != 0, c.row == 4) << c.text;
  }
}

// A text handed over without its length ends at its terminator; a keyword that begins there but
// is cut off by the terminator is not compared past it (the buffer below ends right behind it).
TEST(DataReaderSections, TextWithoutLengthIsNeverComparedPastItsTerminator) {
  // Each buffer is exactly strlen + 1 bytes, so any comparison past the terminator would read
  // outside it. Every text is a cut-off keyword, a wrong one or empty.
  const char* const kTexts[] = {"NAM", "NAME", "LIS", "", "  LI"};
  for (const char* text : kTexts) {
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    std::memcpy(bytes.get(), text, size);
    DataReader r;
    // No length is given, so the terminator is the only end this reader has.
    DataReaderInit(&r, bytes.get(), false);
    r.sections = kTestSections;
    r.sectionCount = kTestSectionCount;
    EXPECT_EQ(DataReaderNextSection(&r, 2), 4) << text;
    EXPECT_EQ(r.error, 1) << text;
  }
}

TEST(DataReaderSections, DefaultTableIsTheBodyTable) {
  const std::string text = "  POINTS: 3;";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  DataReader r;
  DataReaderInit(&r, bytes.data(), false);
  // Without a table of its own, a reader uses kBodySectionTable and its count.
  EXPECT_EQ(r.sections, kBodySectionTable);
  EXPECT_EQ(r.sectionCount, 18u);
  // "POINTS:" is row 13 of the body table; the cursor ends behind the keyword, so ReadInt reads
  // the 3.
  EXPECT_EQ(DataReaderNextSection(&r, 1), 13);
  EXPECT_EQ(ReadInt(&r), 3);

  DataReader none;
  // A null buffer leaves the new reader already in error, so the following read returns 0.
  DataReaderInit(&none, nullptr, true);
  EXPECT_EQ(none.error, 1);
  EXPECT_EQ(ReadInt(&none), 0);
}

TEST(DataReaderSections, SeekMarkerStopsBehindTheMarkerOrAtTheEnd) {
  struct Case {
    const char* data;
    bool binary;
    const DataSectionRow* sections;
    uint32_t count;
    long stop;  // offset of the cursor afterwards, -1 for an error
  };
  // The search looks for row 8: its end marker "/BOB" in binary and its keyword "BODY:" in text.
  // It stops just behind them, at 9 in "xx/BO/BOByy" after stepping past the partial "/BO", and at
  // 11 in "a;BOD BODY: 1;". A marker cut off by the end fails.
  const Case kCases[] = {
      {"xx/BO/BOByy", true, kCutLikeSections, 11, 9},
      {"/BOB", true, kCutLikeSections, 11, 4},
      {"xxxxx/BO", true, kCutLikeSections, 11, -1},
      {"a;BOD BODY: 1;", false, kCutLikeSections, 11, 11},
      {"a;BODY", false, kCutLikeSections, 11, -1},
      {"/BOB", true, kCutLikeSections, 8, -1},  // too few rows for the marker row
      {"/BOB", true, kCutLikeSections, 9, 4},
  };
  for (const Case& c : kCases) {
    BufferReader in(c.data, std::strlen(c.data), c.binary, c.sections, c.count);
    DataReaderSeekMarker(&in.reader);
    if (c.stop < 0) {
      EXPECT_EQ(in.reader.error, 1) << c.data;
    } else {
      EXPECT_EQ(in.reader.error, 0) << c.data;
      EXPECT_EQ(DataReaderGetCursor(&in.reader) - in.bytes.get(), c.stop) << c.data;
    }
  }
  // A binary reader with no known end cannot search.
  std::vector<uint8_t> bytes = {'/', 'B', 'O', 'B'};
  DataReader r;
  // No length and binary: no terminator or size bounds the search, so it fails.
  DataReaderInit(&r, bytes.data(), true);
  r.sections = kCutLikeSections;
  r.sectionCount = 11;
  DataReaderSeekMarker(&r);
  EXPECT_EQ(r.error, 1);
}

TEST(DataReaderOpen, TextFormTerminatesAtTheLastByteOnlyWhenThereIsOne) {
  // The terminator goes at base[textSize - 1]. With textSize 0 that would be bytes[0], just before
  // base, so the '7' checks that nothing is written.
  uint8_t bytes[4] = {'7', ';', '\n', 'Z'};
  DataReader r;
  DataReaderInit(&r, bytes + 1, false);
  r.base = bytes + 1;  // a whole-file reader whose file was empty
  r.textSize = 0;
  DataReaderSetBinary(&r, false);
  EXPECT_EQ(bytes[0], '7');
  r.base = bytes;
  r.textSize = 4;
  r.size = 4;
  // Switching to binary writes nothing, so the last byte keeps its 'Z'.
  DataReaderSetBinary(&r, true);
  EXPECT_EQ(bytes[3], 'Z');
  DataReaderSetBinary(&r, false);
  // Switching back to text overwrites the last byte (index 3 of 4) with the terminator.
  EXPECT_EQ(bytes[3], 0);
}

TEST(DataReaderPaths, FindLastPathSeparator) {
  struct Case {
    const char* text;
    int32_t index;
  };
  // Either slash counts, and the index of the last one is returned. No separator, an empty text or
  // null gives -1; a trailing separator gives its own index.
  const Case kCases[] = {{"a/b\\c", 3}, {"a\\b/c", 3}, {"\\x", 0}, {"abc", -1}, {"", -1}, {"dir/", 3}};
  for (const Case& c : kCases) EXPECT_EQ(FindLastPathSeparator(c.text), c.index) << c.text;
  EXPECT_EQ(FindLastPathSeparator(nullptr), -1);
}

// Files written and read back in a private folder that is the current folder meanwhile.
class DataFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place and returns null on failure, so the assert stops the test
    // before it changes folders.
    char pattern[] = "/tmp/korvane-datareader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    previous_ = std::filesystem::current_path();
    // The tests use relative names such as "sample.bin", which land in this folder.
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // The previous folder is restored before the removal, so later tests never run in a removed
    // folder.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  static std::string Contents(const std::string& name) {
    // Bytes are read as they are, with no line-end translation; a missing file yields an empty
    // string.
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

// The section table file both round trips use.
void WriteSampleFile(DataReader* w) {
  // Opens the file id, then NAME and LIST in turn, closing each in reverse order so the depth ends
  // at 0. The values test sizes and forms: -70000 needs more than 16 bits, 0xBEEF is above 0x7FFF,
  // 98304 is fixed 1.5, 5 is A|C, 8 has no name, 1 is a kind, and 0xFFFFFFFF is all bits.
  DataWriterWriteSection(w, 1, true);
  DataWriterWriteSection(w, 2, true);
  DataWriterWriteString(w, "alpha beta");
  DataWriterWriteSection(w, 2, false);
  DataWriterWriteSection(w, 3, true);
  WriteInt(w, 3);
  WriteInt(w, -70000);
  WriteShort(w, 513);
  WriteShortHex(w, 0xBEEF);
  WriteFixed(w, 98304);
  WriteEnumWord(w, 5, kFlags);
  WriteEnumWord(w, 8, kFlags);
  WriteValue(w, 1);
  WriteWord(w, 0xFFFFFFFF);
  DataWriterWriteSection(w, 3, false);
  DataWriterWriteSection(w, 1, false);
}

struct Sample {
  // Zero-initialized in ReadSampleFile, so the fields a failed read never reaches stay 0.
  std::string name;
  int32_t count, big;
  uint16_t shortValue, hex;
  int32_t fixed;
  uint32_t flags, unnamed;
  int32_t kind;
  uint32_t word;
};

// Reads the sample in either form; a loader of the kind that later subsystems write.
Sample ReadSampleFile(DataReader* r) {
  Sample s{};
  // Binary data must begin with the file id's start marker (row 1); text has no such marker and
  // goes straight to the keywords.
  if (r->binary && DataReaderNextSection(r, 0) != 1) return s;
  // The guard caps the passes, so corrupted data cannot keep the loop going; the sticky error ends
  // it sooner.
  for (int guard = 0; guard < 8 && !r->error; guard++) {
    // In binary the loop ends on "/TST", which closes row 1 and returns the count. In text no
    // keyword follows LIST, so the search gives the error row.
    const int32_t row = DataReaderNextSection(r, 1);
    if (row == 2) {
      s.name = ReadString(r);
      // The result is not checked here: a wrong end marker sets the sticky error, which the loop
      // condition sees.
      if (r->binary) DataReaderNextSection(r, 2);
    } else if (row == 3) {
      s.count = ReadInt(r);
      s.big = ReadInt(r);
      s.shortValue = ReadShort(r);
      s.hex = ReadShort(r);
      s.fixed = ReadFixed(r);
      // In binary, each flag set is a whole 32-bit word; in text it is "A|C" or a hex number.
      s.flags = ReadEnumWord(r, kFlags, 0);
      s.unnamed = ReadEnumWord(r, kFlags, 0);
      // The kind is written by WriteValue and read back through kKinds, so value 1 must match row
      // 1's name.
      s.kind = ReadEnum(kKinds, r);
      s.word = ReadWord(r);
      if (r->binary) DataReaderNextSection(r, 3);
    } else {
      break;  // the file's end marker, or nothing more
    }
  }
  return s;
}

void ExpectSample(const Sample& s) {
  EXPECT_EQ(s.name, "alpha beta");
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.big, -70000);
  EXPECT_EQ(s.shortValue, 513);
  EXPECT_EQ(s.hex, 0xBEEF);
  EXPECT_EQ(s.fixed, 98304);
  EXPECT_EQ(s.flags, 5u);
  EXPECT_EQ(s.unnamed, 8u);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.word, 0xFFFFFFFFu);
}

std::vector<uint8_t> ExpectedBinarySample() {
  // Builds the exact bytes WriteSampleFile must produce in binary. Ids and markers are four raw
  // characters, words and shorts are big-endian, and no DATA frame row is written.
  std::vector<uint8_t> out;
  auto text = [&](const char* t, size_t n) { out.insert(out.end(), t, t + n); };
  auto word = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  auto half = [&](uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  text("TST1", 4);
  text("NAME", 4);
  // 11 bytes: the ten characters and the zero terminator.
  text("alpha beta", 11);
  text("/NAM", 4);
  text("LIST", 4);
  word(3);
  // -70000 is stored as its two's-complement word.
  word(uint32_t(-70000));
  half(513);
  half(0xBEEF);
  // Fixed values are written as plain 32-bit words.
  word(98304);
  word(5);
  word(8);
  word(1);
  word(0xFFFFFFFF);
  text("/LIS", 4);
  text("/TST", 4);
  return out;
}

// Text has no file id and no end markers: only each section's keyword after a line break, then
// fields each followed by "; ". 0xFFFFFFFF prints as -1, and 8 in hex because no flag names it.
const char kExpectedTextSample[] =
    "\r\nNAME: alpha beta; \r\n"
    "\r\nLIST: 3; -70000; 513; 0xBEEF; 1.500000; A|C; 0x00000008; SCTYPE_COCKPIT; -1; \r\n"
    "\r\n";

TEST_F(DataFiles, SectionTableRoundTripsInBinaryByteForByte) {
  DataReader w;
  // The writer uses a DataReader too; opening it in binary form with the test table lets
  // WriteSampleFile refer to rows by number.
  DataWriterOpen(&w, "sample.bin", true, kTestSections, kTestSectionCount);
  ASSERT_EQ(w.error, 0);
  WriteSampleFile(&w);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.depth, 0);
  // Releasing the writer puts its buffered bytes in the file, so the file is read only after this
  // call.
  ReleaseLoadBuffer(&w);

  const std::string written = Contents("sample.bin");
  const std::vector<uint8_t> expected = ExpectedBinarySample();
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);

  DataReader r;
  // Only sample.bin exists in this test's folder, so the loader finds it among the listed
  // extensions.
  DataReaderOpenFile(&r, "sample", "bin txt", kTestSections, kTestSectionCount);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.size, expected.size());
  // The form is chosen after the open and before any read.
  DataReaderSetBinary(&r, true);
  ExpectSample(ReadSampleFile(&r));
  EXPECT_EQ(r.depth, 0);
  // The whole file was consumed: the cursor stands at base + size.
  EXPECT_EQ(DataReaderGetCursor(&r), r.base + r.size);
  EXPECT_EQ(r.error, 0);
  ReleaseLoadBuffer(&r);
}

TEST_F(DataFiles, SectionTableRoundTripsInText) {
  DataReader w;
  DataWriterOpen(&w, "sample.txt", false, kTestSections, kTestSectionCount);
  ASSERT_EQ(w.error, 0);
  WriteSampleFile(&w);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.depth, 0);
  ReleaseLoadBuffer(&w);
  EXPECT_EQ(Contents("sample.txt"), kExpectedTextSample);

  DataReader r;
  // Only sample.txt exists in this test's folder.
  DataReaderOpenFile(&r, "sample", "bin txt", kTestSections, kTestSectionCount);
  ASSERT_EQ(r.error, 0);
  DataReaderSetBinary(&r, false);
  ExpectSample(ReadSampleFile(&r));
  ReleaseLoadBuffer(&r);
}

TEST_F(DataFiles, MissingFileLeavesTheReaderInError) {
  DataReader r;
  DataReaderOpenFile(&r, "absent", "bin txt", kTestSections, kTestSectionCount);
  EXPECT_EQ(r.error, 1);
  // A reader that failed to open returns 0 for every read.
  EXPECT_EQ(ReadInt(&r), 0);
  ReleaseLoadBuffer(&r);

  DataReader w;
  DataWriterOpen(&w, "no-such-folder/out.bin", true, kTestSections, kTestSectionCount);
  EXPECT_EQ(w.error, 1);
  // Later writes and section starts on a failed writer do nothing, so the depth stays 0.
  WriteInt(&w, 1);
  DataWriterWriteSection(&w, 1, true);
  EXPECT_EQ(w.depth, 0);
  ReleaseLoadBuffer(&w);
}

// A disk with no room left: the open succeeds, the bytes stay buffered, and only the close meets
// the refusal. A device standing in for the disk (/dev/full) is no plain file and is refused at
// the open.
TEST_F(DataFiles, WriterWhoseLastBytesCannotReachTheDiskEndsInError) {
  DataReader w;
  DataWriterOpen(&w, "out.bin", true, kTestSections, kTestSectionCount);
  ASSERT_EQ(w.error, 0);
  // The open left the file on a disk with room, and the write stayed in the buffer, so only the
  // release inside the FullDisk scope writes.
  WriteInt(&w, 7);  // buffered: only the close meets the full disk
  EXPECT_EQ(w.error, 0);
  {
    FullDisk full;
    ASSERT_TRUE(full.active());
    // The release meets the full disk, sets the error and clears the file pointer.
    ReleaseLoadBuffer(&w);
  }
  EXPECT_EQ(w.error, 1);
  EXPECT_EQ(w.file, nullptr);

  // Only where the device exists; elsewhere this part is skipped.
  if (std::filesystem::exists("/dev/full")) {
    DataReader device;
    DataWriterOpen(&device, "/dev/full", true, kTestSections, kTestSectionCount);
    EXPECT_EQ(device.error, 1);
    ReleaseLoadBuffer(&device);
  }
}

TEST_F(DataFiles, WriterFormatsFlagsValuesAndRefusesBadSections) {
  struct Case {
    uint32_t value;
    const DataKeyword* table;
    const char* text;
  };
  // A value is written as names only when they cover all its bits: 7 becomes A|B|C, but 15 carries
  // the unnamed bit 8 and is written whole in hex. Zero uses a name only if the table has one; a
  // null table always gives hex.
  const Case kCases[] = {
      {5, kFlags, "A|C;"},
      {8, kFlags, "0x00000008;"},
      {15, kFlags, "0x0000000F;"},  // bits no name covers: the whole value
      {7, kFlags, "A|B|C;"},
      {0, kFlagsWithNone, "NONE;"},
      {0, kFlags, "0x00000000;"},
      {2, nullptr, "0x00000002;"},
  };
  for (const Case& c : kCases) {
    DataReader w;
    DataWriterOpen(&w, "flags.txt", false, kTestSections, kTestSectionCount);
    // Compact mode drops the blank after ";", so the file holds exactly the expected text.
    w.compact = 1;
    WriteEnumWord(&w, c.value, c.table);
    EXPECT_EQ(w.error, 0);
    ReleaseLoadBuffer(&w);
    EXPECT_EQ(Contents("flags.txt"), c.text) << c.value;
  }

  DataReader w;
  DataWriterOpen(&w, "values.txt", false, kTestSections, kTestSectionCount);
  // The value 2 prints as the name SCTYPE_DOCKING, while 7 has no name and prints as a number.
  WriteValue(&w, 2);
  WriteValue(&w, 7);
  WriteShortHex(&w, 0x1A);
  WriteFixed(&w, -32768);
  // Raw text gets no separator, which is why the expected file ends in "raw" with no ";".
  DataWriterWriteText(&w, "raw");
  ReleaseLoadBuffer(&w);
  EXPECT_EQ(Contents("values.txt"), "SCTYPE_DOCKING; 7; 0x001A; -0.500000; raw");

  struct SectionCase {
    bool binary;
    uint32_t row;
    bool start;
    bool error;
    int32_t depth;
  };
  // Binary refuses the closing empty row (4) and rows from the count up. Text refuses starting
  // rows 4 and 5 and ending row 6, but ending row 4 passes with the depth left at 0. Ending row 3
  // without a start passes and lowers the depth to -1.
  const SectionCase kSections[] = {
      {true, 3, true, false, 1},  {true, 4, true, true, 0},   {true, 4, false, true, 0},
      {true, 5, true, true, 0},   {true, 6, false, true, 0},  {false, 4, true, true, 0},
      {false, 5, true, true, 0},  {false, 4, false, false, 0}, {false, 6, false, true, 0},
      {false, 1, true, false, 1}, {false, 3, false, false, -1},
  };
  for (const SectionCase& c : kSections) {
    DataReader sw;
    DataWriterOpen(&sw, "sections.out", c.binary, kTestSections, kTestSectionCount);
    DataWriterWriteSection(&sw, c.row, c.start);
    EXPECT_EQ(sw.error != 0, c.error) << c.binary << " " << c.row << " " << c.start;
    EXPECT_EQ(sw.depth, c.depth) << c.binary << " " << c.row << " " << c.start;
    ReleaseLoadBuffer(&sw);
  }
}

// Six decimals round some 16.16 values down, and the reader truncates: those must still come
// back whole, while values six decimals hold exactly keep their plain text.
TEST_F(DataFiles, TextFixedValuesReadBackExactly) {
  struct Case {
    int32_t value;
    const char* text;  // null: any text that reads back
  };
  // 3276 / 65536 is 0.0499877..., which six decimals print as 0.049988; that reads back as 3276.01
  // and truncates to 3276. Printed plainly, 1 would be 0.000015, which is about 0.98 units and
  // truncates to 0, so those rows check only the value read back.
  const Case kCases[] = {
      {98304, "1.500000;"}, {-32768, "-0.500000;"}, {3276, "0.049988;"}, {0, "0.000000;"},
      {1, nullptr},         {-1, nullptr},          {12346, nullptr},    {-98305, nullptr},
      {INT32_MAX, nullptr}, {INT32_MIN, "-32768.000000;"},
  };
  for (const Case& c : kCases) {
    DataReader w;
    DataWriterOpen(&w, "fixed.txt", false, kTestSections, kTestSectionCount);
    w.compact = 1;
    WriteFixed(&w, c.value);
    ReleaseLoadBuffer(&w);
    const std::string text = Contents("fixed.txt");
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.value;
    }
    DataReader r;
    // Opened through the file loader, so each value is read from the file the writer produced.
    DataReaderOpenFile(&r, "fixed", "txt", kTestSections, kTestSectionCount);
    DataReaderSetBinary(&r, false);
    EXPECT_EQ(ReadFixed(&r), c.value) << text;
    EXPECT_EQ(r.error, 0);
    ReleaseLoadBuffer(&r);
  }
  // Every value within 1000 units of zero and of a large one.
  for (int32_t base : {0, 1 << 24}) {
    for (int32_t v = base - 1000; v <= base + 1000; ++v) {
      char text[64];
      DataReader w;
      DataWriterOpen(&w, "fixed.txt", false, kTestSections, kTestSectionCount);
      WriteFixed(&w, v);
      ReleaseLoadBuffer(&w);
      // The text is copied into a fixed 64-byte buffer and read with its length, not from the
      // file.
      std::snprintf(text, sizeof text, "%s", Contents("fixed.txt").c_str());
      DataReader r;
      DataReaderInit(&r, text, false, std::strlen(text));
      // ASSERT stops the sweep at the first mismatch rather than report up to 4002 failures.
      ASSERT_EQ(ReadFixed(&r), v) << text;
    }
  }
}

TEST_F(DataFiles, TruncatedBinaryFileSetsTheErrorFlag) {
  const std::vector<uint8_t> full = ExpectedBinarySample();
  // Every length from 1 to one byte short of the whole file.
  for (size_t length = 1; length < full.size(); length++) {
    BufferReader in(full.data(), length, true);
    Sample s = ReadSampleFile(&in.reader);
    // Every prefix cuts a field or a marker; the reader notices and never reads on.
    EXPECT_EQ(in.reader.error, 1) << length;
    // The cursor may stop early but never past the prefix.
    EXPECT_LE(DataReaderGetCursor(&in.reader), in.bytes.get() + length);
    (void)s;
  }
  // Through the file loader too.
  std::ofstream("cut.bin", std::ios::binary).write(reinterpret_cast<const char*>(full.data()), 30);
  DataReader r;
  DataReaderOpenFile(&r, "cut", "bin", kTestSections, kTestSectionCount);
  ASSERT_EQ(r.error, 0);
  DataReaderSetBinary(&r, true);
  ReadSampleFile(&r);
  // The open itself succeeds; only the cut field sets the error.
  EXPECT_EQ(r.error, 1);
  ReleaseLoadBuffer(&r);
}

TEST(DataReaderFuzz, TruncatedAndCorruptedFilesNeverReadOutside) {
  const std::vector<uint8_t> binary = ExpectedBinarySample();
  const std::string text = kExpectedTextSample;
  const std::vector<uint8_t> textBytes(text.begin(), text.end());
  // A fixed seed makes every run mutate the same way, so a failure can be repeated.
  std::mt19937 random(20261210);
  for (int round = 0; round < 20000; round++) {
    // Even rounds use the binary sample and odd rounds the text one.
    const bool isBinary = round % 2 == 0;
    std::vector<uint8_t> bytes = isBinary ? binary : textBytes;
    // A prefix of at least one byte and at most the whole sample.
    const size_t length = 1 + random() % bytes.size();
    bytes.resize(length);
    // Zero to three mutations per round.
    const int flips = random() % 4;
    for (int i = 0; i < flips; i++) {
      const size_t at = random() % length;
      switch (random() % 4) {
        case 0: bytes[at] = uint8_t(random()); break;
        case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
        case 2: bytes[at] = 0; break;
        // Characters the text grammar gives meaning: separator, comment starts, flag bar, binary
        // prefix and sign.
        default: bytes[at] = ";/#|%-"[random() % 6]; break;
      }
    }
    BufferReader in(bytes.data(), length, isBinary);
    // All three calls run in turn on the same reader, whatever state the previous one left.
    ReadSampleFile(&in.reader);
    DataReaderSeekMarker(&in.reader);
    ReadString(&in.reader);
    const uint8_t* cursor = DataReaderGetCursor(&in.reader);
    // The cursor must lie within the copied prefix, its end included.
    ASSERT_GE(cursor, in.bytes.get());
    ASSERT_LE(cursor, in.bytes.get() + length);
  }
}

}  // namespace
