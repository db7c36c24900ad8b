// The read-only string pool of the loaded script (type 2: a text named by its byte offset) and
// the string objects built at run time (type 11), with their registry of ids. Called by the
// value operations, the interpreter, the loader, the SE_ natives, the tables (text keys) and
// the save-game code. A pool text is never read past the pool's end.
#pragma once

#include <cstdint>

#include "script/engine.h"
#include "script/value.h"

struct MethodRecord;

struct StringObject {
  uint32_t id;
  uint32_t refCount;
  char* text;          // accounted heap copy, NUL-terminated
  uint32_t textBytes;  // bytes the text block was counted as, so the free matches the allocation
  // The text's table-key hash once a table has needed it, 0 before (a text that hashes to 0 is
  // hashed each time). Whatever changes the text in place sets it back to 0.
  uint32_t textHash;
  uint32_t indexHash;  // the text's hash for a table's index, kept with textHash
  // kSpareStringTextBytes when the text block is one of that real size (counted at textBytes),
  // so the record may be kept with its block when it is freed; 0 for any other block.
  uint32_t textBlockBytes;
  // While its id is taken but not yet entered in the strings registry: the engine whose list of
  // such strings holds it, and its neighbours there (oldest first). Null once registered.
  ScriptEngine* unregisteredIn;
  StringObject* unregisteredPrev;
  StringObject* unregisteredNext;
};

// Short texts joined at run time (a table key built as "k" .. i and dropped at once) get a text
// block of this real size, and the engine keeps up to kSpareStringLimit freed records with such
// blocks for the next short text, counted and id-registered exactly as new ones. Such a block
// is the tail of the record's own heap block: a lookup comparing the text then finds it next to
// the record, and a short string costs one heap block. It is still counted as a block of its own.
constexpr uint32_t kSpareStringTextBytes = 32;
constexpr uint32_t kSpareStringLimit = 64;

// Whether the text lives in the record's own block, right after the record.
inline bool StringTextInRecord(const StringObject* string) {
  return string->text == reinterpret_cast<const char*>(string + 1);
}

const char* SB_String(const ScriptEngine* engine, uint32_t id);
// SB_String's text without the report of a bad id: for the crash log, which may neither allocate
// nor print.
const char* SB_StringUnreported(const ScriptEngine* engine, uint32_t id);
int32_t CompareTextToPoolString(const ScriptEngine* engine, const char* text, uint32_t id);
int32_t CompareTextToMethodName(const ScriptEngine* engine, const char* text, const MethodRecord* method);
int32_t CompareMethodNames(const ScriptEngine* engine, const MethodRecord* a, const MethodRecord* b);

// Gives the engine's kept string records and their text blocks back to the heap.
void FreeSpareStrings(ScriptEngine* engine);
// Frees a string object's text as the counted block of textBytes it stands for (a text in the
// record's block is only uncounted: it goes with the record).
void FreeStringText(StringObject* string);

// A new string object's id. A string made and dropped before anything looks at the registry (a
// table key joined for one lookup) need never be entered there: its id is taken from the
// registry's counter and its entry counted as an insertion would, and it waits on the engine's
// list of unregistered strings until RegisterStrings enters the list in order, or its free
// takes it off. Nothing outside can tell: the ids, the counters and the registry's order, as
// the save sees them, are those of an insertion at once.
uint32_t NewStringId(ScriptEngine* engine, StringObject* string);
// Enters every unregistered string in the registry; false when one could not be entered (it
// stays on the list). Whatever reads the strings registry calls this first.
bool RegisterStrings(ScriptEngine* engine);
// The engine's live string objects, registered or not.
uint32_t ScriptStringCount(const ScriptEngine* engine);
// Forgets the unregistered list when the registry goes (the strings stay as registered ones
// would: their frees find no registry).
void ForgetUnregisteredStrings(ScriptEngine* engine);

// Called by ReleaseValue when the last reference goes.
void FreeStringObject(StringObject* string);
