// A suite of byte-code programs of varied shapes, each a global function of one int argument
// that answers an int: loops tested with every comparison, counting up and down, bounded by a
// local, a global or a constant, `while` with `break`; arithmetic and bit operations; nested
// loops; a text built a little at a time; tables with text keys; arrays grown natively and walked;
// method calls on class objects; calls of four arguments; recursion; a dense switch. The VM
// benchmark times them against their Lua twins; the interpreter tests run each with fusion on
// and off. The SE_ library must be registered (the arrays program appends through it).
#pragma once

#include <cstdint>
#include <string>

// Each entry names a global function that both the byte-code suite and its Lua twin define. The
// bytecode summodconstant loops to its pushed constant 1000000 and never reads its parameter, so
// the argument it is given does not change its result; that is why its test argument can equal the
// benchmark's.
struct SuiteProgram {
  // It must match a .func name in kSuiteBaseProgram. In the Lua text, SumMod and SumModSwapped are
  // both bound to the same local summod on its last line, so the two differ only on the byte-code
  // side.
  const char* name;     // the global function of kSuiteProgram (and of kSuiteLuaProgram)
  // The value the benchmark passes as the function's one int parameter; for Fib it is the index,
  // so 25 means fib(25).
  int32_t argument;     // the benchmark's argument
  // A smaller argument that keeps each test run short: for example, 50 iterations of SumMod
  // instead of 1000000.
  int32_t testArgument; // a small one for the tests
};

// The "SumMod" family computes one sum with five loop tests: a bound in a local reached from
// below (greater-than exit) or with the operands swapped (less-than exit), a bound in a global,
// a constant bound, and a counter going down; their times should stay close.
inline constexpr SuiteProgram kSuitePrograms[] = {
    {"SumMod", 1000000, 50},          {"SumModSwapped", 1000000, 50}, {"SumModGlobal", 1000000, 50},
    {"SumModConstant", 1000000, 1000000}, {"SumModDown", 1000000, 50}, {"Bits", 1000000, 300},
    {"Arith", 1000000, 300},          {"WhileBreak", 1000000, 100},   {"Nested", 10000, 20},
    {"TextBuild", 5000, 40},          {"TextKeys", 200000, 100},      {"Arrays", 100000, 60},
    {"Methods", 300000, 40},          {"ManyArgs", 300000, 40},       {"Fib", 25, 12},
    {"Switch", 1000000, 60},          {"Loop", 1000000, 100},         {"Tab", 100000, 100},
};

// Tables and arrays at every size: filled in order or in scattered order, read in order or in
// scattered order, with integer and text keys. Each runs at every size of kSuiteSizes; the
// strides of the scattered orders are prime to each size (and to the test argument), so every
// key is written once and read once per pass. Each has a "...Reads" twin that fills the same
// way and then reads what it built three times in order and three times in scattered order, as
// a program that builds a table once and looks it up many times does: there the reads weigh
// more than the fill.
struct SuiteSizedProgram {
  // Either a base sized program from the .func list or its "...Reads" twin, whose byte code
  // SuiteReadsTwinText builds.
  const char* name;
  // Used in place of the kSuiteSizes entries when a test runs the program.
  int32_t testArgument;
  // It is 1 for a base program, which fills and then makes one pass. It is 6 for a twin: three
  // rounds, each of two passes over all n keys, so for n = 300 the twin makes 1800 reads.
  int32_t reads;  // how many times the program reads every key it wrote
};
// Each "...Reads" name is declared in kSuiteBaseProgram as its base label plus "reads"
// (TabIntOrderReads is bound to tabintorderreads). That is exactly the label SuiteReadsTwinText
// gives the twin's first line.
inline constexpr SuiteSizedProgram kSuiteSizedPrograms[] = {
    {"TabIntOrder", 300, 1},          {"TabIntScatter", 300, 1},      {"TabIntOrderScatter", 300, 1},
    {"TabText", 300, 1},              {"ArrOrder", 300, 1},           {"ArrScatter", 300, 1},
    {"TabIntOrderReads", 300, 6},     {"TabIntScatterReads", 300, 6}, {"TabIntOrderScatterReads", 300, 6},
    {"TabTextReads", 300, 6},         {"ArrOrderReads", 300, 6},      {"ArrScatterReads", 300, 6},
};
// Every size factors into 2s and 5s only, and the test argument 300 adds a 3. The strides 999983
// and 524287 are odd and are multiples of neither 3 nor 5, so k visits each of 0..n-1 once per n
// steps. For n = 100, 524287 mod 100 = 87, so k runs 87, 74, 61 and so on.
inline constexpr int32_t kSuiteSizes[] = {100, 10000, 1000000, 5000000};

// Holds the assembler text of every program. Each .func line binds a global name to its label,
// frame size and one parameter; summodglobal keeps its bound in the one global, and methods makes
// an object of class 5 through its Add method and int field. The ldl, stl and mvl operands count
// down from the stack top, so they shift as values are pushed. In summod, after push0 and push1,
// ldl 1 is i and ldl 2 is s. Inside the loop, once ldl 2 has pushed s, the next ldl 2 reaches i.
// stl stores and keeps the value on the stack; mvl stores it and pops it.
inline constexpr const char kSuiteBaseProgram[] = R"(
.global int 0
.func SumMod summod frame=8 params=1
.func SumModSwapped summodswapped frame=8 params=1
.func SumModGlobal summodglobal frame=8 params=1
.func SumModConstant summodconstant frame=8 params=1
.func SumModDown summoddown frame=8 params=1
.func Bits bits frame=12 params=1
.func Arith arith frame=12 params=1
.func WhileBreak whilebreak frame=8 params=1
.func Nested nested frame=12 params=1
.func TextBuild textbuild frame=8 params=1
.func TextKeys textkeys frame=16 params=1
.func Arrays arrays frame=12 params=1
.func Methods methods frame=12 params=1
.func ManyArgs manyargs frame=12 params=1
.func Fib fib frame=8 params=1
.func Switch switch frame=8 params=1
.func Loop loop frame=8 params=1
.func Tab tab frame=8 params=1
.func TabIntOrder tabintorder frame=16 params=1
.func TabIntScatter tabintscatter frame=16 params=1
.func TabIntOrderScatter tabintorderscatter frame=16 params=1
.func TabText tabtext frame=16 params=1
.func ArrOrder arrorder frame=16 params=1
.func ArrScatter arrscatter frame=16 params=1
.func TabIntOrderReads tabintorderreads frame=16 params=1
.func TabIntScatterReads tabintscatterreads frame=16 params=1
.func TabIntOrderScatterReads tabintorderscatterreads frame=16 params=1
.func TabTextReads tabtextreads frame=16 params=1
.func ArrOrderReads arrorderreads frame=16 params=1
.func ArrScatterReads arrscatterreads frame=16 params=1
.class 5
  .method Add counteradd params=1
  .field int 0
.end
; s = 0; for i = 1, n: s += i % 7
summod: check 8
  push0
  push1
smt: ldl 1
  ldl 7
  jgt smd
  ldl 2
  ldl 2
  pushb 7
  mod
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp smt
smd: pop
  ret
summodswapped: check 8
  push0
  push1
sst: ldl 6
  ldl 2
  jlt ssd
  ldl 2
  ldl 2
  pushb 7
  mod
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp sst
ssd: pop
  ret
summodglobal: check 8
  ldl 4
  mvg 0
  push0
  push1
sgt: ldl 1
  ldg 0
  jgt sgd
  ldl 2
  ldl 2
  pushb 7
  mod
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp sgt
sgd: pop
  ret
summodconstant: check 8
  push0
  push1
sct: ldl 1
  pushi 1000000
  jgt scd
  ldl 2
  ldl 2
  pushb 7
  mod
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp sct
scd: pop
  ret
summoddown: check 8
  push0
  ldl 5
sdt: ldl 1
  push0
  jngt sdd
  ldl 2
  ldl 2
  pushb 7
  mod
  add
  mvl 3
  ldl 1
  push1
  sub
  stl 2
  pop
  jmp sdt
sdd: pop
  ret
; s = 0; i = n; while i > 0: s ^= (i << 3 | i >> 2) & 0xFFFF; s += i & 7; i -= 1
bits: check 12
  push0
  ldl 5
bt: ldl 1
  push0
  jngt bd
  ldl 2
  ldl 2
  push3
  shl
  ldl 3
  push2
  shr
  or
  pushi 65535
  and
  xor
  ldl 2
  pushb 7
  and
  add
  mvl 3
  ldl 1
  push1
  sub
  stl 2
  pop
  jmp bt
bd: pop
  ret
; s = 0; for i = 0, n - 1: s = (s * 3 + i - i / 7) % 1000003
arith: check 12
  push0
  push0
at: ldl 1
  ldl 7
  jnlt ad
  ldl 2
  push3
  mul
  ldl 2
  add
  ldl 2
  pushb 7
  div
  sub
  pushi 1000003
  mod
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp at
ad: pop
  ret
; s = 0; i = 0; while true: i += 1; if i == n: break; if i % 3 != 0: s += i
whilebreak: check 8
  push0
  push0
wl: ldl 1
  push1
  add
  stl 2
  pop
  ldl 1
  ldl 7
  jeq wd
  ldl 1
  push3
  mod
  push0
  jeq wl
  ldl 2
  ldl 2
  add
  mvl 3
  jmp wl
wd: pop
  ret
; s = 0; for i = 1, n: for j = 1, 100: s += i ^ j
nested: check 12
  push0
  push1
no: ldl 1
  ldl 7
  jgt nd
  push1
ni: ldl 1
  pushb 100
  jgt nx
  ldl 3
  ldl 3
  ldl 3
  xor
  add
  mvl 4
  ldl 1
  push1
  add
  stl 2
  pop
  jmp ni
nx: pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp no
nd: pop
  ret
; s = ""; for i = 1, n: s = s .. i % 10; the length
textbuild: check 8
  pushs ""
  push1
tt: ldl 1
  ldl 7
  jgt td
  ldl 2
  ldl 2
  pushb 10
  mod
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp tt
td: pop
  size
  ret
; eight names; t[names[i % 8]] += i for i = 1, n; t.alpha + t.delta + t.theta
textkeys: check 16
  pushs "theta"
  pushs "eta"
  pushs "zeta"
  pushs "epsilon"
  pushs "delta"
  pushs "gamma"
  pushs "beta"
  pushs "alpha"
  mkarray 8
  mktable 0
  push1
  push0
kt: ldl 2
  ldl 9
  jgt kd
  ldl 2
  pushb 8
  mod
  ldell 5
  mvl 2
  ldl 1
  ldell 4
  ldl 3
  add
  ldl 2
  stell 5
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp kt
kd: pushs "alpha"
  ldell 4
  pushs "delta"
  ldell 5
  add
  pushs "theta"
  ldell 5
  add
  mvl 5
  popn 3
  ret
; a = []; for i = 1, n: append 2 * i; then the sum of its elements
arrays: check 12
  mkarray 0
  push1
agt: ldl 1
  ldl 7
  jgt agw
  ldl 1
  push2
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
  jmp agt
agw: pop
  push0
  push0
  ldl 3
  size
agr: ldl 2
  ldl 2
  jnlt agd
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
  jmp agr
agd: popn 2
  mvl 2
  ret
; c = new counter; s = 0; for i = 1, n: s += c.Add(i % 5); the counter is deleted
methods: check 12
  newc 5
  push0
  push1
mt: ldl 1
  ldl 8
  jgt md
  ldl 1
  pushb 5
  mod
  push1
  ldl 5
  callname Add
  ldl 3
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp mt
md: pop
  ldl 2
  delete
  pop
  mvl 2
  ret
counteradd: check 4
  ldm 0
  ldl 5
  add
  stm 0
  ret
; s = 0; for i = 1, n: s += mix(i, 3, i % 11, 2) with mix(a, b, c, d) = (a * b + c) % 1009 + d
manyargs: check 12
  push0
  push1
ct: ldl 1
  ldl 7
  jgt cd
  push2
  ldl 2
  pushb 11
  mod
  push3
  ldl 4
  pushb 4
  call mix
  ldl 3
  add
  mvl 3
  ldl 1
  push1
  add
  stl 2
  pop
  jmp ct
cd: pop
  ret
mix: check 4
  ldl 4
  ldl 6
  mul
  ldl 7
  add
  pushi 1009
  mod
  ldl 8
  add
  ret
fib: check 8
  ldl 4
  push2
  jnlt fr
  ldl 4
  ret
fr: ldl 4
  push1
  sub
  push1
  call fib
  ldl 5
  push2
  sub
  push1
  call fib
  add
  ret
; s = 0; for i = 1, n: by i % 6: s += 1, += 3, -= 2, += 7, = s * 3 % 1000, -= 5
switch: check 8
  push0
  push1
swt: ldl 1
  ldl 7
  jgt swd
  ldl 1
  pushb 6
  mod
  switch 0 c5 c0 c1 c2 c3 c4 c5
c0: ldl 2
  push1
  add
  mvl 3
  jmp swn
c1: ldl 2
  push3
  add
  mvl 3
  jmp swn
c2: ldl 2
  push2
  sub
  mvl 3
  jmp swn
c3: ldl 2
  pushb 7
  add
  mvl 3
  jmp swn
c4: ldl 2
  push3
  mul
  pushi 1000
  mod
  mvl 3
  jmp swn
c5: ldl 2
  pushb 5
  sub
  mvl 3
swn: ldl 1
  push1
  add
  stl 2
  pop
  jmp swt
swd: pop
  ret
; s = 0; i = 0; while i < n: s += i; i += 1
loop: check 8
  push0
  push0
lt: ldl 1
  ldl 7
  jnlt ld
  ldl 2
  ldl 2
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp lt
ld: pop
  ret
; t[i] = i for i = 0, n - 1, then the sum of t[i]
tab: check 8
  mktable 0
  push0
w: ldl 1
  ldl 7
  jnlt wd2
  ldl 1
  ldl 2
  stell 4
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp w
wd2: pop
  push0
  push0
r: ldl 1
  ldl 8
  jnlt rd
  ldl 1
  ldell 4
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp r
rd: pop
  mvl 2
  ret
; t = {}; t[i] = i for i = 1, n in order; the sum of t[i] for i = 1, n in order
tabintorder: check 16
  mktable 0
  push1
tio_f: ldl 1
  ldl 7
  jgt tio_fd
  ldl 1
  ldl 2
  stell 4
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp tio_f
tio_fd: pop
  ldl 5
  ldl 2
  push2
  call ordsum_int
  mvl 2
  ret
; t = {}; t[k + 1] = i for i = 1, n with k stepping by 999983 modulo n (every key once, scattered);
; the sum of t[k + 1] with k stepping by 524287 modulo n
tabintscatter: check 16
  mktable 0
  push1
  push0
tis_f: ldl 2
  ldl 8
  jgt tis_fd
  ldl 2
  ldl 2
  pushi 999983
  add
  ldl 9
  mod
  stl 3
  push1
  add
  stell 5
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp tis_f
tis_fd: popn 2
  ldl 5
  ldl 2
  push2
  call scatsum_int
  mvl 2
  ret
; t[i] = i for i = 1, n in order; the sum read in the scattered order of TabIntScatter
tabintorderscatter: check 16
  mktable 0
  push1
tios_f: ldl 1
  ldl 7
  jgt tios_fd
  ldl 1
  ldl 2
  stell 4
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp tios_f
tios_fd: pop
  ldl 5
  ldl 2
  push2
  call scatsum_int
  mvl 2
  ret
; t["k" .. i] = i for i = 1, n in order; the sum read in the scattered order of TabIntScatter
tabtext: check 16
  mktable 0
  push1
tt2_f: ldl 1
  ldl 7
  jgt tt2_fd
  ldl 1
  pushs "k"
  ldl 3
  add
  stell 4
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp tt2_f
tt2_fd: pop
  ldl 5
  ldl 2
  push2
  call scatsum_text
  mvl 2
  ret
; a = array of n; a[i] = i for i = 0, n - 1 in order; the sum of a[i] in order
arrorder: check 16
  ldl 4
  push1
  native SE_ArrayAlloc
  push0
ao_f: ldl 1
  ldl 7
  jnlt ao_fd
  ldl 1
  ldl 2
  stell 4
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp ao_f
ao_fd: pop
  ldl 5
  ldl 2
  push2
  call ordsum_arr
  mvl 2
  ret
; a = array of n; a[k] = i for i = 1, n with k stepping by 999983 modulo n; the sum of a[k] with
; k stepping by 524287 modulo n
arrscatter: check 16
  ldl 4
  push1
  native SE_ArrayAlloc
  push1
  push0
as_f: ldl 2
  ldl 8
  jgt as_fd
  ldl 2
  ldl 2
  pushi 999983
  add
  ldl 9
  mod
  stl 3
  stell 5
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp as_f
as_fd: popn 2
  ldl 5
  ldl 2
  push2
  call scatsum_arr
  mvl 2
  ret
; The read passes of the sized programs over a container t of n keys (arguments t, n): the sum
; in order, and the sum in the scattered order of TabIntScatter; keys 1..n, 0..n-1 for an
; array, "k1".."kn" for texts.
ordsum_int: check 8
  push0
  push1
osint: ldl 1
  ldl 8
  jgt osintd
  ldl 1
  ldell 7
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp osint
osintd: pop
  ret
scatsum_int: check 8
  push0
  push1
  push0
ssint: ldl 2
  ldl 9
  jgt ssintd
  ldl 1
  pushi 524287
  add
  ldl 9
  mod
  stl 2
  push1
  add
  ldell 8
  ldl 4
  add
  stl 4
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp ssint
ssintd: popn 2
  ret
ordsum_arr: check 8
  push0
  push0
osarr: ldl 1
  ldl 8
  jnlt osarrd
  ldl 1
  ldell 7
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp osarr
osarrd: pop
  ret
scatsum_arr: check 8
  push0
  push1
  push0
ssarr: ldl 2
  ldl 9
  jgt ssarrd
  ldl 1
  pushi 524287
  add
  ldl 9
  mod
  stl 2
  ldell 8
  ldl 4
  add
  stl 4
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp ssarr
ssarrd: popn 2
  ret
ordsum_text: check 8
  push0
  push1
ostext: ldl 1
  ldl 8
  jgt ostextd
  pushs "k"
  ldl 2
  add
  ldell 7
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp ostext
ostextd: pop
  ret
scatsum_text: check 8
  push0
  push1
  push0
sstext: ldl 2
  ldl 9
  jgt sstextd
  ldl 1
  pushi 524287
  add
  ldl 9
  mod
  stl 2
  push1
  add
  pushs "k"
  ldl 2
  add
  mvl 2
  ldell 8
  ldl 4
  add
  stl 4
  pop
  ldl 2
  push1
  add
  stl 3
  pop
  jmp sstext
sstextd: popn 2
  ret
)";

// Each sized program's "...Reads" twin: the base program's fill, its labels renamed, then three
// rounds of the two passes (the one its Lua twin reads first leading), the sums added up.
struct SuiteReadsTwin {
  // It must open a line of kSuiteBaseProgram as "label: check 16". The colon right after the name
  // keeps "tabintorder" from matching "tabintorderscatter" or the .func line.
  const char* base;        // the base program's label
  // The fill's last line must be this prefix followed by "fd: ", as in "tio_fd: pop"; that line is
  // where the copied fill ends.
  const char* labels;      // the prefix of the labels of its fill
  // This prefix renames the fill's labels and also replaces "@" in the pass loop, giving labels
  // such as tior_f, tior_fd, tior_p and tior_pd. None of these collide with the base program's
  // labels in the combined text.
  const char* twinLabels;  // the same labels in the twin
  // A helper label, called with the container and n, that answers a sum. It matches the pass the
  // Lua twin's readmany or loop runs first: ordsum first only when orderfirst is true.
  const char* first;       // the pass read first in each round
  // The helper called second in each round. Its result is added to the running sum just as the
  // first helper's is.
  const char* second;
};
// The six rows cover the six base sized programs one to one. Each twin prefix differs from every
// base prefix, so appending all six twins to the base text defines no label twice.
inline constexpr SuiteReadsTwin kSuiteReadsTwins[] = {
    {"tabintorder", "tio_", "tior_", "ordsum_int", "scatsum_int"},
    {"tabintscatter", "tis_", "tisr_", "scatsum_int", "ordsum_int"},
    {"tabintorderscatter", "tios_", "tiosr_", "scatsum_int", "ordsum_int"},
    {"tabtext", "tt2_", "ttr_", "scatsum_text", "ordsum_text"},
    {"arrorder", "ao_", "aor_", "ordsum_arr", "scatsum_arr"},
    {"arrscatter", "as_", "asr_", "scatsum_arr", "ordsum_arr"},
};

// Replaces every occurrence of `from` from left to right and returns the edited copy; the caller's
// string is untouched.
inline std::string SuiteReplaced(std::string text, const std::string& from, const std::string& to) {
  // The next search starts just past the inserted text, so a replacement is never scanned again.
  // Replacing "tio_" with "tior_" does not loop even though the result starts with "tio".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Copies the base function's fill, from its "base: check 16" line through its "<labels>fd:" line.
// It renames that copy, then appends a loop of three rounds that each call the two read helpers.
// The result is one complete function ending in ret.
inline std::string SuiteReadsTwinText(const std::string& program, const SuiteReadsTwin& twin) {
  // Including ": check 16" means the search finds only the label line, not the .func line (which
  // reads "tabintorder frame=16").
  const std::string head = std::string(twin.base) + ": check 16\n";
  // The leading newline anchors the match at a line start, and the +1 steps past it onto the
  // label. If the head were absent, npos + 1 wraps to 0 and the copy would start at the text's
  // beginning.
  const size_t start = program.find("\n" + head) + 1;
  // Searching from `start` finds this function's own fill end, not one that appears earlier in the
  // text. The +1 again lands on the first character of the label line.
  const size_t last = program.find("\n" + std::string(twin.labels) + "fd: ", start) + 1;
  // The copy runs through the newline that ends the "fd:" line, so it includes that line's pop or
  // popn 2. This leaves only the container above the frame, as it was when the base program set up
  // its read call.
  std::string fill = program.substr(start, program.find('\n', last) + 1 - start);
  // Swaps the leading base label for base + "reads" (for example, "tabintorder: check 16" becomes
  // "tabintorderreads: check 16"), matching the twin's .func declaration.
  fill = std::string(twin.base) + "reads" + fill.substr(std::string(twin.base).size());
  // Renames the fill's jump labels, such as tio_f and tio_fd to tior_f and tior_fd, so they do not
  // clash with the base copy still present in kSuiteBaseProgram.
  fill = SuiteReplaced(fill, twin.labels, twin.twinLabels);
  // Pushes s = 0 and r = 0 above the container and loops while r < 3. With those two values on
  // top, ldl 7 and ldl 4 reach n and the container, the same values the base program's ldl 5 and
  // ldl 2 reached. After each call, ldl 3 is s and stl 3 stores the new sum back into it. At the
  // end, mvl 2 moves s into the container's slot and returns it.
  static const char kPasses[] = R"(  push0
  push0
@p: ldl 1
  pushb 3
  jnlt @pd
  ldl 7
  ldl 4
  push2
  call FIRST
  ldl 3
  add
  stl 3
  pop
  ldl 7
  ldl 4
  push2
  call SECOND
  ldl 3
  add
  stl 3
  pop
  ldl 1
  push1
  add
  stl 2
  pop
  jmp @p
@pd: pop
  mvl 2
  ret
)";
  // "@" is replaced first. Neither FIRST nor SECOND contains it, and no twin prefix contains
  // "FIRST" or "SECOND", so the three replacements do not disturb one another.
  std::string passes = SuiteReplaced(kPasses, "@", twin.twinLabels);
  // The helper names replace the FIRST and SECOND placeholders in the call lines. The labels they
  // name exist once, in the base text.
  passes = SuiteReplaced(SuiteReplaced(passes, "FIRST", twin.first), "SECOND", twin.second);
  // The fill's last line leaves the container on the stack, and the pass loop's first lines
  // continue from there, so the two parts join into one straight run of code.
  return fill + passes;
}

// The whole suite as the assembler takes it.
inline const std::string kSuiteProgram = [] {
  // The base text starts and ends with a newline, so each appended twin starts on a line of its
  // own.
  std::string program = kSuiteBaseProgram;
  // Each twin is cut from kSuiteBaseProgram, not from the growing `program`, so every search sees
  // only base labels and the order of kSuiteReadsTwins does not affect the result.
  for (const SuiteReadsTwin& twin : kSuiteReadsTwins) program += SuiteReadsTwinText(kSuiteBaseProgram, twin);
  // The lambda runs once, and every user of the inline variable shares its one string.
  return program;
}();

// The same programs in Lua 5.4, written as Lua is usually written (for the benchmark).
inline constexpr const char kSuiteLuaProgram[] = R"(
local function summod(n)
  local s = 0
  for i = 1, n do s = s + i % 7 end
  return s
end
function SumModGlobal(n)
  limit = n
  local s, i = 0, 1
  while i <= limit do s = s + i % 7; i = i + 1 end
  return s
end
function SumModConstant()
  local s = 0
  for i = 1, 1000000 do s = s + i % 7 end
  return s
end
function SumModDown(n)
  local s = 0
  for i = n, 1, -1 do s = s + i % 7 end
  return s
end
function Bits(n)
  local s, i = 0, n
  while i > 0 do
    s = (s ~ ((i << 3 | i >> 2) & 0xFFFF)) + (i & 7)
    i = i - 1
  end
  return s
end
function Arith(n)
  local s = 0
  for i = 0, n - 1 do s = (s * 3 + i - i // 7) % 1000003 end
  return s
end
function WhileBreak(n)
  local s, i = 0, 0
  while true do
    i = i + 1
    if i == n then break end
    if i % 3 ~= 0 then s = s + i end
  end
  return s
end
function Nested(n)
  local s = 0
  for i = 1, n do
    for j = 1, 100 do s = s + (i ~ j) end
  end
  return s
end
function TextBuild(n)
  local s = ""
  for i = 1, n do s = s .. i % 10 end
  return #s
end
local names = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"}
function TextKeys(n)
  local t = {}
  for _, k in ipairs(names) do t[k] = 0 end
  for i = 1, n do
    local k = names[i % 8 + 1]
    t[k] = t[k] + i
  end
  return t.alpha + t.delta + t.theta
end
function Arrays(n)
  local a = {}
  for i = 1, n do a[#a + 1] = 2 * i end
  local s = 0
  for i = 1, #a do s = s + a[i] end
  return s
end
local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({value = 0}, Counter) end
function Counter:add(k)
  self.value = self.value + k
  return self.value
end
function Methods(n)
  local c = Counter.new()
  local s = 0
  for i = 1, n do s = s + c:add(i % 5) end
  return s
end
local function mix(a, b, c, d) return (a * b + c) % 1009 + d end
function ManyArgs(n)
  local s = 0
  for i = 1, n do s = s + mix(i, 3, i % 11, 2) end
  return s
end
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
function Switch(n)
  local s = 0
  for i = 1, n do
    local k = i % 6
    if k == 0 then s = s + 1
    elseif k == 1 then s = s + 3
    elseif k == 2 then s = s - 2
    elseif k == 3 then s = s + 7
    elseif k == 4 then s = s * 3 % 1000
    else s = s - 5 end
  end
  return s
end
function Loop(n)
  local s = 0
  for i = 0, n - 1 do s = s + i end
  return s
end
function Tab(n)
  local t = {}
  for i = 0, n - 1 do t[i] = i end
  local s = 0
  for i = 0, n - 1 do s = s + t[i] end
  return s
end
-- The tables and arrays at every size, filled and read in order and in scattered order (every
-- key once: k steps by a stride prime to n, modulo n).
function TabIntOrder(n)
  local t = {}
  for i = 1, n do t[i] = i end
  local s = 0
  for i = 1, n do s = s + t[i] end
  return s
end
local function sumscattered(t, n)
  local s, k = 0, 0
  for i = 1, n do
    k = (k + 524287) % n
    s = s + t[k + 1]
  end
  return s
end
function TabIntScatter(n)
  local t, k = {}, 0
  for i = 1, n do
    k = (k + 999983) % n
    t[k + 1] = i
  end
  return sumscattered(t, n)
end
function TabIntOrderScatter(n)
  local t = {}
  for i = 1, n do t[i] = i end
  return sumscattered(t, n)
end
function TabText(n)
  local t = {}
  for i = 1, n do t["k" .. i] = i end
  local s, k = 0, 0
  for i = 1, n do
    k = (k + 524287) % n
    s = s + t["k" .. (k + 1)]
  end
  return s
end
function ArrOrder(n)
  local a = {}
  for i = 1, n do a[i] = i - 1 end
  local s = 0
  for i = 1, n do s = s + a[i] end
  return s
end
function ArrScatter(n)
  local a = {}
  for i = 1, n do a[i] = 0 end
  local k = 0
  for i = 1, n do
    k = (k + 999983) % n
    a[k + 1] = i
  end
  return sumscattered(a, n)
end
local function sumorder(t, n)
  local s = 0
  for i = 1, n do s = s + t[i] end
  return s
end
local function readmany(t, n, orderfirst)
  local s = 0
  for r = 1, 3 do
    if orderfirst then
      s = s + sumorder(t, n) + sumscattered(t, n)
    else
      s = s + sumscattered(t, n) + sumorder(t, n)
    end
  end
  return s
end
function TabIntOrderReads(n)
  local t = {}
  for i = 1, n do t[i] = i end
  return readmany(t, n, true)
end
function TabIntScatterReads(n)
  local t, k = {}, 0
  for i = 1, n do
    k = (k + 999983) % n
    t[k + 1] = i
  end
  return readmany(t, n, false)
end
function TabIntOrderScatterReads(n)
  local t = {}
  for i = 1, n do t[i] = i end
  return readmany(t, n, false)
end
function TabTextReads(n)
  local t = {}
  for i = 1, n do t["k" .. i] = i end
  local s = 0
  for r = 1, 3 do
    local k = 0
    for i = 1, n do
      k = (k + 524287) % n
      s = s + t["k" .. (k + 1)]
    end
    for i = 1, n do s = s + t["k" .. i] end
  end
  return s
end
function ArrOrderReads(n)
  local a = {}
  for i = 1, n do a[i] = i - 1 end
  return readmany(a, n, true)
end
function ArrScatterReads(n)
  local a = {}
  for i = 1, n do a[i] = 0 end
  local k = 0
  for i = 1, n do
    k = (k + 999983) % n
    a[k + 1] = i
  end
  return readmany(a, n, false)
end
SumMod, SumModSwapped, Fib = summod, summod, fib
)";
