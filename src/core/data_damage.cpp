// Damaged data files reported once each (see data_damage.h).
#include "core/data_damage.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// The game names files without regard to case or the kind of separator.
std::string FileKey(const char* file) {
  std::string key = file ? file : "";
  // Separators become '\' and letters lower case, so "Data/Ship.TXT" and "data\ship.txt" share one
  // key and are reported once.
  for (char& c : key) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::set<std::string>& Reported() {
  static std::set<std::string> reported;
  return reported;
}

struct TextOfFile {
  std::string file;
  size_t length = 0;
  uint64_t sum = 0;
};
constexpr size_t kTextsKept = 8;
// Ring of the last eight reads; gNextText is the slot the next note overwrites, so the oldest note
// goes first.
TextOfFile gTexts[kTextsKept];
size_t gNextText = 0;

// FNV-1a over the text: telling the texts of a few files apart, not guarding against anyone.
uint64_t TextSum(const char* text, size_t length) {
  uint64_t sum = 0xCBF29CE484222325ull;
  for (size_t k = 0; k < length; ++k) sum = (sum ^ static_cast<unsigned char>(text[k])) * 0x100000001B3ull;
  return sum;
}

}  // namespace

void NoteTextOfFile(const char* file, const char* text, size_t length) {
  if (!file || !text) return;
  gTexts[gNextText] = TextOfFile{file, length, TextSum(text, length)};
  gNextText = (gNextText + 1) % kTextsKept;
}

const char* FileOfText(const char* text, size_t length) {
  if (!text) return nullptr;
  const uint64_t sum = TextSum(text, length);
  for (size_t k = 0; k < kTextsKept; ++k) {
    // Walks newest to oldest: with gNextText 3, k=0 looks at slot 2 and k=7 at slot 3, so the
    // latest read of a text wins.
    const TextOfFile& noted = gTexts[(gNextText + kTextsKept - 1 - k) % kTextsKept];
    // A slot with an empty file name never matches.
    if (!noted.file.empty() && noted.length == length && noted.sum == sum) return noted.file.c_str();
  }
  return nullptr;
}

bool ReportDamagedText(const char* text, const char* fallback, const char* what) {
  // The length comes from strlen, so the text must be NUL-ended; an unmatched text is reported
  // under fallback.
  const char* file = text ? FileOfText(text, std::strlen(text)) : nullptr;
  return ReportDamagedFile(file ? file : fallback, what);
}

bool ReportDamagedFile(const char* file, const char* what) {
  // A key already in the set means an earlier report, so nothing prints; a null file shares the
  // empty name's key.
  if (!Reported().insert(FileKey(file)).second) return false;
  std::fprintf(stderr, "%s: %s\n", file ? file : "(unnamed file)", what ? what : "damaged");
  return true;
}

void ForgetReportedFiles() { Reported().clear(); }
