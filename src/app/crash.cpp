// The crash filter and its log and dump writers, and the critical-error box. Called by the
// platform's fault handler on the faulting thread, and by the game main. The filter writes
// through fixed buffers straight to its files; it only reads the script engine, and never trusts
// a pointer of it further than the registries and the task's own stack extent vouch for. A fault
// may come while the faulting thread holds the heap's lock, so nothing on the filter's way
// allocates, frees, formats through the C library's printf or takes a lock: whatever it needs
// from those was worked out before (the zone's offsets, the user's name, the user data folder).
#include "app/crash.h"

#include <unistd.h>

#include <cstring>

#include "app/entry.h"
#include "core/byte_order.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/system_block.h"
#include "platform/os.h"
#include "platform/message_box.h"
#include "script/engine.h"
#include "script/script_calls.h"
#include "script/value_print.h"

namespace {

constexpr char kRule[] = "======================================";
constexpr int kStackBytesPerLine = 32;
constexpr int kStackGroup = 4;
constexpr int32_t kFrameValueDepth = 1;
constexpr int32_t kFrameValueElements = 16;
constexpr size_t kExecutablePathSize = 1024;

void Emit(CrashStream* stream, const char* bytes, size_t length) {
  if (stream->failed || length == 0) return;
  if (stream->sink) {
    stream->sink->append(bytes, length);
  } else if (!OsCrashWrite(stream->file, bytes, length)) {
    stream->failed = true;
  }
}

void FlushLine(CrashStream* stream) {
  Emit(stream, stream->line, stream->length);
  stream->length = 0;
}

// True when `task` is one of the engine's registered tasks; compares pointers only, so a stale
// current-task pointer is never followed.
bool IsRegisteredTask(const ScriptEngine* engine, const ScriptTask* task) {
  const HashTable* table = engine->tasks;
  if (!table || !table->buckets) return false;
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    uint32_t seen = 0;
    for (const HashEntry* e = table->buckets[b]; e && seen <= table->entryCount; e = e->next, ++seen) {
      if (e->value == reinterpret_cast<HashValue>(task)) return true;
    }
  }
  return false;
}

// The method name of a code position, or null when the position is in no method or its name is
// not a text of the string pool.
const char* MethodNameAt(const ScriptEngine* engine, uint32_t position, int32_t* classId) {
  uint32_t nameId = 0;
  // A return position points past its call, at code of the same method: a method never ends
  // with a call, since its last instruction returns.
  const MethodRecord* method = FindCodeLocation(engine, position, classId, &nameId);
  if (!method || !engine->stringPool || nameId == 0 || nameId >= engine->stringPoolSize) return nullptr;
  const char* name = engine->stringPool + nameId;
  if (!std::memchr(name, 0, engine->stringPoolSize - nameId)) return nullptr;
  return name;
}

bool IsFrameMarker(const ScriptValue* slot, const ScriptValue* lowest) {
  return slot->type == kValueCodeAddress && slot > lowest && slot[-1].type == kValueObject;
}

// 64-bit value, big-endian, as two words.
void Store64(unsigned char* p, uint64_t value) {
  StoreBE32(p, uint32_t(value >> 32));
  StoreBE32(p + 4, uint32_t(value));
}

// The host paths of the crash files in the user data folder, worked out while allocating was
// still safe (empty: not known, no second place).
char gFallbackLogPath[kOsMaxPath] = {};
char gFallbackDumpPath[kOsMaxPath] = {};
// The game's start has worked the user data folder out (and made it); until then the paths above
// are where it will be, which a first start has not made yet.
bool gFallbackWorkedOut = false;
// Where the last crash file went when the current folder could not take it (empty: it did).
const char* gCrashFallbackUsed = nullptr;

// A crash file in the current folder; when that cannot be written (a read-only folder, a folder or
// a link in the file's place) the same name in the user's data folder, made now if need be.
int CreateCrashFile(const char* name, const char* fallbackPath, bool writeThrough) {
  const int file = OsCrashCreateFile(name, writeThrough);
  if (file >= 0 || !fallbackPath[0]) return file;
  OsCrashMakeFoldersAbove(fallbackPath);
  const int fallback = OsCrashCreateFile(fallbackPath, writeThrough);
  if (fallback >= 0) gCrashFallbackUsed = fallbackPath;
  return fallback;
}

void RememberFallbackPath(const char* name, char* out, size_t size) {
  out[0] = 0;
  char* gamePath = MakeFilePath(name, 1);
  char host[kOsMaxPath];
  if (gamePath && OsResolvePath(gamePath, true, host, sizeof host) && std::strlen(host) < size) {
    std::memcpy(out, host, std::strlen(host) + 1);
  }
  FreeString(gamePath);
}

// Before the game's start works the user data folder out, a crash still needs a second place:
// the folder's name, read from the environment alone (the install runs before the game's entry,
// before the memory manager and the system block).
void NameFallbackPath(const std::string& folder, const char* name, char* out, size_t size) {
  out[0] = 0;
  if (folder.empty()) return;
  const std::string path = folder + "/" + name;
  if (path.size() < size) std::memcpy(out, path.c_str(), path.size() + 1);
}

void PutBytes(CrashStream* stream, const char* text, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    if (stream->length == sizeof stream->line) FlushLine(stream);
    stream->line[stream->length++] = text[k];
  }
}

void PutValuePiece(void* stream, const char* text, size_t length) {
  PutBytes(static_cast<CrashStream*>(stream), text, length);
}

// Straight to the error stream's descriptor: the stream itself has a lock.
void SayOnStandardError(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

void WriteDump(const CrashContext* context) {
  int file = CreateCrashFile(kCrashDumpName, gFallbackDumpPath, true);
  if (file < 0) return;
  unsigned char head[4 + 4 * 6 + 8 * 3 + 4];
  std::memcpy(head, "KCDM", 4);
  StoreBE32(head + 4, kCrashDumpVersion);
  StoreBE32(head + 8, uint32_t(context->signal));
  StoreBE32(head + 12, uint32_t(context->signalCode));
  StoreBE32(head + 16, context->exceptionCode);
  StoreBE32(head + 20, context->codeSegment);
  Store64(head + 24, context->instructionPointer);
  Store64(head + 32, context->faultAddress);
  Store64(head + 40, context->stackPointer);
  StoreBE32(head + 48, kCrashRegisterCount);
  bool ok = OsCrashWrite(file, head, 52);
  for (int k = 0; ok && k < kCrashRegisterCount; ++k) {
    unsigned char entry[16] = {};
    const char* name = context->registerNames[k] ? context->registerNames[k] : "";
    std::strncpy(reinterpret_cast<char*>(entry), name, 8);
    Store64(entry + 8, context->registers[k]);
    ok = OsCrashWrite(file, entry, sizeof entry);
  }
  uint64_t length = 0;
  if (context->stackEnd > context->stackPointer) length = context->stackEnd - context->stackPointer;
  if (length > kCrashDumpStackLimit) length = kCrashDumpStackLimit;
  unsigned char count[4];
  StoreBE32(count, uint32_t(length));
  ok = ok && OsCrashWrite(file, count, 4);
  const auto* from = reinterpret_cast<const unsigned char*>(context->stackPointer);
  unsigned char chunk[4096];
  for (uint64_t done = 0; ok && done < length;) {
    size_t n = length - done < sizeof chunk ? size_t(length - done) : sizeof chunk;
    OsCrashCopyRaw(chunk, from + done, n);
    ok = OsCrashWrite(file, chunk, n);
    done += n;
  }
  if (ok) OsCrashWrite(file, "/KCD", 4);
  OsCrashCloseFile(file);
}

// Installed before the game's entry runs, so a fault in any later start-up step is caught.
struct CrashFilterInstaller {
  CrashFilterInstaller() { InstallCrashFilter(); }
} gCrashFilterInstaller;

}  // namespace

void CrashStreamOpen(CrashStream* stream, const char* name) {
  stream->sink = nullptr;
  stream->length = 0;
  // Each line is written as it ends; only the dump is written through to the disk. Both crash
  // files ("VexaCrash.log" and "VexaCrash.dmp") have a second place, the same name in the user
  // data folder, for when the current folder cannot take them: the log's is given here, the
  // dump's by its own writer (WriteDump).
  stream->file = CreateCrashFile(name, std::strcmp(name, kCrashLogName) == 0 ? gFallbackLogPath : "", false);
  stream->failed = stream->file < 0;
}

void CrashStreamToSink(CrashStream* stream, std::string* sink) {
  stream->sink = sink;
  stream->file = -1;
  stream->length = 0;
  stream->failed = sink == nullptr;
}

void CrashStreamClose(CrashStream* stream) {
  FlushLine(stream);
  if (!stream->sink) OsCrashCloseFile(stream->file);
  stream->file = -1;
  stream->failed = true;
}

void CrashPut(CrashStream* stream, const char* text) {
  if (text) PutBytes(stream, text, std::strlen(text));
}

void CrashPutHex(CrashStream* stream, uint64_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  char text[16];
  if (digits < 1) digits = 1;
  if (digits > 16) digits = 16;
  // As many digits as the value needs, zero-filled to the width.
  int n = 0;
  do {
    text[sizeof text - 1 - n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 16);
  while (n < digits) text[sizeof text - 1 - n++] = '0';
  PutBytes(stream, text + sizeof text - n, size_t(n));
}

void CrashPutDecimal(CrashStream* stream, int64_t value) {
  char text[24];
  int n = 0;
  // Built from the negative side, where every int64 has a place.
  const bool negative = value < 0;
  int64_t rest = negative ? value : -value;
  do {
    text[sizeof text - 1 - n++] = char('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) text[sizeof text - 1 - n++] = '-';
  PutBytes(stream, text + sizeof text - n, size_t(n));
}

void CrashEndLine(CrashStream* stream) {
  CrashPut(stream, "\r\n");
  FlushLine(stream);
}

const char* GetExceptionName(uint32_t code) {
  switch (code) {
    case 0xC0000005: return "Access violation";
    case 0x80000003: return "Unhandled breakpoint";
    case 0xC000008E: return "Floating point division by zero";
    case 0xC0000094: return "Integer division by zero";
    default: return "Unknown exception";
  }
}

void DumpScriptFrame(CrashStream* stream, uint32_t position, const ObjectInstance* object, uint32_t previousPosition,
                     const ScriptValue* previousValues, int64_t available) {
  const ScriptEngine* engine = gScriptEngine;
  CrashPut(stream, "[");
  CrashPutHex(stream, previousPosition, 6);
  CrashPut(stream, "]->[");
  CrashPutHex(stream, position, 6);
  CrashPut(stream, "]");
  int32_t classId = -1;
  const char* name = engine ? MethodNameAt(engine, position, &classId) : nullptr;
  if (object) {
    int32_t id = object->id;
    if (id != 0) {
      CrashPut(stream, "#");
      CrashPutDecimal(stream, id);
    }
    if (id < 0) {
      const ScriptClassRecord* record = object->classRecord;
      CrashPut(stream, "(");
      CrashPutDecimal(stream, record ? record->id : -1);
      CrashPut(stream, ")");
    }
    if (id != 0) {
      CrashPut(stream, "[");
      CrashPutDecimal(stream, classId);
      CrashPut(stream, "].");
    }
  }
  CrashPut(stream, name ? name : "<invalid function name>");
  CrashPut(stream, "(");
  bool counted = previousValues && available >= 1 && previousValues[0].type == kValueInt &&
                 previousValues[0].i >= 0 && previousValues[0].i < available;
  if (!counted) {
    CrashPut(stream, "<invalid num args>");
  } else {
    for (int32_t k = 0; k < previousValues[0].i; ++k) {
      if (k) CrashPut(stream, ", ");
      PutValueText(&previousValues[1 + k], kFrameValueDepth, kFrameValueElements, PutValuePiece, stream);
    }
  }
  CrashPut(stream, ")");
  CrashEndLine(stream);
}

void DumpStoryStack(CrashStream* stream) {
  ScriptEngine* engine = gScriptEngine;
  if (!engine) {
    CrashPut(stream, "Story Engine not active");
    CrashEndLine(stream);
    return;
  }
  ScriptTask* task = engine->currentTask;
  if (!task || !IsRegisteredTask(engine, task)) {
    CrashPut(stream, "No story task running");
    CrashEndLine(stream);
    return;
  }
  CrashPut(stream, "Story call stack dump:");
  CrashEndLine(stream);
  // The walk stays inside the task's stack: from its base down to its top slot, whatever the
  // slots hold.
  const ScriptValue* base = task->stackTop;
  bool sane = base && task->sp <= 0 && int64_t(-task->sp) <= int64_t(task->stackSize);
  const ScriptValue* lowest = sane ? base + task->sp : base;
  const ScriptValue* marker = nullptr;  // the call marker of the frame being walked
  if (sane) {
    for (const ScriptValue* slot = base - 1; slot >= lowest; --slot) {
      if (!IsFrameMarker(slot, lowest)) continue;
      // Each marker after the first is the return position into the frame above it, and the
      // object below it is the one that frame runs on.
      if (marker && slot->u != 0) {
        DumpScriptFrame(stream, slot->u, slot[-1].object, marker->u, marker + 1, base - (marker + 1));
      } else if (marker) {
        // A zero return position inside the stack belongs to no caller frame of this task.
        continue;
      }
      marker = slot;
    }
  }
  if (marker) {
    DumpScriptFrame(stream, task->pc, task->thisObject, marker->u, marker + 1, base - (marker + 1));
  } else {
    DumpScriptFrame(stream, task->pc, task->thisObject, 0, nullptr, 0);
  }
}

void DumpMachineStack(CrashStream* stream, const void* start, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  CrashPut(stream, "Stack dump:");
  CrashEndLine(stream);
  const auto* bytes = static_cast<const unsigned char*>(start);
  for (size_t offset = 0; offset < length; offset += kStackBytesPerLine) {
    unsigned char row[kStackBytesPerLine];
    size_t n = length - offset < size_t(kStackBytesPerLine) ? length - offset : size_t(kStackBytesPerLine);
    OsCrashCopyRaw(row, bytes + offset, n);
    char text[kStackBytesPerLine * 4 + 32];
    size_t t = 0;
    for (int k = 0; k < kStackBytesPerLine; ++k) {
      if (size_t(k) < n) {
        text[t++] = kHex[row[k] >> 4];
        text[t++] = kHex[row[k] & 0xF];
      } else {
        text[t++] = '-';
        text[t++] = '-';
      }
      if (k % kStackGroup == kStackGroup - 1) text[t++] = ' ';
    }
    text[t++] = ' ';
    text[t++] = ' ';
    for (size_t k = 0; k < n; ++k) {
      text[t++] = row[k] >= 0x20 && row[k] <= 0x7E ? char(row[k]) : '.';
      if (k % kStackGroup == kStackGroup - 1) text[t++] = ' ';
    }
    text[t] = 0;
    CrashPut(stream, text);
    CrashEndLine(stream);
  }
  CrashEndLine(stream);
  CrashEndLine(stream);
}

void CrashExceptionFilter(const CrashContext* context) {
  char path[kExecutablePathSize] = {};
  OsCrashExecutablePath(path, sizeof path);
  const char* user = OsCrashUserName();
  const char* name = GetExceptionName(context->exceptionCode);
  char when[kCrashTimeTextSize];
  OsCrashTimeText(when);
  size_t whenLength = std::strlen(when);
  if (whenLength && when[whenLength - 1] == '\n') when[whenLength - 1] = 0;

  gCrashFallbackUsed = nullptr;
  CrashStream stream;
  CrashStreamOpen(&stream, kCrashLogName);
  CrashPut(&stream, kRule);
  CrashEndLine(&stream);
  CrashPut(&stream, "Crash event occurred on ");
  CrashPut(&stream, when);
  CrashEndLine(&stream);
  CrashPut(&stream, path);
  CrashEndLine(&stream);
  // Addresses are 64-bit here: all 16 digits, so none is ever cut.
  CrashPut(&stream, "The exception \"");
  CrashPut(&stream, name);
  CrashPut(&stream, "\" (0x");
  CrashPutHex(&stream, context->exceptionCode, 8);
  CrashPut(&stream, ") was caused at address ");
  CrashPutHex(&stream, context->codeSegment, 4);
  CrashPut(&stream, ":");
  CrashPutHex(&stream, context->instructionPointer, 16);
  CrashEndLine(&stream);
  CrashEndLine(&stream);
  CrashPut(&stream, "Process owned by user: ");
  CrashPut(&stream, user ? user : "");
  CrashEndLine(&stream);
  CrashEndLine(&stream);
  DumpStoryStack(&stream);
  CrashEndLine(&stream);
  if (context->stackEnd > context->stackPointer && context->stackPointer != 0) {
    DumpMachineStack(&stream, reinterpret_cast<const void*>(context->stackPointer),
                     size_t(context->stackEnd - context->stackPointer));
  } else {
    CrashPut(&stream, "WARNING: failed to generate stack dump!");
    CrashEndLine(&stream);
  }
  CrashPut(&stream, kRule);
  CrashEndLine(&stream);
  CrashEndLine(&stream);
  CrashEndLine(&stream);
  CrashStreamClose(&stream);

  WriteDump(context);
  // Whoever reads the console must be able to find the files that did not go where they usually do.
  if (gCrashFallbackUsed) {
    char folder[kOsMaxPath];
    std::memcpy(folder, gCrashFallbackUsed, std::strlen(gCrashFallbackUsed) + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash) *slash = 0;
    SayOnStandardError("Crash files written to the user data folder: ");
    SayOnStandardError(folder);
    SayOnStandardError("\n");
  }
}

bool InstallCrashFilter() {
  if (!gFallbackWorkedOut) {
    const std::string folder = NameUserDataFolder(kProductRecord.folderName);
    NameFallbackPath(folder, kCrashLogName, gFallbackLogPath, sizeof gFallbackLogPath);
    NameFallbackPath(folder, kCrashDumpName, gFallbackDumpPath, sizeof gFallbackDumpPath);
  }
  return OsInstallCrashFilter(CrashExceptionFilter);
}

void RememberCrashFallbackFolder() {
  RememberFallbackPath(kCrashLogName, gFallbackLogPath, sizeof gFallbackLogPath);
  RememberFallbackPath(kCrashDumpName, gFallbackDumpPath, sizeof gFallbackDumpPath);
  gFallbackWorkedOut = true;
}

void ShowCriticalError(const char* text) {
  OsHideWindow(gStartup.mainWindow);
  std::string message = "A critical error has occurred and Vexa cannot recover:\n";
  message += text ? text : "";
  message += "\n\nPlease inform Korvane technical support.";
  OsMessageBox(message.c_str(), "Critical Error", kOsBoxIconError);
}
