// Debug texts of script data: the readable text of any script value (containers included, with
// limits on nesting and on elements per container) and the debug address of a code position
// (running object, offset, method). Called by the script printf's "%a", the crash report and the
// error reports of the string pool, the text database and the tables. Only for debugging and
// errors; never on a per-frame path, and never endless: a container that holds itself prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/engine.h"

// Makes dest (released first) a new string object holding the debug text of value and returns
// that text, owned by dest ("" when the string object cannot be made). depth and maxElements are
// signed counts; the printf passes 0x7FFFFFFF for both.
const char* FormatValueText(ScriptValue* dest, const ScriptValue* value, int32_t depth, int32_t maxElements);

// Hands the same text to put, piece by piece, without allocating, reporting or changing anything:
// a table is read as it lies (its chains never built, at most kTablePeekMost of its entries), a
// bad pool text reads its blank unreported. For the crash log, written while the heap may be
// locked or broken.
using ValueTextPut = void (*)(void* context, const char* text, size_t length);
void PutValueText(const ScriptValue* value, int32_t depth, int32_t maxElements, ValueTextPut put, void* context);

// Writes the debug address ("#-5(12)[0001a4]12.Run") into out, a buffer of size bytes whose
// last byte is always a terminator, and returns out.
char* SE_GetDebugAddress(char* out, const ScriptEngine* engine, int32_t size, uint32_t codeOffset,
                         const ObjectInstance* object);

// Reports a fault a story made the string pool, the text database or the tables meet (a text id
// outside the pool, a table key that could never be found, a text cut to fit) on standard
// error, as "<what> (at <debug address of the running task>)", once per text and place. True
// when the line was printed.
bool ReportScriptFault(const ScriptEngine* engine, const char* what);
