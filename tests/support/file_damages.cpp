// The damage table (see file_damages.h).
#include "support/file_damages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

// Starts at the middle of the first stride and steps by every; every 7 over 20 bytes changes bytes
// 3, 10 and 17, and empty input comes back empty.
std::string FlipBits(const std::string& bytes, size_t every) {
  std::string out = bytes;
  for (size_t at = every / 2; at < out.size(); at += every) out[at] = static_cast<char>(out[at] ^ 0x24);
  return out;
}

std::string FirstNumber(const std::string& bytes, bool binary, const std::string& text, uint32_t word, size_t skip,
                        size_t textSkip) {
  if (binary) {
    std::string out = bytes;
    // A binary file shorter than skip + 4 bytes is returned unchanged.
    if (out.size() < skip + 4) return out;
    // Most significant byte first: shifts of 24, 16, 8 and 0 fill bytes skip to skip + 3.
    for (int i = 0; i < 4; ++i) out[skip + size_t(i)] = static_cast<char>(word >> (24 - 8 * i));
    return out;
  }
  // An optional minus sign then digits, so "-1" in the data counts as a single number.
  static const std::regex number("-?[0-9]+");
  size_t from = 0;
  // Comment lines ("/" first) hold no numbers of the data.
  while (from < bytes.size() && bytes[from] == '/') from = std::min(bytes.find('\n', from), bytes.size() - 1) + 1;
  std::smatch found;
  // The search starts past the comment lines skipped above.
  std::string::const_iterator at = bytes.begin() + std::ptrdiff_t(from);
  for (size_t n = 0; std::regex_search(at, bytes.end(), found, number); ++n) {
    // Matches are counted from 0 and the one numbered textSkip is replaced in place; with textSkip
    // 1, "3 7 9" becomes "3 2147483647 9" for the huge count.
    if (n == textSkip) {
      const size_t start = size_t(found[0].first - bytes.begin());
      return bytes.substr(0, start) + text + bytes.substr(start + size_t(found[0].length()));
    }
    at = found[0].second;
  }
  // Data with no more than textSkip numbers comes back unchanged.
  return bytes;
}

std::vector<Damage> Damages(size_t binaryHeader, size_t textSkip) {
  // The count damages capture binaryHeader and textSkip by value, so the table works after this
  // call returns; the last field marks which damages a loader must report.
  return {
      {"cut in half", [](const std::string& b, bool) { return b.substr(0, b.size() / 2); }, true},
      {"emptied", [](const std::string&, bool) { return std::string(); }, true},
      {"garbage", [](const std::string& b, bool) { return std::string(b.size(), '\x9d'); }, true},
      {"bits flipped", [](const std::string& b, bool) { return FlipBits(b, 7); }, false},
      {"first count huge",
       [=](const std::string& b, bool binary) {
         return FirstNumber(b, binary, "2147483647", 0x7FFFFFFF, binaryHeader, textSkip);
       },
       true},
      {"first count 999999999",
       [=](const std::string& b, bool binary) { return FirstNumber(b, binary, "999999999", 999999999, binaryHeader, textSkip); },
       true},
      {"first count negative",
       [=](const std::string& b, bool binary) { return FirstNumber(b, binary, "-1", 0xFFFFFFFF, binaryHeader, textSkip); },
       false},
      {"first count maximal unsigned",
       [=](const std::string& b, bool binary) { return FirstNumber(b, binary, "4294967295", 0xFFFFFFFF, binaryHeader, textSkip); },
       false},
  };
}

// rfind from position 0 matches only when the description begins with "first count".
bool IsCountDamage(const Damage& damage) { return std::string(damage.what).rfind("first count", 0) == 0; }

void ExpectHandled(const ChildOutcome& end, const std::string& file, bool broken, const std::string& trace) {
  SCOPED_TRACE(trace);
  // ASSERT returns from this function on failure, so a hung load reports only that.
  ASSERT_TRUE(end.finished) << "the load hung";
  EXPECT_FALSE(end.signalled) << "signal " << end.signal << "\n" << end.errors;
  EXPECT_EQ(end.errors.find("ERROR: AddressSanitizer"), std::string::npos) << end.errors;
  EXPECT_EQ(end.errors.find("runtime error"), std::string::npos) << end.errors;
  EXPECT_EQ(end.status, 0) << end.errors;
  int lines = 0;
  // Counts standard-error lines containing the file's name; a last line without a newline is
  // counted too.
  for (size_t start = 0; start < end.errors.size();) {
    const size_t stop = std::min(end.errors.find('\n', start), end.errors.size());
    if (end.errors.substr(start, stop - start).find(file) != std::string::npos) ++lines;
    start = stop + 1;
  }
  // A broken file must be named at least once; an intact-looking one may go unnamed, but none may
  // be named on more than one line.
  if (broken) {
    EXPECT_GE(lines, 1) << "no line names " << file << ":\n" << end.errors;
  }
  EXPECT_LE(lines, 1) << "more than one line names " << file << ":\n" << end.errors;
}

const std::vector<NotPlainFile>& NotPlainFiles() {
  // Built on the first call and shared by every later caller.
  static const std::vector<NotPlainFile> kFiles = {
      {"a pipe",
       [](const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         return std::vector<int>{};
       }},
      // The reader end is opened first only so that the writer's open does not wait; both stay
      // open, so the pipe has a writer that never writes.
      {"a pipe whose writer never writes",
       [](const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
         EXPECT_GE(reader, 0);
         EXPECT_GE(writer, 0);
         // Both descriptors go back to the caller, who closes them with CloseAll once the case is
         // done.
         return std::vector<int>{reader, writer};
       }},
      {"a link to /dev/zero",
       [](const std::string& path) {
         // create_symlink throws on failure instead of reporting through an EXPECT.
         std::filesystem::create_symlink("/dev/zero", path);
         return std::vector<int>{};
       }},
  };
  return kFiles;
}

std::vector<UnreadableFile> UnreadableFiles() {
  std::vector<UnreadableFile> files;
  for (const NotPlainFile& standIn : NotPlainFiles())
    files.push_back({standIn.what, standIn.make, "not a plain file (a pipe, a device or a socket)"});
  files.push_back({"a read the device refuses",
                   [](const std::string& path) {
                     std::filesystem::create_symlink("/proc/self/mem", path);
                     return std::vector<int>{};
                   },
                   "the file could not be read (Input/output error)"});
  return files;
}

void CloseAll(const std::vector<int>& descriptors) {
  // Negative descriptors, as a failed open leaves, are skipped.
  for (int fd : descriptors)
    if (fd >= 0) close(fd);
}
