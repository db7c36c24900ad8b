// What the interpreter's files (interpreter.cpp, interpreter_values.cpp, interpreter_objects.cpp)
// share and no other file includes: the text of a value and an object looked up by id, inline
// because the loop's calls use them, and the operations of the object opcodes.
#pragma once

#include <cstdint>

#include "core/hash_table.h"
#include "script/engine.h"
#include "script/loader.h"

inline const char* TextOf(const ScriptValue* v) {
  const char* text = GetValueString(v);
  return text ? text : "";
}

inline ObjectInstance* LookupObject(const ScriptEngine* engine, int32_t id) {
  if (id >= 0) return engine->classes ? FindClassRecord(engine, id) : nullptr;
  return reinterpret_cast<ObjectInstance*>(HashGet(engine->instances, ~uint32_t(id)));
}

inline bool Alive(const ObjectInstance* o) { return o && o->classRecord; }

// The object opcodes (interpreter_objects.cpp): a new instance of a class (its id, or 0), the
// deletion of an instance by id, and the is-a test of an object id against a class id.
int32_t NewInstance(ScriptEngine* engine, int32_t classId);
void DeleteInstance(ScriptEngine* engine, int32_t id);
int32_t IsA(const ScriptEngine* engine, const ScriptValue* object, const ScriptValue* classId);
