// Finds where a labelled volume is mounted: the label's link in the folder of labelled devices
// names the device, and the mount table names the device's mount points. A label that contains
// a separator, a link that cannot be read or a device that is not mounted finds nothing.
#include "platform/volumes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/os.h"

namespace {

std::string gMountTable;
std::string gLabelFolder;

const char* MountTable() { return gMountTable.empty() ? "/proc/self/mounts" : gMountTable.c_str(); }
const char* LabelFolder() { return gLabelFolder.empty() ? "/dev/disk/by-label" : gLabelFolder.c_str(); }

// The mount table writes blanks, tabs, new lines and backslashes in its fields as three octal
// digits after a backslash.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* digits = field.c_str() + i + 1;
      if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' && digits[2] >= '0' &&
          digits[2] <= '7') {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// A device path in one spelling: links followed where they lead, "." and ".." resolved.
std::string SameDevice(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return (error ? path.lexically_normal() : canonical).string();
}

}  // namespace

bool OsFindMountedVolume(const char* label, std::string* mountPoint) {
  if (!label || !label[0] || !mountPoint || std::strchr(label, '/') || !std::strcmp(label, ".") ||
      !std::strcmp(label, ".."))
    return false;
  const std::filesystem::path link = std::filesystem::path(LabelFolder()) / label;
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) return false;
  if (target.is_relative()) target = link.parent_path() / target;
  const std::string device = SameDevice(target);
  std::string text;
  if (FILE* file = OsOpenReadFile(MountTable())) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
  } else {
    return false;
  }
  std::istringstream table(text);
  bool found = false;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string source, folder;
    if (!(fields >> source >> folder)) continue;
    source = Unescape(source);
    if (source.empty() || source[0] != '/' || SameDevice(source) != device) continue;
    *mountPoint = Unescape(folder);
    found = true;
  }
  return found;
}

void OsSetVolumeSources(const char* mountTable, const char* labelFolder) {
  gMountTable = mountTable ? mountTable : "";
  gLabelFolder = labelFolder ? labelFolder : "";
}
