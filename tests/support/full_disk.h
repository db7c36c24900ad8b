// A disk with no room left, for one scope: the process may make no file longer than it is (a file
// size limit at the current length, 0 by default), so every write past it fails with EFBIG as on
// a full disk. Files are opened as the game opens them (plain files only); the limit is put back,
// and the signal such a write raises ignored, while it holds.
#pragma once

#include <sys/resource.h>

#include <csignal>

class FullDisk {
 public:
  explicit FullDisk(rlim_t room = 0) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved_;
    full.rlim_cur = room;
    active_ = setrlimit(RLIMIT_FSIZE, &full) == 0;
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool active_ = false;
};
