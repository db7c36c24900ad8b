// Runs a piece of a test in a forked child under a time limit, with its standard error captured:
// for inputs that could hang (the child is ended when the limit passes, and the test sees that it
// did not finish) or crash (the test sees the signal or the sanitizer's status). The limit is a
// guard against hangs, far above any normal run; it never measures speed.
#pragma once

#include <functional>
#include <string>

struct ChildOutcome {
  bool finished = false;  // false: the time limit ended it
  bool signalled = false;
  int signal = 0;
  int status = -1;        // the exit status when it exited
  std::string errors;     // what it wrote on standard error

  bool Clean() const { return finished && !signalled && status == 0; }
};

// Runs `body` in a child that exits with status 0 when it returns; failed expectations in the child
// are not seen by the parent, so the body reports through its exit status (std::_Exit(n)) or its
// standard error.
ChildOutcome RunInChild(const std::function<void()>& body, unsigned limitSeconds);
