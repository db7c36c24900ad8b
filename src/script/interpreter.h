// The byte-code interpreter: runs one task of the loaded script from its saved pc until it
// ends, waits in a native call or fails, over plain and fused opcodes, plus the element and
// addition operations the opcodes share with the natives. Called by the run-list pass, the
// calls into scripts and itself (launch). It never reads outside the code block or the task's
// stack: a malformed instruction ends its task as an error.
#pragma once

#include <cstdint>

#include "script/engine.h"

// 1: the task waits or is gone; 0: a native dispatcher returned 0 (it ended the calling task).
int32_t ExecuteByteCode(ScriptEngine* engine, ScriptTask* task);

// How many engine calls into scripts (script events) are running, one inside another. While any
// is, what a native frees is held (OsHoldFreesBegin) until the outermost one returns: the engine
// code that raised the event may still hold a pointer to a record the script freed, and must find
// it gone by its handle, not find its block handed to a new record.
extern int32_t gScriptEventDepth;
// Engine code that raises script events and goes on afterwards (a native's own code, the game's
// frame) may hold such pointers past the event too: while any such scope is open the held frees
// wait for it as well.
extern int32_t gScriptRaiserDepth;
// Frees what was held once no event and no raiser scope is running.
void ReleaseHeldScriptFrees();

// One call of a module's native for `task`, as the interpreter makes it: `countSlot` holds the
// argument count and the `count` arguments follow it. The call is a stretch of deferred frees of
// its own and is linked on the engine while it runs, so a task ended meanwhile keeps its stack
// until the call returns. The dispatcher's answer: 0 when it ended the calling task.
int32_t CallModuleNative(ScriptEngine* engine, ScriptTask* task, const NativeModuleRow* row, int32_t function,
                         int32_t count, ScriptValue* countSlot);

void LoadElement(const ScriptValue* container, ScriptValue* index);
void StoreElementCopy(ScriptValue* container, const ScriptValue* index, const ScriptValue* value);
void StoreElementMove(ScriptValue* container, const ScriptValue* index, ScriptValue* value);
void AddValues(ScriptValue* a, const ScriptValue* b);
void AddIntToValue(ScriptValue* value, int32_t k);
