// Arrays of script values (type 8): planned without an element block until an element is first
// touched, grown only by insertion, eight counted slots at a time. Called by the value
// operations, the interpreter, the SE_ natives, the XML and save-game code. Every operation
// reports a bad array or index through its return value and leaves the array unchanged; none
// reads or writes outside the block the array owns.
#pragma once

#include <cstdint>

#include "script/engine.h"
#include "script/script_memory.h"
#include "script/value.h"

// size < 0: -size elements planned, no element block yet (capacity equals the plan).
struct ScriptArray {
  uint32_t id;
  uint32_t refCount;
  int32_t size;
  uint32_t capacity;
  ScriptValue* elements;
};

constexpr uint32_t kArrayGrowStep = 8;

ScriptArray* AllocArrayValue(ScriptValue* value, int32_t n);
ScriptValue* ArrayElementPtr(ScriptValue* value, int32_t i);
ScriptValue* ArrayWrite(ScriptValue* value, int32_t i, const ScriptValue* src);
ScriptValue* ArrayWriteInt(ScriptValue* value, int32_t i, int32_t n);
ScriptValue* ArrayWriteString(ScriptValue* value, int32_t i, const char* text);
ScriptValue* ArrayWriteStringN(ScriptValue* value, int32_t i, const char* text, int32_t length);
int32_t ArrayInsert(ScriptValue* value, int32_t i, const ScriptValue* src);
// ArrayInsert's commonest case, inline for the append native: a value that owns nothing appended
// to a materialised array whose block has room. False, nothing changed, when ArrayInsert must do it.
[[gnu::always_inline]] inline bool ArrayAppendPlainInline(ScriptArray* array, const ScriptValue* src) {
  const int32_t s = array->size;
  if (s <= 0 || uint32_t(s) >= array->capacity || src->type < kValueInt || src->type > kValueCodeAddress)
    return false;
  ScriptValue* slot = &array->elements[s];
  slot->type = src->type;
  slot->bits = src->bits;
  array->size = s + 1;
  return true;
}
int32_t ArrayRemove(ScriptValue* value, int32_t i);
int32_t ArrayResize(ScriptValue* value, int32_t n);
void ArraySortByKeys(int32_t first, ScriptValue* array, const ScriptValue* keys, int32_t last, int32_t descending);
void ArraySortByNames(int32_t first, ScriptValue* array, const ScriptValue* keys, int32_t last, int32_t descending);

// Gives the element block the engine kept from a large array back to the heap (the memory
// manager's low-memory call, and the engine's end).
void FreeSpareArrayBlocks(ScriptEngine* engine);

// Gives up every element and the block, leaving an empty materialised array (the story's unload
// empties every array so).
void ArrayClear(ScriptArray* array);

// Called by ReleaseValue when the last reference goes.
void FreeArrayRecord(ScriptArray* array);
