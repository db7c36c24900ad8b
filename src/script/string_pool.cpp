// The string pool and string objects: pool texts by offset, read only inside the pool (a bad id
// reads one blank and is reported), the comparators the loader and the calls by name sort and
// search with; string objects' ids (taken at once, entered in the registry only when something
// reads it), their frees and the short records the engine keeps for the next short text.
#include "script/string_pool.h"

#include <cstdio>
#include <cstring>

#include "core/hash_table.h"
#include "core/memory.h"
#include "script/engine.h"
#include "script/script_memory.h"
#include "script/value_print.h"

// A story naming a text the pool does not hold reads one blank; the report says where it asked.
static const char* BadPoolString(const ScriptEngine* engine, uint32_t id, const char* why) {
  if (engine) {
    char what[96];
    std::snprintf(what, sizeof what, "SB_String: string id %u %s (pool of %u bytes)", id, why,
                  engine->stringPoolSize);
    ReportScriptFault(engine, what);
  }
  return " ";
}

// Why a pool id names no text of the pool, or null when it names one.
static const char* PoolStringProblem(const ScriptEngine* engine, uint32_t id) {
  if (!engine || !engine->stringPool || id >= engine->stringPoolSize) return "outside the string pool";
  // A pool whose last text lacks its NUL must not be read past its end; one that ends with a
  // NUL ends every text in it.
  if (engine->stringPool[engine->stringPoolSize - 1] != '\0' &&
      !std::memchr(engine->stringPool + id, 0, engine->stringPoolSize - id))
    return "has no end inside the string pool";
  return nullptr;
}

const char* SB_String(const ScriptEngine* engine, uint32_t id) {
  if (id == 0) return "SB_String(0)";
  if (const char* why = PoolStringProblem(engine, id)) return BadPoolString(engine, id, why);
  return engine->stringPool + id;
}

const char* SB_StringUnreported(const ScriptEngine* engine, uint32_t id) {
  if (id == 0) return "SB_String(0)";
  if (PoolStringProblem(engine, id)) return " ";
  return engine->stringPool + id;
}

static int32_t CompareBytes(const char* a, const char* b) {
  int c = std::strcmp(a, b);  // strcmp compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int32_t CompareTextToPoolString(const ScriptEngine* engine, const char* text, uint32_t id) {
  return CompareBytes(text, SB_String(engine, id));
}

int32_t CompareTextToMethodName(const ScriptEngine* engine, const char* text, const MethodRecord* method) {
  return CompareBytes(text, SB_String(engine, method->name));
}

int32_t CompareMethodNames(const ScriptEngine* engine, const MethodRecord* a, const MethodRecord* b) {
  return CompareBytes(SB_String(engine, a->name), SB_String(engine, b->name));
}

static void Unlist(ScriptEngine* owner, StringObject* string) {
  if (string->unregisteredPrev) string->unregisteredPrev->unregisteredNext = string->unregisteredNext;
  else owner->unregisteredFirst = string->unregisteredNext;
  if (string->unregisteredNext) string->unregisteredNext->unregisteredPrev = string->unregisteredPrev;
  else owner->unregisteredLast = string->unregisteredPrev;
  string->unregisteredIn = nullptr;
  string->unregisteredPrev = string->unregisteredNext = nullptr;
  owner->unregisteredCount--;
}

uint32_t NewStringId(ScriptEngine* engine, StringObject* string) {
  if (!engine || !engine->strings) return 0;
  const uint32_t id = HashReserveNewKey(engine->strings, engine->unregisteredCount);
  if (!id) {
    RegisterStrings(engine);  // in the registry before the insertion that grows it or wraps
    return HashInsertNewKey(engine->strings, reinterpret_cast<HashValue>(string));
  }
  string->unregisteredIn = engine;
  string->unregisteredPrev = engine->unregisteredLast;
  string->unregisteredNext = nullptr;
  if (engine->unregisteredLast) engine->unregisteredLast->unregisteredNext = string;
  else engine->unregisteredFirst = string;
  engine->unregisteredLast = string;
  engine->unregisteredCount++;
  return id;
}

bool RegisterStrings(ScriptEngine* engine) {
  if (!engine || !engine->strings) return true;
  bool ok = true;
  StringObject* string = engine->unregisteredFirst;
  while (string) {
    StringObject* next = string->unregisteredNext;
    if (HashInsertReserved(engine->strings, string->id, reinterpret_cast<HashValue>(string))) {
      Unlist(engine, string);
    } else {
      ok = false;
    }
    string = next;
  }
  return ok;
}

uint32_t ScriptStringCount(const ScriptEngine* engine) {
  return engine ? HashCount(engine->strings) + engine->unregisteredCount : 0;
}

void ForgetUnregisteredStrings(ScriptEngine* engine) {
  while (engine->unregisteredFirst) Unlist(engine, engine->unregisteredFirst);
}

void FreeStringObject(StringObject* string) {
  ScriptEngine* engine = gScriptEngine;
  if (ScriptEngine* owner = string->unregisteredIn) {
    Unlist(owner, string);
    if (owner->strings) HashUncountReserved(owner->strings);
  } else if (engine && engine->strings) {
    HashRemove(engine->strings, string->id);
  }
  if (engine && engine->strings && string->textBlockBytes == kSpareStringTextBytes &&
      engine->spareStringCount < kSpareStringLimit) {
    // Kept for the next short text, uncounted as the frees of the text and the record would be.
    gMemCounters.currentBytes -= string->textBytes;
    gMemCounters.categoryBytes[kMemCatDefault] -= string->textBytes;
    PoolUncountCarvedRecord(kPoolString, engine, kNominalStringObjectSize);
    std::memcpy(string->text, &engine->spareStrings, sizeof engine->spareStrings);
    engine->spareStrings = string;
    engine->spareStringCount++;
    return;
  }
  FreeStringText(string);
  PoolFree(kPoolString, string, engine, kNominalStringObjectSize);
}

void FreeStringText(StringObject* string) {
  if (!StringTextInRecord(string)) {
    MemFree(string->text, string->textBytes, 0);
    return;
  }
  gMemCounters.currentBytes -= string->textBytes;  // as MemFree of a counted block would
  gMemCounters.categoryBytes[kMemCatDefault] -= string->textBytes;
}

void FreeSpareStrings(ScriptEngine* engine) {
  if (!engine) return;
  while (StringObject* string = engine->spareStrings) {
    std::memcpy(&engine->spareStrings, string->text, sizeof engine->spareStrings);
    // Both blocks were uncounted when they were kept.
    if (!StringTextInRecord(string)) MemFree(string->text, 0, kMemUncounted);
    MemFree(string, 0, kMemUncounted);
  }
  engine->spareStringCount = 0;
}
