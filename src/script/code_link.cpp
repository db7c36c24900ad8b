// Code checking, linking and fusion for a loaded compiled script: the operand-size walk over
// the code, the check that every instruction, jump target, switch table and pool id lies
// inside its block, the conversion of operands to host order with natives bound by name, and
// the rewrite of frequent sequences into fused opcodes with jump threading. Called by the
// loader only. Every read is bounded by the code size; a chain of jumps that never ends fails.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "script/loader.h"

namespace {

bool gFusionOn = true;

// Operand bytes of a plain opcode with a fixed size; -1 for the two switches.
int32_t FixedOperandBytes(uint8_t op) {
  switch (op) {
    case 5: case 71: case 76:
      return 1;
    case 6: case 13: case 14: case 15: case 17: case 18: case 19: case 20: case 21: case 22: case 24:
    case 25: case 26: case 27: case 28: case 29: case 31: case 32: case 33: case 35: case 40: case 41:
    case 44: case 48: case 72: case 77: case 110:
      return 2;
    case 7: case 11: case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58:
    case 73: case 78: case 130: case 132: case 133: case 134: case 135: case 136:
      return 4;
    case 10:
      return 8;
    case 120: case 121:
      return -1;
    default:
      return 0;
  }
}

uint16_t ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Swap16(uint8_t* p) { WriteLE16(p, ReadBE16(p)); }
void Swap32(uint8_t* p) { WriteLE32(p, ReadBE32(p)); }

// Operand bytes of the instruction at pc in the file's order (big-endian counts), or -1 when
// it does not end inside the code.
int64_t FileOperandBytes(const uint8_t* code, uint32_t size, uint32_t pc, bool littleEndian) {
  uint8_t op = code[pc];
  int64_t bytes = FixedOperandBytes(op);
  auto count16 = [&](uint32_t at) -> int64_t {
    if (uint64_t(at) + 2 > size) return -1;
    return littleEndian ? ReadLE16(code + at) : ReadBE16(code + at);
  };
  if (op == 120) {
    int64_t n = count16(pc + 1);
    if (n < 0) return -1;
    bytes = 2 + 4 * (n + 2);
  } else if (op == 121) {
    int64_t a = count16(pc + 1), b = count16(pc + 3);
    if (a < 0 || b < 0) return -1;
    bytes = 4 + 4 * (2 * (a + b) + 1);
  }
  if (uint64_t(pc) + 1 + uint64_t(bytes) > size) return -1;
  return bytes;
}

// The byte at an offset, 0 beyond the code (the padding reads the same).
uint8_t At(const ScriptEngine* e, uint64_t at) { return at < e->codeSize ? e->code[at] : 0; }
int16_t AtI16(const ScriptEngine* e, uint64_t at) {
  return at + 2 <= e->codeSize ? int16_t(ReadLE16(e->code + at)) : 0;
}
// A 32-bit word inside the code; false when it would pass the end.
bool Word(const ScriptEngine* e, uint64_t at, uint32_t* out) {
  if (at + 4 > e->codeSize) return false;
  *out = ReadLE32(e->code + at);
  return true;
}

const char* PoolText(const ScriptEngine* engine, uint32_t id) {
  // The loader keeps a NUL after the pool, so every id below the size reads a terminated text.
  return id < engine->stringPoolSize ? engine->stringPool + id : "";
}

// The module row and function number a native's name binds to; 0/0 when no row lists it.
void BindNative(const ScriptEngine* engine, const char* name, uint16_t* module, uint16_t* function) {
  *module = 0;
  *function = 0;
  int32_t rows = engine->moduleCount < kModuleRowCount ? engine->moduleCount : kModuleRowCount;
  for (int32_t row = 1; row < rows; ++row) {
    const char* const* names = engine->modules[row].names;
    if (!names) continue;
    for (uint32_t k = 0; names[k] && k < 0xFFFF; ++k) {
      if (std::strcmp(names[k], name) == 0) {
        *module = uint16_t(row);
        *function = uint16_t(k);
        return;
      }
    }
  }
}

// The first instruction that is not a plain jump on the chain of jumps starting at `at`; false
// on a cycle. A fused constant jump names the start of its chain, and by the time it runs its
// own jump has been threaded to the chain's end: a jump threaded through it must land where
// it will land, also when it is threaded first.
bool ChainEnd(const ScriptEngine* e, uint32_t* at) {
  uint32_t t = *at;
  for (uint64_t steps = 0; At(e, t) == 50; ++steps) {
    if (steps > e->codeSize || !Word(e, uint64_t(t) + 1, &t)) return false;
  }
  *at = t;
  return true;
}

// Follows the target of a jump through chains of unconditional jumps; false on a cycle.
bool ThreadTarget(const ScriptEngine* e, uint32_t* target) {
  uint32_t t = *target;
  // Every step lands on a new instruction start; more steps than code bytes means a loop.
  for (uint64_t steps = 0; steps <= e->codeSize; ++steps) {
    uint32_t w = 0, x = 0;
    switch (At(e, t)) {
      case 50:
        if (!Word(e, uint64_t(t) + 1, &w)) break;
        t = w;
        continue;
      case 170:
        if (!Word(e, uint64_t(t) + 2, &w)) break;
        t = w;
        continue;
      case 176:
        if (!Word(e, uint64_t(t) + 3, &w)) break;
        t = w;
        continue;
      case 171:
        t += 6;
        continue;
      case 177:
        t += 7;
        continue;
      case 172:
        if (!Word(e, uint64_t(t) + 2, &x) || !ChainEnd(e, &x) || !Word(e, uint64_t(x) + 1, &w)) break;
        t = w;
        continue;
      case 173:
        if (!Word(e, uint64_t(t) + 2, &x) || !ChainEnd(e, &x)) break;
        t = x + 5;
        continue;
      default:
        break;
    }
    *target = t;
    return true;
  }
  return false;
}

constexpr uint8_t ArithmeticIndex(uint8_t op) { return op == 70 ? 0 : op == 75 ? 1 : op == 80 ? 2 : 0xFF; }

// The operations of the operand forms, in their opcode order; 0xFF for any other opcode.
constexpr uint8_t OperationIndex(uint8_t op) {
  constexpr uint8_t kOps[] = {70, 75, 80, 81, 82, 83, 84, 85, 88, 89};
  for (uint8_t k = 0; k < sizeof kOps; ++k)
    if (kOps[k] == op) return k;
  return 0xFF;
}

// Bytes of an operand instruction (a push of a local, a global or an integer constant); 0 for
// any other opcode.
constexpr uint32_t OperandLength(uint8_t op) {
  switch (op) {
    case 1: case 2: case 3: case 4: return 1;
    case 5: return 2;
    case 6: case 13: case 14: return 3;
    case 7: return 5;
    default: return 0;
  }
}

// The fused forms of the load's description, each with its opcodes laid out.
enum FusedForm : uint8_t {
#define FORM_ID(form, ...) form,
  KORVANE_FUSED_FORMS(FORM_ID)
#undef FORM_ID
  kFusedFormCount
};

struct FusedShape {
  uint8_t count;
  uint8_t opcodes[12];
  FusedMapKind map;
  int8_t indexAt;
  uint8_t stepCount;
  FusedStep steps[8];
};

template <typename Opcode>
constexpr FusedShape MakeShape(int count, Opcode opcode, FusedMapKind map, int indexAt,
                               std::initializer_list<FusedStep> steps) {
  FusedShape shape{};
  shape.count = uint8_t(count);
  for (int k = 0; k < count; ++k) shape.opcodes[k] = opcode(k);
  shape.map = map;
  shape.indexAt = int8_t(indexAt);
  for (FusedStep step : steps) shape.steps[shape.stepCount++] = step;
  return shape;
}

constexpr FusedShape kFusedShapes[kFusedFormCount] = {
#define FORM_SHAPE(form, count, opcode, map, indexAt, ...) \
  MakeShape((count), []([[maybe_unused]] int k) { return uint8_t(opcode); }, (map), (indexAt), {__VA_ARGS__}),
    KORVANE_FUSED_FORMS(FORM_SHAPE)
#undef FORM_SHAPE
};

// Which of a form's opcodes `op` is, or -1.
int FormIndex(FusedForm form, uint8_t op) {
  const FusedShape& shape = kFusedShapes[form];
  for (int k = 0; k < shape.count; ++k)
    if (shape.opcodes[k] == op) return k;
  return -1;
}

// Bytes of the instruction a step matches with opcode `op`, and the opcode's index among the
// step's opcodes (which picks a form's k); 0 bytes when the step does not match it.
struct StepMatch {
  uint32_t bytes;
  uint8_t index;
};
constexpr StepMatch MatchStep(FusedStep step, uint8_t op) {
  switch (step) {
    case kStepLocal: return {op == 13 ? 3u : 0u, 0};
    case kStepVariable: return {op == 13 || op == 14 ? 3u : 0u, 0};
    case kStepOperand: return {OperandLength(op), 0};
    case kStepSmallConstant: return {op >= 1 && op <= 4 ? 1u : 0u, 0};
    case kStepTest: return {op >= 53 && op <= 58 ? 5u : 0u, uint8_t(op - 53)};
    case kStepArith: return {ArithmeticIndex(op) != 0xFF ? 1u : 0u, ArithmeticIndex(op)};
    case kStepOperation: return {OperationIndex(op) != 0xFF ? 1u : 0u, OperationIndex(op)};
    case kStepStoreLocal: return {op == 146 ? 4u : 0u, 0};
    case kStepMoveLocal: return {op == 27 ? 3u : 0u, 0};
    case kStepIntoLocal: return {op == 146 ? 4u : op == 27 ? 3u : 0u, 0};
    case kStepLocalElement: return {op == 17 ? 3u : 0u, 0};
    case kStepStoreLocalElement: return {op == 24 ? 3u : 0u, 0};
    case kStepPop: return {op == 36 ? 1u : 0u, 0};
    case kStepLocalStep: return {op == 160 || op == 161 ? 9u : 0u, uint8_t(op - 160)};
    case kStepJump: return {op == 50 ? 5u : 0u, 0};
    case kStepAnyVariable: return {op >= 13 && op <= 15 ? 3u : 0u, uint8_t(op - 13)};
    case kStepTopLocal: return {op == 13 ? 3u : 0u, 0};
    case kStepElement: return {op == 16 ? 1u : 0u, 0};
    case kStepStoreElement: return {op == 23 ? 1u : 0u, 0};
    case kStepCopyToVariable: return {op >= 20 && op <= 22 ? 3u : 0u, uint8_t(op - 20)};
    case kStepCopyToLocal: case kStepCopyBack: return {op == 20 ? 3u : 0u, 0};
    case kStepPopMany: return {op == 35 ? 3u : 0u, 0};
    case kStepPushOne: return {op == 2 ? 1u : 0u, 0};
    case kStepAddOrSubtract: case kStepUndo: return {op == 70 || op == 75 ? 1u : 0u, uint8_t(op == 75)};
    case kStepReturn: return {op == 131 ? 1u : 0u, 0};
    case kStepNot: return {op == 100 ? 1u : 0u, 0};
    case kStepConstant: return {op == 1 || op == 2 ? 1u : 0u, 0};
    case kStepConditional: return {op == 51 || op == 52 ? 5u : 0u, uint8_t(op == 51)};
    // Which way these go is known only from the constant: the sequence's match picks k.
    case kStepDecidedJump: return {op == 51 || op == 52 ? 5u : 0u, 0};
    case kStepJumpToDecided: return {op == 50 ? 5u : 0u, 0};
    default: return {0, 0};
  }
}

// The steps that look without matching an instruction.
constexpr bool LooksOnly(FusedStep step) { return step >= kStepNotIntoLocal; }
constexpr bool IsByteCodeForm(FusedMapKind map) { return map == kMapNone || map == kMapNoneWhole; }

// How many values of k a step tells apart: the opcodes it matches, or the two ways a jump on a
// known constant goes.
constexpr int StepPicks(FusedStep step) {
  if (step == kStepDecidedJump || step == kStepJumpToDecided) return 2;
  int picks = 0;
  for (int op = 0; op < 256; ++op) picks += MatchStep(step, uint8_t(op)).bytes != 0;
  return picks;
}

// Bytes of every instruction a step matches (the byte code's forms use steps of one length).
constexpr uint32_t StepBytes(FusedStep step) {
  uint32_t bytes = 0;
  for (int op = 0; op < 256; ++op) bytes = std::max(bytes, MatchStep(step, uint8_t(op)).bytes);
  return bytes;
}

// Each row's k is picked by a step that tells exactly `count` opcodes apart (a row of one opcode
// needs none), so no match gives a k past the row's opcodes.
constexpr bool EveryRowPicksItsOpcodes() {
  for (const FusedShape& shape : kFusedShapes) {
    if (shape.map == kMapOnto) continue;
    const int picks = shape.indexAt >= 0 ? StepPicks(shape.steps[shape.indexAt]) : 1;
    if (picks != shape.count) return false;
  }
  return true;
}
static_assert(EveryRowPicksItsOpcodes(), "a fused form's opcode count differs from what its index step tells apart");

// Values a step leaves on the stack more than it found (only the steps before a local the
// depth forms read count).
int StackEffect(FusedStep step) {
  switch (step) {
    case kStepLocal: case kStepVariable: case kStepOperand: case kStepSmallConstant: return 1;
    case kStepArith: case kStepOperation: case kStepStoreLocal: case kStepMoveLocal: case kStepIntoLocal:
    case kStepPop: return -1;
    case kStepTest: return -2;
    default: return 0;
  }
}

bool NamesLocal(FusedStep step) {
  return step == kStepLocal || step == kStepStoreLocal || step == kStepLocalElement ||
         step == kStepStoreLocalElement || step == kStepLocalStep;
}

// What the steps of a sequence saw that later steps read.
struct SequenceFacts {
  int16_t local;     // the operand of the last local pushed
  uint8_t operation; // the last add or subtract
  bool one;          // the constant pushed is 1 (turned over by each "not" since)
  bool broken;       // a chain of jumps that never ends, or leaves the code
};

// The step at `at`, with what it reads of the sequence's earlier steps and what it tells the
// later ones.
StepMatch MatchStepAt(const ScriptEngine* e, FusedStep step, uint64_t at, SequenceFacts* facts) {
  const uint8_t op = At(e, at);
  StepMatch match = MatchStep(step, op);
  if (!match.bytes) return match;
  // A conditional on the constant: 52 jumps on 0, 51 on 1.
  auto decided = [&](uint8_t conditional) { return uint8_t((conditional == 51) == facts->one ? 0 : 1); };
  switch (step) {
    case kStepTopLocal:
      if (AtI16(e, at + 1) != 1) return {0, 0};
      break;
    case kStepCopyBack:
      if (AtI16(e, at + 1) != int16_t(facts->local + 1)) return {0, 0};
      break;
    case kStepUndo:
      if (op == facts->operation) return {0, 0};
      break;
    case kStepAddOrSubtract:
      facts->operation = op;
      break;
    case kStepConstant:
      facts->one = op == 2;
      break;
    case kStepNot:
      facts->one = !facts->one;
      break;
    case kStepDecidedJump:
      match.index = decided(op);
      break;
    case kStepJumpToDecided: {
      uint32_t t = 0;
      if (!Word(e, at + 1, &t)) return {0, 0};
      if (!ChainEnd(e, &t)) {
        facts->broken = true;
        return {0, 0};
      }
      const uint8_t x = At(e, t);
      if (x != 51 && x != 52) return {0, 0};
      match.index = decided(x);
      break;
    }
    default:
      break;
  }
  if (op == 13) facts->local = AtI16(e, at + 1);
  return match;
}

// Matches the row's steps at pc: the offset after the sequence (0 when it is not there whole
// inside the code), the form's k, and for a depth form the stack depth its locals need for all
// of them to lie inside the stack, which its handler then checks once: 1 + the deepest slot,
// counted from the top as the plain sequence sees it after its own pushes. A local above the
// top or deeper than a map byte can say leaves the sequence to the other rows, as the fused form
// would run it plain.
uint64_t MatchShape(const ScriptEngine* e, const FusedShape& shape, uint32_t pc, uint8_t* k, uint8_t* depth,
                    SequenceFacts* facts) {
  uint64_t at = pc;
  int pushed = 0;
  int32_t deepest = 0;
  *k = 0;
  for (int s = 0; s < shape.stepCount; ++s) {
    const FusedStep step = shape.steps[s];
    if (step == kStepNotIntoLocal) {
      if (MatchStep(kStepIntoLocal, At(e, at)).bytes) return 0;
      continue;
    }
    StepMatch match = MatchStepAt(e, step, at, facts);
    if (!match.bytes) return 0;
    if (s == shape.indexAt) *k = match.index;
    if (shape.map == kMapDepth && NamesLocal(step)) {
      int32_t offset = int32_t(AtI16(e, at + 1)) - 1 - pushed;
      if (offset < 0 || offset > 254) return 0;
      deepest = std::max(deepest, offset);
    }
    pushed += StackEffect(step);
    at += match.bytes;
  }
  if (at > e->codeSize) return 0;
  *depth = uint8_t(deepest + 1);
  return at;
}

// The rows an opcode can start, in their order, as a bit per row (a check of one table
// entry for the many instructions that start none); the byte code's own forms and the rows
// made onto another form apart. `second` the same for the instruction after the first (whose
// length the first opcode alone gives, whichever row's first step takes it).
struct RowsByFirstOpcode {
  uint64_t rows[256];
  uint64_t second[256];
  uint64_t byteCode;
  uint64_t onto;
  constexpr RowsByFirstOpcode() : rows(), second(), byteCode(), onto() {
    for (int f = 0; f < kFusedFormCount; ++f) {
      const FusedShape& shape = kFusedShapes[f];
      if (shape.map == kMapOnto) {
        onto |= uint64_t(1) << f;
        continue;
      }
      if (IsByteCodeForm(shape.map)) byteCode |= uint64_t(1) << f;
      const bool anySecond = shape.stepCount < 2 || LooksOnly(shape.steps[1]);
      for (int op = 0; op < 256; ++op) {
        if (MatchStep(shape.steps[0], uint8_t(op)).bytes) rows[op] |= uint64_t(1) << f;
        if (anySecond || MatchStep(shape.steps[1], uint8_t(op)).bytes) second[op] |= uint64_t(1) << f;
      }
    }
  }
  // Every row an opcode starts takes it with one length.
  constexpr bool FirstLengthsAgree() const {
    for (int op = 0; op < 256; ++op)
      for (int f = 0; f < kFusedFormCount; ++f)
        for (int g = 0; g < kFusedFormCount; ++g)
          if ((rows[op] >> f & 1) && (rows[op] >> g & 1) &&
              MatchStep(kFusedShapes[f].steps[0], uint8_t(op)).bytes !=
                  MatchStep(kFusedShapes[g].steps[0], uint8_t(op)).bytes)
            return false;
    return true;
  }
};
static_assert(kFusedFormCount <= 64, "a row's bit in a word");
constexpr RowsByFirstOpcode kRowsByFirstOpcode;
static_assert(kRowsByFirstOpcode.FirstLengthsAgree(), "the rows an opcode starts must agree on its length");

// Operand bytes of the byte code's own fused forms: their whole sequence but the opcode byte.
struct ByteCodeFormBytes {
  int8_t operandBytes[256];
  constexpr ByteCodeFormBytes() : operandBytes() {
    for (int8_t& bytes : operandBytes) bytes = -1;
    for (const FusedShape& shape : kFusedShapes) {
      if (shape.map != kMapNone) continue;
      uint32_t bytes = 0;
      for (int s = 0; s < shape.stepCount; ++s) bytes += StepBytes(shape.steps[s]);
      for (int k = 0; k < shape.count; ++k) operandBytes[shape.opcodes[k]] = int8_t(bytes - 1);
    }
  }
};
constexpr ByteCodeFormBytes kByteCodeFormBytes;

// Operand bytes of a fused form as the threading pass steps it (140 to 167; 0 for others).
int32_t FusedOperandBytes(uint8_t op) {
  return op <= 167 ? std::max<int32_t>(kByteCodeFormBytes.operandBytes[op], 0) : 0;
}

// Operand bytes of the instruction at pc of the fused code: the byte code's fused forms by the
// sizes of their sequences (the constant jumps cover their whole sequence), every other by the
// plain sizes.
int64_t FusedCodeOperandBytes(const uint8_t* code, uint32_t size, uint32_t pc) {
  const int8_t bytes = kByteCodeFormBytes.operandBytes[code[pc]];
  return bytes >= 0 ? bytes : FileOperandBytes(code, size, pc, true);
}

// What FuseAt made of an instruction: nothing, a fused form up to `end`, or a broken code.
struct Fused {
  uint64_t end;
  bool broken;
};

// Rewrites the first of the rows `among` whose sequence starts at pc: the byte code's own forms
// change the opcode byte only (or, kMapNoneWhole, every byte of the first instruction); the
// project's forms also mark it in the map.
Fused FuseAt(ScriptEngine* e, uint32_t pc, uint64_t among) {
  uint8_t* code = e->code;
  uint8_t* map = code + e->codeSize + kCodePadding;
  uint64_t rows = kRowsByFirstOpcode.rows[code[pc]] & among;
  if (!rows) return {0, false};
  const int firstRow = __builtin_ctzll(rows);
  const uint32_t firstBytes = MatchStep(kFusedShapes[firstRow].steps[0], code[pc]).bytes;
  rows &= kRowsByFirstOpcode.second[At(e, uint64_t(pc) + firstBytes)];
  for (; rows; rows &= rows - 1) {
    const FusedShape& shape = kFusedShapes[__builtin_ctzll(rows)];
    uint8_t k = 0, depth = 0;
    SequenceFacts facts{};
    const uint64_t end = MatchShape(e, shape, pc, &k, &depth, &facts);
    if (facts.broken) return {0, true};
    if (!end) continue;
    if (shape.map == kMapNoneWhole) {
      std::memset(code + pc, shape.opcodes[k], firstBytes);
      return {end, false};
    }
    // A depth form's byte is that depth; an operand form's is the sequence's length and, for
    // a first instruction that pushes an operand, its opcode (all below 16): a handler finds
    // the next instruction with no look at the operands' widths. The accumulating form may be
    // longer than the length's four bits say: its handler finds its end from its own bytes.
    if (shape.map == kMapDepth) map[pc] = depth;
    else if (shape.map == kMapLength)
      map[pc] = uint8_t(std::min<uint64_t>(end - pc, 15) << 4 | (code[pc] < 16 ? code[pc] : 0));
    code[pc] = shape.opcodes[k];
    return {end, false};
  }
  return {0, false};
}

// For a row made from a form already in place, that form: the one whose steps are the row's
// but its last.
struct FirstStepsForms {
  FusedForm of[kFusedFormCount];
  constexpr FirstStepsForms() : of() {
    for (int f = 0; f < kFusedFormCount; ++f) {
      const FusedShape& shape = kFusedShapes[f];
      of[f] = FusedForm(f);
      for (int g = 0; g < kFusedFormCount; ++g) {
        const FusedShape& other = kFusedShapes[g];
        if (shape.map == kMapOnto && other.map == kMapDepth && other.stepCount + 1 == shape.stepCount &&
            std::equal(other.steps, other.steps + other.stepCount, shape.steps))
          of[f] = FusedForm(g);
      }
    }
  }
  constexpr FusedForm operator[](ptrdiff_t f) const { return of[f]; }
};
constexpr FirstStepsForms kFirstStepsForm;
constexpr bool EveryOntoFormHasItsFirstSteps() {
  for (int f = 0; f < kFusedFormCount; ++f)
    if (kFusedShapes[f].map == kMapOnto && kFirstStepsForm[f] == f) return false;
  return true;
}
static_assert(EveryOntoFormHasItsFirstSteps(), "a form made onto another needs a form of its first steps");

// The longest test a fused loop step may land on: the step's handler reads that far behind it.
constexpr uint32_t kLongestStepTest = 11;

// A fused form made of one in place at pc and the test its jump lands on (map byte nonzero):
// the test's k and the depth the pair needs; false when the landing test is not the step's.
bool MatchOnto(const ScriptEngine* e, FusedStep onto, uint32_t target, uint8_t stepDepth, int* k, uint8_t* depth) {
  const uint8_t* map = LocalFusionMap(e);
  const uint8_t test = e->code[target];
  if (onto == kStepOntoLocalsTest) {
    *k = FormIndex(LOCALS_COMPARE_JUMP, test);
    // One depth for the step and the test, so a turn of the loop checks it once; the step's
    // own depth is its operand, which the handler reads when the stack is shallower.
    *depth = std::max(stepDepth, map[target]);
    return *k >= 0;
  }
  // A test of a local against a small constant has the bytes of an operand test: the same
  // handler serves it. The test's first operand must be a local the map byte can name: one
  // depth for the step and that local, so a turn of the loop checks it once.
  const int constant = FormIndex(LOCAL_CONST_COMPARE_JUMP, test);
  const int operands = FormIndex(OPERANDS_COMPARE_JUMP, test);
  *k = constant >= 0 ? constant : operands;
  const int16_t first = AtI16(e, uint64_t(target) + 1);
  if (*k < 0 || (constant < 0 && (map[target] & 15) != 13) || first < 1 || first > 255) return false;
  *depth = std::max(stepDepth, uint8_t(first));
  return true;
}

// The rows made from a form already in place and the form its jump lands on: the fusion of
// their first steps is in place at pc, and the rest of their steps say where it must land.
// Runs after every other fusion, so the landing form is at most as long as it is now.
void FuseOnto(ScriptEngine* e, uint32_t pc) {
  uint8_t* code = e->code;
  uint8_t* map = code + e->codeSize + kCodePadding;
  if (!map[pc]) return;
  for (uint64_t rows = kRowsByFirstOpcode.onto; rows; rows &= rows - 1) {
    const FusedShape& shape = kFusedShapes[__builtin_ctzll(rows)];
    const FusedShape* first = &kFusedShapes[kFirstStepsForm[&shape - kFusedShapes]];
    int own = -1;
    for (int j = 0; j < first->count; ++j)
      if (first->opcodes[j] == code[pc]) own = j;
    if (own < 0 || uint64_t(pc) + 14 > e->codeSize) continue;
    const uint32_t target = ReadLE32(code + pc + 10);
    if (uint64_t(target) + kLongestStepTest > e->codeSize || !map[target]) continue;
    int k = 0;
    uint8_t depth = 0;
    if (!MatchOnto(e, shape.steps[shape.stepCount - 1], target, map[pc], &k, &depth)) continue;
    code[pc] = shape.opcodes[k * first->count + own];
    map[pc] = depth;
    return;
  }
}

// The fusion pass over the load's description of fused forms. Runs after the fusion and
// threading passes, on plain instructions they left alone; marks each rewrite in the map.
void FuseLocalSequences(ScriptEngine* engine) {
  uint8_t* code = engine->code;
  uint32_t size = engine->codeSize;
  for (uint32_t pc = 1; pc < size;) {
    int64_t bytes = FusedCodeOperandBytes(code, size, pc);
    if (bytes < 0) break;
    uint64_t end = FuseAt(engine, pc, ~kRowsByFirstOpcode.byteCode).end;
    pc = uint32_t(end ? end : uint64_t(pc) + 1 + uint64_t(bytes));
  }
  for (uint32_t pc = 1; pc < size; ++pc) FuseOnto(engine, pc);
}

}  // namespace

void SetScriptCodeFusion(bool on) { gFusionOn = on; }

bool ValidateScriptCode(const ScriptEngine* engine) {
  const uint8_t* code = engine->code;
  uint32_t size = engine->codeSize;
  uint32_t poolSize = engine->stringPoolSize;
  if (!code || size == 0) return false;
  auto target = [&](uint32_t at) { return ReadBE32(code + at) < size; };
  auto poolId = [&](uint32_t at) { return ReadBE32(code + at) < poolSize; };
  for (uint32_t pc = 1; pc < size;) {
    int64_t bytes = FileOperandBytes(code, size, pc, false);
    if (bytes < 0) return false;
    uint8_t op = code[pc];
    switch (op) {
      case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58:
      case 132: case 134: case 136:
        if (!target(pc + 1)) return false;
        break;
      case 11: case 130: case 133: case 135:
        if (!poolId(pc + 1)) return false;
        break;
      case 120: {
        uint32_t n = ReadBE16(code + pc + 1);
        for (uint32_t k = 0; k <= n; ++k)  // the default, then n targets
          if (!target(pc + 7 + 4 * k)) return false;
        break;
      }
      case 121: {
        uint32_t a = ReadBE16(code + pc + 1), b = ReadBE16(code + pc + 3);
        if (!target(pc + 5)) return false;
        uint32_t at = pc + 9;
        for (uint32_t k = 0; k < a + b; ++k, at += 8) {
          if (k >= a && !poolId(at)) return false;
          if (!target(at + 4)) return false;
        }
        break;
      }
      default:
        break;
    }
    pc += uint32_t(1 + bytes);
  }
  return true;
}

bool LinkScriptCode(ScriptEngine* engine) {
  uint8_t* code = engine->code;
  uint32_t size = engine->codeSize;
  ThreadedCode(engine)[0] = nullptr;  // the handlers are chosen again for the rewritten code
  for (uint32_t pc = 1; pc < size;) {
    int64_t bytes = FileOperandBytes(code, size, pc, false);
    if (bytes < 0) return false;
    uint8_t* p = code + pc + 1;
    uint8_t op = code[pc];
    if (op == 120) {
      uint32_t n = ReadBE16(p);
      Swap16(p);
      for (uint32_t k = 0; k < n + 2; ++k) Swap32(p + 2 + 4 * k);
    } else if (op == 121) {
      uint32_t words = 2 * (uint32_t(ReadBE16(p)) + ReadBE16(p + 2)) + 1;
      Swap16(p);
      Swap16(p + 2);
      for (uint32_t k = 0; k < words; ++k) Swap32(p + 4 + 4 * k);
    } else if (op == 130) {
      uint16_t module, function;
      BindNative(engine, PoolText(engine, ReadBE32(p)), &module, &function);
      WriteLE16(p, module);
      WriteLE16(p + 2, function);
    } else if (bytes == 2) {
      Swap16(p);
    } else if (bytes == 4) {
      Swap32(p);
    } else if (bytes == 8) {
      for (int i = 0; i < 4; ++i) {
        uint8_t t = p[i];
        p[i] = p[7 - i];
        p[7 - i] = t;
      }
    }
    pc += uint32_t(1 + bytes);
  }
  if (!gFusionOn) return true;
  if (!OptimizeScriptCode(engine)) return false;
  FuseLocalSequences(engine);
  return true;
}

bool OptimizeScriptCode(ScriptEngine* engine) {
  ScriptEngine* e = engine;
  uint8_t* code = engine->code;
  uint32_t size = engine->codeSize;
  ThreadedCode(engine)[0] = nullptr;

  // Fusion into the byte code's own forms, tried at every instruction: only opcode bytes
  // change, so every other offset stays valid, and the walk steps each instruction by its plain
  // length, so the instructions inside a rewritten sequence are tried too.
  for (uint32_t pc = 1; pc < size;) {
    int64_t bytes = FileOperandBytes(code, size, pc, true);
    if (bytes < 0) break;
    if (FuseAt(e, pc, kRowsByFirstOpcode.byteCode).broken) return false;
    pc = uint32_t(uint64_t(pc) + 1 + uint64_t(bytes));
  }

  // Jump threading over the fused code.
  for (uint32_t pc = 1; pc < size;) {
    uint8_t op = code[pc];
    int64_t bytes;
    if (op == 50 || op == 51 || op == 52) {
      uint32_t t;
      if (!Word(e, uint64_t(pc) + 1, &t)) break;
      if (!ThreadTarget(e, &t)) return false;
      WriteLE32(code + pc + 1, t);
      bytes = 4;
    } else if (op >= 140 && op <= 167) {
      bytes = FusedOperandBytes(op);
    } else if (op > 167) {
      bytes = 0;  // 170-177 are stepped byte by byte, so the jumps inside them are threaded too
    } else {
      bytes = FileOperandBytes(code, size, pc, true);
      if (bytes < 0) break;
    }
    pc += uint32_t(1 + bytes);
  }
  return true;
}
