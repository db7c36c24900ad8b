// The byte-code interpreter's dispatch loop: one function (ExecuteByteCode) over the linked code
// with pc, the top slot and the running object in locals, each opcode a few lines; pushes,
// variables, elements, jumps, arithmetic, calls, returns, launches, switches and native calls,
// and the byte code's own fused opcodes (140-177), in the order of the opcode table. The
// project's fused forms that the load writes besides are instantiated inside the loop from
// interpreter_fused.h; the element and addition operations it shares with the natives are in
// interpreter_values.cpp, the object opcodes' operations in interpreter_objects.cpp. Called by
// the run-list pass, the calls into scripts and itself. Every operand, variable index, jump
// target and switch table is checked against the code block, the stack or the variable array it
// names: a bad one ends the task as an error, never a read or write outside them.
#include "script/interpreter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/deferred_frees.h"
#include "core/memory.h"
#include "platform/heap.h"
#include "script/containers.h"
#include "script/fused_handler_copies.h"
#include "script/interpreter_internal.h"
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


// Free slots every instruction may push without its own check (calls push two).
constexpr int32_t kHeadroom = 2;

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

int32_t TextCompare(const char* a, const char* b) { return std::strcmp(a, b); }

// Stack growth: the new top slot, or null when the stack may not grow. The loop's own top
// never has its address taken, so the compiler can keep it in a register across the stores
// into values.
ScriptValue* GrowStack(ScriptEngine* engine, ScriptTask* task, int32_t slots, ScriptValue* top) {
  ScriptValue* moved = top;
  return GrowTaskStack(engine, task, slots, &moved) ? moved : nullptr;
}

}  // namespace

// The project's fused forms: their tables, the choice of a handler copy per code offset and the
// handlers as macros, part of this unit (they use the helpers above).
#include "script/interpreter_fused.h"

// Every handler keeps its own dispatch jump: merged tails would funnel all dispatches through
// one indirect jump, which the processor then predicts far worse than one jump per handler.
#if defined(__GNUC__) && !defined(__clang__)
// Nor may the operand forms' few kinds of operand become a jump table: a table jump would cost
// them an indirect jump of their own, where two compares are predicted per site.
#define KEEP_DISPATCH_JUMPS __attribute__((optimize("no-crossjumping", "no-gcse", "no-jump-tables")))
#else
#define KEEP_DISPATCH_JUMPS
#endif

int32_t CallModuleNative(ScriptEngine* engine, ScriptTask* task, const NativeModuleRow* row, int32_t function,
                         int32_t count, ScriptValue* countSlot) {
  // Inside a script event, what the native frees is kept until the outermost event (and the
  // native that raised it) has returned.
  const bool hold = gScriptEventDepth > 0;
  if (hold) OsHoldFreesBegin();
  ++gScriptRaiserDepth;
  // What the native frees waits for the end of the outermost stretch: the frame's end in the
  // game, this native's own end when it is called outside a frame.
  DeferredFreesBegin();
  NativeCall call{task, RefTask(task), engine->taskEnds, engine->nativeCalls, countSlot, count, nullptr};
  engine->nativeCalls = &call;
  const int32_t went = row->dispatcher(engine->seModuleIndex, task, function, count, countSlot + 1);
  engine->nativeCalls = call.outer;
  EndNativeCall(engine, &call);
  DeferredFreesEnd();
  --gScriptRaiserDepth;
  if (hold) OsHoldFreesEnd();
  if (gScriptRaiserDepth == 0 && gScriptEventDepth == 0) ReleaseHeldScriptFrees();
  return went;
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
          if (CallModuleNative(engine, task, row, int32_t(function), count, top) == 0) return 0;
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
      // The project's fused forms: every handler of every copy, as FUSED_HANDLER_COPIES lists
      // them, from the handler macros of interpreter_fused.h.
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
