// The project's fused forms as the dispatch loop runs them (the loop-body sequences and the forms
// over operands that the load writes besides the byte code's own, see KORVANE_FUSED_FORMS in
// loader.h): the check that their opcodes are free, the helpers of their handlers, the table of
// every copy of a handler (FUSED_HANDLER_COPIES, one per form and kind of operand a copy is
// made for) with what picks a copy at a code offset, and the handlers themselves as macros that
// interpreter.cpp instantiates inside its one dispatch function. Included by interpreter.cpp
// alone, after its loop helpers and inside its unit: a second includer would define the copy
// counters twice.
#pragma once

namespace {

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

// The handlers, as macros: each expands to one labelled handler inside ExecuteByteCode, where the
// loop's state (ip, top, room, the map distance), its macros (NEXT, FAIL, ROOM, DEPTH) and its
// labels (the plain handlers they fall back to) are in scope.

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
