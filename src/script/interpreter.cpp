// The byte-code interpreter: one dispatch loop over the linked code with pc, the top slot and
// the running object in locals, each opcode a few lines; calls, returns, launches, switches,
// objects and native calls; and the element and addition operations. The plain opcodes' handlers
// come first, then one block of the fused forms' handlers, every copy of them made from one
// table (FUSED_HANDLER_COPIES) that also lays out their label tables and picks a copy per code
// offset. Called by the run-list pass, the calls into scripts and itself. Every operand,
// variable index, jump target and switch table is checked against the code block, the stack or
// the variable array it names: a bad one ends the task as an error, never a read or write
// outside them.
#include "script/interpreter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/memory.h"
#include "script/containers.h"
#include "script/fused_handler_copies.h"
#include "script/loader.h"

namespace {

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t I16(const uint8_t* p) { return int16_t(U16(p)); }
inline uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// Slots an opcode reads from the stack before it runs; the loop refuses to run it on less.
struct DepthTable {
  uint8_t need[256];
  constexpr DepthTable() : need() {
    const uint8_t one[] = {17, 18, 19, 20, 21, 22, 27, 28, 29, 34, 36, 42, 43, 45, 51, 52, 71, 72, 73, 74, 76, 77,
                           78, 79, 100, 101, 102, 120, 121, 130, 135, 140, 141, 142, 146, 147, 148, 150, 174, 175};
    const uint8_t two[] = {16, 24, 25, 26, 31, 32, 33, 47, 53, 54, 55, 56, 57, 58, 70, 75, 80, 81, 82, 83, 84,
                           85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 133, 134, 143, 144, 145, 151, 152, 153};
    const uint8_t three[] = {23, 30, 149};
    for (uint8_t op : one) need[op] = 1;
    for (uint8_t op : two) need[op] = 2;
    for (uint8_t op : three) need[op] = 3;
    need[131] = 1;
  }
};
constexpr DepthTable kDepth;

// The opcodes of the byte code itself; every other byte is an unassigned opcode, or a fused
// form where the load marked one in the fused-offset map.
struct AssignedTable {
  bool assigned[256];
  constexpr AssignedTable() : assigned() {
    const uint8_t ranges[][2] = {{1, 36},    {40, 48},   {50, 58},   {70, 95},   {100, 102}, {110, 111},
                                 {120, 121}, {130, 136}, {140, 153}, {160, 167}, {170, 177}};
    for (const auto& r : ranges)
      for (int op = r[0]; op <= r[1]; ++op) assigned[op] = true;
  }
};
constexpr AssignedTable kAssigned;

// The byte code's own fused forms run by their opcodes' handlers below; the project's take
// opcodes of their own: no two share one, and none takes 0 or an opcode of the byte code itself.
constexpr bool IsByteCodeForm(FusedMapKind map) { return map == kMapNone || map == kMapNoneWhole; }
constexpr bool FusedOpcodesAreFree() {
  bool taken[256] = {};
  for (int op = 0; op < 256; ++op) taken[op] = op == 0 || kAssigned.assigned[op];
  bool free = true;
#define FORM_OPCODES(form, count, opcode, map, ...)                  \
  for (int k = 0; k < (count); ++k) {                                \
    const int op = (opcode);                                         \
    if (IsByteCodeForm(map)) {                                       \
      free = free && kAssigned.assigned[op];                         \
      continue;                                                      \
    }                                                                \
    free = free && !taken[op];                                       \
    taken[op] = true;                                                \
  }
  KORVANE_FUSED_FORMS(FORM_OPCODES)
#undef FORM_OPCODES
  return free;
}
static_assert(FusedOpcodesAreFree(), "a fused form's opcode is taken twice, or a byte code form's is none of its own");

// Free slots every instruction may push without its own check (calls push two).
constexpr int32_t kHeadroom = 2;

const char* TextOf(const ScriptValue* v) {
  const char* text = GetValueString(v);
  return text ? text : "";
}

// Makes `a` a new string object holding x (nx bytes) followed by y (ny bytes); `a` stays as it
// was when it cannot. The object's own text is written in place: no copy of the joined text is
// made on the way.
void SetConcatenation(ScriptValue* a, const char* x, size_t nx, const char* y, size_t ny) {
  if (nx + ny > size_t(INT32_MAX) - 1) return;
  ScriptValue made{};
  SetValueJoinedString(&made, x, nx, y, ny);
  if (made.type != kValueString) return;
  ReleaseValue(a);
  *a = made;
}

void SetConcatenation(ScriptValue* a, const char* x, const char* y) {
  SetConcatenation(a, x, std::strlen(x), y, std::strlen(y));
}

// A text joined with an integer (the commonest join: keys such as "k" + i) formats it by hand:
// the library's formatter costs as much as the rest of the join. Gives the length written.
size_t FormatNumber(const ScriptValue* v, char* out, size_t size) {
  const char* start = out;
  if (v->type == kValueInt && size >= 12) {
    char digits[10];
    uint32_t magnitude = v->i < 0 ? 0u - v->u : v->u;
    int count = 0;
    do {
      digits[count++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (v->i < 0) *out++ = '-';
    while (count) *out++ = digits[--count];
    *out = '\0';
    return size_t(out - start);
  }
  const int n = v->type == kValueInt ? std::snprintf(out, size, "%d", v->i)
                                     : std::snprintf(out, size, "%g", ValueDouble(v));
  return n < 0 ? 0 : std::min(size_t(n), size - 1);
}

ObjectInstance* LookupObject(const ScriptEngine* engine, int32_t id) {
  if (id >= 0) return engine->classes ? FindClassRecord(engine, id) : nullptr;
  return reinterpret_cast<ObjectInstance*>(HashGet(engine->instances, ~uint32_t(id)));
}

inline bool Alive(const ObjectInstance* o) { return o && o->classRecord; }

// Value writes of the loop always store the type byte and the whole payload word, and copies
// move them as the same two fields: a later read of either then never straddles an earlier
// narrower store, which would stall the processor's store forwarding on every instruction.
inline void PutInt(ScriptValue* v, int32_t i) {
  if (v->type >= kValueFirstOwning) ReleaseOwnedValue(v);
  v->type = kValueInt;
  v->bits = uint32_t(i);
}
inline void MoveFields(ScriptValue* dest, ScriptValue* src) {
  dest->type = src->type;
  dest->bits = src->bits;
  src->type = kValueNone;
}
// An object keeps its count where the counted records do, so ReleaseSlot reads both alike.
static_assert(offsetof(ObjectInstance, refCount) == sizeof(uint32_t), "objects keep their count where records do");

// A copy of `from` into an empty slot (every slot above the top is one): a plain value is copied
// as its two fields, with nothing to release first; a counted record (a container pushed as a
// native's argument) or a live object (pushed for a method call) gains one reference without a
// call. A reference to a deleted object still becomes integer 0, by CopyValue.
[[gnu::always_inline]] inline void CopyIntoEmpty(ScriptValue* slot, const ScriptValue* from) {
  if (from->type < kValueFirstOwning) {
    slot->type = from->type;
    slot->bits = from->bits;
  } else if (IsCountedRecord(from)) {
    CountOfRecord(from)++;
    slot->type = from->type;
    slot->bits = from->bits;
  } else if (from->type == kValueObject && Alive(from->object)) {
    from->object->refCount++;
    slot->type = from->type;
    slot->bits = from->bits;
  } else {
    CopyValue(slot, from);
  }
}

// ReleaseValue with a counted record or an object that other references keep alive given up
// without a call.
[[gnu::always_inline]] inline void ReleaseSlot(ScriptValue* v) {
  if (v->type < kValueFirstOwning) {
    v->type = kValueNone;
  } else if ((IsCountedRecord(v) && CountOfRecord(v) > 1) ||
             (v->type == kValueObject && v->object && v->object->refCount > 1)) {
    CountOfRecord(v)--;
    v->type = kValueNone;
    v->bits = 0;
  } else {
    ReleaseOwnedValue(v);
  }
}

// LoadElement with its two common cases done in place: an integer key of a table and an index
// inside a materialised array; a plain element is copied without a call. The index slot holds
// an integer, so it owns nothing to release.
[[gnu::always_inline]] inline void LoadElementInline(const ScriptValue* container, ScriptValue* index) {
  if (index->type == kValueInt) {
    if (container->type == kValueTable && container->table) {
      ScriptValue data;
      if (!TableFindIntData(container->table, index->i, &data)) {
        index->bits = 0;
      } else if (data.type <= kValueCodeAddress) {
        index->type = data.type;
        index->bits = data.bits;
      } else {
        CopyValue(index, &data);
      }
      return;
    }
    if (container->type == kValueArray && container->array &&
        uint32_t(index->i) < uint32_t(container->array->size) && container->array->size > 0) {
      const ScriptValue* element = &container->array->elements[index->i];
      if (element->type <= kValueCodeAddress) {
        index->type = element->type;
        index->bits = element->bits;
      } else {
        CopyValue(index, element);
      }
      return;
    }
  } else if (index->type == kValuePoolString && container->type == kValueTable && container->table) {
    if (const TableEntry* entry = TableRememberedPoolEntry(container->table, index->u)) {
      // The pool text owns nothing: the slot takes the data as it is, a counted record one
      // reference more.
      const ScriptValue data = TableEntryData(entry);
      if (data.type <= kValueCodeAddress) {
        index->type = data.type;
        index->bits = data.bits;
      } else if (data.type >= kValueFirstOwning) {
        CopyIntoEmpty(index, &data);
      } else {
        CopyValue(index, &data);
      }
      return;
    }
  }
  LoadElement(container, index);
}

// StoreElementCopy with an index inside a materialised array written in place, and a table
// handed its integer or text key at once.
[[gnu::always_inline]] inline void StoreElementInline(ScriptValue* container, const ScriptValue* index, const ScriptValue* value) {
  if (index->type == kValueInt && container->type == kValueArray && container->array &&
      uint32_t(index->i) < uint32_t(container->array->size) && container->array->size > 0) {
    CopyValue(&container->array->elements[index->i], value);
    return;
  }
  if (container->type == kValueTable && (index->type == kValueInt || ValueIsText(index))) {
    ScriptTable* table = container->table;
    if (!table || !(index->type == kValuePoolString
                        ? TableSetRememberedPoolEntry(table, index->u, value)
                        : TableSetNumberedInline(table, index, value,
                                                 gScriptEngine ? &gScriptEngine->statistics : nullptr)))
      TableSet(container, index, value);
    return;
  }
  StoreElementCopy(container, index, value);
}

// The fused local steps: the variable plus or minus one, in place.
void StepVariable(ScriptValue* var, bool add, const ScriptValue* one) {
  if (var->type == kValueInt) {
    var->bits = uint32_t(add ? var->u + 1 : var->u - 1);
  } else if (var->type == kValueDouble && var->doubleCell) {
    *var->doubleCell += add ? 1.0 : -1.0;
  } else {
    // The unfused sequence steps a copy and stores it back: a value the copy changes (a null
    // or deleted object reference becomes integer 0) must step the same way.
    ScriptValue stepped{};
    CopyValue(&stepped, var);
    if (add) AddValues(&stepped, one);
    else SubtractValue(&stepped, one);
    ReleaseValue(var);
    MoveFields(var, &stepped);
  }
}

// The object a call names on the stack: an id, or an object reference.
ObjectInstance* ObjectFromSlot(const ScriptEngine* engine, const ScriptValue* v) {
  ObjectInstance* o = nullptr;
  if (v->type == kValueInt) o = LookupObject(engine, v->i);
  else if (v->type == kValueObject) o = v->object;
  return Alive(o) ? o : nullptr;
}

const MethodRecord* FindMergedMethod(const ObjectInstance* object, uint32_t name) {
  const ScriptClassRecord* c = object->classRecord;
  uint32_t lo = 0, hi = c->mergedMethodCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t midName = c->mergedMethods[mid].name;
    if (midName == name) return &c->mergedMethods[mid];
    if (midName < name) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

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

int32_t TextCompare(const char* a, const char* b) { return std::strcmp(a, b); }

// Stack growth: the new top slot, or null when the stack may not grow. The loop's own top
// never has its address taken, so the compiler can keep it in a register across the stores
// into values.
ScriptValue* GrowStack(ScriptEngine* engine, ScriptTask* task, int32_t slots, ScriptValue* top) {
  ScriptValue* moved = top;
  return GrowTaskStack(engine, task, slots, &moved) ? moved : nullptr;
}

}  // namespace

void AddValues(ScriptValue* a, const ScriptValue* b) {
  if (a->type == kValueInt && b->type == kValueInt) {
    a->i = int32_t(a->u + b->u);
    return;
  }
  bool aText = ValueIsText(a), bText = ValueIsText(b);
  if (aText && bText) {
    const char* x = TextOf(a);
    const char* y = TextOf(b);
    if (*x == '\0') CopyValue(a, b);
    else if (*y != '\0') SetConcatenation(a, x, y);
    return;
  }
  char number[64];
  if (aText && ValueIsNumber(b)) {
    const size_t n = FormatNumber(b, number, sizeof number);
    const char* x = TextOf(a);
    SetConcatenation(a, x, std::strlen(x), number, n);
    return;
  }
  if (ValueIsNumber(a) && bText) {
    const size_t n = FormatNumber(a, number, sizeof number);
    const char* y = TextOf(b);
    SetConcatenation(a, number, n, y, std::strlen(y));
    return;
  }
  if (a->type == kValueInt && b->type == kValueDouble) {
    SetValueDouble(a, double(a->i) + ValueDouble(b));
    return;
  }
  if (a->type == kValueDouble && ValueIsNumber(b)) {
    double add = b->type == kValueInt ? double(b->i) : ValueDouble(b);
    if (a->doubleCell) *a->doubleCell += add;
    else SetValueDouble(a, add);
  }
}

void AddIntToValue(ScriptValue* value, int32_t k) {
  if (value->type == kValueInt) {
    value->i = int32_t(value->u + uint32_t(k));
  } else if (value->type == kValueDouble) {
    if (value->doubleCell) *value->doubleCell += k;
  } else if (ValueIsText(value)) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", k);
    SetConcatenation(value, TextOf(value), number);
  }
}

void LoadElement(const ScriptValue* container, ScriptValue* index) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ScriptValue* element = ArrayElementPtr(const_cast<ScriptValue*>(container), index->i);
    if (element) CopyValue(index, element);
    else SetValueInt(index, 0);
    return;
  }
  if (ValueIsText(container) && index->type == kValueInt) {
    const char* text = TextOf(container);
    int32_t i = index->i;
    SetValueInt(index, i >= 0 && size_t(i) < std::strlen(text) ? uint8_t(text[i]) : 0);
    return;
  }
  if (container->type == kValueTable && (index->type == kValueInt || ValueIsText(index))) {
    ScriptValue data;
    if (TableFindData(container, index, &data)) {
      CopyValue(index, &data);
    } else {
      SetValueInt(index, 0);
    }
    return;
  }
  SetValueInt(index, 0);
}

void StoreElementCopy(ScriptValue* container, const ScriptValue* index, const ScriptValue* value) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ArrayWrite(container, index->i, value);
  } else if (container->type == kValueTable && (index->type == kValueInt || ValueIsText(index))) {
    TableSet(container, index, value);
  }
}

void StoreElementMove(ScriptValue* container, const ScriptValue* index, ScriptValue* value) {
  if (container->type == kValueArray && index->type == kValueInt) {
    ScriptValue* element = ArrayElementPtr(container, index->i);
    if (element) {
      ReleaseValue(element);
      MoveValue(element, value);
      return;
    }
  }
  StoreElementCopy(container, index, value);
  ReleaseValue(value);
}

namespace {

// Bytes of an operand instruction of a fused form, its opcode included.
constexpr uint8_t kOperandBytes[16] = {0, 1, 1, 1, 1, 2, 3, 5, 0, 0, 0, 0, 0, 3, 3, 0};
inline uint32_t OperandBytes(uint8_t op) { return kOperandBytes[op & 15]; }

// The byte after the operand instruction at `from` (a push of a local, a global or an integer
// constant), by branches the processor predicts: an address added from a table read would hold
// the next dispatch back until that read is done, turn after turn of a loop.
// The opcode of an operand instruction: `fixed` in a handler's copy made for one kind of
// operand, otherwise the byte in the code.
#define OPERAND_OPCODE(fixed, fromCode) ((fixed) != 0 ? uint8_t(fixed) : (fromCode))
#define PAST_OPERAND(var, from, op)                                         \
  const uint8_t* var;                                                       \
  {                                                                         \
    const uint8_t pushOp_ = (op);                                           \
    if (pushOp_ == 13 || pushOp_ == 14 || pushOp_ == 6) var = (from) + 3;   \
    else if (pushOp_ == 5) var = (from) + 2;                                \
    else if (pushOp_ == 7) var = (from) + 5;                                \
    else var = (from) + 1;                                                  \
  }

// The integer an operand instruction of a fused form pushes (a local, counted from `top` after
// `pushes` earlier pushes of the plain sequence, a global or a constant); false when it is no
// integer or names a variable outside the stack or the globals.
[[gnu::always_inline]] inline bool IntOperand(uint8_t op, const uint8_t* operand, const ScriptValue* top,
                                              intptr_t depth, int pushes, const ScriptClassRecord* global,
                                              int32_t* out) {
  const ScriptValue* v;
  // Variables first, a local before a global: a loop's bound in a global costs one test more
  // than one in a local, not one per kind of constant.
  if (__builtin_expect(op == 13, 1)) {
    uintptr_t at = uintptr_t(intptr_t(I16(operand)) - 1 - pushes);
    if (at >= uintptr_t(depth)) return false;
    v = top + at;
  } else if (op == 14) {
    const uint32_t i = uint32_t(int32_t(I16(operand)));  // a negative index is out of range too
    const ScriptValue* variables = global->variables;
    if (i >= global->totalFieldCount || !variables) return false;
    v = variables + i;
  } else if (op == 7) {
    *out = I32(operand);
    return true;
  } else if (op == 5) {
    *out = int8_t(operand[0]);
    return true;
  } else if (uint8_t(op - 1) < 4) {
    *out = int32_t(op) - 1;
    return true;
  } else if (op == 6) {
    *out = I16(operand);
    return true;
  } else {
    return false;  // no operand instruction: 0 is the mark of a form the load did not put there
  }
  if (v->type != kValueInt) return false;
  *out = v->i;
  return true;
}

// The integer operation of an operation opcode (70 75 80 81 82 83 84 85 88 89) on two integers.
[[gnu::always_inline]] inline uint32_t OperateByOpcode(uint8_t op, int32_t x, int32_t y) {
  switch (op) {
    case 70: return uint32_t(x) + uint32_t(y);
    case 75: return uint32_t(x) - uint32_t(y);
    case 80: return uint32_t(x) * uint32_t(y);
    case 81: return uint32_t(WrappingDivide(x, y));
    case 82: return uint32_t(WrappingRemainder(x, y));
    case 83: return uint32_t(x) & uint32_t(y);
    case 84: return uint32_t(x) | uint32_t(y);
    case 85: return uint32_t(x) ^ uint32_t(y);
    case 88: return uint32_t(x) << (uint32_t(y) & 31);
    default: return uint32_t(x >> (uint32_t(y) & 31));  // 89
  }
}

}  // namespace

// Every handler keeps its own dispatch jump: merged tails would funnel all dispatches through
// one indirect jump, which the processor then predicts far worse than one jump per handler.
#if defined(__GNUC__) && !defined(__clang__)
// Nor may the operand forms' few kinds of operand become a jump table: a table jump would cost
// them an indirect jump of their own, where two compares are predicted per site.
#define KEEP_DISPATCH_JUMPS __attribute__((optimize("no-crossjumping", "no-gcse", "no-jump-tables")))
#else
#define KEEP_DISPATCH_JUMPS
#endif

// REPEAT(n, M, ...) is M(0, ...) M(1, ...) .. M(n - 1, ...): one per opcode of a fused form.
#define REPEAT_1(M, ...) M(0, __VA_ARGS__)
#define REPEAT_2(M, ...) REPEAT_1(M, __VA_ARGS__) M(1, __VA_ARGS__)
#define REPEAT_3(M, ...) REPEAT_2(M, __VA_ARGS__) M(2, __VA_ARGS__)
#define REPEAT_4(M, ...) REPEAT_3(M, __VA_ARGS__) M(3, __VA_ARGS__)
#define REPEAT_5(M, ...) REPEAT_4(M, __VA_ARGS__) M(4, __VA_ARGS__)
#define REPEAT_6(M, ...) REPEAT_5(M, __VA_ARGS__) M(5, __VA_ARGS__)
#define REPEAT_7(M, ...) REPEAT_6(M, __VA_ARGS__) M(6, __VA_ARGS__)
#define REPEAT_8(M, ...) REPEAT_7(M, __VA_ARGS__) M(7, __VA_ARGS__)
#define REPEAT_9(M, ...) REPEAT_8(M, __VA_ARGS__) M(8, __VA_ARGS__)
#define REPEAT_10(M, ...) REPEAT_9(M, __VA_ARGS__) M(9, __VA_ARGS__)
#define REPEAT_11(M, ...) REPEAT_10(M, __VA_ARGS__) M(10, __VA_ARGS__)
#define REPEAT_12(M, ...) REPEAT_11(M, __VA_ARGS__) M(11, __VA_ARGS__)
#define REPEAT(n, M, ...) REPEAT_##n(M, __VA_ARGS__)
// The address of handler k of the labels p_0 .. p_<n-1>, as a list item.
#define HANDLER_ADDRESS(k, p) &&p##_##k,
#define UNPAREN(...) __VA_ARGS__
#define CALL(m, ...) m(__VA_ARGS__)

namespace {

// The fused forms of the load's description, by their row.
enum FusedForm : uint8_t {
#define FORM_INDEX(form, ...) kForm##form,
  KORVANE_FUSED_FORMS(FORM_INDEX)
#undef FORM_INDEX
  kFusedFormCount
};

// From an opcode to the fused form it opens and its index k among that form's opcodes.
struct FusedOpcodeTable {
  uint8_t form[256];
  uint8_t k[256];
  constexpr FusedOpcodeTable() : form(), k() {
    for (uint8_t& f : form) f = kFusedFormCount;
#define FORM_OPCODES(name, count, opcode, map, ...) \
  for (int k = 0; k < (count) && !IsByteCodeForm(map); ++k) { \
    form[opcode] = kForm##name;                       \
    this->k[opcode] = uint8_t(k);                     \
  }
    KORVANE_FUSED_FORMS(FORM_OPCODES)
#undef FORM_OPCODES
  }
};
constexpr FusedOpcodeTable kFusedOpcodes;

constexpr uint8_t kFormCounts[] = {
#define FORM_COUNT(form, count, ...) count,
    KORVANE_FUSED_FORMS(FORM_COUNT)
#undef FORM_COUNT
};
constexpr uint8_t kMostFormOpcodes = *std::max_element(std::begin(kFormCounts), std::end(kFormCounts));
constexpr bool kFormIsByteCodes[] = {
#define FORM_IS_BYTE_CODE(form, count, opcode, map, ...) IsByteCodeForm(map),
    KORVANE_FUSED_FORMS(FORM_IS_BYTE_CODE)
#undef FORM_IS_BYTE_CODE
};
// The opcodes of each form, k by k.
struct FormOpcodes {
  uint8_t of[kFusedFormCount][kMostFormOpcodes];
  constexpr FormOpcodes() : of() {
#define FORM_OPCODE_ROW(form, count, opcode, ...) \
  for (int k = 0; k < (count); ++k) of[kForm##form][k] = uint8_t(opcode);
    KORVANE_FUSED_FORMS(FORM_OPCODE_ROW)
#undef FORM_OPCODE_ROW
  }
};
constexpr FormOpcodes kFormOpcodes;

// A fused instruction as the handler table of the code sees it: at offset `at` of the code, the
// k-th opcode of its form, `first` the opcode its first operand had in the file (an operand
// form's map byte names it).
struct FusedSite {
  const uint8_t* code;
  uint32_t size;
  uint32_t at;
  uint32_t k;
  uint8_t first;
};

inline bool IsSmallPush(uint8_t op) { return uint8_t(op - 1) < 4; }  // push0 .. push3
// The copies for a byte constant divide by it as the machine does: not by 0 or -1, which the
// operations' own rules serve. `k` is the operation's index (in the order of kOpOperandArith).
inline bool ByteServes(uint32_t k, uint8_t y) { return (k != 3 && k != 4) || (y != 0 && y != 0xFF); }
// The opcode of a two-operand form's second operand, after a first that pushes a variable.
inline uint8_t SecondOperand(const FusedSite& s) { return s.at + 4 < s.size ? s.code[s.at + 3] : 0; }
// 13 a, 13 b, 70|75|80, 146 c with c the slot of a once the result is the top.
inline bool SumIntoFirstLocal(const FusedSite& s) {
  return s.at + 11 <= s.size && int32_t(I16(s.code + s.at + 8)) == int32_t(I16(s.code + s.at + 1)) + 1;
}
// 17 c, 13 a, 70|75|80, 146 d with d = a, a not the key's own slot: the sum goes back into L a.
inline bool ElementSumIntoLocal(const FusedSite& s) {
  return s.at + 11 <= s.size && I16(s.code + s.at + 8) == I16(s.code + s.at + 4) && I16(s.code + s.at + 4) != 1;
}
// 13 x, then a byte or a constant 0..3, the operation and 27|146 c with c the slot of x once the
// result is the top.
inline bool StoreIntoFirstLocal(const FusedSite& s) {
  const uint8_t second = SecondOperand(s);
  if (second != 5 && !IsSmallPush(second)) return false;
  const uint32_t store = s.at + 3 + (second == 5 ? 2 : 1) + 1;
  return uint64_t(store) + 3 <= s.size && int32_t(I16(s.code + store + 1)) == int32_t(I16(s.code + s.at + 1)) + 1;
}
// A step whose jump lands on the operand test of the stepped local: that test's second
// operand's opcode, or 0. The load put the test whole inside the code.
inline uint8_t SteppedTestBound(const FusedSite& s) {
  if (s.at + 14 > s.size) return 0;
  const uint8_t* test = s.code + U32(s.code + s.at + 10);
  return U16(test + 1) == U16(s.code + s.at + 1) ? test[3] : 0;
}
// A step whose jump lands on a test of two locals (13 x, 13 y, 53..58): 1 when x is the stepped
// local, else 2 when y is, else 0.
inline int SteppedTestLocal(const FusedSite& s) {
  if (s.at + 14 > s.size) return 0;
  const int32_t stepped = I16(s.code + s.at + 1);
  const uint8_t* test = s.code + U32(s.code + s.at + 10);
  return I16(test + 1) == stepped ? 1 : int32_t(I16(test + 4)) == stepped + 1 ? 2 : 0;
}
// 13 a, 13|14 x, then the term's operand, the inner and the outer operation: the term's operand
// when the whole sequence lies inside the code, else null.
inline const uint8_t* AccumulatedTerm(const FusedSite& s) { return s.at + 16 <= s.size ? s.code + s.at + 6 : nullptr; }
inline bool AddsLocalTerm(const FusedSite& s) {
  const uint8_t* term = AccumulatedTerm(s);
  return term && term[0] == 13 && term[4] == 70;
}
inline bool AddsByteTerm(const FusedSite& s) {
  const uint8_t* term = AccumulatedTerm(s);
  return term && term[0] == 5 && term[3] == 70 && ByteServes(s.k, term[1]);
}
// The sum stored into L a itself, with a local x.
inline bool AccumulatesIntoFirstLocal(const FusedSite& s) {
  const uint8_t* term = AccumulatedTerm(s);
  if (!term || s.code[s.at + 3] != 13) return false;
  const uint8_t* store = term + OperandBytes(term[0]) + 2;
  return int32_t(I16(store + 1)) == int32_t(I16(s.code + s.at + 1)) + 1;
}

}  // namespace

// Every handler of the fused forms, one row per copy: the form (its row in KORVANE_FUSED_FORMS),
// its count of opcodes, the copy's name (its handlers are the labels L_<form><name>_0 ..
// L_<form><name>_<count - 1>; the form's own copy has none), the handler macro and its arguments
// after the label and the opcode's index k, and the condition on the code under which the copy
// serves a form the load put at a FusedSite s. A copy is made for one kind of operand, so it
// knows where its operands are and how wide: a loop's time does not hang on the kind of its
// bound, and no handler chooses at run time. Each form's own copy comes first, and of its
// rows the last whose condition holds serves the site. A new copy is one row here and a handler
// macro that takes its arguments.
#define FUSED_HANDLER_COPIES(X)                                                                                 \
  X(LOCALS_COMPARE_JUMP, 6, , LOCALS_COMPARE_JUMP, (), true)                                                    \
  X(LOCAL_CONST_COMPARE_JUMP, 6, , LOCAL_CONST_COMPARE_JUMP, (), true)                                          \
  X(LOCALS_ARITH, 3, , LOCALS_ARITH, (0), true)                                                                 \
  X(LOCALS_ARITH, 3, _INTO, LOCALS_ARITH, (1), SumIntoFirstLocal(s))                                            \
  X(TOP_ARITH_LOCAL, 3, , TOP_ARITH_LOCAL, (), true)                                                            \
  X(LOCALS_STORE_ELEMENT, 1, , LOCALS_STORE_ELEMENT, (), true)                                                  \
  X(LOCAL_ELEMENT, 1, , LOCAL_ELEMENT, (), true)                                                                \
  X(ELEMENT_ARITH_LOCAL, 3, , ELEMENT_ARITH_LOCAL, (0), true)                                                   \
  X(ELEMENT_ARITH_LOCAL, 3, _INTO, ELEMENT_ARITH_LOCAL, (1), ElementSumIntoLocal(s))                            \
  X(LOCAL_STEP_JUMP, 2, , LOCAL_STEP_JUMP, (), true)                                                            \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, , LOCAL_STEP_OPERANDS_COMPARE, (0), true)                             \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, _BYTE, LOCAL_STEP_OPERANDS_COMPARE, (5), SteppedTestBound(s) == 5)    \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, _WORD, LOCAL_STEP_OPERANDS_COMPARE, (7), SteppedTestBound(s) == 7)    \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, _SMALL, LOCAL_STEP_OPERANDS_COMPARE, (1),                             \
    IsSmallPush(SteppedTestBound(s)))                                                                           \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, _GLOBAL, LOCAL_STEP_OPERANDS_COMPARE, (14), SteppedTestBound(s) == 14) \
  X(LOCAL_STEP_COMPARE_JUMP, 12, , LOCAL_STEP_COMPARE_JUMP, (0), true)                                          \
  X(LOCAL_STEP_COMPARE_JUMP, 12, _FIRST, LOCAL_STEP_COMPARE_JUMP, (1), SteppedTestLocal(s) == 1)                \
  X(LOCAL_STEP_COMPARE_JUMP, 12, _SECOND, LOCAL_STEP_COMPARE_JUMP, (2), SteppedTestLocal(s) == 2)               \
  X(OPERANDS_COMPARE_JUMP, 6, , OPERANDS_COMPARE_JUMP, (0, 0), true)                                            \
  X(OPERANDS_COMPARE_JUMP, 6, _LOCAL_BYTE, OPERANDS_COMPARE_JUMP, (13, 5), s.first == 13 && SecondOperand(s) == 5) \
  X(OPERAND_JUMP, 6, , OPERAND_JUMP, (), true)                                                                  \
  X(OPERAND_ARITH, 10, , OPERAND_ARITH, (0, 0), true)                                                           \
  X(OPERAND_ARITH, 10, _LOCAL, OPERAND_ARITH, (13, 4), s.first == 13)                                           \
  X(OPERAND_ARITH, 10, _BYTE, OPERAND_ARITH, (5, 3), s.first == 5 && ByteServes(s.k, s.code[s.at + 1]))         \
  X(OPERAND_ARITH, 10, _SMALL, OPERAND_ARITH, (SMALL_OPERANDS, 2), IsSmallPush(s.first))                        \
  X(OPERANDS_ARITH, 10, , OPERANDS_ARITH, (0, 0), true)                                                         \
  X(OPERANDS_ARITH, 10, _LOCAL_BYTE, OPERANDS_ARITH, (13, 5),                                                   \
    s.first == 13 && SecondOperand(s) == 5 && ByteServes(s.k, s.code[s.at + 4]))                                \
  X(OPERANDS_ARITH, 10, _LOCAL_SMALL, OPERANDS_ARITH, (13, SMALL_OPERANDS),                                     \
    s.first == 13 && IsSmallPush(SecondOperand(s)))                                                             \
  X(OPERANDS_ARITH, 10, _LOCAL_WORD, OPERANDS_ARITH, (13, 7), s.first == 13 && SecondOperand(s) == 7)           \
  X(OPERANDS_ARITH_STORE, 10, , OPERANDS_ARITH_STORE, (0, 0, 0), true)                                          \
  X(OPERANDS_ARITH_STORE, 10, _LOCAL_BYTE, OPERANDS_ARITH_STORE, (13, 5, 0),                                    \
    s.first == 13 && SecondOperand(s) == 5 && ByteServes(s.k, s.code[s.at + 4]))                                \
  X(OPERANDS_ARITH_STORE, 10, _LOCAL_SMALL, OPERANDS_ARITH_STORE, (13, SMALL_OPERANDS, 0),                      \
    s.first == 13 && IsSmallPush(SecondOperand(s)))                                                             \
  X(OPERANDS_ARITH_STORE, 10, _LOCAL_BYTE_INTO, OPERANDS_ARITH_STORE, (13, 5, 1),                               \
    s.first == 13 && SecondOperand(s) == 5 && ByteServes(s.k, s.code[s.at + 4]) && StoreIntoFirstLocal(s))      \
  X(OPERANDS_ARITH_STORE, 10, _LOCAL_SMALL_INTO, OPERANDS_ARITH_STORE, (13, SMALL_OPERANDS, 1),                 \
    s.first == 13 && IsSmallPush(SecondOperand(s)) && StoreIntoFirstLocal(s))                                   \
  X(LOCAL_THEN_OPERANDS_ARITH, 10, , LOCAL_THEN_OPERANDS_ARITH, (), true)                                       \
  X(TOP_OPERANDS_ARITH, 3, , TOP_OPERANDS_ARITH, (0, 0), true)                                                  \
  X(TOP_OPERANDS_ARITH, 3, _LOCAL_BYTE, TOP_OPERANDS_ARITH, (13, 5), s.first == 13 && SecondOperand(s) == 5)    \
  X(OPERAND_ARITH_STORE, 10, , OPERAND_ARITH_STORE, (0), true)                                                  \
  X(OPERAND_ARITH_STORE, 10, _BYTE, OPERAND_ARITH_STORE, (5), s.first == 5 && ByteServes(s.k, s.code[s.at + 1])) \
  X(OPERAND_ARITH_STORE, 10, _WORD, OPERAND_ARITH_STORE, (7), s.first == 7)                                     \
  X(LOCAL_ACCUMULATE, 10, , LOCAL_ACCUMULATE, (0, 0, 0, 0), true)                                               \
  X(LOCAL_ACCUMULATE, 10, _ADD_LOCAL, LOCAL_ACCUMULATE, (0, 13, 70, 0), AddsLocalTerm(s))                       \
  X(LOCAL_ACCUMULATE, 10, _ADD_LOCAL_INTO, LOCAL_ACCUMULATE, (13, 13, 70, 1),                                   \
    AddsLocalTerm(s) && AccumulatesIntoFirstLocal(s))                                                           \
  X(LOCAL_ACCUMULATE, 10, _ADD_BYTE_INTO, LOCAL_ACCUMULATE, (13, 5, 70, 1),                                     \
    AddsByteTerm(s) && AccumulatesIntoFirstLocal(s))                                                            \
  X(ARITH_MOVE_LOCAL, 3, , ARITH_STORE_LOCAL, (3), true)                                                        \
  X(ARITH_STORE_LOCAL, 3, , ARITH_STORE_LOCAL, (4), true)

namespace {

// The copies, by their row.
enum FusedCopy : uint16_t {
#define COPY_INDEX(form, count, name, ...) kCopy##form##name,
  FUSED_HANDLER_COPIES(COPY_INDEX)
#undef COPY_INDEX
  kFusedCopyCount
};

// Each copy has a handler per opcode of its form; a form's own copy is its first row.
constexpr bool CopiesMatchTheirForms() {
  bool match = true;
  bool seen[kFusedFormCount] = {};
#define COPY_MATCHES(form, count, name, ...)                          \
  match = match && kFormCounts[kForm##form] == (count);               \
  match = match && (seen[kForm##form] || kCopy##form##name == kCopy##form); \
  seen[kForm##form] = true;
  FUSED_HANDLER_COPIES(COPY_MATCHES)
#undef COPY_MATCHES
  for (int f = 0; f < kFusedFormCount; ++f) match = match && seen[f] != kFormIsByteCodes[f];
  return match;
}
static_assert(CopiesMatchTheirForms(),
              "a handler copy names another count than its form's, or a project's form lacks a copy, or a byte "
              "code form has one");

// The copy of each form that is its own (the first of its rows).
struct OwnCopies {
  uint16_t of[kFusedFormCount];
  constexpr OwnCopies() : of() {
#define OWN_COPY(form, count, name, ...) of[kForm##form] = kCopy##form;
    FUSED_HANDLER_COPIES(OWN_COPY)
#undef OWN_COPY
  }
};
constexpr OwnCopies kOwnCopy;

constexpr const char* kFusedCopyNames[] = {
#define COPY_NAME(form, count, name, ...) #form #name,
    FUSED_HANDLER_COPIES(COPY_NAME)
#undef COPY_NAME
};

// Code offsets the handler table of a code gave each copy, for the tests that must reach all.
std::atomic<uint64_t> gFusedCopyOffsets[kFusedCopyCount];

}  // namespace

uint32_t FusedHandlerCopyCount() { return kFusedCopyCount; }
const char* FusedHandlerCopyName(uint32_t copy) { return copy < kFusedCopyCount ? kFusedCopyNames[copy] : ""; }
uint64_t FusedHandlerCopyOffsets(uint32_t copy) {
  return copy < kFusedCopyCount ? gFusedCopyOffsets[copy].load(std::memory_order_relaxed) : 0;
}

// The loop's own state (ip, the top, the stack's bounds, the handler table's base and the map
// distance) in callee-saved registers under GCC on x86-64. Left to itself, its allocator kept only
// ip and the top in registers in a function this large and read the rest back from the frame in
// every handler, each dispatch jump waiting on a load of the table's base. A register variable
// only says where the value is kept: the compiler still follows its value as for any local, and
// the registers are callee-saved, so calls out and re-entries keep them. LOOP_KEEP at each
// dispatch stops it from taking the entry's address from ip as it was before the step (a copy of
// ip more) and from moving the map distance back to the frame. Other compilers get plain locals.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LOOP_STATE register
#define LOOP_REGISTER(name) asm(name)
#define LOOP_KEEP(var) asm("" : "+r"(var))
#define LOOP_ONE_FAIL_BLOCK 1
#else
#define LOOP_STATE
#define LOOP_REGISTER(name)
#define LOOP_KEEP(var)
#define LOOP_ONE_FAIL_BLOCK 0
#endif

KEEP_DISPATCH_JUMPS int32_t ExecuteByteCode(ScriptEngine* engine, ScriptTask* task) {
  const uint8_t* const code = engine->code;
  const uint32_t codeSize = engine->codeSize;
  ScriptClassRecord* const global = engine->classes;
  // the next code byte to read
  LOOP_STATE const uint8_t* ip LOOP_REGISTER("r14") = code ? code + task->pc : nullptr;
  LOOP_STATE ScriptValue* top LOOP_REGISTER("r13") = task->stackTop + task->sp;
  LOOP_STATE ScriptValue* bottom LOOP_REGISTER("rbx") = task->stackTop;  // one past the deepest slot
  // The lowest top from which every instruction may still push kHeadroom slots unchecked.
  LOOP_STATE ScriptValue* room LOOP_REGISTER("rbp") = task->stackTop - task->stackSize + kHeadroom;
  ObjectInstance* self = task->thisObject;
  // From an opcode to its byte in the fused-offset map.
  LOOP_STATE intptr_t localFusionMapDistance LOOP_REGISTER("r12") = code ? LocalFusionMap(engine) - code : 0;
  ScriptValue one{};
  one.type = kValueInt;
  one.i = 1;

#define PC() uint32_t(ip - code)
#define SAVE() (task->pc = PC(), task->sp = int32_t(top - task->stackTop), task->thisObject = self)
#define REBASE() (bottom = task->stackTop, room = task->stackTop - task->stackSize + kHeadroom)
#define RELOAD() (top = task->stackTop + task->sp, REBASE())
// Under GCC every failure ends the task through one block (L_FAIL): a copy of the ending at each
// of the hundreds of checks made the loop an eighth larger, with the task's and the engine's
// fields read and written in every copy. Clang with the sanitizers takes twice as long to compile
// the loop with hundreds of jumps into one block, so it keeps a copy at each check.
#if LOOP_ONE_FAIL_BLOCK
#define FAIL() goto L_FAIL
#else
#define FAIL()             \
  do {                     \
    SAVE();                \
    EndTask(engine, task); \
    return 1;              \
  } while (0)
#endif
#define DEPTH() (bottom - top)
#define POP() (ReleaseValue(top), ++top)
#define JUMP(t)                       \
  do {                                \
    uint32_t target_ = (t);           \
    if (__builtin_expect(target_ >= codeSize, 0)) FAIL(); \
    ip = code + target_;              \
  } while (0)
  // Variable operands: L counts from the top (1 is the top), G the globals, M the running object.
#define LOCAL(var, i)                                                                       \
  uintptr_t lo_ = uintptr_t(intptr_t(i) - 1) * sizeof(ScriptValue);                        \
  if (__builtin_expect(lo_ >= uintptr_t(reinterpret_cast<char*>(bottom) - reinterpret_cast<char*>(top)), 0)) \
    FAIL();                                                                                 \
  ScriptValue* var = reinterpret_cast<ScriptValue*>(reinterpret_cast<char*>(top) + lo_)
#define GLOBAL(var, i)                                                       \
  int32_t gi_ = (i);                                                         \
  if (gi_ < 0 || uint32_t(gi_) >= global->totalFieldCount || !global->variables) FAIL(); \
  ScriptValue* var = &global->variables[gi_]
#define MEMBER(var, i)                                                                     \
  int32_t mi_ = (i);                                                                       \
  if (!Alive(self) || !self->variables || mi_ < 0 ||                                       \
      uint32_t(mi_) >= self->classRecord->totalFieldCount)                                 \
    FAIL();                                                                                \
  ScriptValue* var = &self->variables[mi_]
#define VARIABLE(var, kind, i)        \
  ScriptValue* var;                   \
  {                                   \
    if ((kind) == 0) {                \
      LOCAL(v_, i);                   \
      var = v_;                       \
    } else if ((kind) == 1) {         \
      GLOBAL(v_, i);                  \
      var = v_;                       \
    } else {                          \
      MEMBER(v_, i);                  \
      var = v_;                       \
    }                                 \
  }

  if (!code || !global || task->pc >= codeSize || task->sp > 0 || -task->sp > int32_t(task->stackSize)) {
    EndTask(engine, task);
    return 1;
  }

  // The handlers of every copy of the fused forms, k by k.
#define COPY_HANDLERS(form, count, name, ...) {REPEAT(count, HANDLER_ADDRESS, L_##form##name)},
  static void* const copies[kFusedCopyCount][kMostFormOpcodes] = {FUSED_HANDLER_COPIES(COPY_HANDLERS)};
#undef COPY_HANDLERS
  // One handler table; every handler ends in its own copy of the dispatch, so each jump
  // between handlers is predicted on its own.
  static void* table[256];
  if (!table[0]) {
    for (void*& entry : table) entry = &&L_BAD;
      table[1] = &&L_1; table[2] = &&L_2; table[3] = &&L_3; table[4] = &&L_4; table[5] = &&L_5;
      table[6] = &&L_6; table[7] = &&L_7; table[8] = &&L_8; table[9] = &&L_9; table[10] = &&L_10;
      table[11] = &&L_11; table[12] = &&L_12; table[13] = &&L_13; table[14] = &&L_14; table[15] = &&L_15;
      table[16] = &&L_16; table[17] = &&L_17; table[18] = &&L_18; table[19] = &&L_19; table[20] = &&L_20;
      table[21] = &&L_21; table[22] = &&L_22; table[23] = &&L_23; table[24] = &&L_24; table[25] = &&L_25;
      table[26] = &&L_26; table[27] = &&L_27; table[28] = &&L_28; table[29] = &&L_29; table[30] = &&L_30;
      table[31] = &&L_31; table[32] = &&L_32; table[33] = &&L_33; table[34] = &&L_34; table[35] = &&L_35;
      table[36] = &&L_36; table[40] = &&L_40; table[41] = &&L_41; table[42] = &&L_42; table[43] = &&L_43;
      table[44] = &&L_44; table[45] = &&L_45; table[46] = &&L_46; table[47] = &&L_47; table[48] = &&L_48;
      table[50] = &&L_50; table[51] = &&L_51; table[52] = &&L_52; table[53] = &&L_53; table[54] = &&L_54;
      table[55] = &&L_55; table[56] = &&L_56; table[57] = &&L_57; table[58] = &&L_58; table[70] = &&L_70;
      table[71] = &&L_71; table[72] = &&L_72; table[73] = &&L_73; table[74] = &&L_74; table[75] = &&L_75;
      table[76] = &&L_76; table[77] = &&L_77; table[78] = &&L_78; table[79] = &&L_79; table[80] = &&L_80;
      table[81] = &&L_81; table[82] = &&L_82; table[83] = &&L_83; table[84] = &&L_84; table[85] = &&L_85;
      table[86] = &&L_86; table[87] = &&L_87; table[88] = &&L_88; table[89] = &&L_89; table[90] = &&L_90;
      table[91] = &&L_91; table[92] = &&L_92; table[93] = &&L_93; table[94] = &&L_94; table[95] = &&L_95;
      table[100] = &&L_100; table[101] = &&L_101; table[102] = &&L_102; table[110] = &&L_110;
      table[111] = &&L_111; table[120] = &&L_120; table[121] = &&L_121; table[130] = &&L_130;
      table[131] = &&L_131; table[132] = &&L_132; table[133] = &&L_133; table[134] = &&L_134;
      table[135] = &&L_135; table[136] = &&L_136; table[140] = &&L_140; table[141] = &&L_141;
      table[142] = &&L_142; table[143] = &&L_143; table[144] = &&L_144; table[145] = &&L_145;
      table[146] = &&L_146; table[147] = &&L_147; table[148] = &&L_148; table[149] = &&L_149;
      table[150] = &&L_150; table[151] = &&L_151; table[152] = &&L_152; table[153] = &&L_153;
      table[160] = &&L_160; table[161] = &&L_161; table[162] = &&L_162; table[163] = &&L_163;
      table[164] = &&L_164; table[165] = &&L_165; table[166] = &&L_166; table[167] = &&L_167;
      table[170] = &&L_170; table[171] = &&L_171; table[172] = &&L_172; table[173] = &&L_173;
      table[174] = &&L_174; table[175] = &&L_175; table[176] = &&L_176; table[177] = &&L_177;
      // Every project's fused form of the load's description: its k-th opcode to the k-th
      // handler of its own copy.
      for (int f = 0; f < kFusedFormCount; ++f)
        for (int k = 0; k < kFormCounts[f] && !kFormIsByteCodes[f]; ++k)
          table[kFormOpcodes.of[f][k]] = copies[kOwnCopy.of[f]][k];
  }
  // The handler of every code offset, chosen once for the code: the opcode's own, except that a
  // byte that is no opcode of the byte code runs as a fused form only where the load put one.
  // Each offset has its entry, inside an instruction too, so a jump anywhere runs what the bytes
  // there say.
  void** const threaded = ThreadedCode(engine);
  if (!threaded[0]) {
    const uint8_t* const map = LocalFusionMap(engine);
    for (uint32_t at = 0; at < codeSize + kThreadedCodeOffsets; ++at) {
      const uint8_t op = code[at];
      threaded[at] = !kAssigned.assigned[op] && (at >= codeSize || map[at] == 0) ? &&L_BAD : table[op];
    }
    // The copies of a form made for one kind of operand, where the form holds that kind. The
    // load put these forms whole inside the code, their jumps on forms whole inside it too.
    for (uint32_t at = 1; at < codeSize; ++at) {
      const uint8_t op = code[at];
      // A jump whose target lies inside the code; a switch of integers whose table lies whole
      // inside the code, and, for a short one, every target too.
      if (op == 50 && uint64_t(at) + 5 <= codeSize && U32(code + at + 1) < codeSize) threaded[at] = &&L_50_INSIDE;
      if (op == 120 && uint64_t(at) + 11 + 4 * uint64_t(U16(code + at + 1)) <= codeSize) {
        const uint32_t n = U16(code + at + 1);
        bool inside = n <= 32;
        for (uint32_t k = 0; inside && k <= n; ++k) inside = U32(code + at + 7 + 4 * k) < codeSize;
        threaded[at] = inside ? &&L_120_INSIDE : &&L_120_FITS;
      }
      if (kAssigned.assigned[op] || map[at] == 0) continue;
      const FusedSite s{code, codeSize, at, kFusedOpcodes.k[op], uint8_t(map[at] & 15)};
      const uint8_t form = kFusedOpcodes.form[op];
      uint32_t copy = kFusedCopyCount;
#define CHOOSE_COPY(f, count, name, handler, args, when) \
  if (form == kForm##f && (when)) copy = kCopy##f##name;
      FUSED_HANDLER_COPIES(CHOOSE_COPY)
#undef CHOOSE_COPY
      if (copy == kFusedCopyCount) continue;  // a byte of no form: its entry stays L_BAD
      threaded[at] = copies[copy][s.k];
      gFusedCopyOffsets[copy].fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The entry of the instruction at `at` is at threadedBase + 8 * at: one load from the code
  // address, where the opcode byte and then the table would be two.
  LOOP_STATE const uintptr_t threadedBase LOOP_REGISTER("r15") =
      reinterpret_cast<uintptr_t>(threaded) - sizeof(void*) * reinterpret_cast<uintptr_t>(code);
#define HANDLER_AT(at) (*reinterpret_cast<void* const*>(threadedBase + sizeof(void*) * reinterpret_cast<uintptr_t>(at)))
  // The running opcode, for the handlers that serve several; read back from the code so no
  // register is tied up by it (every handler reads it before it moves ip).
#define OP() uint32_t(ip[-1])
#define ROOM()                                                                  \
  if (__builtin_expect(top < room, 0)) {                                        \
    ScriptValue* grown_ = GrowStack(engine, task, int32_t(DEPTH()) + kHeadroom, top); \
    if (!grown_) FAIL();                                                        \
    top = grown_;                                                               \
    REBASE();                                                                   \
  }
  // Handlers that pop check the depth they read, handlers that push the room they need.
#define NEED(n) \
  if (__builtin_expect(DEPTH() < (n), 0)) FAIL()
#define NEXT()                         \
  do {                                 \
    ++ip;                              \
    LOOP_KEEP(ip);                     \
    LOOP_KEEP(localFusionMapDistance); \
    goto* HANDLER_AT(ip - 1);          \
  } while (0)

  NEXT();
  {
    {
      L_1: L_2: L_3: L_4:
        ROOM();
        // Slots above the top are always empty: a push needs no release.
        --top;
        top->type = kValueInt;
        top->bits = OP() - 1;
        NEXT();
      L_5:
        ROOM();
        --top;
        PutInt(top, int8_t(ip[0]));
        ip += 1;
        NEXT();
      L_6:
        ROOM();
        --top;
        PutInt(top, I16(ip));
        ip += 2;
        NEXT();
      L_7:
        ROOM();
        --top;
        PutInt(top, I32(ip));
        ip += 4;
        NEXT();
      L_8: L_9:
        ROOM();
        --top;
        SetValueDouble(top, OP() == 8 ? 0.0 : 1.0);
        NEXT();
      L_10: {
        ROOM();
        uint64_t bits = uint64_t(U32(ip)) | (uint64_t(U32(ip + 4)) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        --top;
        SetValueDouble(top, d);
        ip += 8;
        NEXT();
      }
      L_11:
        ROOM();
        --top;
        SetValuePoolString(top, U32(ip));
        ip += 4;
        NEXT();
      L_12:
        NEXT();
      // Pushes of a variable: each kind its own handler, the commonest (a local) first.
#define PUSH_VARIABLE(label, kind) \
  label: {                         \
    ROOM();                        \
    kind(var, I16(ip));            \
    --top;                         \
    CopyIntoEmpty(top, var);       \
    ip += 2;                       \
    NEXT();                        \
  }
      PUSH_VARIABLE(L_13, LOCAL)
      PUSH_VARIABLE(L_14, GLOBAL)
      PUSH_VARIABLE(L_15, MEMBER)
#undef PUSH_VARIABLE
      L_16:  // [container][index] -> [element]
        NEED(2);
        LoadElementInline(top, top + 1);
        POP();
        NEXT();
      L_140: {  // element of a local container: the table and array loops
        // A local's own check fails on an empty stack: no separate test for the top.
        LOCAL(var, I16(ip));
        LoadElementInline(var, top);
        ip += 3;
        NEXT();
      }
      // Each opcode of a family its own handler, with its own constant length: a length read
      // back from the code would hold the next instruction back until that read is done.
#define LOAD_ELEMENT(label, kind, length) \
  label: {                                \
    if ((kind) != 0) NEED(1);             \
    VARIABLE(var, kind, I16(ip));         \
    LoadElementInline(var, top);          \
    ip += (length);                       \
    NEXT();                               \
  }
      LOAD_ELEMENT(L_17, 0, 2)
      LOAD_ELEMENT(L_18, 1, 2)
      LOAD_ELEMENT(L_19, 2, 2)
      LOAD_ELEMENT(L_141, 1, 3)
      LOAD_ELEMENT(L_142, 2, 3)
#undef LOAD_ELEMENT
      // A plain value is stored as its two fields; the old value is released first.
#define STORE_TOP(label, kind)                                                  \
  label: {                                                                      \
    if ((kind) != 0) NEED(1); /* a local's check needs the top as well */       \
    VARIABLE(var, kind, I16(ip));                                               \
    if (top->type < kValueFirstOwning) {                                        \
      if (var->type >= kValueFirstOwning) ReleaseOwnedValue(var);               \
      var->type = top->type;                                                    \
      var->bits = top->bits;                                                    \
    } else {                                                                    \
      CopyValue(var, top);                                                      \
    }                                                                           \
    ip += 2;                                                                    \
    NEXT();                                                                     \
  }
      STORE_TOP(L_20, 0)
      STORE_TOP(L_21, 1)
      STORE_TOP(L_22, 2)
#undef STORE_TOP
      L_23:  // [container][index][value] -> [value]
        NEED(3);
        StoreElementCopy(top, top + 1, top + 2);
        POP();
        POP();
        NEXT();
      L_24: {
        NEED(2);
        LOCAL(var, I16(ip));
        StoreElementInline(var, top, top + 1);
        POP();
        ip += 2;
        NEXT();
      }
#define STORE_ELEMENT(label, kind, length)  \
  label: {                                  \
    NEED(2);                                \
    VARIABLE(var, kind, I16(ip));           \
    StoreElementInline(var, top, top + 1);  \
    POP();                                  \
    ip += (length);                         \
    NEXT();                                 \
  }
      STORE_ELEMENT(L_25, 1, 2)
      STORE_ELEMENT(L_26, 2, 2)
      STORE_ELEMENT(L_143, 0, 3)
      STORE_ELEMENT(L_144, 1, 3)
      STORE_ELEMENT(L_145, 2, 3)
#undef STORE_ELEMENT
#define MOVE_TOP_LOCAL(label, length)                                    \
  label: {                                                               \
    LOCAL(var, I16(ip)); /* fails on an empty stack too */               \
    ip += (length);                                                      \
    if (var != top) {                                                    \
      if (var->type >= kValueFirstOwning) ReleaseOwnedValue(var);        \
      MoveFields(var, top);                                              \
      ++top;                                                             \
      NEXT();                                                            \
    }                                                                    \
    POP();                                                               \
    NEXT();                                                              \
  }
      MOVE_TOP_LOCAL(L_27, 2)
      MOVE_TOP_LOCAL(L_146, 3)
#undef MOVE_TOP_LOCAL
#define MOVE_TOP(label, kind, length) \
  label: {                            \
    NEED(1);                          \
    VARIABLE(var, kind, I16(ip));     \
    if (var != top) {                 \
      ReleaseValue(var);              \
      MoveFields(var, top);           \
    }                                 \
    POP();                            \
    ip += (length);                   \
    NEXT();                           \
  }
      MOVE_TOP(L_28, 1, 2)
      MOVE_TOP(L_29, 2, 2)
      MOVE_TOP(L_147, 1, 3)
      MOVE_TOP(L_148, 2, 3)
#undef MOVE_TOP
#define MOVE_ELEMENT_STACK(label, length)            \
  label: /* [container][index][value] -> [] */      \
    NEED(3);                                         \
    StoreElementMove(top, top + 1, top + 2);         \
    POP();                                           \
    POP();                                           \
    POP();                                           \
    ip += (length);                                  \
    NEXT();
      MOVE_ELEMENT_STACK(L_30, 0)
      MOVE_ELEMENT_STACK(L_149, 1)
#undef MOVE_ELEMENT_STACK
#define MOVE_ELEMENT(label, kind, length)   \
  label: {                                  \
    NEED(2);                                \
    VARIABLE(var, kind, I16(ip));           \
    StoreElementMove(var, top, top + 1);    \
    POP();                                  \
    POP();                                  \
    ip += (length);                         \
    NEXT();                                 \
  }
      MOVE_ELEMENT(L_31, 0, 2)
      MOVE_ELEMENT(L_32, 1, 2)
      MOVE_ELEMENT(L_33, 2, 2)
      MOVE_ELEMENT(L_151, 0, 4)
      MOVE_ELEMENT(L_152, 1, 4)
      MOVE_ELEMENT(L_153, 2, 4)
#undef MOVE_ELEMENT
      L_34:
        ROOM(); NEED(1);
        --top;
        CopyIntoEmpty(top, top + 1);
        NEXT();
      L_35: {
        uint16_t n = U16(ip);
        if (n > DEPTH()) FAIL();
        for (uint16_t k = 0; k < n; ++k) POP();
        ip += 2;
        NEXT();
      }
      L_36:
        NEED(1);
        POP();
        NEXT();
      L_40: {  // element i is the value i slots below the top
        ROOM();
        int16_t n = I16(ip);
        if (n < 0 || n > DEPTH()) FAIL();
        ScriptValue made{};
        AllocArrayValue(&made, n);
        for (int16_t i = 0; i < n; ++i) {
          ScriptValue* element = ArrayElementPtr(&made, i);
          if (element) MoveFields(element, top + i);
          else ReleaseValue(top + i);
        }
        top += n;
        --top;
        *top = made;
        ip += 2;
        NEXT();
      }
      L_41: {  // [key0][value0][key1][value1]... -> [table]
        ROOM();
        int16_t n = I16(ip);
        if (n < 0 || 2 * int32_t(n) > DEPTH()) FAIL();
        ScriptValue made{};
        AllocTableValue(&made);
        for (int16_t i = 0; i < n; ++i) TableSet(&made, top + 2 * i, top + 2 * i + 1);
        for (int32_t i = 0; i < 2 * n; ++i) POP();
        --top;
        *top = made;
        ip += 2;
        NEXT();
      }
      L_42: {
        NEED(1);
        int32_t size;
        if (top->type == kValueArray) size = GetArraySize(top);
        else if (ValueIsText(top)) size = int32_t(std::strlen(TextOf(top)));
        else size = GetTableCount(top);
        PutInt(top, size);
        NEXT();
      }
      L_43:
        NEED(1);
        SAVE();
        PutInt(top, NewInstance(engine, top->type == kValueInt ? top->i : 0));
        NEXT();
      L_44:
        ROOM();
        SAVE();
        --top;
        PutInt(top, NewInstance(engine, I16(ip)));
        ip += 2;
        NEXT();
      L_45: {
        NEED(1);
        int32_t id = 0;
        if (top->type == kValueObject) id = top->object ? top->object->id : 0;
        else id = top->i;
        ReleaseValue(top);  // the top becomes type 0, and its reference no longer holds the record
        bool ownObject = self && self->id == id && id < -1;
        SAVE();
        DeleteInstance(engine, id);
        if (ownObject) return 1;  // the running task ran on it and has been ended
        NEXT();
      }
      L_46:
        ROOM();
        --top;
        PutInt(top, self ? self->id : 0);
        NEXT();
      L_47:  // [class id][object id] -> [0 or 1]
        NEED(2);
        PutInt(top + 1, IsA(engine, top + 1, top));
        POP();
        NEXT();
      L_48:
        ip += 2;
        NEXT();
      L_50:
        JUMP(U32(ip));
        NEXT();
      L_50_INSIDE:  // where the handler table saw the target inside the code
        ip = code + U32(ip);
        NEXT();
      // An integer top is tested here; every other value by its truth.
#define TRUTH_JUMP(label, whenTrue)                                         \
  label: {                                                                  \
    NEED(1);                                                                \
    bool truth;                                                             \
    if (top->type == kValueInt) {                                           \
      truth = top->i != 0;                                                  \
      top->type = kValueNone;                                               \
      ++top;                                                                \
    } else {                                                                \
      truth = ValueIsTrue(top) != 0;                                        \
      POP();                                                                \
    }                                                                       \
    if (truth == (whenTrue)) JUMP(U32(ip));                                 \
    else ip += 4;                                                           \
    NEXT();                                                                 \
  }
      TRUTH_JUMP(L_51, true)
      TRUTH_JUMP(L_52, false)
#undef TRUTH_JUMP
      // Two integers take their opcode's own short path; every other pair the shared one.
#define INT_COMPARE_JUMP(label, test)                                  \
  label:                                                               \
    NEED(2);                                                           \
    if (top[1].type == kValueInt && top->type == kValueInt) {          \
      int32_t a_ = top[1].i, b_ = top->i;                              \
      top[0].type = kValueNone;                                        \
      top[1].type = kValueNone;                                        \
      top += 2;                                                        \
      if (test) JUMP(U32(ip));                                         \
      else ip += 4;                                                    \
      NEXT();                                                          \
    }                                                                  \
    goto L_COMPARE_JUMP;
      INT_COMPARE_JUMP(L_53, a_ != b_)
      INT_COMPARE_JUMP(L_54, a_ == b_)
      INT_COMPARE_JUMP(L_55, a_ < b_)
      INT_COMPARE_JUMP(L_56, a_ > b_)
      INT_COMPARE_JUMP(L_57, !(a_ > b_))
      INT_COMPARE_JUMP(L_58, !(a_ < b_))
#undef INT_COMPARE_JUMP
      L_COMPARE_JUMP: {
        ScriptValue* a = top + 1;
        ScriptValue* b = top;
        bool taken;
        switch (OP()) {
          case 53: taken = !ValuesEqual(a, b); break;
          case 54: taken = ValuesEqual(a, b) != 0; break;
          case 55: taken = ValueLess(a, b) != 0; break;
          case 56: taken = ValueGreater(a, b) != 0; break;
          case 57: taken = !ValueGreater(a, b); break;
          default: taken = !ValueLess(a, b); break;
        }
        POP();
        POP();
        if (taken) JUMP(U32(ip));
        else ip += 4;
        NEXT();
      }
      L_70:
        NEED(2);
        if (top[1].type == kValueInt && top->type == kValueInt) {
          top[1].bits = uint32_t(top[1].u + top->u);
          top->type = kValueNone;
          ++top;
          NEXT();
        }
        AddValues(top + 1, top);
        POP();
        NEXT();
      // Immediate steps: an integer top is stepped here, with the operand width of its own
      // opcode; every other type through the shared operation.
#define INT_IMMEDIATE(label, operand, width, sign, shared)                \
  label: {                                                                \
    NEED(1);                                                              \
    int32_t k = (operand);                                                \
    ip += (width);                                                        \
    if (top->type == kValueInt) {                                         \
      top->bits = uint32_t(top->u sign uint32_t(k));                      \
      NEXT();                                                             \
    }                                                                     \
    shared(top, k);                                                       \
    NEXT();                                                               \
  }
      INT_IMMEDIATE(L_71, int8_t(ip[0]), 1, +, AddIntToValue)
      INT_IMMEDIATE(L_72, I16(ip), 2, +, AddIntToValue)
      INT_IMMEDIATE(L_73, I32(ip), 4, +, AddIntToValue)
      INT_IMMEDIATE(L_74, 1, 0, +, AddIntToValue)
      INT_IMMEDIATE(L_76, int8_t(ip[0]), 1, -, SubtractImmediate)
      INT_IMMEDIATE(L_77, I16(ip), 2, -, SubtractImmediate)
      INT_IMMEDIATE(L_78, I32(ip), 4, -, SubtractImmediate)
      INT_IMMEDIATE(L_79, 1, 0, -, SubtractImmediate)
#undef INT_IMMEDIATE
      L_75:
        NEED(2);
        if (top[1].type == kValueInt && top->type == kValueInt) top[1].bits = uint32_t(top[1].u - top->u);
        else SubtractValue(top + 1, top);
        POP();
        NEXT();
      // Two integers: the product wraps, and the quotient and remainder never trap (a zero
      // divisor gives 0, the most negative value by -1 wraps), as the shared operations do.
      L_80:
        NEED(2);
        if (top[1].type == kValueInt && top->type == kValueInt) {
          top[1].bits = uint32_t(top[1].u * top->u);
          top->type = kValueNone;
          ++top;
          NEXT();
        }
        MultiplyValue(top + 1, top);
        POP();
        NEXT();
      L_81:
        NEED(2);
        if (top[1].type == kValueInt && top->type == kValueInt) {
          top[1].bits = uint32_t(WrappingDivide(top[1].i, top->i));
          top->type = kValueNone;
          ++top;
          NEXT();
        }
        DivideValue(top + 1, top);
        POP();
        NEXT();
      L_82:
        NEED(2);
        if (top[1].type == kValueInt && top->type == kValueInt) {
          top[1].bits = uint32_t(WrappingRemainder(top[1].i, top->i));
          top->type = kValueNone;
          ++top;
          NEXT();
        }
        ModuloValue(top + 1, top);
        POP();
        NEXT();
      // Bit operations and shifts: each opcode its own handler; a pair that is not two
      // integers leaves the deeper operand as it is.
#define INT_BITS(label, expression)                                  \
  label:                                                             \
    NEED(2);                                                         \
    if (top[1].type == kValueInt && top->type == kValueInt) {        \
      uint32_t x = top[1].u, y = top->u;                             \
      top[1].bits = (expression);                                    \
      top->type = kValueNone;                                        \
      ++top;                                                         \
      NEXT();                                                        \
    }                                                                \
    POP();                                                           \
    NEXT();
      INT_BITS(L_83, x & y)
      INT_BITS(L_84, x | y)
      INT_BITS(L_85, x ^ y)
      INT_BITS(L_88, x << (y & 31))
      INT_BITS(L_89, uint32_t(int32_t(x) >> (y & 31)))
#undef INT_BITS
      L_86: {
        NEED(2);
        bool both = top[1].type == kValueInt && top->type == kValueInt ? top[1].i != 0 && top->i != 0
                                                                        : ValueIsTrue(top + 1) && ValueIsTrue(top);
        PutInt(top + 1, both ? 1 : 0);
        POP();
        NEXT();
      }
      L_87: {
        NEED(2);
        bool either = top[1].type == kValueInt && top->type == kValueInt ? top[1].i != 0 || top->i != 0
                                                                          : ValueIsTrue(top + 1) || ValueIsTrue(top);
        PutInt(top + 1, either ? 1 : 0);
        POP();
        NEXT();
      }
      // Comparisons giving 0 or 1: two integers on their opcode's own path.
#define INT_COMPARE(label, test, shared)                             \
  label: {                                                           \
    NEED(2);                                                         \
    ScriptValue* a = top + 1;                                        \
    ScriptValue* b = top;                                            \
    if (a->type == kValueInt && b->type == kValueInt) {              \
      int32_t a_ = a->i, b_ = b->i;                                  \
      a->bits = (test) ? 1 : 0;                                      \
      b->type = kValueNone;                                          \
      ++top;                                                         \
      NEXT();                                                        \
    }                                                                \
    PutInt(a, (shared) ? 1 : 0);                                     \
    POP();                                                           \
    NEXT();                                                          \
  }
      INT_COMPARE(L_90, a_ != b_, !ValuesEqual(a, b))
      INT_COMPARE(L_91, a_ == b_, ValuesEqual(a, b) != 0)
      INT_COMPARE(L_92, a_ < b_, ValueLess(a, b) != 0)
      INT_COMPARE(L_93, a_ > b_, ValueGreater(a, b) != 0)
      INT_COMPARE(L_94, !(a_ > b_), !ValueGreater(a, b))
      INT_COMPARE(L_95, !(a_ < b_), !ValueLess(a, b))
#undef INT_COMPARE
      L_100:
        NEED(1);
        if (top->type == kValueInt) {
          top->bits = top->i == 0 ? 1 : 0;
          NEXT();
        }
        PutInt(top, ValueIsTrue(top) ? 0 : 1);
        NEXT();
      L_101:
        NEED(1);
        NegateValue(top);
        NEXT();
      L_102:
        NEED(1);
        if (top->type == kValueInt) top->u = ~top->u;
        NEXT();
      L_110: {
        int32_t n = I16(ip);
        int32_t inUse = int32_t(DEPTH());
        ip += 2;
        if (int64_t(task->stackSize) < int64_t(inUse) + n + 4) {
          ScriptValue* grown = GrowStack(engine, task, inUse + n + 4, top);
          if (!grown) FAIL();
          top = grown;
          REBASE();
        }
        NEXT();
      }
      L_111: {  // launch: the running function forks into a new task that runs at once
        ROOM();
        --top;
        top->type = kValueNone;
        top->bits = 0;
        SAVE();
        ScriptValue* frame = top + 1;
        while (frame < bottom && frame->type != kValueCodeAddress) ++frame;
        if (frame + 1 >= bottom || frame[1].type != kValueInt || frame[1].i < 0 ||
            frame[1].i > bottom - (frame + 2))
          FAIL();
        ScriptValue* frameEnd = frame + 2 + frame[1].i;
        int32_t copied = int32_t(frameEnd - top);
        const MethodRecord* method = FindMethodByCode(self, PC());
        int64_t wanted = int64_t(method ? method->frameSize : 0) + frame[1].i + 7;
        if (wanted < copied + kHeadroom + 4) wanted = copied + kHeadroom + 4;
        ScriptTask* child = wanted <= int64_t(kTaskStackLimit) ? NewTask(engine, int32_t(wanted)) : nullptr;
        if (!child) {
          // No task to run the fork: the parent goes on alone and sees no child id.
          PutInt(top, -1);
          NEXT();
        }
        ScriptValue* childTop = child->stackTop - copied;
        for (int32_t k = 0; k < copied; ++k) {
          if (top[k].type == kValueCodeAddress) SetValueCodeAddress(&childTop[k], 0);
          else CopyValue(&childTop[k], &top[k]);
        }
        PutInt(&childTop[0], 0);
        child->sp = -copied;
        child->pc = PC();
        child->thisObject = self;
        PutInt(top, child->id);
        SAVE();
        int32_t parentId = task->id;
        StartTask(engine, child);
        engine->currentTask = child;
        ExecuteByteCode(engine, child);
        if (FindTask(engine, parentId) != task) return 1;
        engine->currentTask = task;
        RELOAD();
        NEXT();
      }
      L_120: {
        NEED(1);
        uint32_t n = U16(ip);
        if (uint64_t(PC()) + 10 + 4 * uint64_t(n) > codeSize) FAIL();
        int32_t base = I32(ip + 2);
        uint32_t target = U32(ip + 6);
        if (top->type == kValueInt) {
          int64_t d = int64_t(top->i) - base;
          if (d >= 0 && d < int64_t(n)) target = U32(ip + 10 + 4 * d);
        }
        POP();
        JUMP(target);
        NEXT();
      }
      // The same where the handler table saw the table inside the code (FITS), and every target
      // too (INSIDE).
#define SWITCH_INT(label, targetsInside)                                         \
  label: {                                                                       \
    NEED(1);                                                                     \
    const uint32_t n = U16(ip);                                                  \
    uint32_t target = U32(ip + 6);                                               \
    if (top->type == kValueInt) {                                                \
      const uint64_t d = uint64_t(int64_t(top->i) - I32(ip + 2));                \
      if (d < n) target = U32(ip + 10 + 4 * d);                                  \
      top->type = kValueNone; /* an integer owns nothing */                      \
      ++top;                                                                     \
    } else {                                                                     \
      POP();                                                                     \
    }                                                                            \
    if (targetsInside) ip = code + target;                                       \
    else JUMP(target);                                                           \
    NEXT();                                                                      \
  }
      SWITCH_INT(L_120_FITS, false)
      SWITCH_INT(L_120_INSIDE, true)
#undef SWITCH_INT
      L_121: {
        NEED(1);
        uint32_t nInt = U16(ip), nText = U16(ip + 2);
        if (uint64_t(PC()) + 8 + 8 * (uint64_t(nInt) + nText) > codeSize) FAIL();
        uint32_t target = U32(ip + 4);
        const uint8_t* ints = ip + 8;
        const uint8_t* texts = ints + 8 * nInt;
        if (top->type == kValueInt && nInt > 0) {
          int32_t v = top->i;
          uint32_t lo = 0, hi = nInt;
          while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            int32_t key = I32(ints + 8 * mid);
            if (key == v) {
              target = U32(ints + 8 * mid + 4);
              break;
            }
            if (key < v) lo = mid + 1;
            else hi = mid;
          }
        } else if (ValueIsText(top) && nText > 0) {
          const char* text = TextOf(top);
          uint32_t lo = 0, hi = nText;
          while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            int32_t c = TextCompare(text, SB_String(engine, U32(texts + 8 * mid)));
            if (c == 0) {
              target = U32(texts + 8 * mid + 4);
              break;
            }
            if (c > 0) lo = mid + 1;
            else hi = mid;
          }
        }
        POP();
        JUMP(target);
        NEXT();
      }
      L_130: {  // native call: [count][arg0][arg1]...
        NEED(1);
        uint32_t module = U16(ip), function = U16(ip + 2);
        ip += 4;
        int32_t count = top->type == kValueInt ? top->i : -1;
        if (count < 0 || count >= DEPTH() || count > 0xFFFF) FAIL();
        const NativeModuleRow* row = module < uint32_t(kModuleRowCount) && int32_t(module) < engine->moduleCount
                                         ? &engine->modules[module]
                                         : nullptr;
        // An SE_ native that answers from its arguments alone runs in place, its answer stored
        // as the dispatcher's path stores it: nothing it does can move this stack or end a task.
        if (module != 0 && row && row->dispatcher == SE_Dispatch && function < kSEPlainNativeSlots) {
          if (const SEPlainNative plain = kSEPlainNatives[function]) {
            ScriptValue answer;
            answer.type = kValueNone;
            plain(top + 1, count, &answer);
            ScriptValue* deepest = top + count;
            for (; top < deepest; ++top) ReleaseSlot(top);
            ReleaseSlot(deepest);
            MoveFields(deepest, &answer);
            NEXT();
          }
        }
        task->hasResult = 0;
        task->argCount = uint16_t(count);
        task->args = top + 1;
        if (module == 0 || !row || !row->dispatcher) {
          ReturnInt(task, engine, 0);
        } else {
          SAVE();
          const int32_t taskId = task->id;
          const uint32_t ends = engine->taskEnds;
          if (row->dispatcher(engine->seModuleIndex, task, int32_t(function), count, top + 1) == 0) return 0;
          // A dispatcher may end its caller without saying so (a script event it raised killed
          // the task): the task must then not be touched again. Only when some task ended
          // meanwhile is it looked up.
          if (engine->taskEnds != ends && FindTask(engine, taskId) != task) return 1;
          RELOAD();
        }
        if (task->hasResult) {
          ScriptValue* deepest = top + count;
          for (; top < deepest; ++top) ReleaseSlot(top);
          ReleaseSlot(deepest);
          MoveFields(deepest, &task->result);
          task->hasResult = 0;
        } else {
          SAVE();
          MakeTaskWait(engine, task);
          return 1;
        }
        NEXT();
      }
      L_131: {  // [result][saved object][return address][count][arguments...]
        NEED(1);
        // The usual return, into a live caller inside this task's code, in one pass; every
        // other case (outermost frame, gone caller, damaged frame) takes the full path below.
        if (DEPTH() >= 4 && top[1].type == kValueObject && top[2].type == kValueCodeAddress &&
            top[3].type == kValueInt) {
          ObjectInstance* caller = top[1].object;
          uint32_t back = top[2].u;
          uint32_t count = top[3].u;
          if (back != 0 && back < codeSize && Alive(caller) && count <= uint32_t(DEPTH() - 4)) {
            ScriptValue* deepest = top + 3 + count;
            // The caller lives, so giving up its reference never frees it; the return address
            // and the count own nothing.
            if (caller->refCount > 0) caller->refCount--;
            top[1].type = kValueNone;
            top[2].type = kValueNone;
            if (count) {
              top[3].type = kValueNone;
              for (ScriptValue* s = top + 4; s < deepest; ++s) ReleaseValue(s);
              if (deepest->type >= kValueFirstOwning) ReleaseOwnedValue(deepest);
            }
            MoveFields(deepest, top);
            top = deepest;
            self = caller;
            ip = code + back;
            NEXT();
          }
        }
        for (;;) {
          if (DEPTH() >= 3 && top[2].type == kValueCodeAddress && top[2].u == 0) {
            SAVE();
            FreeTask(engine, task);
            return 1;
          }
          bool alive = DEPTH() >= 4 && top[1].type == kValueObject && Alive(top[1].object) &&
                       top[2].type == kValueCodeAddress;
          if (alive) {
            int32_t count = top[3].type == kValueInt ? top[3].i : -1;
            uint32_t back = top[2].u;
            if (count < 0 || count > DEPTH() - 4 || back >= codeSize) FAIL();
            ObjectInstance* caller = top[1].object;
            ScriptValue* deepest = top + 3 + count;
            // The saved object lives, so giving up its reference never frees it; the return
            // address and the count own nothing.
            if (caller->refCount > 0) caller->refCount--;
            top[1].type = kValueNone;
            top[2].type = kValueNone;
            if (deepest != top + 3) {
              top[3].type = kValueNone;
              for (ScriptValue* s = top + 4; s <= deepest; ++s) ReleaseValue(s);
            }
            MoveFields(deepest, top);
            top = deepest;
            self = caller;
            ip = code + back;
            break;
          }
          // The frame's object is gone: unwind to the next frame whose object lives.
          ReleaseValue(top);
          ScriptValue* s = top + 1;
          for (;;) {
            if (s + 1 >= bottom) break;
            if (s->type == kValueObject && s[1].type == kValueCodeAddress) {
              if (s[1].u == 0 || Alive(s->object)) break;
            }
            ReleaseValue(s);
            ++s;
          }
          if (s + 1 >= bottom) {
            while (s < bottom) ReleaseValue(s++);
            top = bottom;
            FAIL();
          }
          top = s - 1;
          PutInt(top, 0);
        }
        NEXT();
      }
      L_132: L_136: {
        ROOM();
        uint32_t target = U32(ip);
        if (target >= codeSize) FAIL();
        // Both slots are empty above the top: plain stores, and the caller's reference counted.
        --top;
        top->type = kValueCodeAddress;
        top->bits = PC() + 4;
        --top;
        top->type = kValueObject;
        top->bits = 0;
        if (Alive(self)) {
          self->refCount++;
          top->object = self;
        }
        if (OP() == 132) self = global;
        ip = code + target;
        NEXT();
      }
      L_133: L_134: L_135: {
        ROOM(); NEED(kDepth.need[OP()]);
        // 133/134: [id][count][args]; 135: [count][args] on the running object.
        int idSlots = OP() == 135 ? 0 : 1;
        ScriptValue* countSlot = top + idSlots;
        int32_t count = countSlot->type == kValueInt ? countSlot->i : -1;
        if (count < 0 || count > DEPTH() - 1 - idSlots) FAIL();
        ObjectInstance* object = OP() == 135 ? (Alive(self) ? self : nullptr) : ObjectFromSlot(engine, top);
        uint32_t entry = 0;
        uint32_t params = 0;
        if (object) {
          if (OP() == 134) {
            entry = U32(ip);
            if (entry >= codeSize) FAIL();
          } else {
            const MethodRecord* method = FindMergedMethod(object, U32(ip));
            if (method) {
              entry = method->codeOffset;
              params = method->paramCount;
            }
          }
        }
        ip += 4;
        if (!entry) {
          ScriptValue* deepest = countSlot + count;
          while (top < deepest) POP();
          PutInt(top, 0);
          NEXT();
        }
        if (int64_t(params) > int64_t(count)) {
          int32_t missing = int32_t(params) - count;
          int32_t moved = idSlots + 1 + count;
          if (params > kTaskStackLimit) FAIL();
          if (top - room < missing + 1) {
            int32_t inUse = int32_t(DEPTH());
            ScriptValue* grown = GrowStack(engine, task, inUse + missing + kHeadroom + 1, top);
            if (!grown) FAIL();
            top = grown;
            REBASE();
          }
          ScriptValue* from = top;
          top -= missing;
          for (int32_t k = 0; k < moved; ++k) top[k] = from[k];
          for (int32_t k = moved; k < moved + missing; ++k) {
            top[k].type = kValueInt;
            top[k].bits = 0;
          }
          top[idSlots].i = int32_t(params);
        }
        // The object slot becomes the return address; the slot above the top is empty, so the
        // saved object is stored as L_132 stores it.
        if (idSlots) ReleaseSlot(top);
        else --top;
        top->type = kValueCodeAddress;
        top->bits = PC();
        --top;
        top->type = kValueObject;
        top->bits = 0;
        if (Alive(self)) {
          self->refCount++;
          top->object = self;
        }
        self = object;
        ip = code + entry;
        NEXT();
      }
      L_150: {  // L i = top, then n slots go (the stored one among them)
        LOCAL(var, I16(ip));  // fails on an empty stack too
        uint16_t n = U16(ip + 3);
        if (n > DEPTH()) FAIL();
        CopyValue(var, top);
        for (uint16_t k = 0; k < n; ++k) POP();
        ip += 5;
        NEXT();
      }
#define INT_STEP_LOCAL(label, step)    \
  label: {                             \
    ROOM();                            \
    LOCAL(var, I16(ip));               \
    if (var->type == kValueInt) {      \
      var->bits = uint32_t(var->u step); \
      ip += 8;                         \
      NEXT();                          \
    }                                  \
    goto L_STEP_LOCAL;                 \
  }
      INT_STEP_LOCAL(L_160, +1)
      INT_STEP_LOCAL(L_161, -1)
#undef INT_STEP_LOCAL
      L_162: L_163: L_164: L_165: L_166: L_167:
      L_STEP_LOCAL: {
        ROOM();
        LOCAL(var, I16(ip));
        bool add = (OP() & 1) == 0;
        StepVariable(var, add, &one);
        if (OP() >= 164) {
          --top;
          CopyValue(top, var);
          if (OP() >= 166) {
            if (add) SubtractValue(top, &one);
            else AddValues(top, &one);
          }
        }
        static const uint8_t kLength[] = {8, 8, 10, 10, 7, 7, 9, 9};
        ip += kLength[OP() - 160];
        NEXT();
      }
      L_170:
        JUMP(U32(ip + 1));
        NEXT();
      L_171:
        ip += 5;
        NEXT();
      L_172: {
        uint32_t x = U32(ip + 1);
        if (uint64_t(x) + 5 > codeSize) FAIL();
        JUMP(U32(code + x + 1));
        NEXT();
      }
      L_173:
        JUMP(U32(ip + 1) + 5);
        NEXT();
      L_174: L_175: {
        NEED(1);
        bool truth = ValueIsTrue(top) != 0;
        POP();
        if (truth == (OP() == 174)) JUMP(U32(ip + 1));
        else ip += 5;
        NEXT();
      }
      L_176:
        JUMP(U32(ip + 2));
        NEXT();
      L_177:
        ip += 6;
        NEXT();
      // The loop-body sequences fused at load (see kOpLocalsCompareJump). Each first reads
      // its byte of the fused-offset map: 0 means the load did not put it here; otherwise the
      // byte is the stack depth at which every local it names lies inside the stack. When the
      // stack is that deep and the operands are the ones it serves, it does the whole sequence
      // at once; otherwise it runs the plain sequence from its first instruction, a local push,
      // whose bytes follow the opcode unchanged. A slot is named by its L operand and the
      // pushes the plain sequence made before reading it. The plain sequence checks its room
      // before each push: when one of them would grow the stack, the plain sequence runs, so
      // the stack grows (or the task ends) exactly as it would. The forms that serve several
      // opcodes have a handler per opcode, so none of them chooses its test or sum at run time.
#define LOCAL_FUSED(pushes)                                                               \
  {                                                                                       \
    /* A map byte of 0 wraps to a depth no stack reaches: one test for both. */            \
    uint32_t below_ = uint32_t(ip[localFusionMapDistance - 1]) - 1;                       \
    if (__builtin_expect(top - ((pushes) - 1) < room || below_ >= uint32_t(DEPTH()), 0)) { \
      if (below_ == ~0u) goto L_BAD;                                                      \
      goto L_13;                                                                          \
    }                                                                                     \
  }
  // A jump of a fused form: the load put the form over a whole plain sequence, whose target
  // the load-time check already bounded by the code size.
#define LOADED_JUMP(t) (ip = code + (t))
#define FUSED_SLOT(var, i, pushes) ScriptValue* var = top + (intptr_t(i) - 1 - (pushes))
  // An integer stepped by a step form's handler k: the even ones count up, the odd ones down.
#define STEPPED(k, u) ((k) % 2 == 0 ? uint32_t((u) + 1u) : uint32_t((u) - 1u))
#define INT_TEST(kind, x, y)                                                      \
  ((kind) == 0 ? (x) != (y) : (kind) == 1 ? (x) == (y) : (kind) == 2 ? (x) < (y) \
   : (kind) == 3 ? (x) > (y) : (kind) == 4 ? !((x) > (y)) : !((x) < (y)))
#define INT_ARITH(kind, x, y) \
  ((kind) == 0 ? uint32_t((x) + (y)) : (kind) == 1 ? uint32_t((x) - (y)) : uint32_t((x) * (y)))
#define LOCALS_COMPARE_JUMP(label, kind, ...)                   \
  label: { /* 13 a, 13 b, 53..58 T */                           \
    LOCAL_FUSED(2);                                             \
    FUSED_SLOT(x, I16(ip), 0);                                  \
    FUSED_SLOT(y, I16(ip + 3), 1);                              \
    if (x->type != kValueInt || y->type != kValueInt) goto L_13; \
    if (INT_TEST(kind, x->i, y->i)) LOADED_JUMP(U32(ip + 6));   \
    else ip += 10;                                              \
    NEXT();                                                     \
  }
#define LOCAL_CONST_COMPARE_JUMP(label, kind, ...)                    \
  label: { /* 13 a, push 0..3, 53..58 T */                            \
    LOCAL_FUSED(2);                                                   \
    FUSED_SLOT(x, I16(ip), 0);                                        \
    if (x->type != kValueInt) goto L_13;                              \
    int32_t y = int32_t(ip[2]) - 1;                                   \
    if (INT_TEST(kind, x->i, y)) LOADED_JUMP(U32(ip + 4));            \
    else ip += 8;                                                     \
    NEXT();                                                           \
  }
  // `into` is 1 in a copy for a store into L a itself (`s = s + i`), chosen by the handler table
  // of the code: that slot then holds an integer, with nothing to release or retype.
#define LOCALS_ARITH(label, kind, into)                                                             \
  label: { /* 13 a, 13 b, 70|75|80, 146 c */                                                        \
    LOCAL_FUSED(2);                                                                                 \
    FUSED_SLOT(x, I16(ip), 0);                                                                      \
    FUSED_SLOT(y, I16(ip + 3), 1);                                                                  \
    FUSED_SLOT(to, (into) ? I16(ip) + 1 : I16(ip + 7), 1);                                          \
    if (x->type != kValueInt || y->type != kValueInt || (!(into) && to->type >= kValueFirstOwning)) \
      goto L_13;                                                                                    \
    to->bits = INT_ARITH(kind, x->u, y->u);                                                         \
    if (!(into)) to->type = kValueInt;                                                              \
    ip += 10;                                                                                       \
    NEXT();                                                                                         \
  }
#define TOP_ARITH_LOCAL(label, kind, ...)                                                              \
  label: { /* 13 a, 70|75|80, 146 c: the top is the left operand */                                    \
    LOCAL_FUSED(1);                                                                                    \
    FUSED_SLOT(y, I16(ip), 0);                                                                         \
    FUSED_SLOT(to, I16(ip + 4), 0);                                                                    \
    if (to == top || top->type != kValueInt || y->type != kValueInt || to->type >= kValueFirstOwning) \
      goto L_13;                                                                                       \
    to->bits = INT_ARITH(kind, top->u, y->u);                                                          \
    to->type = kValueInt;                                                                              \
    top->type = kValueNone;                                                                            \
    ++top;                                                                                             \
    ip += 7;                                                                                           \
    NEXT();                                                                                            \
  }
  // A double or 64-bit value is copied onto the stack first by the plain sequence, a cell made
  // and freed again that the memory counters see: that one runs plainly.
#define LOCALS_STORE_ELEMENT(label, kind, ...)                                                      \
  label: { /* 13 a, 13 b, 24 c, 36: L c [L b] = L a */                                              \
    LOCAL_FUSED(2);                                                                                 \
    FUSED_SLOT(value, I16(ip), 0);                                                                  \
    FUSED_SLOT(index, I16(ip + 3), 1);                                                              \
    FUSED_SLOT(container, I16(ip + 6), 2);                                                          \
    if (index->type != kValueInt || (container->type != kValueTable && container->type != kValueArray) || \
        value->type == kValueDouble || value->type == kValueInt64)                                  \
      goto L_13;                                                                                    \
    StoreElementInline(container, index, value);                                                    \
    ip += 9;                                                                                        \
    NEXT();                                                                                         \
  }
#define LOCAL_ELEMENT(label, kind, ...)                             \
  label: { /* 13 a, 17 c: push element L a of container L c */     \
    LOCAL_FUSED(1);                                                \
    FUSED_SLOT(index, I16(ip), 0);                                 \
    FUSED_SLOT(container, I16(ip + 3), 1);                         \
    if (index->type != kValueInt) goto L_13;                       \
    --top;                                                         \
    top->type = kValueInt;                                         \
    top->bits = index->bits;                                       \
    LoadElementInline(container, top);                             \
    ip += 5;                                                       \
    NEXT();                                                        \
  }
  // The element the top keys in a table or a materialised array, each read as LoadElementInline
  // reads it, taken into a sum when it and L a are integers. Nothing is pushed, so it needs no
  // room: the map byte is the depth its locals need. `into` is 1 in a copy for a store into L a
  // itself (`s = s + t[k]`), chosen by the handler table of the code when a is not the key's own
  // slot: that slot then holds an integer, with nothing to release or retype. Anything else (no
  // integer key or element, a key the container does not hold, a store onto the key's slot or
  // over a value that owns something) runs the plain sequence.
#define ELEMENT_ARITH_LOCAL(label, kind, into)                                                       \
  label: { /* 17 c, 13 a, 70|75|80, 146 d */                                                          \
    const uint32_t below_ = uint32_t(ip[localFusionMapDistance - 1]) - 1;                            \
    if (__builtin_expect(below_ >= uint32_t(DEPTH()), 0)) {                                          \
      if (below_ == ~0u) goto L_BAD;                                                                 \
      goto L_17;                                                                                     \
    }                                                                                                \
    FUSED_SLOT(container, I16(ip), 0);                                                               \
    FUSED_SLOT(y, I16(ip + 3), 0);                                                                   \
    FUSED_SLOT(to, (into) ? I16(ip + 3) : I16(ip + 7), 0);                                           \
    if (top->type != kValueInt || y->type != kValueInt || y == top ||                                \
        (!(into) && (to == top || to->type >= kValueFirstOwning)))                                   \
      goto L_17;                                                                                     \
    uint32_t element_;                                                                               \
    if (container->type == kValueTable && container->table) {                                        \
      ScriptValue data_;                                                                             \
      if (!TableFindIntData(container->table, top->i, &data_) || data_.type != kValueInt) goto L_17; \
      element_ = uint32_t(data_.bits);                                                               \
    } else if (container->type == kValueArray && container->array &&                                \
               uint32_t(top->i) < uint32_t(container->array->size) && container->array->size > 0 &&  \
               container->array->elements[top->i].type == kValueInt) {                               \
      element_ = container->array->elements[top->i].u;                                               \
    } else {                                                                                         \
      goto L_17;                                                                                     \
    }                                                                                                \
    to->bits = INT_ARITH(kind, element_, y->u);                                                      \
    if (!(into)) to->type = kValueInt;                                                               \
    top->type = kValueNone;                                                                          \
    ++top;                                                                                           \
    ip += 10;                                                                                        \
    NEXT();                                                                                          \
  }
  // Handler 0 steps up, 1 down.
#define LOCAL_STEP_JUMP(label, k, ...)                                     \
  label: { /* 160|161 (a local stepped as a statement), then 50 T */        \
    uint32_t depth_ = ip[localFusionMapDistance - 1];                      \
    if (__builtin_expect(depth_ == 0, 0)) goto L_BAD;                      \
    ROOM();                                                                \
    /* The plain step ends the task on a local outside the stack. */       \
    if (__builtin_expect(DEPTH() < intptr_t(depth_), 0)) FAIL();           \
    FUSED_SLOT(var, I16(ip), 0);                                           \
    if (var->type == kValueInt) var->bits = STEPPED(k, var->u);            \
    else StepVariable(var, (k) % 2 == 0, &one);                            \
    JUMP(U32(ip + 9));                                                     \
    NEXT();                                                                \
  }
      // The step, then the operand test its jump lands on (a kOpOperandsCompareJump, whole
      // inside the code, which never changes after the load): operands it does not serve, or
      // pushes that would need room, run that test's own handler.
  // The test's second operand: read from the code, or in a copy for one kind of it that kind's
  // own read; 1 stands for the four constants 0..3 (push0..push3), whose value is the opcode - 1.
#define STEP_TEST_OPERAND(yop, at, out)                                                     \
  ((yop) == 1 ? ((out) = int32_t((at)[0]) - 1, true)                                       \
              : IntOperand(OPERAND_OPCODE(yop, (at)[0]), (at) + 1, top, DEPTH(), 1, global, &(out)))
  // Handler k tests by the comparison k / 2 (in the order 53..58) and steps by STEPPED.
#define LOCAL_STEP_OPERANDS_COMPARE(label, k, yop)                                          \
  label: {                                                                                 \
    /* The map byte is the depth the step and the test's local need; 0 wraps to a depth no \
       stack reaches. With room for the test's pushes, one test covers both. */            \
    uint32_t below_ = uint32_t(ip[localFusionMapDistance - 1]) - 1;                        \
    if (__builtin_expect(top - 1 >= room && below_ < uint32_t(DEPTH()), 1)) {              \
      const uint8_t* at_ = code + U32(ip + 9);                                             \
      FUSED_SLOT(var, I16(ip), 0);                                                         \
      /* a copy for one kind of bound serves a test of the stepped local itself */         \
      FUSED_SLOT(x, (yop) != 0 ? I16(ip) : I16(at_ + 1), 0);                               \
      int32_t y_;                                                                          \
      if (__builtin_expect(var->type == kValueInt, 1)) {                                   \
        const uint32_t stepped_ = STEPPED(k, var->u);                                      \
        var->bits = stepped_;                                                              \
        if (__builtin_expect(((yop) != 0 || x->type == kValueInt) &&                       \
                                 STEP_TEST_OPERAND(yop, at_ + 3, y_), 1)) {                \
          /* the test's jump: after its local and its second operand */                   \
          PAST_OPERAND(jump_, at_ + 3, OPERAND_OPCODE(yop, at_[3]));                       \
          if (INT_TEST((k) / 2, (yop) != 0 ? int32_t(stepped_) : x->i, y_)) {              \
            LOADED_JUMP(U32(jump_ + 1));                                                   \
            NEXT();                                                                        \
          }                                                                                \
          ip = jump_ + 5;                                                                  \
          NEXT();                                                                          \
        }                                                                                  \
        ip = at_ + 1;                                                                      \
        goto* HANDLER_AT(at_);                                                             \
      }                                                                                    \
    }                                                                                      \
    if (__builtin_expect(below_ == ~0u, 0)) goto L_BAD;                                    \
    const uint8_t* at_ = code + U32(ip + 9);                                               \
    ROOM();                                                                                \
    /* The plain step ends the task on a local outside the stack. */                       \
    if (__builtin_expect(DEPTH() < intptr_t(I16(ip)), 0)) FAIL();                          \
    FUSED_SLOT(var, I16(ip), 0); /* after ROOM, which may move the stack */                \
    if (var->type == kValueInt) var->bits = STEPPED(k, var->u);                            \
    else StepVariable(var, (k) % 2 == 0, &one);                                            \
    ip = at_ + 1;                                                                          \
    goto* HANDLER_AT(at_);                                                                 \
  }
      // The step, then straight into the loop test its jump lands on; the load saw that test
      // there, whole, inside the code, and the code never changes after the load.
  // Its map byte is the depth both the step and the test need. When the stack is that deep, the
  // test's pushes need no room and the stepped local is an integer, the whole turn is done here;
  // otherwise the step checks its own depth (its operand) and the test runs as it stands.
  // `counter` is 1 in a copy for a test whose first local is the stepped one, 2 for one whose
  // second is, 0 otherwise: the copy takes that operand from the step, with no slot to find and
  // no type to test again.
  // Handler k tests by the comparison k / 2 (in the order 53..58) and steps by STEPPED.
#define LOCAL_STEP_COMPARE_JUMP(label, k, counter)                              \
  label: {                                                                      \
    uint32_t below_ = uint32_t(ip[localFusionMapDistance - 1]) - 1;             \
    if (__builtin_expect(top - 1 >= room && below_ < uint32_t(DEPTH()), 1)) {   \
      FUSED_SLOT(var, I16(ip), 0);                                              \
      const uint8_t* at_ = code + U32(ip + 9);                                  \
      FUSED_SLOT(x, (counter) == 1 ? I16(ip) : I16(at_ + 1), 0);                \
      FUSED_SLOT(y, (counter) == 2 ? I16(ip) + 1 : I16(at_ + 4), 1);            \
      if (__builtin_expect(var->type == kValueInt, 1)) {                        \
        const uint32_t stepped_ = STEPPED(k, var->u);                           \
        var->bits = stepped_;                                                   \
        if (((counter) != 1 && x->type != kValueInt) ||                         \
            ((counter) != 2 && y->type != kValueInt)) {                         \
          ip = at_ + 1;                                                         \
          goto L_13;                                                            \
        }                                                                       \
        const int32_t xi_ = (counter) == 1 ? int32_t(stepped_) : x->i;          \
        const int32_t yi_ = (counter) == 2 ? int32_t(stepped_) : y->i;          \
        if (INT_TEST((k) / 2, xi_, yi_)) {                                      \
          LOADED_JUMP(U32(at_ + 7));                                            \
          NEXT();                                                               \
        }                                                                       \
        /* straight from the test's address to the instruction after it, so the \
           next turn's code address waits on one load and one add */            \
        ip = at_ + 12;                                                          \
        goto* HANDLER_AT(ip - 1);                                               \
      }                                                                         \
    }                                                                           \
    if (below_ == ~0u) goto L_BAD;                                              \
    ROOM();                                                                     \
    if (__builtin_expect(DEPTH() < intptr_t(I16(ip)), 0)) FAIL();               \
    FUSED_SLOT(var, I16(ip), 0); /* after ROOM, which may move the stack */     \
    if (var->type == kValueInt) var->bits = STEPPED(k, var->u);                 \
    else StepVariable(var, (k) % 2 == 0, &one);                                 \
    ip = code + U32(ip + 9) + 1; /* the test, by its own handler */             \
    goto* HANDLER_AT(ip - 1);                                                   \
  }
      // The operand forms (see kOpOperandsCompareJump). The map byte is the opcode the first
      // instruction had; 0 means the load did not put the form here. A form whose operands
      // are not integers, name a variable outside the stack or the globals, or whose plain
      // pushes would have to grow the stack, runs the plain sequence from its first
      // instruction, which then does exactly what it always does.
#define FIRST_OPCODE(var)                                         \
  const uint8_t mark_ = ip[localFusionMapDistance - 1];           \
  if (__builtin_expect(mark_ == 0, 0)) goto L_BAD;                \
  const uint8_t var = mark_ & 15;                                 \
  const uint32_t length_ = mark_ >> 4;
  // The same for a form that reads its first operand before anything else: a map byte of 0
  // gives opcode 0, which is no operand, so the form falls back to its plain first instruction,
  // and that is an unassigned opcode: one test less on every run of the form.
#define FIRST_OPERAND_OPCODE(var)                                 \
  const uint8_t mark_ = ip[localFusionMapDistance - 1];           \
  const uint8_t var = mark_ & 15;                                 \
  const uint32_t length_ = mark_ >> 4;
  // The same in a form's copy for one first operand (`fixed`, not 0) and so one length: the copy
  // reads no map byte, since the handler table of the code sends only the load's forms to it.
#define OPERAND_FORM_START(var, fixed, fixedLength)                                        \
  const uint8_t mark_ = (fixed) != 0 ? uint8_t(0) : ip[localFusionMapDistance - 1];        \
  const uint8_t var = (fixed) != 0 ? uint8_t(fixed) : uint8_t(mark_ & 15);                 \
  const uint32_t length_ = (fixed) != 0 ? uint32_t(fixedLength) : uint32_t(mark_ >> 4);
  // Continues at `from` + `length` (one of four, by the width of the operand the form holds),
  // each through its own constant: a branch the processor predicts, where an add of the loaded
  // length would hold every following instruction back until the map byte is read.
#define NEXT_AT(from, length, a, b, c, d) \
  do {                                    \
    const uint8_t* from_ = (from);        \
    if ((length) == (a)) ip = from_ + (a); \
    else if ((length) == (b)) ip = from_ + (b); \
    else if ((length) == (c)) ip = from_ + (c); \
    else ip = from_ + (d);                \
    NEXT();                               \
  } while (0)
#define INT_OPERAND(op, at, pushes, out)                                                    \
  int32_t out;                                                                              \
  if (__builtin_expect(!IntOperand(op, at, top, DEPTH(), pushes, global, &out), 0)) goto L_PLAIN_FIRST;
#define COMPARE(kind, x, y)                                                       \
  ((kind) == 0 ? (x) != (y) : (kind) == 1 ? (x) == (y) : (kind) == 2 ? (x) < (y) \
   : (kind) == 3 ? (x) > (y) : (kind) == 4 ? !((x) > (y)) : !((x) < (y)))
#define OPERATE(kind, x, y)                                                                     \
  ((kind) == 0 ? uint32_t(x) + uint32_t(y) : (kind) == 1 ? uint32_t(x) - uint32_t(y)          \
   : (kind) == 2 ? uint32_t(x) * uint32_t(y) : (kind) == 3 ? uint32_t(WrappingDivide(x, y))    \
   : (kind) == 4 ? uint32_t(WrappingRemainder(x, y)) : (kind) == 5 ? uint32_t(x) & uint32_t(y) \
   : (kind) == 6 ? uint32_t(x) | uint32_t(y) : (kind) == 7 ? uint32_t(x) ^ uint32_t(y)         \
   : (kind) == 8 ? uint32_t(x) << (uint32_t(y) & 31) : uint32_t(int32_t(x) >> (uint32_t(y) & 31)))
  // The same in a copy whose operand y is read by `yop`: the handler table gives a copy for a
  // byte constant (5) a quotient or remainder only by a byte other than 0 and -1, so those two
  // are the machine's own there.
#define OPERATE_Y(kind, x, y, yop)                                                          \
  ((yop) == 5 && (kind) == 3   ? uint32_t(int32_t(x) / int32_t(y))                          \
   : (yop) == 5 && (kind) == 4 ? uint32_t(int32_t(x) % int32_t(y))                          \
                               : OPERATE(kind, x, y))
  // A copy's second operand: SMALL_OPERANDS marks a copy for the constants 0..3 (push0..push3),
  // whose value is the opcode - 1 and whose instruction is one byte; every other `yop` is read
  // as the operand forms read it.
#define SMALL_OPERANDS 16
#define Y_OPCODE(yop, fromCode) ((yop) == SMALL_OPERANDS ? uint8_t(1) : OPERAND_OPCODE(yop, fromCode))
#define Y_OPERAND(yop, at, pushes, out)                                                     \
  int32_t out;                                                                              \
  if ((yop) == SMALL_OPERANDS) {                                                            \
    out = int32_t((at)[0]) - 1;                                                             \
  } else if (__builtin_expect(!IntOperand(OPERAND_OPCODE(yop, (at)[0]), (at) + 1, top, DEPTH(), pushes, \
                                          global, &out), 0)) {                              \
    goto L_PLAIN_FIRST;                                                                     \
  }
#define OPERANDS_COMPARE_JUMP(label, kind, xop, yop)                                \
  label: { /* 13|14 x, operand y, 53..58 T */              \
    OPERAND_FORM_START(first_, xop, 10);                                           \
    if (__builtin_expect(top - 1 < room, 0)) goto L_PLAIN_FIRST;                   \
    INT_OPERAND(first_, ip, 0, x_);                                                \
    const uint8_t* second_ = ip + 2;                                               \
    Y_OPERAND(yop, second_, 1, y_);                                                \
    if (COMPARE(kind, x_, y_)) {                                                   \
      /* threaded at the load, inside the code */                                  \
      ip = code + U32(ip - 1 + length_ - 4);                                       \
      NEXT();                                                                      \
    }                                                                              \
    NEXT_AT(ip - 1, length_, 9, 10, 11, 13);                                       \
  }
#define OPERAND_JUMP(label, kind, ...)                                             \
  label: { /* operand y, 53..58 T: the top against y */                            \
    FIRST_OPERAND_OPCODE(first_);                                                  \
    if (__builtin_expect(top < room || DEPTH() < 1 || top->type != kValueInt, 0)) \
      goto L_PLAIN_FIRST;                                                          \
    INT_OPERAND(first_, ip, 0, y_);                                                \
    int32_t x_ = top->i;                                                           \
    top->type = kValueNone;                                                        \
    ++top;                                                                         \
    if (COMPARE(kind, x_, y_)) {                                                   \
      /* threaded at the load, inside the code */                                  \
      ip = code + U32(ip - 1 + length_ - 4);                                       \
      NEXT();                                                                      \
    }                                                                              \
    NEXT_AT(ip - 1, length_, 6, 7, 8, 10);                                         \
  }
  // A copy for the constants 0..3 (SMALL_OPERANDS) reads the constant from the first opcode
  // its map byte keeps: `k + 1` costs no look at the operand's kind.
#define OPERAND_ARITH(label, kind, xop, xLength)                                    \
  label: { /* operand y, op: top = top op y */                    \
    OPERAND_FORM_START(first_, (xop) == SMALL_OPERANDS ? 0 : (xop), xLength);      \
    if (__builtin_expect(top < room || DEPTH() < 1 || top->type != kValueInt, 0)) \
      goto L_PLAIN_FIRST;                                                          \
    int32_t y_;                                                                    \
    if ((xop) == SMALL_OPERANDS) y_ = int32_t(first_) - 1;                         \
    else if (__builtin_expect(!IntOperand(first_, ip, top, DEPTH(), 0, global, &y_), 0)) \
      goto L_PLAIN_FIRST;                                                          \
    top->bits = OPERATE_Y(kind, top->i, y_, xop);                                  \
    if ((xop) == SMALL_OPERANDS) {                                                 \
      ip += 1;                                                                     \
      NEXT();                                                                      \
    }                                                                              \
    NEXT_AT(ip - 1, length_, 2, 3, 4, 6);                                          \
  }
#define OPERANDS_ARITH(label, kind, xop, yop)                                      \
  label: { /* 13|14 x, operand y, op: push x op y */             \
    OPERAND_FORM_START(first_, xop, (yop) == SMALL_OPERANDS ? 5 : (yop) == 7 ? 9 : 6); \
    if (__builtin_expect(top - 1 < room, 0)) goto L_PLAIN_FIRST;                   \
    INT_OPERAND(first_, ip, 0, x_);                                                \
    const uint8_t* second_ = ip + 2;                                               \
    Y_OPERAND(yop, second_, 1, y_);                                                \
    --top;                                                                         \
    top->type = kValueInt;                                                         \
    top->bits = OPERATE_Y(kind, x_, y_, yop);                                      \
    NEXT_AT(ip - 1, length_, 5, 6, 7, 9);                                          \
  }
  // 13 a, then 13|14 x, operand y, op: L a pushed, then x op y pushed.
#define LOCAL_THEN_OPERANDS_ARITH(label, kind, ...)                                \
  label: {                                                                         \
    FIRST_OPCODE(first_);                                                          \
    (void)first_;                                                                  \
    uintptr_t at_ = uintptr_t(intptr_t(I16(ip)) - 1);                              \
    if (__builtin_expect(top - 2 < room || at_ >= uintptr_t(DEPTH()) ||            \
                             top[at_].type != kValueInt, 0))                       \
      goto L_PLAIN_FIRST;                                                          \
    const uint8_t* second_ = ip + 2;                                               \
    INT_OPERAND(second_[0], second_ + 1, 1, x_);                                   \
    const uint8_t* third_ = second_ + 3;                                           \
    INT_OPERAND(third_[0], third_ + 1, 2, y_);                                     \
    top[-1].type = kValueInt;                                                      \
    top[-1].bits = top[at_].bits;                                                  \
    top[-2].type = kValueInt;                                                      \
    top[-2].bits = OPERATE(kind, x_, y_);                                          \
    top -= 2;                                                                      \
    NEXT_AT(ip - 1, length_, 8, 9, 10, 12);                                        \
  }
  // 13|14 x, operand y, op, then 70|75|80: top = top op' (x op y). The inner operation is read
  // from its byte, the outer one is the opcode's own.
#define TOP_OPERANDS_ARITH(label, kind, xop, yop)                                           \
  label: {                                                            \
    OPERAND_FORM_START(first_, xop, 0);                                                           \
    (void)length_;                                                                          \
    if (__builtin_expect(top - 1 < room || DEPTH() < 1 || top->type != kValueInt, 0))       \
      goto L_PLAIN_FIRST;                                                                   \
    INT_OPERAND(first_, ip, 0, x_);                                                         \
    const uint8_t* second_ = ip + 2;                                                        \
    INT_OPERAND(OPERAND_OPCODE(yop, second_[0]), second_ + 1, 1, y_);                                            \
    PAST_OPERAND(op_, second_, OPERAND_OPCODE(yop, second_[0]));                                                 \
    const uint32_t term_ = OperateByOpcode(op_[0], x_, y_);                                 \
    top->bits = (kind) == 0 ? top->u + term_ : (kind) == 1 ? top->u - term_ : top->u * term_; \
    ip = op_ + 2;                                                                           \
    NEXT();                                                                                 \
  }
  // operand y, op, 27|146 c: L c = top op y (counted from the stack the store sees, where the
  // result is the top), the top popped; a store onto the result's own slot runs plainly.
#define OPERAND_ARITH_STORE(label, kind, xop)                                               \
  label: {                                                           \
    OPERAND_FORM_START(first_, xop, 0);                                                           \
    (void)length_;                                                                          \
    if (__builtin_expect(top < room || DEPTH() < 1 || top->type != kValueInt, 0))           \
      goto L_PLAIN_FIRST;                                                                   \
    INT_OPERAND(first_, ip, 0, y_);                                                         \
    PAST_OPERAND(op_, ip - 1, first_);                                                      \
    const uint8_t* store_ = op_ + 1; /* after the operation */                              \
    uint32_t slot_ = uint32_t(intptr_t(I16(store_ + 1)) - 1);                               \
    if (__builtin_expect(slot_ == 0 || slot_ >= uint32_t(DEPTH()), 0)) goto L_PLAIN_FIRST;  \
    ScriptValue* to_ = top + slot_;                                                         \
    const uint32_t r_ = OPERATE_Y(kind, top->i, y_, xop);                                   \
    if (to_->type >= kValueFirstOwning) ReleaseOwnedValue(to_);                             \
    to_->type = kValueInt;                                                                  \
    to_->bits = r_;                                                                         \
    top->type = kValueNone;                                                                 \
    ++top;                                                                                  \
    if (store_[0] == 27) ip = store_ + 3;                                                   \
    else ip = store_ + 4;                                                                   \
    NEXT();                                                                                 \
  }
  // 13 a, then 13|14 x, operand y, op, then 70|75|80 and 27|146 c: L c = L a op' (x op y), the
  // sum counted from the stack the store sees (the result its top); a store onto the result's
  // own slot runs plainly. The plain sequence's pushes are all integers, so it makes nothing the
  // memory counters would see. The handler table of the code sends only the load's forms here,
  // so the form reads no map byte. `into` is 1 in a copy for a store into L a itself (`s = s +
// ...`), which the handler table chose by the bytes: that slot is inside the stack and holds an
// integer, so it needs no check and nothing released.
#define LOCAL_ACCUMULATE(label, kind, xop, yop, outer, into)                                \
  label: {                                                                                  \
    uintptr_t at_ = uintptr_t(intptr_t(I16(ip)) - 1);                                       \
    if (__builtin_expect(top - 2 < room || at_ >= uintptr_t(DEPTH()) ||                     \
                             top[at_].type != kValueInt, 0))                                \
      goto L_PLAIN_FIRST;                                                                   \
    const uint8_t* second_ = ip + 2;                                                        \
    INT_OPERAND(OPERAND_OPCODE(xop, second_[0]), second_ + 1, 1, x_);                       \
    const uint8_t* third_ = second_ + 3;                                                    \
    INT_OPERAND(OPERAND_OPCODE(yop, third_[0]), third_ + 1, 2, y_);                                              \
    PAST_OPERAND(op_, third_, OPERAND_OPCODE(yop, third_[0]));                              \
    const uint8_t* store_ = op_ + 2; /* after both operations */                            \
    /* from the result's slot, top - 1 */                                                   \
    uint32_t slot_ = (into) ? uint32_t(at_ + 1) : uint32_t(intptr_t(I16(store_ + 1)) - 1);  \
    if (!(into) && __builtin_expect(slot_ == 0 || slot_ > uint32_t(DEPTH()), 0))            \
      goto L_PLAIN_FIRST;                                                                   \
    ScriptValue* to_ = top - 1 + slot_;                                                     \
    const uint32_t term_ = OPERATE_Y(kind, x_, y_, yop);                                    \
    const uint32_t a_ = top[at_].u;                                                         \
    const uint8_t outer_ = OPERAND_OPCODE(outer, store_[-1]);                               \
    const uint32_t r_ = outer_ == 70 ? a_ + term_ : outer_ == 75 ? a_ - term_ : a_ * term_;     \
    if (!(into) && to_->type >= kValueFirstOwning) ReleaseOwnedValue(to_);                  \
    to_->type = kValueInt;                                                                  \
    to_->bits = r_;                                                                         \
    if (store_[0] == 27) ip = store_ + 3;                                                   \
    else ip = store_ + 4;                                                                   \
    NEXT();                                                                                 \
  }
  // The same into L c (27 c or 146 c after the operation, counted from the stack the store sees,
  // where the result is the top); a store onto the result's own slot runs plainly. `into` is 1
  // in a copy for a store into the local x itself (`s = s + 1`), chosen by the handler table of
  // the code: x's slot is inside the stack and holds an integer, with nothing to release.
#define OPERANDS_ARITH_STORE(label, kind, xop, yop, into)                                   \
  label: { /* 13|14 x, operand y, op, 27|146 c */                   \
    OPERAND_FORM_START(first_, xop, 0);                                                     \
    if (__builtin_expect(top - 1 < room, 0)) goto L_PLAIN_FIRST;                            \
    INT_OPERAND(first_, ip, 0, x_);                                                         \
    const uint8_t* second_ = ip + 2;                                                        \
    Y_OPERAND(yop, second_, 1, y_);                                                         \
    const uint8_t* store_ = second_ + OperandBytes(Y_OPCODE(yop, second_[0])) + 1;          \
    /* from the result's slot, top - 1 */                                                   \
    uint32_t slot_ = (into) ? uint32_t(I16(ip)) : uint32_t(intptr_t(I16(store_ + 1)) - 1); \
    if (!(into) && __builtin_expect(slot_ == 0 || slot_ > uint32_t(DEPTH()), 0))            \
      goto L_PLAIN_FIRST;                                                                   \
    ScriptValue* to_ = top - 1 + slot_;                                                     \
    uint32_t r_ = OPERATE_Y(kind, x_, y_, yop);                                             \
    if (!(into) && to_->type >= kValueFirstOwning) ReleaseOwnedValue(to_);                  \
    if (!(into)) to_->type = kValueInt;                                                     \
    to_->bits = r_;                                                                         \
    if ((xop) != 0) {                                                                       \
      if (store_[0] == 27) ip = store_ + 3;                                                 \
      else ip = store_ + 4;                                                                 \
      NEXT();                                                                               \
    }                                                                                       \
    if (length_ <= 9) NEXT_AT(ip - 1, length_, 8, 9, 9, 9);                                 \
    NEXT_AT(ip - 1, length_, 10, 11, 12, 13);                                               \
  }
  // 70|75|80 then 27 c or 146 c: the result goes into L c (counted from the stack the store
  // sees, where the result is the top); a store onto the result's own slot runs plainly.
#define ARITH_STORE_LOCAL(label, kind, length)                                                  \
  label: {                                                                                      \
    if (__builtin_expect(ip[localFusionMapDistance - 1] == 0, 0)) goto L_BAD;                   \
    uint32_t slot_ = uint32_t(intptr_t(I16(ip + 1)) - 1);                                       \
    if (__builtin_expect(DEPTH() < 2 || top[1].type != kValueInt || top->type != kValueInt ||  \
                             slot_ == 0 || slot_ >= uint32_t(DEPTH() - 1), 0))                 \
    { /* the plain operation, the store after it */                                             \
      if ((kind) == 0) goto L_70;                                                               \
      if ((kind) == 1) goto L_75;                                                               \
      goto L_80;                                                                                \
    }                                                                                           \
    ScriptValue* to_ = top + 1 + slot_;                                                         \
    uint32_t r_ = OPERATE(kind, top[1].i, top->i);                                              \
    if (to_->type >= kValueFirstOwning) ReleaseOwnedValue(to_);                                 \
    to_->type = kValueInt;                                                                      \
    to_->bits = r_;                                                                             \
    top[0].type = kValueNone;                                                                   \
    top[1].type = kValueNone;                                                                   \
    top += 2;                                                                                   \
    ip += (length);                                                                             \
    NEXT();                                                                                     \
  }
      // Every handler of every fused form, copy by copy, as FUSED_HANDLER_COPIES lists them.
#define INSTANTIATE_HANDLER(k, label, handler, ...) CALL(handler, label##_##k, k, __VA_ARGS__)
#define INSTANTIATE_COPY(form, count, name, handler, args, when) \
  REPEAT(count, INSTANTIATE_HANDLER, L_##form##name, handler, UNPAREN args)
      FUSED_HANDLER_COPIES(INSTANTIATE_COPY)
#undef INSTANTIATE_COPY
#undef INSTANTIATE_HANDLER
#undef LOCALS_COMPARE_JUMP
#undef LOCAL_CONST_COMPARE_JUMP
#undef LOCALS_ARITH
#undef TOP_ARITH_LOCAL
#undef LOCALS_STORE_ELEMENT
#undef LOCAL_ELEMENT
#undef ELEMENT_ARITH_LOCAL
#undef LOCAL_STEP_JUMP
#undef STEP_TEST_OPERAND
#undef LOCAL_STEP_OPERANDS_COMPARE
#undef LOCAL_STEP_COMPARE_JUMP
#undef LOCAL_FUSED
#undef LOADED_JUMP
#undef FUSED_SLOT
#undef STEPPED
#undef INT_TEST
#undef INT_ARITH
#undef OPERANDS_COMPARE_JUMP
#undef OPERAND_JUMP
#undef OPERAND_ARITH
#undef OPERANDS_ARITH
#undef OPERANDS_ARITH_STORE
#undef Y_OPERAND
#undef Y_OPCODE
#undef SMALL_OPERANDS
#undef LOCAL_THEN_OPERANDS_ARITH
#undef LOCAL_ACCUMULATE
#undef OPERAND_ARITH_STORE
#undef TOP_OPERANDS_ARITH
#undef PAST_OPERAND
#undef OPERAND_OPCODE
#undef ARITH_STORE_LOCAL
#undef COMPARE
#undef OPERATE
#undef OPERATE_Y
#undef INT_OPERAND
#undef NEXT_AT
      L_PLAIN_FIRST: {  // the plain first instruction of an operand form, by its own opcode
        switch (ip[localFusionMapDistance - 1] & 15) {
          case 1: case 2: case 3: case 4:
            ROOM();
            --top;
            top->type = kValueInt;
            top->bits = uint32_t(ip[localFusionMapDistance - 1] & 15) - 1;
            NEXT();
          case 5: goto L_5;
          case 6: goto L_6;
          case 7: goto L_7;
          case 13: goto L_13;
          case 14: goto L_14;
          default: goto L_BAD;
        }
      }
#undef FIRST_OPCODE
#undef FIRST_OPERAND_OPCODE
#undef OPERAND_FORM_START
      L_BAD:  // opcode 0 and every unassigned opcode
        --ip;
        FAIL();
#if LOOP_ONE_FAIL_BLOCK
      L_FAIL:
        SAVE();
        EndTask(engine, task);
        return 1;
#endif
    }
  }
#undef OP
#undef NEXT
#undef HANDLER_AT
#undef ROOM
#undef NEED
#undef PC
#undef SAVE
#undef REBASE
#undef RELOAD
#undef FAIL
#undef DEPTH
#undef POP
#undef JUMP
#undef LOCAL
#undef GLOBAL
#undef MEMBER
#undef VARIABLE
}
#undef KEEP_DISPATCH_JUMPS
#undef LOOP_STATE
#undef LOOP_REGISTER
#undef LOOP_KEEP
#undef LOOP_ONE_FAIL_BLOCK
#undef FUSED_HANDLER_COPIES
#undef CALL
#undef UNPAREN
#undef HANDLER_ADDRESS
#undef REPEAT
#undef REPEAT_1
#undef REPEAT_2
#undef REPEAT_3
#undef REPEAT_4
#undef REPEAT_5
#undef REPEAT_6
#undef REPEAT_7
#undef REPEAT_8
#undef REPEAT_9
#undef REPEAT_10
#undef REPEAT_11
#undef REPEAT_12
