// The object opcodes of the byte code: a new instance of a class with its variables set from
// the class's fields (43, 44), the deletion of an instance with the tasks that run on it (45),
// and the is-a test (47). Called by the dispatch loop only. Class records are never deleted; an
// instance whose variables cannot be had is never made.
#include "core/memory.h"
#include "script/containers.h"
#include "script/interpreter_internal.h"
#include "script/tasks.h"

int32_t NewInstance(ScriptEngine* engine, int32_t classId) {
  if (classId <= 0 || !engine->classes) return 0;
  ScriptClassRecord* c = FindClassRecord(engine, classId);
  if (!c) return 0;
  ObjectInstance* o = static_cast<ObjectInstance*>(
      PoolAllocRecord(sizeof(ObjectInstance), kNominalInstanceSize, kPoolInstance, engine));
  if (!o) return 0;
  uint32_t total = c->totalFieldCount;
  if (total) {
    // Without its variables an instance is no instance: the whole creation fails.
    o->variables = PoolAllocArray<ScriptValue>(total, kNominalValueSize, kPoolInstance, engine);
    if (!o->variables) {
      PoolFree(kPoolInstance, o, engine, kNominalInstanceSize);
      return 0;
    }
    for (const ScriptClassRecord* s = c; s; s = s->super)
      for (uint32_t j = s->inheritedFieldCount; j < s->totalFieldCount; ++j)
        InitValueFromField(&s->fields[j - s->inheritedFieldCount], &o->variables[j]);
  }
  uint32_t key = HashInsertNewKey(engine->instances, reinterpret_cast<HashValue>(o));
  if (key == 0) {
    for (uint32_t j = 0; j < total; ++j) ReleaseValue(&o->variables[j]);
    if (o->variables) PoolFree(kPoolInstance, o->variables, engine, total * kNominalValueSize);
    PoolFree(kPoolInstance, o, engine, kNominalInstanceSize);
    return 0;
  }
  o->id = -1 - int32_t(key);
  o->classRecord = c;
  o->refCount = 0;
  return o->id;
}

// Deletes the instance with the id; class records are never deleted.
void DeleteInstance(ScriptEngine* engine, int32_t id) {
  if (id >= 0 || id == -1) return;
  uint32_t key = ~uint32_t(id);
  ObjectInstance* o = reinterpret_cast<ObjectInstance*>(HashGet(engine->instances, key));
  if (!o) return;
  HashRemove(engine->instances, key);
  uint32_t total = o->classRecord ? o->classRecord->totalFieldCount : 0;
  if (o->variables) {
    ScriptValue* variables = o->variables;
    o->variables = nullptr;
    for (uint32_t j = 0; j < total; ++j) ReleaseValue(&variables[j]);
    PoolFree(kPoolInstance, variables, engine, total * kNominalValueSize);
  }
  EndObjectTasks(engine, o);
  o->id = -1;
  o->classRecord = nullptr;
  if (o->refCount == 0) PoolFree(kPoolInstance, o, engine, kNominalInstanceSize);
}

int32_t IsA(const ScriptEngine* engine, const ScriptValue* object, const ScriptValue* classId) {
  if (object->type != kValueInt || classId->type != kValueInt || classId->i <= 0) return 0;
  if (object->i == 0 || object->i == -1) return 0;
  ObjectInstance* o = LookupObject(engine, object->i);
  if (!Alive(o)) return 0;
  for (const ScriptClassRecord* c = o->classRecord; c; c = c->super)
    if (c->id == classId->i) return 1;
  return 0;
}
