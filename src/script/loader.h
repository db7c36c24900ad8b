// The compiled-script loader and its code passes: reading a "STOR" file into the engine
// context (classes, methods, fields, statics, patch records, string pool, code), checking the
// code before anything runs, linking it (host byte order, natives bound by name), fusing
// frequent sequences and threading jumps, and unloading it again. Called by the game loop, the
// story reload, the save-game reader and the tests. A file that fails any check leaves a
// failed load, never an overrun or a hang.
#pragma once

#include <cstdint>

#include "script/engine.h"

// Bytes of zeros kept after the code block, so an instruction that starts inside the code can
// read its longest fixed operand without leaving the block; falling off the end meets opcode 0.
constexpr uint32_t kCodePadding = 16;

// Loop-body sequences over locals that the fusion pass also rewrites, into opcodes no compiled
// script may hold: their first opcode byte becomes one of these, and a byte per code offset,
// kept behind the padding, marks where the pass put one (0 nowhere, else the stack depth the
// fused form needs for every local it names to lie inside the stack). The same byte anywhere else is an
// unassigned opcode as before. Each keeps the plain sequence's bytes after its first, and runs
// that sequence whenever its operands are not the integers and slots it was made for.
constexpr uint8_t kOpLocalsCompareJump = 180;  // 13 a, 13 b, 53..58 T        (+ 0..5)
constexpr uint8_t kOpLocalsArith = 186;        // 13 a, 13 b, 70|75|80, 146 c (+ 0..2)
constexpr uint8_t kOpTopArithLocal = 189;      // 13 a, 70|75|80, 146 c       (+ 0..2)
constexpr uint8_t kOpLocalsStoreElement = 192; // 13 a, 13 b, 24 c, 36
constexpr uint8_t kOpLocalElement = 193;       // 13 a, 17 c
constexpr uint8_t kOpLocalConstCompareJump = 194;  // 13 a, 1..4, 53..58 T     (+ 0..5)
constexpr uint8_t kOpLocalStepJump = 200;      // 160|161 a, 50 T             (+ 0..1)
// A kOpLocalStepJump whose jump lands on a kOpLocalsCompareJump: the loop's step and its test
// in one dispatch. + 2 * the compare's 0..5 + 0 (step up) or 1 (step down).
constexpr uint8_t kOpLocalStepCompareJump = 202;
// Forms over operands: an operand is a push of a local (13), a global (14) or an integer
// constant (1..7). Their map byte is the sequence's length times 16 plus, when the first
// instruction pushes an operand, the opcode it had in the file (so a form that falls back to
// the plain sequence knows where it starts). They serve integers only: any other value runs the
// plain sequence.
constexpr uint8_t kOpOperandsCompareJump = 214;  // 13|14 x, operand y, 53..58 T    (+ 0..5)
constexpr uint8_t kOpOperandJump = 220;          // operand y, 53..58 T: the top against y (+ 0..5)
// The operations these serve, in this order: 70 75 80 81 82 83 84 85 88 89.
constexpr uint8_t kOpOperandArith = 226;         // operand y, op: top = top op y        (+ 0..9)
constexpr uint8_t kOpOperandsArith = 236;        // 13|14 x, operand y, op: push x op y  (+ 0..9)
constexpr uint8_t kOpArithMoveLocal = 246;       // 70|75|80, 27 c: L c = a op b, both popped (+ 0..2)
constexpr uint8_t kOpArithStoreLocal = 249;      // 70|75|80, 146 c: the same             (+ 0..2)
constexpr uint8_t kOpLocalFusionLast = 251;
// Below the loop-body range, in a run of opcodes no compiled script holds either:
constexpr uint8_t kOpOperandsArithStore = 59;    // 13|14 x, operand y, op, 27|146 c: L c = x op y (+ 0..9)
constexpr uint8_t kOpOperandsArithStoreLast = 68;
// 13 a, then a kOpOperandsArith sequence: L a pushed, then x op y, in one dispatch (a statement
// that starts from a local, as `s = s + i % 7` does). Index: the operation, in the order of
// kOpOperandArith; from runs of opcodes no compiled script holds.
constexpr uint8_t kOpLocalThenOperandsArith[10] = {96, 97, 98, 99, 103, 104, 105, 106, 107, 108};
// 13 a, then a kOpOperandsArith sequence, then 70|75|80 and 27|146 c: L c = L a op' (x op y),
// the statement that adds a term to a local (`s = s + (i ~ j)`) in one dispatch. Index: the
// inner operation, in the order of kOpOperandArith; the outer one is read from its byte.
constexpr uint8_t kOpLocalAccumulate[10] = {37, 38, 39, 49, 126, 127, 128, 129, 137, 138};
// operand y, op, 27|146 c: L c = top op y, the top popped (an assignment whose last step takes
// an operand, as `s = (s * 3 + i) % 1000003` ends). Index: the operation, as kOpOperandArith.
constexpr uint8_t kOpOperandArithStore[10] = {139, 154, 155, 156, 157, 158, 159, 168, 169, 178};
// 13|14 x, operand y, op, then 70|75|80: top = top op' (x op y), an expression that adds,
// subtracts or multiplies by a term of two operands. Index: the outer operation (+ 0..2); the
// inner one is read from its byte.
constexpr uint8_t kOpTopOperandsArith = 252;
// A kOpLocalStepJump whose jump lands on a kOpOperandsCompareJump whose first operand is a
// local: the step and that test in one dispatch. Index 2 * the test's 0..5 + 0 (step up) or 1
// (step down), from two runs of opcodes no compiled script holds; the map byte is the step's
// depth.
constexpr uint8_t kOpLocalStepOperandsCompareJump[12] = {112, 113, 114, 115, 116, 117, 118, 119, 122, 123, 124, 125};
// 17 c, 13 a, 70|75|80, 146 d: L d = L c [top] op L a, the key popped (the sum of elements read
// at keys computed on the stack, `s = s + t[k + 1]`). Index: the operation, as kStepArith tells
// them apart; from the last opcodes no compiled script holds.
constexpr uint8_t kOpElementArithLocal[3] = {69, 109, 179};

// The steps of a fused form's plain sequence: each matches one instruction of the linked code
// (or, the last three, none: a look at what follows or at where the jump before lands). Some
// steps read what an earlier step of the same sequence saw: the local it pushed, the operation
// it did, the constant it pushed (turned over by a "not" between them).
enum FusedStep : uint8_t {
  kStepLocal,              // 13 a: a local pushed
  kStepVariable,           // 13|14 x: a local or a global pushed
  kStepOperand,            // 1..7|13|14 y: an integer constant, a local or a global pushed
  kStepSmallConstant,      // 1..4: the constant 0..3 pushed
  kStepTest,               // 53..58 T: a comparison of the two top values that jumps
  kStepArith,              // 70|75|80: add, subtract, multiply
  kStepOperation,          // 70 75 80 81 82 83 84 85 88 89: the operations of the operand forms
  kStepStoreLocal,         // 146 c: a store into a local and a pop (fused on its own before)
  kStepMoveLocal,          // 27 c: the top moved into a local
  kStepIntoLocal,          // 27|146 c: either of the two
  kStepLocalElement,       // 17 c: the top replaced by the element it keys in the container in a local
  kStepStoreLocalElement,  // 24 c: an element of the container in a local stored
  kStepPop,                // 36
  kStepLocalStep,          // 160|161 a: a local stepped up or down by one (fused on its own before)
  kStepJump,               // 50 T
  kStepAnyVariable,        // 13|14|15 x: a local, a global or a member pushed
  kStepTopLocal,           // 13 1: a copy of the top pushed
  kStepElement,            // 16: [container][index] -> [element]
  kStepStoreElement,       // 23: [container][index][value] -> [value]
  kStepCopyToVariable,     // 20|21|22 c: the top copied into a local, a global or a member
  kStepCopyToLocal,        // 20 c
  kStepCopyBack,           // 20 a + 1: the top copied into the local the last 13 a pushed
  kStepPopMany,            // 35 n
  kStepPushOne,            // 2
  kStepAddOrSubtract,      // 70|75
  kStepUndo,               // 75 after a 70, 70 after a 75
  kStepReturn,             // 131
  kStepNot,                // 100
  kStepConstant,           // 1|2: the constant 0 or 1 pushed
  kStepConditional,        // 52|51 T
  kStepDecidedJump,        // 51|52 T on the constant: it jumps (k 0) or falls through (k 1)
  kStepJumpToDecided,      // 50 T, whose chain of jumps ends at a kStepDecidedJump on the constant
  kStepNotIntoLocal,       // no instruction: what follows is no 27|146
  kStepOntoLocalsTest,     // no instruction: the jump before lands on a LOCALS_COMPARE_JUMP
  kStepOntoLocalTest,      // the same, on an OPERANDS_COMPARE_JUMP or LOCAL_CONST_COMPARE_JUMP of a local
};

// What the fused-offset map byte of a form holds: the stack depth its locals need (the
// loop-body forms), its length and first opcode (the operand forms), or, for a form made from
// another already in place and the one its jump lands on, the deeper of their two needs. The
// byte code's own fused forms (140 to 177, kMapNone) have none: any compiled script may hold
// them, the load rewrites only their opcode byte, and it tries them at every instruction of its
// first pass, inside a sequence it rewrote as well; kMapNoneWhole rewrites every byte of the
// first instruction into the opcode.
enum FusedMapKind : uint8_t { kMapDepth, kMapLength, kMapOnto, kMapNone, kMapNoneWhole };

// Every fused form the load writes, one row each, in the order the load tries them at an
// instruction (the first whose whole sequence is there wins, so a longer sequence comes before
// one it starts with): its name, how many opcodes it has, its k-th opcode, its map byte, the step
// whose opcode picks k (-1: none), and the steps of the plain sequence it stands for. The loader
// matches the code against these steps: the byte code's own forms first (kMapNone*), then, after
// the jumps are threaded, the project's. The interpreter runs the byte code's own forms by their
// opcodes; it lays its handler table for the project's forms out from this list (handlers
// L_<name>_0 .. L_<name>_<count - 1>), and checks as it is compiled that no two of them share an
// opcode and none takes one of the byte code's own.
#define KORVANE_FUSED_FORMS(X)                                                                                 \
  X(VARIABLE_ELEMENT, 3, 140 + k, kMapNone, 0, kStepAnyVariable, kStepElement)                                 \
  X(VARIABLE_STORE_ELEMENT_POP, 3, 151 + k, kMapNone, 0, kStepAnyVariable, kStepStoreElement, kStepPop)        \
  X(VARIABLE_STORE_ELEMENT, 3, 143 + k, kMapNone, 0, kStepAnyVariable, kStepStoreElement)                      \
  X(RETURN_TOP, 1, 131, kMapNoneWhole, -1, kStepTopLocal, kStepCopyBack, kStepPop, kStepReturn)                \
  X(STEP_LOCAL_STATEMENT, 2, 160 + k, kMapNone, 2, kStepLocal, kStepPushOne, kStepAddOrSubtract, kStepCopyBack, \
    kStepPop)                                                                                                  \
  X(STEP_LOCAL_OLD_STATEMENT, 2, 162 + k, kMapNone, 2, kStepLocal, kStepPushOne, kStepAddOrSubtract,           \
    kStepCopyBack, kStepPushOne, kStepUndo, kStepPop)                                                          \
  X(STEP_LOCAL_OLD_VALUE, 2, 166 + k, kMapNone, 2, kStepLocal, kStepPushOne, kStepAddOrSubtract, kStepCopyBack, \
    kStepPushOne, kStepUndo)                                                                                   \
  X(STEP_LOCAL_NEW_VALUE, 2, 164 + k, kMapNone, 2, kStepLocal, kStepPushOne, kStepAddOrSubtract, kStepCopyBack) \
  X(STORE_VARIABLE_POP, 3, 146 + k, kMapNone, 0, kStepCopyToVariable, kStepPop)                                \
  X(STORE_LOCAL_POP_MANY, 1, 150, kMapNone, -1, kStepCopyToLocal, kStepPopMany)                                \
  X(STORE_ELEMENT_POP, 1, 149, kMapNone, -1, kStepStoreElement, kStepPop)                                      \
  X(NOT_CONDITIONAL, 2, 174 + k, kMapNone, 1, kStepNot, kStepConditional)                                      \
  X(CONSTANT_CONDITIONAL, 2, 170 + k, kMapNone, 1, kStepConstant, kStepDecidedJump)                            \
  X(CONSTANT_JUMP_TO_CONDITIONAL, 2, 172 + k, kMapNone, 1, kStepConstant, kStepJumpToDecided)                  \
  X(CONSTANT_NOT_CONDITIONAL, 2, 176 + k, kMapNone, 2, kStepConstant, kStepNot, kStepDecidedJump)              \
  X(LOCALS_ARITH, 3, kOpLocalsArith + k, kMapDepth, 2, kStepLocal, kStepLocal, kStepArith, kStepStoreLocal)    \
  X(LOCALS_STORE_ELEMENT, 1, kOpLocalsStoreElement, kMapDepth, -1, kStepLocal, kStepLocal,                     \
    kStepStoreLocalElement, kStepPop)                                                                          \
  X(LOCALS_COMPARE_JUMP, 6, kOpLocalsCompareJump + k, kMapDepth, 2, kStepLocal, kStepLocal, kStepTest)         \
  X(TOP_ARITH_LOCAL, 3, kOpTopArithLocal + k, kMapDepth, 1, kStepLocal, kStepArith, kStepStoreLocal)           \
  X(LOCAL_ELEMENT, 1, kOpLocalElement, kMapDepth, -1, kStepLocal, kStepLocalElement)                           \
  X(ELEMENT_ARITH_LOCAL, 3, kOpElementArithLocal[k], kMapDepth, 2, kStepLocalElement, kStepLocal, kStepArith,     \
    kStepStoreLocal)                                                                                           \
  X(LOCAL_CONST_COMPARE_JUMP, 6, kOpLocalConstCompareJump + k, kMapDepth, 2, kStepLocal, kStepSmallConstant,   \
    kStepTest)                                                                                                 \
  X(LOCAL_STEP_JUMP, 2, kOpLocalStepJump + k, kMapDepth, 0, kStepLocalStep, kStepJump)                         \
  X(OPERANDS_COMPARE_JUMP, 6, kOpOperandsCompareJump + k, kMapLength, 2, kStepVariable, kStepOperand,          \
    kStepTest)                                                                                                 \
  X(OPERANDS_ARITH_STORE, 10, kOpOperandsArithStore + k, kMapLength, 2, kStepVariable, kStepOperand,           \
    kStepOperation, kStepIntoLocal)                                                                            \
  X(TOP_OPERANDS_ARITH, 3, kOpTopOperandsArith + k, kMapLength, 3, kStepVariable, kStepOperand, kStepOperation, \
    kStepArith)                                                                                                \
  X(OPERANDS_ARITH, 10, kOpOperandsArith + k, kMapLength, 2, kStepVariable, kStepOperand, kStepOperation)      \
  X(LOCAL_ACCUMULATE, 10, kOpLocalAccumulate[k], kMapLength, 3, kStepLocal, kStepVariable, kStepOperand,       \
    kStepOperation, kStepArith, kStepIntoLocal)                                                                \
  X(LOCAL_THEN_OPERANDS_ARITH, 10, kOpLocalThenOperandsArith[k], kMapLength, 3, kStepLocal, kStepVariable,     \
    kStepOperand, kStepOperation, kStepNotIntoLocal)                                                           \
  X(OPERAND_JUMP, 6, kOpOperandJump + k, kMapLength, 1, kStepOperand, kStepTest)                               \
  X(OPERAND_ARITH_STORE, 10, kOpOperandArithStore[k], kMapLength, 1, kStepOperand, kStepOperation,             \
    kStepIntoLocal)                                                                                            \
  X(OPERAND_ARITH, 10, kOpOperandArith + k, kMapLength, 1, kStepOperand, kStepOperation)                       \
  X(ARITH_MOVE_LOCAL, 3, kOpArithMoveLocal + k, kMapLength, 0, kStepArith, kStepMoveLocal)                     \
  X(ARITH_STORE_LOCAL, 3, kOpArithStoreLocal + k, kMapLength, 0, kStepArith, kStepStoreLocal)                  \
  X(LOCAL_STEP_COMPARE_JUMP, 12, kOpLocalStepCompareJump + k, kMapOnto, 0, kStepLocalStep, kStepJump,          \
    kStepOntoLocalsTest)                                                                                       \
  X(LOCAL_STEP_OPERANDS_COMPARE_JUMP, 12, kOpLocalStepOperandsCompareJump[k], kMapOnto, 0, kStepLocalStep,     \
    kStepJump, kStepOntoLocalTest)

// Bytes of the fused-offset map of a code block of `size` bytes: one per offset, so the check
// is a single load at a fixed distance from the opcode.
constexpr uint32_t LocalFusionMapBytes(uint32_t size) { return size; }
// The map itself, behind the code's padding.
inline const uint8_t* LocalFusionMap(const ScriptEngine* engine) {
  return engine->code + engine->codeSize + kCodePadding;
}

// Behind the map, on an 8-byte boundary: one handler address per code offset, the padding's
// included, that the interpreter dispatches through. The interpreter fills it on its first run
// over the code (the handlers are its own); a null first entry means not yet filled, and every
// pass that rewrites the code clears it again.
constexpr uint32_t kThreadedCodeOffsets = kCodePadding;  // offsets behind the code that get an entry
constexpr size_t ThreadedCodeBytes(uint32_t size) { return 8 + 8 * (size_t(size) + kThreadedCodeOffsets); }
inline void** ThreadedCode(const ScriptEngine* engine) {
  const uintptr_t behindMap = uintptr_t(LocalFusionMap(engine) + LocalFusionMapBytes(engine->codeSize));
  return reinterpret_cast<void**>((behindMap + 7) & ~uintptr_t(7));
}

bool LoadScriptStore(ScriptEngine* engine, const char* name);
// The same from a file already in memory (the bytes are not kept).
bool LoadScriptStoreFromMemory(ScriptEngine* engine, const char* name, const uint8_t* data, uint32_t size);
void UnloadScriptStore(ScriptEngine* engine);
void MergeMethodTables(ScriptEngine* engine);
const MethodRecord* FindMethodByCode(const ObjectInstance* object, uint32_t codeOffset);
void UnscrambleStringPool(uint32_t n, uint8_t* bytes);
// The class record with the given id (binary search over the sorted records), or null.
ScriptClassRecord* FindClassRecord(const ScriptEngine* engine, int32_t id);

// Code passes (code_link.cpp). ValidateScriptCode runs on the file's byte order, before the
// link; LinkScriptCode ends with OptimizeScriptCode, whose failure (a jump cycle) fails it.
bool ValidateScriptCode(const ScriptEngine* engine);
bool LinkScriptCode(ScriptEngine* engine);
bool OptimizeScriptCode(ScriptEngine* engine);

// Test seam: with fusion off, LinkScriptCode leaves the code plain (no fused opcodes, no
// jump threading), so a program can be run both ways and the results compared.
void SetScriptCodeFusion(bool on);
