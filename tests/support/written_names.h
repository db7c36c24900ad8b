// What a careless or hostile user leaves at a name the game is about to write: a link to a file
// of the user's outside the game's folders, a link that points nowhere (an open that follows it
// would create its target), a pipe nobody reads (an open that waits holds the game for ever) and
// a pipe someone holds open (an open that does not look takes the file's bytes). Each writer's
// test puts every one at its name, runs the real writer and checks that the write failed with one
// line naming the file and what stood there, and that the file of the user's is unchanged.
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
  };
  static const std::vector<Blocker>& All();

  WrittenNameBlockers();
  // The user's own file the links point to, and where the dangling link points.
  std::string UserFile() const { return outside_.File("letters.txt"); }
  std::string NowhereFile() const { return outside_.File("nowhere.txt"); }
  // The user's file still holds what it held, and the dangling link's target was never made.
  bool UserFilesUntouched() const;
  static void CloseAll(const std::vector<int>& descriptors);

 private:
  TempDir outside_;
};
