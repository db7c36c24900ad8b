// Value debug texts and debug addresses. The text is measured in one pass and written in a
// second into a scratch block of exactly that size; both passes make the same choices, so the
// write never passes the measure. The crash log's form makes the same text in one pass and hands
// it on as it goes, touching no heap. A container already being printed on the current path, a
// nesting deeper than the printer's own limit, or a text past its size budget prints as
// "{...}" / "[...]", so self-holding or huge structures end instead of running out of stack.
#include "script/value_print.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/hash_table.h"
#include "script/containers.h"
#include "script/script_calls.h"
#include "script/string_pool.h"
#include "script/tables.h"
#include "script/tasks.h"

namespace {

constexpr int32_t kMaxNesting = 200;
constexpr size_t kTextBudget = size_t(1) << 20;
constexpr const char* kInvalidName = "**invalid string in SE_GetDebugAddress**";
// The reports' address buffer: the numeric parts take at most 46 bytes, the rest is the name.
constexpr int32_t kReportAddressSize = 50;
// A story that repeats one fault every frame is told once per place; past this many different
// reports the rest go untold rather than filling the error stream.
constexpr size_t kReportLimit = 256;

struct TextWriter {
  char* out;  // null while measuring
  size_t length;
  const void* path[kMaxNesting];
  int32_t pathDepth;
  // Set: the text goes to put piece by piece, and nothing is allocated, reported or changed on
  // the way (the crash log's text).
  ValueTextPut put;
  void* context;
};

void Put(TextWriter* w, const char* text, size_t n) {
  if (w->put) w->put(w->context, text, n);
  else if (w->out) std::memcpy(w->out + w->length, text, n);
  w->length += n;
}

const char* PoolText(const TextWriter* w, uint32_t id) {
  return w->put ? SB_StringUnreported(gScriptEngine, id) : SB_String(gScriptEngine, id);
}

void Put(TextWriter* w, const char* text) { Put(w, text, std::strlen(text)); }

void PutF(TextWriter* w, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PutF(TextWriter* w, const char* format, ...) {
  char buffer[64];
  va_list arguments;
  va_start(arguments, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (n < 0) return;
  Put(w, buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

bool OnPath(const TextWriter* w, const void* container) {
  for (int32_t k = 0; k < w->pathDepth; ++k)
    if (w->path[k] == container) return true;
  return false;
}

// No further expansion: the limits are used up, the container is its own ancestor, or the text
// is already as long as a debug text may grow.
bool Exhausted(const TextWriter* w, const void* container, int32_t depth, int32_t maxElements) {
  return depth <= 0 || maxElements <= 0 || w->pathDepth >= kMaxNesting || w->length >= kTextBudget ||
         OnPath(w, container);
}

void WriteValue(TextWriter* w, const ScriptValue* value, int32_t depth, int32_t maxElements);

void WriteArray(TextWriter* w, const ScriptArray* array, int32_t depth, int32_t maxElements) {
  if (!array) return Put(w, "NULLa");
  if (array->size == 0) return Put(w, "{}");
  if (Exhausted(w, array, depth, maxElements)) return Put(w, "{...}");
  int32_t count = array->size < 0 ? -array->size : array->size;
  int32_t shown = count < maxElements ? count : maxElements;
  Put(w, "{");
  w->path[w->pathDepth++] = array;
  // The budget also ends the elements: many shared texts would otherwise grow the text past
  // any block, however shallow the nesting.
  int32_t k = 0;
  for (; k < shown && w->length < kTextBudget; ++k) {
    if (k) Put(w, ",");
    // A planned array has no elements yet; each will start as integer 0.
    if (array->size < 0 || !array->elements) Put(w, "0");
    else WriteValue(w, &array->elements[k], depth - 1, maxElements);
  }
  --w->pathDepth;
  if (k < count) Put(w, ",...");
  Put(w, "}");
}

// A table for the crash log: read as it lies, its chains never built.
void WriteTableAsItLies(TextWriter* w, const ScriptTable* table, int32_t depth, int32_t maxElements) {
  int32_t count = int32_t(table->count);
  int32_t shown = count < maxElements ? count : maxElements;
  if (shown == 0) return Put(w, "[]");
  if (Exhausted(w, table, depth, maxElements)) return Put(w, "[...]");
  ScriptValue keys[kTablePeekMost], data[kTablePeekMost];
  const int32_t found = int32_t(TablePeekEntries(table, uint32_t(shown), keys, data));
  Put(w, "[");
  w->path[w->pathDepth++] = table;
  int32_t k = 0;
  for (; k < found && w->length < kTextBudget; ++k) {
    if (k) Put(w, ",");
    WriteValue(w, &keys[k], depth - 1, maxElements);
    Put(w, ":");
    WriteValue(w, &data[k], depth - 1, maxElements);
  }
  --w->pathDepth;
  if (k < count) Put(w, ",...");
  Put(w, "]");
}

void WriteTable(TextWriter* w, const ScriptValue* value, int32_t depth, int32_t maxElements) {
  const ScriptTable* table = value->table;
  if (w->put && table) return WriteTableAsItLies(w, table, depth, maxElements);
  int32_t count = table ? int32_t(table->count) : 0;
  int32_t shown = count < maxElements ? count : maxElements;
  if (shown == 0) return Put(w, "[]");
  if (Exhausted(w, table, depth, maxElements)) return Put(w, "[...]");
  Put(w, "[");
  w->path[w->pathDepth++] = table;
  const TableEntry* entry = TableNext(value, nullptr);
  int32_t k = 0;
  for (; k < shown && entry && w->length < kTextBudget; ++k) {
    if (k) Put(w, ",");
    const ScriptValue key = TableEntryKey(entry), data = TableEntryData(entry);
    WriteValue(w, &key, depth - 1, maxElements);
    Put(w, ":");
    WriteValue(w, &data, depth - 1, maxElements);
    entry = TableNext(value, &key);
  }
  --w->pathDepth;
  if (shown < count || (k < shown && entry)) Put(w, ",...");
  Put(w, "]");
}

void WriteCodeAddress(TextWriter* w, uint32_t offset) {
  if (offset == 0) return Put(w, "[000000]");
  ScriptEngine* engine = gScriptEngine;
  int32_t classId = -1;
  uint32_t nameId = 0;
  FindCodeLocation(engine, offset, &classId, &nameId);
  PutF(w, "[%06x]", offset);
  if (classId != 0) PutF(w, "%d.", classId);
  Put(w, PoolText(w, nameId));
  Put(w, "()");
}

void WriteValue(TextWriter* w, const ScriptValue* value, int32_t depth, int32_t maxElements) {
  switch (value->type) {
    case kValueInt:
      return PutF(w, "%d", value->i);
    case kValuePoolString:
      Put(w, "'");
      Put(w, PoolText(w, value->u));
      return Put(w, "'");
    case kValueString:
      Put(w, "\"");
      if (value->string && value->string->text) Put(w, value->string->text);
      return Put(w, "\"");
    case kValueDouble:
      return PutF(w, "%g", ValueDouble(value));
    case kValueInt64:
      return PutF(w, "%" PRId64, ValueInt64(value));
    case kValueObject:
      if (!value->object) return Put(w, "<object null>");
      return PutF(w, "<object %d>", value->object->id);
    case kValueCodeAddress:
      return WriteCodeAddress(w, value->u);
    case kValueArray:
      return WriteArray(w, value->array, depth, maxElements);
    case kValueTable:
      return WriteTable(w, value, depth, maxElements);
    default:
      return PutF(w, "<type %d>", value->type);
  }
}

}  // namespace

const char* FormatValueText(ScriptValue* dest, const ScriptValue* value, int32_t depth, int32_t maxElements) {
  ScriptEngine* engine = gScriptEngine;
  TextWriter writer{};
  WriteValue(&writer, value, depth, maxElements);
  uint32_t size = uint32_t(writer.length + 1);
  char* text = static_cast<char*>(PoolAlloc(size, kPoolScratch, engine));
  if (!text) {
    SetValueInt(dest, 0);
    return "";
  }
  writer = TextWriter{};
  writer.out = text;
  WriteValue(&writer, value, depth, maxElements);
  text[writer.length] = '\0';
  // The text is complete before dest is touched: value may be owned through dest.
  SetValueString(dest, text);
  PoolFree(kPoolScratch, text, engine, size);
  const char* result = GetValueString(dest);
  return result ? result : "";
}

void PutValueText(const ScriptValue* value, int32_t depth, int32_t maxElements, ValueTextPut put, void* context) {
  if (!value || !put) return;
  TextWriter writer{};
  writer.put = put;
  writer.context = context;
  WriteValue(&writer, value, depth, maxElements);
}

char* SE_GetDebugAddress(char* out, const ScriptEngine* engine, int32_t size, uint32_t codeOffset,
                         const ObjectInstance* object) {
  if (!out || size <= 0) return out;
  size_t capacity = size_t(size);
  size_t used = 0;
  auto append = [&](const char* format, auto... arguments) {
    if (used + 1 >= capacity) return;
    int n = std::snprintf(out + used, capacity - used, format, arguments...);
    if (n > 0) used += size_t(n) < capacity - used ? size_t(n) : capacity - used - 1;
  };
  out[0] = '\0';
  if (object) {
    append("#%d", object->id);
    if (object->id < 0 && object->classRecord) append("(%d)", object->classRecord->id);
  }
  append("[%06x]", codeOffset);
  int32_t classId = -1;
  uint32_t nameId = 0;
  if (FindCodeLocation(engine, codeOffset, &classId, &nameId)) append("%d.", classId);
  bool valid = engine && nameId != 0 && nameId < engine->stringPoolSize;
  append("%s", valid ? SB_String(engine, nameId) : kInvalidName);
  out[capacity - 1] = '\0';
  return out;
}

// The running task, while it still is one: the engine's pointer may outlive a task that ended.
static const ScriptTask* RunningTask(const ScriptEngine* engine) {
  const ScriptTask* task = engine ? engine->currentTask : nullptr;
  if (!task || !engine->tasks) return nullptr;
  for (uint32_t key = HashNextKey(engine->tasks, 0); key; key = HashNextKey(engine->tasks, key)) {
    if (HashGet(engine->tasks, key) == reinterpret_cast<HashValue>(task)) return task;
  }
  return nullptr;
}

bool ReportScriptFault(const ScriptEngine* engine, const char* what) {
  static std::set<std::string> reported;
  static bool busy = false;
  // The address names a method through the string pool, whose own faults are reported here.
  if (busy || !what || reported.size() >= kReportLimit) return false;
  busy = true;
  char address[kReportAddressSize];
  const ScriptTask* task = RunningTask(engine);
  if (task) SE_GetDebugAddress(address, engine, sizeof address, task->pc, task->thisObject);
  else std::snprintf(address, sizeof address, "no running task");
  std::string line = std::string(what) + " (at " + address + ")";
  const bool told = reported.insert(line).second;
  if (told) std::fprintf(stderr, "%s\n", line.c_str());
  busy = false;
  return told;
}
