// The byte-code interpreter: one dispatch loop over the linked code with pc, the top slot and
// the running object in locals, each opcode a few lines; calls, returns, launches, switches,
// objects and native calls; and the element and addition operations. Called by the run-list
// pass, the calls into scripts and itself. Every operand, variable index, jump target and
// switch table is checked against the code block, the stack or the variable array it names:
// a bad one ends the task as an error, never a read or write outside them.
#include "script/interpreter.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "script/containers.h"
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

// No two fused forms share an opcode, and none takes 0 or an opcode of the byte code itself.
constexpr bool FusedOpcodesAreFree() {
  bool taken[256] = {};
  for (int op = 0; op < 256; ++op) taken[op] = op == 0 || kAssigned.assigned[op];
  bool free = true;
#define FORM_OPCODES(form, count, opcode, ...)   \
  for (int k = 0; k < (count); ++k) {            \
    const int op = (opcode);                     \
    free = free && !taken[op];                   \
    taken[op] = true;                            \
  }
  KORVANE_FUSED_FORMS(FORM_OPCODES)
#undef FORM_OPCODES
  return free;
}
static_assert(FusedOpcodesAreFree(), "a fused form's opcode is taken twice");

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
      const TableEntry* entry = TableFindIntEntry(container->table, index->i);
      if (!entry) {
        index->bits = 0;
      } else if (entry->dataType <= kValueCodeAddress) {
        index->type = entry->dataType;
        index->bits = entry->dataBits;
      } else {
        const ScriptValue data = TableEntryData(entry);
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
    TableEntry* entry = TableFindEntry(container, index);
    if (entry) {
      const ScriptValue data = TableEntryData(entry);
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

// The handlers of a fused form (or of one of its copies for a kind of operand) are the labels
// p_0 .. p_<n-1>, one per opcode of the form in its order: HANDLERS(p, n) lists them.
#define HANDLERS_1(p) &&p##_0
#define HANDLERS_2(p) HANDLERS_1(p), &&p##_1
#define HANDLERS_3(p) HANDLERS_2(p), &&p##_2
#define HANDLERS_4(p) HANDLERS_3(p), &&p##_3
#define HANDLERS_5(p) HANDLERS_4(p), &&p##_4
#define HANDLERS_6(p) HANDLERS_5(p), &&p##_5
#define HANDLERS_7(p) HANDLERS_6(p), &&p##_6
#define HANDLERS_8(p) HANDLERS_7(p), &&p##_7
#define HANDLERS_9(p) HANDLERS_8(p), &&p##_8
#define HANDLERS_10(p) HANDLERS_9(p), &&p##_9
#define HANDLERS_11(p) HANDLERS_10(p), &&p##_10
#define HANDLERS_12(p) HANDLERS_11(p), &&p##_11
#define HANDLERS(p, n) {HANDLERS_##n(p)}

KEEP_DISPATCH_JUMPS int32_t ExecuteByteCode(ScriptEngine* engine, ScriptTask* task) {
  const uint8_t* const code = engine->code;
  const uint32_t codeSize = engine->codeSize;
  ScriptClassRecord* const global = engine->classes;
  const uint8_t* ip = code ? code + task->pc : nullptr;  // the next code byte to read
  ScriptValue* top = task->stackTop + task->sp;
  ScriptValue* bottom = task->stackTop;               // one past the deepest slot
  // The lowest top from which every instruction may still push kHeadroom slots unchecked.
  ScriptValue* room = task->stackTop - task->stackSize + kHeadroom;
  ObjectInstance* self = task->thisObject;
  // From an opcode to its byte in the fused-offset map.
  const intptr_t localFusionMapDistance = code ? LocalFusionMap(engine) - code : 0;
  ScriptValue one{};
  one.type = kValueInt;
  one.i = 1;

#define PC() uint32_t(ip - code)
#define SAVE() (task->pc = PC(), task->sp = int32_t(top - task->stackTop), task->thisObject = self)
#define REBASE() (bottom = task->stackTop, room = task->stackTop - task->stackSize + kHeadroom)
#define RELOAD() (top = task->stackTop + task->sp, REBASE())
#define FAIL()              \
  do {                      \
    SAVE();                 \
    EndTask(engine, task);  \
    return 1;               \
  } while (0)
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
      // Every fused form of the load's description, its k-th opcode to its k-th handler.
#define FORM_HANDLERS(form, count, opcode, ...)                    \
  {                                                                \
    static void* const handlers[] = HANDLERS(L_##form, count);     \
    for (int k = 0; k < (count); ++k) table[opcode] = handlers[k]; \
  }
      KORVANE_FUSED_FORMS(FORM_HANDLERS)
#undef FORM_HANDLERS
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
    static void* const stepCompares[4][12] = {HANDLERS(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP_BYTE, 12),
                                              HANDLERS(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP_WORD, 12),
                                              HANDLERS(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP_SMALL, 12),
                                              HANDLERS(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP_GLOBAL, 12)};
    static void* const localSmallAriths[10] = HANDLERS(L_OPERANDS_ARITH_LOCAL_SMALL, 10);
    static void* const localSmallArithStores[10] = HANDLERS(L_OPERANDS_ARITH_STORE_LOCAL_SMALL, 10);
    static void* const localByteArithStoresInto[10] = HANDLERS(L_OPERANDS_ARITH_STORE_LOCAL_BYTE_INTO, 10);
    static void* const localSmallArithStoresInto[10] = HANDLERS(L_OPERANDS_ARITH_STORE_LOCAL_SMALL_INTO, 10);
    static void* const localsArithsInto[3] = HANDLERS(L_LOCALS_ARITH_INTO, 3);
    // By which of the test's locals is the stepped one: its first, its second.
    static void* const stepLocalsCompares[2][12] = {HANDLERS(L_LOCAL_STEP_COMPARE_JUMP_FIRST, 12),
                                                    HANDLERS(L_LOCAL_STEP_COMPARE_JUMP_SECOND, 12)};
    static void* const accumulateAddLocalsInto[10] = HANDLERS(L_LOCAL_ACCUMULATE_ADD_LOCAL_INTO, 10);
    static void* const accumulateAddBytesInto[10] = HANDLERS(L_LOCAL_ACCUMULATE_ADD_BYTE_INTO, 10);
    static void* const accumulateAddLocals[10] = HANDLERS(L_LOCAL_ACCUMULATE_ADD_LOCAL, 10);
    static void* const localByteCompares[6] = HANDLERS(L_OPERANDS_COMPARE_JUMP_LOCAL_BYTE, 6);
    static void* const localByteAriths[10] = HANDLERS(L_OPERANDS_ARITH_LOCAL_BYTE, 10);
    static void* const localByteArithStores[10] = HANDLERS(L_OPERANDS_ARITH_STORE_LOCAL_BYTE, 10);
    static void* const localAriths[10] = HANDLERS(L_OPERAND_ARITH_LOCAL, 10);
    static void* const byteAriths[10] = HANDLERS(L_OPERAND_ARITH_BYTE, 10);
    static void* const byteArithStores[10] = HANDLERS(L_OPERAND_ARITH_STORE_BYTE, 10);
    static void* const wordArithStores[10] = HANDLERS(L_OPERAND_ARITH_STORE_WORD, 10);
    static void* const localByteTopAriths[3] = HANDLERS(L_TOP_OPERANDS_ARITH_LOCAL_BYTE, 3);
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
      // The copies for a byte constant divide by it as the machine does: not by 0 or -1, which
      // the operations' own rules serve. `kind` is the operation's index, `y` the byte.
      auto byteServes = [](uint32_t kind, uint8_t y) { return (kind != 3 && kind != 4) || (y != 0 && y != 0xFF); };
      // A form of one operand whose map byte names its kind.
      const uint8_t first = map[at] & 15;
      if (uint8_t(op - kOpOperandArith) < 10) {
        if (first == 13) threaded[at] = localAriths[op - kOpOperandArith];
        if (first == 5 && byteServes(op - kOpOperandArith, code[at + 1])) threaded[at] = byteAriths[op - kOpOperandArith];
      }
      for (uint32_t k = 0; k < 10; ++k) {
        if (op != kOpOperandArithStore[k]) continue;
        if (first == 5 && byteServes(k, code[at + 1])) threaded[at] = byteArithStores[k];
        if (first == 7) threaded[at] = wordArithStores[k];
      }
      // Forms of two operands whose map byte names a local first: the operations with a constant
      // 0..3 second; and the stores into the local x itself, with a byte or a constant 0..3 (27|146
      // c after the operation, c counted with the result on the top).
      if (first == 13 && at + 4 < codeSize && uint8_t(code[at + 3] - 1) < 4) {
        if (uint8_t(op - kOpOperandsArith) < 10) threaded[at] = localSmallAriths[op - kOpOperandsArith];
        if (uint8_t(op - kOpOperandsArithStore) < 10) threaded[at] = localSmallArithStores[op - kOpOperandsArithStore];
      }
      if (first == 13 && at + 4 < codeSize && code[at + 3] == 5) {
        if (uint8_t(op - kOpTopOperandsArith) < 3)
          threaded[at] = localByteTopAriths[op - kOpTopOperandsArith];
        if (uint8_t(op - kOpOperandsCompareJump) < 6) threaded[at] = localByteCompares[op - kOpOperandsCompareJump];
        if (uint8_t(op - kOpOperandsArith) < 10 && byteServes(op - kOpOperandsArith, code[at + 4]))
          threaded[at] = localByteAriths[op - kOpOperandsArith];
        if (uint8_t(op - kOpOperandsArithStore) < 10 && byteServes(op - kOpOperandsArithStore, code[at + 4]))
          threaded[at] = localByteArithStores[op - kOpOperandsArithStore];
      }
      if (first == 13 && uint8_t(op - kOpOperandsArithStore) < 10 && (code[at + 3] == 5 || uint8_t(code[at + 3] - 1) < 4)) {
        const uint32_t store = at + 3 + (code[at + 3] == 5 ? 2 : 1) + 1;
        if (uint64_t(store) + 3 <= codeSize &&
            int32_t(int16_t(U16(code + store + 1))) == int32_t(int16_t(U16(code + at + 1))) + 1) {
          if (code[at + 3] != 5) threaded[at] = localSmallArithStoresInto[op - kOpOperandsArithStore];
          else if (byteServes(op - kOpOperandsArithStore, code[at + 4]))
            threaded[at] = localByteArithStoresInto[op - kOpOperandsArithStore];
        }
      }
      for (uint32_t k = 0; k < 12; ++k) {
        if (op != kOpLocalStepOperandsCompareJump[k] || at + 14 > codeSize) continue;
        const uint8_t* test = code + U32(code + at + 10);
        const uint8_t second = test[3];
        const int kindOfSecond = second == 5 ? 0 : second == 7 ? 1 : uint8_t(second - 1) < 4 ? 2 : second == 14 ? 3 : -1;
        if (kindOfSecond >= 0 && U16(test + 1) == U16(code + at + 1)) threaded[at] = stepCompares[kindOfSecond][k];
      }
      // 13 a, 13 b, 70|75|80, 146 c with c the slot of a once the result is the top
      if (uint8_t(op - kOpLocalsArith) < 3 && at + 11 <= codeSize &&
          int32_t(int16_t(U16(code + at + 8))) == int32_t(int16_t(U16(code + at + 1))) + 1)
        threaded[at] = localsArithsInto[op - kOpLocalsArith];
      if (uint8_t(op - kOpLocalStepCompareJump) < 12 && at + 14 <= codeSize) {
        // 160|161 a, 50 T, with T a kOpLocalsCompareJump: 13 x, 13 y, 53..58
        const int16_t stepped = int16_t(U16(code + at + 1));
        const uint8_t* test = code + U32(code + at + 10);
        if (int16_t(U16(test + 1)) == stepped)
          threaded[at] = stepLocalsCompares[0][op - kOpLocalStepCompareJump];
        else if (int32_t(int16_t(U16(test + 4))) == int32_t(stepped) + 1)
          threaded[at] = stepLocalsCompares[1][op - kOpLocalStepCompareJump];
      }
      for (uint32_t k = 0; k < 10; ++k) {
        if (op != kOpLocalAccumulate[k] || at + 16 > codeSize) continue;
        // 13 a, 13|14 x, then the term's operand, the inner and the outer operation
        const uint8_t* third = code + at + 6;
        if (third[0] == 13 && third[4] == 70) threaded[at] = accumulateAddLocals[k];
        // The sum stored into L a itself, with a local x: the store's operand after the term's
        // operand, the inner and the outer operation.
        const uint8_t* store = third + OperandBytes(third[0]) + 2;
        const bool into = code[at + 3] == 13 && int32_t(int16_t(U16(store + 1))) == int32_t(int16_t(U16(code + at + 1))) + 1;
        if (into && third[0] == 13 && third[4] == 70) threaded[at] = accumulateAddLocalsInto[k];
        if (into && third[0] == 5 && third[3] == 70 && byteServes(k, third[1])) threaded[at] = accumulateAddBytesInto[k];
      }
    }
  }
  // The entry of the instruction at `at` is at threadedBase + 8 * at: one load from the code
  // address, where the opcode byte and then the table would be two.
  const uintptr_t threadedBase = reinterpret_cast<uintptr_t>(threaded) - sizeof(void*) * reinterpret_cast<uintptr_t>(code);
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
#define NEXT()                       \
  do {                               \
    const uint8_t* const at_ = ip++; \
    goto* HANDLER_AT(at_);           \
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
        NEED(1);
        LOCAL(var, I16(ip));
        LoadElementInline(var, top);
        ip += 3;
        NEXT();
      }
      // Each opcode of a family its own handler, with its own constant length: a length read
      // back from the code would hold the next instruction back until that read is done.
#define LOAD_ELEMENT(label, kind, length) \
  label: {                                \
    NEED(1);                              \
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
    NEED(1);                                                                    \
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
    NEED(1);                                                             \
    LOCAL(var, I16(ip));                                                 \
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
        task->hasResult = 0;
        task->argCount = uint16_t(count);
        task->args = top + 1;
        const NativeModuleRow* row = module < uint32_t(kModuleRowCount) && int32_t(module) < engine->moduleCount
                                         ? &engine->modules[module]
                                         : nullptr;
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
        NEED(1);
        LOCAL(var, I16(ip));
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
#define INT_TEST(kind, x, y)                                                      \
  ((kind) == 0 ? (x) != (y) : (kind) == 1 ? (x) == (y) : (kind) == 2 ? (x) < (y) \
   : (kind) == 3 ? (x) > (y) : (kind) == 4 ? !((x) > (y)) : !((x) < (y)))
#define INT_ARITH(kind, x, y) \
  ((kind) == 0 ? uint32_t((x) + (y)) : (kind) == 1 ? uint32_t((x) - (y)) : uint32_t((x) * (y)))
#define LOCALS_COMPARE_JUMP(kind)                               \
  L_LOCALS_COMPARE_JUMP_##kind: { /* 13 a, 13 b, 53..58 T */     \
    LOCAL_FUSED(2);                                             \
    FUSED_SLOT(x, I16(ip), 0);                                  \
    FUSED_SLOT(y, I16(ip + 3), 1);                              \
    if (x->type != kValueInt || y->type != kValueInt) goto L_13; \
    if (INT_TEST(kind, x->i, y->i)) LOADED_JUMP(U32(ip + 6));   \
    else ip += 10;                                              \
    NEXT();                                                     \
  }
#define LOCAL_CONST_COMPARE_JUMP(kind)                                \
  L_LOCAL_CONST_COMPARE_JUMP_##kind: { /* 13 a, push 0..3, 53..58 T */ \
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
#define TOP_ARITH_LOCAL(kind)                                                                          \
  L_TOP_ARITH_LOCAL_##kind: { /* 13 a, 70|75|80, 146 c: the top is the left operand */                 \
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
      LOCALS_COMPARE_JUMP(0) LOCALS_COMPARE_JUMP(1) LOCALS_COMPARE_JUMP(2)
      LOCALS_COMPARE_JUMP(3) LOCALS_COMPARE_JUMP(4) LOCALS_COMPARE_JUMP(5)
      LOCAL_CONST_COMPARE_JUMP(0) LOCAL_CONST_COMPARE_JUMP(1) LOCAL_CONST_COMPARE_JUMP(2)
      LOCAL_CONST_COMPARE_JUMP(3) LOCAL_CONST_COMPARE_JUMP(4) LOCAL_CONST_COMPARE_JUMP(5)
      LOCALS_ARITH(L_LOCALS_ARITH_0, 0, 0) LOCALS_ARITH(L_LOCALS_ARITH_1, 1, 0) LOCALS_ARITH(L_LOCALS_ARITH_2, 2, 0)
      LOCALS_ARITH(L_LOCALS_ARITH_INTO_0, 0, 1) LOCALS_ARITH(L_LOCALS_ARITH_INTO_1, 1, 1)
      LOCALS_ARITH(L_LOCALS_ARITH_INTO_2, 2, 1)
      TOP_ARITH_LOCAL(0) TOP_ARITH_LOCAL(1) TOP_ARITH_LOCAL(2)
#undef LOCALS_COMPARE_JUMP
#undef LOCAL_CONST_COMPARE_JUMP
#undef LOCALS_ARITH
#undef TOP_ARITH_LOCAL
      L_LOCALS_STORE_ELEMENT_0: {  // 13 a, 13 b, 24 c, 36: L c [L b] = L a
        LOCAL_FUSED(2);
        FUSED_SLOT(value, I16(ip), 0);
        FUSED_SLOT(index, I16(ip + 3), 1);
        FUSED_SLOT(container, I16(ip + 6), 2);
        // A double or 64-bit value is copied onto the stack first by the plain sequence, a
        // cell made and freed again that the memory counters see: that one runs plainly.
        if (index->type != kValueInt || (container->type != kValueTable && container->type != kValueArray) ||
            value->type == kValueDouble || value->type == kValueInt64)
          goto L_13;
        StoreElementInline(container, index, value);
        ip += 9;
        NEXT();
      }
      L_LOCAL_ELEMENT_0: {  // 13 a, 17 c: push element L a of container L c
        LOCAL_FUSED(1);
        FUSED_SLOT(index, I16(ip), 0);
        FUSED_SLOT(container, I16(ip + 3), 1);
        if (index->type != kValueInt) goto L_13;
        --top;
        top->type = kValueInt;
        top->bits = index->bits;
        LoadElementInline(container, top);
        ip += 5;
        NEXT();
      }
#define LOCAL_STEP_JUMP(label, sign, add)                                  \
  label: { /* 160|161 (a local stepped as a statement), then 50 T */        \
    uint32_t depth_ = ip[localFusionMapDistance - 1];                      \
    if (__builtin_expect(depth_ == 0, 0)) goto L_BAD;                      \
    ROOM();                                                                \
    /* The plain step ends the task on a local outside the stack. */       \
    if (__builtin_expect(DEPTH() < intptr_t(depth_), 0)) FAIL();           \
    FUSED_SLOT(var, I16(ip), 0);                                           \
    if (var->type == kValueInt) var->bits = uint32_t(var->u sign 1);       \
    else StepVariable(var, add, &one);                                     \
    JUMP(U32(ip + 9));                                                     \
    NEXT();                                                                \
  }
      LOCAL_STEP_JUMP(L_LOCAL_STEP_JUMP_0, +, true)
      LOCAL_STEP_JUMP(L_LOCAL_STEP_JUMP_1, -, false)
#undef LOCAL_STEP_JUMP
      // The step, then the operand test its jump lands on (a kOpOperandsCompareJump, whole
      // inside the code, which never changes after the load): operands it does not serve, or
      // pushes that would need room, run that test's own handler.
  // The test's second operand: read from the code, or in a copy for one kind of it that kind's
  // own read; 1 stands for the four constants 0..3 (push0..push3), whose value is the opcode - 1.
#define STEP_TEST_OPERAND(yop, at, out)                                                     \
  ((yop) == 1 ? ((out) = int32_t((at)[0]) - 1, true)                                       \
              : IntOperand(OPERAND_OPCODE(yop, (at)[0]), (at) + 1, top, DEPTH(), 1, global, &(out)))
#define LOCAL_STEP_OPERANDS_COMPARE(label, kind, sign, add, yop)                            \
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
        const uint32_t stepped_ = uint32_t(var->u sign 1);                                 \
        var->bits = stepped_;                                                              \
        if (__builtin_expect(((yop) != 0 || x->type == kValueInt) &&                       \
                                 STEP_TEST_OPERAND(yop, at_ + 3, y_), 1)) {                \
          /* the test's jump: after its local and its second operand */                   \
          PAST_OPERAND(jump_, at_ + 3, OPERAND_OPCODE(yop, at_[3]));                       \
          if (INT_TEST(kind, (yop) != 0 ? int32_t(stepped_) : x->i, y_)) {                 \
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
    if (var->type == kValueInt) var->bits = uint32_t(var->u sign 1);                       \
    else StepVariable(var, add, &one);                                                     \
    ip = at_ + 1;                                                                          \
    goto* HANDLER_AT(at_);                                                                 \
  }
  // Each with the test's second operand read from the code, and each in a copy for every other
  // kind of it, a byte, a word, a constant 0..3 and a global (a bound in a local makes the form
  // of two locals instead), which the handler table of the code chooses by what the test holds
  // where the test's local is the stepped one: the copy knows where the operand is and how
  // wide, and takes the counter from the step, so a loop's time does not hang on the kind of
  // its bound. Handler 2 * kind counts up, 2 * kind + 1 down.
#define LOCAL_STEP_OPERANDS_COMPARES(kind, up, down, yop, suffix)                                         \
  LOCAL_STEP_OPERANDS_COMPARE(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP##suffix##_##up, kind, +, true, yop)      \
  LOCAL_STEP_OPERANDS_COMPARE(L_LOCAL_STEP_OPERANDS_COMPARE_JUMP##suffix##_##down, kind, -, false, yop)
#define LOCAL_STEP_OPERANDS_COMPARE_KINDS(yop, suffix)                                                    \
  LOCAL_STEP_OPERANDS_COMPARES(0, 0, 1, yop, suffix) LOCAL_STEP_OPERANDS_COMPARES(1, 2, 3, yop, suffix)   \
  LOCAL_STEP_OPERANDS_COMPARES(2, 4, 5, yop, suffix) LOCAL_STEP_OPERANDS_COMPARES(3, 6, 7, yop, suffix)   \
  LOCAL_STEP_OPERANDS_COMPARES(4, 8, 9, yop, suffix) LOCAL_STEP_OPERANDS_COMPARES(5, 10, 11, yop, suffix)
      LOCAL_STEP_OPERANDS_COMPARE_KINDS(0, ) LOCAL_STEP_OPERANDS_COMPARE_KINDS(5, _BYTE)
      LOCAL_STEP_OPERANDS_COMPARE_KINDS(7, _WORD) LOCAL_STEP_OPERANDS_COMPARE_KINDS(1, _SMALL)
      LOCAL_STEP_OPERANDS_COMPARE_KINDS(14, _GLOBAL)
#undef LOCAL_STEP_OPERANDS_COMPARE_KINDS
#undef STEP_TEST_OPERAND
#undef LOCAL_STEP_OPERANDS_COMPARES
#undef LOCAL_STEP_OPERANDS_COMPARE
      // The step, then straight into the loop test its jump lands on; the load saw that test
      // there, whole, inside the code, and the code never changes after the load.
  // Its map byte is the depth both the step and the test need. When the stack is that deep, the
  // test's pushes need no room and the stepped local is an integer, the whole turn is done here;
  // otherwise the step checks its own depth (its operand) and the test runs as it stands.
  // `after` runs once the test stays in the loop, with test_ the test's offset and at_ its code;
  // it may start the next turn with `continue`, since nothing in a turn moves the stack.
  // `counter` is 1 in a copy for a test whose first local is the stepped one, 2 for one whose
  // second is, 0 otherwise: the copy takes that operand from the step, with no slot to find and
  // no type to test again.
#define LOCAL_STEP_COMPARE_JUMP(kind, label, sign, add, after, counter)         \
  label: {                                                                      \
    uint32_t below_ = uint32_t(ip[localFusionMapDistance - 1]) - 1;             \
    if (__builtin_expect(top - 1 >= room && below_ < uint32_t(DEPTH()), 1)) {   \
      FUSED_SLOT(var, I16(ip), 0);                                              \
      uint32_t test_ = U32(ip + 9);                                             \
      const uint8_t* at_ = code + test_;                                        \
      FUSED_SLOT(x, (counter) == 1 ? I16(ip) : I16(at_ + 1), 0);                \
      FUSED_SLOT(y, (counter) == 2 ? I16(ip) + 1 : I16(at_ + 4), 1);            \
      while (__builtin_expect(var->type == kValueInt, 1)) {                     \
        const uint32_t stepped_ = uint32_t(var->u sign 1);                      \
        var->bits = stepped_;                                                   \
        if (((counter) != 1 && x->type != kValueInt) ||                         \
            ((counter) != 2 && y->type != kValueInt)) {                         \
          ip = at_ + 1;                                                         \
          goto L_13;                                                            \
        }                                                                       \
        const int32_t xi_ = (counter) == 1 ? int32_t(stepped_) : x->i;          \
        const int32_t yi_ = (counter) == 2 ? int32_t(stepped_) : y->i;          \
        if (INT_TEST(kind, xi_, yi_)) {                                         \
          LOADED_JUMP(U32(at_ + 7));                                            \
          NEXT();                                                               \
        }                                                                       \
        after                                                                   \
      }                                                                         \
    }                                                                           \
    if (below_ == ~0u) goto L_BAD;                                              \
    ROOM();                                                                     \
    if (__builtin_expect(DEPTH() < intptr_t(I16(ip)), 0)) FAIL();               \
    FUSED_SLOT(var, I16(ip), 0); /* after ROOM, which may move the stack */     \
    if (var->type == kValueInt) var->bits = uint32_t(var->u sign 1);            \
    else StepVariable(var, add, &one);                                          \
    ip = code + U32(ip + 9) + 1;                                                \
    goto L_LOCALS_COMPARE_JUMP_##kind;                                          \
  }
  // Straight from the test's address to the instruction after it, so the next turn's code
  // address waits on one load and one add.
#define AFTER_TEST_DISPATCH \
  (void)test_;              \
  ip = at_ + 12;            \
  goto* HANDLER_AT(ip - 1);
  // Handler 2 * kind counts up, 2 * kind + 1 down.
#define LOCAL_STEP_COMPARE_JUMPS(kind, up, down)                                                                \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_##up, +, true, AFTER_TEST_DISPATCH, 0)                \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_##down, -, false, AFTER_TEST_DISPATCH, 0)             \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_FIRST_##up, +, true, AFTER_TEST_DISPATCH, 1)          \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_FIRST_##down, -, false, AFTER_TEST_DISPATCH, 1)       \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_SECOND_##up, +, true, AFTER_TEST_DISPATCH, 2)         \
  LOCAL_STEP_COMPARE_JUMP(kind, L_LOCAL_STEP_COMPARE_JUMP_SECOND_##down, -, false, AFTER_TEST_DISPATCH, 2)
      LOCAL_STEP_COMPARE_JUMPS(0, 0, 1) LOCAL_STEP_COMPARE_JUMPS(1, 2, 3) LOCAL_STEP_COMPARE_JUMPS(2, 4, 5)
      LOCAL_STEP_COMPARE_JUMPS(3, 6, 7) LOCAL_STEP_COMPARE_JUMPS(4, 8, 9) LOCAL_STEP_COMPARE_JUMPS(5, 10, 11)
#undef AFTER_TEST_DISPATCH
#undef LOCAL_STEP_COMPARE_JUMPS
#undef LOCAL_STEP_COMPARE_JUMP
#undef LOCAL_FUSED
#undef LOADED_JUMP
#undef FUSED_SLOT
#undef INT_TEST
#undef INT_ARITH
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
#define OPERAND_JUMP(kind)                                                         \
  L_OPERAND_JUMP_##kind: { /* operand y, 53..58 T: the top against y */            \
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
#define OPERAND_ARITH(label, kind, xop, xLength)                                    \
  label: { /* operand y, op: top = top op y */                    \
    OPERAND_FORM_START(first_, xop, xLength);                                                  \
    if (__builtin_expect(top < room || DEPTH() < 1 || top->type != kValueInt, 0)) \
      goto L_PLAIN_FIRST;                                                          \
    INT_OPERAND(first_, ip, 0, y_);                                                \
    top->bits = OPERATE_Y(kind, top->i, y_, xop);                                  \
    NEXT_AT(ip - 1, length_, 2, 3, 4, 6);                                          \
  }
#define OPERANDS_ARITH(label, kind, xop, yop)                                      \
  label: { /* 13|14 x, operand y, op: push x op y */             \
    OPERAND_FORM_START(first_, xop, (yop) == SMALL_OPERANDS ? 5 : 6);              \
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
#define LOCAL_THEN_OPERANDS_ARITH(kind)                                            \
  L_LOCAL_THEN_OPERANDS_ARITH_##kind: {                                            \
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
#define OPERANDS_ARITH_STORE_INTO(label, kind, xop, yop, into)                              \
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
#define ARITH_STORE_LOCAL(label, kind, length, plain)                                           \
  label: {                                                                                      \
    if (__builtin_expect(ip[localFusionMapDistance - 1] == 0, 0)) goto L_BAD;                   \
    uint32_t slot_ = uint32_t(intptr_t(I16(ip + 1)) - 1);                                       \
    if (__builtin_expect(DEPTH() < 2 || top[1].type != kValueInt || top->type != kValueInt ||  \
                             slot_ == 0 || slot_ >= uint32_t(DEPTH() - 1), 0))                 \
      goto plain;                                                                               \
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
      // Each of the forms of two operands also in a copy for a local and a byte constant, the
      // commonest pair (`i % 6`, `i < 100`), chosen by the handler table of the code.
#define OPERANDS_FORM(form, kind)                            \
  form(L_##form##_##kind, kind, 0, 0)                        \
  form(L_##form##_LOCAL_BYTE_##kind, kind, 13, 5)
      OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 0) OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 1)
      OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 2) OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 3)
      OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 4) OPERANDS_FORM(OPERANDS_COMPARE_JUMP, 5)
      // The operations of a local and a constant 0..3 (`i % 3`) in copies too (a test of a local
      // against one has a form of its own).
#define OPERANDS_SMALL_FORM(form, kind) form(L_##form##_LOCAL_SMALL_##kind, kind, 13, SMALL_OPERANDS)
      OPERANDS_SMALL_FORM(OPERANDS_ARITH, 0) OPERANDS_SMALL_FORM(OPERANDS_ARITH, 1)
      OPERANDS_SMALL_FORM(OPERANDS_ARITH, 2) OPERANDS_SMALL_FORM(OPERANDS_ARITH, 3)
      OPERANDS_SMALL_FORM(OPERANDS_ARITH, 4) OPERANDS_SMALL_FORM(OPERANDS_ARITH, 5)
      OPERANDS_SMALL_FORM(OPERANDS_ARITH, 6) OPERANDS_SMALL_FORM(OPERANDS_ARITH, 7)
      OPERANDS_SMALL_FORM(OPERANDS_ARITH, 8) OPERANDS_SMALL_FORM(OPERANDS_ARITH, 9)
#undef OPERANDS_SMALL_FORM
      OPERAND_JUMP(0) OPERAND_JUMP(1) OPERAND_JUMP(2) OPERAND_JUMP(3) OPERAND_JUMP(4) OPERAND_JUMP(5)
      // The forms of one operand, each also in copies for a local and a byte constant.
#define OPERAND_ARITHS(kind)                                 \
  OPERAND_ARITH(L_OPERAND_ARITH_##kind, kind, 0, 0)          \
  OPERAND_ARITH(L_OPERAND_ARITH_LOCAL_##kind, kind, 13, 4)   \
  OPERAND_ARITH(L_OPERAND_ARITH_BYTE_##kind, kind, 5, 3)
      OPERAND_ARITHS(0) OPERAND_ARITHS(1) OPERAND_ARITHS(2) OPERAND_ARITHS(3) OPERAND_ARITHS(4)
      OPERAND_ARITHS(5) OPERAND_ARITHS(6) OPERAND_ARITHS(7) OPERAND_ARITHS(8) OPERAND_ARITHS(9)
#undef OPERAND_ARITHS
      OPERANDS_FORM(OPERANDS_ARITH, 0) OPERANDS_FORM(OPERANDS_ARITH, 1) OPERANDS_FORM(OPERANDS_ARITH, 2)
      OPERANDS_FORM(OPERANDS_ARITH, 3) OPERANDS_FORM(OPERANDS_ARITH, 4) OPERANDS_FORM(OPERANDS_ARITH, 5)
      OPERANDS_FORM(OPERANDS_ARITH, 6) OPERANDS_FORM(OPERANDS_ARITH, 7) OPERANDS_FORM(OPERANDS_ARITH, 8)
      OPERANDS_FORM(OPERANDS_ARITH, 9)
      // The forms that store their result also in copies for a store into the local x itself,
      // with a byte constant or a constant 0..3 (`s = s - 2`).
#define OPERANDS_ARITH_STORE(label, kind, xop, yop) OPERANDS_ARITH_STORE_INTO(label, kind, xop, yop, 0)
#define OPERANDS_ARITH_STORES(kind)                                                                   \
  OPERANDS_FORM(OPERANDS_ARITH_STORE, kind)                                                           \
  OPERANDS_ARITH_STORE_INTO(L_OPERANDS_ARITH_STORE_LOCAL_SMALL_##kind, kind, 13, SMALL_OPERANDS, 0)   \
  OPERANDS_ARITH_STORE_INTO(L_OPERANDS_ARITH_STORE_LOCAL_BYTE_INTO_##kind, kind, 13, 5, 1)            \
  OPERANDS_ARITH_STORE_INTO(L_OPERANDS_ARITH_STORE_LOCAL_SMALL_INTO_##kind, kind, 13, SMALL_OPERANDS, 1)
      OPERANDS_ARITH_STORES(0) OPERANDS_ARITH_STORES(1) OPERANDS_ARITH_STORES(2) OPERANDS_ARITH_STORES(3)
      OPERANDS_ARITH_STORES(4) OPERANDS_ARITH_STORES(5) OPERANDS_ARITH_STORES(6) OPERANDS_ARITH_STORES(7)
      OPERANDS_ARITH_STORES(8) OPERANDS_ARITH_STORES(9)
#undef OPERANDS_ARITH_STORES
      LOCAL_THEN_OPERANDS_ARITH(0) LOCAL_THEN_OPERANDS_ARITH(1) LOCAL_THEN_OPERANDS_ARITH(2)
      LOCAL_THEN_OPERANDS_ARITH(3) LOCAL_THEN_OPERANDS_ARITH(4) LOCAL_THEN_OPERANDS_ARITH(5)
      LOCAL_THEN_OPERANDS_ARITH(6) LOCAL_THEN_OPERANDS_ARITH(7) LOCAL_THEN_OPERANDS_ARITH(8)
      LOCAL_THEN_OPERANDS_ARITH(9)
      OPERANDS_FORM(TOP_OPERANDS_ARITH, 0) OPERANDS_FORM(TOP_OPERANDS_ARITH, 1)
      OPERANDS_FORM(TOP_OPERANDS_ARITH, 2)
#undef OPERANDS_FORM
      // Each also in copies for a byte and a word constant (`% 1000003`).
#define OPERAND_ARITH_STORES(kind)                                   \
  OPERAND_ARITH_STORE(L_OPERAND_ARITH_STORE_##kind, kind, 0)         \
  OPERAND_ARITH_STORE(L_OPERAND_ARITH_STORE_BYTE_##kind, kind, 5)    \
  OPERAND_ARITH_STORE(L_OPERAND_ARITH_STORE_WORD_##kind, kind, 7)
      OPERAND_ARITH_STORES(0) OPERAND_ARITH_STORES(1) OPERAND_ARITH_STORES(2) OPERAND_ARITH_STORES(3)
      OPERAND_ARITH_STORES(4) OPERAND_ARITH_STORES(5) OPERAND_ARITH_STORES(6) OPERAND_ARITH_STORES(7)
      OPERAND_ARITH_STORES(8) OPERAND_ARITH_STORES(9)
#undef OPERAND_ARITH_STORES
      // Each also in a copy for a sum of a local term (`s = s + (i ~ j)`), and in copies for a
      // local's sum into that local, of a local term or one with a byte constant (`s = s + i %
      // 7`), chosen by the handler table of the code.
#define LOCAL_ACCUMULATES(kind)                                                     \
  LOCAL_ACCUMULATE(L_LOCAL_ACCUMULATE_##kind, kind, 0, 0, 0, 0)                     \
  LOCAL_ACCUMULATE(L_LOCAL_ACCUMULATE_ADD_LOCAL_##kind, kind, 0, 13, 70, 0)         \
  LOCAL_ACCUMULATE(L_LOCAL_ACCUMULATE_ADD_LOCAL_INTO_##kind, kind, 13, 13, 70, 1)   \
  LOCAL_ACCUMULATE(L_LOCAL_ACCUMULATE_ADD_BYTE_INTO_##kind, kind, 13, 5, 70, 1)
      LOCAL_ACCUMULATES(0) LOCAL_ACCUMULATES(1) LOCAL_ACCUMULATES(2) LOCAL_ACCUMULATES(3) LOCAL_ACCUMULATES(4)
      LOCAL_ACCUMULATES(5) LOCAL_ACCUMULATES(6) LOCAL_ACCUMULATES(7) LOCAL_ACCUMULATES(8) LOCAL_ACCUMULATES(9)
#undef LOCAL_ACCUMULATES
      ARITH_STORE_LOCAL(L_ARITH_MOVE_LOCAL_0, 0, 3, L_70) ARITH_STORE_LOCAL(L_ARITH_MOVE_LOCAL_1, 1, 3, L_75)
      ARITH_STORE_LOCAL(L_ARITH_MOVE_LOCAL_2, 2, 3, L_80) ARITH_STORE_LOCAL(L_ARITH_STORE_LOCAL_0, 0, 4, L_70)
      ARITH_STORE_LOCAL(L_ARITH_STORE_LOCAL_1, 1, 4, L_75) ARITH_STORE_LOCAL(L_ARITH_STORE_LOCAL_2, 2, 4, L_80)
#undef OPERANDS_COMPARE_JUMP
#undef OPERAND_JUMP
#undef OPERAND_ARITH
#undef OPERANDS_ARITH
#undef OPERANDS_ARITH_STORE
#undef OPERANDS_ARITH_STORE_INTO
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
#undef HANDLERS_1
#undef HANDLERS_2
#undef HANDLERS_3
#undef HANDLERS_4
#undef HANDLERS_5
#undef HANDLERS_6
#undef HANDLERS_7
#undef HANDLERS_8
#undef HANDLERS_9
#undef HANDLERS_10
#undef HANDLERS_11
#undef HANDLERS_12
#undef HANDLERS
