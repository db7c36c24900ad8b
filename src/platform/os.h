// The operating-system services the process core stands on: priority and exit, the processor
// probe primitives (CPUID, FPU/SSE state save and load), the monotonic counter, user and folder
// names, folders and file status, game-path resolution and directory search. Called by the
// entry, the clocks, the path helpers and the file layer. The rest of the engine includes this
// header instead of system headers; it never carries game rules, only the system's answers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- Process -------------------------------------------------------------------------------

enum OsPriority : uint32_t {
  kOsPriorityIdle = 0,
  kOsPriorityNormal = 1,
  kOsPriorityHigh = 2,
};

// Sets the scheduling priority of the whole process. Raising it needs rights a normal user may
// lack; the answer is false then and nothing changes.
bool OsSetProcessPriority(OsPriority priority);
OsPriority OsGetProcessPriority();

// Test seam: every OsSetProcessPriority goes to `hook` instead of the system; null restores it.
using OsPriorityHook = bool (*)(OsPriority priority);
void OsSetPriorityHook(OsPriorityHook hook);

[[noreturn]] void OsExitProcess(int status);

// This process's id: no other process running on the machine has it.
uint32_t OsProcessId();

// True when no window may be opened: KORVANE_HEADLESS=1, or forced by the display layer after
// it found no display. OsSetHeadless(false) drops the forcing and asks the environment again.
// A hang-up (the terminal closed, the remote session dropped) ends the game as a terminate
// request does: through the game's own end, its settings written, not by the signal's default
// action. Called once at process entry.
void OsEndOnHangupAsOnTerminate();

bool OsIsHeadless();
void OsSetHeadless(bool headless);

// The user's login name; false when the system does not know it.
bool OsGetUserName(std::string* out);

// The user's documents folder ($XDG_DOCUMENTS_DIR, else $HOME/Documents, else the Documents of
// the account's home), created with the folders above it when missing. False when none is named
// (`out` untouched) or the folder cannot be made or is no folder (`out` names it).
bool OsGetDocumentsFolder(std::string* out);
// The same folder named only, made or not; false when none is named.
bool OsNameDocumentsFolder(std::string* out);

// ---- Processor -----------------------------------------------------------------------------

struct OsCpuRegisters {
  uint32_t eax, ebx, ecx, edx;
};

// Size and offsets of the FPU/SSE state area (the FXSAVE layout).
constexpr size_t kOsFpuStateSize = 512;
constexpr size_t kOsFpuStateMxcsr = 24;
constexpr size_t kOsFpuStateMxcsrMask = 28;

// The processor primitives behind the probe. Tests install a table describing another
// processor; null restores the real one.
struct OsCpuBackend {
  bool (*cpuid)(uint32_t leaf, OsCpuRegisters* out);  // false: no CPUID instruction
  bool (*fpuEmulated)();                               // machine status word EM bit
  void (*saveFpuState)(uint8_t* area);                 // kOsFpuStateSize bytes
  void (*loadFpuState)(const uint8_t* area);
};
void OsSetCpuBackend(const OsCpuBackend* backend);

bool OsCpuid(uint32_t leaf, OsCpuRegisters* out);
bool OsFpuEmulated();
void OsSaveFpuState(uint8_t* area);
void OsLoadFpuState(const uint8_t* area);

// ---- Monotonic counter ---------------------------------------------------------------------

// The high-resolution counter and its ticks per second; false when they cannot be read.
bool OsReadCounter(uint64_t* value);
bool OsCounterFrequency(uint64_t* ticksPerSecond);

// Test seam: a counter of the test's own; null functions restore the system counter.
using OsCounterFn = bool (*)(uint64_t* out);
void OsSetCounterSource(OsCounterFn read, OsCounterFn frequency);

// ---- Paths and files -----------------------------------------------------------------------

// Game paths use "\" and were written for a file system that ignores case. The resolved path
// uses "/" and, component by component, the on-disk spelling when the exact one does not
// exist (the first of several matches in sorted order). Components that exist in no spelling
// are kept as written, so a file can be created there. True when the whole path exists.
bool OsResolvePath(const char* gamePath, std::string* out);

// The same into a buffer. For reading, true when the path exists; for writing, true when its
// folder exists (the last component may be new). False also when the result does not fit.
constexpr size_t kOsMaxPath = 4096;
bool OsResolvePath(const char* gamePath, bool forWrite, char* out, size_t outSize);

FILE* OsOpenFile(const char* gamePath, const char* mode);

// Every file the game reads is opened here, so that nothing put in a file's place can make the
// game wait for ever: the open itself never waits (a pipe without a writer would), and whatever
// is not a plain file is refused, for a device or a pipe gives bytes late or for ever. The
// descriptor stays non-blocking, so that a read of a file that calls itself plain but gives bytes
// only when something happens fails at once. Paths are real ones (resolved already).
enum class OsReadOpen {
  kOpened,
  kMissing,   // no such file, or it cannot be opened (errno says why)
  kNotPlain,  // a pipe, a device or a socket
  kFolder,
  kLink,      // a symbolic link at the name itself, which a write never follows
  kHardLink,  // a plain file with another name as well, which a write never goes into
};
// The descriptor, or -1 with the reason in *result (when given) and errno EINVAL for a file that
// is not plain (EISDIR for a folder). `update` opens it for writing as well, and then refuses a
// file with another name as the write open does (kHardLink, errno EMLINK).
int OsOpenReadFd(const char* path, OsReadOpen* result = nullptr, bool update = false);
// The same as a stdio stream opened "rb" ("r+b" with `update`); null when refused.
FILE* OsOpenReadFile(const char* path, OsReadOpen* result = nullptr, bool update = false);
// Every file the game writes is opened here, and nowhere else, for the same reason: a pipe nobody
// reads from would hold the game at its open, a device would swallow a save. Only a plain file, or
// a new one, is opened, without waiting; the reasons and errno are those of the read open. A
// symbolic link at the name itself is refused (kLink, errno ELOOP), whatever it points to: a link
// left at a name the game writes would have it overwrite any file of the user's. A plain file
// that has another name as well (a hard link: more than one link) is refused for the same reason
// (kHardLink, errno EMLINK) and left as it is. Refusing it, rather than writing a new file and
// renaming it into place, serves files emptied and files added to alike, and a fault handler,
// which cannot make and rename files. Links in the folders above are followed as the user made
// them. `mode` is a stdio mode beginning with "w" (the file is emptied once it is known to be
// plain and single) or "a"; `writeThrough` waits for the disk on every write. With "x" after the
// "w" ("wxb") only a new file is made: whatever stands at the name already, a plain file, a link, a
// pipe or a folder, is left as it is and the open fails with errno EEXIST, so a file another
// writer is filling is never emptied from under it. Only open, lstat, fstat, ftruncate and close
// are called, so a fault handler may use it.
int OsOpenWriteFd(const char* path, const char* mode, OsReadOpen* result = nullptr, bool writeThrough = false);
FILE* OsOpenWriteFile(const char* path, const char* mode, OsReadOpen* result = nullptr);
// What to tell the user about a file that was refused as not plain, after its name.
constexpr const char* kOsNotPlainFileText = "not a plain file (a pipe, a device or a socket)";
// The same for a symbolic link at a name the game writes.
constexpr const char* kOsLinkAtNameText = "a symbolic link, which the game never writes through";
// The same for a plain file that has another name as well.
constexpr const char* kOsHardLinkAtNameText =
    "a file with another name as well (a hard link), which the game never writes through";
// What stands at a name the write open refused, told by errno right after the refusal: the texts
// above for a link, a file with another name or a file that is not plain, "a folder" for a folder;
// null for every other failure (a missing folder, a full disk), which the caller names in its own
// words.
const char* OsWriteRefusalText(int error);

struct OsFileInfo {
  bool isDirectory;
  bool isRegular;  // a plain file: no folder, pipe, device or socket
  int64_t size;
  int64_t modTime;  // seconds since 1970
};
bool OsStatPath(const char* gamePath, OsFileInfo* out);

bool OsMakeDirectory(const char* gamePath);    // one level; false when it exists already
bool OsChangeDirectory(const char* gamePath);
bool OsRenamePath(const char* oldGamePath, const char* newGamePath);  // replaces an existing file
bool OsRemovePath(const char* gamePath);                              // files only

// ---- Directory search ----------------------------------------------------------------------

// Windows wildcard matching without regard to case: "*" any run, "?" one character (or none
// at the end of the name or before its dot), a pattern ending in ".*" also matches names
// without a dot, one ending in "." only names without a dot.
bool OsWildcardMatch(const char* pattern, const char* name);

constexpr uint32_t kOsFindDirectory = 0x10;
constexpr size_t kOsFindNameSize = 260;

struct OsFindData {
  uint32_t attributes;  // kOsFindDirectory for folders
  int64_t createdTime, accessedTime, modifiedTime;
  int64_t size;
  char name[kOsFindNameSize];
};

// Searches the folder part of `gamePattern` for the names matching its last component; the
// names come sorted (ignoring case, then byte order), "." and ".." never. OsFindFirst returns
// a handle and fills the first entry, or -1 when nothing matches or the folder cannot be read.
// OsFindNext returns 0 and fills the next entry, or -1 at the end.
constexpr intptr_t kOsFindInvalid = -1;
intptr_t OsFindFirst(const char* gamePattern, OsFindData* data);
int OsFindNext(intptr_t handle, OsFindData* data);
void OsFindClose(intptr_t handle);
