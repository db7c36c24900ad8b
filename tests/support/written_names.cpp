#include "support/written_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os.h"

namespace {

constexpr const char* kUserText = "Dear diary, nothing in here belongs to a game.\n";

}  // namespace

const std::vector<WrittenNameBlockers::Blocker>& WrittenNameBlockers::All() {
  static const std::vector<Blocker> kAll = {
      {"a link to a file of the user's",
       [](const WrittenNameBlockers& self, const std::string& path) {
         EXPECT_EQ(symlink(self.UserFile().c_str(), path.c_str()), 0) << path;
         return std::vector<int>{};
       },
       kOsLinkAtNameText},
      {"a link that points nowhere",
       [](const WrittenNameBlockers& self, const std::string& path) {
         EXPECT_EQ(symlink(self.NowhereFile().c_str(), path.c_str()), 0) << path;
         return std::vector<int>{};
       },
       kOsLinkAtNameText},
      {"a pipe nobody reads",
       [](const WrittenNameBlockers&, const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         return std::vector<int>{};
       },
       kOsNotPlainFileText},
      {"a pipe held open for reading",
       [](const WrittenNameBlockers&, const std::string& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
         const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         EXPECT_GE(reader, 0) << path;
         return reader >= 0 ? std::vector<int>{reader} : std::vector<int>{};
       },
       kOsNotPlainFileText},
  };
  return kAll;
}

WrittenNameBlockers::WrittenNameBlockers() { outside_.Write("letters.txt", kUserText); }

bool WrittenNameBlockers::UserFilesUntouched() const {
  return outside_.Read("letters.txt") == kUserText && !std::filesystem::exists(NowhereFile());
}

void WrittenNameBlockers::CloseAll(const std::vector<int>& descriptors) {
  for (int fd : descriptors) close(fd);
}
