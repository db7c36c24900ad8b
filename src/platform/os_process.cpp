// Process-wide services of the os layer: scheduling priority, exit, the headless switch, the
// user's name and documents folder. Called by the entry, shutdown and the path helpers; never
// decides game behaviour, only reports what the system allows.
#include "platform/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nice values standing in for the idle, normal and high priority classes.
constexpr int kNiceIdle = 19;
constexpr int kNiceNormal = 0;
constexpr int kNiceHigh = -5;

OsPriorityHook gPriorityHook = nullptr;
bool gHeadlessForced = false;  // else the environment decides

}  // namespace

uint32_t OsProcessId() { return static_cast<uint32_t>(getpid()); }

bool OsSetProcessPriority(OsPriority priority) {
  if (gPriorityHook) return gPriorityHook(priority);
  int nice = kNiceNormal;
  if (priority == kOsPriorityIdle) nice = kNiceIdle;
  if (priority == kOsPriorityHigh) nice = kNiceHigh;
  // Raising the priority is refused without rights; the process then runs on as it was.
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

OsPriority OsGetProcessPriority() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return kOsPriorityNormal;
  if (nice >= kNiceIdle) return kOsPriorityIdle;
  if (nice <= kNiceHigh) return kOsPriorityHigh;
  return kOsPriorityNormal;
}

void OsSetPriorityHook(OsPriorityHook hook) { gPriorityHook = hook; }

void OsExitProcess(int status) {
  fflush(nullptr);
  std::exit(status);
}

bool OsIsHeadless() {
  if (gHeadlessForced) return true;
  const char* value = std::getenv("KORVANE_HEADLESS");
  return value && std::strcmp(value, "1") == 0;
}

void OsSetHeadless(bool headless) { gHeadlessForced = headless; }

bool OsGetUserName(std::string* out) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name && found->pw_name[0]) {
    *out = found->pw_name;
    return true;
  }
  const char* name = std::getenv("USER");
  if (!name || !name[0]) name = std::getenv("LOGNAME");
  if (!name || !name[0]) return false;
  *out = name;
  return true;
}

namespace {

// The account's home as the passwd entry gives it; empty when there is none.
std::string AccountHome() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

// Makes `folder` with every missing folder above it; true when it is a folder at the end.
bool MakeFolderWithParents(const std::string& folder) {
  struct stat status;
  if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolderWithParents(folder.substr(0, slash))) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool OsNameDocumentsFolder(std::string* out) {
  std::string folder;
  const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
  const char* home = std::getenv("HOME");
  // Without HOME (a service, a cron job) the account's own home stands in, as it does for a
  // shell's "~".
  const std::string account = (home && home[0]) ? "" : AccountHome();
  if (xdg && xdg[0]) {
    folder = xdg;
  } else if ((home && home[0]) || !account.empty()) {
    folder = (home && home[0]) ? home : account;
    if (folder.back() != '/') folder += '/';
    folder += "Documents";
  } else {
    return false;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  *out = folder;
  return true;
}

bool OsGetDocumentsFolder(std::string* out) {
  // The documents folder always exists where the game comes from; a fresh home may lack it, or
  // the folders above it.
  return OsNameDocumentsFolder(out) && MakeFolderWithParents(*out);
}

namespace {
// Hands the hang-up on as a terminate request to whoever takes that (the window layer turns it
// into the quit event; without one the process ends as it would on SIGTERM).
void HangupAsTerminate(int) { raise(SIGTERM); }
}  // namespace

void OsEndOnHangupAsOnTerminate() {
  struct sigaction action {};
  action.sa_handler = HangupAsTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}
