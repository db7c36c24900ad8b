/*
 * Builds the hostile things a writer's test leaves at a name it is about to write, and checks
 * afterwards that they and the user's file came through unchanged. All() holds one fixed table of
 * five blockers. Each blocker has a maker that puts its thing at a path and returns descriptors to
 * close, the text the writer's line uses for it, and a check that the thing still stands. The
 * constructor writes the user's file in the fixture's own temporary folder. The hard-link blocker
 * may instead make a copy beside the name, and UserFilesUntouched rereads that copy and the
 * destructor removes it.
 */
#include "support/written_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os.h"

namespace {

// Both the user's file and any copy beside the name are written from this one string, so
// UserFilesUntouched can compare them byte for byte against it.
constexpr const char* kUserText = "Dear diary, nothing in here belongs to a game.\n";

}  // namespace

namespace {

// lstat looks at the link itself, so a link that points nowhere still counts, where stat would
// fail on the missing target.
bool IsLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// lstat makes a link that leads to a pipe not count as a pipe.
bool IsPipe(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

// Built once on the first call and shared by every test; the lambdas hold no state and reach the
// fixture only through self.
const std::vector<WrittenNameBlockers::Blocker>& WrittenNameBlockers::All() {
  static const std::vector<Blocker> kAll = {
      {"a link to a file of the user's",
       [](const WrittenNameBlockers& self, const std::string& path) {
         EXPECT_EQ(symlink(self.UserFile().c_str(), path.c_str()), 0) << path;
         return std::vector<int>{};
       },
       kOsLinkAtNameText, [](const WrittenNameBlockers&, const std::string& path) { return IsLink(path); }},
      {"a link that points nowhere",
       [](const WrittenNameBlockers& self, const std::string& path) {
         EXPECT_EQ(symlink(self.NowhereFile().c_str(), path.c_str()), 0) << path;
         return std::vector<int>{};
       },
       kOsLinkAtNameText, [](const WrittenNameBlockers&, const std::string& path) { return IsLink(path); }},
      {"a second name of a file of the user's",
       [](const WrittenNameBlockers& self, const std::string& path) {
         EXPECT_TRUE(self.LinkUserFileAt(path)) << path;
         return std::vector<int>{};
       },
       kOsHardLinkAtNameText,
       [](const WrittenNameBlockers& self, const std::string& path) {
         // The user file is the copy beside the name when LinkUserFileAt fell back to one. lstat
         // on path makes a symbolic link fail S_ISREG, and equal device and inode prove the name
         // is still the same file.
         const std::string user = self.besideFile_.empty() ? self.UserFile() : self.besideFile_;
         struct stat at, mine;
         return lstat(path.c_str(), &at) == 0 && stat(user.c_str(), &mine) == 0 && S_ISREG(at.st_mode) &&
                at.st_dev == mine.st_dev && at.st_ino == mine.st_ino;
       }},
      {"a pipe nobody reads",
       [](const WrittenNameBlockers&, const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         return std::vector<int>{};
       },
       kOsNotPlainFileText, [](const WrittenNameBlockers&, const std::string& path) { return IsPipe(path); }},
      {"a pipe held open for reading",
       [](const WrittenNameBlockers&, const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         // O_NONBLOCK lets a read open of a FIFO return at once with no writer present. The
         // descriptor is handed back so the pipe keeps a reader until CloseAll.
         const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         EXPECT_GE(reader, 0) << path;
         return reader >= 0 ? std::vector<int>{reader} : std::vector<int>{};
       },
       kOsNotPlainFileText, [](const WrittenNameBlockers&, const std::string& path) { return IsPipe(path); }},
  };
  return kAll;
}

// The user's file must exist before any blocker is made, since the links name it.
WrittenNameBlockers::WrittenNameBlockers() { outside_.Write("letters.txt", kUserText); }

WrittenNameBlockers::~WrittenNameBlockers() {
  // Only the copy made by LinkUserFileAt is removed here; the things made at the written names are
  // not.
  if (!besideFile_.empty()) std::remove(besideFile_.c_str());
}

bool WrittenNameBlockers::LinkUserFileAt(const std::string& path) const {
  if (link(UserFile().c_str(), path.c_str()) == 0) return true;
  // Only a cross-filesystem failure leads to the copy beside the name; any other failure is
  // reported as false.
  if (errno != EXDEV) return false;
  // besideFile_ is set before the copy is opened, so UserFilesUntouched checks it and the
  // destructor removes it even when a later step fails.
  besideFile_ = std::filesystem::path(path).parent_path() / ".letters-of-the-user.txt";
  FILE* file = std::fopen(besideFile_.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fputs(kUserText, file) >= 0;
  // fclose is evaluated first, so the file is closed even when fputs failed.
  return std::fclose(file) == 0 && written && link(besideFile_.c_str(), path.c_str()) == 0;
}

bool WrittenNameBlockers::UserFilesUntouched() const {
  if (!besideFile_.empty()) {
    std::ifstream in(besideFile_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str() != kUserText) return false;
  }
  // The dangling link's target must still be missing, because a writer that followed the link
  // would have created it.
  return outside_.Read("letters.txt") == kUserText && !std::filesystem::exists(NowhereFile());
}

void WrittenNameBlockers::CloseAll(const std::vector<int>& descriptors) {
  for (int fd : descriptors) close(fd);
}
