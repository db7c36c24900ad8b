// Tests of the byte-code interpreter: assembled programs run through a global function call and
// report through the recording module (T_Log lines and the caller's answer). Every program runs
// twice, with fusion and jump threading on and off, and both runs must agree. Malformed code
// ends its task as an error, never a read outside the code or the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "script/fused_handler_copies.h"
#include "support/fusion_corpus.h"
#include "support/script_runner.h"
#include "support/script_suite.h"
#include "support/slices.h"

namespace {

// Logs the top value and drops the answer: `LOG` in the programs below.
std::string Expand(const std::string& text) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t hit = text.find("LOG", at);
    if (hit == std::string::npos) break;
    out += text.substr(at, hit - at) + "push1\nnative T_Log\npop";
    at = hit + 3;
  }
  return out + text.substr(at);
}

std::vector<uint8_t> Bytes3(const uint8_t* p) { return {p[0], p[1], p[2]}; }

struct Outcome {
  std::vector<std::string> log;
  std::string result;
  bool operator==(const Outcome&) const = default;
};

class Interpreter : public ScriptRunTest {
 protected:
  // Loads the program with fusion on or off and calls `entry`.
  Outcome Run(const std::string& text, bool fusion, const char* entry = "Main", std::vector<int32_t> args = {}) {
    UnloadScriptStore(engine_);
    log_.clear();
    SetScriptCodeFusion(fusion);
    Outcome out;
    if (!Load(Expand(text))) {
      out.result = "load failed: " + error_;
      return out;
    }
    out.result = Call(entry, args);
    out.log = log_;
    return out;
  }

  // Runs both ways, checks they agree, and gives the fused run's outcome.
  Outcome RunBoth(const std::string& text, const char* entry = "Main", std::vector<int32_t> args = {}) {
    Outcome plain = Run(text, false, entry, args);
    Outcome fused = Run(text, true, entry, args);
    EXPECT_EQ(plain, fused) << text;
    return fused;
  }

  // The opcodes the loaded code holds where the program's instructions begin; operand bytes
  // that happen to equal an opcode do not count.
  std::set<uint8_t> OpcodesAtInstructions() const {
    std::set<uint8_t> ops;
    for (uint32_t at : asm_.instructions)
      if (at < engine_->codeSize) ops.insert(engine_->code[at]);
    return ops;
  }
};

TEST_F(Interpreter, ValuesAndArithmetic) {
  const std::string program = R"(
.func Main main frame=8
main: check 8
  pushs "ab"
  pushb 5
  add
  LOG
  pushb 5
  pushs "ab"
  add
  LOG
  pushd 1.5
  pushs "x"
  add
  LOG
  pushs ""
  pushs "yz"
  add
  LOG
  mkarray 0
  push1
  add
  LOG
  push1
  pushs "AZ"
  ldel
  LOG
  push2
  pushs "AZ"
  ldel
  LOG
  pushb 3
  pushb 3
  ne
  LOG
  pushb 3
  pushb 3
  eq
  LOG
  pushi -2147483648
  pushb -1
  div
  LOG
  pushb -7
  push2
  mod
  LOG
  pushb 3
  pushd 0.5
  sub
  LOG
  pushb 1
  pushb 31
  shl
  pushb 31
  shr
  LOG
  pushb 12
  pushb 10
  xor
  compl
  LOG
  pushs "n"
  addb 7
  LOG
  pushb 7
  neg
  push1
  land
  LOG
  pushw 1000
  subi 1001
  LOG
  push0
  ret
)";
  Outcome out = RunBoth(program);
  const std::vector<std::string> expected = {
      "\"ab5\"", "\"5ab\"", "\"1.5x\"", "\"yz\"", "array[0]", "90", "0", "0", "1",
      "-2147483648", "-1", "d2.5", "-1", "-7", "\"n7\"", "1", "-1"};
  EXPECT_EQ(out.log, expected);
  EXPECT_EQ(out.result, "0");
}

TEST_F(Interpreter, CallsReturnsAndLoops) {
  const std::string program = R"(
.func Main main frame=8
.func Fact fact frame=8 params=1
.func Sum sum frame=8
main: check 8
  pushb 10
  push1
  call fact
  LOG
  push0
  push1
  call sum
  LOG
  push0
  ret
fact: check 8            ; [obj][ret][count][n]
  ldl 4
  push1
  jngt small
  ldl 4
  ldl 5
  push1
  sub
  push1
  call fact
  mul
  ret
small: push1
  ret
sum: check 8             ; sum of 1..100, then i++ handing back the old value
  push0
  push0
top: ldl 1
  pushb 100
  jnlt done
  ldl 1
  push1
  add
  stl 2
  pop
  ldl 2
  ldl 2
  add
  stl 3
  pop
  jmp top
done: ldl 1
  push1
  add
  stl 2
  push1
  sub
  LOG
  pop
  ret
)";
  Outcome out = RunBoth(program);
  EXPECT_EQ(out.log, (std::vector<std::string>{"3628800", "100", "5050"}));
  EXPECT_EQ(out.result, "0");
}

TEST_F(Interpreter, SwitchesPickTheirTargets) {
  const std::string program = R"(
.func Dense dense frame=4 params=1
.func Sparse sparse frame=4 params=1
.func Top top frame=4 params=1
.func Texts texts frame=8
dense: ldl 4
  switch 10 d0 t0 t1 t2
t0: pushb 100
  ret
t1: pushb 101
  ret
t2: pushb 102
  ret
d0: pushb 99
  ret
top: ldl 4
  switch 2147483647 e0 u0 u1 u2
u0: pushb 100
  ret
u1: pushb 101
  ret
u2: pushb 102
  ret
e0: pushb 99
  ret
sparse: ldl 4
  sswitch s0 1000000 s1 -5 s2 3 s3 "abc" s4 "b" s5
s0: pushb 0
  ret
s1: pushb 1
  ret
s2: pushb 2
  ret
s3: pushb 3
  ret
s4: pushb 4
  ret
s5: pushb 5
  ret
texts: check 8
  pushs "ab"
  pushs "c"
  add
  push1
  call sparse
  LOG
  pushs "b"
  push1
  call sparse
  LOG
  pushs "zz"
  push1
  call sparse
  LOG
  pushs "x"
  push1
  call dense
  LOG
  push0
  ret
)";
  struct Case {
    const char* entry;
    int32_t arg;
    const char* result;
  };
  const Case kCases[] = {
      {"Dense", 10, "100"}, {"Dense", 12, "102"}, {"Dense", 13, "99"}, {"Dense", 9, "99"},
      {"Dense", -2147483647, "99"}, {"Sparse", 1000000, "1"}, {"Sparse", -5, "2"}, {"Sparse", 3, "3"},
      {"Sparse", 4, "0"}, {"Sparse", -2147483647, "0"},
      // A table at the top of the range: the distance from its base does not wrap into it.
      {"Top", 2147483647, "100"}, {"Top", -2147483648, "99"}, {"Top", -2147483647, "99"}, {"Top", 0, "99"},
  };
  for (const Case& c : kCases) EXPECT_EQ(RunBoth(program, c.entry, {c.arg}).result, c.result) << c.entry << c.arg;
  // A long table (its targets are not all checked when the code is prepared): entry k answers k.
  std::string wide = ".func Wide wide frame=4 params=1\nwide: ldl 4\nswitch -3 wd";
  std::string targets;
  for (int k = 0; k < 40; ++k) {
    const std::string number = std::to_string(k);
    wide.append(" w").append(number);
    targets.append("w").append(number).append(": pushb ").append(number).append("\nret\n");
  }
  wide += "\n" + targets + "wd: pushb -1\nret\n";
  for (int32_t arg : {-4, -3, 0, 36, 37, 2147483647})
    EXPECT_EQ(RunBoth(wide, "Wide", {arg}).result, std::to_string(arg >= -3 && arg < 37 ? arg + 3 : -1)) << arg;
  // A text finds its key whether it is a string object or a pool text; other values default.
  EXPECT_EQ(RunBoth(program, "Texts").log, (std::vector<std::string>{"4", "5", "0", "99"}));
}

const char kObjects[] = R"(
.func Main main frame=16
.class 5
  .method Sum3 sum3 params=3
  .method Who who5
  .field int 100
.end
.class 6 super=5
  .method Who who6
.end
.class 7
  .method Kill kill params=1
.end
.class 8
  .method Outer outer params=1
.end
main: check 16
  newc 6            ; [b6]
  pushb 7
  push1
  ldl 3
  callname Sum3     ; one argument to a method of three: the rest are int 0
  LOG
  push0
  ldl 2
  callname Who      ; the subclass's method overrides
  LOG
  newc 5            ; [b5][b6]
  push0
  ldl 2
  callname Who
  LOG
  pushb 1
  push1
  pushi 12345
  callname Who      ; no such object: int 0 in place of id, count and arguments
  LOG
  ldl 2
  pushb 5
  isa
  LOG
  ldl 1
  pushb 6
  isa
  LOG
  ldl 2
  delete
  pop
  push0
  ldl 3
  callname Who      ; deleted: int 0
  LOG
  newc 8            ; [a8][b5][b6]
  newc 7            ; [k7][a8]...
  ldl 1
  push1
  ldl 4
  callname Outer    ; Outer's object dies inside the call it makes: unwinds to here with 0
  LOG
  popn 4
  push0
  ret
sum3: ldl 3           ; [obj][ret][count][a0][a1][a2]
  ldl 5
  add
  ldl 6
  add
  ldl 7
  add
  ldm 0
  add
  ret
who5: pushb 5
  ret
who6: this
  pop
  push0
  callthis Sum3     ; no arguments at all: three int 0 parameters
  pushb 6
  add
  ret
kill: ldl 4
  delete
  pop
  pushb 55
  ret
outer: this
  push1
  ldl 6
  callname Kill
  ret
)";

TEST_F(Interpreter, ObjectsMethodsAndOverriding) {
  Outcome out = RunBoth(kObjects);
  // Sum3(7) = count 3 + 7 + 0 + 0 + field 100; Who on the subclass = Sum3() + 6 = 3 + 100 + 6.
  EXPECT_EQ(out.log, (std::vector<std::string>{"110", "109", "5", "0", "1", "0", "0", "0"}));
  EXPECT_EQ(out.result, "0");
}

// Each fused form next to the plain sequence it replaces; the differential run compares them.
TEST_F(Interpreter, FusedFormsBehaveAsTheirSequences) {
  Outcome out = RunBoth(R"(
.func Main main frame=16
.func Ident ident frame=4 params=1
main: check 16
  push3
  push2
  push1
  mkarray 3
  push0
  pushb 7
  push0
  ldl 4
  stel
  LOG
  pushb 8
  push1
  ldl 4
  stel
  pop
  pushb 9
  push2
  ldl 4
  nop
  stel
  pop
  push0
  ldell 3
  LOG
  push1
  ldell 3
  LOG
  push2
  ldell 3
  LOG
  pushb 5
  pushb 6
  stl 3
  popn 2
  ldl 1
  LOG
  ldl 1
  push1
  add
  stl 2
  push1
  sub
  pop
  ldl 1
  LOG
  ldl 1
  push1
  add
  stl 2
  LOG
  ldl 1
  push1
  sub
  stl 2
  LOG
  ldl 1
  not
  jf t1
  pushs "no174"
  LOG
t1: pushs "a"
  LOG
  push1
  not
  jf t2
  pushs "no176"
  LOG
t2: push0
  not
  jf t3
  pushs "b"
  LOG
t3: push0
  jmp j1
j1: jf t4
  pushs "no172"
  LOG
t4: push1
  jmp j2
j2: jf t5
  pushs "c"
  LOG
t5: pushb 77
  push1
  call ident
  LOG
  popn 2
  push0
  ret
ident: ldl 4
  ldl 1
  stl 2
  pop
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"7", "7", "8", "9", "6", "7", "8", "7", "\"a\"", "\"b\"", "\"c\"",
                                               "77"}));
  EXPECT_EQ(out.result, "0");
  // The fused run really used the fused forms, each in the place of an instruction.
  const std::set<uint8_t> used = OpcodesAtInstructions();
  for (uint8_t op : {143, 151, 149, 150, 162, 164, 165, 174, 176, 177, 172, 173}) EXPECT_TRUE(used.count(op)) << int(op);
  // "Copy the argument over itself and return" returns at once.
  uint32_t ident = AsmLabel(asm_, "ident") + 3;
  EXPECT_EQ(Bytes3(engine_->code + ident), (std::vector<uint8_t>{131, 131, 131}));
}

// The fused container, store and jump forms on globals and members, with text keys given
// both as pool texts and as string objects, against their unfused sequences.
TEST_F(Interpreter, FusedGlobalAndMemberFormsBehaveAsTheirSequences) {
  Outcome out = RunBoth(R"(
.global zero
.global zero
.func Main main frame=16
.class 4
  .method Fill fill
  .field zero
  .field str "m"
.end
main: check 16
  mktable 0
  stg 0
  pop
  pushb 5
  pushs "k"
  ldg 0
  stel
  pop
  pushb 6
  pushs "k2"
  ldg 0
  stel
  LOG
  pushs "k"
  ldg 0
  ldel
  LOG
  pushs "k"
  pushs "2"
  add
  ldg 0
  ldel
  LOG
  pushd 2.5
  stg 1
  pop
  ldg 1
  LOG
  ldg 1
  not
  jt t1
  pushs "n175"
  LOG
t1: newc 4
  push0
  ldl 2
  callname Fill
  LOG
  pop
  push0
  ret
fill: check 16
  mktable 0
  stm 0
  pop
  pushb 9
  pushs "x"
  ldm 0
  stel
  pop
  pushb 3
  push1
  ldm 0
  stel
  LOG
  pushs "x"
  ldm 0
  ldel
  LOG
  ldm 1
  pushb 1
  add
  stm 1
  pop
  ldm 1
  LOG
  push1
  ldm 0
  ldel
  LOG
  push0
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"6", "5", "6", "d2.5", "\"n175\"", "3", "9", "\"m1\"", "3", "0"}));
  EXPECT_EQ(out.result, "0");
  const std::set<uint8_t> used = OpcodesAtInstructions();
  for (uint8_t op : {141, 142, 144, 145, 147, 148, 152, 153, 175}) EXPECT_TRUE(used.count(op)) << int(op);
}

// The local-step forms against their unfused sequences on every kind of value: the integer
// wraps at its limits, a double and a text step in place, and a null object reference (the
// saved caller of an engine call) goes through the copy the sequence makes, so it steps as
// integer 0.
TEST_F(Interpreter, FusedLocalStepsOnEveryKindOfValue) {
  Outcome out = RunBoth(R"(
.func Main main frame=16
main: check 16
  ldl 1             ; 160 on the saved caller, a null object reference
  push1
  add
  stl 2
  pop
  ldl 1
  LOG
  pushi 2147483647
  ldl 1             ; 160 wraps
  push1
  add
  stl 2
  pop
  ldl 1
  LOG
  ldl 1             ; 161 wraps back
  push1
  sub
  stl 2
  pop
  ldl 1
  LOG
  pop
  pushd 1.5
  ldl 1             ; 165 on a double
  push1
  sub
  stl 2
  LOG
  pop
  pushs "t"
  ldl 1             ; 166 on a text: the variable steps, the pushed copy cannot step back
  push1
  add
  stl 2
  push1
  sub
  LOG
  ldl 1             ; 163 on a text leaves it
  push1
  sub
  stl 2
  push1
  add
  pop
  ldl 1
  LOG
  pop
  mkarray 0
  ldl 1             ; 164 on an array leaves it
  push1
  add
  stl 2
  LOG
  pop
  push0
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"1", "-2147483648", "2147483647", "d0.5", "\"t1\"", "\"t1\"",
                                               "array[0]"}));
  EXPECT_EQ(out.result, "0");
}

// Comparisons of two integers take short paths; every other pair the general tests. Both must
// give what the value tests give, at the integer limits and for pairs that do not compare.
TEST_F(Interpreter, ComparisonsAtLimitsAndAcrossTypes) {
  struct Case {
    const char* a;   // pushed first: the deeper operand
    const char* b;   // the top
    const char* op;
    const char* expected;
  };
  const Case kCases[] = {
      {"pushi -2147483648", "pushi 2147483647", "lt", "1"},
      {"pushi -2147483648", "pushi 2147483647", "gt", "0"},
      {"pushi 2147483647", "pushi -1", "gt", "1"},
      {"pushi -2147483648", "pushi 2147483647", "ngt", "1"},
      {"pushi -2147483648", "pushi 2147483647", "nlt", "0"},
      {"pushi 7", "pushi 7", "eq", "1"},
      {"pushi 7", "pushi 7", "ne", "0"},
      {"pushb 2", "pushd 2.5", "lt", "1"},
      {"pushd 2.5", "pushb 2", "gt", "1"},
      {"pushb 3", "pushd 3", "eq", "1"},
      {"pushs \"a\"", "pushb 1", "lt", "0"},
      {"pushs \"a\"", "pushb 1", "gt", "0"},
      {"pushs \"a\"", "pushb 1", "ngt", "1"},
      {"pushs \"a\"", "pushb 1", "nlt", "1"},
      {"pushb 3", "pushs \"3\"", "eq", "0"},
      {"pushb 0", "mkarray 0", "eq", "0"},
      {"pushb 0", "ldg 0", "eq", "1"},                    // the global is a null array
      {"pushb 0\ndelete", "pushb 0\ndelete", "eq", "0"},  // two empty slots are never equal
      {"pushb 0\ndelete", "pushb 0\ndelete", "ne", "1"},
  };
  std::string program = ".global array\n.func Main main frame=16\nmain: check 16\n";
  std::vector<std::string> expected;
  int label = 0;
  for (const Case& c : kCases) {
    // The value form, then the jump form of the same test.
    program += std::string(c.a) + "\n" + c.b + "\n" + c.op + "\nLOG\n";
    std::string yes = std::string("y").append(std::to_string(label)), done = std::string("d").append(std::to_string(label));
    ++label;
    program += std::string(c.a) + "\n" + c.b + "\nj" + c.op + " " + yes + "\npush0\njmp " + done + "\n" + yes +
               ": push1\n" + done + ": LOG\n";
    expected.push_back(c.expected);
    expected.push_back(c.expected);
  }
  program += "push0\nret\n";
  Outcome out = RunBoth(program);
  EXPECT_EQ(out.log, expected);
}

// A jump that lands on a constant followed by a chain of jumps to a conditional: the threaded
// target must be where the constant would have led, also when the jump comes before the fused
// constant's own jump is threaded.
TEST_F(Interpreter, JumpsIntoFusedConstantChainsThreadToTheirEnd) {
  Outcome out = RunBoth(R"(
.func Main main frame=8
main: check 8
  jmp p1
p1: push1
  jmp a1
a1: jmp b1
b1: jt c1
  pushs "no"
  LOG
c1: pushs "taken"
  LOG
  jmp p2
p2: push0
  jmp a2
a2: jmp b2
b2: jt c2
  pushs "fell through"
  LOG
c2: push0
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"\"taken\"", "\"fell through\""}));
  EXPECT_EQ(out.result, "0");
}

// A method that deletes its own object ends the task it runs in; a native whose call ended the
// calling task stops the run without the task being touched again.
TEST_F(Interpreter, TasksEndedFromInsideTheirRun) {
  Outcome out = RunBoth(R"(
.func Main main frame=8
.class 3
  .method Vanish vanish
.end
main: check 8
  newc 3
  push0
  ldl 2
  callname Vanish
  LOG
  push0
  ret
vanish: this
  delete
  pop
  pushb 5
  ret
)");
  EXPECT_TRUE(out.log.empty());
  EXPECT_EQ(out.result, "0");  // the empty answer of a task that ended abnormally

  UnloadScriptStore(engine_);
  ASSERT_TRUE(Load(Expand(R"(
.func Main main frame=8
main: check 8
  push0
  native T_Quit
  LOG
  push0
  ret
)")));
  ScriptTask* task = Start("Main");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(ExecuteByteCode(engine_, task), 0);
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
  EXPECT_TRUE(log_.empty());

  // A module may end the calling task (say, through a script event it raised) without telling
  // the interpreter: the run must stop without touching the freed task.
  UnloadScriptStore(engine_);
  ASSERT_TRUE(Load(Expand(R"(
.func Main main frame=8
main: check 8
  push0
  native T_Vanish
  LOG
  push0
  ret
)")));
  task = Start("Main");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(ExecuteByteCode(engine_, task), 1);
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
  EXPECT_TRUE(log_.empty());
  // Nor is the ended task put back on a list as a caller waiting for its answer.
  EXPECT_TRUE(TaskListIsEmpty(&engine_->runList));
  EXPECT_TRUE(TaskListIsEmpty(&engine_->waitList));
}

// Calls by code offset, by name on the running object, a missing method, and padding that
// needs more stack than the task has.
TEST_F(Interpreter, CallsByOffsetByNameAndPadding) {
  Outcome out = RunBoth(R"(
.func Main main frame=8
.class 4
  .method Many many params=40
  .method Ask ask
.end
main: check 8
  newc 4
  push0
  ldl 2
  callobj five      ; straight to the code, on the object
  LOG
  push0
  ldl 2
  callname Many     ; 40 parameters from none: the stack grows for them
  LOG
  push0
  ldl 2
  callname Ask
  LOG
  pop
  push0
  ret
five: pushb 5
  ret
many: ldl 3         ; the count the callee sees
  ldl 44            ; its last parameter
  add
  ret
ask: pushb 1
  push1
  callthis Missing  ; no such method: one int 0 in place of count and argument
  pushb 9
  add
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"5", "40", "9"}));
  EXPECT_EQ(out.result, "0");
}

// Random damage inside the code of a program that calls, switches, makes objects and calls
// natives; whatever loads is run. Each run happens in a child process with an alarm, since
// damaged code may loop for ever: the child must end by itself or by the alarm, never by a
// fault (the sanitizers turn any read outside the code or the stack into a failing exit).
class DamagedCode : public Sliced<Interpreter, 4> {};
TEST_P(DamagedCode, RunsWithoutFaults) {
  const std::string program = Expand(std::string(kObjects) + R"(
.func Extra extra frame=8
extra: check 8
  pushb 3
  switch 1 e0 e1 e2
e0: pushs "a"
  sswitch e1 1 e2 "a" e2
e1: mkarray 0
  LOG
e2: pushs "x"
  pushb 4
  add
  LOG
  push0
  ret
)");
  AsmResult good = Assemble(program);
  ASSERT_TRUE(good.ok) << good.error;
  size_t codeAt = 12 + 8;  // CODE is the first chunk
  size_t codeSize = good.code.size();
  std::mt19937 random(777);
  int runs = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good.bytes;
    int flips = 1 + int(random() % 3);
    for (int k = 0; k < flips; ++k) bytes[codeAt + 1 + random() % (codeSize - 1)] ^= uint8_t(1u << (random() % 8));
    // Every slice draws the whole stream, so each round damages the same bytes in any slice.
    if (!Mine(size_t(round))) continue;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(2);
      if (LoadScriptStoreFromMemory(engine_, "fuzz", bytes.data(), uint32_t(bytes.size()))) {
        Start("Main");
        Start("Extra");
        RunAll(3);
        _exit(3);
      }
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    bool hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3);
    EXPECT_TRUE(hung || clean) << "round " << round << " status " << status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++runs;
  }
  EXPECT_GT(runs, 0);
}
INSTANTIATE_SLICES(DamagedCode);

TEST_F(Interpreter, LaunchForksTheRunningFunction) {
  const std::string program = R"(
.func Main main frame=8
main: check 8
  pushb 42
  launch
  jf child
  LOG
  push1
  ret
child: pushs "child"
  LOG
  pop
  push2
  ret
)";
  Outcome out = RunBoth(program);
  // The child runs at once and sees 0; the parent goes on afterwards with its own copy.
  EXPECT_EQ(out.log, (std::vector<std::string>{"\"child\"", "42"}));
  EXPECT_EQ(out.result, "1");
}

TEST_F(Interpreter, NativeThatWaitsIsResumedWithItsAnswer) {
  ASSERT_TRUE(Load(Expand(R"(
.func Main main frame=8
main: check 8
  pushb 9
  pushb 8
  push2
  native T_Wait
  LOG
  push0
  ret
)")));
  ScriptTask* task = Start("Main");
  ASSERT_NE(task, nullptr);
  RunAll();
  ASSERT_EQ(waiting_.size(), 1u);
  EXPECT_EQ(task->state, kTaskWaiting);
  EXPECT_EQ(TaskListFirst(&engine_->waitList), task);
  SEResumeInt(uint32_t(waiting_[0]), 7);
  EXPECT_EQ(TaskListFirst(&engine_->runList), task);
  RunAll();
  EXPECT_EQ(log_, (std::vector<std::string>{"7"}));
  EXPECT_EQ(results_, (std::vector<std::string>{"0"}));
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
}

TEST_F(Interpreter, NativeAnswersAtOnceInPlaceOfItsArguments) {
  Outcome out = RunBoth(R"(
.func Main main frame=8
main: check 8
  pushb 1
  pushs "x"
  pushb 9
  push3
  native T_Answer     ; answers its first argument
  LOG
  push0
  native T_Answer     ; no arguments: the answer takes the count's place
  LOG
  push0
  native Unbound      ; no module lists it: int 0
  LOG
  push0
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"9", "0", "0"}));
}

// Code the loader cannot see through (it is only wrong when run) ends its task: the caller
// gets the empty answer, and nothing is read outside the code or the stack.
TEST_F(Interpreter, MalformedCodeEndsTheTask) {
  struct Case {
    const char* what;
    const char* body;
  };
  const Case kCases[] = {
      {"opcode 0", ".byte 0"},
      {"unassigned opcode", ".byte 37"},
      {"fused opcode past the code", ".byte 172\n.byte 0\n.u32 0x7FFFFFF0"},
      {"jump into an operand", "jmp 10\npushi 0x7FFFFF32\nret"},
      {"local beyond the stack", "ldl 60"},
      {"local above the top", "ldl 0"},
      {"fused loop test past the stack", "x: ldl 1\nldl 1\njlt x"},
      {"fused loop step past the stack", "x: ldl 1\npush1\nadd\nstl 2\npop\njmp x"},
      {"fused step into a test past the stack", "push0\njmp s\nh: ldl 1\nldl 3\njlt h\ns: ldl 1\npush1\nadd\nstl 2\npop\njmp h"},
      {"global that does not exist", "ldg 3"},
      {"member of no object", "ldm 0"},
      {"pops below the stack", "popn 9"},
      {"too many array values", "mkarray 30"},
      {"negative table size", "mktable -1"},
      {"native count beyond the stack", "pushb 50\nnative T_Log"},
      {"return without a frame", "push0\npush0\npush0\npush0\nret"},
      {"runs off the end", "push0"},
  };
  for (const Case& c : kCases) {
    std::string text = std::string(".func Main main frame=4\nmain: pop\npop\npop\n") + c.body + "\n";
    Outcome out = Run(text, true);
    EXPECT_EQ(out.result, "0") << c.what;
    EXPECT_EQ(HashCount(engine_->tasks), 0u) << c.what;
  }
}

TEST_F(Interpreter, RunawayRecursionStopsAtTheStackLimit) {
  Outcome out = RunBoth(R"(
.func Main main frame=8
main: check 8
  push0
  call main
  ret
)");
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
}

// Each level of a runaway recursion runs a loop that enters through its step, so its test first
// runs from the fused step; the extra pushes move the stack's limit onto each instruction of
// the loop in turn, and the task must end at the same instruction fused and plain.
class FusedLoops : public Sliced<Interpreter, 4> {};
TEST_P(FusedLoops, GrowAndEndTheStackAsThePlainCodeDoes) {
  for (int extra = 0; extra < 8; ++extra) {
    if (!Mine(extra)) continue;
    std::string pushes;
    for (int k = 0; k < extra; ++k) pushes += "push0\n";
    Outcome out = RunBoth(".func Main main frame=8\nmain: " + pushes + R"(
  pushb 2
  push0
  jmp s
h: ldl 1
  ldl 3
  jnlt e
s: ldl 1
  push1
  add
  stl 2
  pop
  jmp h
e: LOG
  pop
  push0
  call main
  ret
)");
    EXPECT_EQ(out.result, "0") << extra;
    EXPECT_GT(out.log.size(), 100u) << extra;
    EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "s")]), kOpLocalStepCompareJump + 2 * 5) << extra;
    EXPECT_EQ(HashCount(engine_->tasks), 0u) << extra;
  }
}
INSTANTIATE_SLICES(FusedLoops);

// Integer operands take the opcodes' own short paths; each must give what the shared
// operations give: wrapping sums, differences and products, a zero divisor giving 0, the most
// negative value divided by -1 wrapping, remainders with the dividend's sign, and every other
// type through the shared path.
TEST_F(Interpreter, IntegerArithmeticWrapsAndNeverTraps) {
  struct Case {
    const char* operands;  // pushed in order: the deeper operand first
    const char* op;
    const char* expected;
  };
  const Case kCases[] = {
      {"pushi 2147483647\npush1", "add", "-2147483648"},
      {"pushi -2147483648\npush1", "sub", "2147483647"},
      {"pushi 65536\npushi 65536", "mul", "0"},
      {"pushi -2147483648\npushb -1", "mul", "-2147483648"},
      {"pushb -7\npushb 3", "mul", "-21"},
      {"pushb 7\npush0", "div", "0"},
      {"pushb 7\npush0", "mod", "0"},
      {"pushb -7\npush3", "div", "-2"},
      {"pushb -7\npush3", "mod", "-1"},
      {"pushb 7\npushb -2", "div", "-3"},
      {"pushb 7\npushb -2", "mod", "1"},
      {"pushi -2147483648\npushb -1", "div", "-2147483648"},
      {"pushi -2147483648\npushb -1", "mod", "0"},
      {"pushb 7\npushd0", "div", "d0"},
      {"pushd 7\npush0", "div", "d0"},
      {"pushb 5\npushd 0.5", "mul", "d2.5"},
      {"pushs \"a\"\npush3", "mod", "\"a\""},
      {"pushs \"a\"\npush3", "mul", "\"a\""},
      {"pushi 2147483647", "addb 1", "-2147483648"},
      {"pushi 2147483647", "inc", "-2147483648"},
      {"pushi -2147483648", "subb 1", "2147483647"},
      {"pushi -2147483648", "dec", "2147483647"},
      {"pushb 3", "subw -300", "303"},
      {"pushb 3", "addi -2147483648", "-2147483645"},
      {"pushd 1.5", "addw 2", "d3.5"},
      {"pushd 1.5", "subi 2", "d-0.5"},
      {"pushs \"x\"", "addi 7", "\"x7\""},
      // A text joined with an integer takes its decimal form, sign and all.
      {"pushs \"k\"\npushi -2147483648", "add", "\"k-2147483648\""},
      {"pushs \"k\"\npushi 2147483647", "add", "\"k2147483647\""},
      {"pushs \"k\"\npush0", "add", "\"k0\""},
      {"pushb -70\npushs \"k\"", "add", "\"-70k\""},
      {"pushs \"x\"", "dec", "\"x\""},
      {"mkarray 0", "inc", "array[0]"},
  };
  std::string program = ".func Main main frame=8\nmain: check 8\n";
  std::vector<std::string> expected;
  for (const Case& c : kCases) {
    program += std::string(c.operands) + "\n" + c.op + "\nLOG\n";
    expected.push_back(c.expected);
  }
  program += "push0\nret\n";
  EXPECT_EQ(RunBoth(program).log, expected);
}

// The loop-body sequences over locals that the load fuses into one instruction each: every
// case runs fused and plain and both must agree with the expected log, whether the operands
// are the integers the fused forms serve or anything else (which runs the plain sequence).
// Label f marks the sequence, which the fused load must have rewritten into the named opcode.
TEST_F(Interpreter, LoopBodyFusionsBehaveAsTheirSequences) {
  struct Case {
    const char* what;
    std::string body;
    int fused;
    std::vector<std::string> log;
  };
  // Two locals, then a comparison of them that jumps: "yes" when taken.
  auto compare = [](const char* a, const char* b, const char* jump) {
    return std::string(a) + "\n" + b + "\nf: ldl 2\nldl 2\n" + jump +
           " y\npushs \"no\"\nLOG\njmp d\ny: pushs \"yes\"\nLOG\nd: pop\npop";
  };
  // A local against the constant 2.
  auto constant = [](const char* a, const char* jump) {
    return std::string(a) + "\nf: ldl 1\npush2\n" + jump + " y\npushs \"no\"\nLOG\njmp d\ny: pushs \"yes\"\nLOG\nd: pop";
  };
  // Locals A and B and a target slot: target = A op B, then the target is logged.
  auto arith = [](const char* a, const char* b, const char* target, const char* op) {
    return std::string(a) + "\n" + b + "\n" + target + "\nf: ldl 3\nldl 3\n" + op +
           "\nstl 2\npop\nldl 1\nLOG\npop\npop\npop";
  };
  // Local A, a target slot and a value X on top: target = X op A, X popped.
  auto topArith = [](const char* a, const char* x, const char* op) {
    return std::string(a) + "\npush0\n" + x + "\nf: ldl 3\n" + op + "\nstl 2\npop\nldl 1\nLOG\npop\npop";
  };
  // Container C, value V and key K as locals: C[K] = V, then C[K] read back.
  auto store = [](const std::string& c, const char* v, const char* k) {
    return c + "\n" + v + "\n" + k + "\nf: ldl 2\nldl 2\nstell 5\npop\nldl 1\nldell 4\nLOG\npop\npop\npop";
  };
  // Container C and key K as locals: C[K] pushed.
  auto load = [](const std::string& c, const char* k) {
    return c + "\n" + k + "\nf: ldl 1\nldell 3\nLOG\npop\npop";
  };
  // Container C, a sum S and a target slot as locals, key K on the stack: target = C[K] op S,
  // then the target and the sum are logged. `into` stores into S itself (`s = s + t[k]`).
  auto elementSum = [](const std::string& c, const char* s, const char* k, const char* op, bool into) {
    return c + "\n" + s + "\npush0\n" + k + "\nf: ldell 4\nldl 3\n" + op + (into ? "\nstl 3" : "\nstl 2") +
           "\npop\nldl 1\nLOG\npop\nLOG\npop";
  };
  // A local stepped as a statement, then a jump.
  auto step = [](const char* a, const char* op) {
    return std::string(a) + "\nf: ldl 1\npush1\n" + op + "\nstl 2\npop\njmp d\npushs \"no\"\nLOG\nd: LOG\npop";
  };
  // A counter from B stepped until the test against the limit A leaves the loop; each turn
  // logs the counter, and the step jumps back to the test.
  auto loop = [](const char* a, const char* b, const char* exit, const char* op) {
    return std::string(a) + "\n" + b + "\nh: ldl 1\nldl 3\n" + exit + " e\nldl 1\nLOG\nf: ldl 1\npush1\n" + op +
           "\nstl 2\npop\njmp h\ne: pop\npop";
  };
  const std::string kTable = "mktable 0\npushb 20\npush1\nldl 3\nstel\npop";  // {1 = 20}
  const std::string kArray = "pushb 30\npushb 20\npushb 10\nmkarray 3";        // [10, 20, 30]
  const std::string kTextTable = "mktable 0\npushs \"v\"\npush1\nldl 3\nstel\npop";  // {1 = "v"}
  const std::string kDoubleTable = "mktable 0\npushd 1.5\npush1\nldl 3\nstel\npop";  // {1 = 1.5}
  const Case kCases[] = {
      {"int less", compare("pushi -2147483648", "pushi 2147483647", "jlt"), kOpLocalsCompareJump + 2, {"\"yes\""}},
      {"int not less", compare("pushb 5", "pushb 5", "jlt"), kOpLocalsCompareJump + 2, {"\"no\""}},
      {"int differs", compare("pushb 5", "pushb 6", "jne"), kOpLocalsCompareJump + 0, {"\"yes\""}},
      {"int equal", compare("pushb 5", "pushb 5", "jeq"), kOpLocalsCompareJump + 1, {"\"yes\""}},
      {"int greater", compare("pushb 6", "pushb 5", "jgt"), kOpLocalsCompareJump + 3, {"\"yes\""}},
      {"int not greater", compare("pushb 6", "pushb 5", "jngt"), kOpLocalsCompareJump + 4, {"\"no\""}},
      {"int not less jump", compare("pushb 6", "pushb 5", "jnlt"), kOpLocalsCompareJump + 5, {"\"yes\""}},
      {"int and double", compare("pushb 2", "pushd 2.5", "jlt"), kOpLocalsCompareJump + 2, {"\"yes\""}},
      {"text and int", compare("pushs \"a\"", "pushb 1", "jnlt"), kOpLocalsCompareJump + 5, {"\"yes\""}},
      {"text and text", compare("pushs \"a\"", "pushs \"a\"", "jeq"), kOpLocalsCompareJump + 1, {"\"yes\""}},
      {"int against a constant", constant("push0", "jlt"), kOpLocalConstCompareJump + 2, {"\"yes\""}},
      {"equal to a constant", constant("push2", "jne"), kOpLocalConstCompareJump + 0, {"\"no\""}},
      {"double against a constant", constant("pushd 2.5", "jgt"), kOpLocalConstCompareJump + 3, {"\"yes\""}},
      {"text against a constant", constant("pushs \"a\"", "jngt"), kOpLocalConstCompareJump + 4, {"\"yes\""}},
      {"sum wraps", arith("pushi 2147483647", "push1", "push0", "add"), kOpLocalsArith + 0, {"-2147483648"}},
      {"difference wraps", arith("pushi -2147483648", "push1", "push0", "sub"), kOpLocalsArith + 1, {"2147483647"}},
      {"product wraps", arith("pushi 65536", "pushi 65537", "push0", "mul"), kOpLocalsArith + 2, {"65536"}},
      {"int and double sum", arith("pushb 3", "pushd 0.5", "push0", "add"), kOpLocalsArith + 0, {"d3.5"}},
      {"text and int sum", arith("pushs \"ab\"", "pushb 5", "push0", "add"), kOpLocalsArith + 0, {"\"ab5\""}},
      {"text product", arith("pushs \"ab\"", "pushb 5", "push0", "mul"), kOpLocalsArith + 2, {"\"ab\""}},
      {"target held a table", arith("pushb 3", "pushb 4", "mktable 0", "add"), kOpLocalsArith + 0, {"7"}},
      {"target held a text", arith("pushb 3", "pushb 4", "pushs \"t\"", "sub"), kOpLocalsArith + 1, {"-1"}},
      // A store onto the sum's own slot names a slot above the locals: the locals form leaves it,
      // and the operand form that takes it runs it plainly.
      {"stored onto its own slot", std::string("pushb 3\npushb 4\nf: ldl 2\nldl 2\nadd\nstl 1\npop\nLOG\nLOG"),
       kOpOperandsArithStore + 0, {"4", "3"}},
      {"top plus local", topArith("pushb 7", "pushb 5", "add"), kOpTopArithLocal + 0, {"12"}},
      {"top minus local wraps", topArith("push1", "pushi -2147483648", "sub"), kOpTopArithLocal + 1,
       {"2147483647"}},
      {"top times local", topArith("pushd 1.5", "pushb 3", "mul"), kOpTopArithLocal + 2, {"d4.5"}},
      {"text top plus local", topArith("pushb 5", "pushs \"ab\"", "add"), kOpTopArithLocal + 0, {"\"ab5\""}},
      {"new int key", store("mktable 0", "pushb 9", "pushb 4"), kOpLocalsStoreElement, {"9"}},
      {"present int key", store(kTable, "pushs \"v\"", "push1"), kOpLocalsStoreElement, {"\"v\""}},
      {"text key", store("mktable 0", "pushb 9", "pushs \"k\""), kOpLocalsStoreElement, {"9"}},
      {"double key", store("mktable 0", "pushb 9", "pushd 1.5"), kOpLocalsStoreElement, {"0"}},
      {"array element", store(kArray, "pushd 2.5", "push2"), kOpLocalsStoreElement, {"d2.5"}},
      {"array past its end", store(kArray, "pushb 9", "pushb 3"), kOpLocalsStoreElement, {"0"}},
      {"array below its start", store(kArray, "pushb 9", "pushb -1"), kOpLocalsStoreElement, {"0"}},
      {"no container", store("pushb 7", "pushb 9", "push1"), kOpLocalsStoreElement, {"0"}},
      {"step wraps, then jumps", step("pushi 2147483647", "add"), kOpLocalStepJump, {"-2147483648"}},
      {"step down a double", step("pushd 1.5", "sub"), kOpLocalStepJump + 1, {"d0.5"}},
      {"step a text", step("pushs \"t\"", "add"), kOpLocalStepJump, {"\"t1\""}},
      {"step an array", step("mkarray 0", "sub"), kOpLocalStepJump + 1, {"array[0]"}},
      {"loop steps up into its test", loop("pushb 3", "push0", "jnlt", "add"), kOpLocalStepCompareJump + 2 * 5,
       {"0", "1", "2"}},
      {"loop steps up past the largest int", loop("pushi -2147483647", "pushi 2147483646", "jeq", "add"),
       kOpLocalStepCompareJump + 2 * 1, {"2147483646", "2147483647", "-2147483648"}},
      {"loop steps a double down", loop("push0", "pushd 2.5", "jngt", "sub"), kOpLocalStepCompareJump + 2 * 4 + 1,
       {"d2.5", "d1.5", "d0.5"}},
      {"loop steps a text", loop("pushs \"t11\"", "pushs \"t\"", "jeq", "add"), kOpLocalStepCompareJump + 2 * 1,
       {"\"t\"", "\"t1\""}},
      {"table entry", load(kTable, "push1"), kOpLocalElement, {"20"}},
      {"missing table entry", load(kTable, "push2"), kOpLocalElement, {"0"}},
      {"array entry", load(kArray, "push2"), kOpLocalElement, {"30"}},
      {"array past its end", load(kArray, "pushb 3"), kOpLocalElement, {"0"}},
      {"text byte", load("pushs \"AZ\"", "push1"), kOpLocalElement, {"90"}},
      {"double index", load(kArray, "pushd 1"), kOpLocalElement, {"0"}},
      {"table entry plus a sum", elementSum(kTable, "pushb 5", "push1", "add", true), kOpElementArithLocal[0],
       {"0", "25"}},
      {"table entry minus a sum, stored apart", elementSum(kTable, "pushb 5", "push1", "sub", false),
       kOpElementArithLocal[1], {"15", "5"}},
      {"table entry times a sum wraps", elementSum(kTable, "pushi 107374183", "push1", "mul", true),
       kOpElementArithLocal[2], {"0", "-2147483636"}},
      {"missing table entry plus a sum", elementSum(kTable, "pushb 5", "push2", "add", true),
       kOpElementArithLocal[0], {"0", "5"}},
      {"table entry plus a double sum", elementSum(kTable, "pushd 0.5", "push1", "add", true),
       kOpElementArithLocal[0], {"0", "d20.5"}},
      {"text entry plus a sum", elementSum(kTextTable, "pushb 5", "push1", "add", true),
       kOpElementArithLocal[0], {"0", "\"v5\""}},
      {"double entry plus a sum", elementSum(kDoubleTable, "pushb 5", "push1", "add", true),
       kOpElementArithLocal[0], {"0", "d6.5"}},
      {"text key plus a sum", elementSum(kTable, "pushb 5", "pushs \"k\"", "add", true),
       kOpElementArithLocal[0], {"0", "5"}},
      {"array entry plus a sum", elementSum(kArray, "pushb 5", "push2", "add", true), kOpElementArithLocal[0],
       {"0", "35"}},
      {"array entry past its end", elementSum(kArray, "pushb 5", "pushb 3", "add", false),
       kOpElementArithLocal[0], {"5", "5"}},
      {"array entry below its start", elementSum(kArray, "pushb 5", "pushb -1", "sub", true),
       kOpElementArithLocal[1], {"0", "-5"}},
      {"text byte plus a sum", elementSum("pushs \"AZ\"", "pushb 5", "push1", "add", true),
       kOpElementArithLocal[0], {"0", "95"}},
      {"no container", elementSum("pushb 7", "pushb 5", "push1", "add", true), kOpElementArithLocal[0],
       {"0", "5"}},
      {"target held a table", std::string(kTable) + "\npushb 5\nmktable 0\npush1\nf: ldell 4\nldl 3\nadd\nstl 2\npop\nldl 1\nLOG\npop\npop\npop",
       kOpElementArithLocal[0], {"25"}},
      // The sum read from the element's own slot: the plain sequence pushes the element there.
      {"sum of the element with itself", std::string(kTable) + "\npush0\npush1\nf: ldell 3\nldl 1\nadd\nstl 2\npop\nLOG\npop",
       kOpElementArithLocal[0], {"40"}},
      // A store onto the key's own slot, popped with it: the sum goes nowhere.
      {"stored onto the key's slot", std::string(kTable) + "\npushb 5\npush1\nf: ldell 3\nldl 2\nadd\nstl 1\npop\nLOG\npop",
       kOpElementArithLocal[0], {"5"}},
  };
  for (const Case& c : kCases) {
    std::string program = ".func Main main frame=16\nmain: check 16\n" + c.body + "\npush0\nret\n";
    Outcome out = RunBoth(program);
    EXPECT_EQ(out.log, c.log) << c.what;
    EXPECT_EQ(out.result, "0") << c.what;
    EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "f")]), c.fused) << c.what;
  }
}

// Counted loops whose body is one statement over locals, stepped and tested in one instruction:
// each turn must leave the fused forms exactly where the plain sequence would differ (a sum that
// is a double, a text or a table, a step going down, each arithmetic).
TEST_F(Interpreter, OneStatementLoopsBehaveAsTheirSequences) {
  struct Case {
    const char* what;
    const char* start;  // the sum's first value
    const char* limit;  // the counter's limit (the counter starts at 0, or at the limit going down)
    const char* op;     // the body: sum = sum op counter
    bool down;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"sum", "push0", "pushb 10", "add", false, {"45", "10"}},
      {"difference", "push0", "pushb 10", "sub", false, {"-45", "10"}},
      {"product from one", "push1", "pushb 6", "mul", false, {"0", "6"}},
      {"product wraps", "pushi 65536", "pushb 4", "mul", false, {"0", "4"}},
      {"sum wraps", "pushi 2147483647", "pushb 3", "add", false, {"-2147483646", "3"}},
      {"double sum", "pushd 0.5", "pushb 4", "add", false, {"d6.5", "4"}},
      {"text sum", "pushs \"t\"", "pushb 3", "add", false, {"\"t012\"", "3"}},
      {"a table sum", "mktable 0", "pushb 3", "add", false, {"table[0]", "3"}},
      {"counting down", "push0", "pushb 5", "add", true, {"15", "5"}},
  };
  for (const Case& c : kCases) {
    // Locals from the top: the counter (L1), the sum (L2), the limit (L3).
    std::string program = std::string(".func Main main frame=16\nmain: check 16\n") + c.limit + "\n" + c.start +
                          (c.down ? "\nldl 2\nh: ldl 1\npushb 0\njngt e\n" : "\npush0\nh: ldl 1\nldl 4\njnlt e\n");
    program += std::string("ldl 2\nldl 2\n") + c.op + "\nstl 3\npop\nf: ldl 1\npush1\n" + (c.down ? "sub" : "add") +
               "\nstl 2\npop\njmp h\ne: pop\nLOG\nLOG\npush0\nret\n";
    Outcome out = RunBoth(program);
    EXPECT_EQ(out.log, c.log) << c.what;
    EXPECT_EQ(out.result, "0") << c.what;
  }
  // The loop of the first case steps and tests in one instruction.
  RunBoth(".func Main main frame=16\nmain: check 16\npushb 10\npush0\npush0\nh: ldl 1\nldl 4\njnlt e\n"
          "ldl 2\nldl 2\nadd\nstl 3\npop\nf: ldl 1\npush1\nadd\nstl 2\npop\njmp h\ne: pop\npop\npop\npush0\nret\n");
  EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "f")]), kOpLocalStepCompareJump + 2 * 5);
}

// Loops whose values change type or whose table grows between turns: the fused loop bodies
// must leave their short paths exactly when the plain sequence would differ.
TEST_F(Interpreter, FusedLoopsFollowTypeChangesAndTableGrowth) {
  Outcome out = RunBoth(R"(
.func Main main frame=16
main: check 16
  push0             ; the sum
  push0             ; the counter
l1: ldl 1
  pushb 10
  jnlt e1
  ldl 2
  ldl 2
  add
  stl 3
  pop
  ldl 1
  pushb 5
  jne s1
  ldl 2             ; halfway the sum becomes a double
  pushd 0.5
  add
  stl 3
  pop
s1: ldl 1
  push1
  add
  stl 2
  pop
  jmp l1
e1: pop
  LOG
  mktable 0         ; the table, grown through several rehashes
  push0             ; the sum
  push0             ; the counter
l2: ldl 1
  pushw 200
  jnlt e2
  ldl 1
  ldl 2
  stell 5
  pop
  ldl 1
  push1
  sub
  ldell 4           ; the previous turn's entry, read after the growth
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp l2
e2: pop
  LOG
  LOG
  push0
  ret
)");
  // 0 + ... + 9 plus one half; then 0 + 0 + 1 + ... + 198 (the key -1 is absent).
  EXPECT_EQ(out.log, (std::vector<std::string>{"d45.5", "19701", "table[200]"}));
  EXPECT_EQ(out.result, "0");
}

// The opcodes of the fused loop bodies never come from a file: one found there, or reached by
// a jump into an operand, is unassigned and ends its task before anything after it runs, even
// where the bytes behind it would make a sequence it could run.
TEST_F(Interpreter, LoopBodyOpcodesFromTheFileAreUnassigned) {
  for (int op = kOpLocalsCompareJump; op <= kOpLocalFusionLast; ++op) {
    std::string text = ".func Main main frame=8\nmain: check 8\npush1\npush1\n.byte " + std::to_string(op) +
                       "\n.byte 1\n.byte 0\nldl 1\nldl 1\nadd\nstl 2\npop\npushb 5\nLOG\npushb 7\nret\n";
    Outcome out = Run(text, true);
    EXPECT_EQ(out.result, "0") << op;
    EXPECT_TRUE(out.log.empty()) << op;
    EXPECT_EQ(HashCount(engine_->tasks), 0u) << op;
  }
  // The jump lands on pushi's operand, whose first byte is 180 with a local operand of 1.
  Outcome out = Run(".func Main main frame=8\nmain: check 8\npush1\npush1\njmp 12\npushi 0x0D0001B4\npush0\n"
                    ".byte 0\npushb 5\nLOG\npushb 7\nret\n",
                    true);
  EXPECT_EQ(out.result, "0");
  EXPECT_TRUE(out.log.empty());
  EXPECT_EQ(HashCount(engine_->tasks), 0u);
}

// Every code offset has its own handler, chosen once for the code: a jump into the operand of an
// instruction that the load fused into its neighbours runs the bytes there as the plain
// instructions they spell, on the first call and on the calls after it alike.
TEST_F(Interpreter, AJumpIntoAFusedInstructionRunsTheBytesThere) {
  // From 18, pushi's operand spells push2, push3, mul, add: 1 + 2 * 3 = 7; then 7 + 100 goes
  // into the local that held 50 and is logged.
  const std::string program = R"(
.func Main main frame=8
main: check 8
  pushb 50
  pushb 100
  push1
  jmp 18
  ldl 1
  pushi 0x46500403
  add
  stl 2
  pop
  ldl 1
  LOG
  ret
)";
  Outcome out = RunBoth(program);
  EXPECT_EQ(out.log, (std::vector<std::string>{"107"}));
  EXPECT_EQ(out.result, "107");
  ASSERT_EQ(asm_.instructions.size() > 5 ? asm_.instructions[5] : 0u, 14u);
  EXPECT_NE(engine_->code[14], 13) << "the load no longer fuses the sequence the jump lands in";
  for (int call = 0; call < 2; ++call) {
    log_.clear();
    EXPECT_EQ(Call("Main"), "107");
    EXPECT_EQ(log_, (std::vector<std::string>{"107"}));
  }
}

TEST_F(Interpreter, GlobalsMembersAndContainers) {
  Outcome out = RunBoth(R"(
.global int 3
.global zero
.func Main main frame=16
main: check 16
  mktable 0
  mvg 1
  pushb 5
  pushs "k"
  stelg 1
  pop
  pushs "k"
  ldelg 1
  LOG
  push3
  push2
  push1
  mkarray 3         ; element 0 is the top
  dup
  size
  LOG
  push2
  ldell 2
  LOG
  pushb 9
  push1
  ldl 3
  mvel              ; a[1] = 9
  push1
  ldell 2
  LOG
  pushb 8
  pushs "u"
  pushb 4
  pushs "v"
  mktable 2
  pushs "v"
  ldell 2
  LOG
  ldg 0
  addw 4
  stg 0
  LOG
  ldg 0
  LOG
  pop
  pop
  push0
  ret
)");
  EXPECT_EQ(out.log, (std::vector<std::string>{"5", "3", "3", "9", "4", "7", "7"}));
}

// The forms over operands (a local, a global or a constant of any width): each next to its
// plain sequence, on integers at their limits and on the values they leave to the plain
// sequence (doubles, texts, a store onto the result's own slot, a local outside the stack).
TEST_F(Interpreter, OperandFormsBehaveAsTheirSequences) {
  struct Case {
    const char* what;
    std::string body;  // label f is the form's first instruction
    int fused;
    std::vector<std::string> log;
  };
  // Local X (L2 at f) and the test `x jump y`: "yes" when taken.
  auto test = [](const char* x, const char* y, const char* jump) {
    return std::string(x) + "\npush0\nf: ldl 2\n" + y + "\n" + jump +
           " y\npushs \"no\"\nLOG\njmp d\ny: pushs \"yes\"\nLOG\nd: pop\npop";
  };
  // The top X against operand Y.
  auto topTest = [](const char* x, const char* y, const char* jump) {
    return std::string(x) + "\nf: " + y + "\n" + jump + " y\npushs \"no\"\nLOG\njmp d\ny: pushs \"yes\"\nLOG\nd: nop";
  };
  // The top X op operand Y, logged.
  auto topArith = [](const char* x, const char* y, const char* op) {
    return std::string(x) + "\nf: " + y + "\n" + op + "\nLOG";
  };
  // Local X op operand Y pushed, logged.
  auto arith = [](const char* x, const char* y, const char* op) {
    return std::string(x) + "\nf: ldl 1\n" + y + "\n" + op + "\nLOG\npop";
  };
  // Local A pushed, then local X op operand Y: both logged.
  auto localThen = [](const char* a, const char* x, const char* y, const char* op) {
    return std::string(a) + "\n" + x + "\nf: ldl 2\nldl 2\n" + y + "\n" + op + "\nLOG\nLOG\npop\npop";
  };
  // Local X op operand Y into the local T (L2 at f, under X), then T logged.
  auto arithStore = [](const char* t, const char* x, const char* y, const char* op, const char* store) {
    return std::string(t) + "\n" + x + "\nf: ldl 1\n" + y + "\n" + op + "\n" + store + "\nldl 2\nLOG\npop\npop";
  };
  // T, X, then X op Y stored by `store` (mvl 2 or stl 2 and pop: into T), then T logged.
  auto operandStore = [](const char* t, const char* x, const char* y, const char* op, const char* store) {
    return std::string(t) + "\n" + x + "\nnop\nf: " + y + "\n" + op + "\n" + store + "\nldl 1\nLOG\npop";
  };
  // T, X, then T op' (X op Y) stored by `store` (mvl 3 or stl 3 and pop: into T), then T logged.
  auto accumulate = [](const char* t, const char* x, const char* y, const char* op, const char* outer,
                       const char* store) {
    return std::string(t) + "\n" + x + "\nf: ldl 2\nldl 2\n" + y + "\n" + op + "\n" + outer + "\n" + store +
           "\nldl 2\nLOG\npop\npop";
  };
  // A op B into the local T (under both), then T logged; the nop keeps B's push out of the form.
  auto stackStore = [](const char* t, const char* a, const char* b, const char* op, const char* store) {
    return std::string(t) + "\n" + a + "\n" + b + "\nnop\nf: " + op + "\n" + store + "\nldl 1\nLOG\npop";
  };
  const Case kCases[] = {
      {"local against a wide constant", test("pushi 100000", "pushi 99999", "jgt"), kOpOperandsCompareJump + 3, {"\"yes\""}},
      {"local against a byte", test("pushb -5", "pushb -4", "jlt"), kOpOperandsCompareJump + 2, {"\"yes\""}},
      {"local against a word", test("pushw 300", "pushw 300", "jne"), kOpOperandsCompareJump + 0, {"\"no\""}},
      {"local against a global", test("pushb 3", "ldg 0", "jeq"), kOpOperandsCompareJump + 1, {"\"yes\""}},
      {"not greater at the limit", test("pushi 2147483647", "pushi -2147483648", "jngt"), kOpOperandsCompareJump + 4,
       {"\"no\""}},
      {"not less", test("pushi -2147483648", "pushb 0", "jnlt"), kOpOperandsCompareJump + 5, {"\"no\""}},
      {"double against a byte", test("pushd 4.5", "pushb 4", "jgt"), kOpOperandsCompareJump + 3, {"\"yes\""}},
      {"text against a global", test("pushs \"a\"", "ldg 0", "jngt"), kOpOperandsCompareJump + 4, {"\"yes\""}},
      {"top against zero", topTest("push0", "push0", "jeq"), kOpOperandJump + 1, {"\"yes\""}},
      {"top against a local", topTest("pushb 7\npushb 6", "ldl 2", "jlt") + "\npop", kOpOperandJump + 2, {"\"yes\""}},
      {"top against a global", topTest("pushb 2", "ldg 0", "jgt"), kOpOperandJump + 3, {"\"no\""}},
      {"text top against a byte", topTest("pushs \"t\"", "pushb 1", "jnlt"), kOpOperandJump + 5, {"\"yes\""}},
      {"top plus a byte wraps", topArith("pushi 2147483647", "pushb 1", "add"), kOpOperandArith + 0, {"-2147483648"}},
      {"top minus a global", topArith("pushb 10", "ldg 0", "sub"), kOpOperandArith + 1, {"7"}},
      {"top times a word", topArith("pushi 131072", "pushw 32767", "mul"), kOpOperandArith + 2, {"-131072"}},
      {"top divided by zero", topArith("pushb 9", "push0", "div"), kOpOperandArith + 3, {"0"}},
      {"least int divided by -1", topArith("pushi -2147483648", "pushb -1", "div"), kOpOperandArith + 3,
       {"-2147483648"}},
      {"remainder keeps the dividend's sign", topArith("pushb -7", "push3", "mod"), kOpOperandArith + 4, {"-1"}},
      {"remainder by zero", topArith("pushb 7", "push0", "mod"), kOpOperandArith + 4, {"0"}},
      {"and", topArith("pushb 12", "pushb 10", "and"), kOpOperandArith + 5, {"8"}},
      {"or", topArith("pushb 12", "pushb 3", "or"), kOpOperandArith + 6, {"15"}},
      {"xor", topArith("pushb 12", "pushb 10", "xor"), kOpOperandArith + 7, {"6"}},
      {"shift left by its low five bits", topArith("push3", "pushb 33", "shl"), kOpOperandArith + 8, {"6"}},
      {"shift right keeps the sign", topArith("pushb -16", "push2", "shr"), kOpOperandArith + 9, {"-4"}},
      {"text top plus a byte", topArith("pushs \"ab\"", "pushb 5", "add"), kOpOperandArith + 0, {"\"ab5\""}},
      {"double top times a constant", topArith("pushd 1.5", "push2", "mul"), kOpOperandArith + 2, {"d3"}},
      {"bits of a double top", topArith("pushd 1.5", "push2", "and"), kOpOperandArith + 5, {"d1.5"}},
      {"local modulo a byte", arith("pushb 100", "pushb 7", "mod"), kOpOperandsArith + 4, {"2"}},
      {"local modulo a zero byte", arith("pushb 7", "pushb 0", "mod"), kOpOperandsArith + 4, {"0"}},
      {"least int divided by a byte -1", arith("pushi -2147483648", "pushb -1", "div"), kOpOperandsArith + 3,
       {"-2147483648"}},
      {"least int modulo a byte -1", arith("pushi -2147483648", "pushb -1", "mod"), kOpOperandsArith + 4, {"0"}},
      {"negative local divided by a byte", arith("pushb -50", "pushb 7", "div"), kOpOperandsArith + 3, {"-7"}},
      {"negative local modulo a byte", arith("pushb -50", "pushb 7", "mod"), kOpOperandsArith + 4, {"-1"}},
      {"top divided by a zero byte", topArith("pushb 9", "pushb 0", "div"), kOpOperandArith + 3, {"0"}},
      {"top modulo a byte", topArith("pushb -9", "pushb 4", "mod"), kOpOperandArith + 4, {"-1"}},
      {"top modulo a zero byte into a local", operandStore("push0", "pushb 9", "pushb 0", "mod", "mvl 2"),
       kOpOperandArithStore[4], {"0"}},
      {"top divided by a byte into a local", operandStore("push0", "pushb -9", "pushb 2", "div", "mvl 2"),
       kOpOperandArithStore[3], {"-4"}},
      {"divided by a zero byte into the local itself", "pushb 9\nf: ldl 1\npushb 0\ndiv\nmvl 2\nLOG",
       kOpOperandsArithStore + 3, {"0"}},
      {"least int by a byte -1 into the local itself", "pushi -2147483648\nf: ldl 1\npushb -1\ndiv\nmvl 2\nLOG",
       kOpOperandsArithStore + 3, {"-2147483648"}},
      {"a negative remainder into the local itself", "pushb -9\nf: ldl 1\npushb 4\nmod\nstl 2\npop\nLOG",
       kOpOperandsArithStore + 4, {"-1"}},
      {"a local plus a remainder by a zero byte", accumulate("pushb 9", "pushb 5", "pushb 0", "mod", "add", "mvl 3"),
       kOpLocalAccumulate[4], {"9"}},
      {"a local plus least int by a byte -1",
       accumulate("pushb 1", "pushi -2147483648", "pushb -1", "div", "add", "mvl 3"), kOpLocalAccumulate[3],
       {"-2147483647"}},
      {"a local plus a negative quotient", accumulate("pushb 1", "pushb -50", "pushb 7", "div", "add", "mvl 3"),
       kOpLocalAccumulate[3], {"-6"}},
      {"local modulo a constant 0..3", arith("pushb 100", "push3", "mod"), kOpOperandsArith + 4, {"1"}},
      {"local minus one wraps", arith("pushi -2147483648", "push1", "sub"), kOpOperandsArith + 1, {"2147483647"}},
      {"local divided by a zero constant", arith("pushb 7", "push0", "div"), kOpOperandsArith + 3, {"0"}},
      {"double local times a constant 0..3", arith("pushd 1.5", "push2", "mul"), kOpOperandsArith + 2, {"d3"}},
      {"local minus a wide constant", arith("pushb 1", "pushi 2147483647", "sub"), kOpOperandsArith + 1,
       {"-2147483646"}},
      {"local times a local", arith("pushb 9", "ldl 2", "mul"), kOpOperandsArith + 2, {"81"}},
      {"text local plus a byte", arith("pushs \"x\"", "pushb 1", "add"), kOpOperandsArith + 0, {"\"x1\""}},
      {"local shifted by a global", arith("pushb 1", "ldg 0", "shl"), kOpOperandsArith + 8, {"8"}},
      {"a local, then a local modulo a byte", localThen("pushb 9", "pushb 100", "pushb 7", "mod"),
       kOpLocalThenOperandsArith[4], {"2", "9"}},
      {"a local, then a local shifted by a global", localThen("pushb -1", "pushb 1", "ldg 0", "shl"),
       kOpLocalThenOperandsArith[8], {"8", "-1"}},
      {"a double local, then a sum", localThen("pushd 1.5", "pushb 1", "pushi 2147483647", "add"),
       kOpLocalThenOperandsArith[0], {"-2147483648", "d1.5"}},
      {"a local, then a text difference", localThen("pushb 2", "pushs \"t\"", "push1", "sub"),
       kOpLocalThenOperandsArith[1], {"\"t\"", "2"}},
      {"a constant 0..3 into a local", arithStore("push0", "pushb 20", "push3", "sub", "mvl 3"),
       kOpOperandsArithStore + 1, {"17"}},
      {"into the local itself", "pushb 7\nf: ldl 1\npush2\nsub\nmvl 2\nLOG", kOpOperandsArithStore + 1, {"5"}},
      {"a byte into the local itself wraps", "pushi 2147483647\nf: ldl 1\npushb 1\nadd\nstl 2\npop\nLOG",
       kOpOperandsArithStore + 0, {"-2147483648"}},
      {"a byte into the local itself by move", "pushb 50\nf: ldl 1\npushb 7\nmod\nmvl 2\nLOG",
       kOpOperandsArithStore + 4, {"1"}},
      {"remainder by zero into the local itself", "pushb 9\nf: ldl 1\npush0\nmod\nmvl 2\nLOG",
       kOpOperandsArithStore + 4, {"0"}},
      {"a double into the local itself", "pushd 1.5\nf: ldl 1\npush2\nmul\nmvl 2\nLOG", kOpOperandsArithStore + 2,
       {"d3"}},
      {"a text into the local itself", "pushs \"a\"\nf: ldl 1\npush1\nadd\nmvl 2\nLOG", kOpOperandsArithStore + 0,
       {"\"a1\""}},
      {"into a local by move", arithStore("push0", "pushb 20", "pushb 6", "sub", "mvl 3"), kOpOperandsArithStore + 1,
       {"14"}},
      {"into a local by store", arithStore("push0", "pushb 20", "pushb 6", "div", "stl 3\npop"),
       kOpOperandsArithStore + 3, {"3"}},
      {"into a local that held a table", arithStore("mktable 0", "pushb 5", "ldg 0", "xor", "mvl 3"),
       kOpOperandsArithStore + 7, {"6"}},
      {"a double into a local", arithStore("push0", "pushd 0.5", "push1", "add", "mvl 3"), kOpOperandsArithStore + 0,
       {"d1.5"}},
      {"onto its own slot", arithStore("push0", "pushb 4", "pushb 4", "mul", "mvl 1"), kOpOperandsArithStore + 2, {"0"}},
      {"sum into a local", stackStore("push0", "pushb 2", "pushb 3", "add", "mvl 2"), kOpArithMoveLocal + 0, {"5"}},
      {"difference into a local", stackStore("push0", "pushb 2", "pushb 3", "sub", "stl 2\npop"),
       kOpArithStoreLocal + 1, {"-1"}},
      {"product into a local that held a text", stackStore("pushs \"t\"", "pushb 2", "pushb 3", "mul", "mvl 2"),
       kOpArithMoveLocal + 2, {"6"}},
      {"text sum into a local", stackStore("push0", "pushs \"a\"", "pushb 3", "add", "mvl 2"), kOpArithMoveLocal + 0,
       {"\"a3\""}},
      {"sum onto its own slot", stackStore("push0", "pushb 2", "pushb 3", "add", "mvl 1"), kOpArithMoveLocal + 0, {"0"}},
      {"top minus a local's quotient", "pushb 50\nf: ldl 1\npushb 7\ndiv\nsub\nLOG\npop", kOpTopOperandsArith + 1,
       {"43"}},
      {"top plus a global shifted", "pushb 1\nf: ldg 0\npush2\nshl\nadd\nLOG\npop", kOpTopOperandsArith + 0, {"13"}},
      {"top times a term wraps", "pushi 65536\nf: ldl 1\npush1\nor\nmul\nLOG\npop", kOpTopOperandsArith + 2,
       {"65536"}},
      {"top plus a quotient by zero", "pushb 9\nf: ldl 1\npush0\ndiv\nadd\nLOG\npop", kOpTopOperandsArith + 0, {"9"}},
      {"a text top minus a term", "pushb 4\npushs \"t\"\nf: ldl 2\npush1\nadd\nsub\nLOG\npop\npop",
       kOpTopOperandsArith + 1, {"\"t\""}},
      {"top plus a double local's sum", "pushd 0.5\npushb 2\nf: ldl 2\npush1\nadd\nadd\nLOG\npop\npop",
       kOpTopOperandsArith + 0, {"d3.5"}},
      {"top modulo a wide constant into a local",
       operandStore("push0", "pushi 2000000", "pushi 1000003", "mod", "mvl 2"), kOpOperandArithStore[4], {"999997"}},
      {"top xor a local by store", operandStore("pushb 3", "pushb 6", "ldl 2", "xor", "stl 2\npop"),
       kOpOperandArithStore[7], {"5"}},
      {"top shifted by a global into a local that held a text",
       operandStore("pushs \"t\"", "push1", "ldg 0", "shl", "mvl 2"), kOpOperandArithStore[8], {"8"}},
      {"top divided by zero into a local", operandStore("pushb 5", "pushb 9", "push0", "div", "stl 2\npop"),
       kOpOperandArithStore[3], {"0"}},
      {"a text top plus a byte into a local", operandStore("push0", "pushs \"a\"", "pushb 2", "add", "mvl 2"),
       kOpOperandArithStore[0], {"\"a2\""}},
      {"a double top times a constant into a local", operandStore("push0", "pushd 1.5", "push2", "mul", "mvl 2"),
       kOpOperandArithStore[2], {"d3"}},
      {"top times a constant onto its own slot", operandStore("pushb 4", "pushb 2", "push3", "mul", "mvl 1"),
       kOpOperandArithStore[2], {"4"}},
      {"a local plus a remainder", accumulate("pushb 9", "pushb 100", "pushb 7", "mod", "add", "mvl 3"),
       kOpLocalAccumulate[4], {"11"}},
      {"a local minus a local xor a global", accumulate("pushb 20", "pushb 5", "ldg 0", "xor", "sub", "stl 3\npop"),
       kOpLocalAccumulate[7], {"14"}},
      {"a product by a wide constant wraps", accumulate("pushi 65536", "pushi 65536", "pushi 1", "mul", "mul",
                                                         "stl 3\npop"),
       kOpLocalAccumulate[2], {"0"}},
      {"a local minus a quotient by zero", accumulate("pushb 9", "pushb 5", "push0", "div", "sub", "mvl 3"),
       kOpLocalAccumulate[3], {"9"}},
      {"a double local plus a sum", accumulate("pushd 1.5", "pushb 2", "pushb 3", "add", "add", "mvl 3"),
       kOpLocalAccumulate[0], {"d6.5"}},
      {"a local plus a text sum", accumulate("pushb 1", "pushs \"t\"", "push1", "add", "add", "mvl 3"),
       kOpLocalAccumulate[0], {"\"1t1\""}},
      {"a local plus a local's product into itself", accumulate("pushb 9", "pushb 5", "ldl 3", "mul", "add", "mvl 3"),
       kOpLocalAccumulate[2], {"34"}},
      {"a sum into itself wraps", accumulate("pushi 2147483647", "pushb 3", "pushb 2", "and", "add", "stl 3\npop"),
       kOpLocalAccumulate[5], {"-2147483647"}},
      {"a local minus a term into itself", accumulate("pushb 9", "pushb 7", "pushb 3", "mod", "sub", "mvl 3"),
       kOpLocalAccumulate[4], {"8"}},
      {"a term onto its own slot", accumulate("pushb 4", "pushb 2", "pushb 3", "add", "add", "mvl 1"),
       kOpLocalAccumulate[0], {"4"}},
      {"a local plus a product into a local that held a table",
       "mktable 0\npushb 2\npushb 3\nf: ldl 2\nldl 2\npushb 4\nmul\nadd\nmvl 4\nldl 3\nLOG\npop\npop\npop",
       kOpLocalAccumulate[2], {"14"}},
  };
  for (const Case& c : kCases) {
    std::string program = ".global int 3\n.func Main main frame=16\nmain: check 16\n" + c.body + "\npush0\nret\n";
    Outcome out = RunBoth(program);
    EXPECT_EQ(out.log, c.log) << c.what;
    EXPECT_EQ(out.result, "0") << c.what;
    EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "f")]), c.fused) << c.what;
  }
  // A local outside the stack ends the task, fused as plain; a form from the file (no mark of
  // the load) is an unassigned opcode.
  for (const char* body : {"f: ldl 9\npushb 1\njgt e\ne: LOG", "push1\nf: ldl 9\nadd\nLOG", "f: ldl 9\npushb 7\nmod\nLOG",
                           "f: ldl 1\nldl 12\nmul\nmvl 2\nLOG", "push1\nf: ldl 1\nldl 9\npushb 7\nmod\nadd\nmvl 2\nLOG",
                           "push1\nf: ldl 1\nldl 1\npushb 7\nmod\nadd\nmvl 9\nLOG",
                           "push1\njmp s\nf: ldl 40\npushb 5\njgt e\ns: ldl 1\npush1\nadd\nstl 2\npop\njmp f\ne: LOG",
                           "push1\nnop\nf: pushb 7\nmod\nmvl 9\nLOG", "push1\nf: ldl 9\npush1\nadd\nadd\nLOG", "push1\nnop\nf: ldl 9\nmod\nstl 2\npop\nLOG"}) {
    Outcome out = RunBoth(std::string(".func Main main frame=16\nmain: check 16\n") + body + "\npush0\nret\n");
    EXPECT_TRUE(out.log.empty()) << body;
    EXPECT_EQ(out.result, "0") << body;
    EXPECT_EQ(HashCount(engine_->tasks), 0u) << body;
  }
  std::vector<int> fileOpcodes(std::begin(kOpLocalStepOperandsCompareJump), std::end(kOpLocalStepOperandsCompareJump));
  for (int op = kOpOperandsArithStore; op <= kOpOperandsArithStoreLast; ++op) fileOpcodes.push_back(op);
  fileOpcodes.insert(fileOpcodes.end(), std::begin(kOpLocalThenOperandsArith), std::end(kOpLocalThenOperandsArith));
  fileOpcodes.insert(fileOpcodes.end(), std::begin(kOpLocalAccumulate), std::end(kOpLocalAccumulate));
  fileOpcodes.insert(fileOpcodes.end(), std::begin(kOpOperandArithStore), std::end(kOpOperandArithStore));
  for (int k = 0; k < 3; ++k) fileOpcodes.push_back(kOpTopOperandsArith + k);
  fileOpcodes.insert(fileOpcodes.end(), std::begin(kOpElementArithLocal), std::end(kOpElementArithLocal));
  for (int op : fileOpcodes) {
    Outcome out = Run(".func Main main frame=8\nmain: check 8\npush1\npush1\n.byte " + std::to_string(op) +
                          "\n.byte 0\n.byte 1\npush2\nadd\nmvl 2\npushb 5\nLOG\npushb 7\nret\n",
                      true);
    EXPECT_EQ(out.result, "0") << op;
    EXPECT_TRUE(out.log.empty()) << op;
  }
}

// Loops counted with every kind of bound, up and down, in a recursion that grows the stack until
// it may not: the forms that step and test in one must grow the stack and end the task where
// the plain code does.
// Each run grows a task's stack to its limit: the table is cut into slices that run as tests
// of their own.
class OperandLoops : public Sliced<Interpreter, 16> {};
TEST_P(OperandLoops, GrowAndEndTheStackAsThePlainCodeDoes) {
  struct Case {
    const char* test;   // the loop's test, leaving to e
    int kind;           // its comparison, 0..5 for jne .. jnlt
    const char* start;  // the counter's first value
    const char* step;   // add or sub
  };
  const Case kCases[] = {
      {"ldl 1\npushb 3\njnlt e", 5, "push0", "add"}, {"ldl 1\nldg 0\njeq e", 1, "push0", "add"},
      {"ldl 1\npushb 0\njngt e", 4, "pushb 3", "sub"}, {"ldl 1\npushi -3\njlt e", 2, "push0", "sub"},
      {"ldl 1\npushw -300\njne e", 0, "push0", "sub"}, {"ldl 1\npushb 4\njgt e", 3, "push0", "add"},
      {"ldl 1\npush0\njngt e", 4, "pushb 3", "sub"},   {"ldl 1\npush3\njgt e", 3, "push0", "add"},
  };
  for (size_t index = 0; index < std::size(kCases); ++index) {
    if (!Mine(index)) continue;
    const Case& c = kCases[index];
    for (int extra = 0; extra < 8; ++extra) {
      std::string pushes;
      for (int k = 0; k < extra; ++k) pushes += "push0\n";
      Outcome out = RunBoth(".global int 3\n.func Main main frame=8\nmain: " + pushes + c.start +
                            "\njmp s\nh: " + c.test + "\ns: ldl 1\npush1\n" + c.step +
                            "\nstl 2\npop\njmp h\ne: LOG\npush0\ncall main\nret\n");
      EXPECT_EQ(out.result, "0") << c.test << extra;
      EXPECT_GT(out.log.size(), 100u) << c.test << extra;
      EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "s")]),
                kOpLocalStepOperandsCompareJump[2 * c.kind + (std::string(c.step) == "sub" ? 1 : 0)])
          << c.test << extra;
      EXPECT_EQ(HashCount(engine_->tasks), 0u) << c.test << extra;
    }
  }
}
INSTANTIATE_SLICES(OperandLoops);

// A loop stepped up or down and tested against every kind of bound with every comparison: the
// form that steps and tests in one has a copy per kind of bound, and one per side the counter
// takes in a test of two locals; each must count the turns and leave the counter where the plain
// code does. A second test caps the turns.
TEST_F(Interpreter, StepAndTestFormsCountAlikeForEveryBound) {
  struct Bound {
    const char* test;  // the test's operands: the counter is L1, the turns L2, the bound L3
    int32_t value;     // the bound's value
    int first;         // the test's first operand: 0 the counter, 1 the bound, 2 the turns
  };
  const Bound kBounds[] = {{"ldl 1\npush0", 0, 0},          {"ldl 1\npush2", 2, 0},    {"ldl 1\npush3", 3, 0},
                           {"ldl 1\npushb -4", -4, 0},       {"ldl 1\npushi 100000", 100000, 0},
                           {"ldl 1\nldg 0", 3, 0},           {"ldl 1\nldl 4", 7, 0},    {"ldl 3\nldl 2", 7, 1},
                           {"ldl 2\npushb 4", 4, 2},         {"ldl 2\npush1", 1, 2},    {"ldl 2\nldl 4", 7, 2}};
  const char* const kJumps[] = {"jne", "jeq", "jlt", "jgt", "jngt", "jnlt"};
  for (const Bound& b : kBounds) {
    const bool locals = std::string(b.test).find("ldl", 4) != std::string::npos;
    for (int kind = 0; kind < 6; ++kind) {
      for (bool down : {false, true}) {
        for (int32_t offset : {-6, 0, 6}) {
          const int32_t start = b.value + offset;
          int32_t i = start, turns = 0;
          for (;;) {
            const int32_t x = b.first == 0 ? i : b.first == 1 ? b.value : turns, y = b.first == 1 ? i : b.value;
            const bool taken = kind == 0 ? x != y : kind == 1 ? x == y : kind == 2 ? x < y
                               : kind == 3 ? x > y : kind == 4 ? !(x > y) : !(x < y);
            if (taken || turns == 50) break;
            ++turns;
            i += down ? -1 : 1;
          }
          const std::string program = ".global int 3\n.func Main main frame=16\nmain: check 16\npushi " +
                                      std::to_string(b.value) + "\npush0\npushi " + std::to_string(start) +
                                      "\nh: " + b.test + "\n" + kJumps[kind] +
                                      " e\nldl 2\npushb 50\njeq e\nldl 2\npush1\nadd\nstl 3\npop\ns: ldl 1\npush1\n" +
                                      (down ? "sub" : "add") + "\nstl 2\npop\njmp h\ne: LOG\nLOG\npop\npush0\nret\n";
          const std::string what = std::string(b.test) + " " + kJumps[kind] + (down ? " down from " : " up from ") +
                                   std::to_string(start);
          Outcome out = RunBoth(program);
          EXPECT_EQ(out.log, (std::vector<std::string>{std::to_string(i), std::to_string(turns)})) << what;
          EXPECT_EQ(out.result, "0") << what;
          EXPECT_EQ(int(engine_->code[AsmLabel(asm_, "s")]),
                    locals ? kOpLocalStepCompareJump + 2 * kind + (down ? 1 : 0)
                           : kOpLocalStepOperandsCompareJump[2 * kind + (down ? 1 : 0)])
              << what;
        }
      }
    }
  }
}

// The benchmark's suite of programs, each run with fusion on and off, must agree with each
// other and with the same computation in C++ (32-bit wrapping, as the machine counts).
// Containers pushed as a native's arguments gain a reference on the push and give it up when
// the native's answer replaces them; appends of plain values go straight into the block while it
// has room, others (a text object, a container, a full block) take the general insertion. After
// the run the globals hold what the natives built, with one reference per holder.
TEST_F(Interpreter, NativeArgumentsAndAppendsKeepTheirCounts) {
  engine_->seModuleIndex = RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString,
                                                SEResumeValue);
  const std::string program = R"(
.global int 0
.global int 0
.global int 0
.func Main main frame=8
main: check 8
  mkarray 0
  mvg 0
  mkarray 0
  mvg 1
  mktable 0
  mvg 2
  push0
lp: ldl 1
  pushi COUNT
  jnlt done
  ldl 1
  push3
  mul
  ldg 0
  push2
  native SE_ArrayAppend
  pop
  ldg 2
  push1
  native T_Answer   ; answers the table itself: the copy is popped again
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp lp
done: pop
  pushs "ab"
  pushs "c"
  add               ; a text object
  ldg 0
  push2
  native SE_ArrayAppend
  pop
  ldg 0
  ldg 1
  push2
  native SE_ArrayAppend
  pop
  push0
  ret
)";
  for (int32_t count : {1, 7, 8, 9, 16, 17, 40}) {
    std::string text = program;
    text.replace(text.find("COUNT"), 5, std::to_string(count));
    for (bool fusion : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (fusion ? " fused" : " plain"));
      Outcome out = Run(text, fusion);
      ASSERT_EQ(out.result, "0");
      const ScriptValue* globals = engine_->classes[0].variables;
      ASSERT_EQ(globals[0].type, kValueArray);
      ASSERT_EQ(globals[1].type, kValueArray);
      ASSERT_EQ(globals[2].type, kValueTable);
      const ScriptArray* a = globals[0].array;
      EXPECT_EQ(a->refCount, 2u);  // the global and the element of the second array
      EXPECT_EQ(globals[2].table->refCount, 1u);
      ASSERT_EQ(a->size, count + 1);
      EXPECT_GE(a->capacity, uint32_t(a->size));
      for (int32_t k = 0; k < count; ++k) {
        ASSERT_EQ(a->elements[k].type, kValueInt) << k;
        EXPECT_EQ(a->elements[k].i, 3 * k) << k;
      }
      ASSERT_EQ(a->elements[count].type, kValueString);
      EXPECT_STREQ(a->elements[count].string->text, "abc");
      EXPECT_EQ(a->elements[count].string->refCount, 1u);
      const ScriptArray* b = globals[1].array;
      EXPECT_EQ(b->refCount, 1u);
      ASSERT_EQ(b->size, 1);
      ASSERT_EQ(b->elements[0].type, kValueArray);
      EXPECT_EQ(b->elements[0].array, a);
    }
  }
}

// The SE_ natives the interpreter runs in place answer as the dispatcher's natives do, with
// every shape of argument: an array of text objects or integers, a planned array, a table, an
// index out of range or missing, too few arguments, a value of the wrong kind. The answer
// replaces the arguments and is logged; a count gained or lost on the way shows as a leak or a
// use after free under the sanitizers, a wrong answer in the log.
TEST_F(Interpreter, NativesRunInPlaceAnswerAsTheDispatcherDoes) {
  engine_->seModuleIndex = RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString,
                                                SEResumeValue);
  const std::string texts = "pushs \"c\"\npushs \"d\"\nadd\npushs \"a\"\npushs \"b\"\nadd\nmkarray 2";  // ["ab", "cd"]
  const std::string ints = "pushb 30\npushb 20\npushb 10\nmkarray 3";                             // [10, 20, 30]
  const std::string planned = "pushb 4\npush1\nnative SE_ArrayAlloc";                             // 4 planned
  const std::string table = "pushb 8\npushs \"u\"\npushb 4\npushs \"v\"\nmktable 2";
  struct Case {
    const char* native;
    std::string args;  // pushes the arguments, the first one last
    int count;
    const char* answer;
  };
  const Case kCases[] = {
      {"SE_ArraySize", ints, 1, "3"},
      {"SE_ArraySize", texts, 1, "2"},
      {"SE_ArraySize", planned, 1, "4"},
      {"SE_ArraySize", table, 1, "0"},
      {"SE_ArraySize", "pushb 7", 1, "0"},
      {"SE_ArraySize", "", 0, "0"},
      {"SE_ArrayRead", "push1\n" + texts, 2, "\"cd\""},
      {"SE_ArrayRead", "push0\n" + texts, 2, "\"ab\""},
      {"SE_ArrayRead", "push2\n" + ints, 2, "30"},
      {"SE_ArrayRead", "push3\n" + ints, 2, "0"},
      {"SE_ArrayRead", "push0\npush1\nsub\n" + ints, 2, "0"},
      {"SE_ArrayRead", "push3\n" + planned, 2, "0"},
      {"SE_ArrayRead", "push1\n" + table, 2, "0"},
      {"SE_ArrayRead", ints, 1, "0"},
      {"SE_ArrayAppend", "push1\n" + texts, 2, "0"},
      {"SE_ArrayAppend", texts + "\n" + ints, 2, "0"},  // the array of texts becomes an element
      {"SE_ArrayAppend", "push1\n" + planned, 2, "0"},
      {"SE_ArrayAppend", ints, 1, "0"},
      {"SE_ArrayAppend", "push1\n" + table, 2, "0"},
      {"SE_TableSize", table, 1, "2"},
      {"SE_TableSize", ints, 1, "0"},
      {"SE_TableSize", "", 0, "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.native) + " of " + c.args);
    const std::string program = ".func Main main frame=8\nmain: check 16\n" + c.args + "\npushb " +
                                std::to_string(c.count) + "\nnative " + c.native + "\nLOG\npush0\nret\n";
    Outcome out = RunBoth(program);
    EXPECT_EQ(out.result, "0");
    EXPECT_EQ(out.log, std::vector<std::string>{c.answer});
  }
}

// Arrays of thousands of elements built call after call, by appends or planned at their size
// and written, each kept in a global until a script drops it: the element block of a dropped
// large array waits with the engine, and the next large array takes it over (its elements
// carried along), so each call is answered from memory already in use. The counted capacity and
// the pool figures stay those of a block of its own; a small array leaves the kept block alone,
// and one larger than it gets a block of its own, kept in its place when dropped.
TEST_F(Interpreter, LargeArraysBuiltCallAfterCallTakeOverTheBlockTheLastOneLeft) {
  engine_->seModuleIndex = RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString,
                                                SEResumeValue);
  const std::string program = R"(
.global int 0
.func Appended appended frame=12 params=1
.func Planned planned frame=12 params=1
.func Drop drop frame=4
appended: check 12
  mkarray 0
  push1
at: ldl 1
  ldl 7
  jgt aw
  ldl 1
  ldl 7
  mul
  ldl 3
  push2
  native SE_ArrayAppend
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp at
aw: pop
  ldl 1
  mvg 0
  push0
  push0
  ldl 3
  size
ar: ldl 2
  ldl 2
  jnlt ad
  ldl 2
  ldell 5
  ldl 4
  add
  mvl 4
  ldl 2
  push1
  add
  stl 3
  pop
  jmp ar
ad: popn 2
  mvl 2
  ret
planned: check 12
  push0
  push1
  ldl 6
  push1
  native SE_ArrayAlloc
  stl 3
  pop
pt: ldl 1
  ldl 7
  jgt pw
  ldl 1
  ldl 7
  mul
  ldl 2
  push1
  sub
  ldl 4
  push3
  native SE_ArrayWrite
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp pt
pw: pop
  ldl 1
  mvg 0
  push0
  push0
  ldl 3
  size
pr: ldl 2
  ldl 2
  jnlt pd
  ldl 2
  ldell 5
  ldl 4
  add
  mvl 4
  ldl 2
  push1
  add
  stl 3
  pop
  jmp pr
pd: popn 2
  mvl 2
  ret
drop: check 4
  push0
  mvg 0
  push0
  ret
)";
  struct Case {
    const char* entry;
    int32_t n;
    uint32_t capacity;  // counted: appends count one slot, then eight at a time; planned, the size
    bool takesKept;     // the array's block is the one the engine kept before the call
  };
  const Case kCases[] = {
      {"Appended", 5000, 5001, false},  // the first large array: nothing kept yet
      {"Appended", 4999, 5001, true},
      {"Appended", 4998, 5001, true},
      {"Planned", 4997, 4997, true},
      {"Appended", 3001, 3001, false},  // never grows past a few thousand slots
      {"Appended", 4990, 4993, true},
      {"Planned", 9000, 9000, false},   // more than the kept block holds
      {"Planned", 8000, 8000, true},    // the larger block, kept when the last array went
  };
  for (bool fusion : {false, true}) {
    SetScriptCodeFusion(fusion);
    ASSERT_TRUE(Load(program)) << error_;
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.n) + (fusion ? " fused" : " plain"));
      ASSERT_EQ(Call("Drop"), "0");
      const ScriptValue* kept = engine_->keptElements;
      // Element i (from 1) is i * n, so an element a block held before reads wrong; the sum wraps
      // as the machine counts.
      const uint32_t sum = uint32_t(c.n) * uint32_t(c.n * (c.n + 1) / 2);
      ASSERT_EQ(Call(c.entry, {c.n}), std::to_string(int32_t(sum)));
      const ScriptValue& global = engine_->classes[0].variables[0];
      ASSERT_EQ(global.type, kValueArray);
      const ScriptArray* array = global.array;
      ASSERT_EQ(array->size, c.n);
      EXPECT_EQ(array->capacity, c.capacity);
      EXPECT_EQ(Stats().currentBytes[kPoolElements], int32_t(c.capacity * kNominalValueSize));
      EXPECT_EQ(Stats().currentBlocks[kPoolElements], 1);
      if (c.takesKept) {
        EXPECT_EQ(array->elements, kept);
        EXPECT_EQ(engine_->keptElements, nullptr);
      } else {
        EXPECT_NE(array->elements, kept);
        EXPECT_EQ(engine_->keptElements, kept);
      }
    }
    // Dropped, the last array's block waits with the engine, uncounted.
    const ScriptValue* last = engine_->classes[0].variables[0].array->elements;
    ASSERT_EQ(Call("Drop"), "0");
    EXPECT_EQ(engine_->keptElements, last);
    EXPECT_EQ(Stats().currentBytes[kPoolElements], 0);
    EXPECT_EQ(Stats().currentBlocks[kPoolElements], 0);
    FreeSpareArrayBlocks(engine_);
    EXPECT_EQ(engine_->keptElements, nullptr);
  }
}

// A pool-text key stored and read again goes through the entry the engine remembers: each value
// below overwrites the one before (plain over plain, owning over plain, plain over owning, owning
// over owning), is read back twice and logged. A count gained or lost wrongly on the way shows as
// a wrong text or size, a leak or a use after free under the sanitizers.
TEST_F(Interpreter, RememberedTextKeysTakeEveryKindOfValue) {
  struct Case {
    const char* push;  // pushes the value stored under "k"
    const char* logged;
  };
  const Case cases[] = {
      {"pushb 5", "5"},
      {"pushb 6", "6"},
      {"pushs \"a\"\n  pushs \"b\"\n  add", "\"ab\""},
      {"pushs \"c\"\n  pushs \"d\"\n  add", "\"cd\""},
      {"pushb 7", "7"},
      {"pushs \"p\"", "\"p\""},
      {"push1\n  push2\n  mkarray 2", "array[2]"},
      {"mktable 0", "table[0]"},
      {"pushd 2.5", "d2.5"},
      {"pushb 9", "9"},
  };
  std::string program = ".func Main main frame=8\nmain: check 8\n  mktable 0\n";
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    program += std::string("  ") + c.push + "\n  pushs \"k\"\n  stell 3\n  pop\n";
    for (int read = 0; read < 2; ++read) program += "  pushs \"k\"\n  ldell 2\n  LOG\n";
    expected.insert(expected.end(), 2, c.logged);
  }
  program += "  size\n  LOG\n  push0\n  ret\n";
  expected.push_back("1");
  Outcome out = RunBoth(program);
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(out.log, expected);
}

// Random programs of every fused shape, over locals of every kind of value, deep now and then:
// each runs to its end, where it logs its locals, and answers and logs the same fused as plain,
// so whole runs are compared. Every handler copy of the fused forms must serve some instruction
// of them, or a copy could go wrong unseen.
TEST_F(Interpreter, RandomFusedShapesAnswerAsTheirPlainSequences) {
  std::vector<uint64_t> before;
  for (uint32_t copy = 0; copy < FusedHandlerCopyCount(); ++copy) before.push_back(FusedHandlerCopyOffsets(copy));
  constexpr uint32_t kPrograms = 300;
  uint32_t ended = 0;
  for (uint32_t seed = 1; seed <= kPrograms; ++seed) {
    SCOPED_TRACE(seed);
    Outcome out = RunBoth(FusionCorpusProgram(seed, true));
    EXPECT_EQ(out.result.find("load failed"), std::string::npos) << out.result;
    const bool end = std::find(out.log.begin(), out.log.end(), kFusionCorpusEnd) != out.log.end();
    EXPECT_TRUE(end) << "the run ended before the program's end";
    ended += end;
  }
  std::printf("random fused programs run to their end: %u of %u\n", ended, kPrograms);
  EXPECT_EQ(ended, kPrograms);
  for (uint32_t copy = 0; copy < FusedHandlerCopyCount(); ++copy)
    EXPECT_GT(FusedHandlerCopyOffsets(copy), before[copy]) << FusedHandlerCopyName(copy);
}

TEST_F(Interpreter, SuiteProgramsAnswerAlikeFusedAndPlain) {
  engine_->seModuleIndex = RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString,
                                                SEResumeValue);
  auto sumMod = [](int32_t n) {
    uint32_t s = 0;
    for (int32_t i = 1; i <= n; ++i) s += uint32_t(i % 7);
    return int32_t(s);
  };
  auto expected = [&](const std::string& name, int32_t n) -> int32_t {
    uint32_t s = 0;
    if (name == "SumMod" || name == "SumModSwapped" || name == "SumModGlobal" || name == "SumModDown") return sumMod(n);
    if (name == "SumModConstant") return sumMod(1000000);
    if (name == "Bits") {
      for (int32_t i = n; i > 0; --i) s = (s ^ ((uint32_t(i) << 3 | uint32_t(i) >> 2) & 0xFFFF)) + uint32_t(i & 7);
    } else if (name == "Arith") {
      for (int32_t i = 0; i < n; ++i) s = (s * 3 + uint32_t(i) - uint32_t(i / 7)) % 1000003;
    } else if (name == "WhileBreak") {
      for (int32_t i = 1; i != n; ++i)
        if (i % 3 != 0) s += uint32_t(i);
    } else if (name == "Nested") {
      for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= 100; ++j) s += uint32_t(i ^ j);
    } else if (name == "TextBuild") {
      return n;
    } else if (name == "TextKeys") {
      for (int32_t i = 1; i <= n; ++i)
        if (i % 8 == 0 || i % 8 == 3 || i % 8 == 7) s += uint32_t(i);
    } else if (name == "Arrays") {
      for (int32_t i = 1; i <= n; ++i) s += uint32_t(2 * i);
    } else if (name == "Methods") {
      uint32_t value = 0;
      for (int32_t i = 1; i <= n; ++i) s += (value += uint32_t(i % 5));
    } else if (name == "ManyArgs") {
      for (int32_t i = 1; i <= n; ++i) s += uint32_t((i * 3 + i % 11) % 1009 + 2);
    } else if (name == "Fib") {
      uint32_t a = 0, b = 1;
      for (int32_t i = 0; i < n; ++i) b += std::exchange(a, b);
      return int32_t(a);
    } else if (name == "Switch") {
      int32_t v = 0;
      static const int32_t kSteps[] = {1, 3, -2, 7, 0, -5};
      for (int32_t i = 1; i <= n; ++i) v = i % 6 == 4 ? v * 3 % 1000 : v + kSteps[i % 6];
      return v;
    } else if (name == "Loop" || name == "Tab") {
      for (int32_t i = 0; i < n; ++i) s += uint32_t(i);
    }
    return int32_t(s);
  };
  for (const SuiteProgram& p : kSuitePrograms) {
    Outcome out = RunBoth(kSuiteProgram, p.name, {p.testArgument});
    EXPECT_EQ(out.result, std::to_string(expected(p.name, p.testArgument))) << p.name;
    EXPECT_TRUE(out.log.empty()) << p.name;
  }
  // The sized table and array programs write every key once, so each reads back the sum of what
  // it wrote (1..n, or 0..n-1 for the arrays filled in order) once per pass.
  for (const SuiteSizedProgram& p : kSuiteSizedPrograms) {
    uint32_t s = 0;
    for (int32_t i = 1; i <= p.testArgument; ++i) s += uint32_t(i);
    if (std::string(p.name).rfind("ArrOrder", 0) == 0) s -= uint32_t(p.testArgument);
    s *= uint32_t(p.reads);
    Outcome out = RunBoth(kSuiteProgram, p.name, {p.testArgument});
    EXPECT_EQ(out.result, std::to_string(int32_t(s))) << p.name;
    EXPECT_TRUE(out.log.empty()) << p.name;
  }
}

}  // namespace
