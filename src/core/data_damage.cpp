// Damaged data files reported once each (see data_damage.h).
#include "core/data_damage.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The game names files without regard to case or the kind of separator.
std::string FileKey(const char* file) {
  std::string key = file ? file : "";
  for (char& c : key) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::set<std::string>& Reported() {
  static std::set<std::string> reported;
  return reported;
}

}  // namespace

bool ReportDamagedFile(const char* file, const char* what) {
  if (!Reported().insert(FileKey(file)).second) return false;
  std::fprintf(stderr, "%s: %s\n", file ? file : "(unnamed file)", what ? what : "damaged");
  return true;
}

void ForgetReportedFiles() { Reported().clear(); }
