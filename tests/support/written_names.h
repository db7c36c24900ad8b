// What a careless or hostile user leaves at a name the game is about to write: a link to a file
// of the user's outside the game's folders, a link that points nowhere (an open that follows it
// would create its target), a second name of a file of the user's (a hard link: the open finds a
// plain file and, not looking further, empties or adds to the user's file), a pipe nobody reads
// (an open that waits holds the game for ever) and a pipe someone holds open (an open that does
// not look takes the file's bytes). Each writer's test puts every one at its name, runs the real
// writer and checks that the write failed with one line naming the file and what stood there (a
// writer that makes its file new under a name of its own passes the thing by instead), that the
// file of the user's is unchanged and that the thing still stands at the name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class WrittenNameBlockers {
 public:
  struct Blocker {
    const char* what;
    // Puts the thing at `path`; answers the descriptors to close once the case is done.
    std::function<std::vector<int>(const WrittenNameBlockers& self, const std::string& path)> make;
    const char* said;  // what the writer's line calls it
    // True when the thing still stands at `path` as it was put there.
    std::function<bool(const WrittenNameBlockers& self, const std::string& path)> stands;
  };
  static const std::vector<Blocker>& All();

  WrittenNameBlockers();
  ~WrittenNameBlockers();
  WrittenNameBlockers(const WrittenNameBlockers&) = delete;
  WrittenNameBlockers& operator=(const WrittenNameBlockers&) = delete;
  // The user's own file the links point to, and where the dangling link points.
  std::string UserFile() const { return outside_.File("letters.txt"); }
  std::string NowhereFile() const { return outside_.File("nowhere.txt"); }
  // The user's files still hold what they held, and the dangling link's target was never made.
  bool UserFilesUntouched() const;
  static void CloseAll(const std::vector<int>& descriptors);

 private:
  // Gives the user's file a second name at `path`; true when it did.
  bool LinkUserFileAt(const std::string& path) const;

  TempDir outside_;
  // A hard link reaches only a file on the same disk: when the temporary folders and the written
  // name lie on different ones, the user's file is one put beside the name, removed at the end.
  mutable std::string besideFile_;
};
