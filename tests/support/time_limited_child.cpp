// Runs part of a test in a forked child under a time limit (see time_limited_child.h).
#include "support/time_limited_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

ChildOutcome RunInChild(const std::function<void()>& body, unsigned limitSeconds) {
  ChildOutcome outcome;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return outcome;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return outcome;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[1]);
    body();
    std::fflush(nullptr);
    // The parent's exit handlers (the test framework's among them) are the parent's to run. A
    // memory error or undefined behaviour has ended the child before this with its own status.
    _exit(0);
  }
  close(pipeEnds[1]);
  fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  for (;;) {
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.errors.append(buffer, size_t(got));
    if (!reaped && waitpid(child, &status, WNOHANG) == child) reaped = true;
    if (reaped && got == 0) break;
    if (reaped && got < 0) {
      // The child is gone; what it wrote is all in the pipe already.
      while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.errors.append(buffer, size_t(got));
      break;
    }
    if (!reaped && std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.errors.append(buffer, size_t(got));
      close(pipeEnds[0]);
      return outcome;
    }
    pollfd waiting{pipeEnds[0], POLLIN, 0};
    poll(&waiting, 1, 20);
  }
  close(pipeEnds[0]);
  outcome.finished = true;
  outcome.signalled = WIFSIGNALED(status);
  outcome.signal = outcome.signalled ? WTERMSIG(status) : 0;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}
